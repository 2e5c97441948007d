/*
 * Writes an image as a little-endian TIFF file with a single strip. write lays out the 8-byte
 * header, then the strip at offset 8, then the directory. The strip goes through write_strip,
 * optionally through Deflate or the LZW::Writer. The directory offset is only known once the strip
 * is assembled in memory. write_ifd then emits the sorted directory entries, followed by the
 * values too long to sit inside them.
 */
#include <rastra/tiff/writer.hpp>

#include <algorithm>
#include <array>

#include <rastra/checked.hpp>
#include <rastra/errors.hpp>
#include <rastra/formats.hpp>
#include <rastra/zlib_stream.hpp>

namespace Rastra::TIFF {

namespace {

// Byte size of one value by field type number (0 is unused).
constexpr std::array<uint32_t, 6> kTypeSizes = {0, 1, 1, 2, 4, 8};

// Field type numbers as used in directory entries, and as indices into kTypeSizes.
constexpr uint32_t kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kRational = 5;

// The hash table size for LZW::Writer. It must be a power of two because probing wraps with a
// mask, and slot_of yields exactly 13 bits.
constexpr uint32_t kTableSlots = 8192;

// Little-endian. A value above 65535 throws instead of being cut, so a SHORT width or height over
// 65535 fails the write.
void put16(uint8_t* p, uint32_t v) {
    if (v > 65535) throw OverflowError();
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void put32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// Appends the values of an entry at their type's width.
void append_values(std::vector<uint8_t>& out, uint32_t type, const std::vector<uint32_t>& values) {
    for (uint32_t v : values) {
        uint8_t b[4];
        switch (type) {
            case kByte:
            case kAscii:
                if (v > 255) throw OverflowError();
                out.push_back(uint8_t(v));
                break;
            case kShort:
                put16(b, v);
                out.insert(out.end(), b, b + 2);
                break;
            // LONG and RATIONAL both store 32-bit numbers. A RATIONAL entry lists numerator and
            // denominator as two values.
            default:
                put32(b, v);
                out.insert(out.end(), b, b + 4);
                break;
        }
    }
}

// A multiplicative hash; shifting the 32-bit product right by 19 keeps its top 13 bits, 0 to 8191.
inline uint32_t slot_of(uint32_t key) { return (key * 2654435761u) >> 19; }

}  // namespace

// ---- LZW --------------------------------------------------------------------

namespace LZW {

// Codes are packed most significant bit first. New bits enter at the bottom and whole bytes leave
// from the top. Example: the 9-bit code 300 (100101100) outputs 0x96 and leaves one 0 bit pending.
void Writer::emit(uint32_t code) {
    bit_buffer_ = (bit_buffer_ << code_width_) | code;
    bit_count_ += uint32_t(code_width_);
    while (bit_count_ >= 8) {
        bit_count_ -= 8;
        output_.push_back(uint8_t(bit_buffer_ >> bit_count_));
    }
}

// An all-zero table means every slot is empty; a filled slot is never zero, since codes start at
// 258.
void Writer::reset_table() {
    std::fill(table_.begin(), table_.end(), 0u);
    next_code_ = 258;
    code_limit_ = 512;
    code_width_ = 9;
}

// Each call starts from a clear code and an empty table, and ends with an end code. An empty input
// produces just those two codes.
std::vector<uint8_t> Writer::encode(std::span<const uint8_t> input) {
    table_.assign(kTableSlots, 0);
    output_.clear();
    bit_buffer_ = 0;
    bit_count_ = 0;
    reset_table();
    emit(kClearCode);
    if (!input.empty()) {
        // The current string is known by its code: a byte's code is the byte.
        uint32_t w = input[0];
        // w is the code of the longest string seen so far that is in the table. Each byte either
        // extends it or ends it.
        for (size_t i = 1; i < input.size(); ++i) {
            const uint32_t b = input[i];
            // A slot holds (w << 8 | b) << 12 | code. w fits in 12 bits, so the key fits in 20
            // bits and the whole slot in 32.
            const uint32_t key = w << 8 | b;
            uint32_t slot = slot_of(key);
            bool found = false;
            // Linear probing. The table is cleared well before all 8192 slots fill, so an empty
            // slot is always reached.
            while (table_[slot] != 0) {
                if (table_[slot] >> 12 == key) {
                    w = table_[slot] & 4095;
                    found = true;
                    break;
                }
                slot = (slot + 1) & (kTableSlots - 1);
            }
            if (found) continue;
            // w + b is new: the code for w is emitted, w + b gets the next code, and b starts the
            // next string.
            emit(w);
            table_[slot] = key << 12 | next_code_;
            next_code_ += 1;
            // The width grows once next_code_ reaches the limit: to 10 bits at 512, 11 at 1024 and
            // 12 at 2048. The "<= 11" test keeps it at 12.
            if (next_code_ >= code_limit_ && code_width_ <= 11) {
                code_width_ += 1;
                code_limit_ = uint16_t(code_limit_ * 2);
            }
            // A full table (codes up to 4094 assigned) starts afresh: readers
            // widen their codes one early and would otherwise need 13 bits.
            if (next_code_ == 4095) {
                emit(kClearCode);
                reset_table();
            }
            w = b;
        }
        emit(w);
    }
    emit(kEoiCode);
    // Pending bits are left-justified in a final byte and padded with zeros.
    if (bit_count_ > 0) output_.push_back(uint8_t(bit_buffer_ << (8 - bit_count_)));
    bit_buffer_ = 0;
    bit_count_ = 0;
    return std::move(output_);
}

}  // namespace LZW

// ---- Writer -----------------------------------------------------------------

void Writer::write_strip(const Image& image, OutputStream& dst, int32_t width, int32_t height) {
    // Writes the image's pixel rows as uncompressed strip data. 8-bit RGBA, NRGBA, grey and
    // paletted rows are copied as they are, and 16-bit kinds are byte-swapped. Every other kind is
    // converted pixel by pixel to 8-bit RGBA, matching the directory that write_ifd writes for
    // those kinds.
    const Image::Kind kind = image.kind();
    int32_t bpp = 4;
    bool direct = false, swap16 = false;
    switch (kind) {
        case Image::Kind::RGBA:
        case Image::Kind::NRGBA:
            direct = true;
            break;
        case Image::Kind::Gray:
        case Image::Kind::Paletted:
            direct = true, bpp = 1;
            break;
        case Image::Kind::Gray16:
            swap16 = true, bpp = 2;
            break;
        case Image::Kind::RGBA64:
        case Image::Kind::NRGBA64:
            swap16 = true, bpp = 8;
            break;
        default:
            break;
    }
    const int32_t row_bytes = Checked::mul(width, bpp);
    // An empty image writes no strip bytes, so the strip byte count becomes 0.
    if (height <= 0 || row_bytes <= 0) return;

    if (direct || swap16) {
        const auto& pb = static_cast<const PixelBuffer&>(image);
        std::vector<uint8_t> row;
        if (swap16) row.assign(size_t(row_bytes), 0);
        for (int32_t r = 0; r < height; ++r) {
            const int64_t start = int64_t(r) * pb.stride;
            // Each row must lie within pix; a stride that would run past the buffer throws
            // IndexError.
            if (start < 0 || start + row_bytes > int64_t(pb.pix.size())) throw IndexError();
            const uint8_t* src = pb.pix.data() + start;
            if (direct) {
                dst.write(std::span<const uint8_t>(src, size_t(row_bytes)));
                continue;
            }
            // The image holds samples high byte first, the file little-endian.
            for (int32_t i = 0; i < row_bytes; i += 2) {
                // Swaps each byte pair. Example: a sample stored as 0x12 0x34 is written as 0x34
                // 0x12.
                row[size_t(i)] = src[i + 1];
                row[size_t(i) + 1] = src[i];
            }
            dst.write(row);
        }
        return;
    }

    // For other kinds, at(x, y).rgba() gives 16-bit components, and only their high bytes are
    // kept. Example: 0xABCD becomes 0xAB.
    const Rectangle r = image.bounds();
    std::vector<uint8_t> row(size_t(row_bytes), 0);
    for (int32_t y = r.min.y; y < r.max.y; ++y) {
        uint8_t* out = row.data();
        for (int32_t x = r.min.x; x < r.max.x; ++x, out += 4) {
            const Color::RGBA16 c = image.at(x, y).rgba();
            out[0] = uint8_t(c.r >> 8);
            out[1] = uint8_t(c.g >> 8);
            out[2] = uint8_t(c.b >> 8);
            out[3] = uint8_t(c.a >> 8);
        }
        dst.write(row);
    }
}

// The directory starts at ifd_offset. It holds a 2-byte entry count, 12 bytes per entry and a
// 4-byte zero next-directory offset, followed by every value longer than 4 bytes. The single strip
// is declared at offset 8 with length ifd_offset - 8, and RowsPerStrip equal to the height.
void Writer::write_ifd(int32_t ifd_offset, int32_t width, int32_t height) {
    std::vector<uint32_t> bits = {8, 8, 8, 8};
    uint32_t samples = 4, photometric = 2, extra = 1;
    bool has_extra = true;
    switch (image_.kind()) {
        case Image::Kind::NRGBA:
            extra = 2;
            break;
        case Image::Kind::NRGBA64:
            bits = {16, 16, 16, 16}, extra = 2;
            break;
        case Image::Kind::RGBA64:
            bits = {16, 16, 16, 16};
            break;
        case Image::Kind::Gray:
            bits = {8}, samples = 1, photometric = 1, has_extra = false;
            break;
        case Image::Kind::Gray16:
            bits = {16}, samples = 1, photometric = 1, has_extra = false;
            break;
        case Image::Kind::Paletted:
            bits = {8}, samples = 1, photometric = 3, has_extra = false;
            break;
        default:
            break;
    }

    std::vector<uint32_t> color_map;
    // The colour map is always 256 entries per channel, stored as all reds, then greens, then
    // blues, with unused entries left 0. A palette longer than 256 colours throws IndexError.
    if (image_.kind() == Image::Kind::Paletted) {
        color_map.assign(768, 0);
        const auto& pal = static_cast<const Paletted&>(image_).palette;
        const size_t n = pal ? pal->size() : 0;
        for (size_t i = 0; i < n; ++i) {
            const Color::RGBA16 c = (*pal)[i].rgba();
            if (512 + i >= color_map.size()) throw IndexError();
            color_map[i] = c.r;
            color_map[256 + i] = c.g;
            color_map[512 + i] = c.b;
        }
    }

    uint32_t compression = 1;
    if (compression_ == Compression::Deflate) compression = 8;
    if (compression_ == Compression::LZW) compression = 5;

    if (width < 0 || height < 0 || ifd_offset < 8) throw OverflowError();

    // Default kinds are described as 8-bit RGBA with associated alpha (ExtraSamples 1).
    // XResolution and YResolution are 72/1, and ResolutionUnit 2 goes with them.
    std::vector<IFDEntry> entries = {
        {256, kShort, {uint32_t(width)}}, {257, kShort, {uint32_t(height)}}, {258, kShort, bits},
        {259, kShort, {compression}},     {262, kShort, {photometric}},      {273, kLong, {8}},
        {277, kShort, {samples}},         {278, kShort, {uint32_t(height)}}, {279, kLong, {uint32_t(ifd_offset - 8)}},
        {282, kRational, {72, 1}},        {283, kRational, {72, 1}},         {296, kShort, {2}},
    };
    if (!color_map.empty()) entries.push_back({320, kShort, std::move(color_map)});
    if (has_extra) entries.push_back({338, kShort, {extra}});
    // Tags must be in ascending order; the reader in this library refuses any directory where they
    // are not.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const IFDEntry& a, const IFDEntry& b) { return a.tag < b.tag; });

    const size_t n = entries.size();
    uint8_t count[2];
    put16(count, uint32_t(n));
    io_.write(count);

    std::vector<uint8_t> values;
    // Out-of-line values begin right after the directory: 2 bytes of count, 12n bytes of entries
    // and 4 bytes of next offset. Example: 13 entries at ifd_offset 1008 give 1170, so
    // BitsPerSample's 8 bytes go at 1170, XResolution at 1178 and YResolution at 1186.
    const int64_t value_base = int64_t(ifd_offset) + 12 * int64_t(n) + 6;
    for (const IFDEntry& e : entries) {
        uint8_t entry[12] = {};
        put16(entry, e.tag);
        put16(entry + 2, e.data_type);
        // A RATIONAL counts one value per numerator/denominator pair, so {72, 1} has a count of 1
        // and a size of 8 bytes.
        const size_t count_values = e.data_type == kRational ? e.values.size() / 2 : e.values.size();
        if (count_values > UINT32_MAX) throw OverflowError();
        put32(entry + 4, uint32_t(count_values));
        if (e.data_type >= kTypeSizes.size()) throw IndexError();
        const uint64_t size = uint64_t(count_values) * kTypeSizes[e.data_type];
        if (size > UINT32_MAX) throw OverflowError();
        if (size > 4) {
            append_values(values, e.data_type, e.values);
            // The values were just appended, so their start is the current end of the buffer minus
            // their size.
            const int64_t at = value_base + int64_t(values.size()) - int64_t(size);
            if (at > UINT32_MAX) throw OverflowError();
            put32(entry + 8, uint32_t(at));
        } else {
            // Short values are written at the start of the 4-byte field and the rest stays zero.
            // Example: one SHORT 2 gives 02 00 00 00.
            std::vector<uint8_t> inline_values;
            append_values(inline_values, e.data_type, e.values);
            std::copy(inline_values.begin(), inline_values.end(), entry + 8);
        }
        io_.write(entry);
    }
    uint8_t next_ifd[4] = {};
    io_.write(next_ifd);
    io_.write(values);
}

void Writer::write() {
    const Rectangle r = image_.bounds();
    const int32_t width = r.width();
    const int32_t height = r.height();

    // "II" marks little-endian order, followed by 42 as a little-endian SHORT.
    static const uint8_t kHeader[] = {0x49, 0x49, 0x2A, 0x00};
    io_.write(kHeader);

    // The strip's length goes before the strip, so it is assembled in memory.
    MemoryOutput strip;
    strip.data.reserve(64);
    if (compression_ == Compression::Deflate) {
        ZlibWriter z(strip, -1);
        write_strip(image_, z, width, height);
        z.close();
    } else if (compression_ == Compression::LZW) {
        MemoryOutput raw;
        write_strip(image_, raw, width, height);
        LZW::Writer lzw;
        std::vector<uint8_t> codes = lzw.encode(raw.data);
        strip.write(codes);
    } else {
        write_strip(image_, strip, width, height);
    }

    // The strip starts at byte 8, so the directory follows at the strip size plus 8; it must fit
    // an int32 for write_ifd.
    const int64_t ifd_offset = int64_t(strip.data.size()) + 8;
    if (ifd_offset > INT32_MAX) throw OverflowError();
    uint8_t offset[4];
    put32(offset, uint32_t(ifd_offset));
    io_.write(offset);
    io_.write(strip.data);
    write_ifd(int32_t(ifd_offset), width, height);
}

// The file is closed only after the whole write has succeeded.
void write(const std::string& path, const Image& image, Compression compression) {
    FileOutput f(path);
    Writer(f, image, compression).write();
    f.close();
}

void write_file(const std::string& path, const Image& image) { write(path, image); }

}  // namespace Rastra::TIFF
