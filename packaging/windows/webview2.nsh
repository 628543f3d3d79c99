; The WebView2 pieces of the installer (included by installer.nsi).
;
; The window loads WebView2Loader.dll from the program's own folder: it is installed there, with
; the licence and notice of the WebView2 SDK it comes from (BSD-style: its text goes with the
; program). The WebView2 runtime itself is Microsoft's and is not installed here: when it is
; registered neither for the whole machine nor for this player, the player is told where to get
; it before the installer finishes (not in quiet or passive mode; the launcher says it again at
; its start).

!define WEBVIEW2_LOADER "WebView2Loader.dll"
!define WEBVIEW2_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define WEBVIEW2_PAGE "https://developer.microsoft.com/microsoft-edge/webview2/"

; In the install section, once the program is in place (no launcher runs any more from this
; folder, so none holds the loader either).
!macro WEBVIEW2_INSTALL_FILES
  ClearErrors
  File "${SOURCE}\${WEBVIEW2_LOADER}"
  File "${SOURCE}\WebView2-LICENSE.txt"
  File "${SOURCE}\WebView2-NOTICE.txt"
  ${If} ${Errors}
    SetErrorLevel 3
    Abort "Écriture de ${WEBVIEW2_LOADER} impossible dans $INSTDIR."
  ${EndIf}
!macroend

!macro WEBVIEW2_REMOVE_FILES
  Delete "$INSTDIR\${WEBVIEW2_LOADER}"
  Delete "$INSTDIR\WebView2-LICENSE.txt"
  Delete "$INSTDIR\WebView2-NOTICE.txt"
!macroend

; Leaves the runtime's registered version in $R0, or "" when none: machine-wide (the 32-bit
; registry view, where it registers on 64-bit Windows) or for this player only. A version of
; 0.0.0.0 is what an uninstalled runtime leaves behind.
Function WebView2RuntimeVersion
  ReadRegStr $R0 HKLM "SOFTWARE\WOW6432Node\${WEBVIEW2_CLIENT}" "pv"
  ${If} $R0 == ""
  ${OrIf} $R0 == "0.0.0.0"
    ReadRegStr $R0 HKCU "Software\${WEBVIEW2_CLIENT}" "pv"
  ${EndIf}
  ${If} $R0 == "0.0.0.0"
    StrCpy $R0 ""
  ${EndIf}
FunctionEnd

Function WebView2RuntimeCheck
  ${If} ${Silent}
  ${OrIf} $Passive == 1
    Return
  ${EndIf}
  Call WebView2RuntimeVersion
  ${If} $R0 == ""
    MessageBox MB_ICONINFORMATION|MB_OK "Le launcher a besoin de « Microsoft Edge WebView2 Runtime », absent de cet ordinateur. Installe-le depuis sa page officielle avant de lancer le launcher :$\r$\n${WEBVIEW2_PAGE}" /SD IDOK
  ${EndIf}
FunctionEnd
