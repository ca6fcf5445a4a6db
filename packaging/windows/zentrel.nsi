; zentrel's Windows installer: a per-user install (no administrator rights) under
; %LOCALAPPDATA%\Programs\zentrel, a Start-menu shortcut, an uninstall entry, silent with /S.
; Built by scripts/windows-installer, which defines:
;   STAGE    the program folder as laid out by scripts/windows-stage
;   OUTFILE  the installer's path
;   VERSION  the client's version ("5.6.10")
;   SINGBOX  "1" when STAGE\engine holds the real sing-box.exe, else "0"
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "WordFunc.nsh"
!include "StrFunc.nsh"
${UnStrStr}

!define APP "zentrel"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP}"
!define INET_KEY "Software\Microsoft\Windows\CurrentVersion\Internet Settings"
!define ENGINE_PROXY "127.0.0.1:8899"
; InternetSetOption's settings-changed and refresh options (wininet.h).
!define INTERNET_OPTION_SETTINGS_CHANGED 39
!define INTERNET_OPTION_REFRESH 37

Name "${APP}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${APP}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${APP} ${VERSION}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${APP}"
VIAddVersionKey /LANG=0 "FileDescription" "${APP} setup"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "${APP} developers"

!define MUI_FINISHPAGE_RUN "$INSTDIR\zentrel.exe"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
; The setup speaks the language of the user's Windows: Persian there, else English.
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "Farsi"

; Stops leftover engine and sing-box processes that run from this install's engine folder, the
; way the client's own clean-up does (its local account server, started with --backend-only, is
; spared), within 20 s: a stuck WMI service must not hang the setup. The folder is matched with
; its trailing separator, so a sibling folder "engine2" is left alone.
!macro StopEngineProcesses
  StrCpy $0 "$INSTDIR\engine\"
  ; PowerShell's single-quoted strings end at a quote: quotes in the path are doubled.
  ${WordReplace} "$0" "'" "''" "+" $0
  nsExec::ExecToLog /TIMEOUT=20000 `"$SYSDIR\WindowsPowerShell\v1.0\powershell.exe" -NoProfile -NonInteractive -Command "Get-CimInstance Win32_Process -OperationTimeoutSec 15 | Where-Object { $$_.ExecutablePath -and $$_.ExecutablePath.StartsWith('$0', [System.StringComparison]::OrdinalIgnoreCase) -and ($$_.Name -eq 'sing-box.exe' -or $$_.Name -eq 'tolva_engine.exe') -and $$_.CommandLine -notlike '*--backend-only*' } | ForEach-Object { Stop-Process -Id $$_.ProcessId -Force -ErrorAction SilentlyContinue }"`
  Pop $1
!macroend

; Turns the system proxy off when it points at the engine, and tells running programs.
!macro DisableEngineProxy
  ReadRegStr $0 HKCU "${INET_KEY}" "ProxyServer"
  ${UnStrStr} $1 "$0" "${ENGINE_PROXY}"
  ${If} $1 != ""
    WriteRegDWORD HKCU "${INET_KEY}" "ProxyEnable" 0
    System::Call 'wininet::InternetSetOptionW(p 0, i ${INTERNET_OPTION_SETTINGS_CHANGED}, p 0, i 0) i'
    System::Call 'wininet::InternetSetOptionW(p 0, i ${INTERNET_OPTION_REFRESH}, p 0, i 0) i'
  ${EndIf}
!macroend

Section "zentrel" SecMain
  SetShellVarContext current
  ; An update replaces files that a running engine would hold.
  ${If} ${FileExists} "$INSTDIR\engine\*.*"
    !insertmacro StopEngineProcesses
  ${EndIf}
  SetOutPath "$INSTDIR"
  File /r "${STAGE}\*.*"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortCut "$SMPROGRAMS\${APP}.lnk" "$INSTDIR\zentrel.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${APP}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\zentrel.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

; The uninstaller keeps the user's data folder (%APPDATA%\Quorvia: account, settings) unless it
; is run with /REMOVEDATA.
Section "Uninstall"
  SetShellVarContext current
  !insertmacro StopEngineProcesses
  !insertmacro DisableEngineProxy
  Delete "$SMPROGRAMS\${APP}.lnk"
  RMDir /r /REBOOTOK "$INSTDIR\engine"
  RMDir /r /REBOOTOK "$INSTDIR\platforms"
  RMDir /r /REBOOTOK "$INSTDIR\styles"
  RMDir /r /REBOOTOK "$INSTDIR\tls"
  RMDir /r /REBOOTOK "$INSTDIR\imageformats"
  Delete /REBOOTOK "$INSTDIR\*.dll"
  Delete /REBOOTOK "$INSTDIR\zentrel.exe"
  Delete "$TEMP\tolva_singbox.json"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/REMOVEDATA" $1
  ${IfNot} ${Errors}
    RMDir /r "$APPDATA\Quorvia"
  ${EndIf}
SectionEnd
