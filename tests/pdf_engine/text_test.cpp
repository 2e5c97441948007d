/*
 * Unit tests for the text side of the PDF container: WinAnsi conversion, list markers, text
 * transforms, page colours, error text, font resolution, and splitting text into runs by the font
 * that can draw each character. Most container tests build a Fixture, which owns a document with
 * one page and a container over it, and tears them down container first. Font tests read the fonts
 * installed on the machine, so some cases check that coverage first and skip or stop when it is
 * absent. One test empties the global font lists and restores them when it ends, and another
 * renders whole pages and measures their ink.
 */
#include "test_support.hpp"

#include <pdf_engine/document_budget.hpp>
#include <pdf_engine/errors.hpp>
#include <pdf_engine/font_registry.hpp>
#include <pdf_engine/pdf_container.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <utility>

using namespace PdfEngine;

namespace {

// A PDF document with a measuring page and a container over it.
struct Fixture {
    // Created without an error handler; the constructor installs on_pdf_error before anything else
    // touches the document.
    HPDF_Doc pdf = HPDF_New(nullptr, nullptr);
    DocumentCheck check{"", "", "", {}};
    std::unique_ptr<PdfContainer> c;
    // The handler and UTF encodings are set before the container is built over the document. The
    // page and a 450-wide content area are added after, and get_client_rect and get_media_features
    // later report that 450 in layout units.
    Fixture() {
        HPDF_SetErrorHandler(pdf, on_pdf_error);
        HPDF_UseUTFEncodings(pdf);
        c = std::make_unique<PdfContainer>(pdf, "", check);
        c->page = HPDF_AddPage(pdf);
        c->content_width = 450;
    }
    // The container is released first, while the document it was built over still exists, and only
    // then is the document freed.
    ~Fixture() {
        c.reset();
        HPDF_Free(pdf);
    }
    // Resolves a family at weight 400, upright and without decoration, and returns the container's
    // entry for the handle that create_font gives back; the metrics it fills are discarded.
    FontEntry& font(const char* family, int size = 11) {
        litehtml::font_metrics fm;
        return *c->entry_of(c->create_font(family, to_units(size), 400, litehtml::fontStyleNormal, 0, &fm));
    }
};

}  // namespace

// Each case converts UTF-8 to the single-byte WinAnsi form. The three failure cases show that a
// code point without a WinAnsi code, a four-byte sequence and a sequence cut off at the end each
// become exactly one question mark.
TEST(WinAnsi, Conversion) {
    struct Case {
        const char* in;
        std::string out;
    } cases[] = {
        {"\xE2\x80\x9Cquoted\xE2\x80\x9D \xE2\x80\x93 5 \xE2\x82\xAC", "\x93quoted\x94 \x96 5 \x80"},
        {"caf\xC3\xA9 \xE2\x80\x94 \xE2\x80\x98x\xE2\x80\x99 \xE2\x80\xA2 \xE2\x84\xA2",
         "caf\xE9 \x97 \x91x\x92 \x95 \x99"},
        {"\xC5\x91", "?"},          // U+0151 has no code
        {"\xF0\x9F\x98\x80", "?"},  // one emoji, one "?"
        {"ab\xC3", "ab?"},          // a cut sequence
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(utf8_to_winansi(c.in), c.out) << c.in;
}

// Styles that cannot show an index fall back to decimal: 27 is past the 26 letters of lower-alpha
// and comes out as "27.", and the Hebrew style gives "3.". Roman 0 gives just the dot, and 1994 in
// roman numerals is m + cm + xc + iv.
TEST(ListMarkers, Text) {
    struct Case {
        int type, index;
        const char* text;
    } cases[] = {
        {litehtml::list_style_type_lower_alpha, 27, "27."},
        {litehtml::list_style_type_lower_alpha, 3, "c."},
        {litehtml::list_style_type_upper_latin, 26, "Z."},
        {litehtml::list_style_type_upper_roman, 4, "IV."},
        {litehtml::list_style_type_lower_roman, 1994, "mcmxciv."},
        {litehtml::list_style_type_lower_roman, 0, "."},
        {litehtml::list_style_type_decimal_leading_zero, 5, "05."},
        {litehtml::list_style_type_decimal, 12, "12."},
        {litehtml::list_style_type_hebrew, 3, "3."},
    };
    for (const Case& c : cases) EXPECT_EQ(list_marker_text(c.type, c.index), c.text) << c.type << "/" << c.index;
}

TEST(Container, TransformCaptionColour) {
    Fixture f;
    struct Case {
        litehtml::text_transform tt;
        const char* in;
        const char* out;
    } cases[] = {
        {litehtml::text_transform_capitalize, "hello  wide world", "Hello  Wide World"},
        {litehtml::text_transform_uppercase, "MiXed 1", "MIXED 1"},
        {litehtml::text_transform_lowercase, "MiXed 1", "mixed 1"},
        {litehtml::text_transform_none, "MiXed", "MiXed"},
    };
    for (const Case& c : cases) {
        std::string s = c.in;
        // transform_text rewrites the string in place; the capitalize case keeps the double space,
        // so only word starts change.
        f.c->transform_text(s, c.tt);
        EXPECT_EQ(s, c.out);
    }
    // Colour parsing needs a '#' and six hex digits, and anything after the sixth is ignored. A
    // shorter string, one without '#', or an empty one gives white. In "#zz10g0" each pair is read
    // on its own: "10" gives 16, while the pairs holding non-hex letters give 0.
    struct Colour {
        const char* in;
        int r, g, b;
    } colours[] = {{"#ff8000", 255, 128, 0},   {"#FFFFFFextra", 255, 255, 255}, {"#12", 255, 255, 255},
                   {"ff8000x", 255, 255, 255}, {"#zz10g0", 0, 16, 0},           {"", 255, 255, 255}};
    for (const Colour& c : colours) {
        Rgb rgb = parse_page_color(c.in);
        EXPECT_EQ((int)rgb.r, c.r) << c.in;
        EXPECT_EQ((int)rgb.g, c.g) << c.in;
        EXPECT_EQ((int)rgb.b, c.b) << c.in;
    }
    // The viewport width comes from content_width set in the fixture, 450 turned into layout
    // units; the media height is a fixed large value and the resolution is 96.
    litehtml::position vp;
    f.c->get_client_rect(vp);
    EXPECT_EQ(vp.width, to_units(450));
    litehtml::media_features mf;
    f.c->get_media_features(mf);
    EXPECT_EQ(mf.width, to_units(450));
    EXPECT_EQ(mf.height, to_units(1000000));
    EXPECT_EQ(mf.resolution, 96);
    std::string lang, culture;
    f.c->get_language(lang, culture);
    EXPECT_EQ(lang, "en");
}

// The last error is process-wide state, so the test clears it at the start and again at the end to
// leave nothing behind for later tests.
TEST(Errors, DescribeAndBuffer) {
    reset_last_pdf_error();
    EXPECT_EQ(describe_pdf_error(), "no libharu error recorded");
    set_current_operation("drawing page 4");
    // A recorded code is named in the description when known, as with 0x1015 here, and given bare
    // otherwise, as with 0x1054. In both cases the operation set just before is appended in
    // brackets.
    on_pdf_error(0x1015, 0, nullptr);
    EXPECT_EQ(describe_pdf_error(), "libharu error 0x1015 (out of memory) [while drawing page 4]");
    on_pdf_error(0x1054, 0, nullptr);
    EXPECT_EQ(describe_pdf_error(), "libharu error 0x1054 [while drawing page 4]");
    reset_last_pdf_error();

    // Seven x's plus the terminator fill the eight bytes. A length of 0 must leave them untouched,
    // and a length of 8 keeps the first 7 characters of the message, "a long ", then the
    // terminator.
    char small[8] = "xxxxxxx";
    write_error(small, 0, "never %s", "written");
    EXPECT_STREQ(small, "xxxxxxx") << "length 0 is never written";
    write_error(small, sizeof small, "%s", "a long message");
    EXPECT_STREQ(small, "a long ");
    // 600 characters into 512 bytes: the output is cut to 511 characters so the terminator still
    // fits.
    std::string longer(600, 'm');
    char buf[512];
    write_error(buf, sizeof buf, "%s", longer.c_str());
    EXPECT_EQ(std::string(buf).size(), 511u);
}

// Families that are not found fall to a standard, non-Unicode font unless a later family or
// generic name reaches an installed TrueType face. Quotes around a family name are stripped, and
// an empty family at weight 700 gives the bold standard face.
TEST(FontSelection, FamiliesAndStandardFallbacks) {
    Fixture f;
    struct Case {
        const char* families;
        int weight;
        const char* name_contains;
        bool unicode;
    } cases[] = {
        {"Palatino", 400, "Helvetica", false},      {"Book Antiqua", 400, "Times-Roman", false},
        {"", 700, "Helvetica-Bold", false},         {"'No Such Font', sans-serif", 400, "DejaVuSans", true},
        {"monospace", 400, "DejaVuSansMono", true}, {"\"Liberation Serif\"", 700, "LiberationSerif-Bold", true},
    };
    for (const Case& c : cases) {
        litehtml::font_metrics fm;
        auto h = f.c->create_font(c.families, to_units(11), c.weight, litehtml::fontStyleNormal, 0, &fm);
        FontEntry* e = f.c->entry_of(h);
        ASSERT_NE(e, nullptr);
        EXPECT_NE(e->name.find(c.name_contains), std::string::npos) << c.families << " gave " << e->name;
        EXPECT_EQ(e->unicode, c.unicode) << c.families;
        // Every resolved font reports positive ascent and descent, and its height is exactly their
        // sum.
        EXPECT_GT(fm.ascent, 0);
        EXPECT_GT(fm.descent, 0);
        EXPECT_EQ(fm.height, fm.ascent + fm.descent);
        litehtml::font_metrics again;
        // -7 is a sentinel: if the cached path left the metrics untouched, the checks below would
        // see it.
        again.ascent = -7;
        EXPECT_EQ(f.c->create_font(c.families, to_units(11), c.weight, litehtml::fontStyleNormal, 0, &again), h)
            << "a description is resolved once";
        // The layout engine asks again under another spelling of the same
        // description and lays out with what it gets back.
        EXPECT_EQ(again.ascent, fm.ascent) << "a cached description fills the metrics again";
        EXPECT_EQ(again.descent, fm.descent);
        EXPECT_EQ(again.height, fm.height);
    }
    // litehtml's line-through bit becomes the engine's line-through bit.
    auto h = f.c->create_font("serif", to_units(11), 400, litehtml::fontStyleNormal,
                              litehtml::font_decoration_linethrough, nullptr);
    EXPECT_EQ(f.c->entry_of(h)->decoration, kDecorationLineThrough);
}

TEST(FontSelection, FallbackFacesMatchTheText) {
    // Characters the text's font lacks come from a face of the same weight,
    // slant and kind where one covers them (Thai used to print in an italic
    // face inside upright text; with a Korean family installed, every
    // Korean word printed bold).
    Fixture f;
    // Whether any installed font covers 0xD55C decides if the Korean cases can run; on a machine
    // without one they are skipped instead of failing.
    const bool hangul = [] {
        scan_system_fonts();
        for (FontFile& file : system_fonts())
            if (file.covers(0xD55C)) return true;
        return false;
    }();
    struct Case {
        const char* families;
        int weight;
        bool italic;
        const char* text;
        const char* face;  // the fallback's name holds this
        const char* not_face;
        bool needs_hangul;
    } cases[] = {
        {"DejaVu Sans", 400, false, "\xE0\xB8\xA0\xE0\xB8\xB2\xE0\xB8\xA9\xE0\xB8\xB2", "FreeSerif", "Italic", false},
        {"DejaVu Sans", 400, true, "\xE0\xB8\xA0\xE0\xB8\xB2\xE0\xB8\xA9\xE0\xB8\xB2", "FreeSerifItalic", "Bold", false},
        {"DejaVu Sans", 700, false, "\xE0\xB8\xA0\xE0\xB8\xB2\xE0\xB8\xA9\xE0\xB8\xB2", "FreeSerifBold", "Italic", false},
        {"DejaVu Sans", 400, false, "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4", "", "Bold", true},
        {"DejaVu Sans", 700, false, "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4", "Bold", "", true},
        {"DejaVu Serif", 400, false, "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4", "Myeongjo", "Bold", true},
    };
    for (const Case& c : cases) {
        if (c.needs_hangul && !hangul) continue;
        litehtml::font_metrics fm;
        FontEntry& base =
            *f.c->entry_of(f.c->create_font(c.families, to_units(11), c.weight,
                                            c.italic ? litehtml::fontStyleItalic : litehtml::fontStyleNormal, 0, &fm));
        // Each text must come back as one segment in a face other than the base. Its name must
        // hold face and, when not_face is non-empty, must not hold not_face.
        auto seg = f.c->segment_by_font(c.text, base);
        ASSERT_EQ(seg.size(), 1u) << c.text;
        ASSERT_NE(seg[0].entry, &base) << c.text;
        const std::string& name = seg[0].entry->name;
        EXPECT_NE(name.find(c.face), std::string::npos) << c.families << " " << c.weight << ": " << name;
        if (*c.not_face) {
            EXPECT_EQ(name.find(c.not_face), std::string::npos) << c.families << ": " << name;
        }
    }
    // Japanese in bold text: kana and ideographs come from one face, the one
    // that has nearly all of them, even where a bold face has the kana.
    FontEntry& bold =
        *f.c->entry_of(f.c->create_font("DejaVu Sans", to_units(11), 700, litehtml::fontStyleNormal, 0, nullptr));
    auto seg = f.c->segment_by_font(
        "\xE3\x82\xB3\xE3\x83\xBC\xE3\x83\x87\xE3\x82\xA3\xE3\x83\xB3\xE3\x82\xB0\xE9\x9D\xA2\xE6\x8E\xA5"
        "\xEF\xBC\x88\xE5\xA4\xA7\xE5\xAD\xA6\xEF\xBC\x89",
        bold);
    ASSERT_EQ(seg.size(), 1u);
    EXPECT_NE(seg[0].entry->name.find("DroidSansFallback"), std::string::npos) << seg[0].entry->name;
}

namespace {

// Where the ink of a line of large text lies: how much there is, and its
// mean column in the upper and in the lower third of its rows.
struct Ink {
    long dark = 0;
    double top_x = 0, bottom_x = 0;
};

// Finds the first and last rows with any dark pixel, then walks those rows counting pixels below
// 128 and averaging their column in the top and bottom thirds. With ink from row 10 to row 39,
// third is 10, so rows 10 to 19 feed top_x and rows 30 to 39 feed bottom_x. A blank page returns
// all zeros, and with fewer than three inked rows third is 0, so both means stay 0.
Ink ink_of(const PdfTest::GreyPage& g) {
    int first = -1, last = -1;
    for (int y = 0; y < g.height; ++y)
        if (g.dark_in_row(y) > 0) {
            if (first < 0) first = y;
            last = y;
        }
    Ink ink;
    if (first < 0) return ink;
    const int third = (last - first + 1) / 3;
    double top_sum = 0, bottom_sum = 0;
    long top_n = 0, bottom_n = 0;
    for (int y = first; y <= last; ++y)
        for (int x = 0; x < g.width; ++x) {
            if (g.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(g.width) + static_cast<std::size_t>(x)] >= 128)
                continue;
            ++ink.dark;
            if (y < first + third) top_sum += x, ++top_n;
            if (y > last - third) bottom_sum += x, ++bottom_n;
        }
    ink.top_x = top_n ? top_sum / static_cast<double>(top_n) : 0;
    ink.bottom_x = bottom_n ? bottom_sum / static_cast<double>(bottom_n) : 0;
    return ink;
}

}  // namespace

TEST(FontSelection, FacesWithoutBoldOrItalicAreEmboldenedAndSlanted) {
    // The fonts that have Chinese and Japanese have one regular face: bold
    // and italic text in them printed exactly like the text around it (a
    // heading's "704." bold, its ideographs not).
    const std::string han = "\xE4\xBA\x8C\xE5\x88\x86\xE6\x9F\xA5\xE6\x89\xBE";  // 二分查找
    Fixture f;
    struct Case {
        int weight;
        bool italic;
    } cases[] = {{400, false}, {700, false}, {400, true}, {700, true}};
    // In every combination the first segment is the base face and the second is the fallback for
    // the ideographs. Only the fallback is marked for synthetic bold at weight 700, and for a
    // synthetic slant when the text is italic.
    for (const Case& c : cases) {
        FontEntry& base = *f.c->entry_of(
            f.c->create_font("DejaVu Sans", to_units(11), c.weight,
                             c.italic ? litehtml::fontStyleItalic : litehtml::fontStyleNormal, 0, nullptr));
        auto seg = f.c->segment_by_font(("x" + han).c_str(), base);
        ASSERT_EQ(seg.size(), 2u);
        // DejaVu Sans has its own bold and oblique faces: drawn as they are.
        EXPECT_FALSE(seg[0].entry->synthetic_bold || seg[0].entry->synthetic_italic) << seg[0].entry->name;
        EXPECT_NE(seg[1].entry->name.find("DroidSansFallback"), std::string::npos) << seg[1].entry->name;
        EXPECT_EQ(seg[1].entry->synthetic_bold, c.weight == 700) << c.weight << c.italic;
        EXPECT_EQ(seg[1].entry->synthetic_italic, c.italic) << c.weight << c.italic;
    }

    // Renders the ideographs at 48px on a page without margins, wrapped in the given tags. It
    // checks that they extract as written and returns the ink measured on page 1 rendered at 72.
    auto drawn = [&](const char* open, const char* close) {
        PdfTest::Rendered r = PdfTest::render("<body style=\"margin:0\"><p style=\"font-size:48px;margin:0\">" +
                                              std::string(open) + han + close + "</p></body>");
        EXPECT_EQ(r.pages, 1) << r.error;
        EXPECT_NE(PdfTest::check_pdf_and_extract(r.pdf, open).find(han), std::string::npos) << "reads back as written";
        return ink_of(PdfTest::grey_page(r.pdf, 1, 72));
    };
    const Ink plain = drawn("", ""), bold = drawn("<b>", "</b>"), italic = drawn("<i>", "</i>");
    ASSERT_GT(plain.dark, 500);
    // Bold must add at least 15% more dark pixels, while the slanted version must stay within 10%
    // of plain, so a slant is not mistaken for emboldening.
    EXPECT_GT(static_cast<double>(bold.dark), 1.15 * static_cast<double>(plain.dark)) << "stems are thicker";
    EXPECT_LT(static_cast<double>(italic.dark), 1.1 * static_cast<double>(plain.dark)) << "slanted, not bolder";
    // Slanted, the upper part of the glyphs leans to the right of the lower.
    const double lean = (italic.top_x - italic.bottom_x) - (plain.top_x - plain.bottom_x);
    EXPECT_GT(lean, 3.0);
}

TEST(TextSegments, CoverageEmojiAndDroppedCodePoints) {
    Fixture f;
    // This check guards the premise: if the installed font ever gains the star, the test stops
    // rather than passing for the wrong reason.
    FontEntry& sans = f.font("Liberation Sans");
    ASSERT_TRUE(sans.unicode);
    ASSERT_FALSE(sans.coverage->contains(0x2605)) << "the test needs a font without the black star";

    auto seg = f.c->segment_by_font(
        "a\xE2\x98\x85"
        "b",
        sans);
    // The star splits the text into three runs: the base font, then the fallback with the star's
    // code point recorded as first_cp, then the base font again.
    ASSERT_EQ(seg.size(), 3u);
    EXPECT_EQ(seg[0].entry, &sans);
    EXPECT_NE(seg[1].entry->name.find("Symbola"), std::string::npos) << seg[1].entry->name;
    EXPECT_EQ(seg[1].first_cp, 0x2605u);
    EXPECT_EQ(seg[2].entry, &sans);
    EXPECT_EQ(seg[2].text, "b");

    // The soft hyphen is dropped and splits the run; a bad byte too.
    seg = f.c->segment_by_font(
        "A\xC2\xAD"
        "B",
        sans);
    ASSERT_EQ(seg.size(), 2u);
    EXPECT_EQ(seg[0].text, "A");
    EXPECT_EQ(seg[1].text, "B");
    EXPECT_EQ(seg[0].entry, seg[1].entry);
    // An invalid lead byte is dropped and splits the run just as the soft hyphen does, leaving "x"
    // as its own segment.
    seg = f.c->segment_by_font("a\xC3x", sans);
    ASSERT_EQ(seg.size(), 2u);
    EXPECT_EQ(seg[1].text, "x");
    // Text made only of dropped characters gives no segments at all.
    EXPECT_TRUE(f.c->segment_by_font("\xC2\xAD\xE2\x80\x8D", sans).empty());

    // Cyrillic in a standard font goes to a fallback TrueType font.
    FontEntry& helv = f.font("Helvetica");
    ASSERT_FALSE(helv.unicode);
    // A standard font has no Cyrillic, so the second run moves to a Unicode fallback.
    seg = f.c->segment_by_font("x \xD0\x96", helv);
    ASSERT_EQ(seg.size(), 2u);
    EXPECT_TRUE(seg[1].entry->unicode);

    // An emoji segment is as wide as its glyphs: an extra advance would be
    // a gap that text extraction turns into a space.
    litehtml::uint_ptr h = 0;
    // Font handles are positions in fonts plus one, so the handle for sans is found by address; h
    // stays 0 if no entry matches.
    for (size_t i = 0; i < f.c->fonts.size(); ++i)
        if (&f.c->fonts[i] == &sans) h = i + 1;
    auto segs = f.c->segment_by_font("\xE2\x98\x85", sans);
    ASSERT_EQ(segs.size(), 1u);
    // text_width must equal the drawn width of the segment's library bytes, converted to layout
    // units, with no extra advance added.
    float plain = f.c->measure(*segs[0].entry, PdfContainer::library_bytes(segs[0]));
    EXPECT_EQ(f.c->text_width("\xE2\x98\x85", h), to_units(plain));
}

TEST(TextSegments, CharactersNoFontDrawsShowAReplacementCharacter) {
    // An Egyptian hieroglyph and a private-use character: no font here has
    // them. They are drawn as U+FFFD and carried as themselves.
    Fixture f;
    const std::string hieroglyph = "\xF0\x93\x80\x80", private_use = "\xEE\x80\x81";
    const std::string replacement = "\xEF\xBF\xBD";
    for (const char* family : {"DejaVu Sans", "Helvetica"}) {
        FontEntry& font = f.font(family);
        // Two unsupported code points in a row share one segment. text holds one replacement
        // character per code point, actual keeps the original UTF-8, and for both families that
        // segment uses a Unicode font.
        auto seg = f.c->segment_by_font(("a" + hieroglyph + private_use + "b").c_str(), font);
        ASSERT_EQ(seg.size(), 3u) << family;
        EXPECT_EQ(seg[0].text, "a");
        EXPECT_TRUE(seg[0].actual.empty());
        EXPECT_EQ(seg[1].text, replacement + replacement) << family;
        EXPECT_EQ(seg[1].actual, hieroglyph + private_use) << family;
        EXPECT_TRUE(seg[1].entry->unicode) << family;
        EXPECT_EQ(seg[2].text, "b");
        // Measured as drawn: as wide as the replacement characters.
        EXPECT_GT(f.c->measure(*seg[1].entry, PdfContainer::library_bytes(seg[1])), 5.0f) << family;
    }
    // One the font has stays itself.
    FontEntry& sans = f.font("DejaVu Sans");
    // A replacement character written in the source is drawn as itself, so actual stays empty.
    auto seg = f.c->segment_by_font(replacement.c_str(), sans);
    ASSERT_EQ(seg.size(), 1u);
    EXPECT_TRUE(seg[0].actual.empty());
}

// With no fonts installed at all the standard fonts draw the text: a
// character they lack shows as "?" (they have no replacement character)
// and still reads back as itself.
TEST(TextSegments, WithoutAnyFontMissingCharactersStillReadBackAsThemselves) {
    // The scan runs before the lists are emptied, so NoFonts saves and restores the scanned state.
    // NoFonts is declared before the Fixture and so outlives it: the container is gone before the
    // lists come back, and a failing assertion still restores them.
    scan_system_fonts();
    struct NoFonts {
        std::vector<FontFile> system = std::exchange(system_fonts(), {});
        std::vector<FontFile> registered = std::exchange(registered_fonts(), {});
        ~NoFonts() {
            system_fonts() = std::move(system);
            registered_fonts() = std::move(registered);
        }
    } none;
    Fixture f;
    FontEntry& font = f.font("Helvetica");
    ASSERT_FALSE(font.unicode);
    const std::string chinese = "\xE4\xB8\xAD\xE6\x96\x87";
    auto seg = f.c->segment_by_font(("caf\xC3\xA9 " + chinese + " x").c_str(), font);
    ASSERT_EQ(seg.size(), 3u);
    EXPECT_TRUE(seg[0].actual.empty());  // what the standard font has is itself
    // The standard font draws in WinAnsi bytes, so the accented letter becomes one byte. Each of
    // the two unsupported characters becomes one '?', while actual carries them for extraction.
    EXPECT_EQ(PdfContainer::library_bytes(seg[0]), "caf\xE9 ");
    EXPECT_EQ(seg[1].actual, chinese);
    EXPECT_EQ(PdfContainer::library_bytes(seg[1]), "??");
    EXPECT_TRUE(seg[2].actual.empty());
}

// Bold plus italic in a family without a bold italic face gives the bold face. A family whose only
// face is italic still answers an upright request. For a regular request, the tie between 300 and
// 500 goes to the lighter 300, and an unknown family gives null.
TEST(FontSelection, MatchFontByWeightAndStyle) {
    auto file = [](const char* path, const char* family, int weight, bool italic) {
        FontFile f;
        f.path = path;
        f.family = family;
        f.weight = weight;
        f.italic = italic;
        return f;
    };
    std::vector<FontFile> list = {file("r", "a", 400, false), file("b", "a", 700, false), file("i", "only", 400, true),
                                  file("light", "tie", 300, false), file("medium", "tie", 500, false)};
    struct Case {
        const char* family;
        bool bold, italic;
        const char* path;  // "" for none
    } cases[] = {
        {"a", true, false, "b"},     {"a", false, false, "r"},       {"a", true, true, "b"},
        {"only", false, false, "i"}, {"tie", false, false, "light"}, {"missing", false, false, ""},
    };
    for (const Case& c : cases) {
        const FontFile* f = match_font(list, c.family, c.bold, c.italic);
        EXPECT_EQ(f ? f->path : std::string(), c.path) << c.family << " bold=" << c.bold;
    }
}

// In print-service mode, two fonts at 6pt produce a single warning on stderr, and even an unknown
// family resolves to an embedded Unicode font.
TEST(FontSelection, PrintServiceModeEmbedsAndWarnsOnce) {
    Fixture f;
    f.c->kdp = true;
    testing::internal::CaptureStderr();
    FontEntry& small = f.font("NoSuchFamily", 6);
    f.font("NoSuchFamily, serif-less", 6);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(small.unicode) << "print-service mode replaces standard fonts by an embedded one";
    EXPECT_EQ(err, "quenza: kdp mode: a font renders at 6.00pt (KDP recommends at least 7pt)\n");
}

// Runs of spaces, tabs and line breaks become one space and the ends are trimmed. Non-ASCII bytes
// between letters are left as they are, so the last case comes back unchanged.
TEST(Headings, CollapseWhitespace) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"  a \t\n b  ", "a b"}, {"", ""}, {" \r\n", ""}, {"caf\xC3\xA9\xC2\xA0x", "caf\xC3\xA9\xC2\xA0x"}};
    for (const Case& c : cases) EXPECT_EQ(collapse_whitespace(c.in), c.out) << c.in;
}
