/*
 * Reads an ICO stream: it checks the six-byte header, loads every 16-byte directory entry, then
 * decodes each entry at its offset. PNG data goes through the PNG decoder inside a window of the
 * entry's size, and anything else goes through the BMP reader's pixel decoding. One guard is
 * shared by all entries, and the image of the largest entry is returned.
 */
#include <rastra/ico/reader.hpp>

#include <algorithm>
#include <string>

#include <rastra/bmp/reader.hpp>
#include <rastra/errors.hpp>
#include <rastra/formats.hpp>
#include <rastra/png/png.hpp>

namespace Rastra::ICO {

namespace {

uint32_t u32le(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t u16le(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// Size and offset are kept as signed 32-bit values.
int32_t entry_field(uint32_t v, const char* what) {
    // A size or offset such as 0x80000000 is refused here instead of turning negative when it is
    // stored.
    if (v > uint32_t(INT32_MAX)) {
        throw FormatError(std::string("Invalid ICO file: entry ") + what + " " + std::to_string(v) + " out of range");
    }
    return int32_t(v);
}

}  // namespace

std::unique_ptr<Image> Reader::decode_entry(const IconEntry& e) {
    in_.seek(uint64_t(e.offset));
    uint8_t head[8];
    in_.read_full(head);
    // The peek only chooses the decoder; rewinding lets both PNG and BMP decoding start at the
    // entry's first byte.
    in_.seek(uint64_t(e.offset));
    if (head[0] == 0x89 && head[1] == 'P' && head[2] == 'N' && head[3] == 'G') {
        LimitedInput view(in_, uint64_t(e.offset), uint64_t(e.size));
        auto img = PNG::decode(view);
        // Each PNG has its own guard; the icon's guard bounds their sum, so
        // many entries sharing one image cannot multiply the work.
        auto b = img->bounds();
        // An image that is not a pixel buffer counts as 4 bytes per pixel.
        guard_.check(int64_t(b.width()) * b.height() *
                     (dynamic_cast<PixelBuffer*>(img.get()) ? dynamic_cast<PixelBuffer&>(*img).bytes_per_pixel() : 4));
        return img;
    }
    return BMP::Reader::decode_pixels(in_, e.color_count, guard_);
}

std::unique_ptr<Image> Reader::decode() {
    uint8_t head[6];
    in_.read_full(head);
    if (u16le(head) != 0) throw FormatError("Invalid ICO file: bad magic bytes");
    uint16_t type = u16le(head + 2);
    if (type != 1) throw FormatError("Not an ICO file (type=" + std::to_string(type) + ")");
    uint16_t count = u16le(head + 4);
    if (count == 0) throw FormatError("Invalid ICO file: no images");
    entries_.reserve(count);
    for (int i = 0; i < count; ++i) {
        uint8_t d[16];
        in_.read_full(d);
        IconEntry e;
        e.width = d[0];
        e.height = d[1];
        e.color_count = d[2];
        e.planes = u16le(d + 4);
        e.bits_per_pixel = u16le(d + 6);
        e.size = entry_field(u32le(d + 8), "size");
        e.offset = entry_field(u32le(d + 12), "offset");
        entries_.push_back(e);
    }
    std::unique_ptr<Image> best;
    int64_t best_area = -1;
    for (const auto& e : entries_) {
        auto img = decode_entry(e);
        // The test is strictly greater, so of two 256x256 entries (stored as 0x0) the first is
        // kept.
        if (e.area() > best_area) {
            best_area = e.area();
            best = std::move(img);
        }
    }
    return best;
}

std::unique_ptr<Image> decode(InputStream& in) {
    Reader r(in);
    return r.decode();
}

}  // namespace Rastra::ICO
