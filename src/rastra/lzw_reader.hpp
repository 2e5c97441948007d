#pragma once
// The variable-length-code LZW decompressor that GIF image data and TIFF
// strips share. GIF packs codes least significant bit first and widens them
// when the table reaches the next power of two; TIFF packs them most
// significant bit first and widens one code early. It works as a pull
// stream: read() produces as many bytes as asked for (fewer only at the end
// of the data), so the caller decides how much output it is willing to take.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace Rastra::LZW {

enum class BitOrder { LsbFirst, MsbFirst };

// Largest literal width: 12-bit codes must hold the clear and end codes
// above the literals.
inline constexpr int kMaxLiteralWidth = 11;

class Reader {
public:
    // literal_width: bits per literal, 0 to kMaxLiteralWidth (GIF's minimum
    // code size; 8 for TIFF). Throws std::invalid_argument when out of range.
    Reader(std::span<const uint8_t> data, int literal_width, BitOrder order, bool early_change);

    // Up to out.size() decompressed bytes; 0 once the data or the end code is
    // reached. An undefined code throws std::runtime_error "LZW: invalid
    // code N".
    size_t read(std::span<uint8_t> out);

private:
    // Decodes one more code into pending_; false at the end of the data.
    bool decode_code();
    bool next_code(uint32_t& code);
    void reset_table();

    std::span<const uint8_t> data_;
    size_t data_pos_ = 0;
    uint32_t bits_ = 0;
    uint32_t nbits_ = 0;
    uint32_t literal_width_;
    BitOrder order_;
    uint32_t early_;  // 1 when the width grows one code early
    uint32_t width_ = 0;
    uint32_t clear_, end_;
    uint32_t hi_ = 0, overflow_ = 0;
    int32_t last_ = -1;
    bool done_ = false;
    std::array<uint8_t, 4096> suffix_{};
    std::array<uint16_t, 4096> prefix_{};
    // Expansion of the code last decoded, not yet handed out; written
    // backwards from the end.
    std::array<uint8_t, 4097> pending_{};
    size_t pending_pos_ = pending_.size();
};

}  // namespace Rastra::LZW
