(* Plot a few functions *)
square[x_] := x^2
data = Table[square[n], {n, 1, 10}];
Print["Sum: ", Total[data], 1.5];
If[Length[data] > 5, Print["long"], Print["short"]]
Plot[Sin[x], {x, 0, 2 Pi}]
