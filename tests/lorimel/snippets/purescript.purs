module Main where

import Prelude
import Effect.Console (log)

-- | Add two numbers
add' :: Int -> Int -> Int
add' x y = x + y

main = do
  log ("Hello " <> show (add' 40 2))
  let z = 3.5 in log (show z)
