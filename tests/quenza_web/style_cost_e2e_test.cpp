// Small style sheets that cost the layout engine far more than their size,
// sent as custom CSS or in a style element of the document, to the real
// quenza-web over HTTP and to print-pdf: each renders, what was too costly
// left out with a line on standard error.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "e2e_server.hpp"

namespace {

using namespace E2E;

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

struct Shape {
    std::string name, markdown, css;
    std::string left_out;  // the line that says what went
};

std::vector<Shape> shapes() {
    // A selector that the engine matches by trying every choice of
    // ancestors, over 100 nested quotes: 276 bytes held a render for its
    // whole time limit.
    const Shape nested{"nested quotes", repeat("> ", 100) + "x\n", ".nope" + repeat(" blockquote", 5) + " p{color:red}",
                       "quenza: 1 style selectors left out"};
    // A value within every limit of one value (51 KB, 511 substitutions),
    // substituted again for each of 16 declarations at each of 3,000
    // paragraphs: gigabytes.
    std::string chain = ":root{--v0:\"" + std::string(98, 'a') + "\";";
    for (int i = 1; i <= 9; ++i)
        chain +=
            "--v" + std::to_string(i) + ":var(--v" + std::to_string(i - 1) + ") var(--v" + std::to_string(i - 1) + ");";
    chain += "}\np{";
    for (const char* property : {"font-family", "content", "quotes", "counter-reset", "counter-increment",
                                 "list-style-type", "text-decoration", "cursor", "background-image", "border-image",
                                 "clip", "grid-area", "transition", "animation", "filter", "mask"})
        chain += std::string(property) + ":var(--v9);";
    chain += "}\n";
    std::string paragraphs;
    for (int i = 0; i < 3000; ++i) paragraphs += "Paragraph " + std::to_string(i) + ".\n\n";
    const Shape uses{"a value used at every paragraph", paragraphs, chain, "quenza: 16 style declarations left out"};

    // A structural pseudo-class tested at every earlier sibling: the cube
    // of the number of items (6,035 bytes of Markdown as a style element).
    const Shape last_child{"last child, then every item", repeat("-\n", 3000), "li:last-child~li{}",
                           "quenza: 1 style selectors left out: matching them would take too long"};
    // A hundred cheap rules that each walk the siblings at every item.
    const Shape of_type{"100 rules of the first of its type", repeat("-\n", 4000), repeat("li:first-of-type{}\n", 100),
                        "style selectors left out: matching them would take too long on this document"};
    // A rule the engine reads as "every quote": it would hide them all.
    const Shape unreadable{"a selector the engine cannot read", "> Quoted words stay\n\nBetween.\n\n> Another quote\n",
                           "blockquote:not(:has(p)) { display: none }",
                           "quenza: 1 style selectors left out: the layout engine cannot read them"};

    // Two neighbours of one list left out, each too costly: the rest of the
    // sheet was once handed on a second time, with the second of them.
    const Shape pair{"two neighbouring costly selectors", repeat("-\n", 3000), "li:last-child~li, li:last-child~li{}",
                     "quenza: 2 style selectors left out: matching them would take too long"};
    // Once counting has spent the budget, both selectors of every further
    // rule go: neighbours in many lists.
    std::string fifty;
    for (int i = 0; i < 50; ++i) fifty += "li:last-child~li.x" + std::to_string(i) + ", li:last-child~li{}\n";
    const Shape pairs{"fifty rules of neighbouring costly selectors", repeat("-\n", 600), fifty,
                      "quenza: 71 style selectors left out: matching them would take too long"};
    // A code theme's rules grouped with ":is(pre, .highlight)", which the
    // engine splits at its comma into two selectors it cannot read, on a
    // 46 KB manual of code.
    std::string theme;
    for (const char* token : {"k",  "kc", "kd", "kn", "kp", "kr", "kt", "s",  "s1", "s2", "sb", "sc", "sd", "se", "sh",
                              "si", "sx", "sr", "ss", "c",  "c1", "cm", "cp", "cs", "ch", "n",  "na", "nb", "nc", "nd",
                              "ne", "nf", "nl", "nn", "no", "nt", "nv", "nx", "bp", "o",  "ow", "p",  "m",  "mi", "mf",
                              "mh", "mo", "il", "gd", "gi", "ge", "gs", "gh", "gu", "gp", "gt", "err"})
        theme += std::string(":is(pre, .highlight) :where(code) span.") + token + "{color:#a05}\n";
    std::string manual = "# A code manual\n\n";
    for (int i = 0; manual.size() < 46000; ++i)
        manual += "## Section " + std::to_string(i) +
                  "\n\nWords about the example.\n\n```python\ndef fetch(session, url, retries=3):\n"
                  "    for attempt in range(retries):\n        response = session.get(url, timeout=10)\n"
                  "        if response.status_code == 200:\n            return response.json()  # parsed\n"
                  "    raise RuntimeError(f\"failed: {url}\")\n```\n\n```cpp\ntemplate <typename T>\n"
                  "T sum_of_squares(const std::vector<T>& values) {\n    T total{};\n"
                  "    for (const T& v : values) total += v * v;\n    return total;\n}\n```\n\n";
    const Shape code_theme{"a code theme grouped with :is()", manual, theme,
                           "quenza: 114 style selectors left out: the layout engine cannot read them"};

    std::vector<Shape> out;
    for (const Shape& s : {nested, uses, last_child, of_type, unreadable, pair, pairs, code_theme}) {
        out.push_back({s.name + " through custom CSS", s.markdown, s.css, s.left_out});
        out.push_back({s.name + " in a style element", "<style>" + s.css + "</style>\n" + s.markdown, "", s.left_out});
    }
    return out;
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Over HTTP: a PDF, not the 503 of a render that ran out of time.
TEST(StyleCostE2E, ServiceRendersCostlyStyles) {
    Server s;
    ASSERT_NE(s.port(), 0) << s.err_log();
    for (const Shape& shape : shapes()) {
        const fs::path doc = s.dir() / "doc.md", css = s.dir() / "custom.css";
        std::ofstream(doc) << shape.markdown;
        std::ofstream(css) << shape.css;
        const std::size_t before = count(s.err_log(), shape.left_out);
        const Reply r = s.curl("-F " + quote("markdown=<" + doc.string()) +
                               (shape.css.empty() ? "" : " -F " + quote("custom_css=<" + css.string())));
        EXPECT_EQ(r.status, 200) << shape.name << ": " << r.body;
        EXPECT_TRUE(r.body.starts_with("%PDF-")) << shape.name;
        EXPECT_EQ(count(s.err_log(), shape.left_out), before + 1) << shape.name << ": " << s.err_log();
    }
}

// print-pdf, in at most 600 MB of address space.
TEST(StyleCostE2E, PrintPdfRendersCostlyStyles) {
    char tmpl[] = "/tmp/style-cost-e2e-XXXXXX";
    const fs::path dir = mkdtemp(tmpl);
    for (const Shape& shape : shapes()) {
        const fs::path doc = dir / "doc.md", css = dir / "custom.css", pdf = dir / "doc.pdf";
        std::ofstream(doc) << shape.markdown;
        std::ofstream(css) << shape.css;
        fs::remove(pdf);
        const auto [out, rc] = shell("ulimit -v 600000; " + quote(std::string(QUENZA_BIN_DIR) + "/print-pdf") +
                                     (shape.css.empty() ? "" : " --custom-css " + quote(css.string())) + " " +
                                     quote(doc.string()) + " " + quote(pdf.string()) + " 2>&1");
        EXPECT_EQ(rc, 0) << shape.name << ": " << out;
        EXPECT_TRUE(slurp(pdf).starts_with("%PDF-")) << shape.name;
        EXPECT_NE(out.find(shape.left_out), std::string::npos) << shape.name << ": " << out;
    }
    fs::remove_all(dir);
}

// Real documents (this repository's own; the README in every bundled style), with
// sibling rules that find their heading at once, a manual of 40 sections
// with them, and a book of 7,000 paragraphs indented after its title:
// print-pdf leaves nothing out and says nothing of it.
TEST(StyleCostE2E, RealDocumentsKeepEveryRule) {
    char tmpl[] = "/tmp/style-cost-e2e-XXXXXX";
    const fs::path dir = mkdtemp(tmpl);
    const fs::path source(QUENZA_SOURCE_DIR);
    const fs::path css = dir / "custom.css", book_css = dir / "book.css", pdf = dir / "doc.pdf";
    std::ofstream(css) << "h2 ~ h3 ~ h4 ~ p { color: #333 } h2 ~ h3 ~ p { color: #222 } h1 ~ p { text-indent: 2em }\n"
                          "h2 ~ ul li em { color: #a00 } h2 ~ p { margin-top: 0.5em } p + p { text-indent: 1em }\n"
                          "li:first-child, tr:nth-child(2n) td, p:not(.lead):first-of-type { color: #111 }\n";
    std::ofstream(book_css) << "h1 ~ p { text-indent: 2em }\n";
    std::string manual;
    for (int s = 1; s <= 40; ++s)
        manual += "## Section " + std::to_string(s) + "\n\nWhat it is about.\n\n### Setting up\n\nFirst steps.\n\n" +
                  "#### Details\n\nOne detail.\n\nAnother, with *stress*.\n\n";
    std::string book = "# A book\n\n";
    for (int p = 0; p < 7000; ++p) book += "Paragraph " + std::to_string(p) + " of the book.\n\n";
    std::ofstream(dir / "manual.md") << manual;
    std::ofstream(dir / "book.md") << book;
    struct Case {
        fs::path doc, css;
        std::vector<std::string> styles;
    };
    const std::vector<std::string> every{"default", "book", "dark", "sepia"};
    std::vector<Case> cases{
        {source / "README.md", css, every}, {dir / "manual.md", css, every}, {dir / "book.md", book_css, {"book"}}};
    for (const auto& entry : fs::directory_iterator(source / "docs"))
        if (entry.path().extension() == ".md") cases.push_back({entry.path(), css, {"default"}});
    for (const Case& c : cases)
        for (const std::string& style : c.styles) {
            const std::string what = c.doc.filename().string() + " in " + style;
            fs::remove(pdf);
            const auto [out, rc] =
                shell(quote(std::string(QUENZA_BIN_DIR) + "/print-pdf") + " --style " + style + " --custom-css " +
                      quote(c.css.string()) + " " + quote(c.doc.string()) + " " + quote(pdf.string()) + " 2>&1");
            EXPECT_EQ(rc, 0) << what << ": " << out;
            EXPECT_TRUE(slurp(pdf).starts_with("%PDF-")) << what;
            EXPECT_EQ(out.find("left out"), std::string::npos) << what << ": " << out;
        }
    fs::remove_all(dir);
}

}  // namespace
