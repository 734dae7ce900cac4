#!/usr/bin/env bash
# The Windows installer under Wine, in a fresh prefix, as an administrator
# meets it on an upgrade:
#   - an older version is installed silently into a folder of its own;
#   - this version's installer, run silently without a folder, replaces it
#     there: one entry in the installed programs list, with this version and
#     its size, and this version's program (byte for byte), with the notices
#     and the owner's instructions beside it and in the Start menu;
#   - while the installed updater runs, neither the installer nor the
#     uninstaller touches anything: both end with exit status 2;
#   - the installed fwupdater.exe run from cmd (no pedal) sets ERRORLEVEL -1;
#   - the silent uninstall leaves no program file, Start-menu entry or entry
#     of the installed programs list.
#
#   installer-test.sh SETUP.EXE OLDER-SETUP.EXE PROGRAM.EXE WORKDIR
#
# PROGRAM.EXE is the fwupdater.exe SETUP.EXE carries. Needs DISPLAY (and a
# window manager, as on a desktop); WINELOADER optional. Every Wine program
# started here has a time limit.
set -uo pipefail
setup=$1
older=$2
program=$3
work=$4
wine=${WINELOADER:-/usr/lib/wine/wine64}
version=$(basename "$setup" | sed -n 's/^fwupdater-\(.*\)-setup\.exe$/\1/p')

export WINEPREFIX=$work/install-prefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
rm -rf "$WINEPREFIX"
mkdir -p "$work"

fail() { echo "installer-test: $*" >&2; timeout 30 wineserver -k 2>/dev/null; exit 1; }
# Runs a Wine program for at most $1 seconds; its exit status (124: too long).
within() { local limit=$1; shift; timeout -k 5 "$limit" "$wine" "$@"; }
# The installer and the uninstaller hand over to child processes: waits for
# every process of the prefix to end.
settle() { timeout 120 wineserver -w || fail "the prefix's programs still run after 120 s"; }

within 180 wineboot -u >"$work/install-wineboot.log" 2>&1 || fail "wineboot failed"
settle

folder='C:\Tools\Halden55'
dir="$WINEPREFIX/drive_c/Tools/Halden55"
default="$WINEPREFIX/drive_c/Program Files/Firmware Updater"
link="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Firmware Updater.lnk"
steps_link="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Firmware Updater - Updating your pedal.lnk"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
key="$uninstall_key\\fwupdater"

# One value of the installed programs entry (empty when there is none). Read
# whole before anything looks: a pipe into grep -q may fail by chance under
# pipefail (the writer killed by SIGPIPE once grep has its match).
entry_value() {
    local out
    out=$(within 60 reg query "$key" /v "$1" 2>/dev/null | tr -d '\r')
    sed -n "s/^ *$1 *REG_[A-Z_]* *//p" <<<"$out"
}

#------------------------------------------------------------------------------
# /D is the folder an administrator chose; it comes last, unquoted (so
# without a space: Wine would quote it).
within 120 "$older" /S "/D=$folder" || fail "the older installer ended with $?"
settle
[ -f "$dir/fwupdater.exe" ] || fail "the older version is not in $folder"
older_version=$(entry_value DisplayVersion)
[ -n "$older_version" ] && [ "$older_version" != "$version" ] || fail "the older installer's version is '$older_version'"

within 120 "$setup" /S || fail "the installer ended with $?"
settle

[ -f "$dir/fwupdater.exe" ] || fail "no fwupdater.exe in the earlier folder $folder"
[ ! -e "$default" ] || fail "the upgrade went into Program Files, not into the earlier folder"
cmp -s "$dir/fwupdater.exe" "$program" || fail "the installed fwupdater.exe is not this version's"
[ -f "$dir/uninstall.exe" ] || fail "no uninstaller"
[ -f "$link" ] || fail "no Start-menu entry \"Firmware Updater\""
grep -qF "Independent JPEG Group" "$dir/NOTICES.txt" 2>/dev/null || fail "no notices of what is linked in beside the program"
grep -qF "Start the pedal in boot mode" "$dir/Updating your pedal.txt" 2>/dev/null || fail "no owner's instructions beside the program"
[ -f "$steps_link" ] || fail "no Start-menu entry for the owner's instructions"
entries=$(within 60 reg query "$uninstall_key" /s 2>/dev/null | tr -d '\r')
count=$(grep -c 'DisplayName *REG_SZ *Firmware Updater$' <<<"$entries")
[ "$count" = 1 ] || fail "$count entries \"Firmware Updater\" in the installed programs list"
[ "$(entry_value DisplayVersion)" = "$version" ] || fail "the entry's version is '$(entry_value DisplayVersion)', not $version"
[ "$(entry_value InstallLocation)" = "$folder" ] || fail "the entry's folder is '$(entry_value InstallLocation)'"
size=$(entry_value EstimatedSize)
(( size > 0 )) 2>/dev/null || fail "the entry gives no EstimatedSize ('$size')"
echo "upgraded $older_version to $version in $folder: $(ls "$dir" | tr '\n' ' '); one entry, EstimatedSize $((size)) KB"

#------------------------------------------------------------------------------
# While the installed updater runs (its window is up, so it holds its
# single-instance lock), neither the installer nor the uninstaller may start.
"$wine" "$folder\\fwupdater.exe" >"$work/running.log" 2>&1 &
running=$!
disown "$running" # its forced end below is no news ("Killed")
# Asked again every half second: a search while the framework makes and
# hides its first windows may end with an X error instead of waiting.
shown_by=$((SECONDS + 60))
until timeout 10 xdotool search --onlyvisible --name '^Firmware Updater$' >/dev/null 2>&1; do
    kill -0 "$running" 2>/dev/null || fail "the installed updater ended before it showed its window"
    (( SECONDS < shown_by )) || fail "the installed updater showed no window within 60 s"
    sleep 0.5
done
before=$(cd "$dir" && ls -l --time-style=full-iso)

within 120 "$setup" /S
status=$?
[ "$status" = 2 ] || fail "the installer, while the updater runs, ended with $status, expected 2"
# _?= runs the uninstaller in place, so that its own exit status comes back.
within 120 "$dir/uninstall.exe" /S "_?=$folder"
status=$?
[ "$status" = 2 ] || fail "the uninstaller, while the updater runs, ended with $status, expected 2"
[ "$(cd "$dir" && ls -l --time-style=full-iso)" = "$before" ] || fail "files changed while the updater ran"
echo "while the updater runs: the installer and the uninstaller end with 2 and change nothing"

within 30 taskkill /f /im fwupdater.exe >/dev/null 2>&1
timeout 30 tail --pid="$running" -f /dev/null
settle

#------------------------------------------------------------------------------
# Run the way a Windows script would: cmd waits for the program and reads its
# exit code as ERRORLEVEL; the program's -1 must show as -1 there.
printf '@echo off\r\nstart "" /wait "%s\\fwupdater.exe" --autoupdate\r\necho errorlevel=%%ERRORLEVEL%%\r\n' "$folder" >"$work/errorlevel.bat"
level=$(cd "$work" && within 120 cmd /c errorlevel.bat 2>/dev/null | tr -d '\r' | sed -n 's/^errorlevel=//p')
settle
[ "$level" = -1 ] || fail "the installed fwupdater.exe without a pedal: ERRORLEVEL '$level' in cmd, expected -1"
echo "installed fwupdater.exe without a pedal: ERRORLEVEL $level in cmd"

within 120 "$dir/uninstall.exe" /S || fail "the uninstaller ended with $?"
settle

[ ! -e "$dir" ] || fail "left after uninstalling: $(find "$dir" | tr '\n' ' ')"
[ ! -e "$link" ] || fail "the Start-menu entry is left"
[ ! -e "$steps_link" ] || fail "the Start-menu entry of the owner's instructions is left"
if within 60 reg query "$key" >/dev/null 2>&1; then fail "the installed programs entry is left"; fi
echo "uninstalled: no program file, Start-menu entry or programs-list entry left"
