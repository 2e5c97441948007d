#pragma once
// Baseline JPEG writer: 8-bit samples, sequential DCT, the standard Huffman
// tables, one grey component or Y'CbCr with chroma halved both ways
// (4:2:0), in the JFIF layout. The quality (1..100) scales the standard
// quantisation tables.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <rastra/image.hpp>
#include <rastra/pixel_rows.hpp>
#include <rastra/stream.hpp>

namespace Rastra::JPEG {

// Collects output bytes and hands them to the stream in large blocks; what
// is collected is handed on by flush(), which the writer also calls on its
// way out after a failure.
class ByteSink {
public:
    explicit ByteSink(OutputStream& io) : io_(io), buf_(kBlock + kSlack) {}
    void put(uint8_t b) {
        buf_[len_++] = b;
        if (len_ >= kBlock) flush();
    }
    void put(std::span<const uint8_t> bytes) {
        for (uint8_t b : bytes) put(b);
    }
    // Room for n more bytes (n <= 16), written at the pointer returned and
    // then counted with commit: the bit writer's path, one check per word.
    uint8_t* room(size_t n) {
        if (len_ + n > buf_.size()) flush();
        return buf_.data() + len_;
    }
    void commit(size_t n) {
        len_ += n;
        if (len_ >= kBlock) flush();
    }
    void flush() {
        if (len_ == 0) return;
        // Emptied first: a failing stream never sees the same bytes twice.
        const size_t n = len_;
        len_ = 0;
        io_.write(std::span<const uint8_t>(buf_.data(), n));
    }

private:
    static constexpr size_t kBlock = 65536;
    static constexpr size_t kSlack = 16;
    OutputStream& io_;
    std::vector<uint8_t> buf_;
    size_t len_ = 0;
};

// Packs codes most significant bit first; every 0xFF byte is followed by a
// stuffed 0x00. Pending bits wait in a 64-bit word and leave it 32 at a time.
class BitWriter {
public:
    explicit BitWriter(ByteSink& out) : out_(out) {}
    // Appends the low n bits of value; n outside 1..16 raises ArgumentError
    // "n must be between 1 and 16".
    void write_bits(uint16_t value, int32_t n);
    // Appends n bits (1..32); value must have no bit set above them. The
    // block coder's path: callers check their own arguments.
    void put(uint32_t value, int32_t n) {
        bits_ = (bits_ << n) | value;
        count_ += n;
        if (count_ >= 32) drain();
    }
    // Pads the pending bits with 1-bits to a whole byte and writes it.
    void flush();

private:
    // Writes the oldest 32 pending bits.
    void drain();
    ByteSink& out_;
    // Only the low count_ bits are pending; older bits above them are stale.
    uint64_t bits_ = 0;
    int32_t count_ = 0;
};

class Writer {
public:
    // Quantiser steps in natural (row-major) order, 1..255, and the
    // reciprocals of eight times them, by which the block coder multiplies
    // the fixed-point coefficients (three fraction bits) of fast_dct_8. The
    // reciprocals are in column-major order (entry 8u + v for the step of
    // row v, column u), the order in which the transform leaves its output.
    struct QuantTable {
        std::array<uint16_t, 64> values{};
        std::array<float, 64> reciprocals{};
    };

    // A Huffman table as the header lists it (counts of codes of length 1 to
    // 16 and the symbols in code order), with the canonical code of every
    // symbol; a size of 0 means the symbol has no code.
    struct HuffmanCodes {
        std::array<uint8_t, 16> counts{};
        std::vector<uint8_t> symbols;
        std::array<uint16_t, 256> symbol_codes{};
        std::array<uint8_t, 256> symbol_sizes{};
        HuffmanCodes(std::span<const uint8_t> counts, std::span<const uint8_t> symbols);
    };

    // Stores the arguments; width and height come from the bounds
    // (OverflowError when the difference does not fit 32 bits).
    Writer(OutputStream& io, const Image& image, int32_t quality = 90);
    // Pixels fetched from `rows` one strip of blocks at a time, just ahead of
    // the block coder, as for an RGBA image of the same pixels (the same
    // bytes out); the source must outlive the writer.
    Writer(OutputStream& io, PixelRows& rows, int32_t quality = 90);

    // Encodes the image. JPEG::FormatError for a quality outside 1..100
    // ("Quality must be between 1 and 100, got Q"), a size of 0 or less
    // ("JPEG dimensions must be positive, got WxH") or above 65535
    // (dimension_error_message), all before any byte is written; errors of
    // the stream pass through.
    void write();

    static std::array<uint16_t, 64> scale_quant_table(std::span<const uint16_t> base, int32_t quality);
    static std::string dimension_error_message(int64_t width, int64_t height);
    // The FDCT of one block (samples level-shifted inside), rounded to
    // integers; both spans must have 64 entries (ArgumentError).
    static void forward_dct(std::span<const int32_t> block, std::span<int32_t> result);
    // The same transform in 32-bit fixed point, as the encoder computes it:
    // the coefficients times 8, in natural order. Within a fraction of a unit
    // of forward_dct for 8-bit samples; both spans must have 64 entries.
    static void fast_dct_8(std::span<const int32_t> block, std::span<int32_t> result);
    static void emit_huffman(BitWriter& writer, uint8_t symbol, const HuffmanCodes& table);

    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    int32_t components() const { return components_; }
    const std::vector<uint8_t>& y_plane() const { return y_plane_; }
    const std::vector<uint8_t>& cb_plane() const { return cb_plane_; }
    const std::vector<uint8_t>& cr_plane() const { return cr_plane_; }

    // Converts the whole image to the sample planes, as write() does one
    // strip of blocks at a time (public for tests).
    void prepare_planes();

private:
    // Sizes the planes for the image's kind (components_ follows it) to hold
    // `rows` image rows from the top.
    void allocate_planes(int32_t rows);
    // Fills the plane rows of image rows y_begin (even) to y_end, clipped to
    // the height; the strip just ahead of the block coder stays in cache.
    // The rows must lie within those the planes hold (IndexError).
    void convert_rows(int32_t y_begin, int32_t y_end);
    // True for a pixel buffer of a kind read directly whose every row lies
    // inside its storage: conversion cannot fail half-way.
    bool direct_rows_fit() const;
    void write_headers(ByteSink& out);
    void write_scan(ByteSink& out);
    // Codes block (bx, by) of a component plane_width x plane_height whose
    // rows first_row onwards `plane` holds.
    void encode_blocks(BitWriter& bits, const std::vector<uint8_t>& plane, int32_t first_row, int32_t plane_width,
                       int32_t plane_height, int32_t bx, int32_t by, const QuantTable& quant, const HuffmanCodes& dc,
                       const HuffmanCodes& ac, int32_t& dc_predictor);

    // The kind of the pixels: the image's, or RGBA for a row source.
    Image::Kind kind() const { return image_ ? image_->kind() : Image::Kind::RGBA; }

    OutputStream& io_;
    // Exactly one of the two is set.
    const Image* image_ = nullptr;
    PixelRows* rows_ = nullptr;
    int32_t quality_;
    std::vector<QuantTable> quant_tables_;
    std::vector<HuffmanCodes> dc_tables_;
    std::vector<HuffmanCodes> ac_tables_;
    std::vector<uint8_t> y_plane_, cb_plane_, cr_plane_;
    // Full-resolution Cb and Cr of the two image rows of one chroma row.
    std::array<std::vector<int32_t>, 4> chroma_rows_;
    int32_t width_ = 0;
    int32_t height_ = 0;
    int32_t components_ = 0;
    // The first image row the planes hold (even; 0 unless streamed).
    int32_t plane_origin_ = 0;
    bool streamed_ = false;
};

// Writes the image as a JPEG file at quality 90 (created or truncated).
void write(const std::string& path, const Image& image, int32_t quality = 90);
// The same for pixels from a row source.
void write(const std::string& path, PixelRows& rows, int32_t quality = 90);

}  // namespace Rastra::JPEG
