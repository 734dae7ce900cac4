#!/usr/bin/env bash
# An automatic run that finds no pedal quits by itself with exit status 255.
set -u
app=$1
here=$(dirname "$0")
if [ -z "${FW_UNDER_XVFB:-}" ]; then
    FW_UNDER_XVFB=1 exec xvfb-run -a bash "$0" "$@"
fi
. "$here/common.sh"

"$app" --AutoUpdate >/dev/null 2>&1 &
wait_for_exit $! 20; status=$exit_status
[ "$status" = 255 ] || fail "exit status $status, expected 255"
echo "no pedal, automatic run: status $status"
