#pragma once
// GIF writer: one image of any kind as a single-frame GIF89a stream.
//
// A Paletted image keeps its palette and index bytes. Any other image gets
// a palette of the first 256 distinct colours met in a row-by-row scan
// (8 bits per channel, alpha-premultiplied); every pixel is then mapped to
// the nearest palette colour in red, green and blue. There is no other
// quantisation and no dithering.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <rastra/image.hpp>
#include <rastra/stream.hpp>

namespace Rastra::GIF {

namespace LZW {

// The GIF flavour of LZW: codes packed least significant bit first, widths
// growing from min_code_size + 1 up to 12 bits, and a clear code whenever
// the next code would be 4095.
class Writer {
public:
    explicit Writer(uint32_t min_code_size);

    // Compresses the whole index sequence; the result is output(). Empty input
    // gives no code at all.
    void encode(std::span<const uint8_t> indices);
    // Appends one code of the current width.
    void emit_code(uint32_t code);
    // Moves the highest code on, widens codes when due, resets the dictionary
    // when the code space is used up; true when it reset.
    bool advance_code();

    const std::vector<uint8_t>& output() const { return output_; }

private:
    void reset_dictionary();

    uint32_t min_code_size_;
    uint32_t code_width_;
    uint32_t bit_buffer_ = 0;
    int32_t bit_count_ = 0;
    uint32_t top_code_;
    uint32_t width_limit_;
    uint32_t pending_code_ = UINT32_MAX;
    // Open-addressing table of (prefix << 8 | byte) << 12 | code; 0 is empty.
    std::vector<uint32_t> dictionary_;
    std::vector<uint8_t> output_;
};

}  // namespace LZW

class Writer {
public:
    // `io` is borrowed: the writer neither flushes nor closes it.
    Writer(OutputStream& io, const Image& image, std::optional<int32_t> transparent_index = {})
        : io_(io), image_(image), transparent_index_(transparent_index) {}

    // Writes the whole stream. Failures:
    //  - a Paletted image with more than 256 palette entries, or with an index
    //    byte beyond its palette: GIF::FormatError, nothing written;
    //  - width or height above 65535: OverflowError ("Arithmetic overflow")
    //    when that field is due (the signature, and for the height the width,
    //    are out already);
    //  - transparent_index outside 0..255: OverflowError when its byte is due;
    //  - an index image of 2^31 bytes or more: MemoryError, nothing written.
    void write();

private:
    OutputStream& io_;
    const Image& image_;
    std::optional<int32_t> transparent_index_;
};

// Writes the image as a GIF file (created or truncated).
void write(const std::string& path, const Image& image);

}  // namespace Rastra::GIF
