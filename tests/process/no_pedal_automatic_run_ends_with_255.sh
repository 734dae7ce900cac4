#!/usr/bin/env bash
# An automatic run that finds no pedal quits by itself with exit status 255.
set -u
. "$(dirname "$0")/common.sh"
under_xvfb "$0" "$@"
app=$1

"$app" --AutoUpdate >/dev/null 2>&1 &
wait_for_exit $! 20; status=$exit_status
[ "$status" = 255 ] || fail "exit status $status, expected 255"
echo "no pedal, automatic run: status $status"
