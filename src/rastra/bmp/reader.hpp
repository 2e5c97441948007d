#pragma once
// BMP reading: uncompressed Windows bitmaps with an 8-bit palette, 24-bit or
// 32-bit pixels (bit fields only in the plain B, G, R, A layout), read front
// to back. Also the bitmap decoding inside ICO files.
#include <cstdint>
#include <memory>

#include <rastra/decompression_guard.hpp>
#include <rastra/image.hpp>
#include <rastra/stream.hpp>

namespace Rastra::BMP {

class Reader {
public:
    explicit Reader(InputStream& in) : in_(in) {}

    // A whole BMP file: Paletted (8-bit), RGBA (24-bit) or NRGBA (32-bit).
    std::unique_ptr<Image> decode();

    // A headerless bitmap inside an ICO file, the stream at its info header:
    // 1- to 8-bit palettes (color_count entries, or 2^bits when 0), 24 and
    // 32 bits; the height counts the AND mask, which is not read; a palette
    // or colour bitmap cut short is an error. The pixel buffer is counted against
    // `guard` before it is allocated. Errors are ICO::FormatError.
    static std::unique_ptr<Image> decode_pixels(InputStream& in, int32_t color_count, DecompressionGuard::Guard& guard);

    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    int bits_per_pixel() const { return bpp_; }
    bool top_down() const { return top_down_; }

private:
    InputStream& in_;
    int32_t width_ = 0, height_ = 0;
    int bpp_ = 0;
    bool top_down_ = false;
};

}  // namespace Rastra::BMP
