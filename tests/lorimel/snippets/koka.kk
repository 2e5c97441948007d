// Koka with effects
effect ask
  ctl ask() : int

fun add-twice() : ask int
  ask() + ask()

fun main()
  with handler
    ctl ask() resume(21)
  println("result: " ++ add-twice().show ++ " " ++ 1.5.show)
