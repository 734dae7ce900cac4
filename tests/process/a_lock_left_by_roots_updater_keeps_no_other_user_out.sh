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
second_user --display

"$app" >/dev/null 2>&1 &
roots=$!
wait_for_lock "$roots" || fail "root's updater never took the single-instance lock"
kill -KILL "$roots"
wait "$roots" 2>/dev/null

"${as_nobody[@]}" "$app" >/dev/null 2>&1 &
first=$!
wait_for_lock "$first" || fail "the other user's updater never took the lock after root's had been killed"

ends_with_255_saying "the other user's second start" "fwupdater: another instance is running" \
    "${as_nobody[@]}" "$app"
ends_with_255_saying "root's start" \
    "fwupdater: the updater is already running for another user (nobody); wait until it has ended, then start it again" \
    "$app"

survives_then_quits "$first" "the other user's updater" "the later starts"
nothing_left_in_var_tmp
echo "after root's updater was killed: nobody's updater ran, its second start and root's ended with 255; nothing left in /var/tmp"
