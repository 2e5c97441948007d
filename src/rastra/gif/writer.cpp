#include <rastra/gif/writer.hpp>

#include <algorithm>
#include <unordered_map>

#include <rastra/checked.hpp>
#include <rastra/errors.hpp>
#include <rastra/formats.hpp>

namespace Rastra::GIF {

namespace {

constexpr uint32_t kDictionarySize = 16384;
constexpr uint32_t kMaxCode = 4095;

// Packs the 8-bit premultiplied RGBA of a colour, red in the top byte: two
// colours share a key exactly when they become the same palette colour.
uint32_t key_of(const Color::RGBA16& c) { return (c.r >> 8) << 24 | (c.g >> 8) << 16 | (c.b >> 8) << 8 | (c.a >> 8); }

// Index of the palette colour nearest to c in red, green and blue; the
// first of equally near entries wins.
uint8_t nearest(const std::vector<Color::RGBA16>& palette, const Color::RGBA16& c) {
    int64_t best = INT64_MAX;
    size_t index = 0;
    for (size_t i = 0; i < palette.size(); ++i) {
        const int64_t dr = int64_t(c.r) - palette[i].r;
        const int64_t dg = int64_t(c.g) - palette[i].g;
        const int64_t db = int64_t(c.b) - palette[i].b;
        const int64_t d = dr * dr + dg * dg + db * db;
        if (d < best) {
            best = d;
            index = i;
            if (d == 0) break;  // nothing later can be strictly nearer
        }
    }
    return uint8_t(index);
}

void put16(std::vector<uint8_t>& out, int64_t v) {
    if (v < 0 || v > 65535) throw OverflowError();
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

}  // namespace

// ---- LZW --------------------------------------------------------------------

namespace LZW {

Writer::Writer(uint32_t min_code_size)
    : min_code_size_(min_code_size),
      code_width_(min_code_size + 1),
      top_code_((1u << min_code_size) + 1),
      width_limit_(1u << (min_code_size + 1)),
      dictionary_(kDictionarySize, 0) {}

void Writer::reset_dictionary() { std::fill(dictionary_.begin(), dictionary_.end(), 0u); }

void Writer::emit_code(uint32_t code) {
    bit_buffer_ |= code << bit_count_;
    bit_count_ += int32_t(code_width_);
    while (bit_count_ >= 8) {
        output_.push_back(uint8_t(bit_buffer_));
        bit_buffer_ >>= 8;
        bit_count_ -= 8;
    }
}

bool Writer::advance_code() {
    top_code_ += 1;
    if (top_code_ == width_limit_) {
        code_width_ += 1;
        width_limit_ <<= 1;
    }
    if (top_code_ == kMaxCode) {
        emit_code(1u << min_code_size_);
        code_width_ = min_code_size_ + 1;
        top_code_ = (1u << min_code_size_) + 1;
        width_limit_ = 1u << (min_code_size_ + 1);
        reset_dictionary();
        return true;
    }
    return false;
}

void Writer::encode(std::span<const uint8_t> indices) {
    code_width_ = min_code_size_ + 1;
    bit_buffer_ = 0;
    bit_count_ = 0;
    top_code_ = (1u << min_code_size_) + 1;
    width_limit_ = 1u << (min_code_size_ + 1);
    pending_code_ = UINT32_MAX;
    reset_dictionary();
    output_.clear();
    if (indices.empty()) return;

    emit_code(1u << min_code_size_);
    uint32_t prefix = indices[0];
    for (size_t i = 1; i < indices.size(); ++i) {
        const uint32_t c = indices[i];
        const uint32_t key = prefix << 8 | c;
        uint32_t slot = ((key >> 12) ^ key) & (kDictionarySize - 1);
        bool hit = false;
        while (dictionary_[slot] != 0) {
            if (dictionary_[slot] >> 12 == key) {
                prefix = dictionary_[slot] & 4095;
                hit = true;
                break;
            }
            slot = (slot + 1) & (kDictionarySize - 1);
        }
        if (hit) continue;
        emit_code(prefix);
        const bool reset = advance_code();
        prefix = c;
        if (!reset) dictionary_[slot] = key << 12 | top_code_;
    }
    pending_code_ = prefix;
    emit_code(prefix);
    advance_code();
    emit_code((1u << min_code_size_) + 1);
    if (bit_count_ > 0) {
        output_.push_back(uint8_t(bit_buffer_));
        bit_buffer_ = 0;
        bit_count_ = 0;
    }
}

}  // namespace LZW

// ---- Writer -----------------------------------------------------------------

void Writer::write() {
    const Rectangle r = image_.bounds();
    const int32_t width = r.width();
    const int32_t height = r.height();

    // Palette (as 16-bit RGBA, what the colour table and the mapping read)
    // and the index bytes, row by row.
    std::vector<Color::RGBA16> palette;
    std::vector<uint8_t> indices;

    if (image_.kind() == Image::Kind::Paletted) {
        const auto& img = static_cast<const Paletted&>(image_);
        const size_t n = img.palette ? img.palette->size() : 0;
        // The colour table's size field cannot describe more than 256 entries,
        // and an index beyond the palette would decode as another colour or
        // even as a control code of the LZW stream.
        if (n > 256) {
            throw FormatError("GIF palettes hold at most 256 colours, got " + std::to_string(n));
        }
        for (size_t i = 0; i < n; ++i) palette.push_back((*img.palette)[i].rgba());
        indices.reserve(size_t(std::max(0, width)) * size_t(std::max(0, height)));
        for (int32_t y = r.min.y; y < r.max.y; ++y) {
            const uint8_t* row = img.row(y);
            for (int32_t x = 0; x < width; ++x) {
                if (row[x] >= n) {
                    throw FormatError("Palette index " + std::to_string(row[x]) + " out of range for a palette of " +
                                      std::to_string(n) + " colours");
                }
            }
            indices.insert(indices.end(), row, row + width);
        }
    } else {
        // The index image comes first so that an image too large for it fails
        // before its points are visited (a Uniform image has 4 * 10^18 of them).
        auto colors = std::make_shared<Color::Palette>();
        Paletted index_image(0, 0, width, height, colors);
        if (width <= 65535 && height <= 65535) {
            std::unordered_map<uint32_t, size_t> seen;
            for (int32_t y = r.min.y; y < r.max.y && seen.size() < 256; ++y) {
                for (int32_t x = r.min.x; x < r.max.x; ++x) {
                    const Color::RGBA16 c = image_.at(x, y).rgba();
                    if (seen.emplace(key_of(c), palette.size()).second) {
                        palette.push_back({(c.r >> 8) * 257, (c.g >> 8) * 257, (c.b >> 8) * 257, (c.a >> 8) * 257});
                        colors->push_back(
                            Color::RGBA{uint8_t(c.r >> 8), uint8_t(c.g >> 8), uint8_t(c.b >> 8), uint8_t(c.a >> 8)});
                    }
                    if (seen.size() > 255) break;
                }
            }
            uint8_t* out = index_image.pix.data();
            for (int32_t y = r.min.y; y < r.max.y; ++y) {
                for (int32_t x = r.min.x; x < r.max.x; ++x) {
                    *out++ = palette.empty() ? 0 : nearest(palette, image_.at(x, y).rgba());
                }
            }
        }
        indices = std::move(index_image.pix);
    }

    const size_t n = palette.size();
    uint32_t table_size = 2;
    while (table_size < n) table_size <<= 1;
    uint8_t size_field = 0;
    while ((2u << size_field) < table_size) ++size_field;
    uint32_t min_code_size = 2;
    while (min_code_size < 8 && (1u << min_code_size) < n) ++min_code_size;

    // Each field goes out as soon as it is known to fit, so that a failure
    // leaves exactly the bytes before it in the stream.
    static const uint8_t kSignature[] = {'G', 'I', 'F', '8', '9', 'a'};
    io_.write(kSignature);
    std::vector<uint8_t> buf;
    put16(buf, width);
    io_.write(buf);
    buf.clear();
    put16(buf, height);
    buf.push_back(uint8_t(0xF0 | size_field));
    buf.push_back(0);  // background colour index
    buf.push_back(0);  // pixel aspect ratio
    for (size_t i = 0; i < table_size; ++i) {
        if (i < n) {
            buf.push_back(uint8_t(palette[i].r >> 8));
            buf.push_back(uint8_t(palette[i].g >> 8));
            buf.push_back(uint8_t(palette[i].b >> 8));
        } else {
            buf.insert(buf.end(), {0, 0, 0});
        }
    }
    io_.write(buf);
    buf.clear();

    if (transparent_index_) {
        static const uint8_t kExtension[] = {0x21, 0xF9, 4, 0x01, 0, 0};
        io_.write(kExtension);
        if (*transparent_index_ < 0 || *transparent_index_ > 255) throw OverflowError();
        const uint8_t tail[] = {uint8_t(*transparent_index_), 0};
        io_.write(tail);
    }

    buf.push_back(0x2C);
    put16(buf, 0);
    put16(buf, 0);
    put16(buf, width);
    put16(buf, height);
    buf.push_back(0x00);
    buf.push_back(uint8_t(min_code_size));

    LZW::Writer lzw(min_code_size);
    lzw.encode(indices);
    const auto& codes = lzw.output();
    buf.reserve(buf.size() + codes.size() + codes.size() / 255 + 3);
    for (size_t pos = 0; pos < codes.size(); pos += 255) {
        const size_t len = std::min<size_t>(255, codes.size() - pos);
        buf.push_back(uint8_t(len));
        buf.insert(buf.end(), codes.begin() + std::ptrdiff_t(pos), codes.begin() + std::ptrdiff_t(pos + len));
    }
    buf.push_back(0x00);
    buf.push_back(0x3B);
    io_.write(buf);
}

void write(const std::string& path, const Image& image) {
    FileOutput f(path);
    Writer(f, image).write();
    f.close();
}

void write_file(const std::string& path, const Image& image) { write(path, image); }

}  // namespace Rastra::GIF
