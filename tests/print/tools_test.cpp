// End-to-end runs of print-html and print-pdf on small documents, checked
// with the poppler tools.
#include <gtest/gtest.h>

#include "image_support.hpp"

#include <util/base64.hpp>
#include <util/temp_dir.hpp>

#include <sys/wait.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

const std::string kBin = QUENZA_BIN_DIR;
const std::string kFixtures = std::string(QUENZA_SOURCE_DIR) + "/tests/print/fixtures";

struct Result {
    int status = -1;
    std::string out;
};

// Runs a shell command; standard error joins standard output when asked.
Result run(const std::string& command, bool with_stderr = true) {
    Result r;
    std::string full = command + (with_stderr ? " 2>&1" : " 2>/dev/null");
    FILE* p = ::popen(full.c_str(), "r");
    if (!p) return r;
    std::array<char, 4096> buf;
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
    int status = ::pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::string quote(const std::string& s) { return "'" + s + "'"; }

void write_file(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

class PrintTools : public ::testing::Test {
protected:
    Util::TempDir dir_{"print-tools-test-"};
    std::string path(const std::string& name) const { return dir_.path() + "/" + name; }

    Result print_pdf(const std::string& options, const std::string& in, const std::string& out) {
        return run(kBin + "/print-pdf " + options + " " + quote(in) + " " + quote(out));
    }
    // pdftotext of the whole document, lines joined by blanks.
    std::string text_of(const std::string& pdf) {
        Result r = run("pdftotext -enc UTF-8 " + quote(pdf) + " -", false);
        EXPECT_EQ(r.status, 0);
        for (char& c : r.out)
            if (c == '\n') c = ' ';
        return r.out;
    }
    std::string info_of(const std::string& pdf) { return run("pdfinfo " + quote(pdf)).out; }
    // Where pdftotext finds each word of a PDF (the first place of a word
    // found twice), in points.
    struct WordBox {
        double left = 0, height = 0;
    };
    std::map<std::string, WordBox> word_boxes(const std::string& pdf) {
        Result r = run("pdftotext -bbox " + quote(pdf) + " -", false);
        EXPECT_EQ(r.status, 0);
        std::map<std::string, WordBox> words;
        std::istringstream lines(r.out);
        std::string line;
        while (std::getline(lines, line)) {
            double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
            const std::size_t text = line.find('>');
            if (text != std::string::npos &&
                std::sscanf(line.c_str(), " <word xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\" yMax=\"%lf\"", &x0, &y0, &x1,
                            &y1) == 4)
                words.emplace(line.substr(text + 1, line.find('<', text) - text - 1), WordBox{x0, y1 - y0});
        }
        return words;
    }
    // Every word pdftotext finds on page 1 with its box, top to bottom.
    struct PlacedWord {
        std::string text;
        double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    };
    std::vector<PlacedWord> placed_words(const std::string& pdf) {
        Result r = run("pdftotext -f 1 -l 1 -bbox " + quote(pdf) + " -", false);
        EXPECT_EQ(r.status, 0);
        std::vector<PlacedWord> words;
        std::istringstream lines(r.out);
        std::string line;
        while (std::getline(lines, line)) {
            PlacedWord w;
            const std::size_t text = line.find('>');
            if (text != std::string::npos &&
                std::sscanf(line.c_str(), " <word xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\" yMax=\"%lf\"", &w.x0, &w.y0,
                            &w.x1, &w.y1) == 4) {
                w.text = line.substr(text + 1, line.find('<', text) - text - 1);
                words.push_back(w);
            }
        }
        return words;
    }
    // The colour of the page's top-left corner, as pdftoppm draws it.
    std::array<int, 3> corner_colour(const std::string& pdf) { return colour_at(pdf, 0, 0); }
    // The colour of page 1 at a point given in tenths of an inch from its
    // top-left corner.
    std::array<int, 3> colour_at(const std::string& pdf, int x, int y) {
        Result r = run("pdftoppm -r 10 -f 1 -l 1 " + quote(pdf) + " " + quote(path("page")));
        EXPECT_EQ(r.status, 0) << r.out;
        std::string ppm;
        for (const auto& e : fs::directory_iterator(dir_.path()))
            if (e.path().filename().string().starts_with("page")) ppm = e.path().string();
        std::ifstream in(ppm, std::ios::binary);
        std::string magic;
        int w = 0, h = 0, max = 0;
        in >> magic >> w >> h >> max;
        in.get();
        in.seekg(static_cast<std::streamoff>(in.tellg()) + 3 * (static_cast<std::streamoff>(y) * w + x));
        std::array<int, 3> rgb{};
        for (int& c : rgb) c = in.get();
        return rgb;
    }
};

// The baselines (y of every "Td") of the text of a PDF's content streams, and
// those of the typeset formulas apart: a formula carries an invisible
// character for extraction on its own baseline, right after its ActualText.
struct Baselines {
    std::set<double> text, formulas;
};
Baselines baselines_of(const std::string& qdf_pdf) {
    Baselines b;
    std::istringstream in(qdf_pdf);
    std::string line;
    bool in_formula = false;
    while (std::getline(in, line)) {
        if (line.starts_with("/Span << /ActualText")) in_formula = true;
        if (!line.ends_with(" Td")) continue;
        double x = 0, y = 0;
        if (std::sscanf(line.c_str(), "%lf %lf Td", &x, &y) != 2) continue;
        (in_formula ? b.formulas : b.text).insert(y);
        in_formula = false;
    }
    return b;
}

// A straight line a page strokes, from the bottom left (PDF coordinates).
struct Rule {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// The lines one page (from 1) of a PDF rewritten by qpdf --qdf strokes
// with no transformation in force: those of a table drawn shrunk are left
// out (their numbers are not page positions).
std::vector<Rule> rules_of(const std::string& qdf_pdf, int page) {
    std::vector<Rule> rules;
    std::istringstream in(qdf_pdf);
    std::string line;
    const std::string contents = "%% Contents for page " + std::to_string(page);
    while (std::getline(in, line) && line != contents) {}
    std::vector<bool> transformed{false};
    double from_x = 0, from_y = 0;
    while (std::getline(in, line) && !line.starts_with("%% Contents for page")) {
        double x = 0, y = 0;
        if (line == "q") {
            transformed.push_back(transformed.back());
        } else if (line == "Q" && transformed.size() > 1) {
            transformed.pop_back();
        } else if (line.ends_with(" cm")) {
            transformed.back() = true;
        } else if ((line.ends_with(" m") || line.ends_with(" l")) && std::sscanf(line.c_str(), "%lf %lf", &x, &y) == 2) {
            if (line.ends_with(" l") && !transformed.back()) rules.push_back({from_x, from_y, x, y});
            from_x = x;
            from_y = y;
        }
    }
    return rules;
}

// A Windows icon holding one PNG image.
ImageTest::Bytes icon_of_png(const ImageTest::Bytes& png, int w, int h) {
    auto le16 = [](ImageTest::Bytes& b, unsigned v) {
        b.push_back(std::uint8_t(v));
        b.push_back(std::uint8_t(v >> 8));
    };
    ImageTest::Bytes ico;
    le16(ico, 0), le16(ico, 1), le16(ico, 1);
    ico.push_back(std::uint8_t(w)), ico.push_back(std::uint8_t(h)), ico.push_back(0), ico.push_back(0);
    le16(ico, 1), le16(ico, 32);
    le16(ico, unsigned(png.size())), le16(ico, unsigned(png.size() >> 16));
    le16(ico, 22), le16(ico, 0);
    ico.insert(ico.end(), png.begin(), png.end());
    return ico;
}

// The fixture with every construct, plus an image of every format next to
// it (files and data URIs), through the whole print path.
TEST_F(PrintTools, PdfOfEveryConstruct) {
    fs::create_directory(path("doc"));
    auto img = ImageTest::ramp(12, 8);
    auto png = ImageTest::encoded(img, ".png");
    ImageTest::write_bytes(path("doc/a.png"), png);
    ImageTest::write_bytes(path("doc/b.jpg"), ImageTest::encoded(img, ".jpg"));
    ImageTest::write_bytes(path("doc/d.bmp"), ImageTest::bmp(12, 8, 90));
    ImageTest::write_bytes(path("doc/e.tiff"), ImageTest::encoded(img, ".tiff"));
    ImageTest::write_bytes(path("doc/g.ico"), icon_of_png(png, 12, 8));
    write_file(path("doc/h.svg"),
               "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" height=\"16\">"
               "<rect width=\"24\" height=\"16\" fill=\"#3060c0\"/></svg>");
    std::string doc;
    {
        std::ifstream in(kFixtures + "/constructs.md", std::ios::binary);
        doc.assign(std::istreambuf_iterator<char>(in), {});
    }
    doc += "\n## Images\n\n![png](a.png) ![jpeg](b.jpg) ![gif](" +
           ImageTest::data_uri("gif", ImageTest::encoded(img, ".gif")) + ") ![bmp](d.bmp) ![tiff](e.tiff) ![webp](" +
           ImageTest::data_uri("webp", ImageTest::encoded(img, ".webp")) + ") ![ico](g.ico) ![svg](h.svg)\n";
    write_file(path("doc/constructs.md"), doc);
    std::string out = path("constructs.pdf");
    Result r = print_pdf("--allow-local-images", path("doc/constructs.md"), out);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    Result images = run("pdfimages -list " + quote(out) + " | awk '$3 == \"image\"' | wc -l", false);
    EXPECT_EQ(std::stoi(images.out), 8) << run("pdfimages -list " + quote(out)).out;
    std::string info = info_of(out);
    EXPECT_NE(info.find("Title:           Print fixture"), std::string::npos) << info;
    EXPECT_NE(info.find("(A4)"), std::string::npos) << info;
    std::string text = text_of(out);
    for (const char* expected :
         {"Print fixture", "strong", "a code span", "a link", "$5 and $10", "WARNING", "Alerts keep their title.",
          "First bullet", "nested two", "\u2611", "finished task", "\u2610", "open task",
          "def greet(name):", "fn main()", "kept <as> plain & escaped", "alpha", "22", "The footnote text."})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    // Inline math is no longer written with its dollar signs.
    EXPECT_EQ(text.find("$a^2"), std::string::npos) << text;
}

TEST_F(PrintTools, PageSizeMarginsAndStyleReachThePdf) {
    std::string in = path("doc.md"), out = path("doc.pdf");
    write_file(in, "# Letter\n\nSome text.\n");
    Result r = print_pdf("--page-size letter --margin 10,15 --style dark", in, out);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(info_of(out).find("612 x 792 pts (letter)"), std::string::npos) << info_of(out);
    auto rgb = corner_colour(out);
    EXPECT_EQ(rgb, (std::array<int, 3>{0x12, 0x12, 0x12}));

    r = print_pdf("--page-size 100x150mm", in, out);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(info_of(out).find("283.465 x 425.197 pts"), std::string::npos) << info_of(out);
}

// An alert's title never ends a page apart from the text it introduces,
// wherever the alert falls on the page.
TEST_F(PrintTools, AlertTitlesStayWithTheirText) {
    std::string in = path("alert.md"), out = path("alert.pdf");
    std::string filler;
    for (int lines = 0; lines < 12; ++lines) {
        write_file(in, filler + "> [!IMPORTANT]\n> Body text.\n");
        Result r = print_pdf("--page-size 100x70mm --margin 10", in, out);
        ASSERT_EQ(r.status, 0) << r.out;
        const std::string text = text_of(out);
        const std::size_t title = text.find("IMPORTANT");
        ASSERT_NE(title, std::string::npos);
        EXPECT_EQ(text.find('\f', title), text.find('\f', text.find("Body text"))) << lines << " lines before";
        filler += "Line " + std::to_string(lines) + ".\n\n";
    }
}

// A code theme's own background fills its code blocks: its light text is
// meant for it, and on the style's pale block it could not be read.
TEST_F(PrintTools, CodeThemesFillTheirBlocks) {
    std::string in = path("code.md"), out = path("code.pdf");
    std::string code = "```go\n";
    for (int i = 0; i < 30; ++i) code += "s := fmt.Sprint(rand.Int()) // line\n";
    write_file(in, code + "```\n");
    struct Case {
        std::string options;
        std::array<int, 3> block;
    } cases[] = {
        {"--code-theme monokai", {0x27, 0x28, 0x22}},
        {"--style sepia --code-theme monokai", {0x27, 0x28, 0x22}},
        {"--code-theme friendly", {0xf0, 0xf0, 0xf0}},
        // Custom CSS written without blanks takes effect as well.
        {"--code-theme friendly --custom-css " + quote(path("tight.css")), {0xff, 0x00, 0xff}},
    };
    write_file(path("tight.css"), "pre.b{color:#000001;background-color:#ff00ff}");
    for (const Case& c : cases) {
        Result r = print_pdf(c.options, in, out);
        ASSERT_EQ(r.status, 0) << r.out;
        // Two inches down, six across: inside the block, right of its text.
        std::array<int, 3> rgb = colour_at(out, 60, 20);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(rgb[i], c.block[i], 3) << c.options << " channel " << i;
    }
}

// A style element written tightly into a document (Markdown with raw HTML,
// or an HTML document) takes effect whole.
TEST_F(PrintTools, TightStyleElementsOfTheDocumentTakeEffect) {
    std::string code;
    for (int i = 0; i < 30; ++i) code += "line of code\n";
    const std::string style = "<style>pre{color:#000001;background-color:#ff00ff}</style>\n";
    const std::string documents[] = {
        style + "\n```\n" + code + "```\n",
        "<!DOCTYPE html><html><head>" + style + "</head><body><pre>" + code + "</pre></body></html>",
    };
    std::string in = path("styled.md"), out = path("styled.pdf");
    for (const std::string& document : documents) {
        write_file(in, document);
        Result r = print_pdf("", in, out);
        ASSERT_EQ(r.status, 0) << r.out;
        std::array<int, 3> rgb = colour_at(out, 60, 20);
        EXPECT_EQ(rgb, (std::array<int, 3>{0xff, 0x00, 0xff})) << document;
    }
}

// Footnote references side by side read as two ("1,2", not "12"), and each
// is a link of its own.
TEST_F(PrintTools, AdjacentFootnoteReferencesReadApart) {
    std::string in = path("notes.md"), out = path("notes.pdf");
    write_file(in, "Text[^1][^2] end.\n\n[^1]: One.\n[^2]: Two.\n");
    Result r = print_pdf("", in, out);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(text_of(out).find("1,2 end."), std::string::npos) << text_of(out);
    std::ifstream file(out, std::ios::binary);
    const std::string pdf((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::size_t links = 0;
    for (std::size_t at = 0; (at = pdf.find("/Subtype /Link", at)) != std::string::npos; ++at) ++links;
    EXPECT_EQ(links, 4u) << "two references and two back references";
}

// A task's box hangs where the bullet of another item is: the task's text
// starts where other items' text does, and a list nested in a task is
// indented from that text, as under any other item.
TEST_F(PrintTools, TaskBoxesHangLikeBullets) {
    std::string in = path("tasks.md"), out = path("tasks.pdf");
    write_file(in, "- plain item\n- [ ] task item\n  - nested item\n- [x] done item\n");
    for (const char* style : {"default", "book"}) {
        Result r = print_pdf(std::string("--style ") + style, in, out);
        ASSERT_EQ(r.status, 0) << r.out;
        std::map<std::string, WordBox> words = word_boxes(out);
        ASSERT_TRUE(words.count("plain") && words.count("task") && words.count("nested") && words.count("done"));
        EXPECT_NEAR(words["task"].left, words["plain"].left, 4) << style;
        EXPECT_NEAR(words["done"].left, words["plain"].left, 4) << style;
        EXPECT_GT(words["nested"].left, words["task"].left + 8) << style;
    }
}

// Code in a heading is set at the heading's size, larger than the text
// under it, not at the smaller size of code in a paragraph.
TEST_F(PrintTools, CodeInHeadingsTakesTheHeadingsSize) {
    std::string in = path("heading.md"), out = path("heading.pdf");
    write_file(in, "### `HEADING`\n\nBody text and `PARAGRAPH` code.\n");
    for (const char* style : {"default", "book", "dark", "sepia"}) {
        Result r = print_pdf(std::string("--style ") + style, in, out);
        ASSERT_EQ(r.status, 0) << r.out;
        std::map<std::string, WordBox> words = word_boxes(out);
        ASSERT_TRUE(words.count("HEADING") && words.count("PARAGRAPH") && words.count("Body"));
        EXPECT_GT(words["HEADING"].height, words["Body"].height * 1.05) << style;
        EXPECT_GT(words["HEADING"].height, words["PARAGRAPH"].height * 1.15) << style;
    }
}

// A definition list's terms are set in bold, apart from their definitions.
TEST_F(PrintTools, DefinitionTermsAreBold) {
    std::string in = path("terms.md"), out = path("terms.pdf");
    write_file(in, "<dl>\n<dt>Term</dt>\n<dd>Definition.</dd>\n</dl>\n");
    Result r = print_pdf("", in, out);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string fonts = run("pdffonts " + quote(out)).out;
    EXPECT_NE(fonts.find("DejaVuSans-Bold"), std::string::npos) << fonts;
    EXPECT_NE(fonts.find("DejaVuSans,Book"), std::string::npos) << fonts;
}

TEST_F(PrintTools, DocumentsThatPrintNothingGiveOneEmptyPage) {
    // Valid Markdown whose blocks show nothing: nothing at all, a link
    // reference definition, raw HTML without content, a comment.
    const char* const sources[] = {
        "", "\n\n", "[foo]: /url \"title\"\n", "<div id=\"foo\"\n  class=\"bar\">\n</div>\n",
        "<a href=\"/bar\\/)\">\n", "<!-- nothing to see -->\n", "<style\n  type=\"text/css\">\n\nfoo\n",
    };
    std::string in = path("empty.md"), out = path("empty.pdf");
    for (const char* source : sources) {
        write_file(in, source);
        Result r = print_pdf("--style dark --footer '%p/%t'", in, out);
        ASSERT_EQ(r.status, 0) << source << ": " << r.out;
        EXPECT_NE(info_of(out).find("Pages:           1\n"), std::string::npos) << source;
        EXPECT_EQ(text_of(out), "1/1  \f") << source;
        EXPECT_EQ(corner_colour(out), (std::array<int, 3>{0x12, 0x12, 0x12})) << "the page colour, " << source;
    }
}

TEST_F(PrintTools, FailuresExitOneAndWriteNoPdf) {
    std::string in = path("doc.md"), out = path("never.pdf");
    write_file(in, "text\n");
    struct Case {
        std::string options;
        std::string input;
        std::string output;
        std::string message;
    };
    const Case cases[] = {
        {"--page-size a9", in, out, "print-pdf: unknown page size 'a9' (expected a name like a4"},
        {"--margin 1,2,3", in, out, "print-pdf: margins need 1, 2, 4 or 5 comma-separated values"},
        // Margins the page cannot hold are refused, not replaced by others.
        {"--margin 105", in, out, "print-pdf: margins '105' leave no room on a 210x297 mm page"},
        {"--margin 10,-2", in, out, "print-pdf: margins '10,-2' must not be negative (expected 0 mm or more)"},
        {"--page-size a6 --margin 10,60", in, out, "print-pdf: margins '10,60' leave no room on a 105x148 mm page"},
        {"--style Dark", in, out, "print-pdf: unknown style 'Dark' (available: default, book, dark, sepia)"},
        {"--hyphenate --language fr", in, out,
         "print-pdf: no embedded hyphenation patterns for 'fr' (available: en, es)"},
        {"--code-theme nope", in, out, "print-pdf: could not load code theme 'nope': "},
        {"", path("missing.md"), out, "print-pdf: " + path("missing.md") + ": No such file"},
        {"", dir_.path(), out, "print-pdf: " + dir_.path() + ": not a regular file"},
        {"", in, path("no/such/dir/out.pdf"), "print-pdf: " + path("no/such/dir/out.pdf") + ": "},
        {"--bogus", in, out, "print-pdf: unknown option --bogus\nusage: print-pdf"},
    };
    for (const auto& c : cases) {
        Result r = print_pdf(c.options, c.input, c.output);
        EXPECT_EQ(r.status, 1) << c.options;
        EXPECT_TRUE(r.out.starts_with(c.message)) << c.options << ": " << r.out;
        EXPECT_FALSE(fs::exists(c.output)) << c.options;
    }
    Result r = run(kBin + "/print-pdf " + quote(in));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("expected IN.md and OUT.pdf"), std::string::npos) << r.out;
    // Nothing is left behind next to the output either.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1);
}

TEST_F(PrintTools, StandardInputAndAnExistingPdfReplacedWhole) {
    std::string out = path("stdin.pdf");
    write_file(out, "old contents");
    Result r = run("printf '# From stdin\\n' | " + kBin + "/print-pdf - " + quote(out));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(text_of(out).find("From stdin"), std::string::npos);
    r = run("printf '# To stdout\\n' | " + kBin + "/print-pdf - - > " + quote(out));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(text_of(out).find("To stdout"), std::string::npos);
}

// Replacing OUT by renaming must not replace what OUT is: a pipe or device
// (print-pdf in.md /dev/null, run as root, once replaced /dev/null with a
// file) is written through, and a link keeps pointing at the file it names.
TEST_F(PrintTools, OutputThroughPipesAndLinksKeepsThem) {
    namespace fs = std::filesystem;
    const std::string in = path("in.md"), fifo = path("pipe"), copy = path("copy.pdf");
    write_file(in, "# Through\n");
    ASSERT_EQ(run("mkfifo " + quote(fifo)).status, 0);
    // The reader gives up after a while: a pipe renamed away never gets a writer.
    Result r = run("timeout 30 cat " + quote(fifo) + " > " + quote(copy) + " & " + kBin + "/print-pdf " + quote(in) +
                   " " + quote(fifo) + "; status=$?; wait; exit $status");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_NE(text_of(copy).find("Through"), std::string::npos);

    const std::string real = path("real.pdf"), link = path("link.pdf");
    write_file(real, "old contents");
    fs::create_symlink("real.pdf", link);
    r = print_pdf("", in, link);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_NE(text_of(real).find("Through"), std::string::npos);
}

TEST_F(PrintTools, CustomCssStaysInsideItsStyleElement) {
    std::string css = path("custom.css"), in = path("doc.md"), out = path("doc.pdf");
    write_file(css, "body { background-color: #00ff00 }\n</style><p>INJECTED</p><style>\n@import url(/etc/passwd);\n");
    write_file(in, "Visible text.\n");
    Result html = run(kBin + "/print-html --custom-css " + quote(css) + " < " + quote(in));
    ASSERT_EQ(html.status, 0) << html.out;
    EXPECT_EQ(html.out.find("</style><p>INJECTED"), std::string::npos);
    EXPECT_NE(html.out.find("@disabled-import url(/etc/passwd);"), std::string::npos);
    Result r = print_pdf("--custom-css " + quote(css), in, out);
    ASSERT_EQ(r.status, 0) << r.out;
    std::string text = text_of(out);
    EXPECT_NE(text.find("Visible text."), std::string::npos) << text;
    EXPECT_EQ(text.find("INJECTED"), std::string::npos) << text;
    EXPECT_EQ(corner_colour(out), (std::array<int, 3>{0, 255, 0}));
}

// A custom property chain that doubles at every step (734 bytes) used to keep
// print-pdf busy past two minutes: the declarations past the limits of
// substitution are dropped, with a word on standard error, and the rest of
// the style still applies.
TEST_F(PrintTools, CustomPropertyChainsAreBounded) {
    std::string chain = ":root{";
    for (int i = 1; i <= 25; ++i)
        chain += "--v" + std::to_string(i) + ": var(--v" + std::to_string(i - 1) + ") var(--v" +
                 std::to_string(i - 1) + ");";
    chain += "--v0: \"Q\";} p::before{content: var(--v25)} :root{--ok: \"Kept-\"} h1::before{content: var(--ok)}";
    std::string css = path("chain.css"), in = path("doc.md"), out = path("doc.pdf");
    write_file(css, chain);
    write_file(in, "# Heading\n\nBody text.\n");
    Result r = print_pdf("--custom-css " + quote(css), in, out);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("style declarations left out"), std::string::npos) << r.out;
    std::string text = text_of(out);
    EXPECT_NE(text.find("Kept-Heading"), std::string::npos) << text;
    EXPECT_NE(text.find("Body text."), std::string::npos) << text;
    EXPECT_EQ(text.find("Q"), std::string::npos) << text;
}

// Local images are read only when allowed, and only from the document's
// directory; data URIs always work. Every format ends up drawn.
TEST_F(PrintTools, ImagesLocalAndInline) {
    fs::create_directory(path("doc"));
    fs::create_directory(path("elsewhere"));
    auto img = ImageTest::ramp(6, 4);
    ImageTest::write_bytes(path("doc/a.png"), ImageTest::encoded(img, ".png"));
    ImageTest::write_bytes(path("doc/b.gif"), ImageTest::encoded(img, ".gif"));
    ImageTest::write_bytes(path("doc/c.tiff"), ImageTest::encoded(img, ".tiff"));
    ImageTest::write_bytes(path("elsewhere/secret.png"), ImageTest::encoded(ImageTest::ramp(7, 5), ".png"));
    auto webp = ImageTest::encoded(img, ".webp");
    std::string uri = "data:image/webp;base64," + Util::base64_encode(std::string(webp.begin(), webp.end()));
    std::string in = path("doc/doc.md"), out = path("images.pdf");
    write_file(in, "# Pictures\n\n![a](a.png) ![b](b.gif) ![c](c.tiff) ![w](" + uri +
                       ")\n\n"
                       "![s](../elsewhere/secret.png) ![t](" +
                       path("elsewhere/secret.png") + ")\n");
    auto image_count = [&](const std::string& pdf) {
        // Alpha channels are listed as "smask" entries of their own.
        Result list = run("pdfimages -list " + quote(pdf) + " | awk '$3 == \"image\"' | wc -l", false);
        return std::stoi(list.out);
    };

    Result r = print_pdf("--allow-local-images", in, out);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(image_count(out), 4) << r.out;
    EXPECT_NE(r.out.find("could not load image '../elsewhere/secret.png', skipping it"), std::string::npos) << r.out;
    // Nothing is left in the document's directory.
    EXPECT_EQ(std::distance(fs::directory_iterator(path("doc")), fs::directory_iterator()), 4);

    r = print_pdf("", in, out);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(image_count(out), 1) << r.out;
    EXPECT_NE(r.out.find("could not load image 'a.png', skipping it"), std::string::npos) << r.out;
}

// A PNG of width x height grey pixels of 16 bits, all black: a few hundred
// kilobytes on disk for any size, written row by row.
ImageTest::Bytes blank_grey16_png(std::uint32_t width, std::uint32_t height) {
    auto be32 = [](ImageTest::Bytes& b, std::uint32_t v) {
        for (int i = 3; i >= 0; --i) b.push_back(std::uint8_t(v >> (8 * i)));
    };
    auto chunk = [&](ImageTest::Bytes& out, const char* type, const ImageTest::Bytes& data) {
        be32(out, std::uint32_t(data.size()));
        ImageTest::Bytes body(type, type + 4);
        body.insert(body.end(), data.begin(), data.end());
        out.insert(out.end(), body.begin(), body.end());
        be32(out, std::uint32_t(crc32(0, body.data(), uInt(body.size()))));
    };
    ImageTest::Bytes png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}, header;
    be32(header, width);
    be32(header, height);
    header.insert(header.end(), {16, 0, 0, 0, 0});
    chunk(png, "IHDR", header);
    z_stream z{};
    deflateInit(&z, 1);
    std::vector<Bytef> row(1 + 2 * std::size_t(width), 0), out(1 << 16);
    ImageTest::Bytes data;
    for (std::uint32_t y = 0; y <= height; ++y) {
        z.next_in = row.data();
        z.avail_in = y < height ? uInt(row.size()) : 0;
        const int flush = y < height ? Z_NO_FLUSH : Z_FINISH;
        do {
            z.next_out = out.data();
            z.avail_out = uInt(out.size());
            deflate(&z, flush);
            data.insert(data.end(), out.data(), out.data() + (out.size() - z.avail_out));
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    chunk(png, "IDAT", data);
    chunk(png, "IEND", {});
    return png;
}

// Local images that image preparation refuses as too large stay out of the
// PDF: the engine reads only what preparation let through, never the
// originals beside the document.
TEST_F(PrintTools, OversizedLocalImagesStayOutOfThePdf) {
    fs::create_directory(path("doc"));
    const ImageTest::Bytes big = blank_grey16_png(7000, 7000);
    ASSERT_LT(big.size(), 1u << 20);
    std::string markdown = "# Large pictures\n\n![small](small.png)\n\n";
    for (int i = 0; i < 10; ++i) {
        ImageTest::write_bytes(path("doc/big" + std::to_string(i) + ".png"), big);
        markdown += "![big](big" + std::to_string(i) + ".png)\n\n";
    }
    ImageTest::write_bytes(path("doc/small.png"), ImageTest::encoded(ImageTest::ramp(6, 4), ".png"));
    write_file(path("doc/doc.md"), markdown);
    Result r = print_pdf("--allow-local-images", path("doc/doc.md"), path("big.pdf"));
    ASSERT_EQ(r.status, 0) << r.out;
    for (int i = 0; i < 10; ++i)
        EXPECT_NE(r.out.find("could not load image 'big" + std::to_string(i) + ".png', skipping it"), std::string::npos)
            << r.out;
    // Every image in the PDF within the per-image allowance; only the small one there.
    Result list = run("pdfimages -list " + quote(path("big.pdf")) + " | awk '$3 == \"image\" {print $4 * $5}'", false);
    std::istringstream pixels(list.out);
    int images = 0;
    for (std::uint64_t n; pixels >> n; ++images) EXPECT_LE(n, Sorrel::Pdf::ImagePolicy{}.max_pixels_per_image);
    EXPECT_EQ(images, 1) << list.out;
}

// A picture far longer than it is wide costs few pixels (a long screenshot
// of a page): in every format it is drawn, scaled down to the longest side
// the PDF engine embeds where it is longer, never left out without a word.
TEST_F(PrintTools, LongThinImagesOfEveryFormatAreDrawn) {
    fs::create_directories(path("doc"));
    const Rastra::NRGBA tall = ImageTest::ramp(4, 40001);
    const struct {
        std::string file;
        ImageTest::Bytes bytes;
        int height;  // drawn
    } cases[] = {
        {"tall.png", ImageTest::encoded(tall, ".png"), 40000},
        {"tall.jpg", ImageTest::encoded(tall, ".jpg"), 40001},  // embedded as it is
        {"tall.gif", ImageTest::encoded(tall, ".gif"), 40000},
        {"tall.bmp", ImageTest::bmp(4, 40001, 90), 40000},
        {"tall.tiff", ImageTest::encoded(tall, ".tiff"), 40000},
        {"tall.webp", ImageTest::encoded(ImageTest::ramp(4, 16384), ".webp"), 16384},  // the longest side of WebP
    };
    std::string markdown;
    std::multiset<std::string> expected;
    for (const auto& c : cases) {
        ImageTest::write_bytes(path("doc/" + c.file), c.bytes);
        markdown += "![alt of " + c.file + "](" + c.file + ")\n\n";
        expected.insert("4 " + std::to_string(c.height));
    }
    write_file(path("doc/doc.md"), markdown);
    Result r = print_pdf("--allow-local-images", path("doc/doc.md"), path("tall.pdf"));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    Result list = run("pdfimages -list " + quote(path("tall.pdf")) + " | awk '$3 == \"image\" {print $4, $5}'", false);
    std::istringstream lines(list.out);
    std::multiset<std::string> drawn;
    for (std::string line; std::getline(lines, line);) drawn.insert(line);
    EXPECT_EQ(drawn, expected) << list.out;
    EXPECT_EQ(text_of(path("tall.pdf")).find("alt of"), std::string::npos) << "no alternative text stands in";
}

// A camera's photo of 8,256 x 5,504 pixels (45 million) is embedded as it
// is: nothing decodes a JPEG on its way into the PDF, so the allowance for
// the pixels of decoded images does not keep it out. A small JPEG whose
// frame header claims 65,000 x 65,000 pixels is no photo: it took a PDF
// viewer a minute to show a grey square, and its alternative text stands in.
TEST_F(PrintTools, CameraSizedJpegIsDrawnAndAnUnbelievableOneIsNot) {
    fs::create_directory(path("doc"));
    ImageTest::write_bytes(path("doc/photo.jpg"), ImageTest::encoded(Rastra::Gray(0, 0, 8256, 5504), ".jpg"));
    ImageTest::Bytes claims = ImageTest::encoded(Rastra::Gray(0, 0, 256, 256), ".jpg");
    bool patched = false;
    for (std::size_t at = 2; at + 9 <= claims.size() && !patched; at += 2 + (claims[at + 2] << 8 | claims[at + 3])) {
        if (claims[at + 1] != 0xC0) continue;
        for (std::size_t i : {at + 5, at + 7}) {  // height, width
            claims[i] = 65000 >> 8;
            claims[i + 1] = 65000 & 0xFF;
        }
        patched = true;
    }
    ASSERT_TRUE(patched);
    ImageTest::write_bytes(path("doc/claims.jpg"), claims);
    write_file(path("doc/doc.md"), "# Holiday\n\n![the photo](photo.jpg)\n\n![a vast sky](claims.jpg)\n");
    Result r = print_pdf("--allow-local-images", path("doc/doc.md"), path("photo.pdf"));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("could not load image 'claims.jpg', skipping it"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("photo.jpg"), std::string::npos) << r.out;
    Result list =
        run("pdfimages -list " + quote(path("photo.pdf")) + " | awk '$3 == \"image\" {print $4, $5, $9}'", false);
    EXPECT_EQ(list.out, "8256 5504 jpeg\n");
    EXPECT_NE(text_of(path("photo.pdf")).find("a vast sky"), std::string::npos);
}

// Remote images are not fetched unless asked for: each is reported, and
// the page shows its alternative text where it stands, not an empty gap.
TEST_F(PrintTools, SkippedRemoteImagesShowTheirAlternativeText) {
    std::string in = path("remote.md"), out = path("remote.pdf");
    write_file(in,
               "Before\n\n![A chart of monthly sales](https://example.org/chart.png)\n\n"
               "Text with ![an icon](http://example.org/i.png) inline.\n");
    Result r = print_pdf("", in, out);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("could not load image 'https://example.org/chart.png', skipping it"), std::string::npos)
        << r.out;
    const std::string text = text_of(out);
    EXPECT_NE(text.find("Before A chart of monthly sales Text with an icon inline."), std::string::npos) << text;
}

// Text is laid out at its true widths: a code block's space-aligned columns
// line up however its lines are cut into words, spaces and highlighted
// tokens, a line of 76 monospace columns fits an A4 page with 20 mm margins
// unbroken, and body words are a space apart. (Widths rounded up to whole
// points drew 7 pt spaces between 6.02 pt glyphs and wrapped such lines.)
TEST_F(PrintTools, CodeColumnsAndWordGapsKeepTheirWidths) {
    std::string alternate, letters;
    for (int i = 0; i < 75; ++i) {
        alternate += i % 2 ? ' ' : static_cast<char>('a' + i % 26);
        letters += static_cast<char>('a' + i % 26);
    }
    const std::vector<std::string> code = {
        "abcdefghij|", "a b c d e |", std::string(36, ' ') + "|", alternate + "|", letters + "|",
    };
    std::string md = "Plain words of a paragraph set a space apart.\n\n```\n";
    for (const std::string& line : code) md += line + "\n";
    md += "```\n\n```python\nfoo.bar(baz[0], qux)  # note\n```\n";
    // Too long for a line: broken at a space, not inside the long name; a
    // run with no break at all is cut where the line is full.
    const std::string name = "someVeryLongCamelCaseIdentifierNameHere";
    const std::string wrapped = "value = compute(alpha, beta, gamma, delta) + " + name + " + other";
    md += "\n```\n" + wrapped + "\n" + std::string(92, 'x') + "\n```\n\n```python\n" + wrapped + "\n```\n";
    write_file(path("cols.md"), md);
    ASSERT_EQ(print_pdf("", path("cols.md"), path("cols.pdf")).status, 0);
    const std::vector<PlacedWord> words = placed_words(path("cols.pdf"));

    // The paragraph: one line of nine words, gaps of DejaVu Sans's 11 pt space.
    constexpr std::size_t kParagraphWords = 9;
    ASSERT_GE(words.size(), kParagraphWords);
    for (std::size_t i = 1; i < kParagraphWords; ++i) {
        ASSERT_NEAR(words[i].y0, words[0].y0, 0.01) << words[i].text;
        EXPECT_NEAR(words[i].x0 - words[i - 1].x1, 0.317 * 11, 0.1) << words[i].text;
    }
    // The code: the unbroken line of 76 letters gives the left edge and
    // the column width; every word of every line starts at its column.
    auto found = std::find_if(words.begin(), words.end(), [&](const PlacedWord& w) { return w.text == letters + "|"; });
    ASSERT_NE(found, words.end()) << "76 columns on one line";
    const double left = found->x0, column = (found->x1 - found->x0) / 76;
    EXPECT_NEAR(column, 6.02, 0.01) << "DejaVu Sans Mono at 10 pt";
    EXPECT_LE(found->x1, 595.28 - 20 * 72 / 25.4);
    std::size_t at = kParagraphWords;
    auto check_line = [&](const std::string& line) {
        ASSERT_LT(at, words.size());
        const double y = words[at].y0;
        for (std::size_t col = 0; col < line.size();) {
            if (line[col] == ' ') {
                ++col;
                continue;
            }
            const std::size_t end = std::min(line.find(' ', col), line.size());
            ASSERT_LT(at, words.size());
            EXPECT_EQ(words[at].text, line.substr(col, end - col));
            EXPECT_NEAR(words[at].y0, y, 0.01) << line;
            EXPECT_NEAR(words[at].x0, left + column * static_cast<double>(col), 0.1)
                << "column " << col << " of '" << line << "'";
            ++at;
            col = end;
        }
    };
    for (const std::string& line : code) check_line(line);
    check_line("foo.bar(baz[0], qux)  # note");
    for (int block = 0; block < 2; ++block) {
        check_line("value = compute(alpha, beta, gamma, delta) +");
        check_line(name + " + other");
        if (block == 0) {
            check_line(std::string(76, 'x'));
            check_line(std::string(16, 'x'));
        }
    }
}

// Without custom CSS (which may style them), the print HTML leaves out the
// spans of highlighted tokens that look like their block's own text, and
// print-pdf the line ends between block tags as well. The words, and where
// long lines of code wrap, are the same either way.
TEST_F(PrintTools, LeanPrintHtmlPrintsWhereTheFullOneDid) {
    std::string md = "Intro paragraph.\n\n- one\n- two\n  1. nested\n\n> quoted\n\n| a | b |\n|---|--:|\n| 1 | 2 |\n\n";
    const std::string name = "someVeryLongCamelCaseIdentifierNameHere";
    const std::pair<const char*, std::string> blocks[] = {
        {"python", "def scale(values, factor=2):\n    return [v * factor for v in values]  # all\n"
                   "value = compute(alpha, beta, gamma, delta) + " + name + " + other\n"},
        {"cpp", "int sum(const std::vector<int>& xs) {\n\treturn std::accumulate(xs.begin(), xs.end(), 0);\n}\n"
                "auto x=f(aaaa,bbbb,cccc,dddd,eeee,ffff,gggg,hhhh,iiii,jjjj,kkkk,llll,mmmm,nnnn,oooo,pppp);\n"},
        {"javascript", "const f = (a, b) => a+b;  // add\nlet s = `${f(1, 2)}` + \"x\";\n"},
    };
    for (int i = 0; i < 3; ++i)
        for (const auto& [language, code] : blocks) md += "```" + std::string(language) + "\n" + code + "```\n\n";
    write_file(path("code.md"), md);
    write_file(path("other.css"), ".no-such-class { color: red; }\n");
    const std::string keep = "--custom-css " + quote(path("other.css"));
    const auto count = [&](const std::string& options, const std::string& what) {
        const std::string html = run(kBin + "/print-html " + options + " < " + quote(path("code.md"))).out;
        std::size_t n = 0;
        for (std::size_t at = html.find(what); at != std::string::npos; at = html.find(what, at + 1)) ++n;
        return n;
    };
    EXPECT_LT(count("", "<span"), count(keep, "<span") / 2);
    ASSERT_EQ(print_pdf("", path("code.md"), path("plain.pdf")).status, 0);
    ASSERT_EQ(print_pdf(keep, path("code.md"), path("spans.pdf")).status, 0);
    const Result plain = run("pdftotext -bbox " + quote(path("plain.pdf")) + " -", false);
    const Result spanned = run("pdftotext -bbox " + quote(path("spans.pdf")) + " -", false);
    ASSERT_EQ(plain.status, 0);
    EXPECT_NE(plain.out.find(name), std::string::npos);
    EXPECT_EQ(plain.out, spanned.out);
}

// Absolute lengths of a style sheet print at their true size, while a CSS
// pixel still prints as a point (the built-in styles' look).
TEST_F(PrintTools, AbsoluteLengthsPrintAtTheirSize) {
    write_file(path("sizes.css"), "p { font-size: 36pt } .px { font-size: 20px }\n");
    write_file(path("sizes.md"),
               "Big\n\n<div style=\"width:100mm;height:2in;background:#808080\"></div>\n\n"
               "<div class=\"px\">twenty</div>\n");
    ASSERT_EQ(print_pdf("--custom-css " + quote(path("sizes.css")), path("sizes.md"), path("sizes.pdf")).status, 0);
    ASSERT_EQ(
        run("qpdf --qdf --object-streams=disable " + quote(path("sizes.pdf")) + " " + quote(path("q.pdf"))).status, 0);
    std::ifstream in(path("q.pdf"), std::ios::binary);
    const std::string q((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(q.find(" 36 Tf\n"), std::string::npos) << "36pt type";
    EXPECT_NE(q.find(" 20 Tf\n"), std::string::npos) << "20px type at 20 pt";
    // The box's fill: 100 mm by 2 in.
    bool box = false;
    std::istringstream lines(q);
    for (std::string line; std::getline(lines, line);) {
        double x = 0, y = 0, w = 0, h = 0;
        if (line.ends_with(" re") && std::sscanf(line.c_str(), "%lf %lf %lf %lf", &x, &y, &w, &h) == 4 &&
            std::abs(w - 100 * 72 / 25.4) < 0.01 && std::abs(h - 144) < 0.01)
            box = true;
    }
    EXPECT_TRUE(box) << "a 100 mm by 2 in box";
}

TEST_F(PrintTools, InlineFormulasSitOnTheBaselineOfTheirLine) {
    std::string words;
    for (int i = 0; i < 40; ++i) words += "word ";
    auto baselines = [&](const std::string& markdown) {
        write_file(path("in.md"), markdown);
        Result r = print_pdf("", path("in.md"), path("out.pdf"));
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(
            run("qpdf --qdf --object-streams=disable " + quote(path("out.pdf")) + " " + quote(path("q.pdf"))).status,
            0);
        std::ifstream in(path("q.pdf"), std::ios::binary);
        return baselines_of(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    };
    // Lines from the top down, and the distances between them.
    auto steps = [](const std::set<double>& lines) {
        std::vector<double> out;
        for (auto it = lines.rbegin(); std::next(it) != lines.rend(); ++it) out.push_back(*it - *std::next(it));
        return out;
    };
    auto on_a_line = [](const Baselines& b) {
        for (double y : b.formulas) {
            auto near = b.text.lower_bound(y - 0.01);
            EXPECT_TRUE(near != b.text.end() && *near < y + 0.01) << "a formula on " << y << " pt, off every line";
        }
    };

    // Formulas that fit the line neither raise it nor spread the lines.
    const Baselines fitting = baselines(words + "$x^2+y_1$ " + words + "$g$ " + words + "$a_i$ " + words + "\n");
    ASSERT_EQ(fitting.formulas.size(), 3u);
    on_a_line(fitting);
    const std::vector<double> even = steps(fitting.text);
    ASSERT_GE(even.size(), 6u);
    for (double step : even) EXPECT_NEAR(step, even[0], 0.01);

    // A deep one sits on its line too, and pushes the next line down.
    const Baselines deep = baselines(words + "$\\frac{a}{b_k}$ " + words + "\n");
    ASSERT_EQ(deep.formulas.size(), 1u);
    on_a_line(deep);
    const std::vector<double> spread = steps(deep.text);
    const double formula_line = *deep.formulas.begin();
    std::size_t below = 0;
    for (auto it = deep.text.rbegin(); *it > formula_line + 0.01; ++it) ++below;
    ASSERT_LT(below, spread.size());
    EXPECT_GT(spread[below], even[0] + 1) << "the line after the fraction";
}

// Numbered lines of Markdown: `line` with "%d" standing for 1 to n.
std::string numbered(int n, const std::string& line) {
    std::string out;
    const std::size_t at = line.find("%d");
    for (int i = 1; i <= n; ++i) out += line.substr(0, at) + std::to_string(i) + line.substr(at + 2);
    return out;
}

// A pageless page is drawn shrunk to the tallest page a PDF may declare; at
// its own size it can be many times taller than the 32767 that the numbers
// of a PDF page reach. Every line is still drawn once, at its own place,
// below the one before it.
TEST_F(PrintTools, PagelessLinesEachKeepTheirOwnPlace) {
    struct Case {
        const char* what;
        std::string markdown;
        std::string word;  // numbered 1 to `lines`, one on each line
        int lines;
    };
    const Case cases[] = {
        {"short paragraphs", numbered(1400, "Para%d text.\n\n"), "Para", 1400},
        {"lines far apart", numbered(300, "Line%d text.\n\n<div style=\"height:480px\"></div>\n\n"), "Line", 300},
        {"a long code block", "```\n" + numbered(3000, "code%d\n") + "```\n", "code", 3000},
        {"a long table", "| n | word |\n|---|---|\n" + numbered(1500, "| row%d | cell |\n"), "row", 1500},
    };
    // Where the word of each line is drawn, by line number.
    auto tops_of = [&](const Case& c) {
        std::map<int, std::vector<double>> tops;
        for (const PlacedWord& w : placed_words(path("long.pdf"))) {
            if (!w.text.starts_with(c.word)) continue;
            const std::string digits = w.text.substr(c.word.size());
            if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos)
                tops[std::stoi(digits)].push_back(w.y0);
        }
        return tops;
    };
    for (const Case& c : cases) {
        write_file(path("long.md"), c.markdown);
        const Result r = print_pdf("--pageless", path("long.md"), path("long.pdf"));
        ASSERT_EQ(r.status, 0) << c.what << ": " << r.out;
        const std::map<int, std::vector<double>> tops = tops_of(c);
        EXPECT_EQ(tops.size(), static_cast<std::size_t>(c.lines)) << c.what;
        double above = -1;
        for (const auto& [line, ys] : tops) {
            const bool once = ys.size() == 1, below = ys[0] > above + 0.1;
            EXPECT_TRUE(once) << c.what << ": line " << line << " drawn " << ys.size() << " times";
            EXPECT_TRUE(below) << c.what << ": line " << line << " at " << ys[0] << " pt, not below the line before it";
            if (!once || !below) break;
            above = ys[0];
        }
    }
}

// A superscript on a document's first line rises a little above the
// document's top; the line is printed whole all the same.
TEST_F(PrintTools, SuperscriptsOnTheFirstLineKeepTheirLine) {
    struct Case {
        const char* what;
        std::string markdown;
        std::string options;
        std::string first_line;
    };
    const std::string text = "Text <sup>Special thanks</sup> end\n\n";
    const std::string centred =
        "<div align=\"center\"><sup>Special thanks to:</sup><br>\n<a href=\"https://example.com\">Sponsor</a>\n"
        "</div>\n\n";
    const std::string pages = numbered(60, "Filler paragraph %d with some words in it.\n\n");
    const Case cases[] = {
        {"a paragraph, several pages", text + pages, "", "Text Special thanks end"},
        {"a centred block, several pages", centred + pages, "", "Special thanks to:"},
        {"a paragraph, a pageless page drawn in parts", text + numbered(1400, "Para%d text.\n\n"), "--pageless",
         "Text Special thanks end"},
    };
    for (const Case& c : cases) {
        write_file(path("sup.md"), c.markdown);
        const Result r = print_pdf(c.options, path("sup.md"), path("sup.pdf"));
        ASSERT_EQ(r.status, 0) << c.what << ": " << r.out;
        const Result page = run("pdftotext -enc UTF-8 -f 1 -l 1 " + quote(path("sup.pdf")) + " -", false);
        ASSERT_EQ(page.status, 0) << c.what;
        EXPECT_EQ(page.out.substr(0, page.out.find('\n')), c.first_line) << c.what;
    }
}

TEST_F(PrintTools, PrintHtmlModes) {
    std::string in = path("doc.md");
    write_file(in, "# Title\n\nword\n");
    Result doc = run(kBin + "/print-html --style book < " + quote(in));
    ASSERT_EQ(doc.status, 0) << doc.out;
    EXPECT_TRUE(
        doc.out.starts_with("<!DOCTYPE html>\n<html>\n<head>\n<meta "
                            "charset=\"utf-8\">\n<title>Title</title>\n<style>\nbody { font-family: \"DejaVu Serif\""))
        << doc.out;
    EXPECT_TRUE(doc.out.ends_with("<body>\n<h1>Title</h1>\n<p>word</p>\n\n</body>\n</html>\n")) << doc.out;

    // Dark pages get monokai code unless colours were chosen.
    const std::string code = path("code.md");
    write_file(code, "# Title\n\n```python\nx = 1\n```\n");
    Result dark = run(kBin + "/print-html --style dark < " + quote(code));
    EXPECT_NE(dark.out.find(".b {color: #f8f8f2; background-color: #272822;"), std::string::npos);
    dark = run(kBin + "/print-html --style dark --code-theme auto --theme nord < " + quote(code));
    EXPECT_EQ(dark.out.find("background-color: #272822;"), std::string::npos);

    Result fragment = run(kBin + "/print-html --fragment < " + quote(in));
    EXPECT_EQ(fragment.out, "<h1>Title</h1>\n<p>word</p>\n");

    Result geometry = run(kBin + "/print-html --geometry --page-size 6x9 --margin 10,20,30,40,5");
    EXPECT_EQ(geometry.status, 0);
    EXPECT_EQ(geometry.out, "page: 152.4 x 228.6 mm\nmargins: top 10, right 20, bottom 30, left 40, gutter 5\n");
    geometry = run(kBin + "/print-html --geometry");
    EXPECT_EQ(geometry.out, "page: 210 x 297 mm\nmargins: top 20, right 20, bottom 20, left 20, gutter none\n");
    geometry = run(kBin + "/print-html --geometry --page-size 5x5mm");
    EXPECT_EQ(geometry.status, 1);
    EXPECT_EQ(geometry.out, "print-html: custom page size is out of range (10-5000mm per side)\n");

    Result names = run(kBin + "/print-html --theme-names");
    EXPECT_NE(names.out.find("\nfriendly\n"), std::string::npos);
    EXPECT_NE(names.out.find("\nmonokai\n"), std::string::npos);

    Result math = run(kBin + "/print-html --math 'x<y_{1}'");
    EXPECT_EQ(math.status, 0);
    EXPECT_TRUE(math.out == "<span class=\"math\">x&lt;y<sub>1</sub></span>\n" ||
                math.out.starts_with("<img class=\"math\" src=\"math:"))
        << math.out;
    math = run(kBin + "/print-html --display");
    EXPECT_EQ(math.status, 1);
}

// A table after tables drawn shrunk to the page's width, on the last page:
// its rows meet on one border each, as laid out. (Rows near the end of the
// page were compared with the page's slice unmapped, and the border of the
// one whose edge lay within 6 pt of the page's end, by document position,
// was moved onto that end: a gap and a doubled border between two rows.)
TEST_F(PrintTools, RowsOfATableAfterShrunkTablesMeetOnOneBorder) {
    const std::string pdf = path("rows.pdf");
    ASSERT_EQ(print_pdf("", kFixtures + "/table_after_shrunk_tables.md", pdf).status, 0);
    ASSERT_NE(info_of(pdf).find("Pages:           2\n"), std::string::npos) << info_of(pdf);
    ASSERT_EQ(run("qpdf --qdf --object-streams=disable " + quote(pdf) + " " + quote(path("q.pdf"))).status, 0);
    std::ifstream in(path("q.pdf"), std::ios::binary);
    const std::string qdf{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The horizontal borders of the last table (the others are drawn
    // shrunk): the top and bottom edges of its first column's cells, which
    // start at the left margin (link underlines do not).
    const double margin = 20 * 72 / 25.4;
    std::set<double> borders;
    for (const Rule& r : rules_of(qdf, 2))
        if (std::abs(r.y0 - r.y1) < 0.001 && std::abs(r.x0 - margin) < 0.5 && r.x1 > r.x0 + 1)
            borders.insert(std::round(r.y0 * 100) / 100);
    ASSERT_GE(borders.size(), 5u);
    for (auto it = std::next(borders.begin()); it != borders.end(); ++it)
        EXPECT_GT(*it - *std::prev(it), 20) << "borders at " << *std::prev(it) << " and " << *it << " pt";
}

// A closing parenthesis after bold text in a table cell stays with the bold
// word when the cell's last line breaks before it: the word goes to the
// next line with it, and the table keeps the page's width.
TEST_F(PrintTools, ClosingPunctuationInATableCellStaysWithItsWord) {
    write_file(path("cell.md"),
               "| File | Description |\n|---|---|\n"
               "| yt-dlp.exe | Windows (Win8+) standalone x64 binary aa (recommended for **Windows**) |\n");
    ASSERT_EQ(print_pdf("", path("cell.md"), path("cell.pdf")).status, 0);
    const std::vector<PlacedWord> words = placed_words(path("cell.pdf"));
    ASSERT_FALSE(words.empty());
    EXPECT_EQ(words.back().text, "Windows)");
    for (const PlacedWord& w : words) EXPECT_NE(w.text, ")");
    ASSERT_EQ(run("qpdf --qdf --object-streams=disable " + quote(path("cell.pdf")) + " " + quote(path("q.pdf"))).status,
              0);
    std::ifstream in(path("q.pdf"), std::ios::binary);
    double right = 0;
    for (const Rule& r : rules_of(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), 1))
        right = std::max({right, r.x0, r.x1});
    EXPECT_NEAR(right, (210 - 20) * 72 / 25.4, 0.5) << "the table's right edge at the right margin";
}

// A long line of code breaks at the space before a long name, not after an
// underscore inside it; only a name wider than the line is cut, where the
// line is full.
TEST_F(PrintTools, LongCodeLinesBreakBeforeLongNames) {
    std::string wide_name = "x";
    while (wide_name.size() < 90) wide_name += "_part" + std::to_string(wide_name.size());
    const struct Case {
        std::string line;
        std::vector<std::string> lines;
    } cases[] = {
        {"    if parent.excess_blob_gas + parent.blob_gas_used == TARGET_BLOB_GAS_PER_BLOCK:",
         {"if parent.excess_blob_gas + parent.blob_gas_used ==", "TARGET_BLOB_GAS_PER_BLOCK:"}},
        {"value = some_function_name(first_argument) + ANOTHER_VERY_LONG_CONSTANT_NAME_HERE",
         {"value = some_function_name(first_argument) +", "ANOTHER_VERY_LONG_CONSTANT_NAME_HERE"}},
        {"y = " + wide_name, {"y =", wide_name.substr(0, 76), wide_name.substr(76)}},
    };
    for (const Case& c : cases) {
        write_file(path("code.md"), "```python\n" + c.line + "\n```\n");
        ASSERT_EQ(print_pdf("", path("code.md"), path("code.pdf")).status, 0) << c.line;
        // One line's words joined by a space, the lines in order.
        std::vector<std::string> lines;
        double last_y = -1;
        for (const PlacedWord& w : placed_words(path("code.pdf"))) {
            if (lines.empty() || w.y0 > last_y + 1)
                lines.push_back(w.text);
            else
                lines.back() += " " + w.text;
            last_y = w.y0;
        }
        EXPECT_EQ(lines, c.lines) << c.line;
    }
}

// Quotes and lists nested deeper than the page can indent (email threads
// pasted as Markdown): the levels indent as the style says while the text
// inside keeps a readable width, then stop indenting, and every word is
// printed inside the page. The innermost text once got a negative width and
// was left out without a word. A table deep in quotes keeps its columns
// (the levels stop indenting early enough for it), while blocks in narrow
// table cells, whose narrowness is the table's and not the nesting's, keep
// their indents (list bullets, a quote's bar and a code block's padding
// were once taken off there).
TEST_F(PrintTools, DeepNestingKeepsEveryWord) {
    const auto quotes = [](int depth) {
        std::string markdown;
        for (int level = 1; level <= depth; ++level) {
            std::string marks;
            for (int i = 0; i < level; ++i) marks += "> ";
            markdown += marks + "deep" + std::to_string(level) + " words of this level\n" + marks + "\n";
        }
        return markdown;
    };
    const auto list = [](int depth) {
        std::string markdown;
        for (int level = 1; level <= depth; ++level)
            markdown += std::string(2 * std::size_t(level - 1), ' ') + "- deep" + std::to_string(level) + " item\n";
        return markdown;
    };
    const std::vector<std::string> table_words = {"alpha", "bravo", "charlie", "delta",  "echo", "foxtrot",
                                                  "golf",  "hotel", "india",   "juliet", "kilo", "lima"};
    std::string table;
    for (std::size_t row = 0; row < table_words.size(); row += 3) {
        table += std::string(10, '>') + " | " + table_words[row] + " | " + table_words[row + 1] + " | " +
                 table_words[row + 2] + " |\n";
        if (row == 0) table += std::string(10, '>') + " |---|---|---|\n";
    }
    // In each cell a plain line, then the block whose indent it measures.
    const std::string cells =
        "<table><tr><td>\n\nlist1\n\n- list2\n\n</td><td>\n\nquote1\n\n> quote2\n\n"
        "</td><td>\n\ncode1\n\n```\ncode2\n```\n\n</td></tr></table>\n";
    write_file(path("wide.css"), "blockquote { margin-left: 120px }\n");
    const std::string wide_css = "--custom-css " + quote(path("wide.css"));
    const double margin = 20 * 72 / 25.4;  // --margin 20
    const std::vector<std::string> deep = {"deep"};
    const struct Case {
        const char* what;
        std::string markdown, options;
        std::vector<std::string> chains;  // the words of level n are the chain's name and n
        int depth;
        double page_width;
        int indented;  // levels that indent as the style says, at least
        std::vector<std::string> words;  // printed as well
    } cases[] = {
        {"quotes 60 deep on A4", quotes(60), "", deep, 60, 595.28, 20, {}},
        {"quotes 20 deep on A6", quotes(20), "--page-size a6", deep, 20, 297.64, 5, {}},
        {"a list 40 deep on A4", list(40), "", deep, 40, 595.28, 20, {}},
        {"quotes with wide margins of the user's CSS", quotes(6), wide_css, deep, 6, 595.28, 2, {}},
        {"a table 10 quotes deep on A6", quotes(10) + table, "--page-size a6", deep, 10, 297.64, 1, table_words},
        {"a list, a quote and code in narrow table cells", cells, "", {"list", "quote", "code"}, 2, 595.28, 2, {}},
    };
    for (const Case& c : cases) {
        write_file(path("deep.md"), c.markdown);
        Result r = print_pdf("--margin 20 " + c.options, path("deep.md"), path("deep.pdf"));
        ASSERT_EQ(r.status, 0) << c.what << ": " << r.out;
        EXPECT_EQ(r.out, "") << c.what;
        const auto words = word_boxes(path("deep.pdf"));
        for (const std::string& word : c.words) EXPECT_TRUE(words.contains(word)) << c.what << ": " << word;
        for (const std::string& chain : c.chains) {
            std::vector<double> lefts;
            for (int level = 1; level <= c.depth; ++level) {
                const auto word = words.find(chain + std::to_string(level));
                ASSERT_NE(word, words.end()) << c.what << ": the text of level " << level << " is missing";
                lefts.push_back(word->second.left);
            }
            const double step = lefts[1] - lefts[0];
            EXPECT_GT(step, 0) << c.what << ": " << chain;
            for (int level = 1; level < c.depth; ++level) {
                const double indent = lefts[std::size_t(level)] - lefts[std::size_t(level) - 1];
                if (level < c.indented)
                    EXPECT_NEAR(indent, step, 0.01) << c.what << ": level " << level + 1;
                else
                    EXPECT_LE(indent, step + 0.01) << c.what << ": level " << level + 1;
            }
            // At least an inch of the page's text width is left for the
            // deepest text.
            EXPECT_LE(lefts.back(), c.page_width - margin - 72 + 0.01) << c.what;
        }
    }
}

}  // namespace
