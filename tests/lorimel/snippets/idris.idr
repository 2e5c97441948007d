module Main

-- Vectors know their length
data Vect : Nat -> Type -> Type where
  Nil  : Vect Z a
  (::) : a -> Vect k a -> Vect (S k) a

total
greet : String -> String
greet name = "Hello, " ++ name

main : IO ()
main = do putStrLn (greet "Idris")
          printLn 42
