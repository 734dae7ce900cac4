# Helpers for the process tests; sourced, not run. Each test runs under its
# own Xvfb (under_xvfb) and starts the updater as a separate process.

# under_xvfb, in_private_var_tmp, wait_for_exit and the rest of the scripts'
# helpers.
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"

fail() { echo "FAIL: $*" >&2; exit 1; }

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
