#!/usr/bin/env bash
# Under a window manager, with the updater's window minimised: a second start
# ends with 255 as before and brings the running window back in front;
# --list-devices meanwhile says in one line to close the updater first. The
# first goes on running.
set -u
. "$(dirname "$0")/common.sh"
under_xvfb 1280x1024x24 "$0" "$@"
app=$1
err=$(mktemp)
trap 'rm -f "$err"; [ -n "${wm:-}" ] && kill "$wm" 2>/dev/null' EXIT

openbox >/dev/null 2>&1 &
wm=$!
timeout 20 xdotool search --sync --classname openbox >/dev/null || fail "openbox did not start"

"$app" >/dev/null 2>&1 &
first=$!
wait_for_lock "$first" || fail "the first instance never took the single-instance lock"
window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Firmware Updater$' | head -1)
[ -n "$window" ] || fail "the first instance shows no window"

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

timeout -s KILL 30 "$app" --list-devices >/dev/null 2>"$err"
status=$?
# A debug build's framework says more on standard error.
sed -i -e '/^JUCE v[0-9.]*$/d' "$err"
[ "$status" = 255 ] || fail "--list-devices: status $status, expected 255"
[ "$(cat "$err")" = "fwupdater: the updater is running and holds the MIDI ports; close it first, then list the devices" ] \
    || fail "--list-devices said: $(cat "$err")"

kill -0 "$first" 2>/dev/null || fail "the first instance did not survive the second starts"
kill -INT "$first"
wait_for_exit "$first" 10
[ "$exit_status" = 0 ] || fail "first instance ended with $exit_status after SIGINT"
echo "second start: window $window came forward; --list-devices asked to close the updater first"
