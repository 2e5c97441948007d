#pragma once
// GIF reading: the first image of a GIF87a or GIF89a stream as a Paletted
// image. No animation: extensions are skipped unread, every palette entry is
// opaque, positions on the logical screen are ignored.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include <rastra/decompression_guard.hpp>
#include <rastra/image.hpp>
#include <rastra/lzw_reader.hpp>
#include <rastra/stream.hpp>

namespace Rastra::GIF {

// Largest minimum code size a GIF image may declare.
inline constexpr int kMaxLiteralWidth = LZW::kMaxLiteralWidth;

class Reader {
public:
    explicit Reader(InputStream& source,
                    const DecompressionGuard::Config& config = DecompressionGuard::default_config());

    // Reads up to the end of the first image's data and returns that image.
    std::unique_ptr<Paletted> decode();

    int32_t screen_width() const { return screen_width_; }
    int32_t screen_height() const { return screen_height_; }
    uint8_t background_index() const { return background_; }

private:
    // One byte; at the end of the stream `at_end` is set and 0 returned.
    uint8_t byte(bool& at_end);
    uint8_t byte_or_zero();
    uint16_t u16();
    void read_exact(std::span<uint8_t> out);
    Color::PalettePtr read_color_table(int entries);
    void skip_sub_blocks();

    InputStream& src_;
    std::array<uint8_t, 4096> buf_{};
    size_t buf_pos_ = 0, buf_len_ = 0;
    int32_t screen_width_ = 0, screen_height_ = 0;
    Color::PalettePtr global_palette_;
    uint8_t background_ = 0;
    DecompressionGuard::Guard guard_;
};

}  // namespace Rastra::GIF
