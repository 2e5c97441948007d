; Show a message
#include <MsgBoxConstants.au3>
Local $iCount = 3
For $i = 1 To $iCount
    ConsoleWrite("Line " & $i & @CRLF)
Next
If $iCount > 2 Then MsgBox($MB_OK, "Done", 'Count: ' & 1.5)
