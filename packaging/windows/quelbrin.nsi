; The Windows installer, Quelbrin-VERSION-setup.exe: Simplified Chinese pages,
; the program in Program Files, a Start-menu shortcut, an uninstaller and an
; entry in "Apps and Features". scripts/package makes it:
;
;   makensis -INPUTCHARSET UTF8 -DVERSION=1.00 -DFILE_VERSION=1.0.0.0
;            -DSTAGE=folder -DICON=quelbrin.ico -DOUTFILE=setup.exe quelbrin.nsi
;
; STAGE holds Quelbrin.exe (64-bit) and the texts of the portable zip.
; The installer asks for administrator rights for itself; the program it
; installs keeps its own manifest, which runs it with the rights of whoever
; starts it. /S installs and uninstalls without a window.
;
; Neither replaces nor removes a running program: both find its main window
; (class QuelbrinMain) first and ask for it to be closed, and, silent or
; cancelled, end with exit code 32 (ERROR_SHARING_VIOLATION: the file is in
; use) having changed nothing. A file that cannot be written is asked about
; likewise, with the same exit code.

; With -DSIGN_CERT=CERT -DSIGN_KEY=KEY -DSIGN_TIME=SECONDS -DSIGNER=
; authenticode-sign the uninstaller is signed as it is written into the
; installer; scripts/package signs the installer itself afterwards.
!ifdef SIGN_CERT
  !uninstfinalize '"${SIGNER}" "${SIGN_CERT}" "${SIGN_KEY}" ${SIGN_TIME} "%1"' = 0
!endif

Unicode true
; A 64-bit installer for the 64-bit program: Windows 7 SP1 x64 and later.
Target amd64-unicode
SetCompressor /SOLID lzma
; No file times in the installer: the same files give the same bytes.
SetDateSave off
RequestExecutionLevel admin
ManifestDPIAware true
ManifestSupportedOS all

!include MUI2.nsh
!include LogicLib.nsh
!include WinVer.nsh

!define PRODUCT "Quelbrin"
!define PUBLISHER "Quelbrin"
!define HOME_PAGE "https://quelbrin.example.org/"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Quelbrin"
; The main window's class (ui/main/win32/main_window.cpp).
!define MAIN_WINDOW_CLASS "QuelbrinMain"
!define IN_USE 32

Name "${PRODUCT}"
Caption "${PRODUCT} ${VERSION} 安装"
UninstallCaption "${PRODUCT} ${VERSION} 卸载"
BrandingText "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${FILE_VERSION}"
VIFileVersion "${FILE_VERSION}"
VIAddVersionKey /LANG=2052 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=2052 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=2052 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=2052 "FileDescription" "${PRODUCT} ${VERSION} 安装程序"
VIAddVersionKey /LANG=2052 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=2052 "LegalCopyright" "Copyright (C) 2008 Quelbrin. Licensed under GPL-3.0-or-later."

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING

!define MUI_WELCOMEPAGE_TEXT "此程序将把 ${PRODUCT} ${VERSION} 安装到你的计算机上。$\r$\n$\r$\n${PRODUCT} 修改系统的 Hosts 文件，使指定的网址无法访问。修改 Hosts 文件需要管理员权限：请右键单击它的图标，选择“以管理员身份运行”。$\r$\n$\r$\n$_CLICK"
!insertmacro MUI_PAGE_WELCOME
; The GPL asks for no acceptance to run the program.
!define MUI_LICENSEPAGE_TEXT_BOTTOM "${PRODUCT} 是自由软件，按 GNU 通用公共许可证第 3 版或（由你选择）任何更新的版本发布。使用本程序不必接受这份许可证；复制、修改或分发本程序时须遵守它。"
!define MUI_LICENSEPAGE_BUTTON "下一步(&N) >"
!insertmacro MUI_PAGE_LICENSE "${STAGE}\LICENSE.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_TEXT "${PRODUCT} 已安装。可在“开始”菜单中找到它。$\r$\n$\r$\n修改 Hosts 文件前，请右键单击它，选择“以管理员身份运行”。使用说明见安装文件夹中的“说明.txt”。"
!insertmacro MUI_PAGE_FINISH

; The page's heading says what is uninstalled; the text, what stays.
!define MUI_UNCONFIRMPAGE_TEXT_TOP "Hosts 文件和它的副本（hosts.quelbrin-previous、hosts.quelbrin-original）保留原样：已屏蔽的网址在卸载后仍然无法访问。要解除屏蔽，请在卸载前用 ${PRODUCT} 解开它们，或者按“说明.txt”放回 Hosts 文件的副本。"
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "SimpChinese"

; NSIS's own box for a file it cannot write names English buttons. It is
; not shown (SetOverwrite try and QUELBRIN_INSTALL_FILE below), and is
; worded for the buttons it has should it ever be.
LangString ^FileError ${LANG_SIMPCHINESE} "无法写入文件：$\r$\n$\t$\"$0$\"$\r$\n单击“中止”停止安装，“重试”再试一次，“忽略”跳过这个文件。"
LangString ^FileError_NoIgnore ${LANG_SIMPCHINESE} "无法写入文件：$\r$\n$\t$\"$0$\"$\r$\n单击“重试”再试一次，“取消”停止安装。"

; Waits, asking, until no Quelbrin runs; quits with exit code IN_USE when
; the box is cancelled or no one can be asked (/S). Before any change: in
; .onInit and un.onInit, and again before the first file, as the program
; may have been started while the pages were shown.
!macro QUELBRIN_CLOSED_OR_QUIT WHAT
  ${Do}
    FindWindow $0 "${MAIN_WINDOW_CLASS}"
    ${If} $0 == 0
      ${Break}
    ${EndIf}
    ${If} ${Cmd} `MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${PRODUCT} 正在运行。请先关闭它（所有 ${PRODUCT} 窗口），再单击“重试”；单击“取消”退出${WHAT}，不做任何更改。" /SD IDCANCEL IDCANCEL`
      SetErrorLevel ${IN_USE}
      Quit
    ${EndIf}
  ${Loop}
!macroend

; File, with a box of its own for a file that cannot be written: "重试" tries
; again, "取消" stops the installation with exit code IN_USE.
!macro QUELBRIN_INSTALL_FILE SOURCE NAME
  ${Do}
    ClearErrors
    File "/oname=${NAME}" "${SOURCE}"
    ${IfNot} ${Errors}
      ${Break}
    ${EndIf}
    ${If} ${Cmd} `MessageBox MB_RETRYCANCEL|MB_ICONSTOP "无法写入文件：$\r$\n$\r$\n$INSTDIR\${NAME}$\r$\n$\r$\n它可能正被其他程序使用。单击“重试”再试一次，单击“取消”停止安装。" /SD IDCANCEL IDCANCEL`
      SetErrorLevel ${IN_USE}
      Abort
    ${EndIf}
  ${Loop}
!macroend

Function .onInit
  ${If} ${AtLeastWin7}
    ${If} ${IsWin7}
    ${AndIfNot} ${AtLeastServicePack} 1
      Call TooOld
    ${EndIf}
  ${Else}
    Call TooOld
  ${EndIf}
  SetRegView 64
  !insertmacro QUELBRIN_CLOSED_OR_QUIT "安装"
FunctionEnd

Function TooOld
  MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} 需要 64 位的 Windows 7 SP1 或更新的 Windows。" /SD IDOK
  Quit
FunctionEnd

Function un.onInit
  SetRegView 64
  !insertmacro QUELBRIN_CLOSED_OR_QUIT "卸载"
FunctionEnd

Section "${PRODUCT}" SecProgram
  SectionIn RO
  !insertmacro QUELBRIN_CLOSED_OR_QUIT "安装"
  SetOutPath "$INSTDIR"
  SetOverwrite try
  !insertmacro QUELBRIN_INSTALL_FILE "${STAGE}\Quelbrin.exe" Quelbrin.exe
  !insertmacro QUELBRIN_INSTALL_FILE "${STAGE}\LICENSE.txt" LICENSE.txt
  !insertmacro QUELBRIN_INSTALL_FILE "${STAGE}\guide.txt" 说明.txt
  !insertmacro QUELBRIN_INSTALL_FILE "${STAGE}\Scintilla-License.txt" Scintilla-License.txt
  !insertmacro QUELBRIN_INSTALL_FILE "${STAGE}\MinGW-w64-runtime.txt" MinGW-w64-runtime.txt
  !insertmacro QUELBRIN_INSTALL_FILE "${STAGE}\winpthreads.txt" winpthreads.txt
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; For every user of the machine.
  SetShellVarContext all
  CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\Quelbrin.exe" "" "$INSTDIR\Quelbrin.exe" 0

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Quelbrin.exe,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "URLInfoAbout" "${HOME_PAGE}"
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ; In KiB, as "Apps and Features" shows it.
  SectionGetSize ${SecProgram} $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

; Takes away what the installer put in place, file by file, and nothing of
; the user's: the hosts file, its copies and the user's data folder stay.
Section "Uninstall"
  !insertmacro QUELBRIN_CLOSED_OR_QUIT "卸载"
  SetShellVarContext all
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$INSTDIR\Quelbrin.exe"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\说明.txt"
  Delete "$INSTDIR\Scintilla-License.txt"
  Delete "$INSTDIR\MinGW-w64-runtime.txt"
  Delete "$INSTDIR\winpthreads.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DetailPrint "Hosts 文件和它的副本（hosts.quelbrin-previous、hosts.quelbrin-original）保留原样。"
SectionEnd
