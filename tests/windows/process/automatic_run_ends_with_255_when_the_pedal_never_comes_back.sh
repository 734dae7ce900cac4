#!/usr/bin/env bash
# fwupdater-sim.exe --autoupdate against a pedal that takes the image and
# never comes back: the run ends with 255 (-1 in the report) and asks for no
# version.
. "$(dirname "$0")/common.sh"

start "$sim" --autoupdate --time-scale 0.1 --pedal never-returns --report never-returns.json >sim-never-returns.log 2>&1
wait_for_exit "$last" 120; status=$exit_status
if [ "$status" = 255 ] && [ "$(report get never-returns.json exitCode)" = -1 ] && received_is_the_image never-returns.json \
    && [ "$(report count never-returns.json 03)" = 0 ]; then
    pass "pedal that never returns, automatic run: exit status 255 (-1 in the report), no version request"
else
    fail "pedal that never returns: exit status $status, report exitCode $(report get never-returns.json exitCode)"
fi
