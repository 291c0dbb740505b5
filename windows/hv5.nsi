; SPDX-License-Identifier: GPL-3.0-or-later
; The Windows installer of the HV5 programs (NSIS 3, MUI2). scripts/windows.sh
; builds it after the zip, from the same staged files:
;   makensis -INPUTCHARSET UTF8 -DVERSION=1.0 -DSTAGE=DIR -DLICENSE=FILE
;            -DOUTFILE=FILE windows/hv5.nsi
; STAGE holds the programs, the window programs' .ico files, the folder
; translations\ and the read-me, files.nsh with the File lines that install
; them and uninstall.nsh with the Delete lines that remove them again (both
; written by windows.sh, so that the uninstaller removes exactly what this
; installer put there and nothing a user added).
;
; Silent use: hv5-setup-x64.exe /S /D=C:\Some\Folder (/D= must come last);
; Uninstall.exe /S.

; Without it makensis builds a 32-bit installer, which a 64-bit-only Wine
; runs silently doing nothing.
Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!ifndef VERSION
    !error "makensis -DVERSION=... (windows.sh passes it)"
!endif

!define UninstallKey "Software\Microsoft\Windows\CurrentVersion\Uninstall\hv5"
; hv5panel appends temp.log to its working folder, and Program Files is not
; writable: its shortcut starts it here.
!define LogFolder "$DOCUMENTS\HV5"
; hv5plot is offered in Explorer's "Open with" for .log files, and never made
; their default program: a .log is not always hv5panel's.
!define PlotApplication "Software\Classes\Applications\hv5plot.exe"
!define LogOpenWith "Software\Classes\.log\OpenWithList\hv5plot.exe"
!define PlotShortcut "$SMPROGRAMS\HV5\Wykres temperatury HV5.lnk"

Name "HV5 ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\HV5"
InstallDirRegKey HKLM "${UninstallKey}" "InstallLocation"
BrandingText "HV5 ${VERSION}"

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "x64.nsh"

!define MUI_ABORTWARNING
!define MUI_ICON "${STAGE}\hv5panel.ico"
!define MUI_UNICON "${STAGE}\hv5panel.ico"
; The language chosen at install is the uninstaller's too.
!define MUI_LANGDLL_REGISTRY_ROOT HKLM
!define MUI_LANGDLL_REGISTRY_KEY "${UninstallKey}"
!define MUI_LANGDLL_REGISTRY_VALUENAME "InstallerLanguage"

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_LICENSE "${LICENSE}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_TEXT "$(FinishText)"
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

; The first language is the default one; the selection box offers both and
; preselects the system's.
!insertmacro MUI_LANGUAGE "Polish"
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_RESERVEFILE_LANGDLL

LangString FinishText ${LANG_POLISH} "Programy HV5 są zainstalowane w folderze $INSTDIR, a ich skróty w menu Start (folder HV5).$\r$\n$\r$\nhv5panel zapisuje pomiary do pliku temp.log w folderze ${LogFolder} (skrót uruchamia go w tym folderze)."
LangString FinishText ${LANG_ENGLISH} "The HV5 programs are installed in $INSTDIR, their shortcuts in the Start menu (folder HV5).$\r$\n$\r$\nhv5panel logs its readings to temp.log in ${LogFolder} (its shortcut starts it in that folder)."
LangString PanelDescription ${LANG_POLISH} "Program sterujący regulatora temperatury HV5"
LangString PanelDescription ${LANG_ENGLISH} "HV5 temperature controller: control and logging"
LangString ToolDescription ${LANG_POLISH} "Program serwisowy regulatora temperatury HV5"
LangString ToolDescription ${LANG_ENGLISH} "HV5 temperature controller: service program"
LangString PlotDescription ${LANG_POLISH} "Wykres zapisu temperatury regulatora HV5 (temp.log)"
LangString PlotDescription ${LANG_ENGLISH} "HV5 temperature controller: the temperature log as a chart"
LangString Not64Bit ${LANG_POLISH} "Programy HV5 wymagają 64-bitowego systemu Windows."
LangString Not64Bit ${LANG_ENGLISH} "The HV5 programs need 64-bit Windows."

Function .onInit
    ${IfNot} ${RunningX64}
        MessageBox MB_ICONSTOP|MB_OK "$(Not64Bit)" /SD IDOK
        Abort
    ${EndIf}
    SetRegView 64
    !insertmacro MUI_LANGDLL_DISPLAY
FunctionEnd

Function un.onInit
    SetRegView 64
    !insertmacro MUI_UNGETLANGUAGE
FunctionEnd

; The shortcuts are the installing user's, as is the folder hv5panel's
; shortcut starts in: another user's Documents are not ours to write.
Section "HV5"
    SetShellVarContext current
    SetOutPath "$INSTDIR"
    !include "${STAGE}\files.nsh"
    WriteUninstaller "$INSTDIR\Uninstall.exe"

    CreateDirectory "${LogFolder}"
    CreateDirectory "$SMPROGRAMS\HV5"
    SetOutPath "${LogFolder}"
    CreateShortCut "$SMPROGRAMS\HV5\hv5panel.lnk" "$INSTDIR\hv5panel.exe" "" \
        "$INSTDIR\hv5panel.ico" 0 SW_SHOWNORMAL "" "$(PanelDescription)"
    ; hv5plot without a file opens temp.log where it starts: hv5panel's.
    CreateShortCut "${PlotShortcut}" "$INSTDIR\hv5plot.exe" "" \
        "$INSTDIR\hv5plot.ico" 0 SW_SHOWNORMAL "" "$(PlotDescription)"
    SetOutPath "$INSTDIR"
    CreateShortCut "$SMPROGRAMS\HV5\hv5tool.lnk" "$INSTDIR\hv5tool.exe" "" \
        "$INSTDIR\hv5tool.ico" 0 SW_SHOWNORMAL "" "$(ToolDescription)"

    WriteRegStr HKLM "${PlotApplication}" "FriendlyAppName" "Wykres temperatury HV5"
    WriteRegStr HKLM "${PlotApplication}\DefaultIcon" "" "$INSTDIR\hv5plot.ico"
    WriteRegStr HKLM "${PlotApplication}\SupportedTypes" ".log" ""
    WriteRegStr HKLM "${PlotApplication}\shell\open\command" "" '"$INSTDIR\hv5plot.exe" "%1"'
    WriteRegStr HKLM "${LogOpenWith}" "" ""
    ; Explorer reads the associations again.
    System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'

    WriteRegStr HKLM "${UninstallKey}" "DisplayName" "HV5 ${VERSION}"
    WriteRegStr HKLM "${UninstallKey}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UninstallKey}" "Publisher" "HV5"
    WriteRegStr HKLM "${UninstallKey}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
    WriteRegStr HKLM "${UninstallKey}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
    WriteRegStr HKLM "${UninstallKey}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UninstallKey}" "DisplayIcon" "$INSTDIR\hv5panel.ico"
    WriteRegDWORD HKLM "${UninstallKey}" "NoModify" 1
    WriteRegDWORD HKLM "${UninstallKey}" "NoRepair" 1
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    IntFmt $0 "0x%08X" $0
    WriteRegDWORD HKLM "${UninstallKey}" "EstimatedSize" "$0"
SectionEnd

Section "Uninstall"
    SetShellVarContext current
    !include "${STAGE}\uninstall.nsh"
    Delete "$INSTDIR\Uninstall.exe"
    RMDir "$INSTDIR"
    Delete "$SMPROGRAMS\HV5\hv5panel.lnk"
    Delete "$SMPROGRAMS\HV5\hv5tool.lnk"
    Delete "${PlotShortcut}"
    RMDir "$SMPROGRAMS\HV5"
    DeleteRegKey HKLM "${PlotApplication}"
    DeleteRegKey HKLM "${LogOpenWith}"
    ; .log's keys stay when another program has its entries there too.
    DeleteRegKey /ifempty HKLM "Software\Classes\.log\OpenWithList"
    DeleteRegKey /ifempty HKLM "Software\Classes\.log"
    System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
    ; temp.log is the user's record: the folder goes only when it is empty.
    RMDir "${LogFolder}"
    DeleteRegKey HKLM "${UninstallKey}"
SectionEnd
