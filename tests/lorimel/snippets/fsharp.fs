module Demo.Shapes

open System

/// A shape with an area.
type Shape =
    | Circle of radius: float
    | Rect of w: float * h: float

(* compute areas *)
let area shape =
    match shape with
    | Circle r -> Math.PI * r * r
    | Rect (w, h) -> w * h

let shapes = [ Circle 1.0; Rect (2.0, 3.5) ]
shapes |> List.map area |> List.sum |> printfn "total: %.2f\n"
let name = $"count {List.length shapes}"
