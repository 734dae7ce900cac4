#!/usr/bin/env bash
# Cross-builds the updater for 64-bit Windows from the same sources and the
# same CMake project as the Linux build: fwupdater.exe, fwupdater-sim.exe,
# fwtests.exe, and (unless --no-package) the installer and the portable .zip.
#
#   scripts/build-windows.sh [--no-package | --packages-only]
#
# --packages-only installs what the build and the Windows tests need, and
# ends (scripts/test.sh runs it beside the sanitizer build).
#
# Steps, each timed on stdout (scripts/lib.sh's step):
#   packages  apt-get installs what is missing (the MinGW-w64 toolchain, Wine,
#             NSIS, ...) and adds a deb-src entry for `apt-get source`;
#   deps      the target's own libpng and libjpeg-turbo (Debian's source
#             packages) and GoogleTest (/usr/src/googletest), built with the
#             same toolchain into build/windows-deps/<package>-<version>, once
#             per version: a rerun finds them and skips this;
#   hosttools the firmware-embedding tool for this machine (build/windows-host);
#   configure, build   build/windows, optimised at -O1 without debug
#             information (compile time on a shared machine);
#   package   the installer and the portable .zip (packaging/windows).
#
# FW_WINDOWS_JOBS (default 2) caps the parallel jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

package=1
packages_only=0
[ "${1:-}" = "--no-package" ] && package=0
[ "${1:-}" = "--packages-only" ] && packages_only=1

jobs=${FW_WINDOWS_JOBS:-2}
build=$root/build/windows
deps=$root/build/windows-deps
host=$root/build/windows-host
toolchain=$root/cmake/mingw-w64-x86_64.cmake

. scripts/lib.sh

#------------------------------------------------------------------------------
packages=(
    # the cross toolchain and zlib for the target
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    mingw-w64-x86-64-dev mingw-w64-tools libz-mingw-w64-dev
    # libpng and libjpeg-turbo for the target come from Debian's sources;
    # GoogleTest's sources; the host build of the embedding tool
    dpkg-dev googletest cmake make g++ juce-modules-source
    # the installer (the portable archive is made by CMake); the program's
    # icon, drawn from the SVG at each size and put together, and read back
    # by the tests with the version resource
    nsis librsvg2-bin icoutils
    # running and testing the .exe (scripts/test-windows.sh)
    wine wine64 xvfb xauth xdotool openbox python3
)
install_packages() {
    install_missing "${packages[@]}"
    # `apt-get source` needs a deb-src entry for the archive the binaries come from.
    # (The listing is read whole: a pipe into grep -q fails by chance under pipefail.)
    source_listing=$(apt-cache showsrc libpng1.6 2>/dev/null || true)
    if ! grep -q '^Version:' <<<"$source_listing"; then
        sources=/etc/apt/sources.list.d/fwupdater-deb-src.sources
        if [ -f /etc/apt/sources.list.d/debian.sources ]; then
            sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources | $sudo tee "$sources" >/dev/null
        else
            grep '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' | $sudo tee /etc/apt/sources.list.d/fwupdater-deb-src.list >/dev/null
        fi
        $sudo apt-get update -qq
    fi
}
step packages install_packages
[ "$packages_only" = 0 ] || exit 0

#------------------------------------------------------------------------------
# Configures, builds and installs one CMake project for the target.
cross_cmake() {
    local src=$1 bld=$2 prefix=$3
    shift 3
    cmake -S "$src" -B "$bld" -G "Unix Makefiles" \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
        -DCMAKE_INSTALL_PREFIX="$prefix" "$@" >"$bld.log" 2>&1 \
        && cmake --build "$bld" -j "$jobs" >>"$bld.log" 2>&1 \
        && cmake --install "$bld" >>"$bld.log" 2>&1 \
        || { tail -30 "$bld.log"; return 1; }
}

# Builds a Debian source package with CMake for the target, once per version:
# the newest version the archive lists that can be fetched (a mirror may list
# a security update it does not hold yet), or one already built.
from_debian_source() {
    local name=$1
    shift
    local versions version prefix
    versions=$(apt-cache showsrc "$name" | sed -n 's/^Version: //p' | sort -Vr)
    for version in $versions; do
        prefix=$deps/$name-${version#*:}
        if [ -f "$prefix/.complete" ]; then
            deps_paths+=("$prefix")
            return 0
        fi
    done
    for version in $versions; do
        prefix=$deps/$name-${version#*:}
        rm -rf "$deps/src/$name"
        mkdir -p "$deps/src/$name"
        if (cd "$deps/src/$name" && apt-get source -qq "$name=$version" >"$deps/src/$name.log" 2>&1); then
            break
        fi
        echo "$name $version: cannot fetch its source, trying an older version"
        version=""
    done
    [ -n "$version" ] || { cat "$deps/src/$name.log"; return 1; }
    echo "building $name $version for the target"
    rm -rf "$prefix" "$deps/build/$name"
    mkdir -p "$deps/build"
    local src
    src=$(find "$deps/src/$name" -mindepth 1 -maxdepth 1 -type d -print -quit)
    cross_cmake "$src" "$deps/build/$name" "$prefix" "$@"
    after_install_$name "$src" "$prefix"
    touch "$prefix/.complete"
    deps_paths+=("$prefix")
}

after_install_libpng1.6() { :; }

# The framework reads libjpeg's internal header (it defines JPEG_INTERNALS),
# which libjpeg-turbo does not install; and its Windows jconfig.h leaves out
# the `boolean` type when <rpcndr.h> came first, as it does in the
# framework's unity build: the typedef is made unconditional.
after_install_libjpeg-turbo() {
    local src=$1 prefix=$2
    cp "$src/jpegint.h" "$prefix/include/"
    sed -i 's|^#ifndef __RPCNDR_H__.*$|#if 1 /* made unconditional: the framework reads <rpcndr.h> first */|' "$prefix/include/jconfig.h"
    ! grep -q '__RPCNDR_H__' "$prefix/include/jconfig.h"
}

# The folders the steps below build against, one a line, for the configure
# step (each step runs in a process of its own).
deps_list_file=$deps/current

build_dependencies() {
    mkdir -p "$deps"
    deps_paths=()
    from_debian_source libpng1.6 -DPNG_SHARED=OFF -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF
    from_debian_source libjpeg-turbo -DENABLE_SHARED=OFF -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF

    gtest_version=$(dpkg-query -W -f='${Version}' googletest)
    gtest_prefix=$deps/googletest-$gtest_version
    deps_paths+=("$gtest_prefix")
    if [ ! -f "$gtest_prefix/.complete" ]; then
        echo "building googletest $gtest_version for the target"
        rm -rf "$gtest_prefix" "$deps/build/googletest"
        mkdir -p "$deps/build"
        cross_cmake /usr/src/googletest "$deps/build/googletest" "$gtest_prefix" -Dgtest_disable_pthreads=OFF
        touch "$gtest_prefix/.complete"
    fi
    printf '%s\n' "${deps_paths[@]}" >"$deps_list_file"
}
step deps build_dependencies

#------------------------------------------------------------------------------
# The embedding tool runs at build time, so it is built for this machine; the
# cross build imports it from this build's fwhosttools.cmake.
build_host_tools() {
    cmake -S . -B "$host" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >"$host.log" 2>&1 || { tail -30 "$host.log"; exit 1; }
    cmake --build "$host" -j "$jobs" --target fwimageembed >>"$host.log" 2>&1 || { tail -30 "$host.log"; exit 1; }
}
step hosttools build_host_tools

#------------------------------------------------------------------------------
configure_build() {
    local deps_list
    deps_list=$(paste -sd ';' "$deps_list_file")
    # One configuration serves the tests and the shipped programs: -O1 with
    # NDEBUG, no debug information. (JUCE's recommended flags add -O0 -g to
    # Debug and -O3 to Release, so neither is used.)
    cmake -S . -B "$build" -G "Unix Makefiles" \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DFW_WINDOWS_DEPS="$deps_list" \
        -DFW_HOST_TOOLS="$host/fwhosttools.cmake" \
        -DCMAKE_BUILD_TYPE=MinSizeRel \
        -DCMAKE_C_FLAGS_MINSIZEREL="-O1 -DNDEBUG" \
        -DCMAKE_CXX_FLAGS_MINSIZEREL="-O1 -DNDEBUG" \
        >"$build.configure.log" 2>&1 || { tail -40 "$build.configure.log"; exit 1; }
}
step configure configure_build

build_programs() {
    cmake --build "$build" -j "$jobs" --target fwupdater fwupdater-sim fwtests fwhangprobe fwuiaprobe fwsessionprobe >"$build.log" 2>&1 \
        || { grep -B2 -A10 -m5 'error' "$build.log" | head -80; exit 1; }
}
step build build_programs

make_packages() {
    cmake --build "$build" --target fwpackages fwolderinstaller >"$build.package.log" 2>&1 || { tail -30 "$build.package.log"; exit 1; }
    ls -l "$build"/fwupdater-*-setup.exe "$build"/fwupdater-*-win64.zip | awk '{ print $5, $9 }'
}
[ "$package" = 0 ] || step package make_packages
