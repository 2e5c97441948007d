#include <gtest/gtest.h>

#include <print/math.hpp>
#include <print/renderer.hpp>

#include <string>
#include <vector>

using Sorrel::Pdf::display_math_html;
using Sorrel::Pdf::inline_math_html;
using Sorrel::Pdf::MathEngine;
using Sorrel::Pdf::ScopedMathEngine;

namespace {

// A math engine that typesets everything but "\bad", remembering what it
// was given; sizes grow with the formula so that they can be told apart.
struct FakeEngine {
    static inline std::vector<std::string> formulas;
    static inline std::vector<int> display_flags;
    static inline std::vector<float> widths;
    static int available() { return 1; }
    static int register_formula(const char* latex, int display, float* w, float* h, float* d, float size,
                                float max_width) {
        std::string tex = latex;
        if (tex.empty() || tex == "\\bad") return -1;
        EXPECT_EQ(size, 11.0f);
        formulas.push_back(tex);
        display_flags.push_back(display);
        widths.push_back(max_width);
        *w = static_cast<float>(10 * tex.size());
        *h = 12;
        *d = 3;
        return static_cast<int>(formulas.size()) - 1;
    }
    static MathEngine engine() { return {available, register_formula}; }
    static void reset() {
        formulas.clear();
        display_flags.clear();
        widths.clear();
    }
};

int unavailable() { return 0; }
int never(const char*, int, float*, float*, float*, float, float) {
    ADD_FAILURE() << "registered although unavailable";
    return -1;
}

TEST(MathHtml, TypesetFormulasAreMathImages) {
    FakeEngine::reset();
    ScopedMathEngine scoped(FakeEngine::engine());
    EXPECT_EQ(display_math_html("  x &lt; y \n", 400.5f),
              "<div style=\"text-align:center\"><img class=\"math block\" src=\"math:0\" "
              "style=\"display:inline-block;width:50.00px;height:12.00px;margin:0.6em 0\"/></div>");
    EXPECT_EQ(inline_math_html("a&amp;b", 300),
              "<img class=\"math\" src=\"math:1\" style=\"width:30.00px;height:12.00px;"
              "vertical-align:-3.00px;margin:0\"/>");
    EXPECT_EQ(FakeEngine::formulas, (std::vector<std::string>{"x < y", "a&b"}));
    EXPECT_EQ(FakeEngine::display_flags, (std::vector<int>{1, 0}));
    EXPECT_EQ(FakeEngine::widths, (std::vector<float>{400.5f, 300}));
    // Rejected by the engine: the text ways.
    EXPECT_EQ(inline_math_html("\\bad", 300), "<span class=\"math\">\\bad</span>");
    EXPECT_EQ(display_math_html("   ", 300), "<span class=\"math block\"></span>");
}

// A formula the layout would have to shrink below two thirds of its size is
// set as text that wraps (a display formula not as a text drawing, which
// would be wider still); one that fits or shrinks a little stays an image.
TEST(MathHtml, FormulasFarWiderThanTheTextAreText) {
    FakeEngine::reset();
    ScopedMathEngine scoped(FakeEngine::engine());
    // The fake engine's formulas are 10 points wide per byte.
    EXPECT_TRUE(inline_math_html("a+b+c", 40).starts_with("<img")) << "shrunk to 80%";
    EXPECT_TRUE(display_math_html("a+b+c", 34).starts_with("<div")) << "shrunk to 68%";
    EXPECT_EQ(inline_math_html("a+b+c", 30), "<span class=\"math\">a+b+c</span>");
    EXPECT_EQ(display_math_html("\\frac{a}{b}+c", 60), "<span class=\"math block\">a/b+c</span>");
}

// The rows of a display formula too wide for the page are typeset one by
// one when they fit on their own (on a narrow page, a derivation in an
// aligned block printed as one paragraph of text with its "&" marks).
TEST(MathHtml, RowsOfAFormulaFarWiderThanTheTextAreSetOneByOne) {
    // The fake engine's formulas are 10 points wide per byte; at a text
    // width of 220 points, 330 fit.
    struct Case {
        const char* formula;
        float width;
        std::vector<std::string> typeset;  // what the engine is given
        std::size_t images;
        std::string text;  // the rows left as text
    } cases[] = {
        {"\\begin{aligned}x&=1\\\\&=2\\\\[2pt]&=3\\end{aligned}", 220,
         {"\\begin{aligned}x&=1\\\\&=2\\\\[2pt]&=3\\end{aligned}", "\\begin{aligned}x&=1\\end{aligned}",
          "\\begin{aligned}&=2\\end{aligned}", "\\begin{aligned}&=3\\end{aligned}"},
         3, ""},
        {"a+b \\\\ c+d\n\\\\", 20, {"a+b \\\\ c+d\n\\\\", "a+b", "c+d"}, 2, ""},
        {"a+b \\newline c+d", 20, {"a+b \\newline c+d", "a+b", "c+d"}, 2, ""},
        {"\\newlines", 20, {"\\newlines"}, 0, "<span class=\"math block\">"},
        // Only alignat and alignedat open with a column count: a gathered
        // row may begin with a group.
        {"\\begin{alignat}{2}a&=b\\\\c&=d\\end{alignat}", 20,
         {"\\begin{alignat}{2}a&=b\\\\c&=d\\end{alignat}", "\\begin{aligned}a&=b\\end{aligned}",
          "\\begin{aligned}c&=d\\end{aligned}"},
         0, "<span class=\"math block\">a=b</span>"},
        {"\\begin{gathered}{ab}\\\\c\\end{gathered}", 220,
         {"\\begin{gathered}{ab}\\\\c\\end{gathered}", "\\begin{aligned}{ab}\\end{aligned}",
          "\\begin{aligned}c\\end{aligned}"},
         2, ""},
        // A row still too wide is text, without its alignment mark.
        {"\\begin{gather*}a+b+c&=d\\\\e\\end{gather*}", 220,
         {"\\begin{gather*}a+b+c&=d\\\\e\\end{gather*}", "\\begin{aligned}a+b+c&=d\\end{aligned}",
          "\\begin{aligned}e\\end{aligned}"},
         1, "<span class=\"math block\">a+b+c=d</span>"},
        // Rows inside a bracket or another construct stay together, set as
        // text with a line break for each row; "\&" is a character.
        {"\\left\\{\\begin{array}{l}a&b\\\\c \\& d\\end{array}\\right.", 10,
         {"\\left\\{\\begin{array}{l}a&b\\\\c \\& d\\end{array}\\right."}, 0,
         "<span class=\"math block\">&#123;ab<br/>c &amp; d</span>"},
        {"\\left(a\\leftarrow b\\right)\\\\\\rightarrow c", 100,
         {"\\left(a\\leftarrow b\\right)\\\\\\rightarrow c", "\\left(a\\leftarrow b\\right)", "\\rightarrow c"}, 1,
         "<span class=\"math block\">(a\u2190 b)</span>"},
        {"\\left(a\\\\b\\right)", 10, {"\\left(a\\\\b\\right)"}, 0, "<span class=\"math block\">(a<br/>b)</span>"},
        {"{a\\\\b}", 10, {"{a\\\\b}"}, 0, "<span class=\"math block\">a<br/>b</span>"},
        {"\\begin{cases}a\\\\b\\end{cases}", 10, {"\\begin{cases}a\\\\b\\end{cases}"}, 0,
         "<span class=\"math block\">a<br/>b</span>"},
    };
    for (const Case& c : cases) {
        FakeEngine::reset();
        ScopedMathEngine scoped(FakeEngine::engine());
        const std::string html = display_math_html(c.formula, c.width);
        EXPECT_EQ(FakeEngine::formulas, c.typeset) << c.formula;
        std::size_t images = 0;
        for (std::size_t at = html.find("<img"); at != std::string::npos; at = html.find("<img", at + 1)) ++images;
        EXPECT_EQ(images, c.images) << c.formula << "\n" << html;
        if (c.text.empty()) {
            EXPECT_EQ(html.find("<span"), std::string::npos) << c.formula << "\n" << html;
        } else {
            EXPECT_NE(html.find(c.text), std::string::npos) << c.formula << "\n" << html;
        }
    }
    // An inline formula is never cut into rows.
    FakeEngine::reset();
    ScopedMathEngine scoped(FakeEngine::engine());
    EXPECT_EQ(inline_math_html("a\\\\b", 1), "<span class=\"math\">a\nb</span>");
    EXPECT_EQ(FakeEngine::formulas.size(), 1u);
}

TEST(MathHtml, WithoutTypesetMathDisplayIsTextAndInlineApproximated) {
    ScopedMathEngine scoped({unavailable, never});
    std::string display = display_math_html(" \\frac{a}{b} &lt; c ", 400);
    EXPECT_TRUE(display.starts_with("<pre class=\"math\">")) << display;
    EXPECT_TRUE(display.ends_with("</pre>")) << display;
    EXPECT_NE(display.find("&lt; c"), std::string::npos) << display;
    EXPECT_NE(display.find('\n'), std::string::npos) << display;  // more than one line
    EXPECT_FALSE(display.ends_with("\n</pre>")) << display;
    EXPECT_EQ(inline_math_html("x &lt; y^{2}", 400), "<span class=\"math\">x &lt; y<sup>2</sup></span>");
    EXPECT_EQ(display_math_html("", 400), "<span class=\"math block\"></span>");
}

// Where formulas are found in the rendered body.
TEST(RenderMath, PlacementOfDisplayAndInlineMath) {
    ScopedMathEngine scoped({unavailable, never});
    using Sorrel::Pdf::Renderer;
    const std::pair<const char*, const char*> cases[] = {
        {"<p>$5 and $10</p>", "<p>$5 and $10</p>"},
        {"<p>$x$</p>", "<p><span class=\"math\">x</span></p>"},
        {"<p>$ x$ and $x $</p>", "<p>$ x$ and $x $</p>"},
        // A pair that holds a formula but for white space inside its dollar
        // signs is text, and its closing dollar sign opens nothing.
        {"<p>$ p_i$，和$X$</p>", "<p>$ p_i$，和<span class=\"math\">X</span></p>"},
        {"<p>$x_i $。和$y$</p>", "<p>$x_i $。和<span class=\"math\">y</span></p>"},
        {"<p>(between $1$ and $d$)</p>", "<p>(between $1$ and <span class=\"math\">d</span>)</p>"},
        {"<p>$2n$。和$y$</p>", "<p>$2n$。和<span class=\"math\">y</span></p>"},
        {"<p>$5 and $x$</p>", "<p>$5 and <span class=\"math\">x</span></p>"},
        // White space around what could not be a formula spends nothing.
        {"<p>$ 5 and $x$</p>", "<p>$ 5 and <span class=\"math\">x</span></p>"},
        {"<p>$1^2$</p>", "<p><span class=\"math\">1<sup>2</sup></span></p>"},
        {"<p>$x$5</p>", "<p>$x$5</p>"},
        {"<p>a<em>$b</em>c$</p>", "<p>a<em>$b</em>c$</p>"},
        {"<code>$x$</code>", "<code>$x$</code>"},
        {"<pre><code>$x$\n</code></pre>", "<pre><code>$x$\n</code></pre>"},
        {"<p>$x&lt;y$</p>", "<p><span class=\"math\">x&lt;y</span></p>"},
        // A user's private-use characters are text, not formula references.
        {"<p>\uE0000\uE001 $y$</p>", "<p>\uE0000\uE001 <span class=\"math\">y</span></p>"},
        // Unclosed code in raw HTML: only that tag is skipped.
        {"<code>$a$ <b>$c$</b>", "<code><span class=\"math\">a</span> <b><span class=\"math\">c</span></b>"},
    };
    for (const auto& [body, html] : cases) EXPECT_EQ(Renderer::render_math(body, 400), html) << body;

    std::string display = Renderer::render_math("<p>$$x$$ and $y$</p>", 400);
    EXPECT_TRUE(display.starts_with("<p><pre class=\"math\">x</pre> and <span class=\"math\">y</span></p>")) << display;
}

TEST(RenderMath, TypesetFormulasInADocument) {
    FakeEngine::reset();
    ScopedMathEngine scoped(FakeEngine::engine());
    Sorrel::Pdf::Renderer r;
    r.options.gfm = true;
    r.page_size = "a4";
    r.margins = "20,30,20,10";
    std::vector<std::string> temp;
    auto result = r.render("Inline $a<b$ here.\n\n$$\n\\sum_i x_i\n$$\n", "/nonexistent", temp);
    EXPECT_NE(result.html.find("<img class=\"math\" src=\"math:0\""), std::string::npos) << result.html;
    EXPECT_NE(result.html.find("<img class=\"math block\" src=\"math:1\""), std::string::npos) << result.html;
    EXPECT_EQ(FakeEngine::formulas, (std::vector<std::string>{"a<b", "\\sum_i x_i"}));
    ASSERT_EQ(FakeEngine::widths.size(), 2u);
    EXPECT_FLOAT_EQ(FakeEngine::widths[0], static_cast<float>((210 - 40) * 72 / 25.4));

    // A render refused for its settings hands no formula to the engine.
    FakeEngine::reset();
    r.hyphenate = true;
    r.language = "fr";
    EXPECT_THROW(r.render("$x$ and $$y$$\n", "/nonexistent", temp), Sorrel::Pdf::Error);
    EXPECT_TRUE(FakeEngine::formulas.empty());
}

// Math is taken whole from the Markdown: emphasis, escapes and line
// structure of the Markdown never reach into a formula; code stays code.
TEST(RenderMath, FormulasAreProtectedFromMarkdown) {
    struct Case {
        const char* name;
        std::string source;
        std::vector<std::string> formulas;
        std::vector<std::string> in_html;
    } cases[] = {
        {"underscores of a display formula",
         "$$\\operatorname{Ent}(D)=-\\sum_{k=1}^{n} p_{k} \\log _{2} p_{k}$$\n",
         {"\\operatorname{Ent}(D)=-\\sum_{k=1}^{n} p_{k} \\log _{2} p_{k}"},
         {}},
        {"display math right after a paragraph line",
         "The entropy is\n$$a_1 * b_2 * c_3$$\nof the set.\n",
         {"a_1 * b_2 * c_3"},
         {"The entropy is\n<div", "of the set."}},
        {"display math over lines after a paragraph line",
         "Define\n$$\n- x_1 \\\\\n# y_2\n$$\n",
         {"- x_1 \\\\\n# y_2"},
         {"Define\n<div"}},
        {"inline formulas, backslash escapes and code spans",
         "Take $a_1 \\{b\\}$ and $c_1^*$ but `$d_e_f$` stays.\n",
         {"a_1 \\{b\\}", "c_1^*"},
         {"<code>$d_e_f$</code>"}},
        {"Chinese text right after a formula",
         "数据集$D$中属性$a^*$的取值，根据$a^*$的划分点$v_1$将\n",
         {"D", "a^*", "a^*", "v_1"},
         {"数据集<img", "的划分点<img"}},
        {"a formula written with a space inside its dollar signs, in Chinese text",
         "其中，$ p_i = P(X = x_i) ，i =1,2,...,n$。互信息定义为熵的差。假设有随机变量$X$和$Y$\n",
         {"X", "Y"},
         {"&#36; p_i = P(X = x_i) ，i =1,2,...,n&#36;。互信息定义为熵的差。假设有随机变量<img"}},
        {"prose between two dollar signs with white space inside them stays Markdown, and they stay spent",
         "Use $ for **shell** variables and $HOME for yours; $x_1$\n",
         {"x_1"},
         {"Use &#36; for <strong>shell</strong> variables and &#36;HOME for yours; <img"}},
        {"fenced code", "```\n$x_1$ and $y_1$\n```\n", {}, {"$x_1$ and $y_1$"}},
        {"a document that writes the placeholder characters itself",
         "\uE0000\uE001 and $y$\n",
         {"y"},
         {"\uE0000\uE001 and <img"}},
    };
    for (const Case& c : cases) {
        FakeEngine::reset();
        ScopedMathEngine scoped(FakeEngine::engine());
        Sorrel::Pdf::Renderer r;
        r.options.gfm = true;
        std::vector<std::string> temp;
        const std::string html = r.render(c.source, "/nonexistent", temp).html;
        EXPECT_EQ(FakeEngine::formulas, c.formulas) << c.name << "\n" << html;
        EXPECT_EQ(html.find("<em>"), std::string::npos) << c.name << "\n" << html;
        EXPECT_EQ(html.find('\xEE') != std::string::npos, c.source.find('\xEE') != std::string::npos)
            << c.name << ": no placeholder is left behind\n"
            << html;
        for (const std::string& part : c.in_html)
            EXPECT_NE(html.find(part), std::string::npos) << c.name << ": " << part << "\n" << html;
    }
}

// The formulas of a document share their macros, from the formula that
// defines them on, and their equation labels, wherever they stand; a
// macro without end gives the approximation and reaches no engine.
TEST(RenderMath, MacrosAndReferencesSpanTheDocument) {
    FakeEngine::reset();
    ScopedMathEngine scoped(FakeEngine::engine());
    const std::string html = Sorrel::Pdf::Renderer::render_math(
        "<p>$x\\in\\R$ early</p><p>$$\\newcommand{\\R}{\\mathbb{R}}$$</p><p>See $\\eqref{e}$, $x\\in\\R$"
        " and $\\ref{gone}$.</p><p>$$a &lt; b \\tag{4}\\label{e}$$</p><p>$\\def\\a{\\a}\\a$</p>",
        400);
    EXPECT_EQ(FakeEngine::formulas, (std::vector<std::string>{"x\\in\\R", "\\text{(4)}", "x\\in\\mathbb{R}",
                                                              "\\text{??}", "a < b \\tag{4}\\label{e}"}));
    EXPECT_NE(html.find("<p><span class=\"math block\"></span></p>"), std::string::npos) << html;
    EXPECT_NE(html.find("<p><span class=\"math\">\\def\\a\\a\\a</span></p>"), std::string::npos) << html;

    // Within one run of text the display formulas are set first, as always
    // (the engine numbers the formulas in that order).
    FakeEngine::reset();
    Sorrel::Pdf::Renderer::render_math("<p>$a$ and $$b$$</p><p>$c$</p>", 400);
    EXPECT_EQ(FakeEngine::formulas, (std::vector<std::string>{"b", "a", "c"}));
}

}  // namespace
