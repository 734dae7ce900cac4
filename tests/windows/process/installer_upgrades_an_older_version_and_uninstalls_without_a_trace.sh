#!/usr/bin/env bash
# The installer as built (scripts/build-windows.sh without --no-package):
# a silent upgrade over an older version into its folder, refused while the
# updater runs, the installed program's failure code, a silent uninstall
# that leaves nothing (packaging/windows/installer-test.sh, in a prefix of
# its own). Skipped (77) where the installer was not built.
. "$(dirname "$0")/common.sh"

setup=$(ls "$build"/fwupdater-*-setup.exe 2>/dev/null | head -1)
older=$(ls "$build"/packaging/older/fwupdater-*-setup.exe 2>/dev/null | head -1)
if [ -z "$setup" ]; then
    echo "SKIPPED: no installer in $build (scripts/build-windows.sh --no-package makes none)"
    verdict=77
elif [ -z "$older" ]; then
    fail "installer: no older version's installer to upgrade from (build/windows/packaging/older)"
elif bash "$fw_root/packaging/windows/installer-test.sh" "$setup" "$older" "$build/packaging/portable/fwupdater.exe" "$work" \
        >installer.log 2>&1; then
    cat installer.log
    pass "installer: an upgrade over an older version into its folder, refused while the updater runs, the installed program ends with -1 (ERRORLEVEL in cmd), silent uninstall leaves nothing"
else
    cat installer.log
    fail "installer"
fi
