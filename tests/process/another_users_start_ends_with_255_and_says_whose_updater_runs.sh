#!/usr/bin/env bash
# While root's updater runs, a start by another user, of the window or of
# --list-devices, ends at once with 255 and one line saying that the updater
# runs for another user; the first goes on running, and once it has ended
# nothing of the updater is left in /var/tmp.
set -u
. "$(dirname "$0")/common.sh"
under_xvfb 1280x1024x24 "$0" "$@"
app=$1
[ "$(id -u)" -eq 0 ] || { echo "SKIP: needs root to start the updater as another user"; exit 0; }
err=$(mktemp)
home=$(mktemp -d)
chown nobody "$home"
trap 'rm -rf "$err" "$home"' EXIT

"$app" >/dev/null 2>&1 &
first=$!
wait_for_lock "$first" || fail "the first instance never took the single-instance lock"

# Another user, without the first one's display: the check comes first.
as_nobody=(setpriv --reuid=nobody --regid=nogroup --clear-groups env -u DISPLAY -u XAUTHORITY HOME="$home")
line="fwupdater: the updater is already running for another user (root); wait until it has ended, then start it again"
for start in "" --list-devices; do
    timeout -s KILL 30 "${as_nobody[@]}" "$app" $start >/dev/null 2>"$err"
    status=$?
    # A debug build's framework says more on standard error.
    sed -i -e '/^JUCE v[0-9.]*$/d' "$err"
    [ "$status" = 255 ] || fail "start ${start:-of the window} as nobody: status $status, expected 255 ($(cat "$err"))"
    [ "$(cat "$err")" = "$line" ] || fail "start ${start:-of the window} as nobody said: $(cat "$err")"
done

kill -0 "$first" 2>/dev/null || fail "the first instance did not survive the other user's starts"
kill -INT "$first"
wait_for_exit "$first" 10
[ "$exit_status" = 0 ] || fail "first instance ended with $exit_status after SIGINT"
[ -z "$(lock_inodes)" ] || fail "the lock is still held after the updater ended"
left=$(find /var/tmp -maxdepth 2 \( -iname '*juce*' -o -iname '*fwupdater*' -o -iname '*pellucor*' \) 2>/dev/null)
[ -z "$left" ] || fail "left in /var/tmp: $left"
echo "another user's starts: 255 with \"$line\"; nothing left in /var/tmp"
