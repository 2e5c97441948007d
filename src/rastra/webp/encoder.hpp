#pragma once
// Lossless WebP encoder: a RIFF container with one "VP8L" chunk.
//
// Every file has the same structure: the subtract-green transform, the
// predictor transform with 16 x 16 blocks (one mode per block, chosen by a
// histogram cost), then for the block image and the main image a 16-entry
// colour cache, LZ77 backward references found through hash chains and
// one group of five prefix codes, each limited to 15 bits and always a
// complete prefix code.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <rastra/image.hpp>
#include <rastra/stream.hpp>

namespace Rastra::WEBP {

// Packs bits least significant first into memory.
class BitWriter {
public:
    BitWriter() { io_.reserve(64); }
    // Appends the n low bits of value. ArgumentError "Invalid bit count: must
    // be between 1 and 64" for n above 64 or negative, "too many bits for the
    // given value" for a value not below 2^n (n = 64 refuses every value).
    void write_bits(uint64_t value, int32_t n);
    // Pads the last byte with zero bits.
    void flush();
    const std::vector<uint8_t>& bytes() const { return io_; }
    std::vector<uint8_t>& bytes() { return io_; }

private:
    std::vector<uint8_t> io_;
    uint64_t bits_ = 0;
    int32_t nbits_ = 0;
};

struct HuffmanCode {
    int32_t symbol = 0;
    int32_t code = 0;    // bits, most significant first
    int32_t length = 0;  // 0 unused; -1 the only used symbol, no bits
};

// Writes the code: nothing for a length of 0 or less; ArgumentError "Code
// depth must be between 1 and 64, got N" above 64; else the low `length`
// bits of `code`, last bit first.
void write_code(BitWriter& writer, const HuffmanCode& code);

// Canonical prefix codes of at most max_depth bits for a histogram, one
// per entry.
std::vector<HuffmanCode> build_huffman_codes(std::span<const int32_t> histogram, int32_t max_depth);

// Writes one code description (simple or normal form).
void write_prefix_code(BitWriter& writer, std::span<const HuffmanCode> codes);

// Writes the five codes and the data of one tokenised image. Tokens: a
// literal is G, R, B, A; a backward reference 256 + length symbol, length
// extra bits, distance symbol, distance extra bits; a cache reference
// 280 + index.
void write_tokens(BitWriter& writer, std::span<const int32_t> tokens);

struct PrefixPair {
    int32_t symbol;
    int32_t extra;
};
PrefixPair prefix_encode(int32_t value);
int32_t distance_to_code(int32_t distance, int32_t xsize);
int32_t color_hash(const std::array<uint8_t, 4>& rgba, int32_t bits);

// One predicted pixel (R, G, B, A) of a pixel list of the given width.
std::array<uint8_t, 4> predict(std::span<const uint8_t> pixels, int32_t width, int32_t x, int32_t y, int32_t mode);

// The token stream of one image: LZ77 matches through hash chains and a
// 16-entry colour cache.
std::vector<int32_t> tokenise(std::span<const uint8_t> pixels, int32_t xsize);

// Writes one entropy-coded image (pixels: R, G, B, A each).
void encode_image(BitWriter& writer, std::span<const uint8_t> pixels, int32_t xsize, bool is_main);

// The VP8L bitstream of an image (without the container); ArgumentError
// "Image must have at least 1 pixel" or "Image dimensions must be between 1
// and 16384 pixels, got WxH".
std::vector<uint8_t> encode_bitstream(const Image& image);

// The whole file into a stream.
void encode(OutputStream& out, const Image& image);

// Writes the image as a lossless WebP file (created or truncated). Failures
// come as IOError "Failed to write WebP data to file: ..." except argument
// errors, which pass unchanged (an empty file is left behind).
void write(const std::string& path, const Image& image);

}  // namespace Rastra::WEBP
