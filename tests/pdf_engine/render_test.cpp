// End to end: HTML documents through the engine, checked with qpdf and
// poppler.
#include "pdf_facts.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

using namespace PdfTest;

namespace {

// Maps each newline and form feed to one space, character for character, so the length stays the
// same and spaces already next to a break are kept: "a\n b" becomes "a  b" with two spaces.
std::string squash(const std::string& s) {
    // pdftotext breaks lines where the layout does: compare without them.
    std::string out;
    for (char c : s) out += (c == '\n' || c == '\f') ? ' ' : c;
    return out;
}

// Writes the PDF into a fresh temporary directory and returns only what pdfinfo printed. The exit
// status is dropped, so a failed run shows up only as missing lines in the returned text.
std::string pdfinfo(const std::string& pdf) {
    TempDir dir;
    write_file(dir.file("x.pdf"), pdf);
    return run("pdfinfo '" + dir.file("x.pdf") + "'").output;
}

// The colour of one pixel of page 1, rendered at 10 dpi.
std::array<int, 3> pixel(const std::string& pdf, int x, int y) {
    TempDir dir;
    write_file(dir.file("x.pdf"), pdf);
    // Renders only page 1 at 10 dpi. At that resolution a 210 mm page (595.28 pt / 72 × 10) is
    // about 83 pixels across, so test coordinates are in those coarse pixels.
    run("pdftoppm -r 10 -f 1 -l 1 '" + dir.file("x.pdf") + "' '" + dir.file("p") + "'");
    std::string ppm;
    // pdftoppm adds the page number to the "p" prefix itself, so the file is found by its
    // extension rather than by building its name.
    for (auto& e : std::filesystem::directory_iterator(dir.path()))
        if (e.path().extension() == ".ppm") ppm = e.path().string();
    std::ifstream in(ppm, std::ios::binary);
    std::string magic;
    int w, h, max;
    in >> magic >> w >> h >> max;
    // Consumes the single whitespace byte after the max value, so that data starts at the first
    // red sample; without it every colour would shift by one channel.
    in.get();
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Row-major order with three bytes per pixel: x = 2, y = 2 in an 83-pixel-wide image gives (2
    // × 83 + 2) × 3 = 504.
    size_t at = (static_cast<size_t>(y) * w + x) * 3;
    // A non-P6 file or a pixel past the end gives {-1, -1, -1}, which fails any EXPECT_NEAR
    // against a real colour instead of reading beyond the buffer.
    if (magic != "P6" || at + 2 >= data.size()) return {-1, -1, -1};
    // Going through unsigned char keeps sample values above 127 from turning negative.
    return {(unsigned char)data[at], (unsigned char)data[at + 1], (unsigned char)data[at + 2]};
}

}  // namespace

// Each case is rendered on its own and must fit on one page; each expected fragment must then
// occur somewhere in the extracted text, in any order.
TEST(Render, DocumentsExtractCorrectly) {
    struct Case {
        const char* name;
        std::string html;
        std::vector<std::string> expected;
    } cases[] = {
        {"scripts",
         "<p>Latin caf\xC3\xA9 na\xC3\xAFve \xE2\x80\x93 \xE2\x82\xAC \xE2\x80\x9Cq\xE2\x80\x9D</p>"
         "<p style=\"font-family: sans-serif\">\xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAC "
         "\xD1\x80\xD1\x83\xD1\x81\xD1\x81\xD0\xBA\xD0\xB8\xD0\xB9</p>"
         "<p>Standard-font Greek \xCE\xB1\xCE\xB2\xCE\xB3 and a star \xE2\x98\x85.</p>",
         {"Latin caf\xC3\xA9 na\xC3\xAFve \xE2\x80\x93 \xE2\x82\xAC \xE2\x80\x9Cq\xE2\x80\x9D",
          "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAC "
          "\xD1\x80\xD1\x83\xD1\x81\xD1\x81\xD0\xBA\xD0\xB8\xD0\xB9",
          "Greek \xCE\xB1\xCE\xB2\xCE\xB3 and a star \xE2\x98\x85"}},
        {"lists",
         "<ul><li>alpha</li><li>beta<ul><li>nested</li></ul></li></ul>"
         "<ol><li>first</li><li>second</li></ol><ol style=\"list-style-type: upper-roman\"><li>r1</li><li>r2</li></ol>"
         "<ul style=\"list-style-type: square\"><li>sq</li></ul>",
         {"alpha", "beta", "nested", "1. first", "2. second", "r1", "sq"}},
        {"tables",
         "<table style=\"border: 1px solid #000; border-collapse: collapse\"><caption>Caption text</caption>"
         "<tr><th>Head A</th><th>Head B</th></tr>"
         "<tr><td style=\"border: 1px solid red\">cell 1</td><td style=\"border-bottom: 2px dashed blue\">cell "
         "2</td></tr></table>",
         {"Caption text", "Head A", "Head B", "cell 1", "cell 2"}},
        {"table with header and body groups",
         "<table style=\"border-collapse: collapse\"><thead><tr><th style=\"border: 1px "
         "solid\">Name</th><th>Value</th></tr></thead>"
         "<tbody><tr><td>alpha</td><td>1.0</td></tr></tbody><tfoot><tr><td>sum</td><td>1.0</td></tr></tfoot></table>",
         {"Name Value alpha 1.0 sum 1.0"}},
        {"backgrounds and borders",
         "<div style=\"background: rgba(255,0,0,0.5); border: 3px solid #0a0; padding: 4px\">boxed</div>"
         "<p style=\"background-color: #ffd; border-left: 4px double #333\">shaded <span "
         "style=\"background:#cfc\">span</span></p>"
         "<p><u>under</u> <s>struck</s> <span style=\"text-decoration: overline\">over</span></p>",
         {"boxed", "shaded span", "under struck over"}},
        {"clips",
         "<div style=\"overflow: hidden; height: 30px; width: 200px; border: 1px solid black\">clipped inside</div>"
         "<div style=\"overflow: hidden; width: 900px\"><p>wide clipped block</p></div><p>after</p>",
         {"clipped inside", "wide clipped block", "after"}},
        {"preformatted and inline styles",
         "<pre>int main() {\n  return 0;\n}</pre><p><code>code</code> <b>bold</b> <i>italic</i> "
         "<span style=\"text-transform: uppercase\">upper</span> x<sup>2</sup></p>",
         {"int main() {", "return 0;", "code bold italic UPPER x"}},
    };
    for (const Case& c : cases) {
        // Case HTML holds only body content; the html and body wrappers are added here.
        Rendered r = render("<html><body>" + c.html + "</body></html>");
        // ASSERT ends the whole test at the first case that does not give exactly one page, so the
        // cases after it are not run.
        ASSERT_EQ(r.pages, 1) << c.name << ": " << r.error;
        // Squashing lets fragments such as "1. first" or the joined table row match even when
        // pdftotext splits them across lines.
        std::string text = squash(check_pdf_and_extract(r.pdf, c.name));
        for (const std::string& e : c.expected)
            EXPECT_NE(text.find(e), std::string::npos) << c.name << ": '" << e << "' in\n" << text;
    }
}

// A paragraph in the Helvetica standard font must get a WinAnsi-encoded font, and its non-ASCII
// characters must still come back from text extraction.
TEST(Render, StandardFontsUseWinAnsi) {
    Rendered r = render("<p style=\"font-family: Helvetica\">caf\xC3\xA9 \xE2\x80\x93 \xE2\x82\xAC</p>");
    ASSERT_EQ(r.pages, 1) << r.error;
    TempDir dir;
    write_file(dir.file("x.pdf"), r.pdf);
    // pdffonts prints one row per font with its encoding, so a plain substring search is enough.
    std::string fonts = run("pdffonts '" + dir.file("x.pdf") + "'").output;
    EXPECT_NE(fonts.find("WinAnsi"), std::string::npos) << fonts;
    EXPECT_NE(check_pdf_and_extract(r.pdf, "winansi").find("caf\xC3\xA9 \xE2\x80\x93 \xE2\x82\xAC"), std::string::npos);
}

TEST(Render, NumericFontWeightsPickTheirFaceOnOneBaseline) {
    // Every spelling of a weight reaches the font of that weight, and text
    // of any weight sits on the line's baseline.
    struct Case {
        // The CSS font-weight value, spelled as a number or as a keyword.
        const char* weight;
        // Whether the bold face of the mono font must appear in the PDF: true for 600 and above,
        // false for 500 and below.
        bool bold;
    } cases[] = {{"600", true},  {"700", true},  {"bold", true},   {"800", true},
                 {"500", false}, {"400", false}, {"normal", false}};
    for (const Case& c : cases) {
        // The pre element keeps the three words on one line, so their baselines can be compared.
        const std::string html =
            "<pre style=\"font-family: 'DejaVu Sans Mono'; font-size: 10px\">plain <span style=\"font-weight: " +
            std::string(c.weight) + "\">word</span> tail</pre>";
        Rendered r = render(html);
        ASSERT_EQ(r.pages, 1) << c.weight << ": " << r.error;
        TempDir dir;
        write_file(dir.file("x.pdf"), r.pdf);
        const std::string fonts = run("pdffonts '" + dir.file("x.pdf") + "'").output;
        // The bold face's presence must equal c.bold exactly, so 500 must not pull in the bold
        // font and 600 must.
        EXPECT_EQ(fonts.find("DejaVuSansMono-Bold") != std::string::npos, c.bold) << c.weight << "\n" << fonts;
        std::vector<WordBox> words = page_words(r.pdf, 1);
        // Exactly "plain", "word" and "tail" are expected; a weight change must not split or merge
        // words.
        ASSERT_EQ(words.size(), 3u) << c.weight;
        // Comparing y_max with the first word's, within 0.01, catches a heavier face that raises
        // or lowers its word.
        for (const WordBox& w : words) EXPECT_NEAR(w.y_max, words[0].y_max, 0.01) << c.weight << ": " << w.word;
    }
}

TEST(Render, PagesHeadersAndModes) {
    std::string body;
    // 120 paragraphs are enough to need more than two pages.
    for (int i = 0; i < 120; ++i) body += "<p>Paragraph number " + std::to_string(i) + " of the long document.</p>";
    std::string html = "<html><head><title>Plain Title</title></head><body>" + body + "</body></html>";

    RenderOptions paged;
    paged.header = "Left|Page %p of %t";
    paged.footer = "%p";
    Rendered r = render(html, paged);
    // More than two pages, so that page 2 exists and "Page 2 of N" below checks both the %p and %t
    // substitutions.
    ASSERT_GT(r.pages, 2) << r.error;
    std::string text = check_pdf_and_extract(r.pdf, "paged");
    // The trailing space makes the number end there, so a check for 11 could not be satisfied by
    // 119.
    for (int i : {0, 60, 119})
        EXPECT_NE(text.find("Paragraph number " + std::to_string(i) + " "), std::string::npos) << i;
    EXPECT_NE(text.find("Page 2 of " + std::to_string(r.pages)), std::string::npos);
    std::string info = pdfinfo(r.pdf);
    // pdfinfo pads its labels to a fixed column, so the expected strings carry that exact spacing;
    // the title comes from the title element.
    EXPECT_NE(info.find("Title:           Plain Title"), std::string::npos) << info;
    EXPECT_NE(info.find("Pages:           " + std::to_string(r.pages)), std::string::npos) << info;

    // Pageless mode must give one page and must drop the header even though one is set.
    RenderOptions pageless;
    pageless.pageless = true;
    pageless.header = "never";
    Rendered one = render(html, pageless);
    ASSERT_EQ(one.pages, 1) << one.error;
    EXPECT_EQ(check_pdf_and_extract(one.pdf, "pageless").find("never"), std::string::npos);

    RenderOptions kdp;
    kdp.kdp = true;
    // A one-page document must come out as two pages in this mode.
    Rendered even = render("<p>one page</p>", kdp);
    ASSERT_EQ(even.pages, 2) << "print-service mode makes the page count even";
    check_pdf_and_extract(even.pdf, "kdp");
    // The Producer entry of this output must not carry the checked value.
    EXPECT_EQ(pdfinfo(even.pdf).find("Producer:        Haru"), std::string::npos);

    // 100 mm × 50 mm is 100 / 25.4 × 72 = 283.465 pt by 141.732 pt, the size pdfinfo must report;
    // margins of 200 cannot fit in it.
    RenderOptions tiny;
    tiny.width_mm = 100;
    tiny.height_mm = 50;
    tiny.top = tiny.right = tiny.bottom = tiny.left = 200;  // replaced by 5 % of the width
    Rendered small = render("<p>small page</p>", tiny);
    EXPECT_EQ(small.pages, 1) << small.error;
    // pdfinfo runs a second time only to build the failure message.
    EXPECT_NE(pdfinfo(small.pdf).find("283.465 x 141.732 pts"), std::string::npos) << pdfinfo(small.pdf);
}

TEST(Render, TallPagelessPageKeepsItsWidth) {
    // 30000 px of content and two inch margins: a page of 30144 pt, more than
    // the 14400 a page may declare. It is drawn shrunk, and its unit grows by
    // as much, so that it still shows 210 mm wide and 30144 pt tall.
    RenderOptions pageless;
    pageless.pageless = true;
    Rendered r = render("<div style=\"height:30000px\">top</div><p>bottom</p>", pageless);
    ASSERT_EQ(r.pages, 1) << r.error;
    std::string text = check_pdf_and_extract(r.pdf, "tall pageless");
    EXPECT_NE(text.find("bottom"), std::string::npos);
    // /UserUnit exists only from PDF 1.6 on, so the header must declare at least that version.
    EXPECT_EQ(r.pdf.substr(0, 8), "%PDF-1.6");
    std::size_t at = r.pdf.find("/UserUnit ");
    ASSERT_NE(at, std::string::npos);
    // Takes up to 12 characters after the key; stod parses the leading number and stops at the
    // first character that cannot be part of it.
    const double unit = std::stod(r.pdf.substr(at + 10, 12));
    std::string info = pdfinfo(r.pdf);
    std::size_t size = info.find("Page size:");
    ASSERT_NE(size, std::string::npos) << info;
    double w = 0, h = 0;
    // pdfinfo reports the declared size, not scaled by the unit; if the line does not match, w and
    // h stay 0 and the checks below fail.
    std::sscanf(info.c_str() + size, "Page size: %lf x %lf", &w, &h);
    // The declared height is capped at 14400.
    EXPECT_NEAR(h, 14400.0, 0.5);
    // With a unit of about 30165 / 14400 ≈ 2.09, the declared width is about 284 pt, and it must
    // scale back to 595.28 pt (210 mm).
    EXPECT_NEAR(w * unit, 595.28, 0.5) << "the width asked for";
    EXPECT_NEAR(h * unit, 30144.0 + 21.0, 40.0) << "the whole height, unshrunk";

    // A page that fits keeps the default unit.
    Rendered small = render("<p>short</p>", pageless);
    ASSERT_EQ(small.pages, 1) << small.error;
    // No /UserUnit key may appear anywhere in the file when the page fits.
    EXPECT_EQ(small.pdf.find("/UserUnit"), std::string::npos);
}

TEST(Render, ListNumbersStayInsideTheirList) {
    // Numbers stand right-aligned before the item; a list padded for two
    // digits gets the room its widest number needs, one padded wider keeps
    // its indent.
    struct Case {
        const char* what;
        std::string list;
        std::string widest;
        double text_left;  // where the item text starts; 0: only after the numbers
    } cases[] = {
        {"three digits", "<ol style=\"padding-left:18px\">", "100.", 0},
        {"a start of four digits", "<ol start=\"9990\" style=\"padding-left:18px\">", "10000.", 0},
        {"roman numerals", "<ol style=\"padding-left:18px; list-style-type: upper-roman\">", "XXXVIII.", 0},
        {"reversed, widest first", "<ol reversed style=\"padding-left:18px\">", "110.", 0},
        {"room enough", "<ol style=\"padding-left:60px\">", "100.", 72 + 60},
    };
    for (const Case& c : cases) {
        // The body margin is zeroed so that a list's own padding is all that separates its text
        // from the 72 pt page edge checked below.
        std::string html = "<body style=\"margin:0; font-size:11px\">" + c.list;
        // 110 items: plain numbering reaches 110, a start of 9990 reaches 10099 and so crosses
        // into five digits at 10000, and reversed lists count down from 110.
        for (int i = 0; i < 110; ++i) html += "<li>entry</li>";
        html += "</ol></body>";
        RenderOptions tall;
        // A 1000 mm tall page keeps all 110 items on one page, so page_words sees every number.
        tall.height_mm = 1000;
        Rendered r = render(html, tall);
        ASSERT_EQ(r.pages, 1) << c.what << ": " << r.error;
        bool widest_seen = false;
        for (const WordBox& w : page_words(r.pdf, 1)) {
            // Every word, list numbers included, must start at or right of 71.5 pt, 72 pt less a
            // 0.5 tolerance.
            EXPECT_GE(w.x_min, 72 - 0.5) << c.what << ": " << w.word << " reaches into the page margin";
            widest_seen |= w.word == c.widest;
            // Only the "room enough" case pins the item text, at 72 + 60 = 132 pt.
            if (c.text_left > 0 && w.word == "entry") {
                EXPECT_NEAR(w.x_min, c.text_left, 0.5) << c.what;
            }
        }
        EXPECT_TRUE(widest_seen) << c.what;
    }
}

TEST(Render, PageColourAndBlendedFills) {
    RenderOptions o;
    o.color = "#203040";
    // Zero top and left margins put the box at the page corner, so pixel 2,2 falls inside it.
    o.top = o.left = 0;
    Rendered r = render(
        "<body style=\"margin:0\"><div style=\"height: 300px; background: rgba(255,255,255,0.5)\"></div></body>", o);
    ASSERT_EQ(r.pages, 1) << r.error;
    check_pdf_and_extract(r.pdf, "colour");
    // At 10 dpi, pixel 80,110 is about 576 pt from the left and 792 pt from the top, well below
    // the 300 px box, so only the page colour shows.
    auto corner = pixel(r.pdf, 80, 110);  // bottom right, outside the box
    EXPECT_NEAR(corner[0], 0x20, 2);
    EXPECT_NEAR(corner[1], 0x30, 2);
    EXPECT_NEAR(corner[2], 0x40, 2);
    auto box = pixel(r.pdf, 2, 2);  // inside the half-transparent white box
    // Half-transparent white over the page colour: (32 + 255) / 2 = 143 for red and (64 + 255) / 2
    // = 159 for blue; green is not checked.
    EXPECT_NEAR(box[0], (0x20 + 255) / 2, 3);
    EXPECT_NEAR(box[2], (0x40 + 255) / 2, 3);
}

TEST(Cli, RenderAndErrors) {
    TempDir dir;
    // The directory comes from a compile-time definition, so the test runs the binary built
    // alongside it.
    std::string bin = std::string(QUENZA_BIN_DIR) + "/dezediz-cli";
    write_file(dir.file("in.html"), "<h1>One</h1><p>text</p>");
    CommandResult ok = run(bin + " render '" + dir.file("in.html") + "' '" + dir.file("out.pdf") +
                           "' --size 148x210 --margins 36,36,36,36 --header 'H' --color '#ffffff' --font "
                           "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    EXPECT_EQ(ok.status, 0) << ok.output;
    // On success the tool prints only the page count, in key=value form.
    EXPECT_EQ(ok.output, "pages=1\n");
    CommandResult bad_font =
        run(bin + " render '" + dir.file("in.html") + "' '" + dir.file("o.pdf") + "' --font /nope.ttf");
    // An unreadable font path must fail with status 1 and name the path in quotes.
    EXPECT_EQ(bad_font.status, 1);
    EXPECT_EQ(bad_font.output, "error: '/nope.ttf' is not a usable TrueType font\n");
    CommandResult bad_out = run(bin + " render '" + dir.file("in.html") + "' /no/such/dir/o.pdf");
    EXPECT_EQ(bad_out.status, 1);
    EXPECT_EQ(bad_out.output, "error: failed to open /no/such/dir/o.pdf for writing\n");
    // --size takes width x height in millimetres, as in "148x210" above; a paper name is rejected.
    CommandResult bad_size = run(bin + " render '" + dir.file("in.html") + "' x.pdf --size A4");
    EXPECT_EQ(bad_size.status, 1);
    EXPECT_EQ(bad_size.output, "error: bad --size: A4\n");
}

// Each case only has to give at least one page, a PDF that passes the checks, and its expected
// text.
TEST(Render, HostileStylesStillGiveValidPdfs) {
    struct Case {
        const char* name;
        std::string html;
        const char* expected;  // text that must survive, or ""
    } cases[] = {
        {"font sizes out of the library's range",
         "<p style=\"font-size: 700px\"><u>H</u></p><p style=\"font-size: 0px\">zero</p>"
         "<p style=\"font-size: -5px\">neg</p><p>after the big ones</p>",
         "after the big ones"},
        {"border wider than the library allows", "<div style=\"border: 150px solid red\">x</div><p>tail text</p>",
         "tail text"},
        {"wide table",
         "<table><tr>" +
             [] {
                 std::string s;
                 // 2000 cells in one row, built by a lambda that is called immediately.
                 for (int i = 0; i < 2000; ++i) s += "<td>c</td>";
                 return s;
             }() +
             "</tr></table><p>below the table</p>",
         "below the table"},
        {"floats and positioned boxes",
         "<div style=\"float: right; width: 100px\">float</div><p>flowing text</p>"
         "<div style=\"position: relative; top: 5px\">relative</div><div style=\"position: absolute; top: "
         "40px\">absolute</div>",
         "flowing text"},
        {"images that are not there",
         "<p>pic <img src=\"missing.png\"> <img src=\"https://example.com/x.png\"> <img src=\"/\"></p>", "pic"},
    };
    for (const Case& c : cases) {
        Rendered r = render("<html><body>" + c.html + "</body></html>");
        // Overflowing content may spread over several pages, so only a lower bound is asserted.
        ASSERT_GE(r.pages, 1) << c.name << ": " << r.error;
        // Every case passes the same label here, so only the EXPECT message below names the case.
        std::string text = squash(check_pdf_and_extract(r.pdf, "hostile"));
        EXPECT_NE(text.find(c.expected), std::string::npos) << c.name << "\n" << text;
    }
}

TEST(Render, DeepNestingIsRefused) {
    std::string deep, ok;
    // 1001 nested divs go one past the limit named in the expected error.
    for (int i = 0; i < 1001; ++i) deep += "<div>";
    for (int i = 0; i < 300; ++i) ok += "<blockquote>";
    Rendered refused = render(deep + "x");
    // A refused document reports -1 pages together with an error text.
    EXPECT_EQ(refused.pages, -1);
    EXPECT_EQ(refused.error, "document nests elements deeper than 1000 levels");
    // 300 nested blockquotes stay under the limit and must still give one page.
    Rendered fine = render(ok + "x");
    EXPECT_EQ(fine.pages, 1) << fine.error;
}
