#!/usr/bin/env bash
# Installs, with apt-get, the Debian packages a job needs, and only those that
# are missing. Quiet when nothing is missing. Safe to run again.
#
#   setup.sh                 building and running the updater (scripts/run.sh)
#   setup.sh --test          also the tests (scripts/test.sh): GoogleTest, the
#                            clicks on windows, the .deb's checks, the virtual
#                            machine, and clang's sanitizers and libFuzzer
#   setup.sh --screenshots   also the README's screenshots (scripts/screenshots.sh)
#   setup.sh --bench         also the benchmarks (bench/run.sh)
#   setup.sh --orca          also Orca, the Linux screen reader, speaking
#                            through speech-dispatcher and espeak-ng, for a
#                            run by hand on the window (not in the tests)
#
# The options may be combined.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

packages=(
    # build
    cmake g++ make pkg-config
    juce-modules-source
    libfreetype-dev libasound2-dev libx11-dev libjpeg-dev libpng-dev
    libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev
    # keeping the computer awake during an update: sd-bus, to ask systemd-logind
    libsystemd-dev
    # run: a font and a fontconfig configuration, or text draws nothing;
    # Xvfb where there is no display
    fonts-dejavu-core fontconfig-config xvfb xauth
    # the package's PNG icons, drawn from the SVG at build time
    librsvg2-bin
)

for option in "$@"; do
    case "$option" in
        --test)
            packages+=(
                libgtest-dev libgmock-dev
                # the sources' format (.clang-format, scripts/check-format.sh)
                clang-format
                # clicks and key presses on windows in the tests, and a window
                # manager that gives a new window the keyboard and whose close
                # button matters (xwininfo: where its frame is)
                xdotool openbox x11-utils
                # a private D-Bus bus for the stand-in of systemd-logind
                dbus-daemon
                # the window read as a Linux screen reader reads it: the
                # accessibility bus and its registry, and the library Orca
                # reads them with
                at-spi2-core python3-pyatspi
                # the .deb (scripts/package-test.sh): dpkg-shlibdeps computes
                # its dependencies and needs file; the desktop entry and the
                # package (lintian) are checked
                dpkg-dev file desktop-file-utils lintian
                # the software centres' metainfo is validated
                appstream
                # the tests on a real ALSA sequencer, in a virtual machine (tests/vm)
                qemu-system-x86 busybox-static cpio kmod xz-utils
                # the sanitizer and fuzzing builds: clang with its runtimes
                # (libFuzzer among them), and the symbolizer for the reports;
                # GCC brings ThreadSanitizer's runtime
                clang-14 libclang-rt-14-dev llvm-14
            ) ;;
        --screenshots) packages+=(x11-apps imagemagick xdotool) ;;
        --bench) packages+=(python3 xdotool) ;;
        --orca) packages+=(orca speech-dispatcher speech-dispatcher-espeak-ng at-spi2-core) ;;
        *) echo "setup.sh: unknown option $option" >&2; exit 2 ;;
    esac
done

install_missing "${packages[@]}"
