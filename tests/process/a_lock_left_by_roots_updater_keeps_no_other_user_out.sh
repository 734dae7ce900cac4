#!/usr/bin/env bash
# An updater of root's ended by SIGKILL (as an owner's "sudo fwupdater" may
# end) leaves nothing behind: another user's updater then runs, its own
# second start ends with 255 and brings it forward as for any user, and root's
# next start is the one told that the updater runs for another user. Nothing
# of the updater is left in /var/tmp after both have ended.
set -u
. "$(dirname "$0")/common.sh"
under_xvfb 1280x1024x24 "$0" "$@"
app=$1
[ "$(id -u)" -eq 0 ] || { echo "SKIP: needs root to start the updater as another user"; exit 0; }
err=$(mktemp)
home=$(mktemp -d)
# The display's cookie, readable by the other user too.
cookie=$home/Xauthority
cp "$XAUTHORITY" "$cookie"
chown -R nobody "$home"
trap 'rm -rf "$err" "$home"' EXIT
as_nobody=(setpriv --reuid=nobody --regid=nogroup --clear-groups env XAUTHORITY="$cookie" HOME="$home")

"$app" >/dev/null 2>&1 &
roots=$!
wait_for_lock "$roots" || fail "root's updater never took the single-instance lock"
kill -KILL "$roots"
wait "$roots" 2>/dev/null

"${as_nobody[@]}" "$app" >/dev/null 2>&1 &
first=$!
wait_for_lock "$first" || fail "the other user's updater never took the lock after root's had been killed"

timeout -s KILL 30 "${as_nobody[@]}" "$app" >/dev/null 2>"$err"
status=$?
sed -i -e '/^JUCE v[0-9.]*$/d' "$err"
[ "$status" = 255 ] || fail "the other user's second start: status $status, expected 255"
[ "$(cat "$err")" = "fwupdater: another instance is running" ] || fail "the other user's second start said: $(cat "$err")"

timeout -s KILL 30 "$app" >/dev/null 2>"$err"
status=$?
sed -i -e '/^JUCE v[0-9.]*$/d' "$err"
[ "$status" = 255 ] || fail "root's start: status $status, expected 255"
[ "$(cat "$err")" = "fwupdater: the updater is already running for another user (nobody); wait until it has ended, then start it again" ] \
    || fail "root's start said: $(cat "$err")"

kill -0 "$first" 2>/dev/null || fail "the other user's updater did not survive the later starts"
kill -INT "$first"
wait_for_exit "$first" 10
[ "$exit_status" = 0 ] || fail "the other user's updater ended with $exit_status after SIGINT"
left=$(find /var/tmp -maxdepth 2 \( -iname '*juce*' -o -iname '*fwupdater*' -o -iname '*pellucor*' \) 2>/dev/null)
[ -z "$left" ] || fail "left in /var/tmp: $left"
echo "after root's updater was killed: nobody's updater ran, its second start and root's ended with 255; nothing left in /var/tmp"
