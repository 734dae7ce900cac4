#!/usr/bin/env bash
# A second fwupdater-sim.exe started while one shows its window ends at once
# with 255; the first runs on.
. "$(dirname "$0")/common.sh"

start "$sim" --report first.json >first.log 2>&1
first=$last
if report wait first.json 30 'window.intro!=null'; then
    started=$(date +%s%N)
    # Should the single-instance check ever miss, the second would run on
    # with its window: the limit turns that into a failure, not a hang.
    timeout -s KILL 60 "$wine" "$sim" >second.log 2>&1
    status=$?
    elapsed_ms=$(( ($(date +%s%N) - started) / 1000000 ))
    if [ "$status" = 137 ]; then
        fail "second instance: still running after 60 s (killed): the single-instance check missed"
    elif kill -0 "$first" 2>/dev/null && [ "$status" = 255 ]; then
        pass "second instance: exit status $status after $elapsed_ms ms (Wine start-up included); the first runs on"
    else
        fail "second instance: exit status $status after $elapsed_ms ms; first alive: $(kill -0 "$first" 2>/dev/null && echo yes || echo no)"
    fi
    end_simulators
    wait_for_exit "$first" 20
else
    fail "the first instance never showed its window"
fi
