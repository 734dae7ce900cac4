# The image libraries the framework's graphics code needs on Windows. Debian's
# JUCE is repacked without its bundled zlib, libpng and libjpeg, so the target
# needs its own: zlib from libz-mingw-w64-dev, libpng and libjpeg-turbo built
# from Debian's sources by scripts/build-windows.sh (static, found through
# the toolchain's root paths).
# The static zlib: the import library would make the program need zlib1.dll.
find_library (ZLIB_LIBRARY_RELEASE NAMES libz.a z)
find_package (ZLIB REQUIRED)
find_package (PNG REQUIRED)
find_package (JPEG REQUIRED)

add_library (fw_windows_image_libs INTERFACE)
target_link_libraries (fw_windows_image_libs INTERFACE PNG::PNG JPEG::JPEG ZLIB::ZLIB)
