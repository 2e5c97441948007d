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
#include <rastra/stream.hpp>

namespace Rastra::GIF {

// Largest minimum code size a GIF image may declare: 12-bit codes must be
// able to hold the clear and end codes above the literals.
inline constexpr int kMaxLiteralWidth = 11;

namespace LZW {

// The variable-length-code LZW decompressor of GIF image data (codes packed
// least significant bit first). It works as a pull stream: read() produces
// as many bytes as asked for (fewer only at the end of the data), so the
// caller decides how much output it is willing to take.
class Reader {
 public:
  // literal_width: the image's minimum code size, 0 to kMaxLiteralWidth.
  Reader(std::span<const uint8_t> data, int literal_width);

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

}  // namespace LZW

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
