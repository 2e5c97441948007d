#pragma once
// TIFF writer: little-endian TIFF 6.0 with one image file directory and
// the whole image in one strip, stored uncompressed, as a zlib stream
// (Deflate) or in TIFF's LZW code. Samples are written as the image holds
// them (8 or 16 bits, premultiplied or straight alpha, palette indices with
// a 16-bit colour map); every other kind becomes 8-bit premultiplied RGBA.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <rastra/image.hpp>
#include <rastra/stream.hpp>

namespace Rastra::TIFF {

enum class Compression : int32_t { None = 0, Deflate = 1, LZW = 2 };

namespace LZW {

// TIFF LZW: codes packed most significant bit first, 9 to 12 bits wide,
// widening one code early as TIFF readers expect. When the table is full a
// Clear code starts a fresh table.
class Writer {
public:
    std::vector<uint8_t> encode(std::span<const uint8_t> input);

private:
    void emit(uint32_t code);
    void reset_table();

    static constexpr uint16_t kClearCode = 256;
    static constexpr uint16_t kEoiCode = 257;
    uint16_t next_code_ = 258;
    uint16_t code_limit_ = 512;
    int32_t code_width_ = 9;
    // Open addressing over (prefix code << 8 | byte) -> code; slots hold
    // key << 12 | code, 0 when empty (no key with code 0 is ever stored).
    std::vector<uint32_t> table_;
    std::vector<uint8_t> output_;
    uint32_t bit_buffer_ = 0;
    uint32_t bit_count_ = 0;
};

}  // namespace LZW

class Writer {
public:
    // One directory entry before it is encoded; a RATIONAL takes two values.
    struct IFDEntry {
        uint32_t tag;
        uint32_t data_type;  // 1 BYTE, 2 ASCII, 3 SHORT, 4 LONG, 5 RATIONAL
        std::vector<uint32_t> values;
    };

    // `io` is borrowed: written front to back, never flushed or closed.
    // Any compression value other than Deflate and LZW writes uncompressed.
    Writer(OutputStream& io, const Image& image, Compression compression = Compression::None)
        : io_(io), image_(image), compression_(compression) {}

    // Writes the complete file. Failures raise OverflowError or IndexError
    // (see the .cpp) and leave the bytes written so far in `io`.
    void write();

    // The uncompressed strip: rows top to bottom.
    static void write_strip(const Image& image, OutputStream& dst, int32_t width, int32_t height);
    // The directory and the values that do not fit into their entries.
    void write_ifd(int32_t ifd_offset, int32_t width, int32_t height);

private:
    OutputStream& io_;
    const Image& image_;
    Compression compression_;
};

// Writes the image as an uncompressed TIFF file (created or truncated).
void write(const std::string& path, const Image& image, Compression compression = Compression::None);

}  // namespace Rastra::TIFF
