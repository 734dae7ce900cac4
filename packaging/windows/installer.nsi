; The Windows installer of the updater, built by makensis from the Windows
; build (packaging/CMakeLists.txt passes VERSION, EXE, ICON, LICENSE, OUTFILE).
; Installs into Program Files, adds the Start-menu entry and the entry in the
; installed programs list, writes the uninstaller. /S installs silently.

; A 64-bit installer for a 64-bit program: it writes the 64-bit registry
; and Program Files, and runs where 32-bit programs cannot (Wine without wine32).
Target amd64-unicode
SetCompressor /SOLID lzma

!include "MUI2.nsh"

!define APP_NAME "Firmware Updater"
!define APP_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\fwupdater"

Name "${APP_NAME}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${APP_NAME}"
RequestExecutionLevel admin
BrandingText "${APP_NAME} ${VERSION}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"

!insertmacro MUI_PAGE_LICENSE "${LICENSE}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${APP_NAME}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${APP_NAME} ${VERSION} Setup"
VIAddVersionKey "CompanyName" "orvane"
VIAddVersionKey "LegalCopyright" "GPL-3.0-or-later"

Section "Install"
    SetShellVarContext all
    SetOutPath "$INSTDIR"
    File "/oname=fwupdater.exe" "${EXE}"
    File "/oname=LICENSE.txt" "${LICENSE}"
    WriteUninstaller "$INSTDIR\uninstall.exe"

    CreateShortcut "$SMPROGRAMS\${APP_NAME}.lnk" "$INSTDIR\fwupdater.exe" "" "$INSTDIR\fwupdater.exe" 0

    WriteRegStr HKLM "${APP_KEY}" "DisplayName" "${APP_NAME}"
    WriteRegStr HKLM "${APP_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${APP_KEY}" "Publisher" "orvane"
    WriteRegStr HKLM "${APP_KEY}" "DisplayIcon" "$INSTDIR\fwupdater.exe,0"
    WriteRegStr HKLM "${APP_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${APP_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${APP_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKLM "${APP_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${APP_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
    SetShellVarContext all
    Delete "$SMPROGRAMS\${APP_NAME}.lnk"
    Delete "$INSTDIR\fwupdater.exe"
    Delete "$INSTDIR\LICENSE.txt"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    DeleteRegKey HKLM "${APP_KEY}"
SectionEnd
