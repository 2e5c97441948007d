-- Greet the user
set userName to "Ada"
(* block comment *)
tell application "Finder"
    if (count of windows) > 2 then
        display dialog "Hello, " & userName
    end if
end tell
return 42
