(* Binary trees *)
open Printf

type 'a tree =
  | Leaf
  | Node of 'a tree * 'a * 'a tree

let rec insert x = function
  | Leaf -> Node (Leaf, x, Leaf)
  | Node (l, v, r) as t ->
    if x < v then Node (insert x l, v, r)
    else if x > v then Node (l, v, insert x r)
    else t

let () =
  let t = List.fold_left (fun acc x -> insert x acc) Leaf [3; 1; 2] in
  printf "built %s with %d nodes\n" "tree" 3;
  ignore (t, 1.5e3, 'c', 0x1F)
