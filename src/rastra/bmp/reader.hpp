#pragma once
// BMP reading: uncompressed Windows bitmaps with an 8-bit palette, 24-bit or
// 32-bit pixels (bit fields only in the plain B, G, R, A layout), read front
// to back. Also the bitmap decoding inside ICO files.
#include <cstdint>
#include <memory>
#include <vector>

#include <rastra/decompression_guard.hpp>
#include <rastra/image.hpp>
#include <rastra/pixel_rows.hpp>
#include <rastra/stream.hpp>

namespace Rastra::BMP {

class Reader {
public:
    explicit Reader(InputStream& in) : in_(in) {}

    // A whole BMP file: Paletted (8-bit), RGBA (24-bit) or NRGBA (32-bit).
    std::unique_ptr<Image> decode();

    // Reads and checks the file and info headers (decode() starts so), up
    // to the palette or pixels; the size limits are check_limits().
    void read_header();
    // Refuses (MemoryError) a picture the decompression limits in effect
    // do not allow, as decode() does before it allocates the image.
    void check_limits() const;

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
    // Where the pixels start in the file (after read_header).
    uint64_t pixel_offset() const { return pixel_offset_; }

private:
    InputStream& in_;
    int32_t width_ = 0, height_ = 0;
    int bpp_ = 0;
    bool top_down_ = false;
    uint64_t pixel_offset_ = 0;
};

// The pixels of a 24-bit BMP as B, G, R rows, read from the stream one
// strip at a time as they are asked for (seeking: the stream must be
// seekable), so that a writer can convert the picture without an image
// buffer. `header` has read the headers of the file in `in`; its limits are
// checked here (MemoryError), ArgumentError for another bit depth. A strip
// missing from the stream raises EndOfFile when it is asked for.
class Rows24 final : public PixelRows {
public:
    Rows24(InputStream& in, const Reader& header);
    int32_t width() const override { return width_; }
    int32_t height() const override { return height_; }
    PixelLayout layout() const override { return PixelLayout::BGR; }
    // The strip as stored: no copy.
    RowStrip rows(int32_t y_begin, int32_t y_end) override;
    // Bytes of the stored pixel rows, padding included (offset + these =
    // the smallest whole file).
    uint64_t stored_bytes() const { return uint64_t(line_bytes_) * uint64_t(height_); }

private:
    InputStream& in_;
    int32_t width_, height_;
    bool top_down_;
    uint64_t offset_;
    size_t line_bytes_;
    std::vector<uint8_t> lines_;
};

}  // namespace Rastra::BMP
