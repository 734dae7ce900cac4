#!/usr/bin/env bash
# Under a window manager, with the updater's window minimised: a second start
# ends with 255 as any second start does and brings the running window back in front;
# --list-devices meanwhile says in one line to close the updater first. The
# first goes on running.
set -u
. "$(dirname "$0")/common.sh"
under_xvfb 1280x1024x24 "$0" "$@"
app=$1
err=$(mktemp)
at_exit 'rm -f "$err"'
start_openbox

start_first "$app"
wait_for_window "the first instance"

# Polls (at most 10 s) until the command succeeds.
within_10s() {
    local i
    for (( i = 0; i < 200; i++ )); do "$@" && return 0; sleep 0.05; done
    return 1
}
# The list is read whole before it is matched: grep -q may end before the
# writer has written, which a pipe would turn into a failure by chance.
shown() { local ids; ids=$(xdotool search --onlyvisible --name '^Firmware Updater$'); grep -qx "$window" <<<"$ids"; }
in_front() { shown && [ "$(xdotool getactivewindow 2>/dev/null)" = "$window" ]; }

xdotool windowminimize "$window"
within_10s eval '! shown' || fail "the window could not be minimised"

timeout -s KILL 30 "$app" >/dev/null 2>"$err"
status=$?
[ "$status" = 255 ] || fail "second start: status $status, expected 255"
grep -qx "fwupdater: another instance is running" "$err" || fail "second start said: $(cat "$err")"
within_10s in_front || fail "the running window did not come forward"

ends_with_255_saying "--list-devices" \
    "fwupdater: the updater is running and holds the MIDI ports; close it first, then list the devices" \
    "$app" --list-devices

survives_then_quits "$first" "the first instance" "the second starts"
echo "second start: window $window came forward; --list-devices asked to close the updater first"
