#include <rastra/bmp/reader.hpp>

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include <rastra/checked.hpp>
#include <rastra/errors.hpp>
#include <rastra/formats.hpp>

namespace Rastra::BMP {

namespace {

int32_t i32le(const uint8_t* p) {
    return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}
uint32_t u32le(const uint8_t* p) { return uint32_t(i32le(p)); }
uint16_t u16le(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// Byte source of an icon bitmap. Every byte of the palette and of the
// colour bitmap must be there: an entry cut short is a broken file, not an
// image with made-up pixels.
class EntryBytes {
public:
    explicit EntryBytes(InputStream& in) : in_(in) {}
    uint8_t next() {
        if (pos_ == len_) {
            pos_ = 0;
            len_ = in_.read(buf_);
            if (len_ == 0) throw ICO::FormatError("Invalid ICO file: bitmap data cut short");
        }
        return buf_[pos_++];
    }
    // Skips n bytes; the end of the stream on the way is an error too.
    void skip(uint64_t n) {
        uint64_t k = std::min<uint64_t>(n, len_ - pos_);
        pos_ += size_t(k);
        n -= k;
        if (n == 0) return;
        try {
            in_.skip(n);
        } catch (const EndOfFile&) {
            throw ICO::FormatError("Invalid ICO file: bitmap data cut short");
        }
    }

private:
    InputStream& in_;
    uint8_t buf_[4096];
    size_t pos_ = 0, len_ = 0;
};

// B, G, R triples to R, G, B, 255 quads, four pixels to one byte shuffle
// where the processor has one; returns how many of the n pixels it did (it
// stops where a 16-byte load would pass the end of the row).
#if defined(__x86_64__) && defined(__GNUC__)
[[gnu::target("ssse3")]] size_t bgr_to_rgba_ssse3(const uint8_t* src, size_t n, uint8_t* out) {
    using V16 = uint8_t __attribute__((vector_size(16)));
    const V16 opaque = {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};
    size_t x = 0;
    for (; x + 6 <= n; x += 4) {
        V16 v;
        std::memcpy(&v, src + 3 * x, sizeof v);
        const V16 px = __builtin_shufflevector(v, opaque, 2, 1, 0, 16, 5, 4, 3, 16, 8, 7, 6, 16, 11, 10, 9, 16);
        std::memcpy(out + 4 * x, &px, sizeof px);
    }
    return x;
}

size_t bgr_to_rgba_shuffled(const uint8_t* src, size_t n, uint8_t* out) {
    static const bool has_shuffle = __builtin_cpu_supports("ssse3");
    return has_shuffle ? bgr_to_rgba_ssse3(src, n, out) : 0;
}
#else
size_t bgr_to_rgba_shuffled(const uint8_t*, size_t, uint8_t*) { return 0; }
#endif

// One row of w B, G, R pixels (3 x w bytes at `line`) to R, G, B, 255.
void bgr_row_to_rgba(const uint8_t* line, size_t w, uint8_t* out) {
    size_t x = bgr_to_rgba_shuffled(line, w, out);
    if constexpr (std::endian::native == std::endian::little) {
        // B, G, R and the next byte read as one word, reordered in
        // registers; the last pixel of a row may end the line.
        for (; x + 1 < w; ++x) {
            uint32_t bgr;
            std::memcpy(&bgr, line + 3 * x, 4);
            const uint32_t rgba = (__builtin_bswap32(bgr) >> 8) | 0xFF000000u;
            std::memcpy(out + 4 * x, &rgba, 4);
        }
    }
    for (; x < w; ++x) {
        out[4 * x] = line[3 * x + 2];
        out[4 * x + 1] = line[3 * x + 1];
        out[4 * x + 2] = line[3 * x];
        out[4 * x + 3] = 255;
    }
}

}  // namespace

void Reader::read_header() {
    uint8_t head[18];
    in_.read_full(head);
    if (head[0] != 'B' || head[1] != 'M') throw FormatError("Invalid BMP Format");
    int32_t offset = i32le(head + 10);
    int32_t info_size = i32le(head + 14);
    if (info_size != 40 && info_size != 108 && info_size != 124) {
        throw FormatError("Invalid BMP info header length: " + std::to_string(info_size) +
                          " (expected 40, 108, or 124)");
    }
    // The info header without its size field; offsets below are within it
    // counted from the start of the info header.
    std::vector<uint8_t> info(static_cast<size_t>(info_size));
    std::memcpy(info.data(), head + 14, 4);
    in_.read_full(std::span<uint8_t>(info).subspan(4));
    width_ = i32le(&info[4]);
    int32_t stored_height = i32le(&info[8]);
    height_ = stored_height;
    if (height_ < 0) {
        top_down_ = true;
        // -2^31 has no positive counterpart: it is no valid height either.
        height_ = height_ == INT32_MIN ? 0 : -height_;
    }
    if (width_ <= 0 || height_ <= 0) {
        throw FormatError(
            "Invalid BMP dimensions: width=" + std::to_string(width_) + ", height=" +
            std::to_string(height_ == 0 && stored_height == INT32_MIN ? int64_t(2147483648LL) : int64_t(height_)) +
            " (must be positive after orientation adjustment)");
    }
    uint16_t planes = u16le(&info[12]);
    bpp_ = u16le(&info[14]);
    uint32_t compression = u32le(&info[16]);
    if (compression == 3 && info_size > 40 && u32le(&info[40]) == 0x00FF0000 && u32le(&info[44]) == 0x0000FF00 &&
        u32le(&info[48]) == 0x000000FF && u32le(&info[52]) == 0xFF000000) {
        compression = 0;  // plain B, G, R, A bytes
    }
    if (planes != 1 || compression != 0) {
        throw FormatError("Unsupported BMP format: planes=" + std::to_string(planes) +
                          " (expected 1), compression=" + std::to_string(compression) + " (expected 0)");
    }
    if (bpp_ != 32 && bpp_ != 24 && bpp_ != 8) {
        throw FormatError("Unsupported BMP bit depth: " + std::to_string(bpp_) + " (supported: 8, 24, 32)");
    }
    int32_t expected = 14 + info_size + (bpp_ == 8 ? 1024 : 0);
    if (offset != expected) {
        throw FormatError("Invalid BMP " + std::to_string(bpp_) + "-bit offset: " + std::to_string(offset) +
                          " (expected " + std::to_string(expected) + ")");
    }

    pixel_offset_ = uint64_t(offset);
}

void Reader::check_limits() const {
    DecompressionGuard::precheck_image_size(DecompressionGuard::default_config(), "BMP", width_, height_,
                                            bpp_ == 8 ? 1 : 4);
}

std::unique_ptr<Image> Reader::decode() {
    read_header();
    Color::PalettePtr palette;
    if (bpp_ == 8) {
        uint8_t pal[1024];
        in_.read_full(pal);
        palette = std::make_shared<Color::Palette>();
        palette->reserve(256);
        for (int i = 0; i < 256; ++i) {
            palette->push_back(Color::RGBA{pal[4 * i + 2], pal[4 * i + 1], pal[4 * i], 255});
        }
    }
    check_limits();
    auto row_of = [&](int32_t i) { return top_down_ ? i : height_ - 1 - i; };
    size_t w = size_t(width_);
    if (bpp_ == 8) {
        auto img = std::make_unique<Paletted>(0, 0, width_, height_, palette);
        size_t pad = (4 - w % 4) % 4;
        for (int32_t i = 0; i < height_; ++i) {
            in_.read_full(std::span<uint8_t>(img->row(row_of(i)), w));
            if (pad) in_.skip(pad);
        }
        return img;
    }
    if (bpp_ == 24) {
        auto img = std::make_unique<RGBA>(0, 0, width_, height_);
        std::vector<uint8_t> line((3 * w + 3) & ~size_t(3));
        for (int32_t i = 0; i < height_; ++i) {
            in_.read_full(line);
            bgr_row_to_rgba(line.data(), w, img->row(row_of(i)));
        }
        return img;
    }
    auto img = std::make_unique<NRGBA>(0, 0, width_, height_);
    for (int32_t i = 0; i < height_; ++i) {
        uint8_t* out = img->row(row_of(i));
        in_.read_full(std::span<uint8_t>(out, 4 * w));
        for (size_t x = 0; x < w; ++x) std::swap(out[4 * x], out[4 * x + 2]);
    }
    return img;
}

Rows24::Rows24(InputStream& in, const Reader& header)
    : in_(in),
      width_(header.width()),
      height_(header.height()),
      top_down_(header.top_down()),
      offset_(header.pixel_offset()),
      line_bytes_((3 * size_t(header.width()) + 3) & ~size_t(3)) {
    if (header.bits_per_pixel() != 24) throw ArgumentError("Rows24 needs a 24-bit BMP");
    header.check_limits();
}

RowStrip Rows24::rows(int32_t y_begin, int32_t y_end) {
    if (y_begin < 0 || y_begin >= y_end || y_end > height_) throw IndexError();
    const size_t n = size_t(y_end - y_begin);
    // Stored rows of a bottom-up file run from the bottom: the strip's
    // rows lie together in the file, its last row first.
    const int32_t first_stored = top_down_ ? y_begin : height_ - y_end;
    in_.seek(offset_ + uint64_t(first_stored) * line_bytes_);
    lines_.resize(Checked::mul(n, line_bytes_));
    in_.read_full(lines_);
    const int64_t line = int64_t(line_bytes_);
    if (top_down_) return {lines_, 0, line};
    return {lines_, int64_t(n - 1) * line, -line};
}

std::unique_ptr<Image> Reader::decode_pixels(InputStream& in, int32_t color_count, DecompressionGuard::Guard& guard) {
    uint64_t start = in.tell();
    uint8_t size_field[4];
    in.read_full(size_field);
    uint32_t header_size = u32le(size_field);
    in.seek(start);
    // Only the first 20 bytes are used; the rest of a long header is skipped
    // rather than held, however large it claims to be.
    std::vector<uint8_t> header(std::min<uint32_t>(header_size, 124));
    in.read_full(header);
    if (header_size > header.size()) in.skip(header_size - header.size());
    if (header.size() < 20) throw IndexError();
    int32_t width = i32le(&header[4]);
    int32_t height = i32le(&header[8]) >> 1;
    int bits = u16le(&header[14]);
    uint32_t compression = u32le(&header[16]);
    if (compression != 0) throw ICO::FormatError("Compressed BMP in ICO not supported");

    EntryBytes bytes(in);
    Color::PalettePtr palette;
    if (bits == 0 || (bits > 8 && bits != 24 && bits != 32)) {
        throw ICO::FormatError("Unsupported bit depth: " + std::to_string(bits));
    }
    if (width == INT32_MIN || height == INT32_MIN / 2) {
        throw ICO::FormatError("Invalid BMP in ICO: dimensions out of range");
    }
    if (bits == 32 && (width < -(1 << 26) || width >= (1 << 26))) {
        throw ICO::FormatError("Invalid BMP in ICO: width " + std::to_string(width) + " out of range");
    }
    int32_t bpp = bits == 32 || bits == 24 ? 4 : 1;
    int32_t abs_w = width < 0 ? -width : width, abs_h = height < 0 ? -height : height;
    DecompressionGuard::precheck_image_size(guard.config(), "ICO", abs_w, abs_h, bpp);
    guard.check(int64_t(abs_w) * abs_h * bpp);
    if (bits <= 8) {
        int32_t entries = color_count != 0 ? color_count : 1 << bits;
        palette = std::make_shared<Color::Palette>();
        palette->reserve(size_t(entries));
        for (int32_t i = 0; i < entries; ++i) {
            uint8_t b = bytes.next(), g = bytes.next(), r = bytes.next();
            bytes.next();
            palette->push_back(Color::RGBA{r, g, b, 255});
        }
    }
    Rectangle r = Rectangle::from_corners(0, 0, width, height);

    if (bits == 32) {
        auto img = std::make_unique<NRGBA>(r);
        for (int32_t y = height - 1; y >= 0 && width > 0; --y) {
            for (int32_t x = 0; x < width; ++x) {
                uint8_t b = bytes.next(), g = bytes.next(), rr = bytes.next(), a = bytes.next();
                img->set_nrgba(x, y, rr, g, b, a);
            }
        }
        return img;
    }
    if (bits == 24) {
        auto img = std::make_unique<RGBA>(r);
        if (width <= 0) return img;
        int64_t row_size = ((24 * int64_t(width) + 31) / 8) & ~int64_t(3);
        int64_t pad = row_size - 3 * int64_t(width);
        for (int32_t y = height - 1; y >= 0; --y) {
            for (int32_t x = 0; x < width; ++x) {
                uint8_t b = bytes.next(), g = bytes.next(), rr = bytes.next();
                img->set_rgba(x, y, rr, g, b, 255);
            }
            bytes.skip(uint64_t(pad));
        }
        return img;
    }
    auto img = std::make_unique<Paletted>(r, palette);
    if (width <= 0) return img;
    int per_byte = 8 / bits;
    uint32_t mask = (1u << bits) - 1;
    int64_t row_size = ((int64_t(width) * bits + 31) / 8) & ~int64_t(3);
    uint8_t max_index = 0;
    for (int32_t y = height - 1; y >= 0; --y) {
        int64_t used = 0;
        for (int32_t x = 0; x < width;) {
            uint8_t byte = bytes.next();
            ++used;
            for (int k = 0; k < per_byte && x < width; ++k, ++x) {
                uint8_t index = uint8_t((byte >> (8 - bits * (k + 1))) & mask);
                max_index = std::max(max_index, index);
                img->set_color_index(x, y, index);
            }
        }
        if (row_size > used) bytes.skip(uint64_t(row_size - used));
    }
    // Indices beyond a short palette show as opaque black instead of failing
    // when the pixel's colour is looked up.
    if (size_t(max_index) >= palette->size()) palette->resize(size_t(max_index) + 1, Color::RGBA{0, 0, 0, 255});
    return img;
}

std::unique_ptr<Image> decode(InputStream& in) {
    Reader r(in);
    return r.decode();
}

}  // namespace Rastra::BMP
