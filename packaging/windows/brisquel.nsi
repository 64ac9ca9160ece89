; The Windows installer: a per-user install of the staged package folder,
; with a Start menu entry, a "Send to" entry and an uninstaller listed under
; Apps. Built by scripts/package-windows.sh, which passes
;
;   VERSION        the program's version, such as 0.1.0
;   STAGE_DIR      the staged package folder (the zip's Brisquel folder)
;   STAGED_BYTES   the size of its files together
;   ICON           the program's icon (.ico)
;   WELCOME_BITMAP the picture beside the first and the last page (164x314
;                  BMP)
;   LICENCE_FILE   the licence page's text
;   REMOVE_LIST    an include of the Delete and RMDir lines that remove
;                  exactly the staged files and folders from $INSTDIR
;   OUT_FILE       the installer to write
;
; Only what Debian's nsis ships is used: the 64-bit Unicode stubs (this
; machine's 64-bit Wine starts no 32-bit program), Modern UI 2 and the
; plug-ins it needs.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"

!define PRODUCT "Brisquel"
!define PUBLISHER "Torvane"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Brisquel"
!define START_MENU_LINK "$SMPROGRAMS\Brisquel.lnk"
!define SEND_TO_LINK "$SENDTO\Brisquel (caption videos).lnk"
!define UNINSTALLER "uninstall.exe"

Name "${PRODUCT}"
Caption "${PRODUCT} ${VERSION} Setup"
UninstallCaption "${PRODUCT} ${VERSION} Uninstall"
BrandingText "${PUBLISHER} ${PRODUCT} ${VERSION}"
OutFile "${OUT_FILE}"
; A folder the user may write to: the program writes its log beside itself.
InstallDir "$LOCALAPPDATA\Programs\Brisquel"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} ${VERSION} Setup"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright 2026 Torvane. All rights reserved."
VIAddVersionKey /LANG=1033 "OriginalFilename" "Brisquel-${VERSION}-x64-setup.exe"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_WELCOMEFINISHPAGE_BITMAP "${WELCOME_BITMAP}"

!define MUI_WELCOMEPAGE_TEXT "Brisquel burns a caption into camera recordings: the camera's name, the date and a running clock, read from the record the recorder keeps inside each MP4 video.$\r$\n$\r$\nSetup installs it for you alone; it needs no administrator rights. It adds Brisquel to the Start menu and to the $\"Send to$\" menu of Explorer's right-click on folders and videos.$\r$\n$\r$\nClick Next to continue."
!insertmacro MUI_PAGE_WELCOME

; The GPL asks for no acceptance to run the program, so the page only shows
; it and goes on with Next.
!define MUI_LICENSEPAGE_TEXT_TOP "Brisquel comes with FFmpeg, which is under the GNU GPL."
!define MUI_LICENSEPAGE_TEXT_BOTTOM "The licences of everything installed are also in the $\"licenses$\" folder of the installation. Click Next to continue."
!define MUI_LICENSEPAGE_BUTTON "$(^NextBtn)"
!insertmacro MUI_PAGE_LICENSE "${LICENCE_FILE}"

!define MUI_DIRECTORYPAGE_TEXT_TOP "Setup will install Brisquel in the following folder, where it also keeps its log. To install it elsewhere, click Browse and select another folder you may write to. Click Install to start the installation."
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE RefuseWhileRunningHere
!insertmacro MUI_PAGE_DIRECTORY

!insertmacro MUI_PAGE_INSTFILES

!define MUI_FINISHPAGE_TEXT "Brisquel has been installed.$\r$\n$\r$\nTo caption videos, select folders or videos in Explorer, right-click them and choose Send to > Brisquel (caption videos). Each video gets its captioned copy in a folder with_overlay beside it."
!define MUI_FINISHPAGE_TEXT_LARGE
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\README.txt"
!define MUI_FINISHPAGE_SHOWREADME_TEXT "Show the README"
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

; Sets the error flag when brisquel.exe in folder $R0 is running. Windows
; refuses to delete the image of a running program, and so does Wine (which
; lets one write to it), so the test marks the file for deletion and, when
; that succeeds, takes the mark back before the file is closed.
!macro DEFINE_IS_RUNNING PREFIX
  Function ${PREFIX}IsRunning
    ClearErrors
    ${IfNot} ${FileExists} "$R0\brisquel.exe"
      Return
    ${EndIf}
    StrCpy $2 "$R0\brisquel.exe"
    ; DELETE access, sharing everything, OPEN_EXISTING.
    System::Call 'kernel32::CreateFileW(w r2, i 0x10000, i 7, p 0, i 3, i 0, p 0) p .r3'
    ${If} $3 = -1
      SetErrors
      Return
    ${EndIf}
    ; FileDispositionInfo: DeleteFile TRUE, then FALSE again.
    System::Call 'kernel32::SetFileInformationByHandle(p r3, i 4, *i 1, i 1) i .r4'
    ${If} $4 <> 0
      System::Call 'kernel32::SetFileInformationByHandle(p r3, i 4, *i 0, i 1)'
    ${EndIf}
    System::Call 'kernel32::CloseHandle(p r3)'
    ${If} $4 = 0
      SetErrors
    ${EndIf}
  FunctionEnd

  ; Asks to close brisquel.exe in $R0 until it is closed; returns with the
  ; error flag set when the user cancels (always, when silent).
  Function ${PREFIX}WaitUntilClosed
    ${Do}
      Call ${PREFIX}IsRunning
      ${IfNot} ${Errors}
        Return
      ${EndIf}
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "Brisquel is running from $R0.$\r$\n$\r$\nClose its window (or wait until it has finished), then click Retry." /SD IDCANCEL IDRETRY retry
      SetErrors
      Return
      retry:
    ${Loop}
  FunctionEnd
!macroend
!insertmacro DEFINE_IS_RUNNING ""
!insertmacro DEFINE_IS_RUNNING "un."

; The folder of an earlier installation, or "".
Function PreviousFolder
  ReadRegStr $R0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${IfNot} ${FileExists} "$R0\${UNINSTALLER}"
    StrCpy $R0 ""
  ${EndIf}
FunctionEnd

Function RefuseWhileRunningHere
  StrCpy $R0 "$INSTDIR"
  Call WaitUntilClosed
  ${If} ${Errors}
    Abort
  ${EndIf}
FunctionEnd

; Nothing is changed while a program of either folder runs: the files of a
; running program cannot be replaced, and the folder would be left half of
; one version and half of the other.
Function RefuseWhileAnyRuns
  Call PreviousFolder
  ${If} $R0 != ""
    Call WaitUntilClosed
    ${If} ${Errors}
      Goto refused
    ${EndIf}
  ${EndIf}
  StrCpy $R0 "$INSTDIR"
  Call WaitUntilClosed
  ${If} ${Errors}
    Goto refused
  ${EndIf}
  Return
  refused:
    DetailPrint "Nothing was changed: Brisquel is running from $R0."
    SetErrorLevel 3
    Abort
FunctionEnd

Section "Brisquel" SecMain
  SetShellVarContext current
  Call RefuseWhileAnyRuns

  ; An earlier installation's uninstaller removes its files (those of an
  ; older version included), its shortcuts and its entry; the log stays.
  ; Run in place (_?=), it is waited for and leaves itself behind.
  Call PreviousFolder
  ${If} $R0 != ""
    DetailPrint "Removing the earlier installation in $R0"
    ExecWait '"$R0\${UNINSTALLER}" /S _?=$R0' $R1
    ${If} $R1 != 0
      DetailPrint "The earlier uninstaller failed (exit status $R1)."
      SetErrorLevel 4
      Abort
    ${EndIf}
    Delete "$R0\${UNINSTALLER}"
    RMDir "$R0"
  ${EndIf}

  SetOutPath "$INSTDIR"
  File /r "${STAGE_DIR}\*"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

  ; The shortcuts start the program in its own folder; "Send to" passes
  ; each selected folder and video as an argument of its own.
  CreateShortcut "${START_MENU_LINK}" "$INSTDIR\brisquel.exe" "" \
      "$INSTDIR\brisquel.exe" 0 SW_SHOWNORMAL "" "Caption camera recordings"
  CreateShortcut "${SEND_TO_LINK}" "$INSTDIR\brisquel.exe" "" \
      "$INSTDIR\brisquel.exe" 0 SW_SHOWNORMAL "" "Caption camera recordings"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\brisquel.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ; What was installed, not the log and whatever else the folder holds.
  ${GetSize} "$INSTDIR" "/M=${UNINSTALLER} /S=0B /G=0" $0 $1 $2
  IntOp $0 $0 + ${STAGED_BYTES}
  IntOp $0 $0 / 1024
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Function un.onInit
  SetShellVarContext current
  StrCpy $R0 "$INSTDIR"
  Call un.WaitUntilClosed
  ${If} ${Errors}
    SetErrorLevel 3
    Quit
  ${EndIf}
FunctionEnd

; Removes what the installer put there and nothing else: the log and
; whatever the user keeps in the folder stay, and so does the folder then.
Section "Uninstall"
  Delete "${START_MENU_LINK}"
  Delete "${SEND_TO_LINK}"
  !include "${REMOVE_LIST}"
  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
