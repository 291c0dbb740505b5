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
; EXAMPLE is the service's example config (windows/example.conf with CR LF).
;
; Silent use: hv5-setup-x64.exe /S [/SERVICE] /D=C:\Some\Folder (/D= must
; come last; /SERVICE chooses the service component, which is off by
; default); Uninstall.exe /S.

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
; The services' folders and configs, with "all" as the shell's context:
; %ProgramData%\HV5.
!define ServiceFolder "$APPDATA\HV5"

Name "HV5 ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\HV5"
InstallDirRegKey HKLM "${UninstallKey}" "InstallLocation"
BrandingText "HV5 ${VERSION}"

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "x64.nsh"
!include "Sections.nsh"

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
!insertmacro MUI_PAGE_COMPONENTS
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
LangString ProgramsSection ${LANG_POLISH} "Programy HV5"
LangString ProgramsSection ${LANG_ENGLISH} "The HV5 programs"
LangString ServiceSection ${LANG_POLISH} "Usługa Windows (zapis bez operatora)"
LangString ServiceSection ${LANG_ENGLISH} "Windows service (unattended logging)"
LangString ServiceSectionText ${LANG_POLISH} "Przykładowa konfiguracja usługi hv5ctl watch w C:\ProgramData\HV5\example.conf: po edycji usługę instaluje hv5ctl.exe service install NAZWA --config PLIK."
LangString ServiceSectionText ${LANG_ENGLISH} "An example config of the hv5ctl watch service in C:\ProgramData\HV5\example.conf: once edited, hv5ctl.exe service install NAME --config FILE installs the service."
LangString Not64Bit ${LANG_POLISH} "Programy HV5 wymagają 64-bitowego systemu Windows."
LangString Not64Bit ${LANG_ENGLISH} "The HV5 programs need 64-bit Windows."

Function un.onInit
    SetRegView 64
    !insertmacro MUI_UNGETLANGUAGE
FunctionEnd

; The shortcuts are the installing user's, as is the folder hv5panel's
; shortcut starts in: another user's Documents are not ours to write.
Section "$(ProgramsSection)" SecPrograms
    SectionIn RO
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

; The service's example config; the services themselves are installed by
; hv5ctl.exe service install once a config says which port. A site's edited
; example stays as it is on a new install.
Section /o "$(ServiceSection)" SecService
    SetShellVarContext all
    CreateDirectory "${ServiceFolder}"
    SetOutPath "${ServiceFolder}"
    SetOverwrite off
    File "/oname=example.conf" "${EXAMPLE}"
    SetOverwrite on
    SetOutPath "$INSTDIR"
SectionEnd

; After the sections: it names one.
Function .onInit
    ${IfNot} ${RunningX64}
        MessageBox MB_ICONSTOP|MB_OK "$(Not64Bit)" /SD IDOK
        Abort
    ${EndIf}
    SetRegView 64
    !insertmacro MUI_LANGDLL_DISPLAY
    ; NSIS has no silent choice of components: /SERVICE is ours.
    ClearErrors
    ${GetOptions} $CMDLINE "/SERVICE" $0
    ${IfNot} ${Errors}
        !insertmacro SelectSection ${SecService}
    ${EndIf}
FunctionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
    !insertmacro MUI_DESCRIPTION_TEXT ${SecService} "$(ServiceSectionText)"
!insertmacro MUI_FUNCTION_DESCRIPTION_END

Section "Uninstall"
    ; Every HV5 service stops and goes while hv5ctl.exe is still there; their
    ; folders in %ProgramData%\HV5 (temp.log, the readings, the configs) are
    ; the site's record and stay.
    ${If} ${FileExists} "$INSTDIR\hv5ctl.exe"
        nsExec::ExecToLog '"$INSTDIR\hv5ctl.exe" service remove --all'
        Pop $0
    ${EndIf}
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
