#pragma once
// PNG reading and writing.
//
// Reader: the chunk layer (signature, chunk order, CRC-32 of every chunk,
// IHDR, PLTE, tRNS, IDAT, IEND; every other chunk is checked and skipped, no
// gamma or colour correction) and the pixel decoding (filters, Adam7, every
// colour type and bit depth). The image data is never gathered in memory:
// the IDAT payloads stream into the decompressor chunk after chunk.
//
// Writer: colour type and depth chosen from the image, one adaptive filter
// per row, one zlib stream cut into IDAT chunks of 65536 bytes.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include <rastra/decompression_guard.hpp>
#include <rastra/image.hpp>
#include <rastra/stream.hpp>

namespace Rastra::PNG {

// 89 50 4E 47 0D 0A 1A 0A.
extern const std::array<uint8_t, 8> SIGNATURE;

enum class ColorType : uint8_t { Grayscale = 0, Truecolor = 2, Indexed = 3, GrayscaleAlpha = 4, TruecolorAlpha = 6 };
enum class InterlaceType : uint8_t { None = 0, Adam7 = 1 };
enum class FilterType : uint8_t { None = 0, Sub = 1, Up = 2, Average = 3, Paeth = 4 };

// Accepted (colour type, bit depth) pairs; 0 is none.
enum class ColorBit : uint8_t { None = 0, G1, G2, G4, G8, GA8, TC8, P1, P2, P4, P8, TCA8, G16, GA16, TC16, TCA16 };

enum class DecodingStage : uint8_t { Start, IHDRSeen, PLTESeen, TRNSSeen, IDATSeen, IENDSeen, Skip };

// One Adam7 pass.
struct InterlaceScan {
    int32_t x_factor, y_factor, x_offset, y_offset;
};
extern const std::array<InterlaceScan, 7> ADAM7;

// Running CRC-32 of one chunk (type and data).
class CRC {
public:
    void reset() { value_ = 0; }
    void update(std::span<const uint8_t> bytes);
    uint32_t value() const { return value_; }

private:
    uint32_t value_ = 0;
};

// The state of one decode. It is itself the stream that serves the IDAT
// payload to the decompressor.
class Reader : public InputStream {
public:
    explicit Reader(InputStream& source, std::optional<DecompressionGuard::Config> config = std::nullopt);

    // Reads and checks the 8-byte signature.
    void check_signature();
    // Reads and handles one chunk.
    void parse_chunk();
    DecodingStage stage() const { return stage_; }
    // The decoded image (none before the image data has been read).
    std::unique_ptr<Image> take_image() { return std::move(image_); }

    // IDAT payload stream.
    size_t read(std::span<uint8_t> buf) override;
    void seek(uint64_t) override { throw StreamError("Unable to seek"); }
    uint64_t tell() const override { return 0; }
    // The reader is read-only: always throws IOError "Can't write to PNG::Reader".
    void write(std::span<const uint8_t> bytes);

    // The image of one pass (pass 0 for a non-interlaced image) read from the
    // decompressed stream, none for an empty Adam7 pass; with allocate_only a
    // blank full-size image, nothing read.
    std::unique_ptr<PixelBuffer> decode_pixels(InputStream& data, int pass, bool allocate_only);

    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    ColorBit color_bit() const { return cb_; }
    const Color::PalettePtr& palette() const { return palette_; }

private:
    void read_fixed(size_t n);
    void check_crc();
    void skip_chunk(uint32_t length);
    void handle_ihdr(uint32_t length);
    void handle_plte(uint32_t length);
    void handle_trns(uint32_t length);
    void handle_idat(uint32_t length);
    void handle_iend(uint32_t length);
    std::unique_ptr<PixelBuffer> make_image(int32_t w, int32_t h) const;
    int32_t output_bytes_per_pixel() const;
    void store_row(PixelBuffer& img, const uint8_t* samples, int32_t y, int32_t w);

    InputStream& src_;
    std::unique_ptr<Image> image_;
    int32_t width_ = 0, height_ = 0;
    uint8_t depth_ = 0;
    CRC crc_;
    Color::PalettePtr palette_;
    ColorBit cb_ = ColorBit::None;
    DecodingStage stage_ = DecodingStage::Start;
    uint32_t idat_remaining_ = 0;
    std::array<uint8_t, 768> scratch_{};
    uint8_t interlace_ = 0;
    bool transparent_ = false;
    std::array<uint8_t, 8> trns_{};
    DecompressionGuard::Guard guard_;
};

// Reads a whole PNG stream (positioned at its signature), with the default
// decompression limits or the given ones (e.g. for PNG icons inside ICO).
std::unique_ptr<Image> decode(InputStream& in);
std::unique_ptr<Image> decode(InputStream& in, const DecompressionGuard::Config& config);

// ---- Writer -----------------------------------------------------------------

enum class PixelFormat : uint8_t {
    Gray8,
    Truecolor8,
    Indexed1,
    Indexed2,
    Indexed4,
    Indexed8,
    TruecolorAlpha8,
    Gray16,
    Truecolor16,
    TruecolorAlpha16
};

enum class CompressionLevel : int32_t { Store = 0, Default = 1, Smallest = 2, Fastest = 3 };

// Output stream that cuts what is written into IDAT chunks of chunk_size
// data bytes on another stream.
class IDATChunkIO : public OutputStream {
public:
    IDATChunkIO(OutputStream& io, int32_t chunk_size = 65536) : io_(io), chunk_size_(chunk_size) {}
    void write(std::span<const uint8_t> bytes) override;
    // Writes every full chunk held and keeps the remainder.
    void flush();
    // Writes the full chunks, then the remainder as one last chunk (none when
    // nothing remains). Does not close the destination.
    void close();
    void write_chunk(std::span<const uint8_t> data);

private:
    OutputStream& io_;
    std::vector<uint8_t> buffer_;
    size_t start_ = 0;
    int32_t chunk_size_;
};

class Writer {
public:
    Writer(OutputStream& io, const Image& image, CompressionLevel level = CompressionLevel::Default)
        : io_(io), image_(image), level_(level) {}

    // Signature, IHDR, PLTE/tRNS, IDAT, IEND.
    void write_image();
    void write_idat();
    bool is_opaque() const;
    PixelFormat choose_pixel_format() const;
    PixelFormat pixel_format() const { return format_; }

private:
    void write_palette();

    OutputStream& io_;
    const Image& image_;
    CompressionLevel level_;
    PixelFormat format_ = PixelFormat::Truecolor8;
};

// Writes the image as a PNG file at path (created or truncated). Throws
// PNG::FormatError "Invalid Image size: W x H" or "bad palette length: N"
// for images it refuses; the file keeps what was written before.
void write(const std::string& path, const Image& image);
// The same into any stream.
void write(OutputStream& out, const Image& image, CompressionLevel level = CompressionLevel::Default);

// The Paeth predictor of PNG row filter 4: whichever of left, above and
// upper-left is closest to left + above - upper-left.
inline uint8_t paeth(uint8_t a, uint8_t b, uint8_t c) {
    int p = int(a) + b - c;
    int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return a;
    if (pb <= pc) return b;
    return c;
}

}  // namespace Rastra::PNG
