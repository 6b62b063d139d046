; The Windows setup program, made by makensis on Linux (make-windows-installer.cmake passes the
; defines below). It installs the package folder for this user alone without administrator
; rights, or for every user of the PC when run as an administrator who chooses so (MultiUser:
; /CurrentUser or /AllUsers on the command line, /S for a silent run).
;
;   VERSION         1.2.3
;   PACKAGE_DIR     the folder windows_package fills
;   UNINSTALL_FILES an include of Delete and RMDir lines for every file of that folder
;   OUTFILE, ICON, LICENSE
;   COMPRESSOR      optional: lzma unless named
Unicode true
Target amd64-unicode
; COMPRESSOR (-DCOMPRESSOR=zlib) trades size for a quicker build, for setup programs of tests.
!ifdef COMPRESSOR
SetCompressor /SOLID ${COMPRESSOR}
!else
SetCompressor /SOLID lzma
!endif
ManifestDPIAware true

!define PRODUCT "Kelvo Remote Server"
!define PUBLISHER "Kelvo Labs"
!define PROGRAM "KelvoRemoteServer.exe"
!define UNINSTALLER "uninstall.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\KelvoRemoteServer"
; The program's own "Start with Windows" value (RegistryAutostartStore) and settings (QSettings).
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define RUN_VALUE "KelvoRemoteServer"
!define SETTINGS_KEY "Software\${PUBLISHER}\${PRODUCT}"
!define FIREWALL_RULE "${PRODUCT}"

!define MULTIUSER_EXECUTIONLEVEL Highest
!define MULTIUSER_MUI
!define MULTIUSER_INSTALLMODE_COMMANDLINE
!define MULTIUSER_INSTALLMODE_DEFAULT_CURRENTUSER
!define MULTIUSER_USE_PROGRAMFILES64
!define MULTIUSER_INSTALLMODE_INSTDIR "${PRODUCT}"
; An upgrade goes where the installed version is, in the same mode.
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_KEY "${UNINSTALL_KEY}"
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_VALUENAME "InstallLocation"
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_KEY "${UNINSTALL_KEY}"
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_VALUENAME "InstallLocation"
!include MultiUser.nsh
!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh

Name "${PRODUCT}"
OutFile "${OUTFILE}"
BrandingText "${PRODUCT} ${VERSION}"
VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "${PUBLISHER}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_LICENSE "${LICENSE}"
!insertmacro MULTIUSER_PAGE_INSTALLMODE
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; Ends a running copy the way the program ends in order (taskkill without /F posts WM_CLOSE, and
; the phone reads its farewell), then waits until its window has gone and its program file can
; be written; only one that has not ended after 15 s is ended by force. Both the installer and
; the uninstaller need it, so it is made twice.
!macro CLOSE_PROGRAM_FUNCTION PREFIX
Function ${PREFIX}CloseProgram
  ; taskkill answers 128 when no such program runs.
  nsExec::Exec '"$SYSDIR\taskkill.exe" /im ${PROGRAM}'
  Pop $1
  ${If} $1 == 128
    Return
  ${EndIf}
  DetailPrint "Closing ${PRODUCT}"
  StrCpy $2 0
  ${Do}
    FindWindow $0 "" "${PRODUCT}"
    ${If} $0 == 0
      ClearErrors
      FileOpen $3 "$INSTDIR\${PROGRAM}" a
      ${IfNot} ${Errors}
        FileClose $3
        Return
      ${EndIf}
    ${EndIf}
    ${If} $2 >= 75
      ${Break}
    ${EndIf}
    Sleep 200
    IntOp $2 $2 + 1
  ${Loop}
  DetailPrint "${PRODUCT} did not end: ending it by force"
  nsExec::Exec '"$SYSDIR\taskkill.exe" /f /im ${PROGRAM}'
  Pop $1
  Sleep 1000
FunctionEnd
!macroend
!insertmacro CLOSE_PROGRAM_FUNCTION ""
!insertmacro CLOSE_PROGRAM_FUNCTION "un."

Function .onInit
  !insertmacro MULTIUSER_INIT
FunctionEnd

Function un.onInit
  !insertmacro MULTIUSER_UNINIT
FunctionEnd

Section "${PRODUCT}" SecProgram
  SectionIn RO
  SetOutPath "$INSTDIR"
  Call CloseProgram
  ; Over an older version: its plug-in folders are ours alone and go first, so that none of its
  ; plug-ins stays beside the new ones. A folder without our uninstaller is never emptied.
  ${If} ${FileExists} "$INSTDIR\${UNINSTALLER}"
    RMDir /r "$INSTDIR\platforms"
    RMDir /r "$INSTDIR\imageformats"
    RMDir /r "$INSTDIR\styles"
    RMDir /r "$INSTDIR\tls"
  ${EndIf}
  File /r "${PACKAGE_DIR}/*"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

  CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${PROGRAM}" "" "$INSTDIR\${PROGRAM}" 0

  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" "$\"$INSTDIR\${PROGRAM}$\",0"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" \
    "$\"$INSTDIR\${UNINSTALLER}$\" /$MultiUser.InstallMode"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" \
    "$\"$INSTDIR\${UNINSTALLER}$\" /$MultiUser.InstallMode /S"
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

; Phones reach the program on TCP 8080 (Wi-Fi), TCP 8443 (the browser) and UDP 8888 (discovery).
; Private and domain networks only: a public network (a café, a station) stays closed. Changing
; the firewall needs an administrator; without one this is left to Windows' own prompt at the
; first start.
Section "Allow phones through Windows Firewall (private networks)" SecFirewall
  ${If} $MultiUser.Privileges == "Admin"
    nsExec::Exec '"$SYSDIR\netsh.exe" advfirewall firewall delete rule name="${FIREWALL_RULE}"'
    Pop $0
    StrCpy $1 'name="${FIREWALL_RULE}" dir=in action=allow program="$INSTDIR\${PROGRAM}"'
    nsExec::Exec '"$SYSDIR\netsh.exe" advfirewall firewall add rule $1 protocol=TCP localport=8080,8443 profile=private,domain'
    Pop $0
    nsExec::Exec '"$SYSDIR\netsh.exe" advfirewall firewall add rule $1 protocol=UDP localport=8888 profile=private,domain'
    Pop $0
  ${EndIf}
SectionEnd

Section "un.${PRODUCT}" SecUnProgram
  SectionIn RO
  Call un.CloseProgram
  !include "${UNINSTALL_FILES}"
  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  ; "Start with Windows" of the user who uninstalls; it would start a program that is gone.
  DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
  ${If} $MultiUser.Privileges == "Admin"
    nsExec::Exec '"$SYSDIR\netsh.exe" advfirewall firewall delete rule name="${FIREWALL_RULE}"'
    Pop $0
  ${EndIf}
  DeleteRegKey SHCTX "${UNINSTALL_KEY}"
SectionEnd

; Off unless ticked: the settings, the trusted phones and the browser's certificate and secret
; stay for a later install.
Section /o "un.My settings, trusted phones and browser pairing" SecUnSettings
  SetShellVarContext current
  DeleteRegKey HKCU "${SETTINGS_KEY}"
  DeleteRegKey /ifempty HKCU "Software\${PUBLISHER}"
  RMDir /r "$LOCALAPPDATA\${PUBLISHER}\${PRODUCT}"
  RMDir "$LOCALAPPDATA\${PUBLISHER}"
SectionEnd
