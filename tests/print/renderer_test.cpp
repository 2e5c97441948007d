#include <gtest/gtest.h>

#include <print/math.hpp>
#include <print/renderer.hpp>
#include <print/styles.hpp>

#include <hyphen/dictionary.hpp>
#include <lorimel/embed_store.hpp>
#include <lorimel/html.hpp>
#include <lorimel/palvet.hpp>
#include <util/strings.hpp>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

using Sorrel::Pdf::Error;
using Sorrel::Pdf::Renderer;
using Sorrel::Pdf::RenderResult;

namespace {

int no_math() { return 0; }
int no_register(const char*, int, float*, float*, float*, float, float) { return -1; }

class PrintRenderer : public ::testing::Test {
protected:
    Sorrel::Pdf::ScopedMathEngine math_{{no_math, no_register}};
    Renderer r;
    std::vector<std::string> temp;
    PrintRenderer() { r.options.gfm = true; }
    RenderResult render(const std::string& source) { return r.render(source, "/nonexistent", temp); }
    std::string body(const std::string& source) {
        std::string html = render(source).html;
        auto start = html.find("<body>\n") + 7;
        return html.substr(start, html.rfind("\n</body>") - start);
    }
    std::string error_of(const std::string& source) {
        try {
            render(source);
        } catch (const Error& e) {
            return e.what();
        }
        return "(no error)";
    }
};

TEST_F(PrintRenderer, EmptySourceIsACompleteDocument) {
    r.style = "sepia";
    RenderResult result = render("");
    // No code, so none of the code theme's rules, and of the style's only
    // those for the elements every document has.
    EXPECT_TRUE(result.html.starts_with("<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
                                        "<title>Untitled</title>\n<style>\nbody { "))
        << result.html;
    EXPECT_TRUE(result.html.ends_with("}\n\n</style>\n</head>\n<body>\n\n</body>\n</html>")) << result.html;
    EXPECT_EQ(result.html.find("h1 {"), std::string::npos) << result.html;
    EXPECT_EQ(result.background, "#f4ecd8");
    EXPECT_EQ(result.width_mm, 210);
    EXPECT_EQ(result.height_mm, 297);
    EXPECT_EQ(result.margin_top, 20);
    EXPECT_EQ(result.margin_left, 20);
    EXPECT_EQ(result.margin_gutter, -1.0);
}

TEST_F(PrintRenderer, PageGeometryFromSizeAndMargins) {
    r.page_size = "6x9";
    r.margins = "10,20,30,40,5";
    RenderResult result = render("x");
    EXPECT_NEAR(result.width_mm, 152.4, 1e-9);
    EXPECT_NEAR(result.height_mm, 228.6, 1e-9);
    EXPECT_EQ(result.margin_top, 10);
    EXPECT_EQ(result.margin_right, 20);
    EXPECT_EQ(result.margin_bottom, 30);
    EXPECT_EQ(result.margin_left, 40);
    EXPECT_EQ(result.margin_gutter, 5);
    r.margins.reset();
    r.margin_mm = 12.5;
    result = render("x");
    EXPECT_EQ(result.margin_bottom, 12.5);
    EXPECT_EQ(result.margin_gutter, -1.0);
    r.page_size = "a9";
    EXPECT_TRUE(error_of("x").starts_with("unknown page size 'a9'"));
    r.page_size = "a4";
    r.margins = "1,2,3";
    EXPECT_TRUE(error_of("x").starts_with("margins need 1, 2, 4 or 5"));
    EXPECT_THROW(Renderer::content_width(1e300, 0, 0), std::overflow_error);
    EXPECT_FLOAT_EQ(Renderer::content_width(210, 20, 20), static_cast<float>(170 * 72 / 25.4));
}

TEST_F(PrintRenderer, HtmlInputIsOnlyImagePrepared) {
    r.style = "no-such-style";  // not looked at for HTML input
    for (const char* source : {"  <!DOCTYPE HTML><p>$x$ hyphenation</p>", "\n<html><body>t</body></html>"}) {
        r.hyphenate = true;
        RenderResult result = render(source);
        EXPECT_EQ(result.html, source);
        EXPECT_EQ(result.background, "");
    }
    r.html_input = true;
    EXPECT_EQ(render("# plain").html, "# plain");
    r.code_theme = "no-such-code-theme";
    EXPECT_TRUE(error_of("<html>").starts_with("could not load code theme 'no-such-code-theme': "));
}

TEST_F(PrintRenderer, CodeThemeChoice) {
    struct Case {
        std::optional<std::string> code_theme;
        std::optional<std::string> theme;
        const char* name;
    };
    const Case cases[] = {
        {{}, {}, "friendly"},        {"Auto", {}, "friendly"},
        {"   ", "nord", "nord"},     {" monokai ", "nord", "monokai"},
        {{}, "no-such", "friendly"}, {"Monokai", {}, "Monokai"},
    };
    for (const auto& c : cases) {
        r.code_theme = c.code_theme;
        r.theme = c.theme;
        EXPECT_EQ(r.code_theme_name(), c.name);
    }
    r.theme.reset();
    r.code_theme = "nope";
    EXPECT_TRUE(error_of("x").starts_with("could not load code theme 'nope': ")) << error_of("x");
}

// The code theme's rules in the document's style sheet: those of the classes
// its elements carry, from code blocks or from HTML written in the text.
TEST_F(PrintRenderer, CodeThemeRulesOfTheClassesInUse) {
    // The classes of the ".name {" rules of the code theme's line, the last
    // of the style sheet.
    const auto rule_classes = [&](const std::string& source) {
        const std::string html = render(source).html;
        const std::size_t stop = html.find("\n</style>"), from = html.rfind('\n', stop - 1) + 1;
        const std::string css = html.substr(from, stop - from);
        std::vector<std::string> classes;
        for (std::size_t at = css.find('.'); at != std::string::npos; at = css.find('.', at + 1)) {
            const std::size_t end = css.find(" {", at);
            const std::size_t previous = css.rfind('}', end);
            if (end != std::string::npos && (previous == std::string::npos || previous < at))
                classes.push_back(css.substr(at + 1, end - at - 1));
        }
        return classes;
    };
    Lorimel::Html all(Lorimel::theme("friendly"));
    all.css_class("Background");
    const std::string all_rules = all.style_defs();
    const std::string bg = all.css_class("Background"), keyword = all.css_class("Keyword"),
                      string = all.css_class("LiteralStringDouble");

    EXPECT_TRUE(rule_classes("Plain *text*.").empty());
    const std::vector<std::string> code = rule_classes("```python\ndef f():\n    return \"x\"\n```\n");
    const std::string code_html = body("```python\ndef f():\n    return \"x\"\n```\n");
    EXPECT_GE(code.size(), 3u);
    EXPECT_LT(code.size() * 2, std::count(all_rules.begin(), all_rules.end(), '{') + 0u);
    for (const std::string& cls : {bg, keyword, string})
        EXPECT_NE(std::find(code.begin(), code.end(), cls), code.end()) << cls;
    for (const std::string& cls : code)
        EXPECT_NE(code_html.find("class=\"" + cls + "\""), std::string::npos) << cls << " has no element";

    // HTML in the text may name a class in any of its spellings.
    for (const std::string& span : {"<span class=\"x " + keyword + "\">k</span>",
                                    "<span CLASS = '" + keyword + "'>k</span>", "<span class=" + keyword + ">k</span>"}) {
        const std::vector<std::string> raw = rule_classes("Text " + span + " here.");
        EXPECT_EQ(raw, std::vector<std::string>{keyword}) << span;
    }
    // A class written with a character reference: every rule stays.
    const std::string html = render("Text <span class=\"&#107;\">k</span>.").html;
    EXPECT_NE(html.find(all_rules), std::string::npos);
}

// The style's rules in the document's style sheet: those whose selectors
// name elements and classes the document has, from Markdown or from HTML
// in the text; a rule of several selectors stays for any of them.
TEST_F(PrintRenderer, StyleRulesOfTheElementsInUse) {
    const auto has_rule = [&](const std::string& source, const std::string& rule) {
        const std::string html = render(source).html;
        return html.substr(0, html.find("</style>")).find("\n" + rule + " {") != std::string::npos;
    };
    struct Case {
        const char* source;
        const char* rule;
        bool kept;
    } cases[] = {
        {"Text.", "p", true},
        {"Text.", "blockquote", false},
        {"> Quoted.", "blockquote", true},
        {"> Quoted.", "blockquote p", true},
        {"Text <KBD>Ctrl</KBD>.", "kbd", true},
        {"Text.", "li p", false},
        {"- item\n\n  more", "li p", true},
        // Of a group of selectors, those of elements in use stay.
        {"# Title\n\n## Part", "h1, h2", true},
        {"# Title", "h1, h2, h3", false},
        {"#### Title", "h1, h2, h3", false},
        {"Text <span class=\"toc-entry\"><a href=\"#x\">x</a></span>", ".toc-entry a", true},
        {"Text <span class=\"toc-entry\">x</span>", ".toc-entry a", false},
        {"Text <pre class=\"math\">x</pre>", "pre.math", true},
        {"Text <pre>x</pre>", "pre.math", false},
        // The HTML parser makes an img of an image element.
        {"Text <image src=\"x.png\" alt=\"x\">", "img", true},
    };
    for (const Case& c : cases) {
        // The book style has the rules of several selectors and of items'
        // paragraphs.
        r.style = "book";
        EXPECT_EQ(has_rule(c.source, c.rule), c.kept) << c.source << " / " << c.rule;
    }
    // The custom CSS stays whole.
    r.style = "default";
    r.extra_css = {"blockquote { color: red; }"};
    EXPECT_NE(render("Text.").html.find("blockquote { color: red; }"), std::string::npos);
}

TEST_F(PrintRenderer, SettingsErrorsOfStyleThemeAndLanguage) {
    r.style = "Dark";
    EXPECT_EQ(error_of("x"), "unknown style 'Dark' (available: default, book, dark, sepia)");
    r.style = "default";
    r.theme = "friendly";
    EXPECT_TRUE(error_of("x").starts_with("could not load theme 'friendly': "));
    r.theme.reset();
    r.hyphenate = true;
    r.language = "fr";
    EXPECT_EQ(error_of("x"), "no embedded hyphenation patterns for 'fr' (available: en, es)");
    r.language = "EN_us";
    EXPECT_EQ(error_of("x"), "(no error)");
}

TEST_F(PrintRenderer, TaskBoxesAndTitle) {
    std::string html = render("# A *b*\n\n- [x] done\n- [ ] open\n\n## Second\n").html;
    EXPECT_NE(html.find("<title>A b</title>"), std::string::npos) << html;
    EXPECT_NE(html.find("<li class=\"task-list-item\"><span class=\"task-box\">\u2611</span> done</li>"),
              std::string::npos)
        << html;
    EXPECT_NE(html.find("<li class=\"task-list-item\"><span class=\"task-box\">\u2610</span> open</li>"),
              std::string::npos)
        << html;
    EXPECT_NE(render("no heading\n").html.find("<title>Untitled</title>"), std::string::npos);
    EXPECT_EQ(Renderer::document_title("<h2 id=\"x\">\n <a>T</a> &amp; U\n</h3>"), "T &amp; U");
    EXPECT_EQ(Renderer::document_title("<hr><h1>open <h2>never closed"), "Untitled");
    EXPECT_EQ(Renderer::document_title("<h7>x</h7><h3>y</h3>"), "y");
    // A YAML header opening the document is shown as YAML code, not as a
    // rule over a heading of its keys that would become the title.
    struct Case {
        const char* source;
        const char* title;
        bool code;
    } cases[] = {
        {"---\ntitle: Notes\ntags: [a, b]\n---\n\ntext\n", "Untitled", true},
        {"\xEF\xBB\xBF---\r\ntitle: Notes\r\n---\r\n# Real\n", "Real", true},
        {"---\ntitle: Notes\n---\n# Real\n\n---\nk: v\n---\n", "Real", true},
        // Not a header: a rule and a setext heading, as Markdown reads them.
        {"---\nJust a line\n---\n", "Just a line", false},
        {"text\n\n---\ntitle: Notes\n---\n", "title: Notes", false},
    };
    for (const Case& c : cases) {
        const std::string doc = render(c.source).html;
        EXPECT_NE(doc.find(std::string("<title>") + c.title + "</title>"), std::string::npos) << c.source << doc;
        EXPECT_EQ(doc.find("<pre") != std::string::npos, c.code) << c.source << doc;
    }
}

TEST_F(PrintRenderer, LeadingByteOrderMarkIsNoText) {
    std::string html = render("\xEF\xBB\xBF# Title\n\ntext \xEF\xBB\xBF inside\n").html;
    EXPECT_NE(html.find("<h1"), std::string::npos) << html;
    EXPECT_NE(html.find("<title>Title</title>"), std::string::npos) << html;
    EXPECT_NE(html.find("text \xEF\xBB\xBF inside"), std::string::npos) << "only the first is a mark";
    EXPECT_EQ(render("\xEF\xBB\xBF<!DOCTYPE html><p>as written</p>").html, "<!DOCTYPE html><p>as written</p>");
}

// The soft hyphens of a word, as the dictionary gives its break points.
std::string hyphenated(const std::string& word) {
    auto breaks = Hyphen::Dictionary::for_language("en").hyphenate(word);
    std::string out;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (std::find(breaks.begin(), breaks.end(), static_cast<std::int32_t>(i)) != breaks.end()) out += "&#173;";
        out += word[i];
    }
    return out;
}

TEST_F(PrintRenderer, SoftHyphensOnlyInText) {
    ASSERT_NE(hyphenated("hyphenation"), "hyphenation");
    const std::string h = hyphenated("hyphenation");
    struct Case {
        std::string body;
        std::string expected;
    };
    const Case cases[] = {
        {"<p>hyphenation</p>", "<p>" + h + "</p>"},
        {"<p>Hyphenation word</p>", "<p>Hyphenation word</p>"},
        {"<p class=\"hyphenation\">x</p>", "<p class=\"hyphenation\">x</p>"},
        {"<a title=\"a > hyphenation\">x</a>", "<a title=\"a > hyphenation\">x</a>"},
        {"<pre>hyphenation</pre> hyphenation", "<pre>hyphenation</pre> " + h},
        {"<code class=\"b\">hyphenation<i>hyphenation</i></code>",
         "<code class=\"b\">hyphenation<i>hyphenation</i></code>"},
        {"<style>hyphenation", "<style>hyphenation"},
        {"<CODE>hyphenation</CODE>", "<CODE>" + h + "</CODE>"},
        {"<span class=\"math\">hyphenation<span>x</span>hyphenation</span>hyphenation",
         "<span class=\"math\">hyphenation<span>x</span>hyphenation</span>" + h},
        {"<span class=\"math block\">hyphenation", "<span class=\"math block\">hyphenation"},
        {"&amp;hyphenation &#8212;hyphenation", "&amp;" + h + " &#8212;" + h},
        {"&hyphenationx;", "&" + h + "x;"},
        {"hyph3nation", "hyph3" + hyphenated("nation")},
        {"word hyphenation", "word " + h},
    };
    for (const auto& c : cases) EXPECT_EQ(Renderer::hyphenate_html(c.body, "en"), c.expected) << c.body;
    r.hyphenate = true;
    std::string out = body("A hyphenation test with `hyphenation` code.\n");
    EXPECT_EQ(out, "<p>A " + h + " test with <code>hyphenation</code> code.</p>\n");
}

// Footnote references side by side are set apart by a comma outside their
// links, so that "[^1][^2]" does not read as reference twelve; references
// with anything between them stay as they are.
TEST_F(PrintRenderer, AdjacentFootnoteReferencesAreSeparated) {
    const std::string out = body("a[^1][^2][^3] b[^1] [^2]\n\n[^1]: x\n[^2]: y\n[^3]: z\n");
    const std::string first = out.substr(0, out.find("</p>"));
    EXPECT_NE(first.find(">1</a></sup><sup class=\"footnote-sep\">,</sup><sup class=\"footnote-ref\"><a href=\"#fn-2\""),
              std::string::npos)
        << first;
    EXPECT_NE(first.find(">2</a></sup><sup class=\"footnote-sep\">,</sup><sup class=\"footnote-ref\"><a href=\"#fn-3\""),
              std::string::npos)
        << first;
    EXPECT_NE(first.find("</sup> <sup class=\"footnote-ref\">"), std::string::npos) << first;
    std::size_t separators = 0;
    for (std::size_t at = 0; (at = out.find("footnote-sep", at)) != std::string::npos; ++at) ++separators;
    EXPECT_EQ(separators, 2u) << out;
}

TEST_F(PrintRenderer, ExtraCssComesLastAndCannotEscapeTheStyleElement) {
    r.extra_css = {"body { background-color: #abcdef } </style><script>x</script>"};
    RenderResult result = render("text");
    EXPECT_EQ(result.background, "#abcdef");
    EXPECT_EQ(result.html.find("</style><script>"), std::string::npos);
    EXPECT_EQ(result.html.find("</style>"), result.html.rfind("</style>"));
}

// Line ends alone between two block tags make elements that lay out as
// nothing; they go, but not inside <pre>, not next to inline content, and
// not from a body whose styles may make them show.
TEST(PrintBlocks, NewlinesBetweenBlockTagsGo) {
    const std::pair<std::string, std::string> cases[] = {
        {"<ul>\n<li>a</li>\n<li>b\n<ul>\n<li>c</li>\n</ul>\n</li>\n</ul>\n<p>d</p>\n",
         "<ul><li>a</li><li>b\n<ul><li>c</li></ul></li></ul><p>d</p>\n"},
        {"<table>\n<thead>\n<tr>\n<th align=\"right\">x</th>\n</tr>\n</thead>\n</table>\n<H2 id=\"y\">y</H2>\n",
         "<table><thead><tr><th align=\"right\">x</th></tr></thead></table><H2 id=\"y\">y</H2>\n"},
        // Inside <pre> every line end is text; after it, the next block's
        // is not. Next to inline tags and text, they stay.
        {"<pre class=\"b\"><p>a</p>\n<p>b</p>\n</pre>\n<p><em>x</em>\n<strong>y</strong></p>\n<hr />\n<p>z</p>",
         "<pre class=\"b\"><p>a</p>\n<p>b</p>\n</pre><p><em>x</em>\n<strong>y</strong></p><hr /><p>z</p>"},
        {"<p>a</p>\n\n<p>b</p>\n<pref>\n<p>c</p>", "<p>a</p>\n\n<p>b</p>\n<pref>\n<p>c</p>"},
        // A body whose styles may show them keeps them all.
        {"<p>a</p>\n<p style=\"Display: inline\">b</p>\n<p>c</p>", ""},
        {"<div style=\"white-space: pre\"><p>a</p>\n<p>b</p></div>", ""},
        {"<STYLE>p { display: inline }</STYLE>\n<p>a</p>\n<p>b</p>", ""},
        {"<p>a</p>\n<textarea>\n</textarea>\n<p>b</p>", ""},
        // A formatting element left open is reopened round the line end.
        {"<p><small><small></p>\n<p>a</p>", ""},
        {"<p><small><small></p>\n<p>a</p><p>b</small></small></p>\n<p>c</p>", ""},
        {"<p><a href=\"x\"><code>c</code></a></p>\n<p><b>b</b></p>", "<p><a href=\"x\"><code>c</code></a></p><p><b>b</b></p>"},
        // Unclosed and stray brackets.
        {"<p>a</p>\n<p", ""},
        {"<<<<p>\n<p>", "<<<<p><p>"},
    };
    for (const auto& [body, expected] : cases)
        EXPECT_EQ(Renderer::drop_newlines_between_blocks(body), expected.empty() ? body : expected) << body;
}

// Only the HTML for the layout engine loses them, and only without custom
// CSS (which could make them show).
TEST_F(PrintRenderer, LayoutHtmlLeavesOutLineEndsBetweenBlocks) {
    const std::string md = "- a\n- b\n";
    EXPECT_NE(render(md).html.find("<ul>\n<li>a</li>\n<li>b</li>\n</ul>"), std::string::npos);
    EXPECT_NE(r.render(md, "/nonexistent", temp, true).html.find("<ul><li>a</li><li>b</li></ul>"), std::string::npos);
    r.extra_css = {"li { float: left }"};
    EXPECT_NE(r.render(md, "/nonexistent", temp, true).html.find("<ul>\n<li>a</li>\n<li>b</li>\n</ul>"),
              std::string::npos);
}

// Code blocks of a document through the print renderer: highlighted with a
// language, plain without, an unknown language never failing the document.
TEST(PrintCodeBlocks, HighlightedPlainAndUnknown) {
    Sorrel::Pdf::Renderer r;
    r.options.gfm = true;
    std::vector<std::string> temp;
    auto result = r.render(
        "```python extra words\nprint('x')\n```\n\n```\nit's <plain>\n```\n\n"
        "```klingon\nqapla' <x>\n```\n",
        "/nonexistent", temp);
    const std::string& html = result.html;
    EXPECT_NE(html.find("<pre class=\"b\" ><code class=\"b\"><span class=\"nb\">print</span>"), std::string::npos)
        << html;
    EXPECT_NE(html.find("<pre><code>it's &lt;plain&gt;\n</code></pre>"), std::string::npos) << html;
    EXPECT_NE(html.find("<pre><code>qapla' &lt;x&gt;</code></pre>"), std::string::npos) << html;
    // The code CSS is one line after the document CSS, with rules for the
    // classes used.
    auto style_end = html.find("\n</style>");
    auto code_css_start = html.rfind('\n', style_end - 1) + 1;
    std::string code_css = html.substr(code_css_start, style_end - code_css_start);
    EXPECT_TRUE(code_css.starts_with(".")) << code_css;
    EXPECT_NE(code_css.find(".nb {"), std::string::npos) << code_css;
    EXPECT_NE(code_css.find("tab-size: 8;"), std::string::npos) << code_css;
}

}  // namespace
