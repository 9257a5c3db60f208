; ZOQ Meet for Windows: a per-user installer (no administrator rights) and its uninstaller.
;
; Built by cmake/WindowsInstaller.cmake, which passes every name and version from the manifest and
; the build: PRODUCT_NAME, VERSION, IDENTIFIER, PUBLISHER, EXE_NAME, PROGRAM, LOADER, ICON, OUTFILE.
;
; Installs into %LOCALAPPDATA%\Programs\<product>, registers the zoqmeet scheme and the uninstall
; entry under HKCU, and never touches the engine's profile (%LOCALAPPDATA%\<identifier>) unless the
; user asks the uninstaller to remove it.

Unicode true
Target amd64-unicode
RequestExecutionLevel user
ManifestDPIAware true
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "WordFunc.nsh"
!include "WinMessages.nsh"
!include "Sections.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${IDENTIFIER}"
!define SCHEME_KEY "Software\Classes\zoqmeet"
!define SHORTCUT_NAME "${PRODUCT_NAME}.lnk"
; The running program's message-only window (see shell/win/src/single_instance.hpp): WM_CLOSE to
; it quits the program as its tray menu does.
!define PROGRAM_WINDOW_CLASS "${IDENTIFIER}.single-instance"
; How long a running program gets to quit before the user is asked (silent runs give up).
!define QUIT_WAIT_MS 20000
; The WebView2 Runtime's client key (Evergreen), machine-wide (32-bit view) and per user.
!define ENGINE_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define ENGINE_DOWNLOAD "https://go.microsoft.com/fwlink/p/?LinkId=2124703"
!define LOG_NAME "install.log"

Name "${PRODUCT_NAME}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT_NAME}"
; An upgrade goes where the earlier version is.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT_NAME} ${VERSION}"
ShowInstDetails show
; NSIS's Uzbek file spells the size units in a broken legacy encoding: the size is not shown.
SpaceTexts none
ShowUninstDetails show
; A file that cannot be written stops the installation; it is never skipped.
AllowSkipFiles off

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT_NAME}"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT_NAME} oʻrnatuvchisi"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "${PUBLISHER}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_UNABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE_NAME}"
!define MUI_FINISHPAGE_RUN_TEXT "${PRODUCT_NAME}ni ishga tushirish"

!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "Uzbek"

; Texts in the program's own voice (Uzbek, Latin script).
LangString ProgramSection ${LANG_UZBEK} "${PRODUCT_NAME}"
LangString DesktopSection ${LANG_UZBEK} "Ish stolida yorliq"
LangString ProfileSection ${LANG_UZBEK} "Maʼlumotlarimni ham oʻchirish (hisobga kirish, sozlamalar)"
LangString Newer ${LANG_UZBEK} "Bu kompyuterda ${PRODUCT_NAME}ning yangiroq versiyasi ($R0) oʻrnatilgan. Eski versiya (${VERSION}) uning ustiga oʻrnatilmaydi."
LangString StillRunning ${LANG_UZBEK} "${PRODUCT_NAME} hali ishlayapti va yopilmadi. Uni yoping (tizim panelidagi belgisi menyusida «Chiqish»), soʻng «Qayta urinish» tugmasini bosing."
LangString NotEnded ${LANG_UZBEK} "${PRODUCT_NAME} yopilmadi: fayllar oʻzgartirilmadi."
LangString Ended ${LANG_UZBEK} "Ishlab turgan ${PRODUCT_NAME} yopildi."
LangString NotWritten ${LANG_UZBEK} "${PRODUCT_NAME} fayllarini yozib boʻlmadi: $R0"
LangString EngineFound ${LANG_UZBEK} "Microsoft Edge WebView2 Runtime oʻrnatilgan: $R0"
LangString EngineMissing ${LANG_UZBEK} "${PRODUCT_NAME} sahifalarni Microsoft Edge WebView2 Runtime orqali ochadi, u esa bu kompyuterda topilmadi. ${PRODUCT_NAME} oʻrnatiladi, lekin ishlashi uchun WebView2 Runtimeʼni ham oʻrnating: ${ENGINE_DOWNLOAD}"

Var Log

; Appends a line to the installation's log in the install folder (silent runs have no other).
!macro WRITE_LOG TEXT
    DetailPrint "${TEXT}"
    ${If} $Log != ""
        FileWriteUTF16LE $Log "${TEXT}$\r$\n"
    ${EndIf}
!macroend

; Asks a running program to quit as its tray menu would, and waits for its process to end.
; Leaves "1" in $R9 when no program runs any more, "0" when it did not end in time.
!macro END_RUNNING_PROGRAM PREFIX
Function ${PREFIX}EndRunningProgram
    Push $0
    Push $1
    Push $2
    Push $3
    StrCpy $R9 "1"
    retry:
    ; HWND_MESSAGE (-3): the window is message-only.
    System::Call 'user32::FindWindowExW(p -3, p 0, w "${PROGRAM_WINDOW_CLASS}", p 0) p .r0'
    ${If} $0 P<> 0
        System::Call 'user32::GetWindowThreadProcessId(p r0, *i .r1) i'
        ; SYNCHRONIZE: enough to wait for the process to end.
        System::Call 'kernel32::OpenProcess(i 0x00100000, i 0, i r1) p .r2'
        System::Call 'user32::PostMessageW(p r0, i ${WM_CLOSE}, p 0, p 0) i'
        StrCpy $3 258 ; WAIT_TIMEOUT
        ${If} $2 P<> 0
            System::Call 'kernel32::WaitForSingleObject(p r2, i ${QUIT_WAIT_MS}) i .r3'
            System::Call 'kernel32::CloseHandle(p r2)'
        ${EndIf}
        System::Call 'user32::FindWindowExW(p -3, p 0, w "${PROGRAM_WINDOW_CLASS}", p 0) p .r0'
        ${If} $3 <> 0
        ${OrIf} $0 P<> 0
            MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(StillRunning)" /SD IDCANCEL IDRETRY retry
            StrCpy $R9 "0"
        ${EndIf}
    ${EndIf}
    Pop $3
    Pop $2
    Pop $1
    Pop $0
FunctionEnd
!macroend
!insertmacro END_RUNNING_PROGRAM ""
!insertmacro END_RUNNING_PROGRAM "un."

; $R0: the engine's version when the runtime is installed, "" otherwise. A missing or empty pv,
; or 0.0.0.0 (left behind by an uninstalled runtime), does not count.
Function FindEngine
    ReadRegStr $R0 HKLM "SOFTWARE\WOW6432Node\${ENGINE_CLIENT}" "pv"
    ${If} $R0 == ""
    ${OrIf} $R0 == "0.0.0.0"
        ReadRegStr $R0 HKCU "Software\${ENGINE_CLIENT}" "pv"
        ${If} $R0 == "0.0.0.0"
            StrCpy $R0 ""
        ${EndIf}
    ${EndIf}
FunctionEnd

Function .onInit
    SetShellVarContext current
    ReadRegStr $R0 HKCU "${UNINSTALL_KEY}" "DisplayVersion"
    ${If} $R0 != ""
        ${VersionCompare} "${VERSION}" "$R0" $R1
        ${If} $R1 == 2
            MessageBox MB_OK|MB_ICONSTOP "$(Newer)" /SD IDOK
            SetErrorLevel 3
            Quit
        ${EndIf}
    ${EndIf}
FunctionEnd

Section "!$(ProgramSection)" ProgramSectionId
    SectionIn RO
    SetShellVarContext current

    Call EndRunningProgram
    ${If} $R9 != "1"
        DetailPrint "$(NotEnded)"
        SetErrorLevel 4
        Abort "$(NotEnded)"
    ${EndIf}

    SetOutPath "$INSTDIR"
    ClearErrors
    FileOpen $Log "$INSTDIR\${LOG_NAME}" w
    ${If} ${Errors}
        StrCpy $Log ""
    ${Else}
        FileWriteWord $Log 0xFEFF ; UTF-16 byte-order mark
    ${EndIf}
    !insertmacro WRITE_LOG "${PRODUCT_NAME} ${VERSION}"

    ; The executable first: when it cannot be replaced, nothing else has changed.
    SetOverwrite try
    ClearErrors
    File "/oname=${EXE_NAME}" "${PROGRAM}"
    ${IfNot} ${Errors}
        File "/oname=WebView2Loader.dll" "${LOADER}"
    ${EndIf}
    SetOverwrite on
    ${If} ${Errors}
        StrCpy $R0 "$INSTDIR"
        !insertmacro WRITE_LOG "$(NotWritten)"
        FileClose $Log
        SetErrorLevel 5
        Abort "$(NotWritten)"
    ${EndIf}
    WriteUninstaller "$INSTDIR\uninstall.exe"

    CreateShortcut "$SMPROGRAMS\${SHORTCUT_NAME}" "$INSTDIR\${EXE_NAME}" "" "$INSTDIR\${EXE_NAME}" 0

    ; The scheme, per user: links open the installed program with the link as its one argument.
    WriteRegStr HKCU "${SCHEME_KEY}" "" "URL:${PRODUCT_NAME}"
    WriteRegStr HKCU "${SCHEME_KEY}" "URL Protocol" ""
    WriteRegStr HKCU "${SCHEME_KEY}\DefaultIcon" "" '"$INSTDIR\${EXE_NAME}",0'
    WriteRegStr HKCU "${SCHEME_KEY}\shell\open\command" "" '"$INSTDIR\${EXE_NAME}" "%1"'

    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT_NAME}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\${EXE_NAME}",0'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"

    ; Explorer reads scheme handlers afresh.
    System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)' ; SHCNE_ASSOCCHANGED

    Call FindEngine
    ${If} $R0 != ""
        !insertmacro WRITE_LOG "$(EngineFound)"
    ${Else}
        !insertmacro WRITE_LOG "$(EngineMissing)"
        MessageBox MB_OK|MB_ICONINFORMATION "$(EngineMissing)" /SD IDOK
    ${EndIf}
    FileClose $Log
SectionEnd

Section /o "$(DesktopSection)" DesktopSectionId
    SetShellVarContext current
    CreateShortcut "$DESKTOP\${SHORTCUT_NAME}" "$INSTDIR\${EXE_NAME}" "" "$INSTDIR\${EXE_NAME}" 0
SectionEnd

Section "un.$(ProgramSection)" UninstallSectionId
    SectionIn RO
    SetShellVarContext current

    Call un.EndRunningProgram
    ${If} $R9 != "1"
        DetailPrint "$(NotEnded)"
        SetErrorLevel 4
        Abort "$(NotEnded)"
    ${EndIf}

    Delete "$SMPROGRAMS\${SHORTCUT_NAME}"
    Delete "$DESKTOP\${SHORTCUT_NAME}"
    DeleteRegKey HKCU "${SCHEME_KEY}"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
    System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)' ; SHCNE_ASSOCCHANGED

    Delete "$INSTDIR\${EXE_NAME}"
    Delete "$INSTDIR\WebView2Loader.dll"
    Delete "$INSTDIR\${LOG_NAME}"
    Delete "$INSTDIR\uninstall.exe"
    ; Only when empty: anything the user put there stays.
    RMDir "$INSTDIR"
SectionEnd

Section /o "un.$(ProfileSection)" ProfileSectionId
    SetShellVarContext current
    RMDir /r "$LOCALAPPDATA\${IDENTIFIER}"
SectionEnd

Function un.onInit
    SetShellVarContext current
    ; /REMOVEPROFILE: a silent uninstall that also removes the user's data (the box on the page).
    ${GetParameters} $R0
    ClearErrors
    ${GetOptions} $R0 "/REMOVEPROFILE" $R1
    ${IfNot} ${Errors}
        !insertmacro SelectSection ${ProfileSectionId}
    ${EndIf}
FunctionEnd
