#!/usr/bin/env bash
# Sets up a fresh machine, builds and runs every test; ends with a table of
# each step's time. Exit status 0 only when all pass.
#
#   scripts/test.sh           the whole check, as CI runs it:
#                             - every C++ source keeps .clang-format
#                             - every test once, built by clang with
#                               AddressSanitizer and UndefinedBehaviorSanitizer,
#                               then the fuzz targets of the same build
#                             - the threaded tests again under ThreadSanitizer
#                             - the Release product's .deb, installed and started
#                             - the Windows programs and installer, cross-built
#                               and tested under Wine
#                             (scripts/sanitize.sh, scripts/package-test.sh,
#                             scripts/build-windows.sh, scripts/test-windows.sh)
#   scripts/test.sh --quick   the loop while working: the format of the
#                             sources changed against HEAD, the Debug build and the
#                             tests that need no virtual machine, no real-time
#                             run and no sanitizer (ctest -LE 'vm|realtime');
#                             further arguments go to ctest
#
# The tests carry CTest labels (tests/CMakeLists.txt says which); a test
# without one of the kinds fails the whole check, so that none falls out of
# the steps unseen.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

jobs=$(nproc)
FW_STEP_LOG=$(mktemp)
export FW_STEP_LOG
trap 'print_step_table; rm -f "$FW_STEP_LOG"' EXIT

step "set-up (apt-get)" bash scripts/setup.sh --test

if [ "${1:-}" = "--quick" ]; then
    shift
    debug_build() {
        cmake -S . -B build/debug -DCMAKE_BUILD_TYPE=Debug >/dev/null
        cmake --build build/debug -j "$jobs"
    }
    quick_tests() {
        cd build/debug
        in_private_var_tmp ctest --output-on-failure --no-tests=error -j "$jobs" -LE 'vm|realtime' "$@"
    }
    step "format of the changed sources" bash scripts/check-format.sh
    step "Debug build" debug_build
    step "tests (no vm, no real time)" quick_tests "$@"
    exit 0
fi

[ $# -eq 0 ] || { echo "usage: scripts/test.sh [--quick [ctest arguments]]" >&2; exit 2; }

every_test_has_a_kind() {
    local listing
    listing=$(cd build/asan && ctest -N -LE 'unit|window|process|e2e|vm')
    if ! grep -q "^Total Tests: 0$" <<<"$listing"; then
        echo "$listing"
        echo "these tests have none of the labels unit, window, process, e2e, vm (tests/CMakeLists.txt)"
        return 1
    fi
}

# The Windows build's packages (the largest download: the cross toolchain,
# Wine) come in while the sanitizer build compiles, and are in before any
# test runs, so that no test with time windows runs beside them.
windows_packages_log=$(mktemp)
(bash scripts/build-windows.sh --packages-only >"$windows_packages_log" 2>&1; echo $? >"$windows_packages_log.status") &
windows_packages=$!
# (A step runs in a subshell of its own, which cannot wait for a child of
# this one: it watches the process end.)
windows_packages_in() {
    tail --pid="$windows_packages" -f /dev/null
    cat "$windows_packages_log"
    local status
    status=$(cat "$windows_packages_log.status" 2>/dev/null || echo 1)
    rm -f "$windows_packages_log" "$windows_packages_log.status"
    return "$status"
}

# The virtual machine's kernel comes from Debian's archive, fetched once
# here: the tests run in a network namespace of their own, which reaches no
# archive. Where no virtual machine can start (77) its tests say so.
vm_kernel() {
    local run status=0
    run=$(mktemp -d)
    bash tests/vm/vm.sh --run-dir "$run" -- true || status=$?
    rm -rf "$run"
    [ "$status" -eq 0 ] || [ "$status" -eq 77 ]
}
step "virtual machine's kernel (once)" vm_kernel
step "format of every source" bash scripts/check-format.sh --all

bash scripts/sanitize.sh asan-build
step "Windows packages (beside)" windows_packages_in
step "every test has a kind" every_test_has_a_kind
bash scripts/sanitize.sh asan-tests fuzz tsan-build tsan-tests
step "Release build and .deb" bash scripts/package-test.sh
step "Windows cross build" bash scripts/build-windows.sh
step "Windows tests under Wine" bash scripts/test-windows.sh --no-build
