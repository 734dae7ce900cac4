#!/usr/bin/env bash
# Cross-builds the Windows programs (scripts/build-windows.sh) and runs the
# Windows tests: CTest tests of the cross build in build/windows, under Wine
# (the build's emulator, scripts/wine.sh) in a fresh prefix
# build/windows/wine/prefix, on a private Xvfb display with openbox as the
# window manager, as on a desktop (without one, Wine's X11 driver waits up to
# 2 s for each window the framework hides while it sets the main window up):
#   - fwtests.exe's unit and in-process tests (label unit), each test a
#     process of its own;
#   - beside them, one at a time, the whole-process checks of fwupdater.exe,
#     fwupdater-sim.exe and the installer, where it was built (label
#     process, tests/windows/process; each script's name says what it shows);
#   - last, on an otherwise idle computer, fwupdater.exe on a real ALSA
#     sequencer and through the kernel's USB MIDI driver in a virtual machine
#     (label vm, tests/windows/vm; the updater runs at real time under
#     emulation), skipped where no virtual machine can start or no Linux
#     build of the pedal simulator is there.
# FW_WINDOWS_TEST_JOBS (default 4) tests run at once: they wait on their
# driven clocks' hand-overs far more than they compute.
#
#   scripts/test-windows.sh [--no-build] [--no-vm]
#
# Each step is timed (scripts/lib.sh's step); each Windows check's line from
# CTest (outcome and time) is printed with its own "PASS: ...", "FAIL: ..." or
# "SKIPPED: ..." line, each failed test's output, and the tests that failed,
# if any. (The measurements of the message thread's answers under Wine are
# the benchmarks': bench/run.py --only windows_responsiveness.)
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
. scripts/lib.sh

build_first=1
vm=1
for a in "$@"; do
    case "$a" in
        --no-build) build_first=0 ;;
        --no-vm) vm=0 ;;
        *) echo "unknown option $a" >&2; exit 2 ;;
    esac
done

if [ -z "${FW_UNDER_XVFB:-}" ] && [ "$build_first" = 1 ]; then
    step build bash scripts/build-windows.sh || exit 1
fi
# Everything else runs on a private X display.
under_xvfb 1280x1024x24 "$0" --no-build "$@"

build=$root/build/windows
run=$build/wine
prefix=$run/prefix

# Whatever way the script ends, the tests it started end with it.
stop_everything() {
    [ -f "$run/ctest.pid" ] && kill -TERM -- "-$(cat "$run/ctest.pid")" 2>/dev/null
    WINEPREFIX=$prefix timeout 30 wineserver -k 2>/dev/null
    kill "$openbox_pid" 2>/dev/null
    wait "$openbox_pid" 2>/dev/null
}
openbox_pid=""
trap stop_everything EXIT
trap 'exit 143' TERM; trap 'exit 130' INT; trap 'exit 129' HUP

make_prefix() {
    rm -rf "$run"
    mkdir -p "$run"
    wine_prefix "$prefix" || return 1
    # One server for every program of this run: each later start takes
    # about 2 s less. (It starts once wineboot's own has ended.)
    wineserver -w
    wineserver -p
}
step prefix make_prefix || exit 1
openbox >/dev/null 2>&1 &
openbox_pid=$!

# Runs the tests that the ctest arguments choose, FW_WINDOWS_TEST_JOBS at
# once, with CTest's output in build/windows/wine/NAME.log; prints each
# Windows check's outcome and verdict, and each failed test's output. CTest
# runs in a session of its own, which stop_everything ends.
#   run_tests NAME CTEST-ARGUMENTS...
run_tests() {
    local log=$run/$1.log status=0
    shift
    setsid ctest --test-dir "$build" -j "${FW_WINDOWS_TEST_JOBS:-4}" --no-tests=error --output-on-failure "$@" \
        >"$log" 2>&1 &
    echo $! >"$run/ctest.pid"
    wait $! || status=$?
    rm -f "$run/ctest.pid"
    grep -E '^ *[0-9]+/[0-9]+ Test +#[0-9]+: windows\.' "$log" | sed -E 's/ \.+ */ /'
    grep -E '^(PASS|FAIL|SKIPPED): ' "$build/Testing/Temporary/LastTest.log"
    if [ "$status" != 0 ]; then
        # Each failed test's line and output, then CTest's summary.
        # (awk stops at 200 lines itself: a reader that ended early would end it by SIGPIPE.)
        awk '/^ *[0-9]+\/[0-9]+ Test +#/ { shown = /\*\*\*(Failed|Timeout|Exception)|Not Run/ } /^ +Start +[0-9]+:/ { next } shown && printed++ < 200' "$log"
    fi
    sed -n '/tests passed\|tests failed/,$p' "$log"
    return "$status"
}

failed=()
step "tests under Wine" run_tests tests -LE vm || failed+=("tests under Wine")
if [ "$vm" = 1 ]; then
    step "virtual machine" run_tests vm -L vm || failed+=("virtual machine")
else
    echo "SKIPPED: the virtual machine's checks (--no-vm)"
fi

if [ ${#failed[@]} -eq 0 ]; then
    echo "every check passed"
else
    echo "FAILED: ${failed[*]}"
    exit 1
fi
