# A Mojo struct
struct Point:
    var x: Float64
    var y: Float64

    fn __init__(out self, x: Float64, y: Float64):
        self.x = x
        self.y = y

fn main():
    var p = Point(1.5, 2)
    if p.x > 1:
        print("point", p.x, True)
