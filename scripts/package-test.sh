#!/usr/bin/env bash
# Builds the updater's .deb (Release, with cpack), installs it with apt-get
# and starts the installed `fwupdater --autoupdate` under Xvfb. lintian must
# find no error in the package. Without a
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
contents=$(dpkg-deb -c "$deb")
for f in ./usr/bin/fwupdater ./usr/share/applications/fwupdater.desktop \
         ./usr/share/icons/hicolor/scalable/apps/fwupdater.svg ./usr/share/doc/fwupdater/copyright \
         ./usr/share/man/man1/fwupdater.1.gz; do
    grep -q " $f\$" <<<"$contents" || fail "the package lacks $f"
done
grep -q "fwupdater-sim\|fwupdater-pedal\|fwtests" <<<"$contents" && fail "the package holds more than the updater"
desktop-file-validate packaging/fwupdater.desktop || fail "the desktop entry is not valid"

# Debian's own checks: no error; the warnings are printed, not judged.
lint_status=0
lint=$(lintian --fail-on error --tag-display-limit 0 "$deb" 2>&1) || lint_status=$?
[ -z "$lint" ] || echo "$lint"
if [ "$lint_status" -ne 0 ] || grep -q '^E: ' <<<"$lint"; then
    fail "lintian found errors in the package (status $lint_status)"
fi
echo "package-test: lintian: $(grep -c '^E: ' <<<"$lint") errors, $(grep -c '^W: ' <<<"$lint") warnings"

export DEBIAN_FRONTEND=noninteractive
$sudo apt-get install -y -qq --reinstall -o DPkg::Lock::Timeout=120 "./$deb" >/dev/null
app=$(command -v fwupdater) || fail "fwupdater is not on the PATH after installing"
[ "$app" = /usr/bin/fwupdater ] || fail "fwupdater found at $app, not /usr/bin/fwupdater"

linked=$(ldd "$app")
if grep -q "not found" <<<"$linked"; then
    echo "$linked" >&2
    fail "a library the binary links is missing"
fi
cached=$(ldconfig -p)
for so in libX11.so.6 libXext.so.6 libXcursor.so.1 libXinerama.so.1 libXrender.so.1 libXrandr.so.2; do
    grep -qF "$so " <<<"$cached" || fail "$so, which the framework opens at run time, is missing"
done

# The installed program names the package's version, without a display.
installed=$(env -u DISPLAY "$app" --version 2>/dev/null | sed -n 1p)
[ "$installed" = "fwupdater $version" ] || fail "fwupdater --version says \"$installed\", the package is $version"

# A 255 from another engineer's running updater, which holds the machine-wide
# single-instance lock, would prove nothing: a private /var/tmp.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
in_private_var_tmp timeout 60 xvfb-run -a "$app" --autoupdate >"$work/out" 2>"$work/err" || status=$?
echo "package-test: installed fwupdater --autoupdate ended with $status"

[ "$status" -eq 255 ] || { cat "$work/err" >&2; fail "exit status $status, expected 255 (no pedal)"; }
if grep -Ei "error while loading|cannot open shared|undefined symbol|not found|can't open display|assertion|segmentation" "$work/err" >&2; then
    fail "the run's stderr reports something missing"
fi
echo "package-test: OK"
