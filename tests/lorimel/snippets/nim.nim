# A tiny Nim program
import strutils

proc greet(name: string, times = 2): string =
  ## Doc comment
  result = ""
  for i in 0 ..< times:
    result.add "Hello, " & name & "!\n"

let n = 42'i32
echo greet("Nim"), n, 'x', 3.14
