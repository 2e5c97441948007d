; Hotkeys
#SingleInstance Force
count := 0
^j::
    count += 1
    MsgBox, % "Pressed " count " times"
    if (count > 3)
        return
Send, Hello 42
