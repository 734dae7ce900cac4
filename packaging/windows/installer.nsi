; The Windows installer of the updater, built by makensis from the Windows
; build (packaging/CMakeLists.txt passes VERSION, EXE, ICON, LICENSE, NOTICES,
; STEPS, OUTFILE, HELPLINK, HOMEPAGE: the last two may be empty). Installs into Program Files, with the notices of what is
; linked into the program and the owner's instructions beside it, adds the
; Start-menu entries (the program, the instructions) and the entry in the
; installed programs list, writes the uninstaller. /S installs silently.
; An upgrade goes into the folder of the earlier installation. Neither the
; installer nor the uninstaller runs while an updater does: they say so (under
; /S: end with exit status 2), as a program file in use cannot be replaced.

; A 64-bit installer for a 64-bit program: it writes the 64-bit registry
; and Program Files, and runs where 32-bit programs cannot (Wine without wine32).
Target amd64-unicode
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "FileFunc.nsh"

!define APP_NAME "Firmware Updater"
; The owner's instructions, beside the program and in the Start menu.
!define STEPS_NAME "Updating your pedal"
!define APP_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\fwupdater"
; The single-instance lock every running updater holds, whoever started it:
; a mutex of the application's name (app/Application.h) in the Global
; namespace. Another user's updater's mutex is there but closed to us.
!define APP_LOCK "Pellucor by orvane"

Name "${APP_NAME}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${APP_NAME}"
InstallDirRegKey HKLM "${APP_KEY}" "InstallLocation"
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

; Ends the installer or uninstaller, with exit status 2, while an updater
; runs: the mutex is only looked at (System plugin, in Debian's nsis too).
!macro REFUSE_WHILE_RUNNING PREFIX
Function ${PREFIX}refuseWhileRunning
    Push $0
check:
    System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "Global\${APP_LOCK}") p .r0 ?e'
    Pop $1
    StrCmp $0 0 0 running
    ; ERROR_ACCESS_DENIED: another user's updater holds it.
    StrCmp $1 5 running free
running:
    System::Call 'kernel32::CloseHandle(p r0)'
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${APP_NAME} is running. Close it, then click Retry." /SD IDCANCEL IDRETRY check
    SetErrorLevel 2
    Quit
free:
    Pop $0
FunctionEnd
!macroend
!insertmacro REFUSE_WHILE_RUNNING ""
!insertmacro REFUSE_WHILE_RUNNING "un."

Function .onInit
    Call refuseWhileRunning
FunctionEnd

Function un.onInit
    Call un.refuseWhileRunning
FunctionEnd

Section "Install"
    SetShellVarContext all
    SetOutPath "$INSTDIR"
    File "/oname=fwupdater.exe" "${EXE}"
    File "/oname=LICENSE.txt" "${LICENSE}"
    File "/oname=NOTICES.txt" "${NOTICES}"
    File "/oname=${STEPS_NAME}.txt" "${STEPS}"
    WriteUninstaller "$INSTDIR\uninstall.exe"

    CreateShortcut "$SMPROGRAMS\${APP_NAME}.lnk" "$INSTDIR\fwupdater.exe" "" "$INSTDIR\fwupdater.exe" 0
    CreateShortcut "$SMPROGRAMS\${APP_NAME} - ${STEPS_NAME}.lnk" "$INSTDIR\${STEPS_NAME}.txt"

    WriteRegStr HKLM "${APP_KEY}" "DisplayName" "${APP_NAME}"
    WriteRegStr HKLM "${APP_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${APP_KEY}" "Publisher" "orvane"
    ; Where to ask for help, when the build names it (FW_SUPPORT_ADDRESS,
    ; FW_HOMEPAGE).
!if "${HELPLINK}" != ""
    WriteRegStr HKLM "${APP_KEY}" "HelpLink" "${HELPLINK}"
!endif
!if "${HOMEPAGE}" != ""
    WriteRegStr HKLM "${APP_KEY}" "URLInfoAbout" "${HOMEPAGE}"
!endif
    WriteRegStr HKLM "${APP_KEY}" "DisplayIcon" "$INSTDIR\fwupdater.exe,0"
    WriteRegStr HKLM "${APP_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${APP_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${APP_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKLM "${APP_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${APP_KEY}" "NoRepair" 1
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    IntFmt $0 "0x%08X" $0
    WriteRegDWORD HKLM "${APP_KEY}" "EstimatedSize" $0
SectionEnd

Section "Uninstall"
    SetShellVarContext all
    Delete "$SMPROGRAMS\${APP_NAME}.lnk"
    Delete "$SMPROGRAMS\${APP_NAME} - ${STEPS_NAME}.lnk"
    Delete "$INSTDIR\fwupdater.exe"
    Delete "$INSTDIR\LICENSE.txt"
    Delete "$INSTDIR\NOTICES.txt"
    Delete "$INSTDIR\${STEPS_NAME}.txt"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    DeleteRegKey HKLM "${APP_KEY}"
SectionEnd
