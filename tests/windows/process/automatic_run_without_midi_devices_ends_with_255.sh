#!/usr/bin/env bash
# fwupdater.exe --autoupdate where Wine has no MIDI device (no /dev/snd
# here): the automatic run finds no pedal and ends with 255, as the Linux
# shell sees the program's -1.
. "$(dirname "$0")/common.sh"

started=$(date +%s%N)
start "$updater" --autoupdate >product.log 2>&1
wait_for_exit "$last" 60; status=$exit_status
elapsed_ms=$(( ($(date +%s%N) - started) / 1000000 ))
if [ "$status" = 255 ]; then
    pass "fwupdater.exe --autoupdate without MIDI devices: exit status 255 in the Linux shell after $elapsed_ms ms"
else
    fail "fwupdater.exe --autoupdate without MIDI devices: exit status $status, expected 255"
fi
