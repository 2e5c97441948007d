// The PDF library layer: cmap format 12 reading, alternate codes, the
// ToUnicode CMap text and ActualText spans, checked on library objects.
#include "test_support.hpp"

#include <pdf_engine/cmap12.hpp>
#include <pdf_engine/font_registry.hpp>
#include <pdf_engine/hpdf_layer.hpp>
#include <pdf_engine/pdf_additions.hpp>

#include <util/truetype.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace PdfTest;
using namespace PdfEngine;

namespace {

// A system font that the loads below require; it must map U+1F600 to a glyph, which the tests
// assert.
const std::string kSymbola = "/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf";

// A cmap table from (platform, encoding, subtable) records, in order.
std::string cmap_table(const std::vector<std::tuple<uint16_t, uint16_t, std::string>>& subtables) {
    // The cmap header is a version of 0 and a subtable count, followed by 8 bytes per record
    // (platform, encoding and a 32-bit offset), so the first subtable starts at 4 + 8n; with two
    // subtables, that is 20.
    std::string head = be16(0) + be16(static_cast<uint16_t>(subtables.size())), body;
    uint32_t offset = static_cast<uint32_t>(4 + 8 * subtables.size());
    for (const auto& [platform, encoding, bytes] : subtables) {
        // Offsets count from the table start, and the subtables follow one another in the given
        // order.
        head += be16(platform) + be16(encoding) + be32(offset + static_cast<uint32_t>(body.size()));
        body += bytes;
    }
    return head + body;
}

Cmap::Table read(const std::string& bytes) { return Cmap::read_table({bytes.begin(), bytes.end()}); }

// Reads back the big-endian offset field of record `record`: the 4-byte header, 8 bytes per
// earlier record, then 4 bytes of platform and encoding; for record 1, that is bytes 16 to 19.
uint32_t offset_of(const std::string& table, std::size_t record) {
    const std::size_t at = 4 + 8 * record + 4;
    uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(table[at + i]);
    return v;
}

// Owns a PDF library document and frees it on destruction; copying is deleted so that it is never
// freed twice. UTF encodings are enabled so that utf8() finds the "UTF-8" encoder.
struct Doc {
    HPDF_Doc pdf = HPDF_New(nullptr, nullptr);
    Doc() { HPDF_UseUTFEncodings(pdf); }
    ~Doc() { HPDF_Free(pdf); }
    Doc(const Doc&) = delete;
    Doc& operator=(const Doc&) = delete;
    HPDF_Encoder utf8() { return HPDF_GetEncoder(pdf, "UTF-8"); }
};

// Copies the page's raw content stream from its start; the size read back may be smaller, so the
// string is trimmed, and an empty stream skips the read.
std::string page_content(HPDF_Page page) {
    HPDF_Stream stream = static_cast<HPDF_PageAttr>(page->attr)->stream;
    std::string out(HPDF_Stream_Size(stream), '\0');
    HPDF_Stream_Seek(stream, 0, HPDF_SEEK_SET);
    HPDF_UINT size = static_cast<HPDF_UINT>(out.size());
    if (size) HPDF_Stream_Read(stream, reinterpret_cast<HPDF_BYTE*>(out.data()), &size);
    out.resize(size);
    return out;
}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    // The search resumes one past each hit, so overlapping matches count: "aa" occurs twice in
    // "aaa".
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace

// find_glyph maps a code to the group's start glyph plus its offset in the group: 0x1F601 gives
// 1000 + 1 = 1001, 0x1F6FF gives 2000 + 0x7F = 2127, and 0x1F650 falls between the groups and
// gives 0.
TEST(CmapFormat12, SubtableChoiceAndGroups) {
    const std::string bmp = format4({{0x41, 0x43, 10}});
    const std::string groups = format12({{0x1F600, 0x1F64F, 1000}, {0x1F680, 0x1F6FF, 2000}});
    // A format 0 subtable: format, length 262 (6 header bytes plus 256 glyph bytes), language,
    // then every glyph 0.
    std::string byte_encoding = be16(0) + be16(262) + be16(0) + std::string(256, '\0');
    // A format 6 subtable, which the checks below show is not taken as a BMP mapping.
    const std::string format6 = be16(6) + be16(12) + be16(0) + be16(0x41) + be16(1) + be16(7);

    Cmap::Table both = read(cmap_table({{3, 1, bmp}, {3, 10, groups}}));
    EXPECT_EQ(both.status, 0);
    EXPECT_FALSE(both.groups_for_bmp) << "a format 4 subtable keeps BMP lookups";
    ASSERT_EQ(both.groups.size(), 2u);
    EXPECT_EQ(Cmap::find_glyph(both.groups, 0x1F601), 1001);
    EXPECT_EQ(Cmap::find_glyph(both.groups, 0x1F650), 0);
    EXPECT_EQ(Cmap::find_glyph(both.groups, 0x1F6FF), 2127);
    EXPECT_EQ(Cmap::find_glyph(both.groups, 0x1F5FF), 0);

    // With no BMP subtable, groups_for_bmp sends BMP lookups through the format 12 groups as well.
    Cmap::Table only12 = read(cmap_table({{0, 4, groups}}));
    EXPECT_EQ(only12.status, 0);
    EXPECT_TRUE(only12.groups_for_bmp);

    const std::string unicode_then_windows = cmap_table({{0, 3, bmp}, {3, 1, bmp}});
    EXPECT_EQ(read(unicode_then_windows).subtables.windows_bmp, offset_of(unicode_then_windows, 1));
    const std::string two_unicode = cmap_table({{0, 3, bmp}, {0, 1, bmp}});
    // When two records fill the same slot, the later record wins.
    EXPECT_EQ(read(two_unicode).subtables.unicode_bmp, offset_of(two_unicode, 1)) << "the later one";
    const std::string byte_table = cmap_table({{1, 0, byte_encoding}});
    EXPECT_EQ(read(byte_table).subtables.byte_encoding, offset_of(byte_table, 0));

    Cmap::Table other = read(cmap_table({{3, 1, format6}}));
    EXPECT_EQ(other.status, 0);
    EXPECT_TRUE(other.groups.empty());
    EXPECT_FALSE(other.subtables.has_bmp());

    // What the PDF library reads in place of a table without a (3,1)
    // format 4 subtable: the chosen BMP mapping there, the groups beside it.
    auto bytes = [](const std::string& t) { return std::vector<unsigned char>(t.begin(), t.end()); };
    // An empty result means no rewrite: either the table already has what the library reads, or
    // its group count exceeds the table.
    EXPECT_FALSE(Cmap::library_table(bytes(cmap_table({{0, 3, bmp}, {3, 1, bmp}, {3, 10, groups}}))));
    EXPECT_FALSE(Cmap::library_table(bytes(cmap_table({{3, 10, format12({{1, 2, 3}}, 0x15555556)}}))))
        << "refused: the font fails to load";
    // Byte 6 + 0x41 is code 0x41's glyph after the 6-byte header, so code 0x41 maps to glyph 9;
    // the expected format 4 segment uses delta 9 - 0x41, which wraps modulo 65536 so that 0x41 +
    // delta = 9.
    byte_encoding[2 + 4 + 0x41] = 9;
    // Builds the expected BMP subtable bytes from segments with the same encoder the rewrite uses.
    auto made = [](const std::vector<Cmap::Segment>& segments) {
        const std::vector<unsigned char> t = Cmap::format4(segments);
        return std::string(t.begin(), t.end());
    };
    struct Case {
        const char* name;
        std::string table;
        std::string bmp;  // the subtable the library reads
        std::size_t groups;
    } cases[] = {
        {"Unicode BMP", cmap_table({{0, 3, bmp}}), bmp, 0},
        {"the later Unicode BMP, and groups", cmap_table({{0, 1, format4({{0x30, 0x39, 1}})}, {0, 3, bmp}, {0, 4, groups}}),
         bmp, 2},
        {"byte encoding", cmap_table({{1, 0, byte_encoding}}), made({{0x41, 0x41, static_cast<uint16_t>(9 - 0x41)}}),
         0},
        {"groups only", cmap_table({{3, 10, format12({{0x41, 0x43, 10}, {0x1F600, 0x1F64F, 1000}})}}),
         made({{0x41, 0x43, static_cast<uint16_t>(10 - 0x41)}}), 2},
        {"nothing it reads", cmap_table({{3, 1, format6}}), made({}), 0},
    };
    // Each rewritten table must have a (3,1) subtable whose bytes equal the expected mapping and
    // must keep the source's group count.
    for (const Case& c : cases) {
        const auto rewritten = Cmap::library_table(bytes(c.table));
        ASSERT_TRUE(rewritten) << c.name;
        const Cmap::Table t = Cmap::read_table(*rewritten);
        ASSERT_NE(t.subtables.windows_bmp, 0u) << c.name;
        EXPECT_EQ(std::string(rewritten->begin() + t.subtables.windows_bmp,
                              rewritten->begin() + t.subtables.windows_bmp + static_cast<std::ptrdiff_t>(c.bmp.size())),
                  c.bmp)
            << c.name;
        EXPECT_EQ(t.groups.size(), c.groups) << c.name;
    }
}

// Every malformed table ends with no groups. The status stays 0 while a usable BMP subtable
// remains and reports an invalid format otherwise; an empty table counts as missing.
TEST(CmapFormat12, HostileTablesAreRefusedBeforeAllocation) {
    const std::string bmp = format4({{0x41, 0x43, 10}});
    struct Case {
        const char* name;
        std::string table;
        int status;
    } cases[] = {
        {"group count beyond the table", cmap_table({{3, 1, bmp}, {3, 10, format12({{1, 2, 3}}, 0x7FFFFFFF)}}), 0},
        {"group count beyond the table, no BMP", cmap_table({{3, 10, format12({{1, 2, 3}}, 0x15555556)}}),
         HPDF_TTF_INVALID_FOMAT},
        {"cut short", cmap_table({{3, 10, format12({{1, 2, 3}}).substr(0, 20)}}), HPDF_TTF_INVALID_FOMAT},
        {"version 1", be16(1) + be16(0), HPDF_TTF_INVALID_FOMAT},
        {"record past the end", be16(0) + be16(3) + be16(3) + be16(1) + be32(0xFFFFFFF0), HPDF_TTF_INVALID_FOMAT},
        {"empty", "", HPDF_TTF_MISSING_TABLE},
    };
    for (const Case& c : cases) {
        Cmap::Table t = read(c.table);
        EXPECT_EQ(t.status, c.status) << c.name;
        EXPECT_TRUE(t.groups.empty()) << c.name;
    }
}

// Glyphs beyond the BMP resolve only after load_cmap_groups, and a lookup marks the glyph's flag
// so that it is embedded in the subset; a code outside every group gives 0, and a BMP code gets
// the same glyph through either lookup.
TEST(CmapFormat12, LookupsThroughTheLibraryFontDefinition) {
    Doc doc;
    const char* name = HPDF_LoadTTFontFromFile(doc.pdf, kSymbola.c_str(), HPDF_TRUE);
    ASSERT_NE(name, nullptr);
    HPDF_FontDef def = HPDF_GetFontDef(doc.pdf, name);
    EXPECT_EQ(HPDF_TTFontDef_GetGlyphidU32(def, 0x1F600), 0) << "no groups before they are read";
    ASSERT_EQ(load_cmap_groups(def), HPDF_OK);
    auto* attr = static_cast<HPDF_TTFontDefAttr>(def->attr);
    const uint16_t gid = HPDF_TTFontDef_GetGlyphidU32(def, 0x1F600);
    ASSERT_NE(gid, 0);
    EXPECT_EQ(attr->glyph_tbl.flgs[gid], 1) << "the glyph goes into the embedded subset";
    EXPECT_EQ(HPDF_TTFontDef_GetGlyphidU32(def, 0x10FFFD), 0);
    EXPECT_EQ(HPDF_TTFontDef_GetGlyphidU32(def, 0x41), HPDF_TTFontDef_GetGlyphid(def, 0x41));
}

namespace {

const std::string kDejaVuSans = kDejaVuSansPath;

// DejaVu Sans under other names, with another cmap table.
std::string dejavu_with(const std::string& cmap, const std::string& family, const std::string& postscript) {
    // Swaps in the given cmap table and a name table carrying the given family and PostScript
    // names, keeping the rest of the font.
    return dejavu_sans_with(
        {{"cmap", cmap}, {"name", name_table({{3, 1, family}, {3, 2, "Regular"}, {3, 6, postscript}})}});
}

// The (3, 1) format 4 subtable of DejaVu Sans, and its glyphs of `text`'s
// characters as format 12 groups of one code each.
struct DejaVuMaps {
    std::string bmp;
    std::string groups;
};
// Copies the font's (3,1) subtable using its length field, then builds format 12 groups from the
// library's glyph for each distinct character; sorting and unique make the groups ascending and
// free of repeats, so "Hello wörld" gives 9 groups.
DejaVuMaps dejavu_maps(const std::u32string& text) {
    const std::string font = read_file(kDejaVuSans);
    const Util::TrueType::Bytes bytes(reinterpret_cast<const unsigned char*>(font.data()), font.size());
    const auto cmap = Util::TrueType::Directory::read(bytes)->table(bytes, "cmap");
    const Cmap::Table table = Cmap::read_table({cmap.begin(), cmap.end()});
    DejaVuMaps maps;
    const uint32_t at = table.subtables.windows_bmp;
    // A format 4 subtable's length is the 16-bit field at byte 2.
    maps.bmp.assign(reinterpret_cast<const char*>(cmap.data()) + at, Util::TrueType::be16(cmap.data() + at + 2));
    Doc doc;
    // Loaded without embedding, since only glyph lookups are needed.
    const char* name = HPDF_LoadTTFontFromFile(doc.pdf, kDejaVuSans.c_str(), HPDF_FALSE);
    HPDF_FontDef def = HPDF_GetFontDef(doc.pdf, name);
    std::u32string sorted = text;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> groups;
    for (char32_t c : sorted) groups.emplace_back(c, c, HPDF_TTFontDef_GetGlyphid(def, static_cast<HPDF_UINT16>(c)));
    maps.groups = format12(groups);
    return maps;
}

}  // namespace

// A font that maps its characters only through a Unicode-platform BMP
// subtable or a format 12 one loads and draws its text; one that still
// cannot be loaded does not hide the installed face of its family.
TEST(CmapFormat12, FontsWithoutAWindowsBmpSubtable) {
    // Skipped rather than failed when the font file is absent.
    if (!std::filesystem::exists(kDejaVuSans)) GTEST_SKIP() << kDejaVuSans << " is not installed";
    const std::string text = "Hello w\u00f6rld";
    const DejaVuMaps maps = dejavu_maps(U"Hello w\u00f6rld");
    struct Case {
        const char* name;
        std::string cmap;
        const char* family;
        const char* font;  // the font pdffonts lists for the text
    } cases[] = {
        {"(0,3) format 4 only", cmap_table({{0, 3, maps.bmp}}), "Cmap Test", "CmapTest-Unicode"},
        {"format 12 only", cmap_table({{3, 10, maps.groups}}), "Cmap Test", "CmapTest-Unicode"},
        {"(0,3) and (0,4)", cmap_table({{0, 3, maps.bmp}, {0, 4, maps.groups}}), "Cmap Test", "CmapTest-Unicode"},
        {"broken format 12 only, under an installed family",
         cmap_table({{3, 10, format12({{0x41, 0x5A, 36}}, 0x7FFFFFFF)}}), "DejaVu Sans", "DejaVuSans"},
    };
    // Each case renders a paragraph in the case's family with the rewritten font supplied.
    // pdffonts lists embedded subsets as a tag, "+" and the name, so the expected name must appear
    // and no Times fallback may appear; the text must also be extractable.
    for (const Case& c : cases) {
        TempDir dir;
        write_file(dir.file("font.ttf"), dejavu_with(c.cmap, c.family, "CmapTest-Unicode"));
        write_file(dir.file("in.html"), std::string("<p style=\"font-family: '") + c.family + "'\">" + text + "</p>");
        CommandResult r = run(std::string(QUENZA_BIN_DIR) + "/dezediz-cli render '" + dir.file("in.html") + "' '" +
                              dir.file("out.pdf") + "' --font '" + dir.file("font.ttf") + "'");
        ASSERT_EQ(r.status, 0) << c.name << ": " << r.output;
        const std::string fonts = run("pdffonts '" + dir.file("out.pdf") + "'").output;
        EXPECT_NE(fonts.find(std::string("+") + c.font), std::string::npos) << c.name << "\n" << fonts;
        EXPECT_EQ(fonts.find("Times"), std::string::npos) << c.name << "\n" << fonts;
        EXPECT_NE(check_pdf_and_extract(read_file(dir.file("out.pdf")), "cmap").find(text), std::string::npos)
            << c.name;
    }
}

// A BMP code is refused as an invalid parameter, while a non-UTF-8 or null encoder is refused as
// an invalid encoder. Lookups return the first alternate registered, yet the ToUnicode CMap maps
// both alternates back to U+1F600 as a surrogate pair.
TEST(Alternates, RegistrationAndRefusals) {
    Doc doc;
    HPDF_Encoder utf8 = doc.utf8();
    EXPECT_EQ(HPDF_SetEncoderAlternate(utf8, 0xFFFF, 0xFFF0), HPDF_INVALID_PARAMETER);
    EXPECT_EQ(HPDF_SetEncoderAlternate(HPDF_GetEncoder(doc.pdf, "WinAnsiEncoding"), 0x1F600, 0xFFF0),
              HPDF_INVALID_ENCODER);
    EXPECT_EQ(HPDF_SetEncoderAlternate(nullptr, 0x1F600, 0xFFF0), HPDF_INVALID_ENCODER);
    EXPECT_EQ(HPDF_GetError(doc.pdf), HPDF_OK) << "refusals leave the library's error state alone";
    EXPECT_EQ(HPDF_GetEncoderAlternate(utf8, 0x1F600), 0);

    EXPECT_EQ(HPDF_SetEncoderAlternate(utf8, 0x1F600, 0xFFF0), HPDF_OK);
    EXPECT_EQ(HPDF_SetEncoderAlternate(utf8, 0x1F600, 0xFFEF), HPDF_OK);
    EXPECT_EQ(HPDF_GetEncoderAlternate(utf8, 0x1F600), 0xFFF0) << "the first registration wins";
    const std::string cmap = to_unicode_cmap_text(utf8);
    EXPECT_NE(cmap.find("2 beginbfchar\r\n<FFF0> <D83DDE00>\r\n<FFEF> <D83DDE00>\r\nendbfchar\r\n\r\n"),
              std::string::npos)
        << cmap;
    // For 0x1D538: 0x1D538 - 0x10000 = 0xD538, giving a high unit of 0xD800 + 0x35 = D835 and a
    // low unit of 0xDC00 + 0x138 = DD38.
    EXPECT_EQ(surrogate_pair_hex(0x10FFFF), "<DBFFDFFF>");
    EXPECT_EQ(surrogate_pair_hex(0x1D538), "<D835DD38>");
}

// With no extra ranges, the CMap holds only the identity bfrange over 0000 to FFFF, so neither
// cidrange nor bfchar blocks appear.
TEST(Alternates, ToUnicodeCMapText) {
    Doc doc;
    HPDF_Encoder utf8 = doc.utf8();
    const std::string cmap = to_unicode_cmap_text(utf8);
    for (const char* line : {"%%BeginResource: CMap (UTF-8)\r\n", "%%Title: (UTF-8 Adobe Identity-H 0)\r\n",
                             "  /Ordering (Identity-H) def\r\n", "/CMapType 1 def\r\n\r\n",
                             "1 begincodespacerange\r\n<0000> <FFFF>\r\nendcodespacerange\r\n\r\n",
                             "1 beginnotdefrange\r\n<00> <1F> 1\r\nendnotdefrange\r\n\r\n",
                             "1 beginbfrange\r\n<0000> <FFFF> <0000>\r\nendbfrange\r\nendcmap\r\n"})
        EXPECT_NE(cmap.find(line), std::string::npos) << line << "\n" << cmap;
    EXPECT_EQ(cmap.find("cidrange"), std::string::npos);
    EXPECT_EQ(cmap.find("bfchar"), std::string::npos) << "no alternates, no bfchar block";

    // Ranges go in blocks of 100.
    auto* attr = static_cast<HPDF_CMapEncoderAttr>(utf8->attr);
    // Adds 149 ranges straight into the encoder's list, using memory from the encoder's manager so
    // that they are freed with the document. With the identity range, that makes 150: a block of
    // 100 ending at i = 99 (6300) and a block of 50 from i = 100 (6400) to i = 149 (9500).
    for (int i = 1; i < 150; ++i) {
        auto* range = static_cast<HPDF_CidRange_Rec*>(HPDF_GetMem(utf8->mmgr, sizeof(HPDF_CidRange_Rec)));
        ASSERT_NE(range, nullptr);
        *range = {static_cast<HPDF_UINT16>(0x100 * i), static_cast<HPDF_UINT16>(0x100 * i + 0xFF),
                  static_cast<HPDF_UINT16>(0x100 * i)};
        ASSERT_EQ(HPDF_List_Add(attr->cmap_range, range), HPDF_OK);
    }
    const std::string blocks = to_unicode_cmap_text(utf8);
    EXPECT_EQ(count(blocks, " beginbfrange\r\n"), 2u);
    EXPECT_NE(blocks.find("100 beginbfrange\r\n<0000> <FFFF> <0000>\r\n<0100> <01FF> <0100>\r\n"), std::string::npos);
    EXPECT_NE(blocks.find("<6300> <63FF> <6300>\r\nendbfrange\r\n\r\n50 beginbfrange\r\n<6400> <64FF> <6400>\r\n"),
              std::string::npos);
    EXPECT_NE(blocks.find("<9500> <95FF> <9500>\r\nendbfrange\r\nendcmap"), std::string::npos);
}

TEST(ActualText, SpansInThePageContent) {
    struct Case {
        const char* text;
        const char* written;
    } cases[] = {
        {"x^2", "/Span << /ActualText (x^2) >> BDC\n"},
        {"a(b)\\", "/Span << /ActualText (a\\(b\\)\\\\) >> BDC\n"},
        {"", "/Span << /ActualText () >> BDC\n"},
        {nullptr, "/Span << /ActualText () >> BDC\n"},
        {"\xC3\xA9", "/Span << /ActualText <FEFF00E9> >> BDC\n"},
        {"\xFF", "/Span << /ActualText <FEFFFFFD> >> BDC\n"},
        {"\xF0\x9D\x94\xB8=1", "/Span << /ActualText <FEFFD835DD38003D0031> >> BDC\n"},
        {"\xC3x", "/Span << /ActualText <FEFFFFFD0078> >> BDC\n"},  // cut short: resumes at x
        {"a\tb", "/Span << /ActualText <FEFF006100090062> >> BDC\n"},
    };
    for (const Case& c : cases) {
        Doc doc;
        HPDF_Page page = HPDF_AddPage(doc.pdf);
        const std::string before = page_content(page);
        EXPECT_EQ(HPDF_Page_BeginActualText(page, c.text), HPDF_OK);
        EXPECT_EQ(HPDF_Page_EndActualText(page), HPDF_OK);
        EXPECT_EQ(page_content(page), before + c.written + "EMC\n") << (c.text ? c.text : "(null)");
    }

    Doc doc;
    HPDF_Page page = HPDF_AddPage(doc.pdf);
    HPDF_Page_BeginText(page);
    const std::string inside = page_content(page);
    // Both calls are refused inside a text object; ResetError clears the error the refusal left.
    EXPECT_NE(HPDF_Page_BeginActualText(page, "x"), HPDF_OK);
    EXPECT_NE(HPDF_Page_EndActualText(page), HPDF_OK);
    HPDF_ResetError(doc.pdf);
    EXPECT_EQ(page_content(page), inside) << "nothing is written inside a text object";
}

// The alternate for U+1F600 is registered before the encoder is prepared and the font completed,
// so the descendant font receives an entry for it.
TEST(Alternates, FontWidthsGlyphMapAndMeasuring) {
    Doc doc;
    HPDF_Encoder utf8 = doc.utf8();
    ASSERT_EQ(HPDF_SetEncoderAlternate(utf8, 0x1F600, 0xFFF0), HPDF_OK);
    ASSERT_TRUE(prepare_utf8_encoder(doc.pdf));
    const char* name = HPDF_LoadTTFontFromFile(doc.pdf, kSymbola.c_str(), HPDF_TRUE);
    ASSERT_NE(name, nullptr);
    HPDF_Font font = HPDF_GetFont(doc.pdf, name, "UTF-8");
    ASSERT_TRUE(complete_unicode_font(doc.pdf, font));
    auto* attr = static_cast<HPDF_FontAttr>(font->attr);
    const uint16_t glyph = HPDF_TTFontDef_GetGlyphidU32(attr->fontdef, 0x1F600);
    ASSERT_NE(glyph, 0);
    const int16_t emoji = HPDF_TTFontDef_GetGidWidth(attr->fontdef, glyph);
    const int16_t a = HPDF_TTFontDef_GetCharWidth(attr->fontdef, 'A');

    const std::string text = "A\xF0\x9F\x98\x80 A";
    HPDF_TextWidth tw =
        HPDF_Font_TextWidth(font, reinterpret_cast<const HPDF_BYTE*>(text.data()), static_cast<HPDF_UINT>(text.size()));
    // The four characters are A, the emoji, the space and A; widths are in glyph units, so the
    // total is two A's, the emoji and the space.
    EXPECT_EQ(tw.numchars, 4u);
    EXPECT_EQ(tw.numspace, 1u);
    EXPECT_EQ(tw.width, static_cast<HPDF_UINT>(2 * a + emoji + HPDF_TTFontDef_GetCharWidth(attr->fontdef, ' ')));
    // No alternate for U+1F601: measured as a space.
    const std::string other = "\xF0\x9F\x98\x81";
    EXPECT_EQ(HPDF_Font_TextWidth(font, reinterpret_cast<const HPDF_BYTE*>(other.data()), 4).width,
              static_cast<HPDF_UINT>(HPDF_TTFontDef_GetCharWidth(attr->fontdef, ' ')));

    // Room for "A" and the emoji at size 1000 (widths in points), not the
    // space: the break consumes the space, the width stops before it.
    HPDF_REAL real = 0;
    const HPDF_UINT fits =
        HPDF_Font_MeasureText(font, reinterpret_cast<const HPDF_BYTE*>(text.data()),
                              static_cast<HPDF_UINT>(text.size()), a + emoji + 1, 1000, 0, 0, HPDF_FALSE, &real);
    // At size 1000, glyph units equal the limit's units; a limit of a + emoji + 1 takes 1 + 4
    // bytes, plus the space byte the break consumes, for 6.
    EXPECT_EQ(fits, 6u) << "bytes of A, the emoji and the space";
    EXPECT_FLOAT_EQ(real, static_cast<float>(a + emoji));

    // The descendant font maps the alternate code to the emoji's glyph and
    // gives it the glyph's width.
    HPDF_Dict map = static_cast<HPDF_Dict>(HPDF_Dict_GetItem(attr->descendant_font, "CIDToGIDMap", HPDF_OCLASS_DICT));
    ASSERT_NE(map, nullptr);
    // CIDToGIDMap holds 2 big-endian bytes per CID, so CID 0xFFF0 starts at byte 2 * 0xFFF0.
    HPDF_Stream_Seek(map->stream, 2 * 0xFFF0, HPDF_SEEK_SET);
    HPDF_BYTE entry[2] = {0, 0};
    HPDF_UINT size = 2;
    ASSERT_EQ(HPDF_Stream_Read(map->stream, entry, &size), HPDF_OK);
    EXPECT_EQ((entry[0] << 8) | entry[1], glyph);
    HPDF_Array widths = static_cast<HPDF_Array>(HPDF_Dict_GetItem(attr->descendant_font, "W", HPDF_OCLASS_ARRAY));
    ASSERT_NE(widths, nullptr);
    // /W holds "first CID, [widths...]" pairs: find the run that covers 0xFFF0.
    bool found = false;
    for (HPDF_UINT i = 0; i + 1 < widths->list->count; i += 2) {
        auto* first = static_cast<HPDF_Number>(HPDF_Array_GetItem(widths, i, HPDF_OCLASS_NUMBER));
        auto* run = static_cast<HPDF_Array>(HPDF_Array_GetItem(widths, i + 1, HPDF_OCLASS_ARRAY));
        ASSERT_TRUE(first && run);
        if (first->value <= 0xFFF0 && 0xFFF0 < first->value + static_cast<HPDF_INT32>(run->list->count)) {
            auto* w = static_cast<HPDF_Number>(HPDF_Array_GetItem(run, 0xFFF0 - first->value, HPDF_OCLASS_NUMBER));
            ASSERT_NE(w, nullptr);
            EXPECT_EQ(w->value, emoji);
            found = true;
        }
    }
    // If no run covers the code, its width must be the font's missing width.
    EXPECT_TRUE(found || emoji == attr->fontdef->missing_width);
}

namespace {

// Saves to the library's memory stream and copies the bytes out; the failure text makes any
// comparison fail.
std::string saved(HPDF_Doc pdf) {
    if (HPDF_SaveToStream(pdf) != HPDF_OK) return "(save failed)";
    std::string bytes(HPDF_GetStreamSize(pdf), '\0');
    HPDF_UINT32 size = static_cast<HPDF_UINT32>(bytes.size());
    HPDF_ReadFromStream(pdf, reinterpret_cast<HPDF_BYTE*>(bytes.data()), &size);
    bytes.resize(size);
    return bytes;
}

// Pages of text and lines, long enough for several stream buffers; the last
// one left inside a text object when `open_last` is set. Each page is
// compressed once drawn when `compress` is set.
std::string pages_document(bool compress, bool open_last) {
    // Three pages of 400 small text objects and lines each, with text varying by page. After
    // compression, a closed page's contents must fall below a third of their size, while a page
    // left open must stay unchanged.
    Doc doc;
    HPDF_SetCompressionMode(doc.pdf, HPDF_COMP_ALL);
    HPDF_Font font = HPDF_GetFont(doc.pdf, "Helvetica", nullptr);
    for (int p = 0; p < 3; ++p) {
        HPDF_Page page = HPDF_AddPage(doc.pdf);
        HPDF_Page_SetFontAndSize(page, font, 9);
        for (int line = 0; line < 400; ++line) {
            HPDF_Page_BeginText(page);
            HPDF_Page_TextOut(page, 20, 800 - 2 * line, ("line " + std::to_string(line * (p + 1))).c_str());
            HPDF_Page_EndText(page);
            HPDF_Page_MoveTo(page, 10, static_cast<HPDF_REAL>(line));
            HPDF_Page_LineTo(page, 300, static_cast<HPDF_REAL>(line + p));
            HPDF_Page_Stroke(page);
        }
        if (open_last && p == 2) HPDF_Page_BeginText(page);
        if (compress) {
            HPDF_Stream contents = static_cast<HPDF_PageAttr>(page->attr)->stream;
            const HPDF_UINT before = contents->size;
            EXPECT_EQ(compress_page_contents(page), HPDF_OK);
            if (open_last && p == 2) {
                EXPECT_EQ(contents->size, before);
            } else {
                EXPECT_LT(contents->size * 3, before);
            }
        }
    }
    return saved(doc.pdf);
}

}  // namespace

// Pages compressed once drawn save to the very bytes the library writes
// when it compresses them itself; a page whose drawing is still open is
// left for the save, which closes it.
TEST(PageContents, CompressedWhenDrawnSaveTheSame) {
    const std::string plain = pages_document(false, false);
    // More than 5000 bytes, so the comparisons span several stream buffers; == inside EXPECT_TRUE
    // keeps a failure from printing the binary documents.
    EXPECT_GT(plain.size(), 5000u);
    EXPECT_TRUE(pages_document(true, false) == plain);
    EXPECT_TRUE(pages_document(true, true) == pages_document(false, true));
}
