/*
 * Reads and writes the big-endian structures of TrueType and OpenType files. Field readers return
 * nothing when a field runs past the bytes; Directory::read parses the header and table records,
 * and find, table and inside test each record against the file. content_size measures how much of
 * a table its own fields use, component_fields lists the glyph-index fields of a composite glyph,
 * and build_font writes the directory, padded tables and the checksum adjustment.
 */
#include <util/truetype.hpp>

#include <algorithm>
#include <cstring>

namespace Util::TrueType {

std::optional<uint16_t> u16(Bytes b, uint64_t at) {
    // Two comparisons so that at plus 2 cannot overflow: the first rules out at past the end, the
    // second then subtracts safely.
    if (at > b.size() || b.size() - at < 2) return std::nullopt;
    return be16(b.data() + at);
}

std::optional<uint32_t> u32(Bytes b, uint64_t at) {
    if (at > b.size() || b.size() - at < 4) return std::nullopt;
    return be32(b.data() + at);
}

void put16(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}

void put32(unsigned char* p, uint32_t v) {
    put16(p, v >> 16);
    put16(p + 2, v);
}

void append16(std::vector<unsigned char>& out, uint32_t v) {
    out.push_back(static_cast<unsigned char>(v >> 8));
    out.push_back(static_cast<unsigned char>(v));
}

void append32(std::vector<unsigned char>& out, uint32_t v) {
    append16(out, v >> 16);
    append16(out, v);
}

uint32_t checksum(Bytes data) {
    uint32_t sum = 0;
    std::size_t i = 0;
    for (; i + 4 <= data.size(); i += 4) sum += be32(data.data() + i);
    // A tail of one to three bytes is padded with zeros: bytes 0xAA 0xBB add the word 0xAABB0000.
    if (i < data.size()) {
        unsigned char last[4] = {0, 0, 0, 0};
        std::memcpy(last, data.data() + i, data.size() - i);
        sum += be32(last);
    }
    return sum;
}

std::optional<Directory> Directory::read(Bytes head) {
    if (head.size() < 12) return std::nullopt;
    const uint16_t count = be16(head.data() + 4);
    // The record count comes from bytes 4 and 5; with 3 tables the head must hold 12 + 48 = 60
    // bytes.
    if (head.size() < directory_size(count)) return std::nullopt;
    Directory d;
    d.version = be32(head.data());
    d.entries.resize(count);
    for (uint16_t i = 0; i < count; ++i) {
        const unsigned char* r = head.data() + 12 + std::size_t(i) * 16;
        TableEntry& e = d.entries[i];
        std::memcpy(e.tag.data(), r, 4);
        e.checksum = be32(r + 4);
        e.offset = be32(r + 8);
        e.length = be32(r + 12);
    }
    return d;
}

const TableEntry* Directory::find(std::string_view tag) const {
    // Tags are exactly four bytes, such as "cmap" or "OS/2"; other lengths never match, and with
    // duplicate tags the first record wins.
    if (tag.size() != 4) return nullptr;
    for (const TableEntry& e : entries)
        if (std::memcmp(e.tag.data(), tag.data(), 4) == 0) return &e;
    return nullptr;
}

Bytes Directory::table(Bytes font, std::string_view tag) const {
    const TableEntry* e = find(tag);
    // The same overflow-free test as u16: offset checked first, then length against what remains
    // after it.
    if (!e || e->offset > font.size() || e->length > font.size() - e->offset) return {};
    return font.subspan(e->offset, e->length);
}

bool Directory::inside(Bytes font) const {
    return std::all_of(entries.begin(), entries.end(), [&](const TableEntry& e) {
        return e.offset <= font.size() && e.length <= font.size() - e.offset;
    });
}

namespace {

// A cmap's encoding records and the furthest end of a subtable (by the
// length each format writes). A format whose length is not known, or a
// format-4 subtable whose 16-bit length has wrapped round (large fonts),
// may run to the end of the table.
std::optional<uint64_t> cmap_size(Bytes t) {
    // The record count sits at offset 2; each 8-byte encoding record holds its subtable offset in
    // its last four bytes.
    const auto count = u16(t, 2);
    if (!count) return std::nullopt;
    uint64_t extent = 4 + 8ull * *count;
    for (uint32_t i = 0; i < *count; ++i) {
        const auto at = u32(t, 4 + 8ull * i + 4);
        if (!at || uint64_t(*at) + 8 > t.size()) return std::nullopt;
        const uint16_t format = be16(t.data() + *at);
        uint64_t length;
        switch (format) {
            case 0:
            case 2:
            case 4:
            case 6:
                length = be16(t.data() + *at + 2);
                break;
            case 8:
            case 10:
            case 12:
            case 13:
                length = be32(t.data() + *at + 4);
                break;
            case 14:
                length = (uint64_t(be16(t.data() + *at + 2)) << 16) | be16(t.data() + *at + 4);
                break;
            default:
                // An unknown format makes the whole table count as used.
                return t.size();
        }
        // For example a 0x12000-byte table with a subtable at 0x100 claiming 0x1F00 bytes leaves
        // exactly 0x10000 after it, so that subtable is taken to run to the end.
        if (format == 4 && *at + length < t.size() && (t.size() - *at - length) % 0x10000 == 0) length = t.size() - *at;
        extent = std::max(extent, *at + length);
    }
    return extent;
}

// A name table's records (and language-tag records) and the furthest end of
// a string.
std::optional<uint64_t> name_size(Bytes t) {
    const auto version = u16(t, 0), count = u16(t, 2), strings = u16(t, 4);
    if (!version || !count || !strings) return std::nullopt;
    // Six header bytes and twelve per name record; the records must all fit before any of them is
    // read.
    uint64_t extent = 6 + 12ull * *count;
    if (extent > t.size()) return std::nullopt;
    for (uint64_t i = 0; i < *count; ++i) {
        const unsigned char* r = t.data() + 6 + 12 * i;
        // A string ends at the storage offset plus its own offset (record bytes 10 and 11) plus
        // its length (bytes 8 and 9).
        extent = std::max<uint64_t>(extent, uint64_t(*strings) + be16(r + 10) + be16(r + 8));
    }
    if (*version == 1) {
        const uint64_t tags_at = 6 + 12ull * *count;
        const auto tag_count = u16(t, tags_at);
        if (!tag_count || tags_at + 2 + 4ull * *tag_count > t.size()) return std::nullopt;
        extent = std::max<uint64_t>(extent, tags_at + 2 + 4ull * *tag_count);
        for (uint64_t i = 0; i < *tag_count; ++i) {
            const unsigned char* r = t.data() + tags_at + 2 + 4 * i;
            extent = std::max<uint64_t>(extent, uint64_t(*strings) + be16(r + 2) + be16(r));
        }
    }
    return extent;
}

}  // namespace

std::optional<uint64_t> content_size(std::string_view tag, Bytes table) {
    if (table.size() < 4) return std::nullopt;
    if (tag == "cmap") return cmap_size(table);
    if (tag == "name") return name_size(table);
    if (tag == "head") return 54;
    if (tag == "hhea") return 36;
    if (tag == "maxp") {
        const uint32_t version = be32(table.data());
        if (version == 0x00005000u) return 6;
        if (version == 0x00010000u) return 32;
        return std::nullopt;
    }
    if (tag == "OS/2") {
        switch (be16(table.data())) {
            case 0:
                // The first version was written both without and with its last five fields.
                return table.size() < 78 ? 68 : 78;
            case 1:
                return 86;
            case 2:
            case 3:
            case 4:
                return 96;
            case 5:
                return 100;
        }
    }
    return std::nullopt;
}

std::vector<std::size_t> component_fields(Bytes g) {
    std::vector<std::size_t> fields;
    // A non-negative contour count marks a simple glyph; the ten-byte glyph header must be
    // present.
    if (g.size() < 10 || static_cast<int16_t>(be16(g.data())) >= 0) return fields;
    constexpr uint16_t kWords = 0x0001, kScale = 0x0008, kMore = 0x0020, kXYScale = 0x0040, kTwoByTwo = 0x0080;
    std::size_t at = 10;
    for (;;) {
        if (at + 4 > g.size()) return fields;
        const uint16_t flags = be16(g.data() + at);
        fields.push_back(at + 2);
        // Each component is flags, glyph index, then two one-byte or two two-byte arguments. For
        // example flags 0x0021 advance 4 + 4 = 8 bytes with no scale and go on to the next
        // component.
        at += 4 + ((flags & kWords) ? 4 : 2);
        if (flags & kScale)
            at += 2;
        else if (flags & kXYScale)
            at += 4;
        else if (flags & kTwoByTwo)
            at += 8;
        if (!(flags & kMore)) return fields;
    }
}

std::vector<unsigned char> build_font(uint32_t version,
                                      const std::vector<std::pair<std::string, std::vector<unsigned char>>>& tables) {
    const uint16_t n = static_cast<uint16_t>(tables.size());
    uint16_t power = 1, log2 = 0;
    // The search fields come from the largest power of two not above n: 5 tables give power 4,
    // log2 2, search range 64 and range shift 80 - 64 = 16.
    while (power * 2u <= n) {
        power = static_cast<uint16_t>(power * 2);
        ++log2;
    }
    std::vector<unsigned char> out;
    std::size_t total = directory_size(n);
    for (const auto& [tag, data] : tables) total += (data.size() + 3) & ~std::size_t(3);
    out.reserve(total);
    append32(out, version);
    append16(out, n);
    append16(out, power * 16u);
    append16(out, log2);
    append16(out, n * 16u - power * 16u);
    std::size_t offset = directory_size(n), head_at = 0;
    for (const auto& [tag, data] : tables) {
        std::string padded = tag;
        // Tags are cut or padded with spaces to exactly four bytes.
        padded.resize(4, ' ');
        out.insert(out.end(), padded.begin(), padded.end());
        append32(out, checksum(data));
        append32(out, static_cast<uint32_t>(offset));
        append32(out, static_cast<uint32_t>(data.size()));
        // head_at stays 0 without a head table; a real table never sits at 0 because the directory
        // comes first.
        if (tag == "head") head_at = offset;
        offset += (data.size() + 3) & ~std::size_t(3);
    }
    for (const auto& [tag, data] : tables) {
        out.insert(out.end(), data.begin(), data.end());
        while (out.size() % 4) out.push_back(0);
    }
    // The whole file then sums to the constant the format asks for.
    if (head_at && head_at + 12 <= out.size()) {
        // The adjustment field is zeroed before the file is summed so the new value does not count
        // itself.
        put32(out.data() + head_at + 8, 0);
        put32(out.data() + head_at + 8, 0xB1B0AFBAu - checksum(out));
    }
    return out;
}

}  // namespace Util::TrueType
