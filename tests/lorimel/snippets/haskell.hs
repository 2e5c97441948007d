{-# LANGUAGE OverloadedStrings #-}
module Main (main) where

import qualified Data.Map as Map
import Data.List (sortOn)

-- | Word frequencies.
data Freq = Freq { word :: String, count :: Int } deriving (Show, Eq)

{- block comment
   over lines -}
frequencies :: [String] -> [Freq]
frequencies ws = sortOn count [Freq w c | (w, c) <- Map.toList m]
  where m = Map.fromListWith (+) [(w, 1) | w <- ws]

main :: IO ()
main = do
  let xs = words "a b a\n"
  mapM_ print (frequencies xs)
  print (3.5 * 2, 'x', Just 0x1F `div` 2)
