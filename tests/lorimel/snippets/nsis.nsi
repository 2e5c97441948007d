; Installer script
!include "MUI2.nsh"
Name "Demo"
OutFile "demo-setup.exe"
InstallDir "$PROGRAMFILES\Demo"
Var Count
Section "Main"
    SetOutPath $INSTDIR
    File "demo.exe"
    StrCpy $Count 3
    MessageBox MB_OK "Installed ${VERSION}"
SectionEnd
