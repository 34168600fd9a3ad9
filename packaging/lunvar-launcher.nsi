; The launcher's NSIS installer: per user, no administrator rights, into the user's local
; programs folder. packaging/make-installers builds it from the cross-built files; the README
; ("Installers") lists its switches and every choice it makes.
;
; Layout: INSTDIR holds uninstall.exe and one folder per installed release (app-VERSION). A new
; release is written whole into a folder of its own beside the old one; then the record of the
; current folder, the shortcuts and the uninstall entry are switched to it, each by one atomic
; step, and only then is the old folder removed. Whenever the installer is stopped, every
; shortcut names a complete folder of one release: the old launcher or the new one starts,
; never a mix of both.
;
; Defines (from make-installers): VERSION (MAJOR.MINOR.PATCH), VERSION4 (four numbers for the
; version resource), STAGE (the files to install, installer-kind included), OUTFILE, ICON;
; optional: WEBVIEW2_BOOTSTRAPPER (the runtime's bootstrapper, run when the runtime is missing),
; SIGN_COMMAND (signs the uninstaller, %1 is its file), TEST_HOOKS (the /HOLD= switch).

Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!ifndef VERSION | VERSION4 | STAGE | OUTFILE | ICON
  !error "VERSION, VERSION4, STAGE, OUTFILE and ICON are required"
!endif

!define PRODUCT "Lunvar Launcher"
!define COMPANY "Lunvar"
!define IDENTIFIER "com.lunvar.launcher"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${IDENTIFIER}"
; The Evergreen WebView2 runtime's client id, under EdgeUpdate\Clients.
!define WEBVIEW2_CLIENT "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define WEBVIEW2_PAGE "https://developer.microsoft.com/microsoft-edge/webview2/"
!define DEFAULT_WAIT_SECONDS 60

!ifdef SIGN_COMMAND
  ; "= 0": an uninstaller that could not be signed (its timestamp included) fails the build.
  !uninstfinalize '${SIGN_COMMAND}' = 0
!endif

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"
ShowInstDetails show

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "Sections.nsh"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING

!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenQuick
!insertmacro MUI_PAGE_DIRECTORY
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenQuick
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenQuick
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "Abrir o ${PRODUCT}"
!define MUI_FINISHPAGE_RUN_FUNCTION StartNewLauncher
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "PortugueseBR"

VIProductVersion "${VERSION4}"
VIFileVersion "${VERSION4}"
VIAddVersionKey /LANG=${LANG_PORTUGUESEBR} "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=${LANG_PORTUGUESEBR} "CompanyName" "${COMPANY}"
VIAddVersionKey /LANG=${LANG_PORTUGUESEBR} "FileDescription" "Instalador do ${PRODUCT}"
VIAddVersionKey /LANG=${LANG_PORTUGUESEBR} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_PORTUGUESEBR} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_PORTUGUESEBR} "LegalCopyright" "${COMPANY}"

Var Quick        ; 1 with /P, /S or /UPDATE: no questions, no pages but the progress
Var Passive      ; 1 with /P
Var Update       ; 1 with /UPDATE
Var StartAfter   ; 1 with /R
Var LaunchArgs   ; everything after /ARGS, handed to the new launcher as it came
Var WaitSeconds  ; how long the old launcher may take to end
Var NewAppDir    ; the folder this run installs into
Var NewAppDirName ; its name inside INSTDIR
Var Hold         ; test builds: the point at which the installer stops and waits to be killed

!macro HoldPoint NAME
  !ifdef TEST_HOOKS
    ${If} $Hold == "${NAME}"
      ; A mark for the test that waits to kill the installer exactly here.
      FileOpen $R9 "$TEMP\lunvar-hold-${NAME}" w
      FileClose $R9
      ${Do}
        Sleep 1000
      ${Loop}
    ${EndIf}
  !endif
!macroend

; Splits the parameters at the first "/ARGS" that stands as a word of its own: what follows
; belongs to the new launcher and is never read as a switch. $R0 in: the parameters;
; $R1 out: the switches before it; $LaunchArgs out.
Function SplitAtArgs
  StrCpy $R1 $R0
  StrCpy $LaunchArgs ""
  StrLen $R3 $R0
  StrCpy $R2 0
  ${DoWhile} $R2 < $R3
    StrCpy $R4 $R0 5 $R2
    ${If} $R4 == "/ARGS"
      IntOp $R5 $R2 - 1
      StrCpy $R6 " "
      ${If} $R2 > 0
        StrCpy $R6 $R0 1 $R5
      ${EndIf}
      IntOp $R7 $R2 + 5
      StrCpy $R8 $R0 1 $R7
      ${If} $R8 == ""
        StrCpy $R8 " "
      ${EndIf}
      ${If} $R6 == " "
      ${AndIf} $R8 == " "
        StrCpy $R1 $R0 $R2
        IntOp $R7 $R7 + 1
        StrCpy $LaunchArgs $R0 "" $R7
        Return
      ${EndIf}
    ${EndIf}
    IntOp $R2 $R2 + 1
  ${Loop}
FunctionEnd

; Sets $R9 to 1 when the switch $R8 stands in $R1 as a word of its own (letter case aside).
Function HasSwitch
  StrCpy $R9 0
  StrCpy $R2 " $R1 "
  StrCpy $R3 " $R8 "
  StrLen $R4 $R3
  StrLen $R5 $R2
  StrCpy $R6 0
  ${DoWhile} $R6 < $R5
    StrCpy $R7 $R2 $R4 $R6
    ${If} $R7 == $R3
      StrCpy $R9 1
      Return
    ${EndIf}
    IntOp $R6 $R6 + 1
  ${Loop}
FunctionEnd


Function SkipWhenQuick
  ${If} $Quick == 1
    Abort
  ${EndIf}
FunctionEnd

Function StartNewLauncher
  Exec '"$NewAppDir\lunvar-launcher.exe" $LaunchArgs'
FunctionEnd

Function .onInstSuccess
  ${If} $StartAfter == 1
    Call StartNewLauncher
  ${EndIf}
FunctionEnd

; $R9 out: 1 when a program of an installed release is running. A running program cannot be
; opened for writing (Windows and Wine answer with a sharing violation).
Function ProgramsInUse
  StrCpy $R9 0
  ClearErrors
  FindFirst $R1 $R2 "$INSTDIR\app-*"
  ${DoUntil} ${Errors}
    ${If} $R2 != "$NewAppDirName"
      ${ForEach} $R3 0 1 + 1
        ${If} $R3 == 0
          StrCpy $R4 "$INSTDIR\$R2\lunvar-launcher.exe"
        ${Else}
          StrCpy $R4 "$INSTDIR\$R2\lunvar-cli.exe"
        ${EndIf}
        ${If} ${FileExists} $R4
          ClearErrors
          FileOpen $R5 $R4 a
          ${If} ${Errors}
            StrCpy $R9 1
          ${Else}
            FileClose $R5
          ${EndIf}
        ${EndIf}
      ${Next}
    ${EndIf}
    ClearErrors
    FindNext $R1 $R2
  ${Loop}
  FindClose $R1
FunctionEnd

; The launcher that started this installer ends right after starting it; it may take a moment.
Function WaitForOldLauncher
  StrCpy $R6 0
  IntOp $R7 $WaitSeconds * 4
  ${Do}
    Call ProgramsInUse
    ${If} $R9 == 0
      Return
    ${EndIf}
    ${If} $R6 == 0
      DetailPrint "Aguardando o ${PRODUCT} fechar..."
    ${EndIf}
    ${If} $R6 >= $R7
      MessageBox MB_ICONEXCLAMATION|MB_OK "O ${PRODUCT} continua aberto. Feche-o e execute o instalador de novo; a instalação atual não foi alterada." /SD IDOK
      SetErrorLevel 2
      Quit
    ${EndIf}
    Sleep 250
    IntOp $R6 $R6 + 1
  ${Loop}
FunctionEnd

; Every release folder but the current one: what a stopped run or an old release left behind.
Function RemoveOtherReleases
  ClearErrors
  FindFirst $R1 $R2 "$INSTDIR\app-*"
  ${DoUntil} ${Errors}
    ${If} $R2 != "$NewAppDirName"
    ${AndIf} $R2 != "."
    ${AndIf} $R2 != ".."
      RMDir /r "$INSTDIR\$R2"
    ${EndIf}
    ClearErrors
    FindNext $R1 $R2
  ${Loop}
  FindClose $R1
FunctionEnd

; $R0 from, $R1 to: replaces $R1 in one step (MoveFileEx with MOVEFILE_REPLACE_EXISTING and
; MOVEFILE_WRITE_THROUGH), so the file is the old one or the new one, never missing or partial.
Function ReplaceFile
  System::Call 'kernel32::MoveFileExW(w R0, w R1, i 9) i .R2'
  ${If} $R2 == 0
    DetailPrint "Falha ao substituir $R1"
    SetErrors
  ${EndIf}
FunctionEnd

!macro ReplaceShortcut LINK TARGET
  CreateShortCut "${LINK}.new" "${TARGET}" "" "${TARGET}" 0
  StrCpy $R0 "${LINK}.new"
  StrCpy $R1 "${LINK}"
  Call ReplaceFile
!macroend

; The WebView2 runtime, per machine (either registry view) or per user: present when its
; version is recorded and is not 0.0.0.0.
Function WebView2Present
  StrCpy $R9 0
  ReadRegStr $R0 HKLM "SOFTWARE\WOW6432Node\Microsoft\EdgeUpdate\Clients\${WEBVIEW2_CLIENT}" "pv"
  ${If} $R0 == ""
  ${OrIf} $R0 == "0.0.0.0"
    ReadRegStr $R0 HKLM "SOFTWARE\Microsoft\EdgeUpdate\Clients\${WEBVIEW2_CLIENT}" "pv"
  ${EndIf}
  ${If} $R0 == ""
  ${OrIf} $R0 == "0.0.0.0"
    ReadRegStr $R0 HKCU "Software\Microsoft\EdgeUpdate\Clients\${WEBVIEW2_CLIENT}" "pv"
  ${EndIf}
  ${If} $R0 != ""
  ${AndIf} $R0 != "0.0.0.0"
    StrCpy $R9 1
  ${EndIf}
FunctionEnd

Section "-Arquivos do programa" SecFiles
  SectionIn RO
  ${If} $Quick == 1
    SetAutoClose true
  ${EndIf}
  ; A new folder for this release, beside whatever is installed.
  StrCpy $R0 1
  StrCpy $NewAppDirName "app-${VERSION}"
  ${While} ${FileExists} "$INSTDIR\$NewAppDirName\*.*"
    IntOp $R0 $R0 + 1
    StrCpy $NewAppDirName "app-${VERSION}-$R0"
  ${EndWhile}
  StrCpy $NewAppDir "$INSTDIR\$NewAppDirName"
  Call WaitForOldLauncher

  SetOutPath $NewAppDir
  File "${STAGE}\lunvar-launcher.exe"
  !insertmacro HoldPoint "writing"
  File "${STAGE}\lunvar-cli.exe"
  File "${STAGE}\WebView2Loader.dll"
  File "${STAGE}\installer-kind"
  !insertmacro HoldPoint "written"
SectionEnd

Section "Atalho na área de trabalho" SecDesktop
SectionEnd

Section "-Ativar" SecCommit
  SetOutPath $INSTDIR
  WriteUninstaller "$INSTDIR\uninstall.exe.new"
  StrCpy $R0 "$INSTDIR\uninstall.exe.new"
  StrCpy $R1 "$INSTDIR\uninstall.exe"
  Call ReplaceFile

  ; The record of the current release first: a later run knows which folder to keep.
  WriteRegStr HKCU "${UNINSTALL_KEY}" "AppFolder" "$NewAppDir"
  !insertmacro HoldPoint "recorded"

  SetOutPath $NewAppDir
  CreateDirectory "$SMPROGRAMS"
  !insertmacro ReplaceShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$NewAppDir\lunvar-launcher.exe"
  ${If} ${SectionIsSelected} ${SecDesktop}
    !insertmacro ReplaceShortcut "$DESKTOP\${PRODUCT}.lnk" "$NewAppDir\lunvar-launcher.exe"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DesktopShortcut" "1"
  ${Else}
    Delete "$DESKTOP\${PRODUCT}.lnk"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DesktopShortcut" "0"
  ${EndIf}
  !insertmacro HoldPoint "linked"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${COMPANY}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$NewAppDir\lunvar-launcher.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$NewAppDir" "/S=0K" $R0 $R1 $R2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $R0

  Call RemoveOtherReleases

  Call WebView2Present
  ${If} $R9 == 0
    !ifdef WEBVIEW2_BOOTSTRAPPER
      DetailPrint "Instalando o Microsoft Edge WebView2 Runtime..."
      InitPluginsDir
      File "/oname=$PLUGINSDIR\MicrosoftEdgeWebview2Setup.exe" "${WEBVIEW2_BOOTSTRAPPER}"
      ExecWait '"$PLUGINSDIR\MicrosoftEdgeWebview2Setup.exe" /silent /install' $R0
      DetailPrint "O instalador do WebView2 Runtime terminou com o código $R0."
    !else
      DetailPrint "O Microsoft Edge WebView2 Runtime não está instalado."
      MessageBox MB_ICONINFORMATION|MB_OK "O ${PRODUCT} precisa do Microsoft Edge WebView2 Runtime, que não foi encontrado neste computador.$\r$\n$\r$\nBaixe e instale o $\"Evergreen Bootstrapper$\" em ${WEBVIEW2_PAGE} e depois abra o ${PRODUCT}." /SD IDOK
    !endif
  ${EndIf}
SectionEnd

Function .onInit
  SetShellVarContext current
  StrCpy $Quick 0
  StrCpy $Passive 0
  StrCpy $Update 0
  StrCpy $StartAfter 0
  StrCpy $WaitSeconds ${DEFAULT_WAIT_SECONDS}
  ${GetParameters} $R0
  Call SplitAtArgs
  StrCpy $R8 "/P"
  Call HasSwitch
  StrCpy $Passive $R9
  StrCpy $R8 "/R"
  Call HasSwitch
  StrCpy $StartAfter $R9
  StrCpy $R8 "/UPDATE"
  Call HasSwitch
  StrCpy $Update $R9
  ClearErrors
  ${GetOptions} $R1 "/WAIT=" $R2
  ${IfNot} ${Errors}
    IntOp $WaitSeconds $R2 + 0
  ${EndIf}
  ClearErrors
  ${GetOptions} $R1 "/HOLD=" $Hold
  ${If} $Passive == 1
  ${OrIf} $Update == 1
  ${OrIf} ${Silent}
    StrCpy $Quick 1
  ${EndIf}
  ; The player's choice from the last install, kept on every later one.
  ReadRegStr $R2 HKCU "${UNINSTALL_KEY}" "DesktopShortcut"
  ${If} $R2 == "0"
    !insertmacro UnselectSection ${SecDesktop}
  ${EndIf}
FunctionEnd

LangString DESC_SecDesktop ${LANG_PORTUGUESEBR} "Cria um atalho para o ${PRODUCT} na área de trabalho."
!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecDesktop} $(DESC_SecDesktop)
!insertmacro MUI_FUNCTION_DESCRIPTION_END

Function un.onInit
  SetShellVarContext current
FunctionEnd

Section "Uninstall"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$DESKTOP\${PRODUCT}.lnk"
  ; Only what the installer put there: the folder may have been chosen by the player.
  ClearErrors
  FindFirst $R1 $R2 "$INSTDIR\app-*"
  ${DoUntil} ${Errors}
    RMDir /r "$INSTDIR\$R2"
    ClearErrors
    FindNext $R1 $R2
  ${Loop}
  FindClose $R1
  Delete "$INSTDIR\uninstall.exe"
  Delete "$INSTDIR\uninstall.exe.new"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"

  ; The game and its version record belong to the player: removed only when asked.
  ${If} ${FileExists} "$LOCALAPPDATA\${IDENTIFIER}\*.*"
    MessageBox MB_ICONQUESTION|MB_YESNO|MB_DEFBUTTON2 "Remover também os dados do jogo em $LOCALAPPDATA\${IDENTIFIER}?$\r$\n$\r$\nO jogo precisará ser baixado de novo." /SD IDNO IDNO keep_data
    RMDir /r "$LOCALAPPDATA\${IDENTIFIER}"
    keep_data:
  ${EndIf}
SectionEnd
