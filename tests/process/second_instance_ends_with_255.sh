#!/usr/bin/env bash
# A second updater started while one runs ends within 1 s with exit status 255
# and says why on standard error; the first goes on running.
set -u
. "$(dirname "$0")/common.sh"
under_xvfb "$0" "$@"
app=$1

"$app" >/dev/null 2>&1 &
first=$!
wait_for_lock "$first" || fail "the first instance never took the single-instance lock"

err=$(mktemp)
trap 'rm -f "$err"' EXIT
start=$(date +%s%N)
"$app" >/dev/null 2>"$err"
status=$?
elapsed_ms=$(( ($(date +%s%N) - start) / 1000000 ))

kill -0 "$first" 2>/dev/null || fail "the first instance did not survive the second"
kill -INT "$first"
wait_for_exit "$first" 10; first_status=$exit_status

[ "$status" -eq 255 ] || fail "second instance exit status $status, expected 255"
[ "$elapsed_ms" -lt 1000 ] || fail "second instance took $elapsed_ms ms"
grep -qx 'fwupdater: another instance is running' "$err" || fail "second instance said: $(cat "$err")"
[ "$first_status" = 0 ] || fail "first instance ended with $first_status after SIGINT"
echo "second instance: status $status after $elapsed_ms ms; first ended with $first_status"
