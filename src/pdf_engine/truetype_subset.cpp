/*
 * Builds a smaller TrueType font that holds only the chosen glyphs, glyph 0 and the components of
 * kept composites, numbered again in their original order. It first checks that head, maxp, hhea,
 * hmtx and loca are long enough for the counts they declare. A worklist then finds every kept
 * glyph. A second pass copies each glyph's outline, points its components at the new numbers, and
 * writes a four-byte loca offset and a full metrics pair for it. The rebuilt tables are joined by
 * a few copied ones and an empty cmap.
 */
#include <pdf_engine/truetype_subset.hpp>

#include <pdf_engine/cmap12.hpp>

#include <util/truetype.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <string>

namespace PdfEngine::TrueType {
namespace {

using Bytes = std::vector<unsigned char>;
using Util::TrueType::append16;
using Util::TrueType::append32;
using Util::TrueType::be16;
using Util::TrueType::be32;
using Util::TrueType::component_fields;
using Util::TrueType::put16;
using Util::TrueType::put32;

}  // namespace

std::optional<Subset> subset(std::span<const unsigned char> font, const std::vector<bool>& keep) {
    const auto directory = Util::TrueType::Directory::read(font);
    if (!directory || !directory->inside(font)) return std::nullopt;
    // A table as far as its contents go: unused bytes after them, however
    // many the directory counts in, are not carried into the subset.
    auto table = [&](const char* tag) {
        const auto data = directory->table(font, tag);
        const auto size = Util::TrueType::content_size(tag, data);
        return size && *size < data.size() ? data.first(*size) : data;
    };
    const auto head = table("head"), maxp = table("maxp"), hhea = table("hhea"), hmtx = table("hmtx"),
               loca = table("loca"), glyf = table("glyf"), post = table("post");
    // Each minimum covers the last field read from that table: indexToLocFormat at offset 50 of
    // head, numGlyphs at 4 of maxp, numberOfHMetrics at 34 of hhea.
    if (head.size() < 54 || maxp.size() < 6 || hhea.size() < 36 || glyf.empty()) return std::nullopt;
    const uint32_t glyphs = be16(maxp.data() + 4);
    const uint32_t long_metrics = be16(hhea.data() + 34);
    const bool long_offsets = be16(head.data() + 50) != 0;
    if (glyphs == 0 || long_metrics == 0 || long_metrics > glyphs) return std::nullopt;
    // hmtx holds long_metrics four-byte pairs, then a two-byte side bearing for each remaining
    // glyph. For example, 10 glyphs with 3 long metrics need 3*4 + 7*2 = 26 bytes.
    if (hmtx.size() < std::size_t(long_metrics) * 4 + std::size_t(glyphs - long_metrics) * 2) return std::nullopt;
    // There are glyphs + 1 entries, so the end offset of the last glyph can be read.
    if (loca.size() < std::size_t(glyphs + 1) * (long_offsets ? 4 : 2)) return std::nullopt;

    auto glyph_data = [&](uint32_t gid) -> std::span<const unsigned char> {
        uint64_t start, end;
        if (long_offsets) {
            start = be32(loca.data() + 4 * gid);
            end = be32(loca.data() + 4 * gid + 4);
        } else {
            // Short entries store half the offset.
            start = uint64_t(be16(loca.data() + 2 * gid)) * 2;
            end = uint64_t(be16(loca.data() + 2 * gid + 2)) * 2;
        }
        // An empty, reversed or out-of-range span gives a glyph with no outline, so a bad offset
        // loses only that glyph's shape.
        if (end <= start || end > glyf.size()) return {};
        return glyf.subspan(start, end - start);
    };

    // The glyphs kept: the marked ones, glyph 0, and every component of a
    // kept composite however deep (each glyph is looked at once).
    std::vector<bool> kept(glyphs, false);
    // Glyph 0 is always kept and seeded onto the worklist so that its components are followed too.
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
            // A glyph is marked before it is pushed, so it enters the worklist at most once and
            // cyclic or repeated component references still end.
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
            // Kept glyphs are numbered in original order. For example, kept 0, 5 and 9 become 0, 1
            // and 2.
            result.new_glyph[gid] = static_cast<uint16_t>(order.size());
            order.push_back(gid);
        }
    const uint32_t count = static_cast<uint32_t>(order.size());

    Bytes new_glyf, new_loca, new_hmtx;
    new_loca.reserve(std::size_t(count + 1) * 4);
    new_hmtx.reserve(std::size_t(count) * 4);
    for (uint32_t gid : order) {
        // Every offset is written in the four-byte form, which matches indexToLocFormat being set
        // to 1 below.
        append32(new_loca, static_cast<uint32_t>(new_glyf.size()));
        const auto g = glyph_data(gid);
        const std::size_t at = new_glyf.size();
        new_glyf.insert(new_glyf.end(), g.begin(), g.end());
        for (std::size_t field : component_fields(g)) {
            const uint16_t component = be16(g.data() + field);
            // Copied component fields still hold old indices; each is replaced by its new number,
            // and an out-of-range one by 0.
            put16(new_glyf.data() + at + field, component < glyphs ? result.new_glyph[component] : 0);
        }
        while (new_glyf.size() % 4) new_glyf.push_back(0);
        // Glyphs past the last long metric share its advance. With 3 long metrics, glyph 7 takes
        // entry 2's advance and the side bearing at 3*4 + 2*(7-3) = 20.
        const uint32_t m = std::min(gid, long_metrics - 1);
        append16(new_hmtx, be16(hmtx.data() + 4 * m));  // advance
        append16(new_hmtx, gid < long_metrics ? be16(hmtx.data() + 4 * gid + 2)
                                              : be16(hmtx.data() + 4 * long_metrics + 2 * (gid - long_metrics)));
    }
    append32(new_loca, static_cast<uint32_t>(new_glyf.size()));

    Bytes new_head(head.begin(), head.end()), new_maxp(maxp.begin(), maxp.end()), new_hhea(hhea.begin(), hhea.end());
    put32(new_head.data() + 8, 0);  // checkSumAdjustment, set below
    put16(new_head.data() + 50, 1);
    // Every kept glyph now has a full advance and side bearing pair, so the number of long metrics
    // equals the glyph count.
    put16(new_maxp.data() + 4, count);
    put16(new_hhea.data() + 34, count);
    // A version 3 post carries no glyph names; the italic angle, underline and fixed-pitch fields
    // in bytes 4 to 15 are copied from the original when it has them.
    Bytes new_post(32, 0);
    put32(new_post.data(), 0x00030000);
    if (post.size() >= 16) std::copy(post.begin() + 4, post.begin() + 16, new_post.begin() + 4);

    // Tables indexed by glyph other than the rebuilt ones would no longer
    // match the glyphs, so only tables known to hold none are carried over.
    std::map<std::string, Bytes> out_tables;
    for (const char* tag : {"OS/2", "cvt ", "fpgm", "prep", "name", "gasp"})
        if (directory->find(tag)) {
            const auto data = table(tag);
            out_tables[tag] = Bytes(data.begin(), data.end());
        }
    out_tables["head"] = std::move(new_head);
    out_tables["maxp"] = std::move(new_maxp);
    out_tables["hhea"] = std::move(new_hhea);
    out_tables["hmtx"] = std::move(new_hmtx);
    out_tables["loca"] = std::move(new_loca);
    out_tables["glyf"] = std::move(new_glyf);
    out_tables["post"] = std::move(new_post);
    // An empty character map: the PDF maps codes to glyphs itself.
    out_tables["cmap"] = Cmap::empty_table();

    // In the order of their tags, as the format asks.
    result.font = Util::TrueType::build_font(be32(font.data()), {out_tables.begin(), out_tables.end()});
    return result;
}

}  // namespace PdfEngine::TrueType
