#!/usr/bin/env bash
# SIGINT (Ctrl-C) and SIGTERM (a kill, the end of the session) make a running
# updater quit through the normal shutdown path, with the Controller's exit
# code: 0 in an interactive run where nothing failed.
set -u
. "$(dirname "$0")/common.sh"
under_xvfb 1280x1024x24 "$0" "$@"
app=$1

for signal in INT TERM; do
    "$app" >/dev/null 2>&1 &
    pid=$!
    wait_for_lock "$pid" || fail "the updater never took the single-instance lock"

    start=$(date +%s%N)
    kill -"$signal" "$pid"
    wait_for_exit "$pid" 10; status=$exit_status
    elapsed_ms=$(( ($(date +%s%N) - start) / 1000000 ))

    [ "$status" = 0 ] || fail "SIG$signal: exit status $status, expected 0"
    # The shutdown path pauses 200 ms before it reports the exit code.
    [ "$elapsed_ms" -ge 200 ] || fail "SIG$signal: ended after $elapsed_ms ms: the shutdown pause was skipped"
    echo "SIG$signal: status $status after $elapsed_ms ms"
done
