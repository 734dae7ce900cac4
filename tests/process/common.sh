# Helpers for the process tests; sourced, not run. Each test runs under its
# own Xvfb (under_xvfb) and starts the updater as a separate process.

# under_xvfb, in_private_var_tmp, wait_for_exit and the rest of the scripts'
# helpers.
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"

fail() { echo "FAIL: $*" >&2; exit 1; }

# Commands that run when the test ends, in the order added: one EXIT trap
# runs them all, so that each helper cleans up what it starts. A test that
# sets a trap of its own uses none of the helpers that add one.
exit_commands=()
at_exit() {
    exit_commands+=("$1")
    trap 'for c in "${exit_commands[@]}"; do eval "$c"; done' EXIT
}

# The single-instance lock: a listening socket of this abstract name, as
# /proc/net/unix of this network namespace lists it.
lock_name="@Pellucor by orvane"

# The inodes of the sockets that hold the lock, one a line.
lock_inodes() {
    local listing
    listing=$(cat /proc/net/unix)
    awk -v name="$lock_name" '{ line = $0; sub(/^ *[^ ]+ +[^ ]+ +[^ ]+ +[^ ]+ +[^ ]+ +[^ ]+ +[^ ]+ /, "", line); if (line == name) print $7 }' <<<"$listing"
}

# Waits (polling, at most $2 seconds) until process $1 holds the
# single-instance lock: by then it has passed the instance check.
wait_for_lock() {
    local pid=$1 limit=$(( ${2:-20} * 20 )) i inode
    for (( i = 0; i < limit; i++ )); do
        kill -0 "$pid" 2>/dev/null || return 1
        for inode in $(lock_inodes); do
            [ -n "$(find "/proc/$pid/fd" -lname "socket:\[$inode\]" 2>/dev/null)" ] && return 0
        done
        sleep 0.05
    done
    return 1
}

# Starts the updater ($@) in the background as the first instance, sets
# first to its process id, and waits until it holds the single-instance lock.
start_first() {
    "$@" >/dev/null 2>&1 &
    first=$!
    wait_for_lock "$first" || fail "the first instance never took the single-instance lock"
}

# Starts openbox on this display, the window manager a desktop puts around
# the window, and waits (at most 20 s) until it runs; it ends with the test.
start_openbox() {
    openbox >/dev/null 2>&1 &
    local wm=$!
    at_exit "kill $wm 2>/dev/null"
    timeout 20 xdotool search --sync --classname openbox >/dev/null || fail "openbox did not start"
}

# Waits (at most 20 s) for the updater's window on the display and sets
# window to its id; $1 names the program in the failure.
wait_for_window() {
    window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Firmware Updater$')
    window=${window%%$'\n'*}
    [ -n "$window" ] || fail "$1 shows no window"
}

# For the tests that start the updater as a second user: skips the test
# unless it runs as root, which setpriv needs; makes home, the user nobody's
# home, and err, a file for a standard error, both removed at the end; sets
# as_nobody, the command words that run a program as nobody there. With
# --display nobody gets a copy of this display's cookie; without, no display
# at all, so that the instance check is the first thing its updater meets.
second_user() {
    [ "$(id -u)" -eq 0 ] || { echo "SKIP: needs root to start the updater as another user"; exit 0; }
    err=$(mktemp)
    home=$(mktemp -d)
    at_exit 'rm -rf "$err" "$home"'
    if [ "${1:-}" = --display ]; then
        cp "$XAUTHORITY" "$home/Xauthority"
        chown -R nobody "$home"
        as_nobody=(setpriv --reuid=nobody --regid=nogroup --clear-groups env XAUTHORITY="$home/Xauthority" HOME="$home")
    else
        chown nobody "$home"
        as_nobody=(setpriv --reuid=nobody --regid=nogroup --clear-groups env -u DISPLAY -u XAUTHORITY HOME="$home")
    fi
}

# Runs a start that must end at once (within 30 s) with status 255 and the
# one line $2 on standard error, which goes to the file $err; $1 names the
# start in the failure, the command follows.
ends_with_255_saying() {
    local what=$1 line=$2 status; shift 2
    timeout -s KILL 30 "$@" >/dev/null 2>"$err"
    status=$?
    # A debug build's framework says more on standard error.
    sed -i -e '/^JUCE v[0-9.]*$/d' "$err"
    [ "$status" = 255 ] || fail "$what: status $status, expected 255 ($(cat "$err"))"
    [ "$(cat "$err")" = "$line" ] || fail "$what said: $(cat "$err")"
}

# Fails unless process $1 ($2 in the failures) still runs after $3, then
# quits it with SIGINT, as a user's Ctrl-C would, and fails unless it ends
# with 0 within 10 s.
survives_then_quits() {
    local pid=$1 who=$2 after=$3
    kill -0 "$pid" 2>/dev/null || fail "$who did not survive $after"
    kill -INT "$pid"
    wait_for_exit "$pid" 10
    [ "$exit_status" = 0 ] || fail "$who ended with $exit_status after SIGINT"
}

# Fails if a file of the updater's or of its framework is left in /var/tmp:
# called once every updater the test started has ended.
nothing_left_in_var_tmp() {
    local left
    left=$(find /var/tmp -maxdepth 2 \( -iname '*juce*' -o -iname '*fwupdater*' -o -iname '*pellucor*' \) 2>/dev/null)
    [ -z "$left" ] || fail "left in /var/tmp: $left"
}
