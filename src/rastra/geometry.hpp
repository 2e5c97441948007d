#pragma once
// Points and half-open rectangles in image coordinates.
#include <algorithm>
#include <cstdint>

#include <rastra/checked.hpp>

namespace Rastra {

struct Point {
    int32_t x = 0;
    int32_t y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

// (x, y) lies inside when min.x <= x < max.x and min.y <= y < max.y.
struct Rectangle {
    Point min;
    Point max;

    Rectangle() = default;
    // Kept exactly as given (not normalised): image constructors need to see
    // a negative size to refuse it.
    Rectangle(int32_t x0, int32_t y0, int32_t x1, int32_t y1) : min{x0, y0}, max{x1, y1} {}
    Rectangle(Point a, Point b) : min(a), max(b) {}

    // A rectangle spanned by two corners, smaller coordinates in min.
    static Rectangle from_corners(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
        return Rectangle(std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1));
    }

    int32_t width() const { return Checked::sub(max.x, min.x); }
    int32_t height() const { return Checked::sub(max.y, min.y); }
    bool contains(int32_t x, int32_t y) const { return min.x <= x && x < max.x && min.y <= y && y < max.y; }
    bool empty() const { return static_cast<int64_t>(max.x) - min.x <= 0 || static_cast<int64_t>(max.y) - min.y <= 0; }
    friend bool operator==(const Rectangle&, const Rectangle&) = default;
};

}  // namespace Rastra
