/*
 * Tests the terminal layout of TeX formulas. Each drawing case passes a TeX string to
 * MathLayout::draw and compares the whole multi-line result with an expected drawing. Other tests
 * require malformed or oversized input to throw MathLayout::Error. The C entry point
 * dezediz_render_math is checked too: it returns a string the caller frees with dezediz_free, or
 * null, and sets MathLayout::error_state to match.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "math_text/layout.hpp"
#include "math_text/display_math.h"

namespace {

// Drawings are written one line per string for readability.
std::string lines(std::initializer_list<const char*> rows) {
    // Every row gets a line feed, the last one included, so lines({"1", "─", "2"}) is "1\n─\n2\n".
    // This matches the form draw returns, as the expected "a\n─\nb\n" further down shows.
    std::string out;
    for (const char* r : rows) out += std::string(r) + "\n";
    return out;
}

// Pairs a TeX source with its expected drawing. tex points at a string literal, so the array below
// needs no allocation for it.
struct Drawing {
    const char* tex;
    std::string text;
};

TEST(Layout, DrawsTheConstructs) {
    // Rows are compared byte for byte, so leading spaces carry meaning. In "x = \\frac{a+b}{2}",
    // "x = " is four columns wide. So "    a + b" starts at column 4, over the bar, and "      2"
    // puts the 2 under the bar's middle.
    const Drawing cases[] = {
        {"\\frac{1}{2}", lines({"1", "─", "2"})},
        {"x = \\frac{a+b}{2}", lines({"    a + b", "x = ─────", "      2"})},
        {"\\frac{\\frac{a}{b}}{c}", lines({"a", "─", "b", "─", "c"})},
        {"x^2 + y_i^2", lines({" 2    2", "x  + y", "      i"})},
        {"e^{i\\pi} = -1", lines({" iπ", "e   = -1"})},
        {"a_{ij}", lines({"a", " ij"})},
        {"\\sqrt{x+1}", lines({" _____", "√x + 1"})},
        {"\\sqrt[3]{x}", lines({"3 _", " √x"})},
        {"\\sqrt{\\frac{a}{b}}", lines({"  _", " │a", " │─", "╲│b"})},
        {"\\sum_{i=1}^{n} i", lines({" n", " ∑  i", "i=1"})},
        {"\\int_0^1 x\\,dx", lines({"⌠1", "⎮ x dx", "⌡0"})},
        {"\\int f(x)\\,dx", lines({"⌠", "⎮ f(x) dx", "⌡"})},
        {"\\oiint_S F = \\oiiint_V f", lines({"⌠⌠     ⌠⌠⌠", "∯  F =  ∰  f", "⌡⌡S    ⌡⌡⌡V"})},
        {"\\lim_{x \\to 0} \\frac{\\sin x}{x} = 1", lines({"    sin x", "lim ───── = 1", "x→0   x"})},
        {"\\begin{pmatrix} a & b \\\\ c & d \\end{pmatrix}", lines({"⎛a  b⎞", "⎝c  d⎠"})},
        {"\\left[ \\begin{matrix} 1 & 2 \\\\ 3 & 4 \\\\ 5 & 6 \\end{matrix} \\right]",
         lines({"⎡1  2⎤", "⎢3  4⎥", "⎣5  6⎦"})},
        {"\\begin{vmatrix} a & b \\\\ c & d \\end{vmatrix} = ad - bc", lines({"│a  b│ = ad - bc", "│c  d│"})},
        {"\\left( \\frac{a}{b} \\right)^2", lines({"⎛a⎞2", "⎜─⎟", "⎝b⎠"})},
        {"(\\frac{a}{b}) + [x]", lines({"⎛a⎞", "⎜─⎟ + [x]", "⎝b⎠"})},
        {"\\left\\{\\frac{a}{b}\\right\\}", lines({"⎧a⎫", "⎨─⎬", "⎩b⎭"})},
        {"[0, 1)", lines({"[0, 1)"})},  // unmatched brackets stay characters
        // Scripts and accents alone do not make brackets grow.
        {"p(y^{(i)})", lines({"   (i)", "p(y   )"})},
        {"\\left( \\hat{y} \\right)", lines({" ^", "(y)"})},
        {"\\lbrace \\frac{a}{2} | a > 0 \\rbrace", lines({"⎧a      ⎫", "⎨─|a > 0⎬", "⎩2      ⎭"})},
        {"\\left\\langle \\frac{a}{b} \\right\\rangle", lines({"╱a╲", "⟨─⟩", "╲b╱"})},
        {"\\binom{n}{k}", lines({"⎛n⎞", "⎜ ⎟", "⎝k⎠"})},
        {"{n \\choose k} = {n! \\over k!(n-k)!}", lines({"⎛n⎞       n!", "⎜ ⎟ = ──────────", "⎝k⎠   k!(n - k)!"})},
        {"\\alpha + \\beta \\leq \\Gamma \\cdot \\infty", lines({"α + β ≤ Γ ⋅ ∞"})},
        {"-x \\times (y - 1)", lines({"-x × (y - 1)"})},
        {"f(x, y) = \\begin{cases} 1 & x > 0 \\\\ 0 & \\text{otherwise} \\end{cases}",
         lines({"f(x, y) = ⎰1  x > 0", "          ⎱0  otherwise"})},
        {"\\begin{aligned} a &= b + c \\\\ de &= f \\end{aligned}", lines({" a = b + c", "de = f"})},
        {"\\sin^2 x + \\cos^2 x = 1", lines({"   2       2", "sin x + cos x = 1"})},
        {"f'(x) \\ne \\mathbb{R}", lines({"f′(x) ≠ ℝ"})},
        {"\\hat{x} + \\vec{v}", lines({"^   →", "x + v"})},
        {"\\overleftarrow{AB} + \\overleftrightarrow{CD} + \\overleftarrow{x}", lines({"←─   ←→   ←", "AB + CD + x"})},
        {"\\acute{a}\\grave{e}\\check{c}\\breve{u}\\mathring{o}\\dot{x}\\ddot{y}", lines({"´`ˇ˘˚˙¨", "aecuoxy"})},
        {"\\text{if } x \\in A", lines({"if x ∈ A"})},
        {"\\underbrace{a+b}_{n}", lines({"a + b", "╰─┬─╯", "  n"})},
        {"\\overbrace{xy}^{2}", lines({" 2", "╭┴╮", "xy"})},
        {"\\boxed{x^2}", lines({"┌──┐", "│ 2│", "│x │", "└──┘"})},
        // Rules of an array, where they cross joined.
        {"\\begin{array}{c|cc} a & b & c \\\\ \\hline 1 & 2 & 3 \\end{array}",
         lines({"a │ b  c", "──┼─────", "1 │ 2  3"})},
        {"\\begin{array}{|l|r|} \\hline x & 10 \\\\ \\hline\\hline y & 2 \\\\ \\hline \\end{array}",
         lines({"┌───┬────┐", "│ x │ 10 │", "├───┼────┤", "│ y │  2 │", "└───┴────┘"})},
        {"a + \\colorbox{yellow}{note} + \\fcolorbox{red}{yellow}{b}",
         lines({"           ┌─┐", "a + note + │b│", "           └─┘"})},
        {"a\\xrightarrow[b]{f}c", lines({"   f", "a ──→ c", "   b"})},
        {"\\sum_{\\substack{i<m\\\\j<n}} a", lines({" ∑  a", "i<m", "j<n"})},
        {"\\color{red}{x}+\\textcolor{blue}{y}", lines({"x + y"})},
        {"a\\phantom{xx}b", lines({"a  b"})},
        {"x \\tag{1}", lines({"x  (1)"})},
        // Struck-out terms, macros and chemistry as the terminal shows them.
        {"\\require{cancel} \\cancel{x} + \\bcancel{y} + \\xcancel{z}", lines({"╱x + ╲y + ╳z"})},
        {"\\cancelto{0}{x}", lines({"╱x→0"})},
        {"\\newcommand{\\sq}[1]{#1^2} \\sq{a}", lines({" 2", "a"})},
        {"\\ce{H2O}", lines({"H O", " 2"})},
    };
    for (const auto& c : cases) {
        // Names the TeX source in any failure report, so a failing case among the many can be told
        // apart.
        SCOPED_TRACE(c.tex);
        // A thrown Error is turned into a failure for this case alone. Without the catch, the
        // exception would end the test and skip the remaining cases.
        try {
            EXPECT_EQ(MathLayout::draw(c.tex), c.text);
        } catch (const MathLayout::Error& e) {
            ADD_FAILURE() << e.what();
        }
    }
}

TEST(Layout, RejectsWhatItCannotLayOut) {
    // Each input must throw MathLayout::Error itself. A normal return, or an exception of another
    // type, fails the check.
    const char* cases[] = {
        "\\foo",      // unknown command
        "\\frac{a}",  // missing argument
        "x^",
        "x^a^b",  // double superscript
        "x_a_b",
        "{x",  // unbalanced braces
        "x}",
        "\\left( x",  // \left without \right
        "\\right)",
        "\\begin{foo} x \\end{foo}",  // unknown environment
        "\\begin{pmatrix} a \\end{bmatrix}",
        "\\begin{pmatrix} a",
        "\\sqrt[3{x}",
        "\\left/ \\frac{a}{b} \\right.",  // a delimiter that cannot grow
        "a $ b",
        "\\text{\\alpha}",
        "x\x01",      // control character
        "x\xCC\x81",  // lone combining mark
        "\\",
    };
    for (const char* tex : cases) {
        EXPECT_THROW(MathLayout::draw(tex), MathLayout::Error) << tex;
    }
}

// Oversized input must end in MathLayout::Error rather than deep recursion or unbounded output.
// These checks look only at the exception's type, not its message, so they do not show which limit
// raised it.
TEST(Layout, BoundsHostileInput) {
    std::string deep;
    // 5000 opening braces, none of them closed, nested 5000 deep.
    for (int i = 0; i < 5000; ++i) deep += "{";
    EXPECT_THROW(MathLayout::draw(deep), MathLayout::Error);
    std::string wide;
    // 3000 nested \frac calls, each waiting for a denominator that never comes.
    for (int i = 0; i < 3000; ++i) wide += "\\frac{x}{";
    EXPECT_THROW(MathLayout::draw(wide), MathLayout::Error);
    // A matrix of 3000 rows, followed by 3000 more terms on its baseline. The drawing would be
    // 3000 rows tall, and the terms make it wide as well.
    std::string tall = "\\begin{matrix}";
    for (int i = 0; i < 3000; ++i) tall += "x\\\\";
    tall += "\\end{matrix} + ";
    for (int i = 0; i < 3000; ++i) tall += "y+";
    EXPECT_THROW(MathLayout::draw(tall), MathLayout::Error);
    // A flat run of 70000 letters with no nesting at all, so only its length can make it fail.
    EXPECT_THROW(MathLayout::draw(std::string(70000, 'x')), MathLayout::Error);
}

// The order of calls matters here. The check on error_state reads the state left by the failed
// \frac{a} call, and the later check shows that the successful call reset it to zero.
TEST(RenderMath, ReturnsOwnedTextOrNull) {
    // Null input, empty input and a formula that cannot be laid out all give null rather than a
    // string.
    EXPECT_EQ(dezediz_render_math(nullptr), nullptr);
    EXPECT_EQ(dezediz_render_math(""), nullptr);
    EXPECT_EQ(dezediz_render_math("\\frac{a}"), nullptr);
    EXPECT_NE(MathLayout::error_state(), 0);
    char* text = dezediz_render_math("\\frac{a}{b}");
    ASSERT_NE(text, nullptr);
    // The returned text has the same form as MathLayout::draw output, with every row ending in a
    // line feed.
    EXPECT_EQ(std::string(text), "a\n─\nb\n");
    EXPECT_EQ(MathLayout::error_state(), 0);
    EXPECT_EQ(MathLayout::root_font(), "text");
    // The returned text is owned by the caller and goes back through dezediz_free. Passing null to
    // it must also return normally.
    dezediz_free(text);
    dezediz_free(nullptr);
}

}  // namespace
