; The launcher's NSIS installer: per user, no administrator rights, into the user's local
; programs folder. packaging/make-installers builds it from the cross-built files; the README
; ("Installers") lists its switches and every choice it makes.
;
; Layout: INSTDIR holds the stable starter (lunvar-launcher.exe), the file current-release that
; names the release it starts, uninstall.exe and one folder per installed release (app-VERSION).
; Every shortcut, taskbar pin and restart names the starter, whose path never changes, so a pin
; survives every update. A new release is written whole into a folder of its own beside the old
; one and recorded as the installer's own before its first file; then the starter, the uninstaller
; and the shortcuts are put in place, each by one atomic step, and only when all of them succeeded
; does current-release switch to the new folder (one atomic step). Only after that are the other
; recorded releases removed. Whenever the installer is stopped or a step fails, current-release
; names a complete folder of one release: the old launcher or the new one starts, never a mix.
;
; The installer deletes only what it recorded as its own (the releases under HKCU's uninstall key,
; value names being their full paths): never the install folder's other content, which may be the
; player's. A folder chosen for a first install that already holds other files gets the product's
; own subfolder. In /UPDATE runs the install folder is the recorded one, whatever /D= said.
;
; Defines (from make-installers): VERSION (MAJOR.MINOR.PATCH), VERSION4 (four numbers for the
; version resource), STAGE (the files to install, installer-kind and lunvar-starter.exe included),
; OUTFILE, ICON;
; optional: WEBVIEW2_BOOTSTRAPPER (the runtime's bootstrapper, run when the runtime is missing),
; SIGN_COMMAND (signs the uninstaller, %1 is its file), TEST_HOOKS (the /HOLD= switch).

Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!ifndef VERSION | VERSION4 | STAGE | OUTFILE | ICON | IDENTIFIER
  !error "VERSION, VERSION4, STAGE, OUTFILE, ICON and IDENTIFIER are required"
!endif

!define PRODUCT "Lunvar Launcher"
!define COMPANY "Lunvar"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${IDENTIFIER}"
; The releases this installer made: one value per folder, named by its full path.
!define RELEASES_KEY "${UNINSTALL_KEY}\Releases"
; The one AppUserModelID of the launcher's process and of every shortcut: the taskbar groups the
; running window with a pin by it. The identifier serves, as the launcher sets the same text.
!define APP_USER_MODEL_ID "${IDENTIFIER}"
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
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE OwnFolder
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
Var Failure      ; the commit step that failed, empty while all went well
Var OwnRelease   ; IsOwnRelease: 1 when the folder checked is one of this install's release folders
Var OwnPath      ; IsOwnRelease's working values
Var OwnBase
Var OwnName
Var OwnIndex
Var OwnChar

!macro HoldPoint NAME
  !ifdef TEST_HOOKS
    ${If} $Hold == "${NAME}"
      ; A mark for the test that waits to kill the installer exactly here, or to do something
      ; before it goes on: it goes on once the test has made "lunvar-hold-NAME.go" beside the mark.
      FileOpen $R9 "$TEMP\lunvar-hold-${NAME}" w
      FileClose $R9
      ${DoUntil} ${FileExists} "$TEMP\lunvar-hold-${NAME}.go"
        Sleep 100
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

; Starts the launcher through the stable starter, in the install folder: the starter passes
; arguments and working folder on unchanged to the current release.
Function StartNewLauncher
  SetOutPath $INSTDIR
  Exec '"$INSTDIR\lunvar-launcher.exe" $LaunchArgs'
FunctionEnd

Function .onInstSuccess
  ${If} $StartAfter == 1
    Call StartNewLauncher
  ${EndIf}
FunctionEnd

; Whether the folder $OwnPath names is one of this install's release folders: $INSTDIR\app-NAME,
; NAME a plain name (no separator, no ".."), compared without regard to letter case once both
; paths are made full. Anything else a record names (a damaged record, another program's value, a
; player's folder) is never deleted. $OwnRelease out: 1 or 0.
!macro IsOwnReleaseBody
  StrCpy $OwnRelease 0
  StrCpy $OwnIndex 0
  ${Do}
    StrCpy $OwnChar $OwnPath 2 $OwnIndex
    ${If} $OwnChar == ""
      ${Break}
    ${EndIf}
    ${If} $OwnChar == ".."
      Return
    ${EndIf}
    IntOp $OwnIndex $OwnIndex + 1
  ${Loop}
  GetFullPathName $OwnPath $OwnPath
  GetFullPathName $OwnBase $INSTDIR
  ${If} $OwnPath == ""
  ${OrIf} $OwnBase == ""
    Return
  ${EndIf}
  StrCpy $OwnIndex $OwnBase "" -1
  ${If} $OwnIndex == "\"
    StrCpy $OwnBase $OwnBase -1
  ${EndIf}
  StrLen $OwnIndex "$OwnBase\"
  StrCpy $OwnChar $OwnPath $OwnIndex
  ${If} $OwnChar != "$OwnBase\"
    Return
  ${EndIf}
  StrCpy $OwnName $OwnPath "" $OwnIndex
  StrCpy $OwnChar $OwnName 4
  ${If} $OwnChar != "app-"
  ${OrIf} $OwnName == "app-"
    Return
  ${EndIf}
  StrCpy $OwnIndex 0
  ${Do}
    StrCpy $OwnChar $OwnName 1 $OwnIndex
    ${If} $OwnChar == ""
      ${Break}
    ${EndIf}
    ${If} $OwnChar == "\"
    ${OrIf} $OwnChar == "/"
    ${OrIf} $OwnChar == ":"
      Return
    ${EndIf}
    IntOp $OwnIndex $OwnIndex + 1
  ${Loop}
  StrCpy $OwnRelease 1
!macroend
Function IsOwnRelease
  !insertmacro IsOwnReleaseBody
FunctionEnd
Function un.IsOwnRelease
  !insertmacro IsOwnReleaseBody
FunctionEnd

; A release installed by an installer from before the releases were recorded: the folder its
; record names becomes the first recorded release, so it is kept, waited for and removed like any.
!macro RecordLegacyReleaseBody PREFIX
  ClearErrors
  EnumRegValue $R2 HKCU "${RELEASES_KEY}" 0
  ${If} $R2 == ""
    ReadRegStr $R2 HKCU "${UNINSTALL_KEY}" "AppFolder"
    StrCpy $OwnPath $R2
    Call ${PREFIX}IsOwnRelease
    ${If} $R2 != ""
    ${AndIf} $OwnRelease == 1
    ${AndIf} ${FileExists} "$R2\lunvar-launcher.exe"
      WriteRegStr HKCU "${RELEASES_KEY}" "$R2" "0"
    ${EndIf}
  ${EndIf}
!macroend
Function RecordLegacyRelease
  !insertmacro RecordLegacyReleaseBody ""
FunctionEnd
Function un.RecordLegacyRelease
  !insertmacro RecordLegacyReleaseBody "un."
FunctionEnd

; $R9 out: 1 when a program of a recorded release (other than the one being installed) is
; running. A running program cannot be opened for writing (Windows and Wine answer with a sharing
; violation).
!macro ProgramsInUseBody
  StrCpy $R9 0
  StrCpy $R1 0
  ${Do}
    ClearErrors
    EnumRegValue $R2 HKCU "${RELEASES_KEY}" $R1
    ${If} ${Errors}
    ${OrIf} $R2 == ""
      ${Break}
    ${EndIf}
    IntOp $R1 $R1 + 1
    ${If} $R2 != $NewAppDir
      ${ForEach} $R3 0 1 + 1
        ${If} $R3 == 0
          StrCpy $R4 "$R2\lunvar-launcher.exe"
        ${Else}
          StrCpy $R4 "$R2\lunvar-cli.exe"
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
  ${Loop}
!macroend
Function ProgramsInUse
  !insertmacro ProgramsInUseBody
FunctionEnd
Function un.ProgramsInUse
  !insertmacro ProgramsInUseBody
FunctionEnd

; The launcher that started this installer ends right after starting it; it may take a moment.
; The uninstaller waits the same way: a running launcher's files cannot be removed whole.
!macro WaitForOldLauncherBody PREFIX GIVE_UP_TEXT
  StrCpy $R6 0
  IntOp $R7 $WaitSeconds * 4
  ${Do}
    Call ${PREFIX}ProgramsInUse
    ${If} $R9 == 0
      Return
    ${EndIf}
    ${If} $R6 == 0
      DetailPrint "Aguardando o ${PRODUCT} fechar..."
    ${EndIf}
    ${If} $R6 >= $R7
      MessageBox MB_ICONEXCLAMATION|MB_OK "${GIVE_UP_TEXT}" /SD IDOK
      SetErrorLevel 2
      Quit
    ${EndIf}
    Sleep 250
    IntOp $R6 $R6 + 1
  ${Loop}
!macroend
Function WaitForOldLauncher
  !insertmacro WaitForOldLauncherBody "" "O ${PRODUCT} continua aberto. Feche-o e execute o instalador de novo; a instalação atual não foi alterada."
FunctionEnd
Function un.WaitForOldLauncher
  !insertmacro WaitForOldLauncherBody "un." "O ${PRODUCT} continua aberto. Feche-o e execute o desinstalador de novo; nada foi removido."
FunctionEnd

; Removes every recorded release but $NewAppDir, and its record once the folder is gone. A folder
; that cannot be removed now (a file held open) stays recorded, so a later run removes it.
; $R8 out: the number of recorded releases left besides $NewAppDir.
!macro RemoveRecordedReleasesBody PREFIX
  StrCpy $R8 0
  StrCpy $R1 0
  ${Do}
    ClearErrors
    EnumRegValue $R2 HKCU "${RELEASES_KEY}" $R1
    ${If} ${Errors}
    ${OrIf} $R2 == ""
      ${Break}
    ${EndIf}
    ${If} $R2 == $NewAppDir
      IntOp $R1 $R1 + 1
      ${Continue}
    ${EndIf}
    StrCpy $OwnPath $R2
    Call ${PREFIX}IsOwnRelease
    ${If} $OwnRelease != 1
      ; Not a release folder of this install: dropped from the record, its files left alone.
      DetailPrint "O registro nomeava $R2, que não é uma pasta de versão desta instalação; a pasta não foi tocada."
      DeleteRegValue HKCU "${RELEASES_KEY}" "$R2"
      ${Continue}
    ${EndIf}
    RMDir /r "$R2"
    ${If} ${FileExists} "$R2\*.*"
      DetailPrint "Não foi possível remover $R2 agora; ela será removida numa próxima instalação."
      IntOp $R8 $R8 + 1
      IntOp $R1 $R1 + 1
    ${Else}
      DeleteRegValue HKCU "${RELEASES_KEY}" "$R2"
    ${EndIf}
  ${Loop}
!macroend
Function RemoveOtherReleases
  !insertmacro RemoveRecordedReleasesBody ""
FunctionEnd
Function un.RemoveReleases
  !insertmacro RemoveRecordedReleasesBody "un."
FunctionEnd

; A folder chosen for a first install that already holds files (and is neither this product's
; recorded install folder nor one named after the product) gets the product's own subfolder: the
; player's files there are never mixed with the releases.
Function OwnFolder
  ReadRegStr $R0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${GetFileName} $INSTDIR $R4
  ${If} $R0 == $INSTDIR
  ${OrIf} $R4 == "${PRODUCT}"
    Return
  ${EndIf}
  StrCpy $R3 0
  ClearErrors
  FindFirst $R1 $R2 "$INSTDIR\*.*"
  ${DoUntil} ${Errors}
    ${If} $R2 != "."
    ${AndIf} $R2 != ".."
      StrCpy $R3 1
      ${Break}
    ${EndIf}
    ClearErrors
    FindNext $R1 $R2
  ${Loop}
  FindClose $R1
  ${If} $R3 == 1
    StrCpy $INSTDIR "$INSTDIR\${PRODUCT}"
  ${EndIf}
FunctionEnd

; After a file step failed with the Windows error $R6: a virus scanner, the search indexer or
; Explorer's preview holding the file for a moment (a sharing, lock or access violation: 32, 33,
; 5) is waited out, as the launcher waits out its own: $R3 ms (from 25, doubling up to 500), for
; at most 5 s in all ($R5, from 0). $R7 out: 1 to try the step again, 0 when the failure stands.
Function WaitOutHold
  StrCpy $R7 0
  ${If} $R6 = 32
  ${OrIf} $R6 = 33
  ${OrIf} $R6 = 5
    ${If} $R5 < 5000
      Sleep $R3
      IntOp $R5 $R5 + $R3
      IntOp $R3 $R3 * 2
      ${If} $R3 > 500
        StrCpy $R3 500
      ${EndIf}
      StrCpy $R7 1
    ${EndIf}
  ${EndIf}
FunctionEnd

; $R0 from, $R1 to: replaces $R1 in one step (MoveFileEx with MOVEFILE_REPLACE_EXISTING and
; MOVEFILE_WRITE_THROUGH), so the file is the old one or the new one, never missing or partial.
; A brief hold on either file is waited out. Sets the error flag when the move failed.
Function ReplaceFile
  StrCpy $R3 25
  StrCpy $R5 0
  ${Do}
    System::Call 'kernel32::MoveFileExW(w R0, w R1, i 9) i .R2 ?e'
    Pop $R6
    ${If} $R2 != 0
      Return
    ${EndIf}
    Call WaitOutHold
  ${LoopWhile} $R7 = 1
  DetailPrint "Falha ao substituir $R1 (erro $R6)"
  SetErrors
FunctionEnd

; Deletes the file $R0, waiting out a brief hold as ReplaceFile does; a file that is not there
; is fine. Sets the error flag when the file stays.
Function DeleteHeldFile
  StrCpy $R3 25
  StrCpy $R5 0
  ${Do}
    System::Call 'kernel32::DeleteFileW(w R0) i .R2 ?e'
    Pop $R6
    ${If} $R2 != 0
    ${OrIf} $R6 = 2
    ${OrIf} $R6 = 3
      Return
    ${EndIf}
    Call WaitOutHold
  ${LoopWhile} $R7 = 1
  DetailPrint "Falha ao remover $R0 (erro $R6)"
  SetErrors
FunctionEnd

; Writes $R0 (a release folder's name) to current-release: the one step that makes a release the
; one the starter starts. Sets the error flag on failure, current-release then unchanged.
Function WritePointer
  ClearErrors
  FileOpen $R4 "$INSTDIR\current-release.new" w
  ${If} ${Errors}
    Return
  ${EndIf}
  FileWrite $R4 "$R0"
  FileClose $R4
  ${If} ${Errors}
    Return
  ${EndIf}
  StrCpy $R0 "$INSTDIR\current-release.new"
  StrCpy $R1 "$INSTDIR\current-release"
  Call ReplaceFile
FunctionEnd

; Sets the AppUserModelID on the shortcut file $R0 through the shell's property store
; (PKEY_AppUserModel_ID), so a pin made from it and the running launcher are one taskbar entry.
; Sets the error flag on failure.
Function SetShortcutAppId
  StrCpy $R1 0
  StrCpy $R3 0
  StrCpy $R4 0
  StrCpy $R5 0
  StrCpy $R6 0
  StrCpy $R7 0
  ; CLSID_ShellLink, IID_IShellLinkW
  System::Call 'ole32::CoCreateInstance(g "{00021401-0000-0000-C000-000000000046}", p 0, i 1, g "{000214F9-0000-0000-C000-000000000046}", *p .R1) i .R2'
  ${If} $R2 == 0
    ; IPersistFile::Load, STGM_READWRITE
    System::Call '$R1->0(g "{0000010b-0000-0000-C000-000000000046}", *p .R3) i .R2'
  ${EndIf}
  ${If} $R2 == 0
    System::Call '$R3->5(w R0, i 2) i .R2'
  ${EndIf}
  ${If} $R2 == 0
    ; IPropertyStore::SetValue with a VT_LPWSTR value, then Commit
    System::Call '$R1->0(g "{886D8EEB-8CF2-4446-8D02-CDBA1DBDCF99}", *p .R4) i .R2'
  ${EndIf}
  ${If} $R2 == 0
    System::Call 'shlwapi::SHStrDupW(w "${APP_USER_MODEL_ID}", *p .R7) i .R2'
  ${EndIf}
  ${If} $R2 == 0
    System::Call '*(&g16 "{9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3}", i 5) p .R5'
    System::Call '*(&i2 31, &i2 0, &i2 0, &i2 0, p R7, p 0) p .R6'
    System::Call '$R4->6(p R5, p R6) i .R2'
  ${EndIf}
  ${If} $R2 == 0
    System::Call '$R4->7() i .R2'
  ${EndIf}
  ${If} $R2 == 0
    ; IPersistFile::Save to the file it was loaded from
    System::Call '$R3->6(p 0, i 1) i .R2'
  ${EndIf}
  ${If} $R7 != 0
    System::Call 'ole32::CoTaskMemFree(p R7)'
  ${EndIf}
  ${If} $R6 != 0
    System::Free $R6
  ${EndIf}
  ${If} $R5 != 0
    System::Free $R5
  ${EndIf}
  ${If} $R4 != 0
    System::Call '$R4->2()'
  ${EndIf}
  ${If} $R3 != 0
    System::Call '$R3->2()'
  ${EndIf}
  ${If} $R1 != 0
    System::Call '$R1->2()'
  ${EndIf}
  ClearErrors
  ${If} $R2 != 0
    DetailPrint "Falha ao definir o AppUserModelID de $R0 ($R2)"
    SetErrors
  ${EndIf}
FunctionEnd

; A shortcut to the stable starter, written beside the old one with the AppUserModelID and then
; moved over it in one step. Sets $Failure (for the report) when any part failed.
!macro ReplaceShortcut LINK
  ${If} $Failure == ""
    ClearErrors
    CreateShortCut "${LINK}.new" "$INSTDIR\lunvar-launcher.exe" "" "$INSTDIR\lunvar-launcher.exe" 0
    ${If} ${Errors}
      StrCpy $Failure "o atalho ${LINK} não pôde ser criado"
    ${Else}
      StrCpy $R0 "${LINK}.new"
      Call SetShortcutAppId
      ${If} ${Errors}
        StrCpy $Failure "o atalho ${LINK} não pôde ser identificado"
      ${Else}
        StrCpy $R0 "${LINK}.new"
        StrCpy $R1 "${LINK}"
        Call ReplaceFile
        ${If} ${Errors}
          StrCpy $Failure "o atalho ${LINK} não pôde ser substituído"
        ${EndIf}
      ${EndIf}
    ${EndIf}
    Delete "${LINK}.new"
  ${EndIf}
!macroend

; A commit step failed before current-release switched: the previous release is still the one
; every shortcut starts, whole. The new release is removed (it is named by nothing), the failure
; reported, and with /R the launcher comes back as it was.
Function AbandonCommit
  DetailPrint "Falha: $Failure"
  RMDir /r $NewAppDir
  ${IfNot} ${FileExists} "$NewAppDir\*.*"
    DeleteRegValue HKCU "${RELEASES_KEY}" "$NewAppDir"
  ${EndIf}
  Delete "$INSTDIR\lunvar-launcher.exe.new"
  Delete "$INSTDIR\uninstall.exe.new"
  Delete "$INSTDIR\current-release.new"
  MessageBox MB_ICONEXCLAMATION|MB_OK "Não foi possível concluir a instalação do ${PRODUCT} ${VERSION}: $Failure. A versão que já estava instalada não foi alterada; execute o instalador de novo." /SD IDOK
  SetErrorLevel 4
  ${If} $StartAfter == 1
  ${AndIf} ${FileExists} "$INSTDIR\current-release"
    Call StartNewLauncher
  ${EndIf}
  Quit
FunctionEnd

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
  ${If} $Update != 1
    Call OwnFolder
  ${EndIf}
  DetailPrint "Pasta de instalação: $INSTDIR"
  ; The MSI package installs its launcher straight into the same folder, with installer-kind
  ; beside it; this installer's releases keep theirs in app-* folders. Installing over it would
  ; mix the two, and either uninstaller would then remove the other's launcher.
  ${If} ${FileExists} "$INSTDIR\installer-kind"
    MessageBox MB_ICONSTOP|MB_OK "O ${PRODUCT} já está instalado em $INSTDIR pelo pacote MSI (LunvarLauncher_*_x64.msi). Desinstale-o em Configurações > Aplicativos > ${PRODUCT} e execute este instalador de novo; nada foi instalado." /SD IDOK
    SetErrorLevel 5
    Quit
  ${EndIf}
  Call RecordLegacyRelease
  ; A new folder for this release, beside whatever is installed.
  StrCpy $R0 1
  StrCpy $NewAppDirName "app-${VERSION}"
  ${While} ${FileExists} "$INSTDIR\$NewAppDirName\*.*"
    IntOp $R0 $R0 + 1
    StrCpy $NewAppDirName "app-${VERSION}-$R0"
  ${EndWhile}
  StrCpy $NewAppDir "$INSTDIR\$NewAppDirName"
  Call WaitForOldLauncher

  ; Recorded before its first file: a run stopped from here on leaves a folder that a later run
  ; knows as its own and removes.
  ClearErrors
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${RELEASES_KEY}" "$NewAppDir" "${VERSION}"
  ${If} ${Errors}
    StrCpy $Failure "o registro da instalação não pôde ser gravado"
    Call AbandonCommit
  ${EndIf}
  SetOutPath $NewAppDir
  File "${STAGE}\lunvar-launcher.exe"
  !insertmacro HoldPoint "writing"
  File "${STAGE}\lunvar-cli.exe"
  File "${STAGE}\WebView2Loader.dll"
  File "${STAGE}\installer-kind"
SectionEnd

Section "Atalho na área de trabalho" SecDesktop
SectionEnd

Section "-Ativar" SecCommit
  StrCpy $Failure ""
  SetOutPath $INSTDIR
  ; An install from before the starter: its release becomes current-release first, so the starter
  ; (and every shortcut moved to it) starts that release until the switch below.
  ${IfNot} ${FileExists} "$INSTDIR\current-release"
    ReadRegStr $R2 HKCU "${UNINSTALL_KEY}" "AppFolder"
    StrCpy $OwnPath $R2
    Call IsOwnRelease
    ${If} $R2 != ""
    ${AndIf} $OwnRelease == 1
    ${AndIf} ${FileExists} "$R2\lunvar-launcher.exe"
      ${GetFileName} $R2 $R0
      Call WritePointer
      ${If} ${Errors}
        StrCpy $Failure "o arquivo current-release não pôde ser gravado"
      ${EndIf}
    ${EndIf}
  ${EndIf}

  ${If} $Failure == ""
    ClearErrors
    Delete "$INSTDIR\lunvar-launcher.exe.new"
    File "/oname=$INSTDIR\lunvar-launcher.exe.new" "${STAGE}\lunvar-starter.exe"
    StrCpy $R0 "$INSTDIR\lunvar-launcher.exe.new"
    StrCpy $R1 "$INSTDIR\lunvar-launcher.exe"
    Call ReplaceFile
    ${If} ${Errors}
      StrCpy $Failure "o iniciador $INSTDIR\lunvar-launcher.exe não pôde ser substituído"
    ${EndIf}
  ${EndIf}

  ${If} $Failure == ""
    ClearErrors
    WriteUninstaller "$INSTDIR\uninstall.exe.new"
    StrCpy $R0 "$INSTDIR\uninstall.exe.new"
    StrCpy $R1 "$INSTDIR\uninstall.exe"
    Call ReplaceFile
    ${If} ${Errors}
      StrCpy $Failure "o desinstalador não pôde ser substituído"
    ${EndIf}
  ${EndIf}

  ${If} $Failure == ""
    CreateDirectory "$SMPROGRAMS"
  ${EndIf}
  !insertmacro HoldPoint "shortcuts"
  !insertmacro ReplaceShortcut "$SMPROGRAMS\${PRODUCT}.lnk"
  ${If} ${SectionIsSelected} ${SecDesktop}
    !insertmacro ReplaceShortcut "$DESKTOP\${PRODUCT}.lnk"
  ${ElseIf} $Failure == ""
    ClearErrors
    StrCpy $R0 "$DESKTOP\${PRODUCT}.lnk"
    Call DeleteHeldFile
    ${If} ${Errors}
      StrCpy $Failure "o atalho da área de trabalho não pôde ser removido"
    ${EndIf}
  ${EndIf}
  !insertmacro HoldPoint "linked"
  ${If} $Failure != ""
    Call AbandonCommit
  ${EndIf}

  ; The switch: from here on the starter starts the new release.
  StrCpy $R0 $NewAppDirName
  Call WritePointer
  ${If} ${Errors}
    StrCpy $Failure "o arquivo current-release não pôde ser gravado"
    Call AbandonCommit
  ${EndIf}
  !insertmacro HoldPoint "switched"

  ClearErrors
  WriteRegStr HKCU "${UNINSTALL_KEY}" "AppFolder" "$NewAppDir"
  ${If} ${SectionIsSelected} ${SecDesktop}
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DesktopShortcut" "1"
  ${Else}
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DesktopShortcut" "0"
  ${EndIf}
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${COMPANY}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\lunvar-launcher.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$NewAppDir" "/S=0K" $R0 $R1 $R2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $R0
  ${If} ${Errors}
    ; The new release runs; only the entry in the system's program list may be stale. The old
    ; releases stay (recorded) until a run that completes.
    MessageBox MB_ICONEXCLAMATION|MB_OK "O ${PRODUCT} ${VERSION} foi instalado, mas a entrada de desinstalação não pôde ser atualizada; execute o instalador de novo." /SD IDOK
    SetErrorLevel 4
  ${Else}
    Call RemoveOtherReleases
  ${EndIf}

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
  ; NSIS scans the whole command line for /S, /NCRC and /D= before this runs, so the launcher's
  ; own arguments after /ARGS can reach it. Silence comes from the switches before /ARGS only.
  StrCpy $R8 "/S"
  Call HasSwitch
  ${If} $R9 == 1
  ${AndIf} $Passive != 1
    SetSilent silent
  ${Else}
    SetSilent normal
  ${EndIf}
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
  ${If} $Update == 1
    ; An update goes where the installer itself recorded the install, whatever /D= said.
    ReadRegStr $R2 HKCU "${UNINSTALL_KEY}" "InstallLocation"
    ${If} $R2 == ""
      MessageBox MB_ICONEXCLAMATION|MB_OK "Nenhuma instalação do ${PRODUCT} foi encontrada para atualizar; nada foi instalado. Instale o ${PRODUCT} com este instalador sem a opção /UPDATE." /SD IDOK
      SetErrorLevel 3
      Quit
    ${EndIf}
    StrCpy $INSTDIR $R2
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
  StrCpy $WaitSeconds ${DEFAULT_WAIT_SECONDS}
FunctionEnd

Section "Uninstall"
  Call un.RecordLegacyRelease
  Call un.WaitForOldLauncher
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$DESKTOP\${PRODUCT}.lnk"
  ; Only what the installer recorded as its own: the folder may have been chosen by the player.
  StrCpy $NewAppDir ""
  Call un.RemoveReleases
  ${If} $R8 != 0
    MessageBox MB_ICONEXCLAMATION|MB_OK "Alguns arquivos do ${PRODUCT} estão em uso e não foram removidos. Feche os programas que os usam e execute o desinstalador de novo." /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
  Delete "$INSTDIR\lunvar-launcher.exe"
  Delete "$INSTDIR\lunvar-launcher.exe.new"
  Delete "$INSTDIR\current-release"
  Delete "$INSTDIR\current-release.new"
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
