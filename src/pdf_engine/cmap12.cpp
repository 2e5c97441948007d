#include <pdf_engine/cmap12.hpp>

#include <hpdf.h>

namespace PdfEngine::Cmap {
namespace {

bool u16(const std::vector<unsigned char>& b, uint64_t off, uint16_t& v) {
    if (off + 2 > b.size()) return false;
    v = static_cast<uint16_t>((b[off] << 8) | b[off + 1]);
    return true;
}

bool u32(const std::vector<unsigned char>& b, uint64_t off, uint32_t& v) {
    if (off + 4 > b.size()) return false;
    v = (uint32_t(b[off]) << 24) | (uint32_t(b[off + 1]) << 16) | (uint32_t(b[off + 2]) << 8) | uint32_t(b[off + 3]);
    return true;
}

int read_groups(const std::vector<unsigned char>& b, uint32_t at, std::vector<Group>& groups) {
    uint16_t format = 0;
    uint32_t length = 0, count = 0;
    if (!u16(b, at, format) || !u32(b, uint64_t(at) + 4, length) || !u32(b, uint64_t(at) + 12, count))
        return HPDF_TTF_INVALID_FOMAT;
    if (format != 12) return HPDF_TTF_INVALID_FOMAT;
    // The groups must fit both the subtable's own length and the table.
    const uint64_t need = 16 + 12ull * count;
    if (need > length || at + need > b.size()) return HPDF_TTF_INVALID_FOMAT;
    groups.resize(count);
    for (uint32_t k = 0; k < count; ++k) {
        const uint64_t g = uint64_t(at) + 16 + 12ull * k;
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
        const uint64_t rec = 4 + 8ull * i;
        if (!u16(b, rec, platform) || !u16(b, rec + 2, encoding) || !u32(b, rec + 4, offset) ||
            !u16(b, offset, format)) {
            t.status = HPDF_TTF_INVALID_FOMAT;
            return t;
        }
        if (platform == 3 && encoding == 1 && format == 4 && !s.windows_bmp) s.windows_bmp = offset;
        if (format == 12 && ((platform == 3 && encoding == 10) || (platform == 0 && encoding == 4)) &&
            !s.full_repertoire)
            s.full_repertoire = offset;
        if (platform == 1 && encoding == 0 && format == 0) s.byte_encoding = offset;
        if (platform == 0 && (encoding == 1 || encoding == 3) && format == 4 && !s.windows_bmp) s.unicode_bmp = offset;
    }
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

}  // namespace PdfEngine::Cmap
