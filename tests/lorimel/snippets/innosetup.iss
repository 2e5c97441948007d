; Demo installer
#define AppVersion "1.2"
[Setup]
AppName=Demo
AppVersion={#AppVersion}
DefaultDirName={autopf}\Demo

[Files]
Source: "demo.exe"; DestDir: "{app}"

[Code]
function InitializeSetup(): Boolean;
begin
  Result := True;
end;
