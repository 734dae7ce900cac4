#!/usr/bin/env bash
# Without a display the updater cannot show its window: it says so in one
# line and ends with 255 instead of crashing.
set -u
. "$(dirname "$0")/common.sh"
app=$1

out=$(env -u DISPLAY "$app" --autoupdate 2>&1)
status=$?
[ "$status" -eq 255 ] || fail "exit status $status, expected 255"
echo "$out" | grep -q "no display" || fail "no word about the display: $out"
echo "no display: status $status"
