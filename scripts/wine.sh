#!/usr/bin/env bash
# Runs a Windows program of the cross build under Wine, in the build's own
# prefix (made on first use): CTest's emulator for the Windows tests
# (cmake/mingw-w64-x86_64.cmake names it).
#
#   scripts/wine.sh PREFIX PROGRAM.exe [ARGUMENTS...]
#
# Wine's server stays up 3 s after its last program; scripts/test-windows.sh
# keeps one up for its whole run (wineserver -p), which saves each start
# about 2 s. Programs that open windows need DISPLAY (scripts/test-windows.sh
# runs under Xvfb).
set -uo pipefail
[ $# -ge 2 ] || { echo "usage: scripts/wine.sh PREFIX PROGRAM.exe [ARGUMENTS...]" >&2; exit 2; }
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
wine_prefix "$1" || exit 1
shift

# The program's output goes through a file: Wine's own service processes,
# which the first program starts, inherit its output and outlive it, and a
# reader of a pipe (CTest) would wait for them.
output=$(mktemp)
trap 'rm -f "$output"' EXIT
status=0
"$WINELOADER" "$@" >"$output" 2>&1 || status=$?
cat "$output"
exit "$status"
