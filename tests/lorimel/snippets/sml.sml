(* Standard ML: factorial and a list *)
fun fact 0 = 1
  | fact n = n * fact (n - 1)

val xs = [1, 2, 3]
val total = foldl (op +) 0 xs
val _ = print ("fact 5 = " ^ Int.toString (fact 5) ^ "\n")
val c = #"a"
val r = 2.5
