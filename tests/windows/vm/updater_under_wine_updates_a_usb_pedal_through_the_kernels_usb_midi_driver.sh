#!/usr/bin/env bash
# The Windows MIDI path over USB: fwupdater.exe under Wine in a virtual
# machine, against the pedal simulator as a real USB MIDI device
# (tests/vm/usb.sh, scenario "windows-healthy"): the pedal is updated byte
# for byte and the run ends with 0.
. "$(dirname "$0")/common.sh"

FWUPDATER_USB_LOGS=$work/logs bash "$fw_root/tests/vm/usb.sh" --windows "$updater" "$work/prefix" \
    "$(dirname "$(dirname "$pedal")")/app/fwupdater" "$pedal" windows-healthy >"$work/vm-usb.log" 2>&1
status=$?
if [ "$status" = 77 ]; then
    grep -m1 '^SKIPPED' "$work/vm-usb.log"
    exit 77
elif [ "$status" = 0 ]; then
    echo "PASS: fwupdater.exe under Wine through the kernel's USB MIDI driver: the USB pedal updated byte for byte, exit status 0 ($(grep -o 'virtual machine ran [0-9.]* s' "$work/vm-usb.log"))"
else
    cat "$work/vm-usb.log"
    echo "FAIL: fwupdater.exe under Wine through the kernel's USB MIDI driver (exit status $status; logs in $work/logs)"
    exit 1
fi
