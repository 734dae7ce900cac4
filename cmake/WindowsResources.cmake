# fwupdater.exe's resources on Windows: an application manifest, an icon with
# every size up to 256 pixels drawn from the SVG, and a complete version
# resource, in place of those the framework generates (which carry no
# manifest, a product version of 0.0.0.0 and no 256-pixel icon). The
# installer takes the same icon (packaging/windows/Windows.cmake).

find_program (RSVG_CONVERT rsvg-convert REQUIRED)
find_program (ICOTOOL icotool REQUIRED)

set (fw_resources "${CMAKE_BINARY_DIR}/windows-resources")
# The installer's too (packaging/windows/Windows.cmake).
set (FW_WINDOWS_ICON "${fw_resources}/fwupdater.ico" CACHE INTERNAL "fwupdater.exe's icon")
set (FW_WINDOWS_MANIFEST "${fw_resources}/fwupdater.manifest")
set (FW_WINDOWS_VERSION "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
set (FW_WINDOWS_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")

set (fw_icon_pngs)
foreach (size IN ITEMS 16 24 32 48 64 128 256)
    list (APPEND fw_icon_pngs "${fw_resources}/icon-${size}.png")
endforeach()
# The 256-pixel image is kept as PNG inside the icon (-r), as Windows wants.
list (POP_BACK fw_icon_pngs fw_icon_256)
set (fw_draw_commands)
foreach (size IN ITEMS 16 24 32 48 64 128 256)
    list (APPEND fw_draw_commands COMMAND "${RSVG_CONVERT}" -w ${size} -h ${size} -o "${fw_resources}/icon-${size}.png"
          "${PROJECT_SOURCE_DIR}/packaging/fwupdater.svg")
endforeach()
add_custom_command (
    OUTPUT "${FW_WINDOWS_ICON}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${fw_resources}"
    ${fw_draw_commands}
    COMMAND "${ICOTOOL}" -c -o "${FW_WINDOWS_ICON}" ${fw_icon_pngs} -r "${fw_icon_256}"
    DEPENDS "${PROJECT_SOURCE_DIR}/packaging/fwupdater.svg"
    VERBATIM)

configure_file ("${PROJECT_SOURCE_DIR}/packaging/windows/fwupdater.manifest.in" "${FW_WINDOWS_MANIFEST}" @ONLY)
configure_file ("${PROJECT_SOURCE_DIR}/packaging/windows/fwupdater.rc.in" "${fw_resources}/fwupdater.rc" @ONLY)
set_source_files_properties ("${fw_resources}/fwupdater.rc" PROPERTIES OBJECT_DEPENDS "${FW_WINDOWS_ICON};${FW_WINDOWS_MANIFEST}")

# The framework's generated resources.rc goes; ours comes in.
get_target_property (fw_sources fwupdater SOURCES)
list (FILTER fw_sources EXCLUDE REGEX "/resources\\.rc$")
# The icon is listed too, so that the target makes it before the resources.
set_property (TARGET fwupdater PROPERTY SOURCES ${fw_sources} "${fw_resources}/fwupdater.rc" "${FW_WINDOWS_ICON}")
