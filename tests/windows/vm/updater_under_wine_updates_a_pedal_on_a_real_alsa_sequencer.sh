#!/usr/bin/env bash
# The real Windows MIDI path: fwupdater.exe, unmodified, under Wine inside a
# virtual machine with an ALSA sequencer (tests/vm/windows.sh), against the
# Linux build of the pedal simulator: without a pedal it ends with 255; a
# healthy pedal is updated to the new version, the image whole, and the run
# ends with 0, and the same pedal receives the same messages without --log.
# The updater runs at real time under emulation.
. "$(dirname "$0")/common.sh"

mkdir -p "$work/logs"
bash "$fw_root/tests/vm/vm.sh" --run-dir "$work/run" --no-smap --timeout 840 -- \
    bash "$fw_root/tests/vm/windows.sh" "$updater" "$pedal" "$work/prefix" "$work/logs" >"$work/vm.log" 2>&1
status=$?
if [ "$status" = 77 ]; then
    grep -m1 '^SKIPPED' "$work/vm.log"
    exit 77
fi
grep -E '^(updater \(|pedal: )' "$work/vm.log"
if [ "$status" = 0 ]; then
    echo "PASS: fwupdater.exe under Wine on a real ALSA sequencer: no pedal, exit status 255; a healthy pedal updated to the new version, the image whole, exit status 0, the same messages without --log ($(grep -o 'virtual machine ran [0-9.]* s' "$work/vm.log"))"
else
    cat "$work/vm.log"
    echo "FAIL: fwupdater.exe under Wine on a real ALSA sequencer (exit status $status; logs in $work/logs)"
    exit 1
fi
