// Bounds on what var() substitution may produce, on style texts and on
// whole renders.
#include "test_support.hpp"

#include <pdf_engine/custom_properties.hpp>

#include <gtest/gtest.h>

using namespace PdfEngine;
using namespace PdfTest;

namespace {

// :root{--v1: var(--v0) var(--v0); ... --vN: ...; --v0: x}, each property
// twice the one before.
std::string doubling_chain(int depth, const std::string& first = "x") {
    std::string css = ":root{";
    for (int i = 1; i <= depth; ++i)
        css += "--v" + std::to_string(i) + ": var(--v" + std::to_string(i - 1) + ") var(--v" +
               std::to_string(i - 1) + ");";
    return css + "--v0: " + first + ";}";
}

// --c1: var(--c0) ... --cN: var(--cN-1), each using the one before once.
std::string linear_chain(int length) {
    std::string css = ":root{--c0: #123456;";
    for (int i = 1; i <= length; ++i)
        css += "--c" + std::to_string(i) + ": var(--c" + std::to_string(i - 1) + ");";
    return css + "}";
}

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST(CustomProperties, StyleSheetsBounded) {
    const std::string kilobyte(1024, 'k');
    std::string many_uses;
    for (int i = 0; i < 20; ++i) many_uses += "h" + std::to_string(i) + "{border: var(--wide)}";
    struct Case {
        const char* what;
        std::string css;
        std::vector<std::string> kept, dropped;
    } cases[] = {
        {"doubling chain: cut where it passes 1024 substitutions, and what uses it",
         doubling_chain(25) + " p{content: var(--v25)} a{color: red}",
         {"--v0: x", "--v9: var(--v8)", "a{color: red}"},
         {"--v10:", "--v25:", "content"}},
        {"a value past 64 KB", ":root{--k: " + kilobyte + "; --big: " + repeat("var(--k) ", 70) + "}", {"--k:"},
         {"--big:"}},
        {"doubling chain of empty values", doubling_chain(25, "") + " p{content: var(--v25)}", {"--v8:"},
         {"--v20:", "content"}},
        {"cycles, of one property, of two and through a fallback, are invalid, as is what uses them",
         ":root{--a: var(--b); --b: var(--a); --s: var(--s); --f: var(--x, var(--f)); --ok: red} "
         "p{color: var(--a); background: var(--ok)}",
         {"--ok: red", "background: var(--ok)"},
         {"--a:", "--b:", "--s:", "--f:", "color:"}},
        {"a fallback makes a use of an invalid property valid", ":root{--s: var(--s)} p{color: var(--s, blue)}",
         {"color: var(--s, blue)"},
         {"--s:"}},
        {"references as the layout engine reads them: in quotes, split by comments, other letter case",
         ":root{--q: \"var(--q)\"; --c: va/**/r(--c); --U: var(--u); --keep: 'a;b' var(--ok)}",
         {"--keep: 'a;b' var(--ok)"},
         {"--q:", "--c:", "--U:"}},
        {"a long legitimate chain and a wide value stay",
         linear_chain(200) + " p{color: var(--c200)} :root{--k: " + kilobyte + "; --wide: " +
             "var(--k) var(--k) var(--k) var(--k)}",
         {"--c200: var(--c199)", "color: var(--c200)", "--wide:"},
         {}},
        {"more than 1024 substitutions in one value",
         ":root{--k: x; --m: " + repeat("var(--k) ", 40) + "; --n: " + repeat("var(--m) ", 30) + "}",
         {"--m: var(--k)"},
         {"--n:"}},
        {"the document's total: uses past 1 MB are dropped",
         ":root{--k: " + kilobyte + "; --wide: " + repeat("var(--k) ", 60) + "} " + many_uses,
         {"h0{border: var(--wide)}", "h10{border: var(--wide)}", "h19{"},
         {"h19{border"}},
    };
    for (const Case& c : cases) {
        const std::string out = bound_style_sheet(c.css);
        for (const std::string& k : c.kept) EXPECT_TRUE(has(out, k)) << c.what << ": " << k << " kept";
        for (const std::string& d : c.dropped) EXPECT_FALSE(has(out, d)) << c.what << ": " << d << " dropped";
    }
}

// The layout engine substitutes a value again at every element its rule
// styles, for every declaration: a 62 KB value within every limit of one
// value, used by declarations of a rule for 3,000 paragraphs, made it
// copy gigabytes. Uses past the document's 64 MB go, in the order they stand;
// the definitions, on one element, stay.
TEST(CustomProperties, UsesAtEveryElementBounded) {
    const std::string css =
        doubling_chain(9, std::string(100, 'a')) + " p{" + repeat("font-family: var(--v9);", 8) + "}";
    const struct {
        std::size_t paragraphs, kept;
    } cases[] = {{3000, 0}, {100, 8}, {200, 5}};
    for (const auto& c : cases) {
        CustomProperties properties({}, [&](std::string_view selectors) {
            return selectors.find('p') != std::string_view::npos ? c.paragraphs : std::size_t(1);
        });
        const std::string out = properties.bound(css, "").css;
        std::size_t uses = 0;
        for (std::size_t at = out.find("font-family"); at != std::string::npos; at = out.find("font-family", at + 1))
            ++uses;
        EXPECT_EQ(uses, c.kept) << c.paragraphs << " paragraphs";
        EXPECT_TRUE(has(out, "--v9: var(--v8) var(--v8);")) << c.paragraphs << " paragraphs";
        EXPECT_EQ(properties.dropped(), 8 - c.kept) << c.paragraphs << " paragraphs";
    }
}

// The style elements and style attributes of a document are judged with
// the style sheet, as its HTML parser hands them on (character references
// decoded); only texts that lose a declaration are written again.
TEST(CustomProperties, DocumentStyleTextsBounded) {
    CustomProperties properties;
    const std::string html =
        "<html><head><style>" + doubling_chain(20) +
        "</style></head><body><div style=\"--d: var&#40;--d) ; color: red\">"
        "<p style='border: var(--v20)' class=\"x\">a &amp; b</p><p style=\"--ok: var(--v2)\">c</p></div></body></html>";
    const BoundedStyles out = properties.bound("p{background: var(--v19); color: var(--v3)}", html);
    EXPECT_EQ(out.css, "p{; color: var(--v3)}");
    EXPECT_TRUE(has(out.html, "--v5: var(--v4) var(--v4);")) << out.html;
    EXPECT_FALSE(has(out.html, "--v19:")) << out.html;
    EXPECT_TRUE(has(out.html, "<div style=\" ; color: red\">")) << out.html;
    EXPECT_TRUE(has(out.html, "<p style=\"\" class=\"x\">a &amp; b</p>")) << out.html;
    EXPECT_TRUE(has(out.html, "<p style=\"--ok: var(--v2)\">c</p>")) << out.html;
    EXPECT_GT(properties.dropped(), 10u);

    CustomProperties plain;
    const std::string untouched = "<p style=\"color: red\">&#39;var&#39; is no reference</p>";
    EXPECT_EQ(plain.bound("p{--a: 1px}", untouched).html, untouched);
}

// A sheet imported while the document is parsed cannot take back what was
// handed on before it: its definitions are dropped when they would take a
// kept declaration past the limits, also one of a document that was not read
// at first because it holds no reference.
TEST(CustomProperties, ImportedSheetsJudgedWithTheDocument) {
    const std::string large = ":root{--c: " + std::string(40000, 'c') + "}";
    CustomProperties properties;
    properties.bound("p{color: var(--c) var(--c)}", "");
    EXPECT_EQ(properties.bound_imported(large + " h1{color: var(--t)}"), ":root{} h1{color: var(--t)}");
    EXPECT_EQ(properties.bound_imported(":root{--t: red}"), ":root{--t: red}");

    CustomProperties unread;
    const std::string document = "<style>" + large + "</style>";  // read again at the first import
    unread.bound("", document);
    EXPECT_EQ(unread.bound_imported("p{a: var(--c) var(--c)} q{a: var(--c)}"), "p{} q{a: var(--c)}");
    EXPECT_EQ(unread.bound_imported(":root{--c: var(--c)}"), ":root{}");
}

// End to end through the engine: a deep doubling chain, a cycle (which used
// to never finish) and import chains that import themselves or double at
// every step (which overflowed the stack or never finished) all give a PDF;
// what a short chain substitutes still prints.
TEST(CustomProperties, RendersFinish) {
    TempDir dir;
    write_file(dir.file("self.css"), "@import url(self.css);\np::after{content: \" self\"}");
    for (int i = 0; i < 30; ++i)
        write_file(dir.file("d" + std::to_string(i) + ".css"),
                   "@import url(d" + std::to_string(i + 1) + ".css);\n@import url(d" + std::to_string(i + 1) +
                       ".css);\n");
    write_file(dir.file("d30.css"), "h1{color: red}");
    RenderOptions options;
    options.base = dir.path().string();
    options.css = doubling_chain(25, "\"Q\"") + " p::before{content: var(--v25)} :root{--w0: \"OK-\"; --w1: var(--w0)}" +
                  " h1::before{content: var(--w1)} :root{--s: var(--s)} h1{color: var(--s)}";
    const Rendered r = render(
        "<html><head><style>@import url(self.css); @import url(d0.css);</style></head>"
        "<body><h1>Title</h1><p style=\"--x: var(--x) var(--x); color: var(--x)\">Text</p></body></html>",
        options);
    ASSERT_EQ(r.pages, 1) << r.error;
    const std::string text = check_pdf_and_extract(r.pdf, "custom-properties");
    EXPECT_TRUE(has(text, "OK-Title")) << text;
    EXPECT_TRUE(has(text, "Text")) << text;
    EXPECT_FALSE(has(text, "Q")) << text;
}
