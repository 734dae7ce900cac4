#!/usr/bin/env bash
# Builds the updater's .deb (Release, with cpack), installs it with apt-get
# and starts the installed `fwupdater --autoupdate` under Xvfb. lintian must
# find no error in the package; its Depends must name only packages of
# packaging/allowed-depends, and it must carry the notices of what is linked
# into the program and the owner's instructions; its metainfo must pass
# appstreamcli validate, and its icons, help address and hardening be there.
# Without a
# pedal it must end with 255, its --version must name the package's version,
# and nothing may be missing: no library that
# ldd cannot resolve, none of those the framework opens at run time, and no
# loader or display error on its stderr. Exit status 0 when all holds.
#
# Every check reads a command's whole output into a variable first: a
# pipeline into grep -q fails by chance under pipefail when grep has its
# match and ends before the writer has finished (SIGPIPE).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

bash scripts/setup.sh --test

fail() { echo "package-test: FAIL: $*" >&2; exit 1; }

build=build/release
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
rm -f "$build"/fwupdater_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/fwupdater_"$version"_*.deb)
echo "package-test: built $deb"

# The dependencies dpkg-shlibdeps computed from the binary, and ours.
depends=$(dpkg-deb -f "$deb" Depends)
echo "package-test: Depends: $depends"
for p in libasound2 libc6 libfreetype6 libx11-6 fonts-dejavu-core; do
    grep -qw -- "$p" <<<"$depends" || fail "Depends lacks $p"
done
# Only packages that Debian 12, Ubuntu 22.04 and 24.04 all have, at versions
# Ubuntu 22.04 has: packaging/allowed-depends lists them and says why.
allowed=$(grep -v '^#' packaging/allowed-depends | awk 'NF')
IFS=',|' read -ra wanted <<<"$depends"
for item in "${wanted[@]}"; do
    name=$(awk '{print $1}' <<<"$item")
    op=$(sed -n 's/.*(\s*\([<>=]*\)\s*\([^)]*\)).*/\1/p' <<<"$item")
    asked=$(sed -n 's/.*(\s*\([<>=]*\)\s*\([^)]*\)).*/\2/p' <<<"$item" | tr -d ' ')
    newest=$(awk -v n="$name" '$1 == n { print $2 }' <<<"$allowed")
    [ -n "$newest" ] || fail "Depends names $name, which not every supported distribution has (packaging/allowed-depends)"
    [ -z "$op" ] && continue
    [ "$newest" != "-" ] || fail "Depends asks for $name $op $asked, which no version may be asked for"
    case "$op" in
        ">="|"=") dpkg --compare-versions "$asked" le "$newest" \
                      || fail "Depends asks for $name $op $asked; Ubuntu 22.04 has $newest" ;;
        *) fail "Depends asks for $name $op $asked" ;;
    esac
done
contents=$(dpkg-deb -c "$deb")
app_id=$(sed -n 's/^FW_APP_ID:STRING=//p' "$build/CMakeCache.txt")
for f in ./usr/bin/fwupdater ./usr/share/applications/fwupdater.desktop \
         ./usr/share/icons/hicolor/scalable/apps/fwupdater.svg ./usr/share/doc/fwupdater/copyright \
         ./usr/share/icons/hicolor/48x48/apps/fwupdater.png ./usr/share/icons/hicolor/128x128/apps/fwupdater.png \
         ./usr/share/icons/hicolor/256x256/apps/fwupdater.png "./usr/share/metainfo/$app_id.metainfo.xml" \
         ./usr/share/doc/fwupdater/updating-your-pedal.txt ./usr/share/man/man1/fwupdater.1.gz; do
    grep -q " $f\$" <<<"$contents" || fail "the package lacks $f"
done
grep -q "fwupdater-sim\|fwupdater-pedal\|fwtests" <<<"$contents" && fail "the package holds more than the updater"
desktop-file-validate packaging/fwupdater.desktop || fail "the desktop entry is not valid"
# The icons are drawn at their sizes.
for size in 48 128 256; do
    png=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO "./usr/share/icons/hicolor/${size}x${size}/apps/fwupdater.png" | file -)
    grep -qF "$size x $size" <<<"$png" || fail "the ${size}-pixel icon is $png"
done
# What software centres read: valid by AppStream's own check (no network:
# the screenshots' addresses are not fetched).
metainfo=$(mktemp --suffix=.metainfo.xml)
dpkg-deb --fsys-tarfile "$deb" | tar -xO "./usr/share/metainfo/$app_id.metainfo.xml" >"$metainfo"
validated=$(appstreamcli validate --no-net --explain "$metainfo" 2>&1) || { echo "$validated" >&2; rm -f "$metainfo"; fail "appstreamcli validate refused the metainfo"; }
rm -f "$metainfo"
echo "package-test: appstreamcli validate: $(tail -n 1 <<<"$validated")"

# Where to ask for help: the build's setting (empty: none named).
support=$(sed -n 's/^FW_SUPPORT_ADDRESS:STRING=//p' "$build/CMakeCache.txt")
homepage=$(sed -n 's/^FW_HOMEPAGE:STRING=//p' "$build/CMakeCache.txt")
[ "$(dpkg-deb -f "$deb" Homepage)" = "$homepage" ] || fail "Homepage is \"$(dpkg-deb -f "$deb" Homepage)\", the build says \"$homepage\""
if [ -n "$support" ]; then
    grep -qF "<$support>" <<<"$(dpkg-deb -f "$deb" Maintainer)" || fail "the Maintainer is not the support address $support"
fi
echo "package-test: Maintainer: $(dpkg-deb -f "$deb" Maintainer); Homepage: ${homepage:-(none)}"

# The distribution's hardening: relocations read-only and bound at start.
dynamic=$(readelf -d "$build/app/fwupdater_artefacts/Release/fwupdater")
grep -qE "BIND_NOW|FLAGS.*NOW" <<<"$dynamic" || fail "fwupdater is not linked with -z now"

# The notices of what is linked into the program, and the owner's steps.
copyright=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/fwupdater/copyright)
for part in "Raw Material Software" "PNG Reference Library" "Independent JPEG Group" "libjpeg-turbo" \
            "Jean-loup Gailly" "FreeType" "GPL-3.0-or-later"; do
    grep -qF "$part" <<<"$copyright" || fail "the copyright file lacks the notice of $part"
done
steps=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/fwupdater/updating-your-pedal.txt)
grep -qF "Start the pedal in boot mode" <<<"$steps" || fail "the owner's instructions lack their steps"

# Debian's own checks: no error; the warnings and infos are printed, not judged.
lint_status=0
lint=$(lintian -I --fail-on error --tag-display-limit 0 "$deb" 2>&1) || lint_status=$?
[ -z "$lint" ] || echo "$lint"
if [ "$lint_status" -ne 0 ] || grep -q '^E: ' <<<"$lint"; then
    fail "lintian found errors in the package (status $lint_status)"
fi
echo "package-test: lintian: $(grep -c '^E: ' <<<"$lint") errors, $(grep -c '^W: ' <<<"$lint") warnings, $(grep -c '^I: ' <<<"$lint") infos"

export DEBIAN_FRONTEND=noninteractive
$sudo apt-get install -y -qq --reinstall -o DPkg::Lock::Timeout=120 "./$deb" >/dev/null
app=$(command -v fwupdater) || fail "fwupdater is not on the PATH after installing"
[ "$app" = /usr/bin/fwupdater ] || fail "fwupdater found at $app, not /usr/bin/fwupdater"

linked=$(ldd "$app")
if grep -q "not found" <<<"$linked"; then
    echo "$linked" >&2
    fail "a library the binary links is missing"
fi
# libpng and libjpeg are linked in, not taken from the system (ldd also
# lists FreeType's own libpng: the program's own needs are read).
needed=$(readelf -d "$app")
if grep -E "NEEDED.*(libpng|libjpeg)" <<<"$needed" >&2; then
    fail "the program needs the system's libpng or libjpeg"
fi
cached=$(ldconfig -p)
for so in libX11.so.6 libXext.so.6 libXcursor.so.1 libXinerama.so.1 libXrender.so.1 libXrandr.so.2; do
    grep -qF "$so " <<<"$cached" || fail "$so, which the framework opens at run time, is missing"
done

# The installed program names the package's version, without a display.
installed=$(env -u DISPLAY "$app" --version 2>/dev/null | sed -n 1p)
[ "$installed" = "fwupdater $version" ] || fail "fwupdater --version says \"$installed\", the package is $version"

# A 255 from another engineer's running updater, which holds the machine-wide
# single-instance lock, would prove nothing: private namespaces (in_private_var_tmp).
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
in_private_var_tmp timeout 60 xvfb-run -a "$app" --autoupdate >"$work/out" 2>"$work/err" || status=$?
echo "package-test: installed fwupdater --autoupdate ended with $status"

[ "$status" -eq 255 ] || { cat "$work/err" >&2; fail "exit status $status, expected 255 (no pedal)"; }
if grep -Ei "error while loading|cannot open shared|undefined symbol|not found|can't open display|assertion|segmentation" "$work/err" >&2; then
    fail "the run's stderr reports something missing"
fi

# The installed program's window, as a desktop shows it: the class docks match
# to the desktop entry (its StartupWMClass), and the program's icon.
wm_class=$(sed -n 's/^StartupWMClass=//p' packaging/fwupdater.desktop)
cat >"$work/window.sh" <<'SCRIPT'
"$1" >/dev/null 2>&1 &
program=$!
for _ in $(seq 1 120); do
    window=$(xdotool search --onlyvisible --name '^Firmware Updater$' 2>/dev/null | head -n 1)
    [ -n "$window" ] && break
    sleep 0.5
done
[ -n "$window" ] && xprop -id "$window" WM_CLASS _NET_WM_ICON | head -n 3
kill "$program"
wait "$program"
SCRIPT
shown=$(in_private_var_tmp timeout 90 xvfb-run -a bash "$work/window.sh" "$app" 2>&1 || true)
grep -qF "WM_CLASS(STRING) = \"$wm_class\", \"$wm_class\"" <<<"$shown" \
    || { echo "$shown" >&2; fail "the window's class is not the desktop entry's StartupWMClass \"$wm_class\""; }
grep -qF "Icon (64 x 64)" <<<"$shown" || { echo "$shown" >&2; fail "the window has no icon"; }
echo "package-test: the window's class is \"$wm_class\", as the desktop entry says, and it has the program's icon"
echo "package-test: OK"
