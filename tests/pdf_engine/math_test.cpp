// Typeset math through the engine's C interface: registration, the formula
// store's ids, drawing inside ActualText spans, and a page of sample formulas.
#include "test_support.hpp"

#include <pdf_engine/dezediz.h>
#include <pdf_engine/math_resources.hpp>
#include <pdf_engine/math_store.hpp>

#include <pdf_engine/math_graphics.hpp>

#include <gtest/gtest.h>
#include <hpdf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <filesystem>
#include <cstdio>
#include <regex>
#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace PdfTest;

namespace {

// Every test of this binary finds the resources in the source tree.
const bool kRootSet = [] {
    PdfEngine::Testing::build_resource_root = QUENZA_SOURCE_DIR "/data/math_res";
    return true;
}();

struct Registered {
    int id = -1;
    float w = 0, h = 0, d = 0;
};

Registered reg(const std::string& tex, bool display, float size = 11, float width = 451) {
    Registered r;
    r.id = dezediz_math_register(tex.c_str(), display ? 1 : 0, &r.w, &r.h, &r.d, size, width);
    return r;
}

std::vector<std::string> samples() {
    std::ifstream in(QUENZA_SOURCE_DIR "/data/math_res/SAMPLES.tex");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(line);
    return out;
}

// The HTML the print renderer writes for a display formula.
std::string display_img(const Registered& r) {
    char buf[256];
    std::snprintf(buf, sizeof buf,
                  "<div style=\"text-align:center\"><img class=\"math block\" src=\"math:%d\" "
                  "style=\"display:inline-block;width:%.2fpx;height:%.2fpx;margin:0.6em 0\"/></div>",
                  r.id, r.w, r.h);
    return buf;
}

}  // namespace

// Each test starts a render of its own: ids of earlier tests are gone.
class MathExports : public ::testing::Test {
protected:
    void SetUp() override { PdfEngine::MathStore::instance().end_render(); }
};

// The content stream of one page drawn by `paint`, uncompressed.
template <typename Paint>
std::string page_content(Paint paint) {
    HPDF_Doc pdf = HPDF_New(nullptr, nullptr);
    HPDF_SetCompressionMode(pdf, HPDF_COMP_NONE);
    HPDF_Page page = HPDF_AddPage(pdf);
    HPDF_Font helvetica = HPDF_GetFont(pdf, "Helvetica", "WinAnsiEncoding");
    paint(page, helvetica);
    HPDF_SaveToStream(pdf);
    std::string bytes(HPDF_GetStreamSize(pdf), '\0');
    HPDF_UINT32 size = static_cast<HPDF_UINT32>(bytes.size());
    HPDF_ReadFromStream(pdf, reinterpret_cast<HPDF_BYTE*>(bytes.data()), &size);
    HPDF_Free(pdf);
    // The page's stream is the one that draws (the only one with operators).
    std::size_t at = bytes.find("stream\r\n");
    std::string content;
    for (; at != std::string::npos; at = bytes.find("stream\r\n", at + 1)) {
        std::size_t end = bytes.find("endstream", at);
        std::string s = bytes.substr(at + 8, end - at - 8);
        if (s.find(" re") != std::string::npos || s.find(" m\n") != std::string::npos ||
            s.find("BDC") != std::string::npos || s.find(" w\n") != std::string::npos)
            content += s;
    }
    return content;
}

// The x and y of every point of the path operators (m, l, c) in a stream.
std::vector<std::pair<double, double>> path_points(const std::string& content) {
    std::vector<std::pair<double, double>> pts;
    std::istringstream in(content);
    std::vector<double> nums;
    for (std::string tok; in >> tok;) {
        char* end = nullptr;
        double v = std::strtod(tok.c_str(), &end);
        if (end && *end == '\0' && !tok.empty()) {
            nums.push_back(v);
            continue;
        }
        if (tok == "m" || tok == "l" || tok == "c")
            for (std::size_t i = 0; i + 1 < nums.size(); i += 2) pts.emplace_back(nums[i], nums[i + 1]);
        nums.clear();
    }
    return pts;
}

std::size_t count(const std::string& s, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
}

// The root set by this binary's static initialiser above survives the
// library's own initialisation (it used to be overwritten, its buffer
// leaked, and the kit silently used an extracted copy instead).
TEST_F(MathExports, TheSourceTreeRootSetBeforeStartUpIsUsed) {
    if (std::getenv("QUENZA_MATH_RES")) GTEST_SKIP() << "QUENZA_MATH_RES chooses the root";
    ASSERT_EQ(dezediz_math_available(), 1);
    EXPECT_EQ(PdfEngine::Testing::build_resource_root, QUENZA_SOURCE_DIR "/data/math_res");
    EXPECT_EQ(tex::LaTeX::getResRootPath(), QUENZA_SOURCE_DIR "/data/math_res");
}

TEST_F(MathExports, RegistrationSharesEqualKeys) {
    ASSERT_EQ(dezediz_math_available(), 1);
    Registered x = reg("x^2", true), again = reg("x^2", true), inline_x = reg("x^2", false);
    EXPECT_EQ(x.id, 0);
    EXPECT_EQ(again.id, x.id);
    EXPECT_EQ(again.w, x.w);
    EXPECT_EQ(again.h, x.h);
    EXPECT_EQ(again.d, x.d);
    EXPECT_NE(inline_x.id, x.id);
    EXPECT_EQ(reg("y", false, 0).id, reg("y", false, 12).id);
    EXPECT_EQ(reg("y", false, 11, -1).id, reg("y", false, 11, 468).id);
    // Metrics are whole points; the height holds the depth.
    EXPECT_EQ(x.w, std::ceil(x.w));
    EXPECT_GT(x.h, x.d);
}

TEST_F(MathExports, FailuresGiveMinusOneAndUseNoId) {
    Registered first = reg("a", false);
    float w = -5, h = -5, d = -5;
    EXPECT_EQ(dezediz_math_register(nullptr, 0, &w, &h, &d, 11, 400), -1);
    EXPECT_EQ(dezediz_math_register("a", 0, nullptr, &h, &d, 11, 400), -1);
    for (const char* bad : {"", "{}", "\\unknowncommand", "\\frac{a}", "x^", "\\left(", "\xf4\x8f\xbf\xbd"})
        EXPECT_EQ(reg(bad, false).id, -1) << bad;
    EXPECT_EQ(w, -5);
    EXPECT_EQ(reg("b", false).id, first.id + 1);
}

TEST_F(MathExports, FormulasOfRealDocumentsAreTypeset) {
    // Full-width punctuation, CJK in and out of \text, and the commands
    // READMEs use: typeset, not the text fallback.
    for (const char* tex : {
             "P(X = x_{i},Y = y_{j}) = p_{ij}\xef\xbc\x8c i = 1,2,....,n\xef\xbc\x9b j = 1,2,...,m",
             "\\text{\xe9\x9d\x92\xe8\x89\xb2} = \xe9\x9d\x92",
             "\\left\\{ x \\middle| x > 0 \\right\\}",
             "\\sum_{\\substack{0<i<m\\\\0<j<n}} P(i,j)",
             "A \\xrightarrow[g]{f} B \\xleftarrow{h} C",
             "\\boxed{E = mc^2} \\phantom{x}\\hphantom{y}\\vphantom{z}",
             "\\color{red}{x} + \\textcolor{blue}{y}",
             "\\operatorname*{argmax}_x f(x) \\tag{2}",
             "\\dfrac{1}{2} + \\tfrac{1}{2} + a \\bmod b + a \\pmod{n} + a \\not\\perp b",
         })
        for (bool display : {true, false}) EXPECT_GE(reg(tex, display).id, 0) << tex;
    // The equation number of a display formula reaches the text width.
    EXPECT_GE(reg("x \\tag{1}", true, 11, 300).w, 300);
}

TEST_F(MathExports, IdsNameOnlyTheFormulasOfTheCurrentRender) {
    Registered a = reg("\\alpha + \\beta", false);
    ASSERT_EQ(a.id, 0);
    float w = 0, h = 0;
    EXPECT_EQ(dezediz_math_size(0, &w, &h), 0);
    EXPECT_EQ(w, a.w);
    EXPECT_EQ(dezediz_math_size(1, &w, &h), -1);
    EXPECT_EQ(dezediz_math_size(-1, &w, &h), -1);
    std::size_t cached = PdfEngine::MathStore::instance().cached();
    // A document that names math:0 without registering anything after the
    // render above ended draws nothing, and never the earlier formula.
    Rendered first = render("<p>one</p><img src=\"math:0\" style=\"width:30px;height:10px\"/>");
    ASSERT_GE(first.pages, 1) << first.error;
    EXPECT_EQ(dezediz_math_size(0, &w, &h), -1);
    Rendered second = render("<p>two</p><img src=\"math:0\" style=\"width:30px;height:10px\"/>");
    ASSERT_GE(second.pages, 1) << second.error;
    EXPECT_EQ(second.pdf.find("alpha"), std::string::npos);
    // The next render's first formula is id 0 again, from the cache.
    EXPECT_EQ(reg("\\alpha + \\beta", false).id, 0);
    EXPECT_EQ(PdfEngine::MathStore::instance().cached(), cached);
}

TEST_F(MathExports, ImagesNameFormulasOnlyByPlainIds) {
    ASSERT_EQ(reg("\\gamma_{strict}", false).id, 0);
    Rendered loose = render("<p>x</p><img src=\"math:0x\" style=\"width:30px;height:10px\"/>");
    ASSERT_GE(loose.pages, 1) << loose.error;
    EXPECT_EQ(check_pdf_and_extract(loose.pdf, "loose id").find("gamma"), std::string::npos);
    ASSERT_EQ(reg("\\gamma_{strict}", false).id, 0);
    Rendered plain = render("<p>x</p><img src=\"math:0\" style=\"width:30px;height:10px\"/>");
    ASSERT_GE(plain.pages, 1) << plain.error;
    EXPECT_NE(check_pdf_and_extract(plain.pdf, "plain id").find("\\gamma_{strict}"), std::string::npos);
}

// A render's formulas are bounded by their size, not their number: more
// than the 4,096 (and the 8,192) a render used to be cut off at are all
// typeset, and the cache kept for later renders stays bounded.
TEST_F(MathExports, ARenderTypesetsThousandsOfFormulas) {
    constexpr int kFormulas = 10000;
    int last = -1;
    for (int i = 0; i < kFormulas; ++i) last = reg("x_{" + std::to_string(i) + "}", false).id;
    EXPECT_EQ(last, kFormulas - 1);
    float w = 0, h = 0;
    EXPECT_EQ(dezediz_math_size(0, &w, &h), 0);
    EXPECT_GT(PdfEngine::MathStore::instance().render_boxes(), static_cast<std::size_t>(kFormulas));
    PdfEngine::MathStore::instance().end_render();
    EXPECT_LE(PdfEngine::MathStore::instance().cached(), PdfEngine::MathBudget{}.cache_formulas);
    EXPECT_EQ(PdfEngine::MathStore::instance().render_boxes(), 0u);
    EXPECT_EQ(reg("x_{9999}", false).id, 0);
}

// Formulas past the render's budget fall back (the print renderer sets them
// as text), and standard error says so once; the next render has the whole
// budget again.
TEST_F(MathExports, FormulasPastTheRenderBudgetFallBackAndSaySo) {
    const Registered first = reg("a+b", false);
    ASSERT_EQ(first.id, 0);
    const std::size_t per_formula = PdfEngine::MathStore::instance().render_boxes();
    PdfEngine::MathStore::instance().end_render();
    setenv("DEZEDIZ_MAX_MATH_BOXES", std::to_string(3 * per_formula).c_str(), 1);
    testing::internal::CaptureStderr();
    std::vector<int> ids;
    for (const char* tex : {"a+c", "a+d", "a+e", "a+f", "a+g", "a+c"}) ids.push_back(reg(tex, false).id);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ids, (std::vector<int>{0, 1, 2, -1, -1, 0}));
    EXPECT_EQ(count(said, "quenza: the document's formulas exceed"), 1u) << said;
    EXPECT_NE(said.find("(" + std::to_string(3 * per_formula) + " laid-out boxes)"), std::string::npos) << said;
    float w = 0, h = 0;
    EXPECT_EQ(dezediz_math_size(2, &w, &h), 0);
    PdfEngine::MathStore::instance().end_render();
    EXPECT_EQ(reg("a+g", false).id, 0);
    unsetenv("DEZEDIZ_MAX_MATH_BOXES");
}

TEST(MathStore, DecodesMalformedUtf8Leniently) {
    EXPECT_EQ(PdfEngine::decode_formula("\xE2\x82"
                                        "A"),
              U"A");
    EXPECT_EQ(PdfEngine::decode_formula("\x80x\xFF\xC3\xA9"), U"x\u00E9");
    EXPECT_EQ(PdfEngine::decode_formula("\xF0\x9D\x91\xA5"), U"\U0001D465");
}

TEST(MathStore, ParsesImageIdsStrictly) {
    struct Case {
        const char* src;
        int id;  // -1: not a formula id
    } cases[] = {{"math:0", 0},   {"math:42", 42}, {"math:123456789", 123456789},
                 {"math:", -1},   {"math:-1", -1}, {"math:1x", -1},
                 {"math: 1", -1}, {"math:+1", -1}, {"math:1234567890", -1},
                 {"Math:1", -1},  {"x.png", -1}};
    for (const Case& c : cases) {
        auto id = PdfEngine::parse_math_id(c.src);
        EXPECT_EQ(id ? *id : -1, c.id) << c.src;
    }
}

TEST_F(MathExports, DrawsPathsInsideAnActualTextSpan) {
    Registered r = reg("\\frac{a}{b} + x^2", false);
    ASSERT_EQ(r.id, 0);
    testing::internal::CaptureStderr();
    setenv("DEZEDIZ_DEBUG", "1", 1);
    std::string content =
        page_content([&](HPDF_Page page, HPDF_Font font) { dezediz_math_draw(page, font, r.id, 100, 700, r.w); });
    unsetenv("DEZEDIZ_DEBUG");
    std::string trace = testing::internal::GetCapturedStderr();
    char expected[128];
    std::snprintf(expected, sizeof expected, "math draw id=0 x=100.0 top=700.0 w=%.1f scale=1.0000\n", r.w);
    EXPECT_EQ(trace, expected);
    EXPECT_NE(content.find("/Span"), std::string::npos);
    EXPECT_NE(content.find("/ActualText"), std::string::npos);
    EXPECT_EQ(count(content, "BDC"), 1u);
    EXPECT_EQ(count(content, "EMC"), 1u);
    EXPECT_NE(content.find("3 Tr"), std::string::npos);  // the invisible carrier
    // Glyph outlines are cubic curves only, and stay inside the formula's box.
    EXPECT_GT(count(content, " c\n"), 10u);
    EXPECT_EQ(count(content, " v\n") + count(content, " y\n"), 0u);
    auto pts = path_points(content);
    ASSERT_FALSE(pts.empty());
    for (auto [x, y] : pts) {
        EXPECT_GE(x, 100 - 0.5);
        EXPECT_LE(x, 100 + r.w + 0.5);
        EXPECT_GE(y, 700 - r.h - 0.5);
        EXPECT_LE(y, 700 + 0.5);
    }
    // The carrier sits on the baseline, height minus depth below the top.
    char td[64];
    std::snprintf(td, sizeof td, "100 %g Td", 700 - (r.h - r.d));
    EXPECT_NE(content.find(td), std::string::npos) << content.substr(0, 400);
}

// A formula is drawn in the colour of the text around it: on a dark page
// with light text, the kit's black would be invisible.
TEST_F(MathExports, FormulasTakeTheTextColour) {
    PdfTest::TempDir dir;
    // The fill colour in force where the formula's span begins its paths,
    // with the formula between `before` and `after` (a render's formulas
    // are registered for that render only).
    auto fill = [&](const std::string& before, const std::string& after) {
        Registered r = reg("x^2 + y", true);
        EXPECT_GE(r.id, 0);
        PdfTest::write_file(dir.file("in.pdf"), render(before + display_img(r) + after).pdf);
        PdfTest::CommandResult c = PdfTest::run("qpdf --qdf --object-streams=disable '" + dir.file("in.pdf") + "' '" +
                                                dir.file("out.pdf") + "'");
        EXPECT_EQ(c.status, 0) << c.output;
        std::ifstream in(dir.file("out.pdf"), std::ios::binary);
        std::string pdf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::size_t span = pdf.find("/ActualText");
        if (span == std::string::npos) return std::string("no formula");
        std::size_t colour = pdf.find(" rg", span);
        std::size_t start = pdf.rfind('\n', colour);
        return pdf.substr(start + 1, colour - start - 1);
    };
    EXPECT_EQ(fill("<body style=\"color:#ffffff;background-color:#121212\">", "</body>"), "1 1 1");
    EXPECT_EQ(fill("<body><blockquote style=\"color:#ff0000\">", "</blockquote></body>"), "1 0 0");
    EXPECT_EQ(fill("<body>", "</body>"), "0 0 0");
}

// Every use of a glyph paints one form of its outline: a formula repeated a
// hundred times adds a hundred references, not a hundred copies of its
// curves (a page of formulas used to write megabytes of path data).
TEST_F(MathExports, GlyphOutlinesAreWrittenOncePerDocument) {
    PdfTest::TempDir dir;
    auto expanded = [&](int copies) {
        Registered r = reg("x^2 + y", true);
        EXPECT_GE(r.id, 0);
        std::string html = "<body>";
        for (int i = 0; i < copies; ++i) html += display_img(r);
        PdfTest::write_file(dir.file("in.pdf"), render(html + "</body>").pdf);
        PdfTest::CommandResult c = PdfTest::run("qpdf --qdf --object-streams=disable '" + dir.file("in.pdf") + "' '" +
                                                dir.file("out.pdf") + "'");
        EXPECT_EQ(c.status, 0) << c.output;
        std::ifstream in(dir.file("out.pdf"), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    const std::string one = expanded(1), many = expanded(100);
    const std::size_t forms = count(one, "/Subtype /Form");
    EXPECT_GE(forms, 3u) << "x, 2, +, y";
    EXPECT_EQ(count(many, "/Subtype /Form"), forms);
    EXPECT_EQ(count(many, " c\n"), count(one, " c\n"));
    // Every drawing of the formula paints the same forms. Each formula's
    // source goes with one page; the one at a page end is drawn on both.
    EXPECT_EQ(count(many, "/ActualText"), 100u);
    const std::size_t per_drawing = count(one, " Do\n");
    EXPECT_EQ(count(many, " Do\n") % per_drawing, 0u);
    EXPECT_GE(count(many, " Do\n"), 100 * per_drawing);
    EXPECT_LE(count(many, " Do\n"), 110 * per_drawing);
}

// A formula taller than a page runs on over many pages. Each page draws
// only the rows that show there, and the formula's source goes with the
// page it starts on: drawn whole on every page, its output (and time) grew
// with the square of its length.
TEST_F(MathExports, ATallFormulaDrawsOnEachPageOnlyWhatShowsThere) {
    PdfTest::TempDir dir;
    auto expanded = [&](int rows) {
        std::string tex = "\\begin{aligned}";
        for (int i = 0; i < rows; ++i) tex += (i ? "\\\\" : "") + std::string("a &= b");
        tex += "\\end{aligned}";
        Registered r = reg(tex, true);
        EXPECT_GE(r.id, 0);
        Rendered out = render("<body>" + display_img(r) + "</body>");
        EXPECT_GE(out.pages, 1) << out.error;
        PdfTest::write_file(dir.file("in.pdf"), out.pdf);
        PdfTest::CommandResult c = PdfTest::run("qpdf --qdf --object-streams=disable '" + dir.file("in.pdf") + "' '" +
                                                dir.file("out.pdf") + "'");
        EXPECT_EQ(c.status, 0) << c.output;
        std::ifstream in(dir.file("out.pdf"), std::ios::binary);
        return std::make_pair(out.pages, std::string((std::istreambuf_iterator<char>(in)), {}));
    };
    const auto [short_pages, short_pdf] = expanded(10);
    const auto [tall_pages, tall_pdf] = expanded(400);
    EXPECT_EQ(short_pages, 1);
    EXPECT_GE(tall_pages, 6);
    // Three glyphs a row; a row cut by a page end is drawn on both pages.
    const std::size_t per_row = count(short_pdf, " Do\n") / 10;
    EXPECT_EQ(per_row, 3u);
    EXPECT_GE(count(tall_pdf, " Do\n"), 400 * per_row);
    EXPECT_LE(count(tall_pdf, " Do\n"), (400 + 8 * static_cast<std::size_t>(tall_pages)) * per_row);
    EXPECT_EQ(count(tall_pdf, "/ActualText"), 1u);
    // The source is text on the page where the formula starts.
    std::string text = check_pdf_and_extract(tall_pdf, "tall formula");
    EXPECT_NE(text.find("\\begin{aligned}a &= b\\\\a &= b"), std::string::npos) << text;
}

TEST(MathGraphics, InkReplacesOnlyBlack) {
    const float base[6] = {1, 0, 0, -1, 0, 800};
    auto with = [&](tex::color c) {
        return page_content([&](HPDF_Page page, HPDF_Font) {
            PdfEngine::Graphics2D_hpdf g(page, base);
            g.ink = 0xFF0000FF;
            g.setColor(c);
            g.fillRect(1, 1, 5, 5);
        });
    };
    EXPECT_NE(with(tex::BLACK).find("0 0 1 rg"), std::string::npos);
    EXPECT_NE(with(0xFF00FF00).find("0 1 0 rg"), std::string::npos);
}

TEST_F(MathExports, UnknownIdsAndEmptyWidthsDrawNothing) {
    Registered r = reg("x", false);
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    for (auto [id, width] : {std::pair{r.id + 1, r.w}, std::pair{-1, r.w}, std::pair{r.id, 0.0f}, std::pair{r.id, inf},
                             std::pair{r.id, nan}, std::pair{r.id, -inf}}) {
        std::string content =
            page_content([&](HPDF_Page page, HPDF_Font font) { dezediz_math_draw(page, font, id, 10, 10, width); });
        EXPECT_EQ(content.find("BDC"), std::string::npos) << id;
    }
    dezediz_math_draw(nullptr, nullptr, r.id, 0, 0, r.w);  // no page: nothing, no crash
}

TEST(MathGraphics, ColoursStrokesAndMatrices) {
    const float base[6] = {1, 0, 0, -1, 0, 800};
    auto with = [&](auto paint) {
        return page_content([&](HPDF_Page page, HPDF_Font) {
            PdfEngine::Graphics2D_hpdf g(page, base);
            paint(g);
        });
    };
    EXPECT_EQ(with([](auto& g) {
                  g.setColor(0x00FF0000);
                  g.fillRect(1, 1, 5, 5);
              }).find("\nf\n"),
              std::string::npos);
    std::string half = with([](auto& g) {
        g.setColor(0x80FF0000);
        g.fillRect(1, 1, 5, 5);
    });
    EXPECT_NE(half.find("1 0 0 rg"), std::string::npos);
    EXPECT_NE(half.find("\nf\n"), std::string::npos);
    std::string line = with([](auto& g) {
        g.setColor(0x00FF0000);
        g.drawLine(0, 0, 10, 10);
    });
    EXPECT_NE(line.find("1 0 0 RG"), std::string::npos);
    EXPECT_NE(line.find("\nS\n"), std::string::npos);
    EXPECT_NE(with([](auto& g) {
                  g.setStrokeWidth(0);
                  g.drawLine(0, 0, 1, 1);
              }).find("0.05 w"),
              std::string::npos);
    EXPECT_NE(with([](auto& g) {
                  g.scale(2, 2);
                  g.setStrokeWidth(1);
                  g.drawLine(0, 0, 1, 1);
              }).find("2 w"),
              std::string::npos);
    // A rotation about a pivot leaves the pivot in place.
    std::string rotated = with([](auto& g) {
        g.rotate(0.7f, 30, 40);
        g.fillRect(30, 40, 5, 5);
    });
    EXPECT_NE(rotated.find("30 760 m"), std::string::npos) << rotated;
    // Negative radii give square corners.
    std::string square = with([](auto& g) { g.fillRoundRect(0, 0, 10, 10, -4, -6); });
    EXPECT_NE(square.find("0 800 m"), std::string::npos) << square;
}

TEST(MathGraphics, FontsByFamilyAndFile) {
    using PdfEngine::latin_font_file;
    struct Case {
        const char* name;
        int style;
        const char* file;
    } cases[] = {{"Serif", 0, "DejaVuSerif.ttf"},
                 {"SansSerif", 3, "DejaVuSans-BoldOblique.ttf"},
                 {"SansSerif", 2, "DejaVuSans-Oblique.ttf"},
                 {"Monospace", 1, "DejaVuSansMono.ttf"},
                 {"TT", 0, "DejaVuSansMono.ttf"},
                 {"abc", 1, "DejaVuSerif-Bold.ttf"},
                 {"SansMono", 0, "DejaVuSansMono.ttf"}};
    for (const Case& c : cases)
        EXPECT_EQ(latin_font_file("/nonexistent", c.name, c.style),
                  std::string("/usr/share/fonts/truetype/dejavu/") + c.file)
            << c.name;
    PdfEngine::Font_hpdf missing("/nonexistent/font.ttf", "", 0, 10), same("/nonexistent/font.ttf", "Serif", 0, 10);
    EXPECT_EQ(missing.loaded, nullptr);
    EXPECT_TRUE(missing == same);  // families are not compared
    auto layout = tex::TextLayout::create(U"abc", std::make_shared<PdfEngine::Font_hpdf>(missing));
    tex::Rect r;
    layout->getBounds(r);
    EXPECT_EQ(r.w, 0);
}

TEST(MathGraphics, AFontFileIsReadOncePerProcess) {
    TempDir dir;
    const std::string path = dir.file("late.ttf");
    PdfEngine::Font_hpdf before(path, "", 0, 10);
    EXPECT_EQ(before.loaded, nullptr);
    std::stringstream bytes;
    bytes << std::ifstream("/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf", std::ios::binary).rdbuf();
    write_file(path, bytes.str());
    PdfEngine::Font_hpdf after(path, "", 0, 10);
    EXPECT_EQ(after.loaded, nullptr);  // a failed file is not tried again
    const std::string serif = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";
    PdfEngine::Font_hpdf a(serif, "", 0, 10), b(serif, "Serif", 0, 12);
    ASSERT_NE(a.loaded, nullptr);
    EXPECT_EQ(a.loaded, b.loaded);  // sizes and families share one loaded file
    EXPECT_FALSE(a == b);           // but differ in size
}

// The resource search of a program, run in a fresh process with only the
// given environment changes; "" unsets a variable.
CommandResult probe(const std::string& tmpdir, const std::string& res) {
    std::string cmd = "env -u QUENZA_MATH_RES";
    cmd += tmpdir.empty() ? " -u TMPDIR" : " TMPDIR='" + tmpdir + "'";
    if (!res.empty()) cmd += " QUENZA_MATH_RES='" + res + "'";
    return run(cmd + " " QUENZA_BIN_DIR "/../tests/math_probe");
}

TEST(MathResources, SearchAndExtractionInAProgram) {
    TempDir tmp;
    // Nothing installed: the embedded directory is written under TMPDIR.
    CommandResult fresh = probe(tmp.path().string(), "");
    EXPECT_EQ(fresh.output, "available=1,1 id=0\n");
    std::vector<std::string> made;
    for (const auto& e : std::filesystem::directory_iterator(tmp.path())) made.push_back(e.path().filename());
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].rfind("quenza-mathres-", 0), 0u);
    // A second program reuses it.
    EXPECT_EQ(probe(tmp.path().string(), "").output, "available=1,1 id=0\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path()), {}), 1);
    // QUENZA_MATH_RES names a root: nothing is extracted.
    TempDir other;
    EXPECT_EQ(probe(other.path().string(), QUENZA_SOURCE_DIR "/data/math_res").output, "available=1,1 id=0\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(other.path()), {}), 0);
    // A root that cannot be found or made: one message, math stays off.
    EXPECT_EQ(probe(tmp.file("missing"), tmp.file("nothing")).output,
              "quenza: math resources not found, math rendering disabled\navailable=0,0 id=-1\n");
}

TEST(MathResources, MarkedRoots) {
    TempDir dir;
    std::string root = dir.file("root"), hollow = dir.file("hollow"), linked = dir.file("linked");
    mkdir(root.c_str(), 0700);
    mkdir(hollow.c_str(), 0700);
    mkdir(linked.c_str(), 0700);
    write_file(root + "/" + tex::ROOT_MARKER, "");
    mkdir((hollow + "/" + tex::ROOT_MARKER).c_str(), 0700);
    ASSERT_EQ(symlink((root + "/" + tex::ROOT_MARKER).c_str(), (linked + "/" + tex::ROOT_MARKER).c_str()), 0);
    EXPECT_EQ(PdfEngine::marked_resource_root(""), "");
    EXPECT_EQ(PdfEngine::marked_resource_root(dir.file("missing")), "");
    EXPECT_EQ(PdfEngine::marked_resource_root(hollow), "");
    EXPECT_EQ(PdfEngine::marked_resource_root(root), root);
    EXPECT_EQ(PdfEngine::marked_resource_root(linked), linked);
}

TEST(MathResources, ExtractionIsPrivateAndReused) {
    TempDir dir;
    std::string first = PdfEngine::extract_math_resources(dir.path().string());
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.rfind(dir.path().string() + "/quenza-mathres-", 0), 0u);
    struct stat st {};
    ASSERT_EQ(stat(first.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(PdfEngine::marked_resource_root(first), first);
    std::ifstream readme(first + "/README");
    EXPECT_TRUE(readme.good());
    // A damaged file is put right; the directory is the same.
    write_file(first + "/README", "changed");
    EXPECT_EQ(PdfEngine::extract_math_resources(dir.path().string()), first);
    std::stringstream text;
    text << std::ifstream(first + "/README").rdbuf();
    EXPECT_NE(text.str(), "changed");
    // A directory others can reach, or a link in its place, is refused.
    chmod(first.c_str(), 0755);
    EXPECT_EQ(PdfEngine::extract_math_resources(dir.path().string()), "");
    TempDir other;
    std::string name = first.substr(first.rfind('/') + 1);
    ASSERT_EQ(symlink(dir.path().c_str(), (other.path() / name).c_str()), 0);
    EXPECT_EQ(PdfEngine::extract_math_resources(other.path().string()), "");
}

TEST_F(MathExports, SamplePageCarriesTheSources) {
    ASSERT_EQ(dezediz_math_available(), 1);
    std::string html = "<html><body>";
    std::vector<std::string> sources = samples();
    ASSERT_EQ(sources.size(), 30u);
    for (const std::string& s : sources) {
        Registered r = reg(s, true);
        ASSERT_GE(r.id, 0) << s;
        html += display_img(r);
    }
    // Inline formulas sit on the line's baseline, lowered by their depth.
    const char* inline_sources[] = {"a^2 + b^2 = c^2", "\\frac{1}{2}", "\\sum_{i=1}^n x_i", "f'(x)"};
    html += "<p style=\"font-size:11pt\">Inline: ";
    for (const char* s : inline_sources) {
        Registered r = reg(s, false);
        ASSERT_GE(r.id, 0) << s;
        char buf[256];
        std::snprintf(
            buf, sizeof buf,
            "<img class=\"math\" src=\"math:%d\" style=\"width:%.2fpx;height:%.2fpx;vertical-align:-%.2fpx\"/> and ",
            r.id, r.w, r.h, r.d);
        html += buf;
        sources.push_back(s);
    }
    html += "text after.</p></body></html>";
    Rendered out = render(html);
    ASSERT_GE(out.pages, 1) << out.error;
    if (const char* keep = std::getenv("MATH_SAMPLE_PDF")) write_file(keep, out.pdf);
    // Copying a formula out of the PDF gives its TeX source.
    std::string text = check_pdf_and_extract(out.pdf, "math samples");
    for (const std::string& s : sources) EXPECT_NE(text.find(s), std::string::npos) << s;
}
