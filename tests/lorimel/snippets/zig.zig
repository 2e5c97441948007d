const std = @import("std");

/// Adds two numbers.
pub fn add(a: i32, b: i32) i32 {
    return a + b;
}

const Point = struct {
    x: f32 = 0.0,
    y: f32 = 0.0,
};

pub fn main() !void {
    const stdout = std.io.getStdOut().writer();
    // print the sum
    try stdout.print("sum: {d}\n", .{add(2, 0x10)});
    var p = Point{ .x = 1.5 };
    p.y = @as(f32, 2);
    const text =
        \\multi-line
        \\string
    ;
    _ = text;
}
