#pragma once
// Pixel rows handed from a reader to a writer a strip at a time, for a
// conversion that never holds the whole picture: no image buffer to fill
// and touch, and memory of a few rows instead of the picture.
#include <cstdint>
#include <span>

namespace Rastra {

// The bytes of one 8-bit pixel: R, G, B and one the consumer ignores, or
// B, G, R (as BMP files store them).
enum class PixelLayout { RGBX, BGR };

inline int32_t bytes_per_pixel(PixelLayout layout) { return layout == PixelLayout::BGR ? 3 : 4; }

// Rows handed out by a source: row y_begin + i of the strip asked for
// starts at bytes.data() + first + i * stride, inside `bytes` (a negative
// stride for rows stored bottom first).
struct RowStrip {
    std::span<const uint8_t> bytes;
    int64_t first = 0;
    int64_t stride = 0;
};

// 8-bit pixels row by row from the top.
class PixelRows {
public:
    virtual ~PixelRows() = default;
    virtual int32_t width() const = 0;
    virtual int32_t height() const = 0;
    virtual PixelLayout layout() const { return PixelLayout::RGBX; }
    // Rows y_begin to y_end - 1 (0 <= y_begin < y_end <= height), each
    // width x bytes_per_pixel(layout()) bytes; valid until the next call.
    // Consumers ask for strips from the top down, and check that every row
    // lies inside the bytes.
    virtual RowStrip rows(int32_t y_begin, int32_t y_end) = 0;
};

}  // namespace Rastra
