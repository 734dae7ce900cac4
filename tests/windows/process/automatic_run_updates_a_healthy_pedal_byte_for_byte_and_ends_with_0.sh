#!/usr/bin/env bash
# fwupdater-sim.exe --autoupdate against a healthy pedal: the pedal receives
# the image byte for byte and ends in normal mode, and the run ends with 0.
. "$(dirname "$0")/common.sh"

start "$sim" --autoupdate --time-scale 0.1 --report healthy.json >sim-healthy.log 2>&1
wait_for_exit "$last" 120; status=$exit_status
if [ "$status" = 0 ] && [ "$(report get healthy.json exitCode)" = 0 ] && received_is_the_image healthy.json \
    && [ "$(report get healthy.json pedal.mode)" = normal ]; then
    pass "healthy pedal, automatic run: the image byte for byte ($(report count healthy.json 51 52) firmware messages), exit status 0"
else
    fail "healthy pedal, automatic run: exit status $status, report exitCode $(report get healthy.json exitCode), image intact: $(received_is_the_image healthy.json && echo yes || echo no)"
fi
