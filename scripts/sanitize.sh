#!/usr/bin/env bash
# The sanitizer and fuzzing steps, each run as one step of scripts/test.sh:
#
#   asan-build  one clang build (build/asan) with AddressSanitizer and
#               UndefinedBehaviorSanitizer, every source also instrumented for
#               libFuzzer: the tests, the programs and the fuzz targets, so
#               that the framework is compiled once for all of them
#   asan-tests  every test (ctest) of that build
#   fuzz        each libFuzzer target for FUZZ_SECONDS (default 60) of
#               processor time from its committed seed corpus, all at once
#   tsan-build  a GCC build (build/tsan) with ThreadSanitizer of the programs
#               that the tests labelled "threaded" run
#   tsan-tests  the tests labelled "threaded" (ctest -L threaded), but for
#               the real-time pacing run ("alone"), which the first step runs
#
# Usage: scripts/sanitize.sh [STEP...]     (none given: all, in this order)
# A finding in any process of a run fails the step; the reports are printed.
# Suppressions, each with its reason: tests/sanitizers/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
. scripts/lib.sh

jobs=$(nproc)
supp="$root/tests/sanitizers"
fuzz_seconds=${FUZZ_SECONDS:-60}
asan_dir=build/asan
tsan_dir=build/tsan
fuzz_targets=(fuzz_incoming_midi fuzz_reply_payload fuzz_image_check)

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

fresh_logs() {
    local logs="$root/$1/sanitizer-reports"
    rm -rf "$logs" && mkdir -p "$logs"
    echo "$logs"
}

asan_build() {
    # -O1 keeps the instrumented tests and the fuzzers fast at little cost
    # in compile time. The reports need functions, files and lines, not
    # variables and types: line tables only, which halves what the compiler
    # and the linker write.
    cmake -S . -B "$asan_dir" -DCMAKE_BUILD_TYPE=Debug "-DFW_SANITIZE=address;undefined" -DFW_FUZZ=ON \
        -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
        "-DCMAKE_C_FLAGS_DEBUG=-O1 -gline-tables-only" "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -gline-tables-only" >/dev/null
    cmake --build "$asan_dir" -j "$jobs"
}

asan_tests() {
    local logs
    logs=$(fresh_logs "$asan_dir")
    export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:strict_init_order=1:check_initialization_order=1:log_path=$logs/asan"
    export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
    export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$supp/ubsan.supp:log_path=$logs/ubsan"
    (cd "$asan_dir" && in_private_var_tmp ctest --output-on-failure --no-tests=error -j "$jobs" "$@")
    check_logs "$logs"
}

# One fuzz target for $2 seconds; its output goes to $asan_dir/<target>.log.
fuzz_one() {
    local t=$1 name=${1#fuzz_} seconds=$2
    local work="$asan_dir/corpus/$name"
    mkdir -p "$work" "$asan_dir/artifacts"
    # New inputs go to the work folder; the committed seeds stay as they are.
    "$asan_dir/fuzz/$t" -max_total_time="$seconds" -timeout=10 -max_len=4096 -print_final_stats=1 \
        -artifact_prefix="$asan_dir/artifacts/$name-" "$work" "fuzz/corpus/$name" >"$asan_dir/$t.log" 2>&1
}

# The targets run side by side, all at once: with more targets than
# processors each runs longer, so that each still gets FUZZ_SECONDS of a
# processor and none stands idle (in turns, the last target ran alone).
fuzz() {
    export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$supp/ubsan.supp"
    local pids=() failed=() summary=() t
    local n=${#fuzz_targets[@]}
    local seconds=$(( n > jobs ? (fuzz_seconds * n + jobs - 1) / jobs : fuzz_seconds ))
    for t in "${fuzz_targets[@]}"; do
        fuzz_one "$t" "$seconds" &
        pids+=("$!:$t")
    done
    for p in "${pids[@]}"; do
        wait "${p%%:*}" || failed+=("${p#*:}")
    done
    for t in "${failed[@]}"; do
        tail -n 60 "$asan_dir/$t.log"
        echo "== $t found a fault; the input is in $asan_dir/artifacts/"
    done
    [ ${#failed[@]} -eq 0 ] || return 1

    for t in "${fuzz_targets[@]}"; do
        local out="$asan_dir/$t.log" name=${t#fuzz_} runs rate
        runs=$(sed -n 's/.*number_of_executed_units: *\([0-9]*\).*/\1/p' "$out" | sed -n 1p)
        rate=$(sed -n 's/.*stat::average_exec_per_sec: *\([0-9]*\).*/\1/p' "$out" | sed -n 1p)
        summary+=("$t: $runs executions in ${rate}/s over ${seconds} s beside the others, corpus $(find "$asan_dir/corpus/$name" -type f | wc -l) + $(find "fuzz/corpus/$name" -type f | wc -l) seeds")
    done
    printf '== %s\n' "${summary[@]}"
}

# The programs the threaded tests run: the in-process tests, the product
# (process tests) and the simulator build with its end-to-end tests.
tsan_build() {
    # Line tables only, as above (GCC's -g1).
    cmake -S . -B "$tsan_dir" -DCMAKE_BUILD_TYPE=Debug -DFW_SANITIZE=thread \
        -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1 >/dev/null
    cmake --build "$tsan_dir" -j "$jobs" --target fwtests fwe2etests fwupdater fwupdater-sim
}

tsan_tests() {
    local logs
    logs=$(fresh_logs "$tsan_dir")
    export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$supp/tsan.supp:log_path=$logs/tsan"
    (cd "$tsan_dir" && in_private_var_tmp ctest --output-on-failure --no-tests=error -j "$jobs" -L threaded -LE alone)
    check_logs "$logs"
}

steps=("$@")
[ ${#steps[@]} -gt 0 ] || steps=(asan-build asan-tests fuzz tsan-build tsan-tests)

for s in "${steps[@]}"; do
    case "$s" in
        asan-build) step "ASan+UBSan+fuzz build" asan_build ;;
        asan-tests) step "tests under ASan+UBSan" asan_tests ;;
        fuzz) step "fuzzing (${fuzz_seconds} s a target)" fuzz ;;
        tsan-build) step "TSan build" tsan_build ;;
        tsan-tests) step "threaded tests under TSan" tsan_tests ;;
        *) echo "unknown step: $s (asan-build, asan-tests, fuzz, tsan-build, tsan-tests)" >&2; exit 2 ;;
    esac
done
