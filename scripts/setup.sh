#!/usr/bin/env bash
# Installs, with apt-get, the Debian packages that building, testing and
# running the updater need, and only those that are missing. Quiet when
# nothing is missing. Safe to run again.
set -euo pipefail

packages=(
    # build
    cmake g++ make pkg-config
    juce-modules-source
    libfreetype-dev libasound2-dev libx11-dev libjpeg-dev libpng-dev
    libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev
    libgtest-dev libgmock-dev
    # run: a font and a fontconfig configuration, or text draws nothing
    fonts-dejavu-core fontconfig-config
    # windows without a display, and clicks on them in the tests
    xvfb xauth xdotool
    # the .deb (scripts/package-test.sh): dpkg-shlibdeps computes its
    # dependencies and needs file; the desktop entry is checked
    dpkg-dev file desktop-file-utils
    # the tests on a real ALSA sequencer, in a virtual machine (tests/vm)
    qemu-system-x86 busybox-static cpio kmod xz-utils
)

# The README's screenshots (scripts/screenshots.sh) and the benchmarks
# (bench/run.sh) also need these.
case "${1:-}" in
    --screenshots) packages+=(x11-apps imagemagick) ;;
    --bench) packages+=(python3) ;;
esac

# The sanitizer and fuzzing runs (scripts/sanitize.sh): GCC brings the
# sanitizer runtimes; libFuzzer comes with clang.
if [ "${1:-}" = "--hardening" ]; then
    packages+=(clang-14 libclang-rt-14-dev llvm-14)
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
        missing+=("$p")
    fi
done

[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
