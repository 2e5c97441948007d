' Show a greeting
Option Explicit
Dim name, count
name = "World"
count = 3
For i = 1 To count
    WScript.Echo "Hello, " & name & " " & i
Next
If count > 2 Then MsgBox "done " & 1.5
