#pragma once
// TIFF reading: the first image of a baseline TIFF file. Strips or tiles;
// no compression, LZW or Deflate; the horizontal predictor; grey (white or
// black as zero), palette colour and RGB with no, associated or
// unassociated alpha; 1, 8 or 16 bits per sample, unsigned integers only.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include <rastra/decompression_guard.hpp>
#include <rastra/image.hpp>
#include <rastra/lzw_reader.hpp>
#include <rastra/stream.hpp>
#include <rastra/tiff/tag.hpp>

namespace Rastra::TIFF {

enum class ImageMode { Bilevel, Paletted, Gray, GrayInvert, RGB, RGBA, NRGBA, CMYK };

// The LZW of TIFF strips: 8-bit literals, codes packed most significant bit
// first, the code width growing one code early.
inline LZW::Reader make_lzw_reader(std::span<const uint8_t> data) {
    return LZW::Reader(data, 8, LZW::BitOrder::MsbFirst, true);
}

class Reader {
public:
    explicit Reader(InputStream& in, const DecompressionGuard::Config& config = DecompressionGuard::default_config());

    // Reads the header and the first directory, then the image data.
    std::unique_ptr<Image> read_image();

    // The values of one 12-byte directory entry (BYTE, SHORT or LONG).
    std::vector<uint32_t> read_ifd_entry(std::span<const uint8_t> entry);
    // length bytes at an absolute offset; long reads go in pieces so that a
    // length beyond the input fails at its end rather than allocating first.
    std::vector<uint8_t> read_at(uint64_t length, uint64_t offset);
    // First value of a tag, 0 when absent or empty.
    uint32_t first_value(Tag tag) const;
    // The block loop: decompression, predictor and pixel decoding.
    std::unique_ptr<Image> decode();

    ImageMode mode() const { return mode_; }

private:
    uint16_t u16(const uint8_t* p) const;
    uint32_t u32(const uint8_t* p) const;
    const std::vector<uint32_t>& values(Tag tag) const;
    std::vector<uint8_t> block_data(uint32_t offset, uint32_t count, size_t needed);
    void undo_predictor(std::vector<uint8_t>& data, int32_t w, int32_t h, int samples) const;
    void decode_block(PixelBuffer& img, const std::vector<uint8_t>& data, int32_t x0, int32_t y0, int32_t bw,
                      int32_t bh);

    InputStream& in_;
    bool big_endian_ = false;
    int32_t width_ = 0, height_ = 0;
    ImageMode mode_ = ImageMode::Gray;
    uint32_t bits_ = 1;
    std::map<Tag, std::vector<uint32_t>> features_;
    Color::PalettePtr palette_;
    DecompressionGuard::Guard guard_;
};

std::unique_ptr<Image> decode(InputStream& in);

}  // namespace Rastra::TIFF
