/*
 * Tests the print style sheets. It covers the built-in CSS of each style, how document_css stacks
 * style, palette, page-break and custom rules, how page_background picks the page colour, and the
 * helpers that space out declarations and disarm custom CSS. The built-in CSS has one rule per
 * line, so the helpers split text into lines and take their selectors. This lets comparisons work
 * rule by rule.
 */
#include <gtest/gtest.h>

#include <print/renderer.hpp>
#include <print/styles.hpp>

#include <lorimel/palvet.hpp>
#include <util/strings.hpp>

#include <algorithm>
#include <map>
#include <set>
#include <string>

using Sorrel::Pdf::Error;
using Sorrel::Pdf::Renderer;

namespace {

std::vector<std::string> lines(const std::string& css) {
    std::vector<std::string> out;
    // Each line of the style text is one rule, so the line index is the rule's position.
    for (auto l : Util::split(css, '\n')) out.emplace_back(l);
    return out;
}

// For a line without " { " find returns npos and the whole line is returned.
std::string selector(const std::string& rule) { return rule.substr(0, rule.find(" { ")); }

// Dereferences style_css's result directly, so it is only called with the built-in style names.
std::string css_of(const std::string& style) { return *Sorrel::Pdf::style_css(style); }

std::string error_of(auto&& fn) {
    try {
        fn();
    } catch (const Error& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(Styles, DefaultRulesInOrderOnePerLine) {
    auto rules = lines(css_of("default"));
    // The fixed count and indices pin the exact order of the default style's rules.
    ASSERT_EQ(rules.size(), 56u);
    EXPECT_EQ(
        rules.front(),
        R"(body { font-family: "DejaVu Sans", Helvetica, Arial, sans-serif; font-size: 11px; line-height: 1.5; color: #1a1a1a; margin: 0; padding: 0; })");
    EXPECT_EQ(rules[15], "li.task-list-item { list-style-type: none; }");
    EXPECT_EQ(rules[16], ".task-box { margin-left: -1.3em; }");
    EXPECT_EQ(rules[17], "dt { font-weight: bold; }");
    EXPECT_EQ(rules[21], "table { overflow: hidden; }");
    EXPECT_EQ(rules[24], "h1 code, h2 code, h3 code, h4 code, h5 code, h6 code { font-size: 0.85em; }");
    EXPECT_EQ(rules[25], "table { border-spacing: 0; margin: 9px 0 9px 0; font-size: 10.5px; }");
    EXPECT_EQ(rules[45], ".math.block { display: block; text-align: center; margin: 6px 0 6px 0; }");
    EXPECT_EQ(rules.back(), ".toc-level-6 { margin-left: 7.5em; }");
}

// Each style is the default with some rules changed (and, for book, two
// added); everything else is identical and in the same order.
TEST(Styles, OtherStylesDifferOnlyWhereTheyShould) {
    // For each style, this lists the selectors whose rules are not found verbatim in the default
    // style.
    const std::map<std::string, std::set<std::string>> changed = {
        {"book",
         {"body", "h1, h2, h3", "h1", "h2", "h5", "h6", "p", "li", "li p", "blockquote", "blockquote p", "pre",
          ".alert", ".alert p"}},
        {"dark",
         {"body", "h6", "a", "blockquote", "pre", "code", "th", "td", "hr", ".alert", ".alert-note", ".alert-tip",
          ".alert-important", ".alert-warning", ".alert-caution", ".footnotes", "mark", "kbd"}},
        {"sepia",
         {"body",
          "h1",
          "h5",
          "h6",
          "a",
          "blockquote",
          "pre",
          "code",
          "th",
          "td",
          "hr",
          ".alert",
          ".alert-note",
          ".alert-tip",
          ".alert-important",
          ".alert-warning",
          ".alert-caution",
          ".footnotes",
          "abbr",
          "mark",
          "kbd"}},
    };
    auto base = lines(css_of("default"));
    for (const auto& [style, expected] : changed) {
        auto rules = lines(css_of(style));
        std::vector<std::string> unchanged;
        std::set<std::string> differing;
        for (const auto& r : rules) {
            // A rule counts as differing when it matches no default line exactly. Changed and
            // added rules are therefore both reported by their selector.
            if (std::find(base.begin(), base.end(), r) == base.end())
                differing.insert(selector(r));
            else
                unchanged.push_back(r);
        }
        EXPECT_EQ(differing, expected) << style;
        // Only book adds rules, two of them; the other styles replace rules one for one.
        EXPECT_EQ(rules.size(), base.size() + (style == "book" ? 2 : 0)) << style;
        // Unchanged rules keep the default order.
        auto it = base.begin();
        // The search restarts from the previous match, so unchanged rules must appear in the
        // default's relative order, not just anywhere.
        for (const auto& r : unchanged) {
            it = std::find(it, base.end(), r);
            ASSERT_NE(it, base.end()) << style << ": " << r;
        }
    }
    auto book = lines(css_of("book"));
    // One added rule sits at index 1. This shifts later rules by one, so the default's rules[15]
    // is book[16].
    EXPECT_EQ(book[1], "h1, h2, h3 { text-align: center; }");
    EXPECT_EQ(book[17], "li p { margin: 0 0 3px 0; text-indent: 0; }");
    EXPECT_EQ(book[16], "li.task-list-item { list-style-type: none; }");
}

// The names come out in the same order as the style list in the unknown-style error message.
TEST(Styles, DescriptionsAndNames) {
    std::string names;
    for (const auto& d : Sorrel::Pdf::STYLE_DESCRIPTIONS()) names += std::string(d.name) + ":" + d.text + "\n";
    EXPECT_EQ(names,
              "default:clean sans-serif print style\n"
              "book:serif, justified, indented \u2014 for long prose / e-readers\n"
              "dark:dark page, light text \u2014 for screen reading\n"
              "sepia:warm paper tones, serif \u2014 e-reader default look\n");
}

struct CssCase {
    std::string style;
    std::optional<std::string> theme;
    std::vector<std::string> extra;
    bool kdp;
    std::string background;
};

// Default and book set no body background and yield an empty string; kdp does not add one. A
// theme's base00 replaces dark's colour, and custom CSS, coming last, overrides both.
TEST(DocumentCss, PageColourComesFromTheLastBodyBackground) {
    std::string nord = "#" + Palvet::theme("nord").color("base00").hex();
    const CssCase cases[] = {
        {"default", {}, {}, false, ""},
        {"book", {}, {}, false, ""},
        {"dark", {}, {}, false, "#121212"},
        {"sepia", {}, {}, false, "#f4ecd8"},
        {"dark", "nord", {}, false, nord},
        {"sepia", {}, {"body { background-color: #abcdef; }"}, false, "#abcdef"},
        {"dark", "nord", {"body{background-color:white}"}, false, "white"},
        {"default", {}, {"tbody { background-color: red }"}, false, "red"},
        {"default", {}, {}, true, ""},
    };
    for (const auto& c : cases) {
        Renderer r;
        r.style = c.style;
        r.theme = c.theme;
        r.extra_css = c.extra;
        r.kdp = c.kdp;
        EXPECT_EQ(Renderer::page_background(r.document_css()), c.background) << c.style;
    }
}

TEST(DocumentCss, StyleThenPaletteThenPageBreakThenExtra) {
    Renderer r;
    r.style = "book";
    // With no theme, kdp or custom CSS, the document CSS is exactly the style's CSS.
    EXPECT_EQ(r.document_css(), css_of("book"));
    r.theme = "nord";
    r.kdp = true;
    r.extra_css = {"p { color: red }", "em { color: blue }"};
    auto rules = lines(r.document_css());
    auto palette = Palvet::theme("nord");
    auto hex = [&](const char* key) { return "#" + palette.color(key).hex(); };
    std::size_t n = lines(css_of("book")).size();
    // After the style come nine palette rules, then one page-break rule for kdp, then the two
    // custom rules in the order given.
    ASSERT_EQ(rules.size(), n + 9 + 1 + 2);
    EXPECT_EQ(rules[n], "body { color: " + hex("base05") + "; background-color: " + hex("base00") + "; }");
    EXPECT_EQ(rules[n + 4], "pre { background-color: " + hex("base01") + "; border-color: " + hex("base02") + "; }");
    EXPECT_EQ(rules[n + 8], "hr { border-bottom-color: " + hex("base03") + "; }");
    EXPECT_EQ(rules[n + 9], "h1 { page-break-before: right }");
    EXPECT_EQ(rules[n + 10], "p { color: red }");
    EXPECT_EQ(rules[n + 11], "em { color: blue }");
}

TEST(DocumentCss, UnknownStyleAndTheme) {
    Renderer r;
    r.style = "Dark";
    // Style names are case-sensitive, so "Dark" is refused even though "dark" exists.
    EXPECT_EQ(error_of([&] { r.document_css(); }), "unknown style 'Dark' (available: default, book, dark, sepia)");
    r.style = "default";
    r.theme = "friendly";  // a code theme only: no palette
    EXPECT_TRUE(error_of([&] { r.document_css(); }).starts_with("could not load theme 'friendly': "));
    r.theme = "no-such-scheme";
    // The user learns what to do, not which internal file was missing.
    EXPECT_EQ(error_of([&] { r.document_css(); }),
              "could not load theme 'no-such-scheme': unknown page theme (choose a name from the page theme list)");
    // A path-like name gets the same message as an unknown name, with no file detail.
    r.theme = "../no-such-scheme";
    EXPECT_EQ(error_of([&] { r.document_css(); }),
              "could not load theme '../no-such-scheme': unknown page theme (choose a name from the page theme list)");
}

// Declarations get a blank after their colons and semicolons, so that the
// layout engine keeps them all; selectors, strings, comments, addresses and
// at-rule preludes stay as written.
TEST(CustomCss, DeclarationsAreSpacedOut) {
    // spaced_declarations adds a space after ':' and ';' only inside declaration blocks. It leaves
    // alone text already spaced, selectors with pseudo-classes, url() contents, quoted strings
    // with escapes, comments and an @charset prelude. An unterminated block is still spaced.
    struct Case {
        const char* css;
        const char* spaced;
    } cases[] = {
        {".x{color:#000001;background-color:#ff00ff}", ".x{color: #000001; background-color: #ff00ff}"},
        {"p { color: red; }", "p { color: red; }"},
        {"a:hover,p::first-line{color:red}", "a:hover,p::first-line{color: red}"},
        {"@media print{p:first-child{color:red;margin:0}}", "@media print{p:first-child{color: red; margin: 0}}"},
        {"@page{margin:1cm}", "@page{margin: 1cm}"},
        {"p{background:url(data:image/png;base64,AA==);content:\"a;b:c\"}",
         "p{background: url(data:image/png;base64,AA==); content: \"a;b:c\"}"},
        {"p{/*a:b;c*/color:red}", "p{/*a:b;c*/color: red}"},
        {"p{content:'\\';x:y'}", "p{content: '\\';x:y'}"},
        {"@charset \"utf-8\";p{color:red}", "@charset \"utf-8\";p{color: red}"},
        {"p{color:red", "p{color: red"},
    };
    for (const Case& c : cases) EXPECT_EQ(Sorrel::Pdf::spaced_declarations(c.css), c.spaced) << c.css;
}

// Style elements written into a document are spaced out the same way; the
// rest of the HTML, style attributes included, stays as written.
TEST(CustomCss, StyleElementsOfADocumentAreSpacedOut) {
    // The style tag is matched case-insensitively and a closing tag with trailing space is
    // recognised. <styles> does not open a block, and </styles> does not close one. An unclosed
    // style element is spaced to the end of the text.
    struct Case {
        const char* html;
        const char* spaced;
    } cases[] = {
        {"<p>a</p><style>pre{color:#000;background:#fff}</style><p>b:c;d</p>",
         "<p>a</p><style>pre{color: #000; background: #fff}</style><p>b:c;d</p>"},
        {"<STYLE type=\"text/css\">p{margin:0}</Style ><style>i{x:y}</style>",
         "<STYLE type=\"text/css\">p{margin: 0}</Style ><style>i{x: y}</style>"},
        {"<p style=\"color:red;margin:0\">x</p>", "<p style=\"color:red;margin:0\">x</p>"},
        {"<styles>p{a:b}</styles><style", "<styles>p{a:b}</styles><style"},
        {"<style>p{a:b}", "<style>p{a: b}"},
        {"<style>p{a:b}</styles>q{c:d}</style>x{e:f}", "<style>p{a: b}</styles>q{c: d}</style>x{e:f}"},
    };
    for (const Case& c : cases) EXPECT_EQ(Sorrel::Pdf::spaced_style_elements(c.html), c.spaced) << c.html;
}

TEST(CustomCss, CannotCloseTheStyleElementOrImport) {
    struct Case {
        const char* css;
        const char* neutralised;
    };
    // "</" becomes "<\/" so the CSS cannot end the style element. Each way of spelling @import
    // (any case, or an escaped i, with or without the escape's trailing space) is renamed to
    // @disabled-. At-keywords that only start with "import" are left alone.
    const Case cases[] = {
        {"p { color: red }", "p { color: red }"},
        {"</style><script>x</script>", "<\\/style><script>x<\\/script>"},
        {"</STYLE >", "<\\/STYLE >"},
        {"@import url(/etc/passwd);", "@disabled-import url(/etc/passwd);"},
        {"@IMPORT 'a.css';", "@disabled-IMPORT 'a.css';"},
        {"@\\69mport 'a.css';", "@disabled-\\69mport 'a.css';"},
        {"@\\69 mport 'a.css';", "@disabled-\\69 mport 'a.css';"},
        {"@media print { p { color: red } }", "@media print { p { color: red } }"},
        {"@importance", "@importance"},
        // Other at-keywords that only begin with the word import nothing.
        {"@import456 url(a.css);", "@import456 url(a.css);"},
        {"@import\\ url(a.css);", "@import\\ url(a.css);"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Sorrel::Pdf::neutralise_custom_css(c.css), c.neutralised) << c.css;
        Renderer r;
        r.extra_css = {c.css};
        std::string css = r.document_css();
        // The document CSS ends with the neutralised text, showing that custom CSS passes through
        // neutralise_custom_css and comes last.
        EXPECT_TRUE(css.ends_with(c.neutralised)) << c.css;
    }
}

TEST(ColorHex, SixLowerCaseDigits) {
    // Each channel becomes two lowercase hex digits, zero-padded, as 10 gives 0a.
    EXPECT_EQ((Palvet::Color{0, 0, 0}.hex()), "000000");
    EXPECT_EQ((Palvet::Color{255, 255, 255}.hex()), "ffffff");
    EXPECT_EQ((Palvet::Color{10, 0, 255}.hex()), "0a00ff");
}

}  // namespace
