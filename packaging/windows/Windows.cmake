# The Windows build's installer (NSIS) and portable .zip, from the stripped
# fwupdater.exe, with the licence, the notices and the owner's instructions: `cmake --build <dir> --target fwpackages`. The version is the
# project's; the icon is the program's.
find_program (MAKENSIS makensis REQUIRED)

set (fw_exe "${CMAKE_CURRENT_BINARY_DIR}/portable/fwupdater.exe")
set (fw_license "${CMAKE_CURRENT_BINARY_DIR}/portable/LICENSE.txt")
set (fw_notices "${CMAKE_CURRENT_BINARY_DIR}/portable/NOTICES.txt")
set (fw_steps "${CMAKE_CURRENT_BINARY_DIR}/portable/Updating your pedal.txt")
set (fw_setup "${CMAKE_BINARY_DIR}/fwupdater-${PROJECT_VERSION}-setup.exe")
set (fw_zip "${CMAKE_BINARY_DIR}/fwupdater-${PROJECT_VERSION}-win64.zip")
# The program's own icon (cmake/WindowsResources.cmake).
set (fw_icon "${FW_WINDOWS_ICON}")
set (fw_nsi "${CMAKE_CURRENT_SOURCE_DIR}/windows/installer.nsi")
# The uninstall entry's help link: the support address as a mail link.
set (fw_help_link "")
if (FW_SUPPORT_ADDRESS)
    set (fw_help_link "mailto:${FW_SUPPORT_ADDRESS}")
endif()

# The licence with the line ends Windows' own editors want.
file (READ "${PROJECT_SOURCE_DIR}/LICENSE" fw_license_text)
string (REPLACE "\n" "\r\n" fw_license_text "${fw_license_text}")
# Written through configure_file, which leaves an unchanged file alone: the
# installer and the archive are then not made again at every configure.
file (WRITE "${CMAKE_CURRENT_BINARY_DIR}/LICENSE.crlf" "${fw_license_text}")
configure_file ("${CMAKE_CURRENT_BINARY_DIR}/LICENSE.crlf" "${fw_license}" COPYONLY)
set_property (DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/LICENSE")

# The notices of what is linked into the program: the .deb's copyright file,
# their one home, with Windows' line ends.
file (READ "${CMAKE_CURRENT_SOURCE_DIR}/copyright" fw_notices_text)
string (REPLACE "\n" "\r\n" fw_notices_text "${fw_notices_text}")
file (WRITE "${CMAKE_CURRENT_BINARY_DIR}/NOTICES.crlf" "${fw_notices_text}")
configure_file ("${CMAKE_CURRENT_BINARY_DIR}/NOTICES.crlf" "${fw_notices}" COPYONLY)
set_property (DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/copyright")

# The owner's instructions, made from the README as for the .deb.
add_custom_command (
    OUTPUT "${fw_steps}"
    COMMAND "${CMAKE_COMMAND}" "-DREADME=${PROJECT_SOURCE_DIR}/README.md" "-DOUTPUT=${fw_steps}" -DCRLF=ON
            "-DSUPPORT=${fw_support}"
            -P "${CMAKE_CURRENT_SOURCE_DIR}/owner-instructions.cmake"
    DEPENDS "${PROJECT_SOURCE_DIR}/README.md" "${CMAKE_CURRENT_SOURCE_DIR}/owner-instructions.cmake"
    VERBATIM)

add_custom_command (
    OUTPUT "${fw_exe}"
    COMMAND "${CMAKE_STRIP}" -o "${fw_exe}" "$<TARGET_FILE:fwupdater>"
    DEPENDS fwupdater
    COMMENT "Stripping fwupdater.exe"
    VERBATIM)

add_custom_command (
    OUTPUT "${fw_setup}"
    COMMAND "${MAKENSIS}" -V2 -NOCD
            "-DVERSION=${PROJECT_VERSION}" "-DEXE=${fw_exe}" "-DICON=${fw_icon}"
            "-DLICENSE=${fw_license}" "-DNOTICES=${fw_notices}" "-DSTEPS=${fw_steps}"
            "-DOUTFILE=${fw_setup}" "-DHELPLINK=${fw_help_link}" "-DHOMEPAGE=${FW_HOMEPAGE}" "${fw_nsi}"
    DEPENDS "${fw_exe}" "${fw_license}" "${fw_notices}" "${fw_steps}" "${fw_nsi}"
    COMMENT "Making the installer fwupdater-${PROJECT_VERSION}-setup.exe"
    VERBATIM)

add_custom_command (
    OUTPUT "${fw_zip}"
    COMMAND "${CMAKE_COMMAND}" -E tar cf "${fw_zip}" --format=zip fwupdater.exe LICENSE.txt NOTICES.txt "Updating your pedal.txt"
    WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/portable"
    DEPENDS "${fw_exe}" "${fw_license}" "${fw_notices}" "${fw_steps}"
    COMMENT "Making the portable fwupdater-${PROJECT_VERSION}-win64.zip"
    VERBATIM)

add_custom_target (fwpackages DEPENDS "${fw_setup}" "${fw_zip}")

# For the upgrade test (packaging/windows/installer-test.sh): an installer of
# an older version, made cheaply from the same script, with the simulator
# build standing in for that version's program (other bytes, same name).
set (fw_older_version "0.0.1")
set (fw_older_exe "${CMAKE_CURRENT_BINARY_DIR}/older/fwupdater.exe")
set (fw_older_setup "${CMAKE_CURRENT_BINARY_DIR}/older/fwupdater-${fw_older_version}-setup.exe")
add_custom_command (
    OUTPUT "${fw_older_exe}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_CURRENT_BINARY_DIR}/older"
    COMMAND "${CMAKE_STRIP}" -o "${fw_older_exe}" "$<TARGET_FILE:fwupdater-sim>"
    DEPENDS fwupdater-sim
    VERBATIM)
add_custom_command (
    OUTPUT "${fw_older_setup}"
    COMMAND "${MAKENSIS}" -V2 -NOCD
            "-DVERSION=${fw_older_version}" "-DEXE=${fw_older_exe}" "-DICON=${fw_icon}"
            "-DLICENSE=${fw_license}" "-DNOTICES=${fw_notices}" "-DSTEPS=${fw_steps}"
            "-DOUTFILE=${fw_older_setup}" "-DHELPLINK=${fw_help_link}" "-DHOMEPAGE=${FW_HOMEPAGE}" "${fw_nsi}"
    DEPENDS "${fw_older_exe}" "${fw_license}" "${fw_notices}" "${fw_steps}" "${fw_nsi}"
    COMMENT "Making an installer of an older version, for the upgrade test"
    VERBATIM)
add_custom_target (fwolderinstaller DEPENDS "${fw_older_setup}")
