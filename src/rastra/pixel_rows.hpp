#pragma once
// Pixel rows handed from a reader to a writer a strip at a time, for a
// conversion that never holds the whole picture: no image buffer to fill
// and touch, and memory of a few rows instead of the picture.
#include <cstdint>
#include <span>

namespace Rastra {

// 8-bit pixels of four bytes, R, G, B and one the consumer ignores, row by
// row from the top.
class PixelRows {
public:
    virtual ~PixelRows() = default;
    virtual int32_t width() const = 0;
    virtual int32_t height() const = 0;
    // Rows y_begin to y_end - 1 (0 <= y_begin < y_end <= height), each
    // 4 x width bytes, one after the other; valid until the next call.
    // Consumers ask for strips from the top down; sources may be faster so.
    virtual std::span<const uint8_t> rows(int32_t y_begin, int32_t y_end) = 0;
};

}  // namespace Rastra
