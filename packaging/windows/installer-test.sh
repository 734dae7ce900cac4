#!/usr/bin/env bash
# Installs the Windows installer silently under Wine into a fresh prefix,
# runs the installed fwupdater.exe from cmd (no pedal: ERRORLEVEL -1), then
# uninstalls silently and checks that no program file, Start-menu entry or
# entry of the installed programs list is left.
#
#   installer-test.sh SETUP.EXE WORKDIR     (needs DISPLAY; WINELOADER optional)
set -uo pipefail
setup=$1
work=$2
wine=${WINELOADER:-/usr/lib/wine/wine64}

export WINEPREFIX=$work/install-prefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
rm -rf "$WINEPREFIX"
mkdir -p "$work"

fail() { echo "installer-test: $*" >&2; WINEPREFIX=$WINEPREFIX wineserver -k 2>/dev/null; exit 1; }

"$wine" wineboot -u >"$work/install-wineboot.log" 2>&1 || fail "wineboot failed"
wineserver -w

dir="$WINEPREFIX/drive_c/Program Files/Firmware Updater"
link="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Firmware Updater.lnk"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\fwupdater'

# The installer and the uninstaller hand over to child processes: wait for
# every process of the prefix to end.
"$wine" "$setup" /S || fail "the installer ended with $?"
wineserver -w

[ -f "$dir/fwupdater.exe" ] || fail "no fwupdater.exe in Program Files"
[ -f "$dir/uninstall.exe" ] || fail "no uninstaller"
[ -f "$link" ] || fail "no Start-menu entry \"Firmware Updater\""
# Read whole before grep looks: a pipe into grep -q may fail by chance under
# pipefail (the writer killed by SIGPIPE once grep has its match).
entry=$("$wine" reg query "$key" /v DisplayName 2>/dev/null | tr -d '\r')
grep -q 'Firmware Updater' <<<"$entry" || fail "no entry in the installed programs list"
echo "installed: $(ls "$dir" | tr '\n' ' ')"

# Run the way a Windows script would: cmd waits for the program and reads its
# exit code as ERRORLEVEL; the program's -1 must show as -1 there.
printf '@echo off\r\nstart "" /wait "C:\\Program Files\\Firmware Updater\\fwupdater.exe" --autoupdate\r\necho errorlevel=%%ERRORLEVEL%%\r\n' >"$work/errorlevel.bat"
level=$(cd "$work" && "$wine" cmd /c errorlevel.bat 2>/dev/null | tr -d '\r' | sed -n 's/^errorlevel=//p')
wineserver -w
[ "$level" = -1 ] || fail "the installed fwupdater.exe without a pedal: ERRORLEVEL '$level' in cmd, expected -1"
echo "installed fwupdater.exe without a pedal: ERRORLEVEL $level in cmd"

"$wine" "C:\\Program Files\\Firmware Updater\\uninstall.exe" /S || fail "the uninstaller ended with $?"
wineserver -w

[ ! -e "$dir" ] || fail "left after uninstalling: $(find "$dir" | tr '\n' ' ')"
[ ! -e "$link" ] || fail "the Start-menu entry is left"
if "$wine" reg query "$key" >/dev/null 2>&1; then fail "the installed programs entry is left"; fi
echo "uninstalled: no program file, Start-menu entry or programs-list entry left"
