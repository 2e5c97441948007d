#pragma once
// Lossless WebP (VP8L) decoding: the byte buffer and LSB-first bit reader,
// the prefix-code tree with its 7-bit lookup table, the entropy-coded images
// (colour cache, meta prefix codes, LZ77 backward references) and the four
// transforms.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include <rastra/decompression_guard.hpp>
#include <rastra/image.hpp>
#include <rastra/stream.hpp>

namespace Rastra::WEBP::VP8L {

class BufferedReader {
public:
    explicit BufferedReader(InputStream& io) : io_(io) {}
    // The next byte; false at the end of the data.
    bool read_byte(uint8_t& out);

private:
    InputStream& io_;
    std::array<uint8_t, 4096> buffer_{};
    int32_t pos_ = 0;
    int32_t filled_ = 0;
};

class BitReader {
public:
    explicit BitReader(BufferedReader& source) : source_(source) {}
    // The next n bits (n <= 25), the first bit read being bit 0. Throws
    // WEBP::FormatError "Unexpected EOF in read(n)" at the end of the data.
    uint32_t read_bits(uint32_t n);
    // Takes one more byte into the pending bits; false at the end of data.
    bool fill_byte();

    uint32_t bits = 0;
    uint32_t nbits = 0;

private:
    BufferedReader& source_;
};

struct HNode {
    uint32_t symbol = 0;
    // 0: no children yet; -1: leaf; else index of the first child.
    int32_t children = 0;
};

class HTree {
public:
    HTree();
    void build_simple(uint32_t count, uint32_t symbol0, uint32_t symbol1, uint32_t alphabet_size);
    void build(const std::vector<uint32_t>& code_lengths);
    void insert(uint32_t symbol, uint32_t code, uint32_t length);
    uint32_t next(BitReader& reader) const;
    // Bytes the tree occupies, for the decoder's memory budget.
    size_t memory() const { return nodes_.size() * sizeof(HNode) + sizeof(lut_); }

private:
    void reset(int32_t max_nodes);
    uint32_t walk(BitReader& reader, uint32_t node) const;

    std::vector<HNode> nodes_;
    std::array<uint32_t, 128> lut_{};
    int32_t max_nodes_ = 1;
};

// The five prefix codes of one group.
struct HuffmanGroup {
    HTree green, red, blue, alpha, distance;
};

struct Transform {
    enum class Type { Predictor = 0, CrossColor = 1, SubtractGreen = 2, ColorIndexing = 3 };
    Type type;
    int32_t xsize = 0;          // coded width when the transform was read
    int32_t size_bits = 0;      // predictor, cross colour: block size 2^size_bits
    int32_t width_bits = 0;     // colour indexing: pixels packed per byte, as a power of 2
    int32_t colors = 0;         // colour indexing: colours read
    std::vector<uint8_t> data;  // block image, or the 1024-byte colour table
};

class Decoder {
public:
    explicit Decoder(BitReader& reader, const DecompressionGuard::Config& config = DecompressionGuard::default_config())
        : reader_(reader), config_(config) {}

    // The size of the compressed bitstream when the container tells it: the
    // image it declares then also passes the guard's expansion-ratio check
    // before anything is decoded.
    void set_compressed_size(int64_t n) { compressed_size_ = n; }
    // The whole bitstream: header, transforms, main image.
    std::unique_ptr<NRGBA> decode();
    // One entropy-coded image of xsize x ysize pixels, 4 bytes each (R, G, B,
    // A); the buffer holds at least min_capacity bytes while decoding.
    std::vector<uint8_t> decode_pixels(int32_t xsize, int32_t ysize, int32_t min_capacity, bool is_main);
    HTree read_code(uint32_t alphabet_size);

    int32_t width() const { return width_; }
    int32_t height() const { return height_; }

private:
    void count_tree_memory(const HTree& t);
    void undo(const Transform& t, std::vector<uint8_t>& pixels);

    BitReader& reader_;
    DecompressionGuard::Config config_;
    int32_t xsize_ = 0, height_ = 0, width_ = 0;
    int64_t tree_bytes_ = 0;
    int64_t compressed_size_ = 0;
};

// Undoes a predictor transform in place over t.xsize x height pixels.
void inverse_predictor(const Transform& t, std::vector<uint8_t>& pixels, int32_t height);

}  // namespace Rastra::WEBP::VP8L
