#!/usr/bin/env bash
# The product without a display: --help (and -h) and --version answer on
# standard output with 0, --help listing every exit status, a wrong option is named on standard error with the usage and
# 2, an interactive run ends with its line and 255, and --list-devices lists
# the port pairs of this computer's MIDI service, ending with 0 or 1.
set -u
. "$(dirname "$0")/common.sh"
app=$1
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT

# Runs the product without DISPLAY; sets status, and out/err hold its streams.
run() {
    env -u DISPLAY timeout 20 "$app" "$@" >"$out" 2>"$err"
    status=$?
    # A debug build's framework names its version on standard error first.
    sed -i '/^JUCE v[0-9.]*$/d' "$err"
}

run --help
[ "$status" = 0 ] || fail "--help: status $status"
head -1 "$out" | grep -qx 'Usage: fwupdater \[--autoupdate \[--no-window\]\] \[--log FILE\]' || fail "--help: $(head -1 "$out")"
grep -q -- '--list-devices' "$out" || fail "--help names no --list-devices"
grep -q -- '--pedal' "$out" && fail "--help names the simulator build's options"
[ -s "$err" ] && fail "--help wrote to standard error: $(cat "$err")"
# Every exit status the program ends with, and -h, which answers the same.
for code in 0 1 2 255; do
    grep -Eq "^  $code +[a-z-]" "$out" || fail "--help lists no exit status $code"
done
grep -q -- '-h, --help' "$out" || fail "--help names no -h"
help=$(cat "$out")
run -h
[ "$status" = 0 ] && [ "$(cat "$out")" = "$help" ] || fail "-h: status $status, not the usage --help gives"

run --version
[ "$status" = 0 ] || fail "--version: status $status"
grep -qx 'fwupdater [0-9]*\.[0-9]*\.[0-9]*' "$out" || fail "--version: no updater version in: $(cat "$out")"
grep -qx 'Firmware: Halden55 1.0.8' "$out" || fail "--version: no firmware version in: $(cat "$out")"
grep -qx 'JUCE v[0-9.]*' "$out" || fail "--version: no JUCE version in: $(cat "$out")"

run --frobnicate
[ "$status" = 2 ] || fail "unknown option: status $status"
[ "$(head -1 "$err")" = "fwupdater: unknown option '--frobnicate'" ] || fail "unknown option: $(head -1 "$err")"
grep -q '^Usage: fwupdater' "$err" || fail "unknown option: no usage"
[ -s "$out" ] && fail "unknown option wrote to standard output"

run
[ "$status" = 255 ] || fail "interactive run without a display: status $status"
grep -q 'no graphical display' "$err" || fail "interactive run without a display: $(cat "$err")"

# What answers depends on the computer: only the form is checked.
run --list-devices
case "$status" in
    0|1) ;;
    *) fail "--list-devices: status $status" ;;
esac
[ -s "$out" ] || fail "--list-devices printed nothing"

echo "conventions hold; --list-devices ended with $status: $(head -1 "$out")"
