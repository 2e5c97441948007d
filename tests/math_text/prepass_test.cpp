#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "math_text/prepass.hpp"
#include "util/regex.hpp"

namespace {

using MathRender::convert_math;

// The code regions of a text, as the texts they cover.
std::vector<std::string> regions(const std::string& md) {
    std::vector<std::string> out;
    for (const auto& r : MathRender::code_regions(md)) out.push_back(md.substr(r.begin, r.end - r.begin));
    return out;
}

using Texts = std::vector<std::string>;

TEST(CodeRegions, FindsMarkdownCode) {
    struct Case {
        std::string md;
        Texts code;
    } cases[] = {
        {"a `x` b", {"`x`"}},
        {"a ``x ` y`` b", {"``x ` y``"}},
        {"a ``x` b", {}},  // no closing run of two
        {"`` `x` ``", {"`` `x` ``"}},
        {"a \\`x` b `y`", {"` b `"}},  // an escaped backtick opens nothing
        {"`a\nb`", {"`a\nb`"}},        // spans continue over a line feed
        {"`a\n\nb`", {}},              // but not over a blank line
        {"```\ncode\n```\nafter", {"```\ncode\n```"}},
        {"~~~ info\ncode\n~~~\n", {"~~~ info\ncode\n~~~"}},
        {"````\n```\nstill\n````", {"````\n```\nstill\n````"}},
        {"```\nunclosed\nrest", {"```\nunclosed\nrest"}},
        {"text\n\n    indented\n    more\n\nafter", {"    indented\n    more"}},
        {"para\n    lazy continuation", {}},   // not after a blank line
        {"- item\n\n    continued item", {}},  // list content, not code
        {"> ```\n> quoted\n> ```", {"> ```\n> quoted\n> ```"}},
        {"``` `not a fence`\nx", {"`not a fence`"}},  // no fence: backticks in its info
        // Lines a fence passes over, and the ones that can close it.
        {"```\nx\n\n`a`\n~~~\n  ```\nafter `b`", {"```\nx\n\n`a`\n~~~\n  ```", "`b`"}},
        {"~~~\n```\n\t~~~\n~~~~\nz", {"~~~\n```\n\t~~~\n~~~~"}},  // a tab makes four columns
        {"> ~~~\n> q\n>~~~\n`c`", {"> ~~~\n> q\n>~~~", "`c`"}},
        // Indented code: blank lines inside, text from the first column after.
        {"text\n\n    code\n\n\tmore\n\nafter `x`", {"    code\n\n\tmore", "`x`"}},
        {"text\n\n    code\n>     quoted\nafter", {"    code\n>     quoted"}},
        {"- item\n\n\n    still the item", {}},
        // White space alone, however deep, is a blank line: inside indented
        // code, and ending a paragraph before it.
        {"text\n\n    code\n        \n    more", {"    code\n        \n    more"}},
        {"para\n   \n    code `x`", {"    code `x`"}},
        {"> para\n>    \n>     code", {">     code"}},
        // An indented list marker still opens an item.
        {"  1. item\n\n    continued `y`", {"`y`"}},
    };
    for (const auto& c : cases) EXPECT_EQ(regions(c.md), c.code) << c.md;
}

TEST(ConvertMath, LeavesCodeAndProseAlone) {
    struct Case {
        std::string md;
        std::string out;
    } cases[] = {
        {"", ""},
        {"Prices $5 and $10 today.", "Prices $5 and $10 today."},
        {"Run cd $HOME/$USER now", "Run cd $HOME/$USER now"},
        {"Paths $HOME/bin:$PATH and $ x $", "Paths $HOME/bin:$PATH and $ x $"},
        {"Square $x^2$ and $\\alpha$.", "Square x² and α."},
        {"Both $2^n$ and $a_1$", "Both 2ⁿ and a₁"},
        {"the $n$-th", "the n-th"},
        // Scripts without spaces between words run straight into a formula.
        {"集合$D$的信息熵，$p_1$表示", "集合D的信息熵，p₁表示"},
        {"関数$f$は$x$の", "関数fはxの"},
        {"값 $x$는", "값 x는"},
        {"ค่า$x$คือ", "ค่าxคือ"},
        {"$a$b and $a$é and $a$1", "$a$b and $a$é and $a$1"},
        {"span `$x^2$` and ``$y^2$``", "span `$x^2$` and ``$y^2$``"},
        {"```\n$x^2$\n```", "```\n$x^2$\n```"},
        {"~~~\n$x^2$\n~~~", "~~~\n$x^2$\n~~~"},
        {"text\n\n    $x^2$\n", "text\n\n    $x^2$\n"},
        {"$$   $$", "$$   $$"},      // blank display math stays
        {"$$\\foo$$", "$$\\foo$$"},  // the drawing failed: source stays
        {"$$\n\\frac{a}{b}\n$$", "```\na\n─\nb\n```"},
        {"$$\\text{\\$} x$$\n\nand $y$", "```\n$x\n```\n\nand y"},  // drawn dollars are not math
        {"$$\\text{\\$} x$$ and $y$", "$ x and y"},
        // Beside text on its line display math cannot be a block: one line
        // is written as inline math, more as they stand.
        {"$$x$$ `$$y$$` $$z$$", "x `$$y$$` z"},
        {"text $$z^2$$ more", "text z\u00B2 more"},
        {"a $$x\ny$$ b", "a $$x\ny$$ b"},
        // In a quote or a list item the block keeps the markers or the
        // indentation of its first line, and the TeX loses the markers.
        {"> $$\n> \\frac{a}{b}\n> $$\n> end", "> ```\n> a\n> \u2500\n> b\n> ```\n> end"},
        {"- $$x$$", "- ```\n  x\n  ```"},
        {"1. a\n\n   $$y$$", "1. a\n\n   ```\n   y\n   ```"},
        {"> 2) $$y$$", "> 2) ```\n>    y\n>    ```"},
        {"x > $$y$$", "x > y"},
        // Text between code blocks without a dollar sign, code spans and
        // all, and blocks after the last dollar sign are passed through.
        {"$a$\n\n```\nx\n```\n\nplain `c` text\n\n```\ny\n```\n\n$b$",
         "a\n\n```\nx\n```\n\nplain `c` text\n\n```\ny\n```\n\nb"},
        {"$$x\n```\nc $$ `d`\n```\ny$$", "$$x\n```\nc $$ `d`\n```\ny$$"},  // a block parts the pair
        {"$x$ then\n\n```\ncode `$`\n```\n    $y$\n", "x then\n\n```\ncode `$`\n```\n    $y$\n"},
        {"$x$\n```\nrest `a`", "x\n```\nrest `a`"},
        {"`$$` $a$\n\n```\n```\n\n`$$`", "`$$` a\n\n```\n```\n\n`$$`"},
    };
    for (const auto& c : cases) EXPECT_EQ(convert_math(c.md), c.out) << c.md;
}

TEST(ConvertMath, FencesDrawingsThatHoldBackticks) { EXPECT_EQ(convert_math("$$\\text{```}$$"), "````\n```\n````"); }

TEST(ConvertMath, ReplacesDisplayBeforeInlineInEachStretch) {
    std::vector<std::string> seen;
    auto r = MathRender::replace_math("$a$ $$b$$ `$c$` $d$ $$e$$", [&](const MathRender::MathSpan& s) {
        seen.push_back((s.display ? "D:" : "I:") + std::string(s.tex));
        return std::string(s.source);
    });
    EXPECT_EQ(seen, (Texts{"D:b", "I:a", "D:e", "I:d"}));
    EXPECT_EQ(r.text, MathRender::placeholder(1) + " " + MathRender::placeholder(0) + " `$c$` " +
                          MathRender::placeholder(3) + " " + MathRender::placeholder(2));
    EXPECT_EQ(MathRender::restore_placeholders(r.text, r.entries), "$a$ $$b$$ `$c$` $d$ $$e$$");
}

// A renderer's inline pattern may match a pair of dollar signs that holds
// no formula (group 1 takes no part): the text between stays as written and
// each dollar sign is held as the given text, so that it pairs with nothing.
TEST(ReplaceMath, DollarSignsSpentOnEachOtherAreHeld) {
    const Util::Regex display(R"(\$\$([^$]*)\$\$)");
    const Util::Regex inline_math(R"(\$([a-z])\$|\$ [a-z] \$)");
    Texts seen;
    auto r = MathRender::replace_math(
        "$a$ $ b $c$ $d$",
        [&](const MathRender::MathSpan& s) {
            seen.emplace_back(s.tex);
            return "<" + std::string(s.tex) + ">";
        },
        display, inline_math, "&#36;");
    EXPECT_EQ(seen, (Texts{"a", "d"}));
    EXPECT_EQ(r.text, MathRender::placeholder(0) + " " + MathRender::placeholder(1) + " b " +
                          MathRender::placeholder(2) + "c$ " + MathRender::placeholder(3));
    EXPECT_EQ(MathRender::restore_placeholders(r.text, r.entries), "<a> &#36; b &#36;c$ <d>");
}

// The texts of the spans math_spans places in `md`, and of those the
// conversion converts, each sorted.
std::pair<Texts, Texts> placed_and_converted(const std::string& md) {
    Texts placed, seen;
    MathRender::replace_math(md, [&](const MathRender::MathSpan& s) {
        seen.emplace_back(s.source);
        return std::string();
    });
    for (const auto& r : MathRender::math_spans(md)) placed.push_back(md.substr(r.begin, r.end - r.begin));
    std::sort(seen.begin(), seen.end());
    std::sort(placed.begin(), placed.end());
    return {placed, seen};
}

// The spans' places in the source are those of the spans the conversion
// sees: display spans (long and short, before and after inline ones) do not
// move the inline spans found after them.
TEST(MathSpans, PlacesOfTheConvertedSpans) {
    const std::vector<std::string> docs = {
        "$a$ $$b$$ `$c$` $d$ $$e$$",
        "$$a very long display span$$ $x_1$ $$$$ $y$ and $5 costs",
        "no math, $HOME/$USER and `$x$`",
        "$$\nx\n$$\n\n$a_b$ ``$c$`` $$d$$$e$",
    };
    for (const std::string& md : docs) {
        const auto [placed, seen] = placed_and_converted(md);
        EXPECT_EQ(placed, seen) << md;
    }
    EXPECT_EQ(MathRender::math_spans("x $$b$$ $d$").back(), (MathRender::Range{8, 11}));
}

// Texts made of the characters the two math patterns decide on: dollar
// signs, digits, letters, TeX characters, spaces and line feeds, and
// characters past ASCII of each class (a no-break space, a digit and letters
// of other scripts, a superscript digit), a placeholder character (unless
// `openers` is false) and a byte that is no UTF-8. Mostly dollar signs and
// text that can open or close a span.
Texts mixed_texts(bool openers) {
    std::vector<std::string> pieces = {
        "$", "$$", "a", "Z", "1", " ", "\n",       "\t",       "\v",       "\r",           "\x1C",     "_",
        "^", "\\", "{", "}", ".", "`", "\xC2\xA0", "\xD9\xA3", "\xC3\xA9", "\xE4\xB8\xAD", "\xC2\xB2", "\xFF"};
    if (openers) pieces.push_back("\xEE\x80\x80");
    std::uint32_t state = 12345;
    auto next = [&](std::uint32_t n) {
        state = state * 1103515245u + 12345u;
        return (state >> 16) % n;
    };
    Texts texts;
    for (int round = 0; round < 4000; ++round) {
        std::string md;
        for (std::uint32_t i = 0, n = 2 + next(12); i < n; ++i)
            md += next(3) == 0 ? "$" : pieces[next(static_cast<std::uint32_t>(pieces.size()))];
        texts.push_back(std::move(md));
    }
    return texts;
}

// The spans math_spans places are those the conversion converts.
TEST(MathSpans, AgreeWithTheConversionOnMixedText) {
    for (const std::string& md : mixed_texts(true)) {
        const auto [placed, seen] = placed_and_converted(md);
        ASSERT_EQ(placed, seen) << ::testing::PrintToString(md);
    }
}

// The direct conversion, which finds the spans of valid text without the
// patterns, writes what the placeholder pass writes.
TEST(ConvertMath, DirectConversionMatchesPlaceholderPassOnMixedText) {
    for (const std::string& md : mixed_texts(false)) {
        auto r = MathRender::replace_math(md, MathRender::terminal_math);
        ASSERT_EQ(convert_math(md), MathRender::restore_placeholders(r.text, r.entries))
            << ::testing::PrintToString(md);
    }
}

// What stands beside each display span on its lines: several spans on one
// line, a span over several lines, a span at the very start and end, and
// lines in a quote and a list item.
TEST(ReplaceMath, TextBesideEachDisplaySpan) {
    const std::string md = "$$a$$ x $$b$$ y $$c$$\n> q $$d\ne$$ r\n- $$f$$\n\nz $$g$$";
    Texts seen;
    MathRender::replace_math(md, [&](const MathRender::MathSpan& s) {
        if (s.display) seen.push_back("[" + std::string(s.before_on_line) + "|" + std::string(s.after_on_line) + "]");
        return std::string();
    });
    EXPECT_EQ(seen, (Texts{"[| x $$b$$ y $$c$$]", "[$$a$$ x | y $$c$$]", "[$$a$$ x $$b$$ y |]", "[> q | r]", "[- |]",
                           "[z |]"}));
}

TEST(ConvertMath, ManySpansComeBackInTheirPlaces) {
    // Indices of more than one digit, display and inline spans mixed, and
    // stretches without any dollar sign between code spans.
    std::string md;
    for (int i = 0; i < 25; ++i)
        md += "p" + std::to_string(i) + " $x_" + std::to_string(i % 10) + "$ `c` plain `d` $$y^" +
              std::to_string(i % 10) + "$$\n";
    auto r = MathRender::replace_math(md, MathRender::terminal_math);
    EXPECT_EQ(r.entries.size(), 50u);
    EXPECT_EQ(convert_math(md), MathRender::restore_placeholders(r.text, r.entries));
    EXPECT_NE(convert_math(md).find("p24 x\u2084 `c` plain `d` y\u2074"), std::string::npos);
}

// A source without placeholder characters is converted straight into the
// result: the same text as finding every span first and putting the
// conversions back afterwards.
TEST(ConvertMath, DirectConversionMatchesPlaceholderRoundTrip) {
    const std::string cases[] = {
        "plain text, no math at all\n",
        "$$\\frac{a}{b}$$ then $x^2$ and $$y$$ again $z_1$\n",
        "```\n$$not$$ $math$\n```\n$a$ between $$b$$\n~~~\n$c$\n~~~\n$d$\n",
        "> $$\n> \\sum_i x_i\n> $$\n>\n> quoted $q$\n\n    indented $$code$$ $x$\n\n$after$\n",
        "- item $i$\n\n      still $item$ text\n\n$$\n\\begin{matrix} a & b \\\\ c & d \\end{matrix}\n$$\n",
        "costs $5 and $6, $HOME/$USER stays, `$span$` too, $ok$.\n",
        "$$a$$$$b$$ $$ $x$ $$ and $$unclosed\n",
        "```\nunclosed fence $$x$$\n$y$\n",
        "$$\\text{```}$$ after ``$x$`` before $$\\alpha$$\n",
        // Inline spans are looked for between display spans: none reaches
        // into one, or looks past it for a TeX character.
        "$a$$$b$$$c$ $x$$$y$$ $$z$$$w$\n",
        "$1 and $$d$$ then a^b$ $2x $$e$$ _$\n",
        "$x$$$\n\n$y$\n\n$$ $z$\n",
        // Text that is not UTF-8 beside or inside the spans.
        "bad \xff $x$ $$a \xfe b$$ $y\xffz$ $$c$$ \xe4\xb8$q$\n",
        "中文$x$中文 $$\\alpha$$文$y$a $z$_\n",
    };
    for (const std::string& md : cases) {
        auto r = MathRender::replace_math(md, MathRender::terminal_math);
        EXPECT_EQ(convert_math(md), MathRender::restore_placeholders(r.text, r.entries)) << md;
    }
    // Many stretches and indices of several digits.
    std::string many;
    for (int i = 0; i < 40; ++i)
        many += "$$d" + std::to_string(i) + "$$ `code` $i_" + std::to_string(i) + "$\n\n```\n$$x$$\n```\n";
    auto r = MathRender::replace_math(many, MathRender::terminal_math);
    EXPECT_EQ(convert_math(many), MathRender::restore_placeholders(r.text, r.entries));
}

TEST(ConvertMath, PlaceholdersWrittenInTheInput) {
    const std::string p0 = MathRender::placeholder(0);
    EXPECT_EQ(p0,
              "\xEE\x80\x80"
              "0"
              "\xEE\x80\x81");
    // An index that exists is taken like the pass's own.
    EXPECT_EQ(convert_math("$x$ " + p0), "x x");
    try {
        convert_math("no math " + MathRender::placeholder(3));
        ADD_FAILURE();
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "Index out of bounds");
    }
    try {
        convert_math(
            "\xEE\x80\x80"
            "99999999999"
            "\xEE\x80\x81");
        ADD_FAILURE();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Invalid Int32: \"99999999999\"");
    }
    // Arabic-Indic digits are digits too, but no 32-bit integer.
    EXPECT_THROW(convert_math("\xEE\x80\x80"
                              "\xD9\xA1"
                              "\xEE\x80\x81"),
                 std::invalid_argument);
}

}  // namespace

TEST(ConvertMath, InlineChemistryIsTheFormulaItWrites) {
    // Inline math is text: \ce gives the formula it stands for; one it
    // cannot read stays as written.
    const struct {
        const char* md;
        const char* shown;
    } cases[] = {
        {"$\\ce{H2O}$ x", "H₂O x"},
        {"$\\ce{SO4^2-}$ x", "SO₄²⁻ x"},
        {"$\\ce{2H2 + O2 -> 2H2O}$ x", "2\u2009H₂ + O₂ ⟶ 2\u2009H₂O x"},
        {"$\\ce{A <=> B}$ x", "A ⇌ B x"},
    };
    for (const auto& c : cases) EXPECT_NE(convert_math(c.md).find(c.shown), std::string::npos) << convert_math(c.md);
}

TEST(ConvertMath, MacrosServeTheFormulasAfterTheirDefinition) {
    // The definition alone shows nothing; the formulas after it, in any
    // later stretch, display or inline, use the macro; a macro without end
    // leaves its formula as written.
    const std::string md =
        "$$\\newcommand{\\sq}[1]{#1^2}\\def\\half{\\frac{1}{2}}$$\n\n"
        "Then $\\sq{a}$ and `code`:\n\n$$\\half\\sq{x}$$\n\n"
        "$$\\def\\loop{\\loop}\\loop$$\n";
    const std::string out = convert_math(md);
    EXPECT_EQ(out.find("newcommand"), std::string::npos) << out;
    EXPECT_NE(out.find("Then a² and"), std::string::npos) << out;
    EXPECT_NE(out.find("```\n1 2\n─x\n2\n```"), std::string::npos) << out;
    EXPECT_NE(out.find("$$\\def\\loop{\\loop}\\loop$$"), std::string::npos) << out;
    // A placeholder in the input takes the pass through placeholders of its
    // own; it converts the same (entry 0, the definition, is empty).
    EXPECT_EQ(convert_math(md + MathRender::placeholder(0)), out);
}
