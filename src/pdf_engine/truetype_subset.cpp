#include <pdf_engine/truetype_subset.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <string>

namespace PdfEngine::TrueType {
namespace {

using Bytes = std::vector<unsigned char>;

uint16_t be16(const unsigned char* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t be32(const unsigned char* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
void put16(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}
void put32(unsigned char* p, uint32_t v) {
    put16(p, v >> 16);
    put16(p + 2, v);
}
void append16(Bytes& out, uint32_t v) {
    out.push_back(static_cast<unsigned char>(v >> 8));
    out.push_back(static_cast<unsigned char>(v));
}
void append32(Bytes& out, uint32_t v) {
    append16(out, v >> 16);
    append16(out, v);
}

uint32_t checksum(const unsigned char* p, std::size_t n) {
    uint32_t sum = 0;
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) sum += be32(p + i);
    if (i < n) {
        unsigned char last[4] = {0, 0, 0, 0};
        std::memcpy(last, p + i, n - i);
        sum += be32(last);
    }
    return sum;
}

using Tables = std::map<std::string, std::span<const unsigned char>>;

std::optional<Tables> read_directory(std::span<const unsigned char> font) {
    if (font.size() < 12) return std::nullopt;
    const uint16_t count = be16(font.data() + 4);
    if (font.size() < 12 + std::size_t(count) * 16) return std::nullopt;
    Tables tables;
    for (uint16_t i = 0; i < count; ++i) {
        const unsigned char* r = font.data() + 12 + std::size_t(i) * 16;
        const uint32_t offset = be32(r + 8), length = be32(r + 12);
        if (offset > font.size() || length > font.size() - offset) return std::nullopt;
        tables[std::string(reinterpret_cast<const char*>(r), 4)] = font.subspan(offset, length);
    }
    return tables;
}

// Where each component's glyph index sits in a composite glyph's data.
std::vector<std::size_t> component_fields(std::span<const unsigned char> g) {
    std::vector<std::size_t> fields;
    if (g.size() < 10 || static_cast<int16_t>(be16(g.data())) >= 0) return fields;
    constexpr uint16_t kWords = 0x0001, kScale = 0x0008, kMore = 0x0020, kXYScale = 0x0040, kTwoByTwo = 0x0080;
    std::size_t at = 10;
    for (;;) {
        if (at + 4 > g.size()) return fields;
        const uint16_t flags = be16(g.data() + at);
        fields.push_back(at + 2);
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

// An empty character map: one format 4 subtable (3, 1) whose single
// segment is the closing one.
Bytes empty_cmap() {
    Bytes out;
    append16(out, 0);       // version
    append16(out, 1);       // one subtable
    append16(out, 3);       // Windows
    append16(out, 1);       // Unicode BMP
    append32(out, 12);      // its offset
    append16(out, 4);       // format
    append16(out, 24);      // length
    append16(out, 0);       // language
    append16(out, 2);       // segCountX2
    append16(out, 2);       // searchRange
    append16(out, 0);       // entrySelector
    append16(out, 0);       // rangeShift
    append16(out, 0xFFFF);  // endCode
    append16(out, 0);       // reservedPad
    append16(out, 0xFFFF);  // startCode
    append16(out, 1);       // idDelta
    append16(out, 0);       // idRangeOffset
    return out;
}

}  // namespace

std::optional<Subset> subset(std::span<const unsigned char> font, const std::vector<bool>& keep) {
    const auto directory = read_directory(font);
    if (!directory) return std::nullopt;
    const Tables& t = *directory;
    auto table = [&](const char* tag) -> std::span<const unsigned char> {
        auto it = t.find(tag);
        return it == t.end() ? std::span<const unsigned char>() : it->second;
    };
    const auto head = table("head"), maxp = table("maxp"), hhea = table("hhea"), hmtx = table("hmtx"),
               loca = table("loca"), glyf = table("glyf"), post = table("post");
    if (head.size() < 54 || maxp.size() < 6 || hhea.size() < 36 || glyf.empty()) return std::nullopt;
    const uint32_t glyphs = be16(maxp.data() + 4);
    const uint32_t long_metrics = be16(hhea.data() + 34);
    const bool long_offsets = be16(head.data() + 50) != 0;
    if (glyphs == 0 || long_metrics == 0 || long_metrics > glyphs) return std::nullopt;
    if (hmtx.size() < std::size_t(long_metrics) * 4 + std::size_t(glyphs - long_metrics) * 2) return std::nullopt;
    if (loca.size() < std::size_t(glyphs + 1) * (long_offsets ? 4 : 2)) return std::nullopt;

    auto glyph_data = [&](uint32_t gid) -> std::span<const unsigned char> {
        uint64_t start, end;
        if (long_offsets) {
            start = be32(loca.data() + 4 * gid);
            end = be32(loca.data() + 4 * gid + 4);
        } else {
            start = uint64_t(be16(loca.data() + 2 * gid)) * 2;
            end = uint64_t(be16(loca.data() + 2 * gid + 2)) * 2;
        }
        if (end <= start || end > glyf.size()) return {};
        return glyf.subspan(start, end - start);
    };

    // The glyphs kept: the marked ones, glyph 0, and every component of a
    // kept composite however deep (each glyph is looked at once).
    std::vector<bool> kept(glyphs, false);
    std::vector<uint32_t> pending{0};
    kept[0] = true;
    for (uint32_t gid = 1; gid < glyphs && gid < keep.size(); ++gid)
        if (keep[gid]) {
            kept[gid] = true;
            pending.push_back(gid);
        }
    while (!pending.empty()) {
        const uint32_t gid = pending.back();
        pending.pop_back();
        const auto g = glyph_data(gid);
        for (std::size_t at : component_fields(g)) {
            const uint16_t component = be16(g.data() + at);
            if (component < glyphs && !kept[component]) {
                kept[component] = true;
                pending.push_back(component);
            }
        }
    }
    Subset result;
    result.new_glyph.assign(glyphs, 0);
    std::vector<uint32_t> order;
    for (uint32_t gid = 0; gid < glyphs; ++gid)
        if (kept[gid]) {
            result.new_glyph[gid] = static_cast<uint16_t>(order.size());
            order.push_back(gid);
        }
    const uint32_t count = static_cast<uint32_t>(order.size());

    Bytes new_glyf, new_loca, new_hmtx;
    new_loca.reserve(std::size_t(count + 1) * 4);
    new_hmtx.reserve(std::size_t(count) * 4);
    for (uint32_t gid : order) {
        append32(new_loca, static_cast<uint32_t>(new_glyf.size()));
        const auto g = glyph_data(gid);
        const std::size_t at = new_glyf.size();
        new_glyf.insert(new_glyf.end(), g.begin(), g.end());
        for (std::size_t field : component_fields(g)) {
            const uint16_t component = be16(g.data() + field);
            put16(new_glyf.data() + at + field, component < glyphs ? result.new_glyph[component] : 0);
        }
        while (new_glyf.size() % 4) new_glyf.push_back(0);
        const uint32_t m = std::min(gid, long_metrics - 1);
        append16(new_hmtx, be16(hmtx.data() + 4 * m));  // advance
        append16(new_hmtx, gid < long_metrics ? be16(hmtx.data() + 4 * gid + 2)
                                              : be16(hmtx.data() + 4 * long_metrics + 2 * (gid - long_metrics)));
    }
    append32(new_loca, static_cast<uint32_t>(new_glyf.size()));

    Bytes new_head(head.begin(), head.end()), new_maxp(maxp.begin(), maxp.end()), new_hhea(hhea.begin(), hhea.end());
    put32(new_head.data() + 8, 0);  // checkSumAdjustment, set below
    put16(new_head.data() + 50, 1);
    put16(new_maxp.data() + 4, count);
    put16(new_hhea.data() + 34, count);
    Bytes new_post(32, 0);
    put32(new_post.data(), 0x00030000);
    if (post.size() >= 16) std::copy(post.begin() + 4, post.begin() + 16, new_post.begin() + 4);

    // Tables indexed by glyph other than the rebuilt ones would no longer
    // match the glyphs, so only tables known to hold none are carried over.
    std::map<std::string, Bytes> out_tables;
    for (const char* tag : {"OS/2", "cvt ", "fpgm", "prep", "name", "gasp"})
        if (auto it = t.find(tag); it != t.end()) out_tables[tag] = Bytes(it->second.begin(), it->second.end());
    out_tables["head"] = std::move(new_head);
    out_tables["maxp"] = std::move(new_maxp);
    out_tables["hhea"] = std::move(new_hhea);
    out_tables["hmtx"] = std::move(new_hmtx);
    out_tables["loca"] = std::move(new_loca);
    out_tables["glyf"] = std::move(new_glyf);
    out_tables["post"] = std::move(new_post);
    out_tables["cmap"] = empty_cmap();

    const uint16_t n = static_cast<uint16_t>(out_tables.size());
    uint16_t power = 1, log2 = 0;
    while (power * 2u <= n) {
        power = static_cast<uint16_t>(power * 2);
        ++log2;
    }
    Bytes& out = result.font;
    std::size_t total = 12 + std::size_t(n) * 16;
    for (const auto& [tag, data] : out_tables) total += (data.size() + 3) & ~std::size_t(3);
    out.reserve(total);
    out.insert(out.end(), font.begin(), font.begin() + 4);  // sfnt version
    append16(out, n);
    append16(out, power * 16u);
    append16(out, log2);
    append16(out, n * 16u - power * 16u);
    std::size_t offset = 12 + std::size_t(n) * 16, head_at = 0;
    for (const auto& [tag, data] : out_tables) {
        out.insert(out.end(), tag.begin(), tag.end());
        append32(out, checksum(data.data(), data.size()));
        append32(out, static_cast<uint32_t>(offset));
        append32(out, static_cast<uint32_t>(data.size()));
        if (tag == "head") head_at = offset;
        offset += (data.size() + 3) & ~std::size_t(3);
    }
    for (const auto& [tag, data] : out_tables) {
        out.insert(out.end(), data.begin(), data.end());
        while (out.size() % 4) out.push_back(0);
    }
    put32(out.data() + head_at + 8, 0xB1B0AFBAu - checksum(out.data(), out.size()));
    return result;
}

}  // namespace PdfEngine::TrueType
