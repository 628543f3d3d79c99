; The Windows installer of the launcher: per user (no administrator rights), into the user's
; local programs folder, with a Start-menu entry and an uninstaller that removes the program and
; leaves the data folder (%APPDATA%\brambleton-launcher) alone.
;
; makensis -DVERSION=3.0.0-beta.3 -DNUMERIC_VERSION=3.0.0.3 -DSOURCE=<folder with the program>
;          -DOUTFILE=<installer.exe> installer.nsi
;
; Modes: /S quiet (nothing shown); /PASSIVE progress shown, no question (the launcher's
; self-update); /RESTART starts the installed launcher when done (the self-update, again).
;
; The install folder must lie in the player's own profile: a folder elsewhere (C:\Games\...)
; inherits rights that let other accounts replace the program or put a DLL beside it, which
; /RESTART would then run as the player. An update waits for the launcher to end, and the
; program is written beside itself and renamed into place, so a power cut leaves one whole
; program. The uninstaller refuses while the launcher runs, and keeps its entry while any of its
; files remains.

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
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE CheckFolderOnPage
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

; Leaves 1 in $R0 when $INSTDIR lies inside the player's own profile (or their local application
; data, its default), else 0. The path is made full first, so ".." cannot lead back out.
Function FolderInProfile
  Push $0
  Push $1
  Push $2
  Push $3
  StrCpy $R0 0
  GetFullPathName $0 "$INSTDIR"
  ${If} $0 == ""
    StrCpy $0 "$INSTDIR"
  ${EndIf}
  ; StrCmp, behind ==, ignores case as the file system does.
  ${ForEach} $1 0 1 + 1
    ${If} $1 == 0
      StrCpy $2 "$PROFILE\"
    ${Else}
      StrCpy $2 "$LOCALAPPDATA\"
    ${EndIf}
    StrLen $3 $2
    StrCpy $3 $0 $3
    ${If} $3 == $2
      StrCpy $R0 1
    ${EndIf}
  ${Next}
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

!define FOLDER_REFUSED "Ce dossier est hors de ton profil Windows : d'autres comptes de l'ordinateur pourraient y modifier le launcher. Choisis un dossier dans ton profil, par exemple celui proposé."

Function CheckFolderOnPage
  Call FolderInProfile
  ${If} $R0 != 1
    MessageBox MB_ICONSTOP "${FOLDER_REFUSED}"
    Abort
  ${EndIf}
FunctionEnd

; Waits, at most a minute, for every running launcher of this folder to end: a running program
; cannot be opened for writing. Leaves 1 in $R0 when the folder is free, else 0.
Function WaitForLauncher
  Push $0
  Push $1
  StrCpy $R0 1
  StrCpy $1 0
  ${DoWhile} ${FileExists} "$INSTDIR\${PROGRAM}"
    ClearErrors
    FileOpen $0 "$INSTDIR\${PROGRAM}" a
    ${IfNot} ${Errors}
      FileClose $0
      ${Break}
    ${EndIf}
    IntOp $1 $1 + 1
    ${If} $1 >= 120
      StrCpy $R0 0
      ${Break}
    ${EndIf}
    Sleep 500
  ${Loop}
  Pop $1
  Pop $0
FunctionEnd

; Flushes $R1 to the disk and renames it over $R2 in one step; $R0 is 1 on success. A launcher
; started meanwhile holds the old program for a moment: tried again for ten seconds.
Function ReplaceFile
  Push $0
  Push $1
  StrCpy $R0 0
  System::Call 'kernel32::CreateFileW(w R1, i 0x40000000, i 1, p 0, i 3, i 0x80, p 0) p .r0'
  ${If} $0 P<> -1
    System::Call 'kernel32::FlushFileBuffers(p r0) i .r1'
    System::Call 'kernel32::CloseHandle(p r0)'
    ${If} $1 != 0
      ${ForEach} $1 1 20 + 1
        ; MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH
        System::Call 'kernel32::MoveFileExW(w R1, w R2, i 9) i .r0'
        ${If} $0 != 0
          StrCpy $R0 1
          ${Break}
        ${EndIf}
        Sleep 500
      ${Next}
    ${EndIf}
  ${EndIf}
  ${If} $R0 != 1
    Delete "$R1"
  ${EndIf}
  Pop $1
  Pop $0
FunctionEnd

Function .onInstSuccess
  ${If} $Restart == 1
    Exec '"$INSTDIR\${PROGRAM}"'
  ${EndIf}
FunctionEnd

Section "Launcher"
  SetAutoClose true
  Call FolderInProfile
  ${If} $R0 != 1
    MessageBox MB_ICONSTOP "${FOLDER_REFUSED}" /SD IDOK
    SetErrorLevel 2
    Abort "${FOLDER_REFUSED}"
  ${EndIf}
  SetOutPath "$INSTDIR"
  ; The launcher that handed over to this installer is still ending; another may be open.
  Call WaitForLauncher
  ${If} $R0 != 1
    SetErrorLevel 3
    Abort "Le launcher est encore ouvert : ferme-le puis relance l'installation."
  ${EndIf}
  ; Written beside the program, then renamed over it: never a half-written program. A leftover
  ; of an interrupted install goes first, so that writing never meets a file in the way (which
  ; would ask the player Abort/Retry/Ignore, even in /PASSIVE).
  Delete "$INSTDIR\${PROGRAM}.new"
  ${If} ${FileExists} "$INSTDIR\${PROGRAM}.new"
    SetErrorLevel 3
    Abort "Écriture du launcher impossible dans $INSTDIR."
  ${EndIf}
  ClearErrors
  File "/oname=$INSTDIR\${PROGRAM}.new" "${SOURCE}\${PROGRAM}"
  ${If} ${Errors}
    SetErrorLevel 3
    Abort "Écriture du launcher impossible dans $INSTDIR."
  ${EndIf}
  StrCpy $R1 "$INSTDIR\${PROGRAM}.new"
  StrCpy $R2 "$INSTDIR\${PROGRAM}"
  Call ReplaceFile
  ${If} $R0 != 1
    SetErrorLevel 3
    Abort "Le launcher est encore ouvert : ferme-le puis relance l'installation."
  ${EndIf}
  File "${SOURCE}\icon.ico"
  !insertmacro WEBVIEW2_INSTALL_FILES
  ; What marks this folder as the launcher's own install, with the version in it: written last,
  ; once the program of that version is in place.
  FileOpen $3 "$INSTDIR\${MARKER}.new" w
  FileWrite $3 "${VERSION}$\n"
  FileClose $3
  StrCpy $R1 "$INSTDIR\${MARKER}.new"
  StrCpy $R2 "$INSTDIR\${MARKER}"
  Call ReplaceFile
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

!define UNINSTALL_BUSY "Le launcher est ouvert : ferme-le puis relance la désinstallation."

Function un.onInit
  ; A running launcher holds its program, and would leave a folder half removed.
  ${If} ${FileExists} "$INSTDIR\${PROGRAM}"
    ClearErrors
    FileOpen $0 "$INSTDIR\${PROGRAM}" a
    ${If} ${Errors}
      MessageBox MB_ICONSTOP "${UNINSTALL_BUSY}" /SD IDOK
      SetErrorLevel 2
      Quit
    ${EndIf}
    FileClose $0
  ${EndIf}
FunctionEnd

; Removes exactly what the installer put there; the data folder (game folders, worlds, journal)
; is the player's and stays. The entry goes only once the files have: while one remains, the
; player can still find the uninstaller where Windows lists programs.
Section "Uninstall"
  ; The program first: a launcher started since holds it, and then nothing else is touched.
  Delete "$INSTDIR\${PROGRAM}"
  ${If} ${FileExists} "$INSTDIR\${PROGRAM}"
    SetErrorLevel 2
    Abort "${UNINSTALL_BUSY}"
  ${EndIf}
  Delete "$INSTDIR\${PROGRAM}.new"
  Delete "$INSTDIR\icon.ico"
  !insertmacro WEBVIEW2_REMOVE_FILES
  Delete "$INSTDIR\${MARKER}"
  Delete "$INSTDIR\${MARKER}.new"
  Delete "$INSTDIR\uninstall.exe"
  ${If} ${FileExists} "$INSTDIR\${MARKER}"
  ${OrIf} ${FileExists} "$INSTDIR\uninstall.exe"
    SetErrorLevel 2
    Abort "Des fichiers du launcher n'ont pas pu être supprimés de $INSTDIR : relance la désinstallation."
  ${EndIf}
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\Quillstone Studios.lnk"
  DeleteRegKey HKCU "${KEY}"
SectionEnd
