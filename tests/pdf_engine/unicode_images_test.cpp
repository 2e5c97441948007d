// End to end: characters above U+FFFF through the real programs and the
// engine, checked with poppler and qpdf; images and style sheets confined to
// the base directory.
#include "pdf_facts.hpp"
#include "test_support.hpp"

#include <pdf_engine/dezediz.h>
#include <pdf_engine/pdf_additions.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <vector>
#include <sys/stat.h>

using namespace PdfTest;

namespace {

// Path of the command-line program in the build's binary directory.
const std::string kCli = std::string(QUENZA_BIN_DIR) + "/dezediz-cli";

// Removes line feeds and form feeds from extracted text, so expectations compare characters
// without caring where lines or pages break.
std::string squash(const std::string& s) {
    std::string out;
    for (char c : s)
        if (c != '\n' && c != '\f') out += c;
    return out;
}

// Reads the whole file as bytes. A file that cannot be opened reads as an empty string, which is
// what callers see when a render wrote no PDF.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The PDF with every stream uncompressed, as qpdf's QDF form writes it.
std::string qdf(const std::string& pdf) {
    TempDir dir;
    write_file(dir.file("in.pdf"), pdf);
    CommandResult r =
        run("qpdf --qdf --object-streams=disable '" + dir.file("in.pdf") + "' '" + dir.file("out.pdf") + "'");
    EXPECT_EQ(r.status, 0) << r.output;
    return read_file(dir.file("out.pdf"));
}

struct CliRender {
    CommandResult result;
    std::string pdf;
};

// Writes the HTML into dir and renders it to out.pdf there. Options are appended as given, so
// callers quote paths themselves. The PDF is read even if the program failed, in which case it is
// an empty string.
CliRender render_with_cli(const TempDir& dir, const std::string& html, const std::string& options = "") {
    write_file(dir.file("in.html"), html);
    CliRender r;
    // A render that blocks on a file would hang the suite: give it a bound.
    r.result =
        run("timeout 60 " + kCli + " render '" + dir.file("in.html") + "' '" + dir.file("out.pdf") + "' " + options);
    r.pdf = read_file(dir.file("out.pdf"));
    return r;
}

// A PNG of one colour, with stored (uncompressed) deflate blocks.
std::string png(uint32_t width, uint32_t height, unsigned char r, unsigned char g, unsigned char b) {
    auto crc32 = [](const std::string& bytes) {
        uint32_t c = 0xFFFFFFFFu;
        for (unsigned char byte : bytes) {
            c ^= byte;
            // Reflected CRC-32 step: 0u - (c & 1u) is all ones when the low bit is set and zero
            // otherwise, so the polynomial is XORed in without a branch.
            for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
        }
        return c ^ 0xFFFFFFFFu;
    };
    // Each chunk is its data length, its type, the data, then the CRC-32 over type and data, with
    // numbers big-endian.
    auto chunk = [&](const std::string& type, const std::string& data) {
        return be32(static_cast<uint32_t>(data.size())) + type + data + be32(crc32(type + data));
    };
    std::string raw;
    for (uint32_t y = 0; y < height; ++y) {
        raw += '\0';
        for (uint32_t x = 0; x < width; ++x)
            raw += std::string{static_cast<char>(r), static_cast<char>(g), static_cast<char>(b)};
    }
    std::string z = "\x78\x01";
    for (std::size_t at = 0; at < raw.size(); at += 65535) {
        const std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
        // Each stored block starts with a byte that marks whether it is the last block, then its
        // length and that length's complement, both little-endian.
        z += at + n == raw.size() ? '\x01' : '\x00';
        z += std::string{static_cast<char>(n & 0xFF), static_cast<char>(n >> 8), static_cast<char>(~n & 0xFF),
                         static_cast<char>((~n >> 8) & 0xFF)};
        z += raw.substr(at, n);
    }
    // Adler-32 over the uncompressed bytes: a sums the bytes plus one and s2 sums the successive
    // values of a, both modulo 65521. The result is written big-endian after the blocks.
    uint32_t a = 1, s2 = 0;
    for (unsigned char byte : raw) {
        a = (a + byte) % 65521;
        s2 = (s2 + a) % 65521;
    }
    z += be32((s2 << 16) | a);
    // IHDR holds width and height, then bit depth 8, colour type 2 (truecolour), and default
    // compression, filter and interlace.
    const std::string header = be32(width) + be32(height) + std::string("\x08\x02\x00\x00\x00", 5);
    return std::string("\x89PNG\r\n\x1A\n", 8) + chunk("IHDR", header) + chunk("IDAT", z) + chunk("IEND", "");
}

// pdfimages -list rows, each split into its fields: page, number, type,
// width, height, colour, components, bits, encoding, interpolation,
// object, generation, x-ppi, y-ppi, ...
std::vector<std::vector<std::string>> image_rows(const std::string& pdf) {
    TempDir dir;
    write_file(dir.file("x.pdf"), pdf);
    CommandResult r = run("pdfimages -list '" + dir.file("x.pdf") + "'");
    EXPECT_EQ(r.status, 0) << r.output;
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(r.output);
    std::string line;
    for (int header = 0; header < 2; ++header) std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        rows.emplace_back(std::istream_iterator<std::string>(fields), std::istream_iterator<std::string>());
    }
    return rows;
}

// The rows as (width, object number).
std::vector<std::pair<int, int>> images_of(const std::string& pdf) {
    std::vector<std::pair<int, int>> rows;
    for (const auto& f : image_rows(pdf))
        if (f.size() >= 11) rows.push_back({std::stoi(f[3]), std::stoi(f[10])});
    return rows;
}

// The search restarts one byte after each match, so overlapping matches count: "aa" occurs twice
// in "aaa".
std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace

// Each case renders through the engine and must extract exactly as written once line breaks are
// removed. This covers characters no font draws and numeric references that name code points above
// U+FFFF.
TEST(NonBmp, ExtractsAsWritten) {
    struct Case {
        const char* name;
        std::string html;
        std::string expected;
    } cases[] = {
        {"emoji between letters in DejaVu Sans",
         "<p style=\"font-family: DejaVu Sans\">A\xF0\x9F\x98\x80"
         "B</p>",
         "A\xF0\x9F\x98\x80"
         "B"},
        {"mathematical alphanumerics", "<p>\xF0\x9D\x94\xB8\xF0\x9D\x94\xB9 = \xF0\x9D\x90\x80</p>",
         "\xF0\x9D\x94\xB8\xF0\x9D\x94\xB9 = \xF0\x9D\x90\x80"},
        // No font here draws it; it still reaches the text, with a TrueType
        // or a standard element font.
        {"a hieroglyph", "<p style=\"font-family: DejaVu Sans\">sign \xF0\x93\x80\x80 end</p>",
         "sign \xF0\x93\x80\x80 end"},
        {"a hieroglyph in a standard font", "<p>sign \xF0\x93\x80\x80 end</p>", "sign \xF0\x93\x80\x80 end"},
        {"a symbol from a fallback font",
         "<p style=\"font-family: DejaVu Serif\">a\xE2\x98\x85"
         "b</p>",
         "a\xE2\x98\x85"
         "b"},
        {"emoji side by side", "<p>x\xF0\x9F\x98\x80\xF0\x9F\x98\x81y</p>", "x\xF0\x9F\x98\x80\xF0\x9F\x98\x81y"},
        {"a numeric character reference", "<p>ref &#x1F600; &#120120;</p>", "ref \xF0\x9F\x98\x80 \xF0\x9D\x94\xB8"},
    };
    for (const Case& c : cases) {
        Rendered r = render(c.html);
        ASSERT_EQ(r.pages, 1) << c.name << ": " << r.error;
        EXPECT_EQ(squash(check_pdf_and_extract(r.pdf, "nonbmp")), c.expected) << c.name;
    }

    // The same through the command-line program.
    TempDir dir;
    CliRender cli = render_with_cli(dir,
                                    "<p style=\"font-family: DejaVu Sans\">A\xF0\x9F\x98\x80"
                                    "B \xF0\x9D\x94\xB8</p>");
    ASSERT_EQ(cli.result.status, 0) << cli.result.output;
    EXPECT_EQ(squash(check_pdf_and_extract(cli.pdf, "cli")),
              "A\xF0\x9F\x98\x80"
              "B \xF0\x9D\x94\xB8");
}

TEST(NonBmp, CharactersNoFontDrawsAreVisible) {
    // Without a font for them they would leave an empty gap: they show a
    // replacement character and still copy out as themselves.
    const std::string missing = "\xF0\x93\x80\x80\xEE\x80\x81";
    // At 40px on a page without margins, the two missing characters, drawn as replacements, take
    // real width. The page is rasterised at 144, and the word boxes locate the gap between "sign"
    // and "end".
    Rendered r = render("<body style=\"margin:0\"><p style=\"font-size:40px; margin:0\">sign " + missing +
                        " end</p></body>");
    ASSERT_EQ(r.pages, 1) << r.error;
    EXPECT_EQ(squash(check_pdf_and_extract(r.pdf, "missing")), "sign " + missing + " end");
    // In the uncompressed form, the missing characters appear as a marked span whose ActualText
    // holds their true code points, around a show of two replacement codes.
    const std::string q = qdf(r.pdf);
    EXPECT_NE(q.find("/Span << /ActualText <feffd80cdc00e001> >> BDC\nBT"), std::string::npos);
    EXPECT_NE(q.find("<fffdfffd> Tj"), std::string::npos);
    const GreyPage page = grey_page(r.pdf, 1, 144);
    double sign_right = 0, end_left = 0;
    for (const WordBox& w : page_words(r.pdf, 1)) {
        if (w.word == "sign") sign_right = w.x_max;
        if (w.word == "end") end_left = w.x_min;
    }
    // The gap must be wider than 40 to hold the two characters, and the area between the words,
    // inset by 5 on each side, must hold ink.
    ASSERT_GT(end_left, sign_right + 40) << "room for two characters between the words";
    EXPECT_TRUE(page.inked(sign_right + 5, end_left - 5, 72, 72 + 40));
}

TEST(NonBmp, ContentStreamsAndCMaps) {
    // U+F8FF, the top of the Private Use Area, is written by the document
    // itself, so the first alternate is U+F8FE.
    Rendered r = render("<p>\xF0\x9F\x98\x80 and \xEF\xA3\xBF</p>");
    ASSERT_EQ(r.pages, 1) << r.error;
    const std::string q = qdf(r.pdf);
    EXPECT_NE(q.find("<f8fe> Tj"), std::string::npos) << "the emoji is written as its alternate code";
    EXPECT_NE(q.find("<F8FE> <D83DDE00>"), std::string::npos);
    EXPECT_EQ(q.find("<F8FF> <D83D"), std::string::npos) << "a code of the document is never an alternate";
    // The ToUnicode data also holds one identity range over every two-byte code and no CID ranges.
    // The descendant font's ordering is Identity, never Identity-H.
    EXPECT_NE(q.find("1 beginbfrange\r\n<0000> <FFFF> <0000>\r\nendbfrange"), std::string::npos);
    EXPECT_EQ(q.find("begincidrange"), std::string::npos);
    EXPECT_NE(q.find("/Ordering (Identity)\n"), std::string::npos) << "the descendant font's ordering";
    EXPECT_EQ(q.find("/Ordering (Identity-H)\n  >>\n  /Subtype /CIDFontType2"), std::string::npos);
}

// The Private Use Area U+E000 to U+F8FF holds 0xF8FF - 0xE000 + 1 = 6400 codes, the ceiling for
// alternates. The 8180 distinct code points above U+FFFF need more, so registration stops at 6400
// and warns once. The two area codes the document itself uses come off that, giving 6398, while
// U+FFF0 lies outside the area and costs nothing.
TEST(NonBmp, AlternateCodesRunOutWithOneWarning) {
    struct Case {
        const char* name;
        std::string extra;
        std::size_t registered;
    } cases[] = {
        {"all codes free", "", 6400},
        // U+F8FF and U+E000 are the document's; U+FFF0 lies outside the area.
        {"two codes used by the document", "\xEF\xA3\xBF &#xE000; \xEF\xBF\xB0", 6398},
    };
    for (const Case& c : cases) {
        std::string html = "<p>" + c.extra;
        // Encodes cp as four-byte UTF-8 by hand. The lead byte puts bits 18 and up after 0xF0, and
        // three continuation bytes each put six bits after 0x80; for 0x20000, cp >> 18 is 0, so
        // the lead byte is 0xF0.
        for (uint32_t cp = 0x20000; cp < 0x20000 + 8180; ++cp) {
            html += static_cast<char>(0xF0 | (cp >> 18));
            html += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            html += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            html += static_cast<char>(0x80 | (cp & 0x3F));
            if (cp % 2) html += "\xF0\xA0\x80\x80";  // repeats need no code of their own
        }
        // A bare document with UTF encodings is enough, since register_alternate_codes is given
        // the HTML text directly. stderr is captured around that call only, so the warning can be
        // compared exactly.
        HPDF_Doc pdf = HPDF_New(nullptr, nullptr);
        HPDF_UseUTFEncodings(pdf);
        testing::internal::CaptureStderr();
        const std::size_t registered = PdfEngine::register_alternate_codes(pdf, html.c_str());
        const std::string warnings = testing::internal::GetCapturedStderr();
        HPDF_Free(pdf);
        EXPECT_EQ(registered, c.registered) << c.name;
        EXPECT_EQ(warnings, "quenza: more than " + std::to_string(c.registered) +
                                " non-BMP codepoints in one document; the rest degrade to spaces\n")
            << c.name;
    }
}

TEST(Images, ConfinedToTheBaseDirectoryAndEmbeddedOnce) {
    TempDir dir;
    // base is the directory the renderer may read from; out sits beside it, holding files that
    // must never be drawn or applied.
    const std::string base = dir.file("base"), out = dir.file("out");
    std::filesystem::create_directories(base + "/sub");
    std::filesystem::create_directories(out);
    write_file(base + "/a.png", png(60, 40, 255, 0, 0));
    write_file(out + "/b.png", png(17, 13, 0, 255, 0));
    // cjpeg turns a 30 by 20 grey PPM into c.JPEG, giving a real JPEG inside base.
    write_file(dir.file("c.ppm"), "P6\n30 20\n255\n" + std::string(30 * 20 * 3, '\x40'));
    ASSERT_EQ(run("cjpeg -quality 90 '" + dir.file("c.ppm") + "' > '" + base + "/c.JPEG'").status, 0);
    write_file(base + "/broken.png", "not a png");
    // The same JPEG with a frame header claiming 65,000 x 65,000 pixels,
    // which its few hundred bytes cannot code: not embedded.
    std::string claims = PdfTest::read_file(base + "/c.JPEG");
    const std::size_t frame = claims.find("\xFF\xC0");
    ASSERT_NE(frame, std::string::npos);
    // In a baseline frame header, the height follows the marker, the two-byte length and the
    // one-byte precision, at frame + 5, with the width at frame + 7; both are overwritten.
    for (std::size_t at : {frame + 5, frame + 7}) claims.replace(at, 2, "\xFD\xE8");
    write_file(base + "/claims.jpg", claims);
    write_file(base + "/hidden.css", ".inside { display: none }");
    write_file(out + "/o.css", ".outside { display: none }");
    // link.png and link.css lead out of base, samedir.png stays inside it, and zero.css leads to a
    // device. The FIFO would block a reader indefinitely, which the timeout in render_with_cli
    // bounds.
    std::filesystem::create_symlink("../out/b.png", base + "/link.png");
    std::filesystem::create_symlink("a.png", base + "/samedir.png");
    std::filesystem::create_symlink("../out/o.css", base + "/link.css");
    std::filesystem::create_symlink("/dev/zero", base + "/zero.css");
    ASSERT_EQ(mkfifo((base + "/fifo.css").c_str(), 0600), 0);

    // Every stylesheet and image here is reached in several ways: relative, with ./ and ..,
    // absolute, through a symlink, and as a web address. Only a.png, c.JPEG, claims.jpg,
    // broken.png and hidden.css are regular files inside base.
    const std::string html =
        "<html><head><link rel=\"stylesheet\" href=\"hidden.css\"><link rel=\"stylesheet\" href=\"../out/o.css\">"
        "<link rel=\"stylesheet\" href=\"link.css\"><link rel=\"stylesheet\" href=\"fifo.css\">"
        "<link rel=\"stylesheet\" href=\"zero.css\"><style>@import \"/dev/zero\"; @import \"" +
        out +
        "/o.css\";</style>"
        "</head><body><p>kept <img src=\"a.png\"> <img src=\"./a.png\"> <img src=\"sub/../a.png\"> <img "
        "src=\"samedir.png\">"
        " <img src=\"c.JPEG\"> <img src=\"claims.jpg\"> <img src=\"../out/b.png\"> <img src=\"" +
        out +
        "/b.png\"> <img src=\"link.png\">"
        " <img src=\"missing.png\"> <img src=\"broken.png\"> <img src=\"https://example.invalid/x.png\"></p>"
        "<div style=\"background-image: url(../out/b.png); width: 40px; height: 40px\"></div>"
        "<p class=\"inside\">inside sheet applies</p><p class=\"outside\">outside sheets do not</p></body></html>";
    // --base sets the directory that reads are confined to.
    CliRender r = render_with_cli(dir, html, "--base '" + base + "'");
    ASSERT_EQ(r.result.status, 0) << r.result.output;
    const std::string text = squash(check_pdf_and_extract(r.pdf, "images"));
    EXPECT_NE(text.find("kept"), std::string::npos);
    // hidden.css is inside base and hides the .inside paragraph, so its text must be absent. The
    // .outside paragraph stays visible only if no sheet from outside base was applied.
    EXPECT_EQ(text.find("inside sheet applies"), std::string::npos) << "a sheet inside the base is read";
    EXPECT_NE(text.find("outside sheets do not"), std::string::npos) << text;

    std::set<int> png_objects, jpeg_objects;
    // Width 60 is a.png, and everything else embedded goes into the JPEG set. Width 17 would be
    // b.png from outside base, and 65000 the forged frame header.
    for (const auto& [width, object] : images_of(r.pdf)) {
        EXPECT_NE(width, 17) << "an image outside the base directory is embedded";
        EXPECT_NE(width, 65000) << "a JPEG claiming more than its bytes can hold is embedded";
        (width == 60 ? png_objects : jpeg_objects).insert(object);
    }
    EXPECT_EQ(png_objects.size(), 1u) << "one object for every spelling of a.png";
    EXPECT_EQ(jpeg_objects.size(), 1u);
}

// A picture taller than a page is scaled to fit one, keeping its shape,
// instead of being sliced across pages; a shorter one keeps its size.
TEST(Images, TallerThanAPageShownWholeOnOnePage) {
    TempDir dir;
    write_file(dir.file("tall.png"), png(40, 1000, 200, 0, 0));
    write_file(dir.file("short.png"), png(40, 100, 0, 0, 200));
    CliRender r = render_with_cli(dir, "<p>before</p><img src=\"tall.png\"><p>between</p><img src=\"short.png\">",
                                  "--size 100x110 --margins 20,20,20,20 --base '" + dir.path().string() + "'");
    ASSERT_EQ(r.result.status, 0) << r.result.output;
    std::map<int, double> drawn_height;  // points, by pixel height
    for (const auto& f : image_rows(r.pdf))
        if (f.size() >= 14) drawn_height[std::stoi(f[4])] = std::stod(f[4]) / std::stod(f[13]) * 72;
    // The page's content height in points: 110 mm is 110 × 72 / 25.4 ≈ 311.8, less 20 at top and
    // 20 at bottom, about 271.8.
    const double content = 110 * 72 / 25.4 - 40;
    ASSERT_EQ(drawn_height.count(1000), 1u);
    // The tall picture must fit inside the content height yet fill all but 30 of it; the 100-pixel
    // one stays within 2 of 100.
    EXPECT_LE(drawn_height[1000], content);
    EXPECT_GT(drawn_height[1000], content - 30);
    EXPECT_NEAR(drawn_height[100], 100, 2);
    const std::string text = squash(check_pdf_and_extract(r.pdf, "tall"));
    EXPECT_NE(text.find("before"), std::string::npos);
    EXPECT_NE(text.find("between"), std::string::npos);
}

// A picture that does not fit below the text before it starts the next
// page, and is drawn there only: not also as a stray line at the bottom of
// the page before.
TEST(Images, APictureMovedToTheNextPageIsDrawnThereOnly) {
    TempDir dir;
    write_file(dir.file("tall.png"), png(40, 1000, 200, 0, 0));
    CliRender r = render_with_cli(dir, "<p>before</p><img src=\"tall.png\"><p>after</p>",
                                  "--size 100x110 --margins 20,20,20,20 --base '" + dir.path().string() + "'");
    ASSERT_EQ(r.result.status, 0) << r.result.output;
    std::vector<int> pages;  // where the picture is drawn
    // Field 4 is the height, so "1000" picks the tall picture's rows, and field 0 is their page;
    // it must appear on page 2 and nowhere else.
    for (const auto& f : image_rows(r.pdf))
        if (f.size() >= 5 && f[4] == "1000") pages.push_back(std::stoi(f[0]));
    EXPECT_EQ(pages, std::vector<int>{2});
}

// The background of a line that the next page starts with (a code span's,
// a mark's) is drawn on that page only: drawn on the page before as well, it
// showed as a faint line under its last line of text.
TEST(Backgrounds, ALineOnTheNextPageHasItsBackgroundThereOnly) {
    // Forty one-line paragraphs on a 100 by 80 mm page with margins of 36 run over more than two
    // pages, so some highlighted lines start a page.
    constexpr int lines = 40;
    std::string html = "<html><body>";
    for (int i = 0; i < lines; ++i)
        html += "<p style=\"margin: 0\"><span style=\"background-color: #ff0000\">marked</span> line</p>";
    RenderOptions opts;
    opts.width_mm = 100;
    opts.height_mm = 80;
    opts.top = opts.bottom = opts.left = opts.right = 36;
    Rendered r = render(html + "</body></html>", opts);
    ASSERT_GT(r.pages, 2) << r.error;
    const std::string q = qdf(r.pdf);
    int fills = 0;
    // Each red fill sets its colour with "1 0 0 rg" on its own line. With the search resuming one
    // byte past each match, the count must equal the number of lines, with no extra fill left on a
    // previous page.
    for (std::size_t at = 0; (at = q.find("\n1 0 0 rg\n", at)) != std::string::npos; ++at) ++fills;
    EXPECT_EQ(fills, lines);
}

TEST(Images, PrintResolutionWarningOncePerImage) {
    TempDir dir;
    // An image 600 pixels wide shown at 300px gives 600 / (300 / 72) = 144 DPI, below 300, so
    // print-service mode warns; the image appears twice but the warning comes once. At 144px wide
    // it is 600 / (144 / 72) = 300 DPI, and no warning is given.
    write_file(dir.file("wide.png"), png(600, 10, 0, 0, 255));
    CliRender low = render_with_cli(dir,
                                    "<img src=\"wide.png\" style=\"width: 300px; height: 5px\"><img src=\"wide.png\" "
                                    "style=\"width: 300px; height: 5px\">",
                                    "--kdp --base '" + dir.path().string() + "'");
    ASSERT_EQ(low.result.status, 0) << low.result.output;
    EXPECT_EQ(low.result.output,
              "quenza: image 'wide.png' renders at about 144 DPI (below the 300 DPI print recommendation)\npages=2\n");
    CliRender fine = render_with_cli(dir, "<img src=\"wide.png\" style=\"width: 144px; height: 5px\">",
                                     "--kdp --base '" + dir.path().string() + "'");
    EXPECT_EQ(fine.result.output.find("DPI"), std::string::npos) << fine.result.output;
}

TEST(Images, FormulasAreDrawnInTheirBoxesWithTheirSource) {
    ASSERT_EQ(dezediz_math_available(), 1);
    float w = 0, h = 0, d = 0;
    // Registration returns an id and fills in the formula's width, height and depth; the img tag
    // refers to it as math:id at that width and height.
    const int id = dezediz_math_register("x^2", 0, &w, &h, &d, 11, 451);
    ASSERT_GE(id, 0);
    const std::string img = "<img src=\"math:" + std::to_string(id) + "\" style=\"width:" + std::to_string(w) +
                            "px;height:" + std::to_string(h) + "px\">";
    Rendered r = render("<p>before " + img + " after <img src=\"math:987654\"></p>");
    ASSERT_EQ(r.pages, 1) << r.error;
    const std::string q = qdf(r.pdf);
    // The formula becomes exactly one span whose ActualText is its source; math:987654 is an id
    // never registered and adds no span.
    EXPECT_EQ(count_of(q, "/Span << /ActualText (x^2) >> BDC\n"), 1u) << "an unknown id draws nothing";
    EXPECT_NE(q.find("EMC\n"), std::string::npos);
    const std::string text = squash(check_pdf_and_extract(r.pdf, "formula"));
    EXPECT_NE(text.find("x^2"), std::string::npos) << text;
}

// An image that gives no picture (a web address, which the engine never
// fetches, a missing or broken file, no source) shows its alternative text
// where it stands, as a browser does; a picture that loads does not.
TEST(Images, AlternativeTextInPlaceOfAMissingPicture) {
    TempDir dir;
    write_file(dir.file("shown.png"), png(30, 20, 0, 0, 255));
    write_file(dir.file("broken.png"), "not a png");
    RenderOptions options;
    options.base = dir.path().string();
    struct Case {
        const char* image;
        const char* expected;
        std::size_t pictures;
    };
    // The alt text's entity is decoded and its line break and indentation collapse. With no alt
    // nothing is shown, and a picture that loads draws itself and none of its alt text.
    const Case cases[] = {
        {"<img src=\"https://example.org/chart.png\" alt=\"Sales by month\">", "Before Sales by month after", 0},
        {"<img src='http://example.org/a.png' alt='Q&amp;A\n  chart'>", "Before Q&A chart after", 0},
        {"<img src=\"missing.png\" alt=\"Missing picture\">", "Before Missing picture after", 0},
        {"<img src=\"broken.png\" alt=\"Broken picture\">", "Before Broken picture after", 0},
        {"<img alt=\"No source\">", "Before No source after", 0},
        {"<img src=\"https://example.org/x.png\">", "Before after", 0},
        {"<img src=\"shown.png\" alt=\"Not shown\">", "Before after", 1},
    };
    for (const Case& c : cases) {
        Rendered r = render(std::string("<p>Before ") + c.image + " after</p>", options);
        ASSERT_EQ(r.pages, 1) << r.error;
        std::string text;
        // Spaces, line feeds and form feeds collapse to one space, and leading and trailing ones
        // are dropped, so the expected strings hold single spaces.
        for (char ch : check_pdf_and_extract(r.pdf, "alt")) {
            const bool space = ch == ' ' || ch == '\n' || ch == '\f';
            if (!space)
                text += ch;
            else if (!text.empty() && text.back() != ' ')
                text += ' ';
        }
        while (!text.empty() && text.back() == ' ') text.pop_back();
        EXPECT_EQ(text, c.expected) << c.image;
        EXPECT_EQ(images_of(r.pdf).size(), c.pictures) << c.image;
    }
}

TEST(Images, AlternativeTextIsFramed) {
    // A thin frame stands between the text before it and its first word,
    // and between its last word and the text after it; an empty one leaves
    // no trace.
    struct Case {
        const char* image;
        const char* first;
        const char* last;
        bool framed;
    } cases[] = {
        {"<img src=\"https://example.org/chart.png\" alt=\"Sales by month\">", "Sales", "month", true},
        {"<img src=\"https://example.org/chart.png\" alt=\"\">", "after", "after", false},
    };
    for (const Case& c : cases) {
        Rendered r = render(std::string("<p style=\"font-size:20px\">Before ") + c.image + " after</p>");
        ASSERT_EQ(r.pages, 1) << r.error;
        std::map<std::string, WordBox> words;
        for (const WordBox& w : page_words(r.pdf, 1)) words[w.word] = w;
        ASSERT_TRUE(words.count("Before") && words.count(c.first) && words.count(c.last) && words.count("after"))
            << c.image;
        // Word boxes locate the neighbours of the alternative text on a page rendered at 144, and
        // the frame is sought in the gaps between them.
        const GreyPage page = grey_page(r.pdf, 1, 144);
        // For an empty alt, first and last are both "after", so the gap checked is the one between
        // Before and after, which must stay clear.
        const WordBox& before = words["Before"];
        const WordBox& first = words[c.first];
        const WordBox& last = words[c.last];
        const WordBox& after = words["after"];
        // The frame is grey: anything short of white counts.
        EXPECT_EQ(page.inked(before.x_max + 0.5, first.x_min - 0.5, first.y_min, first.y_max, 250), c.framed)
            << c.image;
        if (c.framed) {
            EXPECT_TRUE(page.inked(last.x_max + 0.5, after.x_min - 0.5, last.y_min, last.y_max, 250)) << c.image;
        }
    }
}
