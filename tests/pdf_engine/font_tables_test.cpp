// The engine's fast font paths: the one-pass BMP glyph table agrees with the
// PDF library's own lookup, and the compact TrueType subsets keep every
// glyph drawn (outline, components, advance) under its new number.
#include "test_support.hpp"

#include <pdf_engine/pdf_additions.hpp>
#include <pdf_engine/truetype_subset.hpp>

#include <hpdf.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

using namespace PdfEngine;
using namespace PdfTest;

namespace {

// Each test that reads this font skips when it is absent, so the suite still passes on machines
// without DejaVu.
const char* const kSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Reads the whole file; a path that cannot be opened yields an empty vector, which get16 then
// rejects by throwing.
std::vector<unsigned char> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Big-endian 16-bit read, as TrueType stores all numbers; the bounds check turns a truncated or
// malformed subset into a thrown std::out_of_range and a failed test, instead of a read past the
// buffer.
uint32_t get16(const std::vector<unsigned char>& b, std::size_t at) {
    if (at + 2 > b.size()) throw std::out_of_range("font data too short");
    return (b[at] << 8) | b[at + 1];
}
// Two 16-bit reads joined high word first, e.g. bytes 00 01 00 02 give 0x00010002.
uint32_t get32(const std::vector<unsigned char>& b, std::size_t at) { return (get16(b, at) << 16) | get16(b, at + 2); }

// Tables, glyph outlines and advances of a TrueType file.
struct Font {
    // The whole font file; every offset in tables and every read below indexes into it.
    std::vector<unsigned char> bytes;
    // Keyed by the four-byte table tag, e.g. "glyf"; if a tag appears twice in the directory, the
    // later record wins.
    std::map<std::string, std::pair<std::size_t, std::size_t>> tables;  // offset, length

    // numTables sits at byte 4 of the header, and the 16-byte directory records start at 12, with
    // each table's offset at +8 and its length at +12.
    explicit Font(std::vector<unsigned char> b) : bytes(std::move(b)) {
        for (uint32_t i = 0, n = get16(bytes, 4); i < n; ++i) {
            const std::size_t rec = 12 + 16 * i;
            tables[std::string(bytes.begin() + rec, bytes.begin() + rec + 4)] = {get32(bytes, rec + 8),
                                                                                 get32(bytes, rec + 12)};
        }
    }
    // std::map::at throws when the font has no such table, so a subset missing a needed table
    // fails loudly.
    std::size_t at(const std::string& tag) const { return tables.at(tag).first; }
    // numGlyphs, at byte 4 of the maxp table.
    uint32_t glyphs() const { return get16(bytes, at("maxp") + 4); }
    std::vector<unsigned char> outline(uint32_t gid) const {
        // indexToLocFormat at byte 50 of head: 1 means 32-bit loca entries, otherwise 16-bit
        // entries that store half the offset, hence the doubling.
        const bool long_offsets = get16(bytes, at("head") + 50) == 1;
        auto offset = [&](uint32_t i) {
            return long_offsets ? get32(bytes, at("loca") + 4 * i) : 2 * get16(bytes, at("loca") + 2 * i);
        };
        // A glyph spans loca[gid] to loca[gid+1] within glyf, e.g. short entries 10 and 25 give
        // glyf bytes 20 to 50; equal entries give an empty outline, as for a space.
        const std::size_t start = at("glyf") + offset(gid);
        return {bytes.begin() + start, bytes.begin() + at("glyf") + offset(gid + 1)};
    }
    uint32_t advance(uint32_t gid) const {
        // numberOfHMetrics at byte 34 of hhea; only that many 4-byte (advance, side bearing) pairs
        // exist in hmtx, and every later glyph reuses the last advance, e.g. with 3 metrics glyph
        // 7 reads entry 2 at hmtx+8.
        const uint32_t long_metrics = get16(bytes, at("hhea") + 34);
        return get16(bytes, at("hmtx") + 4 * std::min(gid, long_metrics - 1));
    }
    // Where each component's glyph number sits in a composite outline.
    static std::vector<std::size_t> components(const std::vector<unsigned char>& g) {
        // Byte positions rather than glyph ids, so callers can both read and rewrite the component
        // numbers in place.
        std::vector<std::size_t> out;
        // A negative contour count marks a composite; its components follow the 10-byte glyph
        // header.
        if (g.size() < 10 || static_cast<int16_t>(get16(g, 0)) >= 0) return out;
        for (std::size_t at = 10;;) {
            const uint32_t flags = get16(g, at);
            out.push_back(at + 2);
            // Each component is flags and glyph id (4 bytes), then two arguments as words when 0x1
            // is set or as bytes otherwise, then a transform of 2, 4 or 8 bytes for flags 0x8,
            // 0x40 or 0x80; e.g. flags 0x0021 advance by 4+4+0 = 8.
            at += 4 + ((flags & 0x1) ? 4 : 2) + ((flags & 0x8) ? 2 : (flags & 0x40) ? 4 : (flags & 0x80) ? 8 : 0);
            // 0x20 says another component follows; without it the list ends.
            if (!(flags & 0x20)) return out;
        }
    }
};

// Owns one libharu document and frees it once; copying is deleted so no second HPDF_Free can run
// on the same handle.
struct Doc {
    HPDF_Doc pdf = HPDF_New(nullptr, nullptr);
    Doc() { HPDF_UseUTFEncodings(pdf); }
    ~Doc() { HPDF_Free(pdf); }
    Doc(const Doc&) = delete;
    Doc& operator=(const Doc&) = delete;
    HPDF_FontDef load(const std::string& path) {
        // Loads with embedding on; a font the library refuses gives a null name, and load then
        // returns nullptr for callers to check.
        const char* name = HPDF_LoadTTFontFromFile(pdf, path.c_str(), HPDF_TRUE);
        return name ? HPDF_GetFontDef(pdf, name) : nullptr;
    }
};

}  // namespace

// Compares bmp_glyph_map against the library's per-code lookup for all 65536 BMP codes, over each
// installed font and one synthetic cmap.
TEST(BmpGlyphMap, AgreesWithTheLibraryLookupForEveryCode) {
    TempDir dir;
    // Segments out of order and overlapping, as a careless font may have them.
    const std::string odd = dir.file("odd.ttf");
    // A font holding only a format-4 cmap whose ranges 0x41-0x5A and 0x50-0x60 overlap and come
    // after 0x100-0x1FF.
    write_file(odd, build_font({{"cmap", format4({{0x100, 0x1FF, 5}, {0x41, 0x5A, 3}, {0x50, 0x60, 7}})}}));
    int checked = 0;
    for (const std::string& path :
         {std::string(kSans), std::string("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"),
          std::string("/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf"),
          std::string("/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf"), odd}) {
        // Fonts that are not installed are skipped; checked counts only the fonts actually
        // compared.
        if (!std::filesystem::exists(path)) continue;
        Doc doc;
        HPDF_FontDef fontdef = doc.load(path);
        if (!fontdef && path == odd) continue;  // the library refuses the synthetic font outright
        ASSERT_NE(fontdef, nullptr) << path;
        const std::vector<uint16_t> map = bmp_glyph_map(fontdef);
        // One entry per BMP code point, 0x0000 to 0xFFFF.
        ASSERT_EQ(map.size(), 0x10000u);
        int mapped = 0;
        for (uint32_t u = 0; u <= 0xFFFF; ++u) {
            const uint16_t expected = HPDF_TTFontDef_GetGlyphid(fontdef, static_cast<HPDF_UINT16>(u));
            ASSERT_EQ(map[u], expected) << path << " U+" << std::hex << u;
            mapped += map[u] != 0;
        }
        // Guards against a map and a lookup that agree only because both return 0 everywhere.
        EXPECT_GT(mapped, 0) << path;
        ++checked;
    }
    // Skips only when not a single font could be compared.
    if (checked == 0) GTEST_SKIP() << "no TrueType font installed";
}

TEST(TrueTypeSubset, KeepsTheMarkedGlyphsWholeUnderNewNumbers) {
    if (!std::filesystem::exists(kSans)) GTEST_SKIP() << kSans << " is not installed";
    const Font original(read_bytes(kSans));
    Doc doc;
    // Glyph ids in the original font's numbering, as keep expects.
    const std::vector<uint16_t> bmp = bmp_glyph_map(doc.load(kSans));
    // Indexed by original glyph id; only the marked glyphs are requested, and components must be
    // pulled in by the subsetter itself.
    std::vector<bool> keep(original.glyphs(), false);
    // A, a space, and accented letters built from components.
    for (uint32_t u : {0x41u, 0x20u, 0xE9u, 0x1EBFu, 0x01FAu}) keep[bmp[u]] = true;

    // Yields no value when the font cannot be read whole, as the refusal test below checks.
    const std::optional<TrueType::Subset> subset = TrueType::subset(original.bytes, keep);
    ASSERT_TRUE(subset);
    const Font font(subset->font);
    // new_glyph maps every original id to its number in the subset, with 0 for dropped glyphs;
    // glyph 0 keeps number 0.
    ASSERT_EQ(subset->new_glyph.size(), original.glyphs());
    EXPECT_EQ(subset->new_glyph[0], 0);

    std::size_t kept = 0, composites = 0;
    for (uint32_t old = 0; old < original.glyphs(); ++old) {
        const uint16_t now = subset->new_glyph[old];
        // Glyph 0 is always kept; any other glyph mapped to 0 was dropped and must not have been
        // asked for, while unmarked components of kept composites must appear as kept.
        if (old != 0 && now == 0) {
            EXPECT_FALSE(keep[old]) << "glyph " << old << " was dropped";
            continue;
        }
        ++kept;
        ASSERT_LT(now, font.glyphs());
        EXPECT_EQ(font.advance(now), original.advance(old)) << old;
        std::vector<unsigned char> expected = original.outline(old);
        // Rewrites each component id in the original outline to its new number, so the subset's
        // outline must then match byte for byte.
        for (std::size_t field : Font::components(expected)) {
            ++composites;
            const uint32_t component = get16(expected, field);
            ASSERT_NE(subset->new_glyph[component], 0) << "component " << component << " of " << old;
            expected[field] = static_cast<unsigned char>(subset->new_glyph[component] >> 8);
            expected[field + 1] = static_cast<unsigned char>(subset->new_glyph[component]);
        }
        EXPECT_EQ(font.outline(now), expected) << "glyph " << old;
    }
    // Every glyph in the subset is accounted for by some original glyph; nothing extra was added.
    EXPECT_EQ(kept, font.glyphs());
    EXPECT_GT(composites, 2u) << "the accented letters are composites";
    // A handful of glyphs must cost under a tenth of the full font's size.
    EXPECT_LT(subset->font.size(), original.bytes.size() / 10);

    // The whole-file checksum a font carries.
    uint32_t sum = 0;
    std::vector<unsigned char> padded = subset->font;
    // Pads with zero bytes to a multiple of four, e.g. 10 bytes become 12, since the sum is taken
    // over whole 32-bit words.
    padded.resize((padded.size() + 3) & ~std::size_t(3));
    // The sum wraps modulo 2^32; a correct checkSumAdjustment in head makes the total of all words
    // equal the constant TrueType fixes for it.
    for (std::size_t i = 0; i < padded.size(); i += 4) sum += get32(padded, i);
    EXPECT_EQ(sum, 0xB1B0AFBAu);
}

// Unused bytes after a table's contents, however many, stay out of the
// subset: the font is accepted with them, so they must cost nothing.
TEST(TrueTypeSubset, LeavesUnusedTableBytesOut) {
    if (!std::filesystem::exists(kSans)) GTEST_SKIP() << kSans << " is not installed";
    const Font original(read_bytes(kSans));
    // Copies exactly the bytes the directory assigns to a table, without whatever follows it.
    auto table = [&](const std::string& tag) {
        const auto [at, length] = original.tables.at(tag);
        return std::string(original.bytes.begin() + at, original.bytes.begin() + at + length);
    };
    const std::string unused(65536, 'x');
    // Builds a font whose name, OS/2 and head tables each carry 65536 trailing unused bytes.
    const std::string padded = dejavu_sans_with(
        {{"name", table("name") + unused}, {"OS/2", table("OS/2") + unused}, {"head", table("head") + unused}});
    const std::vector<bool> keep(original.glyphs(), true);
    // All glyphs are kept, so the only difference between the two inputs is the trailing bytes.
    const auto plain = TrueType::subset(original.bytes, keep);
    const auto trimmed = TrueType::subset(std::vector<unsigned char>(padded.begin(), padded.end()), keep);
    ASSERT_TRUE(plain && trimmed);
    EXPECT_EQ(trimmed->font.size(), plain->font.size());
}

TEST(TrueTypeSubset, RefusesFontsItCannotReadWhole) {
    if (!std::filesystem::exists(kSans)) GTEST_SKIP() << kSans << " is not installed";
    const Font original(read_bytes(kSans));
    // Returns a copy of the font with bytes overwritten at an offset inside the named table.
    auto with = [&](const std::string& tag, std::size_t at, std::vector<unsigned char> bytes) {
        std::vector<unsigned char> font = original.bytes;
        std::copy(bytes.begin(), bytes.end(), font.begin() + original.at(tag) + at);
        return font;
    };
    // Returns the byte position of the tag's directory record.
    auto directory_entry = [&](const std::string& tag) {
        for (uint32_t i = 0;; ++i)
            if (std::string(original.bytes.begin() + 12 + 16 * i, original.bytes.begin() + 16 + 16 * i) == tag)
                return 12 + 16 * i;
    };
    std::vector<unsigned char> far_table = original.bytes, long_table = original.bytes;
    const std::size_t glyf = directory_entry("glyf");
    // Setting the top byte of the 32-bit offset field to 0x7F puts the table near 2 GiB, far
    // beyond the file.
    far_table[glyf + 8] = 0x7F;    // offset past the end
    // The same change in the length field makes the table run past the file's end.
    long_table[glyf + 12] = 0x7F;  // length past the end
    const struct {
        const char* what;
        std::vector<unsigned char> font;
    } cases[] = {
        {"empty", {}},
        {"only a header", std::vector<unsigned char>(original.bytes.begin(), original.bytes.begin() + 12)},
        {"cut inside the tables", std::vector<unsigned char>(original.bytes.begin(), original.bytes.begin() + 4000)},
        {"a table beyond the file", far_table},
        {"a table longer than the file", long_table},
        {"no glyphs", with("maxp", 4, {0, 0})},
        {"more metrics than glyphs", with("hhea", 34, {0xFF, 0xFF})},
        {"no metrics", with("hhea", 34, {0, 0})},
    };
    // Each damaged font must produce no subset rather than a partial one or a crash.
    for (const auto& c : cases) EXPECT_FALSE(TrueType::subset(c.font, {true, true})) << c.what;

    // A composite made of itself is read once.
    std::vector<bool> keep(original.glyphs(), false);
    Doc doc;
    // é is a composite in this font, as the earlier test relies on.
    const uint16_t eacute = bmp_glyph_map(doc.load(kSans))[0xE9];
    keep[eacute] = true;
    std::vector<unsigned char> looped = original.bytes;
    const std::vector<unsigned char> outline = original.outline(eacute);
    // Finds the outline's bytes in the glyf table to get its absolute position in the file, so its
    // component ids can be patched there.
    const std::size_t start =
        std::search(looped.begin() + original.at("glyf"), looped.end(), outline.begin(), outline.end()) -
        looped.begin();
    // Without components there would be nothing to loop, and the test would prove nothing.
    ASSERT_FALSE(Font::components(outline).empty());
    // Points every component of é at é itself, a cycle that following components naively would
    // never leave.
    for (std::size_t field : Font::components(outline)) {
        looped[start + field] = static_cast<unsigned char>(eacute >> 8);
        looped[start + field + 1] = static_cast<unsigned char>(eacute);
    }
    const auto subset = TrueType::subset(looped, keep);
    ASSERT_TRUE(subset);
    // é's only components are itself, so the subset holds just glyph 0 and é.
    EXPECT_EQ(Font(subset->font).glyphs(), 2u) << "glyph 0 and the looped composite";
}

TEST(TrueTypeSubset, RenderedDocumentsEmbedOnlyTheirGlyphs) {
    if (!std::filesystem::exists(kSans)) GTEST_SKIP() << kSans << " is not installed";
    // UTF-8 for é, ï and an em dash, all within DejaVu Sans.
    const std::string text = "Caf\xC3\xA9 na\xC3\xAFve \xE2\x80\x94 r\xC3\xA9sum\xC3\xA9";
    // The paragraph and the pre block use different fonts, so at least two programs are embedded.
    Rendered r = render("<p style=\"font-family: 'DejaVu Sans'\">" + text + "</p><pre>mono " + text + "</pre>");
    ASSERT_EQ(r.pages, 1) << r.error;
    EXPECT_NE(check_pdf_and_extract(r.pdf, "subset").find(text), std::string::npos);
    TempDir dir;
    write_file(dir.file("doc.pdf"), r.pdf);
    // Every embedded program is a few dozen glyphs, not the whole font.
    int programs = 0;
    // Finds each /FontFile2 reference in the raw PDF; the number that follows is the object
    // number, and qpdf writes that stream decompressed.
    for (std::size_t at = r.pdf.find("/FontFile2 "); at != std::string::npos; at = r.pdf.find("/FontFile2 ", at + 1)) {
        const std::size_t number = at + std::string("/FontFile2 ").size();
        const std::string object = r.pdf.substr(number, r.pdf.find(' ', number) - number);
        ASSERT_EQ(run("qpdf --show-object=" + object + " --filtered-stream-data '" + dir.file("doc.pdf") + "' > '" +
                      dir.file("font.ttf") + "'")
                      .status,
                  0);
        const Font font(read_bytes(dir.file("font.ttf")));
        EXPECT_GT(font.glyphs(), 5u);
        // Both bounds: the glyphs drawn are present, yet far fewer than the full font holds.
        EXPECT_LT(font.glyphs(), 60u);
        ++programs;
    }
    EXPECT_GE(programs, 2);
}
