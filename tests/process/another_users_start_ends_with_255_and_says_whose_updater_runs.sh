#!/usr/bin/env bash
# While root's updater runs, a start by another user, of the window or of
# --list-devices, ends at once with 255 and one line saying that the updater
# runs for another user; the first goes on running, and once it has ended
# nothing of the updater is left in /var/tmp.
set -u
. "$(dirname "$0")/common.sh"
under_xvfb 1280x1024x24 "$0" "$@"
app=$1
# Without the first one's display: the instance check comes first.
second_user

start_first "$app"

line="fwupdater: the updater is already running for another user (root); wait until it has ended, then start it again"
for start in "" --list-devices; do
    ends_with_255_saying "start ${start:-of the window} as nobody" "$line" "${as_nobody[@]}" "$app" $start
done

survives_then_quits "$first" "the first instance" "the other user's starts"
[ -z "$(lock_inodes)" ] || fail "the lock is still held after the updater ended"
nothing_left_in_var_tmp
echo "another user's starts: 255 with \"$line\"; nothing left in /var/tmp"
