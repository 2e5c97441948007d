import Foundation

/// A shape with an area.
protocol Shape {
    var area: Double { get }
}

struct Circle: Shape {
    let radius: Double
    var area: Double { return .pi * radius * radius }
}

// Print every area
func report(_ shapes: [Shape]) {
    for (i, s) in shapes.enumerated() where s.area > 0.5 {
        print("Shape \(i): \(s.area)\n")
    }
    guard let first = shapes.first else { return }
    _ = first as? Circle ?? nil
}

let count = 0x1F + 42
