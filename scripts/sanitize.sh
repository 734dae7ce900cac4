#!/usr/bin/env bash
# The hardening runs, each in a build folder of its own:
#
#   asan  every test under AddressSanitizer + UndefinedBehaviorSanitizer (build/asan)
#   tsan  the threaded tests under ThreadSanitizer (build/tsan): the port
#         layer, the Downloader, the clocks, the virtual MIDI service and the
#         simulated pedal in process, and the simulator build's end-to-end runs
#   fuzz  each libFuzzer target for FUZZ_SECONDS (default 60) from its
#         committed seed corpus (build/fuzz, clang)
#
# Usage: scripts/sanitize.sh [asan] [tsan] [fuzz]     (none given: all three)
# A finding in any process of a run fails the run; the reports are printed.
# Suppressions, each with its reason: tests/sanitizers/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/setup.sh --hardening

steps=("$@")
[ ${#steps[@]} -gt 0 ] || steps=(asan tsan fuzz)

jobs=$(nproc)
supp="$root/tests/sanitizers"
fuzz_seconds=${FUZZ_SECONDS:-60}

# The updater is a single-instance program with a machine-wide lock in
# /var/tmp: where we may, the tests get a private /var/tmp, so that another
# updater running on this machine does not end ours.
in_private_var_tmp() {
    if [ "$(id -u)" -eq 0 ] && unshare -m true 2>/dev/null; then
        unshare -m sh -c 'mount -t tmpfs tmpfs /var/tmp && exec "$@"' sh "$@"
    else
        "$@"
    fi
}

timed() {
    local name=$1; shift
    local start=$SECONDS
    "$@"
    echo "== $name: $((SECONDS - start)) s"
}

# Fails when a sanitizer wrote a report anywhere in the run (a report from a
# child process does not always change the test's outcome).
check_logs() {
    local logs=$1
    if compgen -G "$logs/*" >/dev/null; then
        echo "== sanitizer reports in $logs:"
        cat "$logs"/*
        return 1
    fi
    echo "== no sanitizer reports"
}

build() {
    local dir=$1; shift
    cmake -S . -B "$dir" "$@" >/dev/null
    cmake --build "$dir" -j "$jobs"
}

run_asan() {
    local dir=build/asan logs
    timed "asan build" build "$dir" -DCMAKE_BUILD_TYPE=Debug "-DFW_SANITIZE=address;undefined"
    logs="$root/$dir/sanitizer-reports"
    rm -rf "$logs" && mkdir -p "$logs"

    export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:strict_init_order=1:check_initialization_order=1:log_path=$logs/asan"
    export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
    export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$supp/ubsan.supp:log_path=$logs/ubsan"
    (cd "$dir" && timed "asan tests" in_private_var_tmp ctest --output-on-failure --no-tests=error -j "$jobs")
    unset ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS
    check_logs "$logs"
}

# The tests in which more than one thread meets: the port layer and its MIDI
# thread, the Downloader's worker, the clocks and the virtual MIDI service
# with the simulated pedal, the message queue, and whole processes of the
# updater and of the simulator build (built with the sanitizer too).
tsan_tests='^(TheMidiLayer|DownloaderTest|WholeUpdate|TheManualClock|TheScaledClock|VirtualService|Pedal|TheJuceMidiService|MessageDelivery|process\.|e2e\.)'

run_tsan() {
    local dir=build/tsan logs
    timed "tsan build" build "$dir" -DCMAKE_BUILD_TYPE=Debug -DFW_SANITIZE=thread
    logs="$root/$dir/sanitizer-reports"
    rm -rf "$logs" && mkdir -p "$logs"

    export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$supp/tsan.supp:log_path=$logs/tsan"
    (cd "$dir" && timed "tsan tests" in_private_var_tmp ctest --output-on-failure --no-tests=error -j "$jobs" -R "$tsan_tests")
    unset TSAN_OPTIONS
    check_logs "$logs"
}

fuzz_targets=(fuzz_incoming_midi fuzz_reply_payload fuzz_image_check)

run_fuzz() {
    local dir=build/fuzz
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DFW_FUZZ=ON \
        -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
    timed "fuzz build" cmake --build "$dir" -j "$jobs" --target "${fuzz_targets[@]}"

    export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$supp/ubsan.supp"
    local summary=() t
    for t in "${fuzz_targets[@]}"; do
        local name=${t#fuzz_}
        local work="$dir/corpus/$name" out="$dir/$t.log"
        mkdir -p "$work" "$dir/artifacts"
        # New inputs go to the work folder; the committed seeds stay as they are.
        if ! "$dir/fuzz/$t" -max_total_time="$fuzz_seconds" -timeout=10 -max_len=4096 -print_final_stats=1 \
                -artifact_prefix="$dir/artifacts/$name-" "$work" "fuzz/corpus/$name" >"$out" 2>&1; then
            tail -n 60 "$out"
            echo "== $t found a fault; the input is in $dir/artifacts/"
            return 1
        fi
        summary+=("$t: $(grep -m1 -o 'number_of_executed_units: [0-9]*' "$out" | grep -o '[0-9]*') executions in $(grep -m1 -o 'stat::average_exec_per_sec: *[0-9]*' "$out" | grep -o '[0-9]*$')/s over ${fuzz_seconds} s, corpus $(ls "$work" | wc -l) + $(ls "fuzz/corpus/$name" | wc -l) seeds")
    done
    unset UBSAN_OPTIONS
    printf '== %s\n' "${summary[@]}"
}

for step in "${steps[@]}"; do
    case "$step" in
        asan) timed "asan (build and tests)" run_asan ;;
        tsan) timed "tsan (build and tests)" run_tsan ;;
        fuzz) timed "fuzz (build and runs)" run_fuzz ;;
        *) echo "unknown step: $step (asan, tsan or fuzz)" >&2; exit 2 ;;
    esac
done
