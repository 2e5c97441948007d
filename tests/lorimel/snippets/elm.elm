module Main exposing (main)

import Html exposing (text)

-- A greeting
greet : String -> Int -> String
greet name n =
    if n > 0 then "Hello, " ++ name ++ String.fromInt n else "bye"

{- block comment -}
main =
    text (greet "Elm" 42 ++ String.fromFloat 3.5)
