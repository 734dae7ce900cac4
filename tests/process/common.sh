# Helpers for the process tests; sourced, not run. Each test runs under its
# own Xvfb (under_xvfb) and starts the updater as a separate process.

lock_file="/var/tmp/juceAppLock_Pellucor by orvane"

# under_xvfb, in_private_var_tmp and the rest of the scripts' helpers.
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"

fail() { echo "FAIL: $*" >&2; exit 1; }

# Waits (polling, at most $2 seconds) until process $1 holds the
# single-instance lock: by then it has passed the framework's instance check.
wait_for_lock() {
    local pid=$1 limit=$(( ${2:-20} * 20 )) i inode
    for (( i = 0; i < limit; i++ )); do
        kill -0 "$pid" 2>/dev/null || return 1
        if [ -e "$lock_file" ]; then
            inode=$(stat -c %i "$lock_file")
            # /proc/locks is machine-wide and an inode number alone may be
            # another file system's (every private /var/tmp starts at the
            # same numbers): the lock must be this process's own.
            grep -qE "^[0-9]+: POSIX +ADVISORY +WRITE +$pid [0-9a-f]+:[0-9a-f]+:$inode " /proc/locks && return 0
        fi
        sleep 0.05
    done
    return 1
}

# Waits at most $2 seconds for process $1, a child of this shell, to end and
# sets exit_status to its exit status, or to "timeout" (after killing it).
wait_for_exit() {
    local pid=$1 limit=$(( ${2:-20} * 20 )) i
    for (( i = 0; i < limit; i++ )); do
        if ! kill -0 "$pid" 2>/dev/null; then
            wait "$pid"; exit_status=$?; return 0
        fi
        sleep 0.05
    done
    kill -9 "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    exit_status="timeout"
}
