; The Windows installer of the launcher: per user (no administrator rights), into the user's
; local programs folder, with a Start-menu entry and an uninstaller that removes the program and
; leaves the data folder (%APPDATA%\brambleton-launcher) alone.
;
; makensis -DVERSION=3.0.0-beta.3 -DNUMERIC_VERSION=3.0.0.3 -DSOURCE=<folder with the program>
;          -DOUTFILE=<installer.exe> installer.nsi
;
; Modes: /S quiet (nothing shown); /PASSIVE progress shown, no question (the launcher's
; self-update); /RESTART starts the installed launcher when done (the self-update, again).

Unicode true
Target amd64-unicode
RequestExecutionLevel user
SetCompressor /SOLID lzma
ManifestDPIAware true

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"

!define PRODUCT "Launcher Quillstone Studios"
!define PROGRAM "quillstone-launcher.exe"
!define KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\QuillstoneLauncher"
!define MARKER "quillstone-launcher.install"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Quillstone Launcher"
InstallDirRegKey HKCU "${KEY}" "InstallLocation"
BrandingText "Quillstone Studios"

VIProductVersion "${NUMERIC_VERSION}"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "Installation du ${PRODUCT}"
VIAddVersionKey "CompanyName" "Quillstone Studios"
VIAddVersionKey "LegalCopyright" "Quillstone Studios"

!define MUI_ICON "${SOURCE}\icon.ico"
!define MUI_UNICON "${SOURCE}\icon.ico"
!define MUI_ABORTWARNING

Var Passive
Var Restart
!include "webview2.nsh"

!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenPassive
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenPassive
!define MUI_FINISHPAGE_RUN "$INSTDIR\${PROGRAM}"
!define MUI_FINISHPAGE_RUN_TEXT "Lancer le launcher"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "French"

Function .onInit
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/PASSIVE" $1
  ${IfNot} ${Errors}
    StrCpy $Passive 1
  ${EndIf}
  ClearErrors
  ${GetOptions} $0 "/RESTART" $1
  ${IfNot} ${Errors}
    StrCpy $Restart 1
  ${EndIf}
FunctionEnd

Function SkipWhenPassive
  ${If} $Passive == 1
    Abort
  ${EndIf}
FunctionEnd

Function .onInstSuccess
  ${If} $Restart == 1
    Exec '"$INSTDIR\${PROGRAM}"'
  ${EndIf}
FunctionEnd

Section "Launcher"
  SetAutoClose true
  SetOutPath "$INSTDIR"
  ; A launcher still closing after handing over to the installer holds its file for a moment.
  StrCpy $2 0
  retry:
  ClearErrors
  File "${SOURCE}\${PROGRAM}"
  ${If} ${Errors}
    IntOp $2 $2 + 1
    ${If} $2 < 20
      Sleep 500
      Goto retry
    ${EndIf}
    Abort "Le launcher est encore ouvert : ferme-le puis relance l'installation."
  ${EndIf}
  File "${SOURCE}\icon.ico"
  !insertmacro WEBVIEW2_INSTALL_FILES
  ; What marks this folder as the launcher's own install, with the version in it.
  FileOpen $3 "$INSTDIR\${MARKER}" w
  FileWrite $3 "${VERSION}$\n"
  FileClose $3
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateDirectory "$SMPROGRAMS"
  CreateShortCut "$SMPROGRAMS\Quillstone Studios.lnk" "$INSTDIR\${PROGRAM}" "" "$INSTDIR\icon.ico"

  WriteRegStr HKCU "${KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${KEY}" "Publisher" "Quillstone Studios"
  WriteRegStr HKCU "${KEY}" "DisplayIcon" "$INSTDIR\icon.ico"
  WriteRegStr HKCU "${KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${KEY}" "EstimatedSize" "$0"
  Call WebView2RuntimeCheck
SectionEnd

; Removes exactly what the installer put there; the data folder (game folders, worlds, journal)
; is the player's and stays.
Section "Uninstall"
  Delete "$INSTDIR\${PROGRAM}"
  Delete "$INSTDIR\icon.ico"
  !insertmacro WEBVIEW2_REMOVE_FILES
  Delete "$INSTDIR\${MARKER}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\Quillstone Studios.lnk"
  DeleteRegKey HKCU "${KEY}"
SectionEnd
