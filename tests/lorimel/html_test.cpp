#include <gtest/gtest.h>

#include <lorimel/html.hpp>

#include <lorimel/embed_store.hpp>
#include <util/regex.hpp>

#include <algorithm>
#include <string>

namespace {

Lorimel::Theme small_theme() {
    Lorimel::Theme t;
    t.name = "small";
    Lorimel::Style background;
    background.color = Palvet::Color{0x11, 0x22, 0x33};
    background.background = Palvet::Color{0xff, 0xff, 0xff};
    background.bold = false;
    t.set("Background", background);
    Lorimel::Style name;
    name.color = Palvet::Color{1, 2, 3};
    name.italic = false;
    t.set("Name", name);
    Lorimel::Style keyword;
    keyword.bold = true;
    keyword.underline = true;
    keyword.border = Palvet::Color{0xaa, 0xbb, 0xcc};
    t.set("Keyword", keyword);
    return t;
}

TEST(TokenClasses, NinetyNineTypesAndTheSharedClasses) {
    const auto& table = Lorimel::TOKEN_ABBREVIATIONS();
    EXPECT_EQ(table.size(), 99u);
    const std::pair<const char*, const char*> samples[] = {
        {"Background", "b"},
        {"CommentSingle", "cs"},
        {"CommentSpecial", "cs"},
        {"LiteralNumberByte", "nb"},
        {"NameBuiltin", "nb"},
        {"OperatorReserved", "ow"},
        {"OperatorWord", "ow"},
        {"Name", "n"},
        {"None", "n"},
        {"LiteralStringDouble", "s2"},
        {"NameVariableInstance", "nvi"},
        {"TextWhitespace", "tw"},
        {"LineTableTD", "lttd"},
    };
    for (const auto& [type, cls] : samples) EXPECT_EQ(table.at(type), cls) << type;
}

TEST(HtmlFormatter, InheritedStylesGetTheirOwnClassAndRule) {
    Lorimel::Html html(small_theme());
    EXPECT_EQ(html.css_class("NameVariableInstance"), "nvi");
    EXPECT_EQ(html.css_class("Keyword"), "k");
    EXPECT_EQ(html.css_class("Punctuation"), "p");  // from Background
    EXPECT_EQ(html.style_defs(),
              ".b {color: #112233; background-color: #ffffff; tab-size: 8;}"
              ".n {color: #010203; font-style: normal;}"
              ".k {border: 1px solid #aabbcc; font-weight: 600; text-decoration: underline;}"
              ".nvi {color: #010203; font-style: normal;}"
              ".p {color: #112233; background-color: #ffffff;}");
    EXPECT_THROW(html.css_class("NoSuchType"), Lorimel::Error);
}

// A shared class carries the common type's look only: a special comment's
// background must not colour every single-line comment.
TEST(HtmlFormatter, SharedClassesTakeTheCommonTypesStyle) {
    Lorimel::Theme t = small_theme();
    Lorimel::Style single;
    single.color = Palvet::Color{0x60, 0xa0, 0xb0};
    single.italic = true;
    t.set("CommentSingle", single);
    Lorimel::Style special;
    special.color = Palvet::Color{0xcc, 0, 0};
    special.background = Palvet::Color{0xff, 0xf0, 0xf0};
    t.set("CommentSpecial", special);
    Lorimel::Style builtin;
    builtin.color = Palvet::Color{0, 0x70, 0x20};
    t.set("NameBuiltin", builtin);
    Lorimel::Style byte;
    byte.color = Palvet::Color{0x40, 0x40, 0xff};
    t.set("LiteralNumberByte", byte);
    std::string css = Lorimel::Html(t).style_defs();
    EXPECT_NE(css.find(".cs {color: #60a0b0; font-style: italic;}"), std::string::npos) << css;
    EXPECT_EQ(css.find("fff0f0"), std::string::npos) << css;
    EXPECT_NE(css.find(".nb {color: #007020;}"), std::string::npos) << css;
    EXPECT_EQ(css.find("4040ff"), std::string::npos) << css;
}

TEST(HtmlFormatter, OneSpanPerTokenEscapedWithTheSingleQuote) {
    Lorimel::Html html(Lorimel::theme("friendly"));
    std::string out = html.format("python", "def f(): return '<a & b>'\nx = \"y\"");
    EXPECT_TRUE(out.starts_with("<pre class=\"b\" ><code class=\"b\">")) << out;
    EXPECT_TRUE(out.ends_with("</code></pre>")) << out;
    EXPECT_NE(out.find("<span class=\"kd\">def</span><span class=\"tw\"> </span>"), std::string::npos) << out;
    EXPECT_NE(out.find("<span class=\"s1\">&#39;</span><span class=\"s1\">&lt;a &amp; b&gt;</span>"), std::string::npos)
        << out;
    EXPECT_NE(out.find("<span class=\"s2\">&quot;</span>"), std::string::npos) << out;
    // The code's own line end and the one the tokenizer appends, no other.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;
    // Empty tokens (the lexer gives one at every line start) make no element.
    EXPECT_EQ(out.find("\"></span>"), std::string::npos) << out;
    // Every tag is one of ours.
    Util::Regex tag("<(/?)([a-z]+)");
    for (const auto& m : tag.find_all(out)) {
        std::string name(m.group(2));
        EXPECT_TRUE(name == "pre" || name == "code" || name == "span") << name;
    }
}

// Written for a page, tokens that would look like the block's own text lose
// their spans: white space unless its style shows (a border) or changes the
// font, any token in the block's own style. A token that would join the
// plain text before it into one word keeps its span, so the words stay the
// same.
TEST(HtmlFormatter, TokensThatLookLikeTheBlockAreWrittenPlainWhenAsked) {
    const std::string code = "def f(a, b):\n    return a+b  # sum\n";
    Lorimel::Theme framed = small_theme();
    Lorimel::Style framed_space;
    framed_space.border = Palvet::Color{1, 1, 1};
    framed.set("TextWhitespace", framed_space);
    Lorimel::Style same_colour;  // the block's colour, set again
    same_colour.color = Palvet::Color{0x11, 0x22, 0x33};
    framed.set("Operator", same_colour);
    struct Case {
        Lorimel::Theme theme;
        bool plain;
        std::string expected;
    } cases[] = {
        {small_theme(), false,
         "<span class=\"kd\">def</span><span class=\"tw\"> </span><span class=\"nf\">f</span>"
         "<span class=\"p\">(</span><span class=\"n\">a</span><span class=\"p\">,</span><span class=\"tw\"> </span>"
         "<span class=\"n\">b</span><span class=\"p\">)</span><span class=\"p\">:</span><span class=\"tw\">\n</span>"},
        // "def" has a border, the names are not italic where the block's font
        // is unset: spans. ")" and ":" are both the block's own: ":" would
        // join ")" and keeps its span.
        {small_theme(), true,
         "<span class=\"kd\">def</span> <span class=\"nf\">f</span>(<span class=\"n\">a</span>, "
         "<span class=\"n\">b</span>)<span class=\"p\">:</span>\n    <span class=\"k\">return</span> "
         "<span class=\"n\">a</span>+<span class=\"n\">b</span>  # sum\n</code>"},
        // Framed blanks keep their spans; an operator that only sets the
        // block's colour again is plain.
        {framed, true,
         "<span class=\"tw\">    </span><span class=\"k\">return</span><span class=\"tw\"> </span>"
         "<span class=\"n\">a</span>+<span class=\"n\">b</span><span class=\"tw\">  </span># sum"},
    };
    for (const Case& c : cases) {
        Lorimel::Html html(c.theme);
        html.plain_when_unstyled = c.plain;
        const std::string out = html.format("python", code);
        EXPECT_NE(out.find(c.expected), std::string::npos) << out;
    }
}

TEST(HtmlFormatter, UnknownLanguageIsPlainEscapedCode) {
    Lorimel::Html html(Lorimel::theme("friendly"));
    EXPECT_EQ(html.format("no-such-language", "a < b && 'c'"), "<pre><code>a &lt; b &amp;&amp; 'c'</code></pre>");
    EXPECT_EQ(html.format("python+no-such-language", "x"), "<pre><code>x</code></pre>");
}

TEST(HtmlFormatter, LineLabelsWhenAsked) {
    Lorimel::Html html(small_theme());
    html.line_numbers = true;
    html.highlight_lines = {{2, 2, false}};
    EXPECT_EQ(html.line_label(0), "<span id=\"line-1\"  style=\"user-select: none;\">   1  </span>");
    EXPECT_EQ(html.line_label(1), "<span id=\"line-2\" class=\"lh\" style=\"user-select: none;\">   2  </span>");
    html.linkable_line_numbers = false;
    EXPECT_EQ(html.line_label(12344), "<span   style=\"user-select: none;\">12345 </span>");
}

}  // namespace
