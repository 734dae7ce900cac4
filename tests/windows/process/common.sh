# Helpers for the Windows whole-process checks; sourced, not run. Each check
# is a CTest test of the cross build (tests/windows/CMakeLists.txt), called as
#   CHECK.sh WINEPREFIX WORK_DIR BUILD_DIR FWUPDATER.EXE FWUPDATER-SIM.EXE FWUIAPROBE.EXE FWSESSIONPROBE.EXE
# It runs the programs under Wine in the build's prefix (made on first use),
# in WORK_DIR, emptied first, on the display it is given: scripts/
# test-windows.sh gives one under Xvfb with openbox as the window manager,
# as on a desktop. It ends with one line "PASS: ..." (exit status 0) or
# "FAIL: ..." (1).
#
# Every Wine program's output goes to a file: Wine's service processes,
# which the first program of a prefix starts, inherit it and outlive the
# check, and CTest would wait for them on a pipe.
set -uo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/../../../scripts/lib.sh"

[ $# -ge 7 ] || { echo "FAIL: usage: $0 WINEPREFIX WORK_DIR BUILD_DIR FWUPDATER.EXE FWUPDATER-SIM.EXE FWUIAPROBE.EXE FWSESSIONPROBE.EXE"; exit 1; }
build=$3 updater=$4 sim=$5 uiaprobe=$6 sessionprobe=$7
work=$2
image=$(ls "$fw_root"/model/firmware/*.syx)

verdict=1
pass() { echo "PASS: $*"; verdict=0; }
fail() { echo "FAIL: $*"; verdict=1; }

# The programs a check started in the background end with it, whatever its
# verdict, so that the next check finds no updater running.
started=()
start() { "$wine" "$@" & last=$!; started+=("$last"); }
end_check() {
    local pid
    for pid in "${started[@]}"; do kill -9 "$pid" 2>/dev/null; done
    exit "$verdict"
}
trap end_check EXIT

[ -n "${DISPLAY:-}" ] || { fail "no display: the checks run on one (scripts/test-windows.sh gives them Xvfb and openbox)"; exit; }
wine_prefix "$1" || { fail "the Wine prefix $1 could not be made"; exit; }
wine=$WINELOADER
rm -rf "$work"
mkdir -p "$work"
cd "$work"

# The simulator's report, through its one reader (scripts/simreport.py):
#   report wait FILE SECONDS CONDITION...; report get FILE FIELD;
#   report count FILE COMMAND...; report image FILE IMAGE.
report() { python3 "$fw_root/scripts/simreport.py" "$@"; }
received_is_the_image() { report image "$1" "$image"; }

# Ends every fwupdater-sim.exe of the prefix, with /f: Wine's taskkill
# without it sends WM_CLOSE, which does not end the simulator.
end_simulators() { timeout 30 "$wine" taskkill /f /im fwupdater-sim.exe >/dev/null 2>&1; }
