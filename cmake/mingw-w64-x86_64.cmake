# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (the POSIX
# threads variant: std::thread and std::mutex work). Used by
# scripts/build-windows.sh; FW_WINDOWS_DEPS names the folder where that
# script installs the target's own libpng, libjpeg-turbo and GoogleTest.

set (CMAKE_SYSTEM_NAME Windows)
set (CMAKE_SYSTEM_PROCESSOR x86_64)

set (FW_MINGW x86_64-w64-mingw32)
set (CMAKE_C_COMPILER ${FW_MINGW}-gcc-posix)
set (CMAKE_CXX_COMPILER ${FW_MINGW}-g++-posix)
set (CMAKE_RC_COMPILER ${FW_MINGW}-windres)

# The toolchain file is read again for every try_compile, where only
# environment variables survive.
if (FW_WINDOWS_DEPS)
    set (ENV{FW_WINDOWS_DEPS} "${FW_WINDOWS_DEPS}")
endif()

# Target libraries and packages only from the MinGW tree (zlib comes from
# libz-mingw-w64-dev) and the deps folder; programs from the build machine.
set (CMAKE_FIND_ROOT_PATH /usr/${FW_MINGW} $ENV{FW_WINDOWS_DEPS})
set (CMAKE_PREFIX_PATH $ENV{FW_WINDOWS_DEPS})
set (CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set (CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set (CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set (CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The framework's CMake support is the build machine's (it also brings
# juceaide, which runs here at build time): named directly, since the
# target's root paths hide it.
if (NOT JUCE_DIR)
    file (GLOB fw_juce_dirs /usr/lib/*-linux-gnu/cmake/JUCE-*)
    if (fw_juce_dirs)
        list (GET fw_juce_dirs 0 fw_juce_dir)
        set (JUCE_DIR "${fw_juce_dir}" CACHE PATH "JUCE's CMake package")
    endif()
endif()

# No MinGW DLL to ship: the C and C++ runtimes and winpthreads are linked in.
set (CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# The target's programs run here under Wine, in the build's own prefix: CTest
# runs the Windows tests through it (scripts/wine.sh makes the prefix on
# first use).
get_filename_component (fw_source_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set (CMAKE_CROSSCOMPILING_EMULATOR "${fw_source_root}/scripts/wine.sh;${CMAKE_BINARY_DIR}/wine/prefix")
