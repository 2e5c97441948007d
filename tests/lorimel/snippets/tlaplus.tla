---- MODULE Counter ----
EXTENDS Naturals
VARIABLE x
\* the initial state
Init == x = 0
Next == x < 10 /\ x' = x + 1
(* block comment *)
Spec == Init /\ [][Next]_x
Label == "counter"
====
