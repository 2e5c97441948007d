/*
 * Rebuilds a TrueType font's cmap so that it holds a (3,1) format 4 subtable for the BMP, plus the
 * font's own format 12 subtable under (3,10) when that subtable reads correctly. read_table scans
 * the encoding records, notes an offset for each kind of subtable it knows, and reads the format
 * 12 groups. library_table takes the BMP part from an existing Unicode format 4 subtable, then
 * from format 0, then from format 12 groups cut to the BMP, and gives nothing when a windows_bmp
 * subtable already exists. with_library_table puts the new cmap into a rebuilt font and copies
 * every other table unchanged. Reads of the cmap bytes check bounds, so short data gives a failure
 * status or empty bytes.
 */
#include <pdf_engine/cmap12.hpp>

#include <hpdf.h>

#include <algorithm>

namespace PdfEngine::Cmap {
namespace {

using Util::TrueType::append16;
using Util::TrueType::append32;

// Wraps the optional-returning readers so that a failed read leaves `v` untouched and returns
// false.
bool u16(const std::vector<unsigned char>& b, uint64_t off, uint16_t& v) {
    const auto got = Util::TrueType::u16(b, off);
    if (got) v = *got;
    return got.has_value();
}

bool u32(const std::vector<unsigned char>& b, uint64_t off, uint32_t& v) {
    const auto got = Util::TrueType::u32(b, off);
    if (got) v = *got;
    return got.has_value();
}

// The bytes of the subtable at `at` as its length field gives them (16 bits
// for format 4, 32 for format 12), cut at the end of the table.
std::vector<unsigned char> subtable_bytes(const std::vector<unsigned char>& b, uint32_t at, bool long_length) {
    uint32_t length = 0;
    uint16_t short_length = 0;
    // A failed length read gives empty bytes.
    if (long_length ? !u32(b, uint64_t(at) + 4, length) : !u16(b, uint64_t(at) + 2, short_length)) return {};
    if (!long_length) length = short_length;
    // A length that runs past the end of the table is cut there instead of failing.
    const uint64_t end = std::min<uint64_t>(b.size(), uint64_t(at) + length);
    return {b.begin() + at, b.begin() + static_cast<std::ptrdiff_t>(end)};
}

// The segments of a byte-encoding (format 0) subtable: its 256 glyph ids.
std::vector<Segment> byte_segments(const std::vector<unsigned char>& b, uint32_t at) {
    std::vector<Segment> out;
    // Format 0 has a 6-byte header followed by one glyph byte per code; a short table ends the
    // loop early.
    for (uint32_t c = 0; c < 256 && uint64_t(at) + 6 + c < b.size(); ++c) {
        const uint16_t glyph = b[at + 6 + c];
        // Glyph 0 means unmapped and gets no segment.
        if (glyph == 0) continue;
        // Codes with the same glyph-minus-code offset in a run are merged. Example: glyphs 5, 6
        // and 7 at codes 65, 66 and 67 give one segment 65-67 whose delta is -60, stored in 16
        // bits as 0xFFC4.
        const uint16_t delta = static_cast<uint16_t>(glyph - c);
        if (!out.empty() && out.back().end + 1u == c && out.back().delta == delta)
            out.back().end = static_cast<uint16_t>(c);
        else
            out.push_back({static_cast<uint16_t>(c), static_cast<uint16_t>(c), delta});
    }
    return out;
}

// The BMP part of format 12 groups, as many segments as a format 4
// subtable holds.
std::vector<Segment> group_segments(const std::vector<Group>& groups) {
    // The subtable's 16-bit length holds 8 bytes a segment after 16 of
    // header; the closing segment is one of them.
    constexpr std::size_t kMaxSegments = (0xFFFF - 16) / 8 - 1;
    std::vector<Segment> out;
    for (const Group& g : groups) {
        // The scan stops for good at the first group that starts at 0xFFFF or above, has its end
        // before its start, or would pass the segment cap.
        if (g.start > 0xFFFE || g.end < g.start || out.size() == kMaxSegments) break;
        // Sorted groups that overlap the previous one are left to it.
        if (!out.empty() && g.start <= out.back().end) continue;
        // A group that reaches past the BMP is cut at 0xFFFE, leaving 0xFFFF for the closing
        // segment. The delta wraps modulo 2^16; for example, start 0x41 with glyph 3 gives 0xFFC2.
        out.push_back({static_cast<uint16_t>(g.start), static_cast<uint16_t>(std::min<uint32_t>(g.end, 0xFFFE)),
                       static_cast<uint16_t>(g.glyph - g.start)});
    }
    return out;
}

// Lays out version 0 and the subtable count, then one 8-byte record (platform, encoding, offset)
// per subtable, then the subtables back to back. The first offset is 4 plus 8 per record, so it is
// 20 for two subtables.
std::vector<unsigned char> cmap_of(const std::vector<std::pair<std::pair<uint16_t, uint16_t>, std::vector<unsigned char>>>& subtables) {
    std::vector<unsigned char> out;
    append16(out, 0);
    append16(out, static_cast<uint32_t>(subtables.size()));
    uint32_t offset = static_cast<uint32_t>(4 + 8 * subtables.size());
    for (const auto& [ids, bytes] : subtables) {
        append16(out, ids.first);
        append16(out, ids.second);
        append32(out, offset);
        offset += static_cast<uint32_t>(bytes.size());
    }
    for (const auto& [ids, bytes] : subtables) out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

int read_groups(const std::vector<unsigned char>& b, uint32_t at, std::vector<Group>& groups) {
    uint16_t format = 0;
    uint32_t length = 0, count = 0;
    // In the format 12 header the format is at byte 0, the 32-bit length at byte 4 and the group
    // count at byte 12.
    if (!u16(b, at, format) || !u32(b, uint64_t(at) + 4, length) || !u32(b, uint64_t(at) + 12, count))
        return HPDF_TTF_INVALID_FOMAT;
    if (format != 12) return HPDF_TTF_INVALID_FOMAT;
    // The groups must fit both the subtable's own length and the table.
    const uint64_t need = 16 + 12ull * count;
    if (need > length || at + need > b.size()) return HPDF_TTF_INVALID_FOMAT;
    groups.resize(count);
    for (uint32_t k = 0; k < count; ++k) {
        const uint64_t g = uint64_t(at) + 16 + 12ull * k;
        // These reads cannot fail, because the bound check above covers the last byte of the last
        // group.
        u32(b, g, groups[k].start);
        u32(b, g + 4, groups[k].end);
        u32(b, g + 8, groups[k].glyph);
    }
    return 0;
}

}  // namespace

Table read_table(const std::vector<unsigned char>& b) {
    Table t;
    uint16_t version = 0, count = 0;
    // Fewer than four readable bytes means there is no usable table.
    if (!u16(b, 0, version) || !u16(b, 2, count)) {
        t.status = HPDF_TTF_MISSING_TABLE;
        return t;
    }
    if (version != 0) {
        t.status = HPDF_TTF_INVALID_FOMAT;
        return t;
    }
    Subtables& s = t.subtables;
    for (uint32_t i = 0; i < count; ++i) {
        uint16_t platform = 0, encoding = 0, format = 0;
        uint32_t offset = 0;
        // Encoding records start at byte 4 and take 8 bytes each: platform, encoding and a 32-bit
        // offset.
        const uint64_t rec = 4 + 8ull * i;
        // An unreadable record or subtable format ends the whole scan as invalid, and what was
        // found so far is discarded.
        if (!u16(b, rec, platform) || !u16(b, rec + 2, encoding) || !u32(b, rec + 4, offset) ||
            !u16(b, offset, format)) {
            t.status = HPDF_TTF_INVALID_FOMAT;
            return t;
        }
        // The first match is kept for windows_bmp and full_repertoire, while byte_encoding keeps
        // the last match. unicode_bmp is noted only while no windows_bmp has been found.
        if (platform == 3 && encoding == 1 && format == 4 && !s.windows_bmp) s.windows_bmp = offset;
        if (format == 12 && ((platform == 3 && encoding == 10) || (platform == 0 && encoding == 4)) &&
            !s.full_repertoire)
            s.full_repertoire = offset;
        if (platform == 1 && encoding == 0 && format == 0) s.byte_encoding = offset;
        if (platform == 0 && (encoding == 1 || encoding == 3) && format == 4 && !s.windows_bmp) s.unicode_bmp = offset;
    }
    // Bad format 12 groups fail the table only when has_bmp() is false; otherwise the groups are
    // just dropped.
    if (s.full_repertoire) {
        const int status = read_groups(b, s.full_repertoire, t.groups);
        if (status != 0) {
            t.groups.clear();
            if (!s.has_bmp()) t.status = status;
        } else if (!s.has_bmp()) {
            t.groups_for_bmp = true;
        }
    }
    return t;
}

uint16_t find_glyph(const std::vector<Group>& groups, uint32_t code) {
    // Binary search over groups sorted by start that do not overlap; 0 is returned when no group
    // holds the code. Example: code 0x10001 in a group starting at 0x10000 with glyph 300 gives
    // 301, truncated to 16 bits.
    std::size_t lo = 0, hi = groups.size();
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        const Group& g = groups[mid];
        if (code < g.start)
            hi = mid;
        else if (code <= g.end)
            return static_cast<uint16_t>(code - g.start + g.glyph);
        else
            lo = mid + 1;
    }
    return 0;
}

std::vector<unsigned char> format4(const std::vector<Segment>& segments) {
    std::vector<Segment> all = segments;
    // The closing segment maps 0xFFFF with delta 1, which wraps it to glyph 0.
    all.push_back({0xFFFF, 0xFFFF, 1});
    const uint32_t count = static_cast<uint32_t>(all.size());
    uint32_t power = 1, log2 = 0;
    // Example: 5 segments give power 4 and log2 2, which yields searchRange 8, entrySelector 2 and
    // rangeShift 10 - 8 = 2.
    while (power * 2 <= count) {
        power *= 2;
        ++log2;
    }
    std::vector<unsigned char> out;
    append16(out, 4);
    // The 16 header bytes include reservedPad; each segment adds four 2-byte fields.
    append16(out, 16 + 8 * count);  // length
    append16(out, 0);               // language
    append16(out, 2 * count);
    append16(out, 2 * power);
    append16(out, log2);
    append16(out, 2 * count - 2 * power);
    for (const Segment& g : all) append16(out, g.end);
    append16(out, 0);  // reservedPad
    for (const Segment& g : all) append16(out, g.start);
    for (const Segment& g : all) append16(out, g.delta);
    // Every idRangeOffset is zero, so each segment maps by its delta alone.
    for (std::size_t i = 0; i < all.size(); ++i) append16(out, 0);  // idRangeOffset
    return out;
}

// Holds only the closing segment, so it maps no character.
std::vector<unsigned char> empty_table() { return cmap_of({{{3, 1}, format4({})}}); }

std::optional<std::vector<unsigned char>> library_table(const std::vector<unsigned char>& cmap) {
    const Table t = read_table(cmap);
    const Subtables& s = t.subtables;
    // A failure status or an existing windows_bmp subtable gives nothing to replace.
    if (t.status != 0 || s.windows_bmp) return std::nullopt;
    std::vector<unsigned char> bmp;
    if (s.unicode_bmp)
        bmp = subtable_bytes(cmap, s.unicode_bmp, false);
    else if (s.byte_encoding)
        bmp = format4(byte_segments(cmap, s.byte_encoding));
    else
        bmp = format4(group_segments(t.groups));
    // The format 12 bytes are carried over only when its groups read correctly.
    if (t.groups.empty()) return cmap_of({{{3, 1}, std::move(bmp)}});
    return cmap_of({{{3, 1}, std::move(bmp)}, {{3, 10}, subtable_bytes(cmap, s.full_repertoire, true)}});
}

std::optional<std::vector<unsigned char>> with_library_table(Util::TrueType::Bytes font) {
    const auto directory = Util::TrueType::Directory::read(font);
    // The directory must lie inside the font bytes before any table is sliced from them.
    if (!directory || !directory->inside(font)) return std::nullopt;
    const Util::TrueType::Bytes cmap = directory->table(font, "cmap");
    if (cmap.empty()) return std::nullopt;
    auto table = library_table({cmap.begin(), cmap.end()});
    if (!table) return std::nullopt;
    std::vector<std::pair<std::string, std::vector<unsigned char>>> tables;
    for (const Util::TrueType::TableEntry& e : directory->entries) {
        const std::string tag(e.tag.data(), 4);
        if (tag == "cmap") {
            tables.emplace_back(tag, *table);
        } else {
            const auto bytes = font.subspan(e.offset, e.length);
            tables.emplace_back(tag, std::vector<unsigned char>(bytes.begin(), bytes.end()));
        }
    }
    // The rebuilt font keeps the original's leading 32-bit sfnt version.
    return Util::TrueType::build_font(Util::TrueType::be32(font.data()), tables);
}

}  // namespace PdfEngine::Cmap
