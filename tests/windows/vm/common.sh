# Helpers for the checks of the Windows product in a virtual machine;
# sourced, not run. Each check is a CTest test of the cross build
# (tests/windows/CMakeLists.txt), called as
#   CHECK.sh WINEPREFIX WORK_DIR FWUPDATER.EXE
# It needs a Linux build of the pedal simulator: $FW_LINUX_PEDAL, or
# fwupdater-pedal of build/release, build/asan or build/debug. Exit status 0
# when it passed, 77 (skipped, one line "SKIPPED: ...") where no virtual
# machine can start or no such build is there.
set -uo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/../../../scripts/lib.sh"

[ $# -ge 3 ] || { echo "FAIL: usage: $0 WINEPREFIX WORK_DIR FWUPDATER.EXE"; exit 1; }
work=$2 updater=$3

pedal=""
for candidate in ${FW_LINUX_PEDAL:-} "$fw_root"/build/{release,asan,debug}/sim/fwupdater-pedal; do
    [ -x "$candidate" ] && { pedal=$candidate; break; }
done
[ -n "$pedal" ] || { echo "SKIPPED: no Linux build of fwupdater-pedal (build/release, build/asan or build/debug)"; exit 77; }

# The guest gets a copy of the build's prefix, made by the same Wine: the
# host's server may write to the original while the guest reads it.
wine_prefix "$1" || { echo "FAIL: the Wine prefix $1 could not be made"; exit 1; }
rm -rf "$work"
mkdir -p "$work"
cp -al "$WINEPREFIX" "$work/prefix"
