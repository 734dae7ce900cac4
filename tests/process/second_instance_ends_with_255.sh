#!/usr/bin/env bash
# A second updater started while one runs ends by itself with exit status 255
# and says why on standard error, then ends within the shutdown pause and a
# second; the first goes on running.
#
# The times count from the states they are about: the framework's start-up
# (slow under ThreadSanitizer, slower on a loaded machine) comes before the
# instance check and is only given a limit that catches a hang; what "at
# once" means is measured from the line the second instance writes when it
# has found the first.
set -u
. "$(dirname "$0")/common.sh"
under_xvfb 1280x1024x24 "$0" "$@"
app=$1

start_first "$app"

err=$(mktemp)
trap 'rm -f "$err"' EXIT
# Each line of its standard error with the moment it came, and the status
# last: read as they come, without a poll.
said="" ended="" status=""
while IFS= read -r line; do
    now=${EPOCHREALTIME/./}
    case "$line" in
        "status "*) status=${line#status }; ended=$now ;;
        *)
            echo "$line" >>"$err"
            [ "$line" = "fwupdater: another instance is running" ] && said=$now
            ;;
    esac
done < <(timeout -s KILL 30 "$app" 2>&1 >/dev/null; echo "status $?")

kill -0 "$first" 2>/dev/null || fail "the first instance did not survive the second"
kill -INT "$first"
wait_for_exit "$first" 10; first_status=$exit_status

[ "$status" != 137 ] || fail "the second instance did not end by itself within 30 s"
[ "$status" -eq 255 ] || fail "second instance exit status $status, expected 255"
[ -n "$said" ] || fail "second instance said: $(cat "$err")"
after_ms=$(( (ended - said) / 1000 ))
# The shutdown path pauses 200 ms before it reports the exit code.
[ "$after_ms" -lt 1200 ] || fail "the second instance ended $after_ms ms after it found the first"
[ "$first_status" = 0 ] || fail "first instance ended with $first_status after SIGINT"
echo "second instance: status $status, $after_ms ms after it found the first; first ended with $first_status"
