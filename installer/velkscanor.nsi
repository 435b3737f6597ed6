; The Windows installer: for the current user only, no questions asked, the program started when
; it is done. It waits for the program it replaces to end.
;
;   setup.exe             its progress page, which stays until closed
;   setup.exe /PASSIVE    its progress page, which closes itself (the updater's hand-over)
;   setup.exe /S          nothing shown at all
;
;   makensis -DVERSION=<x.y.z> -DSTAGE=<folder with velkscanor.exe and datas\> -DICON=<icon.ico>
;            -DOUTFILE=<setup.exe> velkscanor.nsi
Target amd64-unicode
!include FileFunc.nsh
!include LogicLib.nsh
!ifndef VERSION | STAGE | ICON | OUTFILE
  !error "VERSION, STAGE, ICON and OUTFILE must be defined"
!endif

!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\velkscanor"

Name "Velkscanor"
; The program speaks Chinese, and so do the installer's and the uninstaller's pages and buttons.
LoadLanguageFile "${NSISDIR}\Contrib\Language files\SimpChinese.nlf"
; In place of NSIS's own name and version at the foot of the page.
BrandingText "Velkscanor ${VERSION}"
OutFile "${OUTFILE}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\Velkscanor"
SetCompressor /SOLID lzma
Icon "${ICON}"
UninstallIcon "${ICON}"
AutoCloseWindow false
ShowInstDetails nevershow
ShowUninstDetails nevershow
Page instfiles
UninstPage instfiles

Var passive

Function .onInit
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/PASSIVE" $1
  ${IfNot} ${Errors}
    StrCpy $passive 1
  ${EndIf}
FunctionEnd

Section
  ${If} $passive == 1
    SetAutoClose true
  ${EndIf}
  SetOutPath "$INSTDIR"
  ; A running copy (an update hands over to us and then ends) may hold its file a moment longer.
  StrCpy $0 0
  retry:
    ClearErrors
    Delete "$INSTDIR\velkscanor.exe"
    IfErrors 0 install
    IntOp $0 $0 + 1
    IntCmp $0 60 install
    Sleep 500
    Goto retry
  install:
  SetOverwrite on
  File "${STAGE}\velkscanor.exe"
  RMDir /r "$INSTDIR\datas"
  SetOutPath "$INSTDIR\datas"
  File /r "${STAGE}\datas\*.*"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\Velkscanor.lnk" "$INSTDIR\velkscanor.exe"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayName" "Velkscanor"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayIcon" "$INSTDIR\velkscanor.exe"
  WriteRegStr HKCU "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINST_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoRepair" 1
  Exec '"$INSTDIR\velkscanor.exe"'
SectionEnd

Section "Uninstall"
  Delete "$INSTDIR\velkscanor.exe"
  RMDir /r "$INSTDIR\datas"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\Velkscanor.lnk"
  DeleteRegKey HKCU "${UNINST_KEY}"
  DeleteRegValue HKCU "Software\Microsoft\Windows\CurrentVersion\Run" "velkscanor"
SectionEnd
