#include <rastra/gif/reader.hpp>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include <rastra/errors.hpp>
#include <rastra/formats.hpp>

namespace Rastra::GIF {

namespace {

// Row of the k-th stored row of an interlaced image of the given height:
// every 8th row from 0, every 8th from 4, every 4th from 2, every 2nd from 1.
int32_t interlaced_row(int32_t k, int32_t height) {
    static constexpr int32_t kStart[4] = {0, 4, 2, 1};
    static constexpr int32_t kStep[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
        int32_t rows = height > kStart[pass] ? (height - kStart[pass] + kStep[pass] - 1) / kStep[pass] : 0;
        if (k < rows) return kStart[pass] + k * kStep[pass];
        k -= rows;
    }
    return -1;
}

std::string hex(unsigned v) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    do {
        s.insert(s.begin(), digits[v & 15]);
        v >>= 4;
    } while (v);
    return s;
}

}  // namespace

Reader::Reader(InputStream& source, const DecompressionGuard::Config& config) : src_(source), guard_(config, "GIF") {}

uint8_t Reader::byte(bool& at_end) {
    if (buf_pos_ == buf_len_) {
        buf_pos_ = 0;
        buf_len_ = src_.read(buf_);
        if (buf_len_ == 0) {
            at_end = true;
            return 0;
        }
    }
    at_end = false;
    return buf_[buf_pos_++];
}

uint8_t Reader::byte_or_zero() {
    bool end;
    return byte(end);
}

void Reader::read_exact(std::span<uint8_t> out) {
    size_t n = std::min(out.size(), buf_len_ - buf_pos_);
    std::memcpy(out.data(), buf_.data() + buf_pos_, n);
    buf_pos_ += n;
    if (n < out.size()) src_.read_full(out.subspan(n));
}

uint16_t Reader::u16() {
    uint8_t b[2];
    read_exact(b);
    return uint16_t(b[0] | b[1] << 8);
}

Color::PalettePtr Reader::read_color_table(int entries) {
    auto p = std::make_shared<Color::Palette>();
    p->reserve(size_t(entries));
    for (int i = 0; i < entries; ++i) {
        uint8_t r = byte_or_zero(), g = byte_or_zero(), b = byte_or_zero();
        p->push_back(Color::RGBA{r, g, b, 255});
    }
    return p;
}

void Reader::skip_sub_blocks() {
    uint8_t skip[255];
    for (;;) {
        bool end;
        uint8_t size = byte(end);
        if (end || size == 0) return;
        read_exact(std::span<uint8_t>(skip, size));
    }
}

std::unique_ptr<Paletted> Reader::decode() {
    uint8_t sig[6];
    read_exact(sig);
    if (std::memcmp(sig, "GIF87a", 6) != 0 && std::memcmp(sig, "GIF89a", 6) != 0) {
        throw FormatError("Invalid GIF header");
    }
    screen_width_ = u16();
    screen_height_ = u16();
    uint8_t flags = byte_or_zero();
    background_ = byte_or_zero();
    byte_or_zero();  // pixel aspect ratio
    if (flags & 0x80) global_palette_ = read_color_table(2 << (flags & 7));

    for (;;) {
        bool end;
        uint8_t block = byte(end);
        if (end || block == 0x3B) throw FormatError("No image data found in GIF");
        if (block == 0x21) {
            byte_or_zero();  // label: every extension is skipped
            skip_sub_blocks();
            continue;
        }
        if (block != 0x2C) throw FormatError("Unknown block type: 0x" + hex(block));
        break;
    }

    u16();  // left
    u16();  // top
    int32_t width = u16();
    int32_t height = u16();
    uint8_t flags2 = byte_or_zero();
    Color::PalettePtr palette;
    if (flags2 & 0x80) {
        palette = read_color_table(2 << (flags2 & 7));
    } else if (global_palette_) {
        palette = global_palette_;
    } else {
        palette = std::make_shared<Color::Palette>(Color::Palette{Color::RGBA{0, 0, 0, 255}});
    }

    bool end;
    int literal_width = byte(end);
    if (end) literal_width = 8;
    // Wider literals would put the clear code beyond the 12-bit table.
    if (literal_width > kMaxLiteralWidth) {
        throw FormatError("Invalid GIF LZW minimum code size: " + std::to_string(literal_width));
    }

    DecompressionGuard::precheck_image_size(guard_.config(), "GIF", width, height, 1);

    std::vector<uint8_t> data;
    for (;;) {
        uint8_t size = byte(end);
        if (end || size == 0) break;
        size_t at = data.size();
        data.resize(at + size);
        read_exact(std::span<uint8_t>(data.data() + at, size));
        guard_.add_compressed(size);
    }

    auto img = std::make_unique<Paletted>(0, 0, width, height, palette);
    if (width == 0 || height == 0) return img;

    // Decompress straight into the image, a row at a time, so that no more
    // than width x height bytes are ever produced and the guard sees the
    // output as it grows.
    LZW::Reader lzw(data, literal_width, LZW::BitOrder::LsbFirst, false);
    bool interlaced = flags2 & 0x40;
    uint8_t max_index = 0;
    for (int32_t k = 0; k < height; ++k) {
        int32_t y = interlaced ? interlaced_row(k, height) : k;
        uint8_t* row = img->row(y);
        size_t n = lzw.read(std::span<uint8_t>(row, size_t(width)));
        guard_.check(int64_t(n));
        for (size_t i = 0; i < n; ++i) max_index = std::max(max_index, row[i]);
        if (n < size_t(width)) break;
    }

    // Indices beyond a short colour table show as opaque black instead of
    // failing whenever the pixel's colour is looked up.
    if (size_t(max_index) >= palette->size()) {
        auto grown = std::make_shared<Color::Palette>(*palette);
        grown->resize(size_t(max_index) + 1, Color::RGBA{0, 0, 0, 255});
        img->palette = grown;
    }
    return img;
}

std::unique_ptr<Image> decode(InputStream& in) {
    Reader r(in);
    return r.decode();
}

}  // namespace Rastra::GIF
