#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "math_text/inline_math.hpp"
#include "util/regex.hpp"

namespace {

TEST(LatexToText, FollowsTheRulesInOrder) {
    struct Case {
        const char* tex;
        const char* text;
    } cases[] = {
        {"\\alpha+\\beta", "α+β"},
        {"\\infty", "∞"},  // the longest name wins, not \in + fty
        {"\\notin", "∉"},
        // A command the table lacks stays whole, not cut after a shorter name.
        {"\\pmod", "\\pmod"},
        {"a \\simeq b", "a \\simeq b"},
        {"A \\rightleftarrows B", "A \\rightleftarrows B"},
        {"A \\rightleftharpoons B", "A \u21CC B"},
        {"\\alpha2 \\sim\\beta", "α2 ∼β"},
        {"\\Omega \\leq \\omega", "Ω ≤ ω"},
        {"\\sum \\int \\partial \\nabla", "∑ ∫ ∂ ∇"},
        {"\\rightarrow \\to \\Leftarrow", "→ → ⇐"},
        {"x^2", "x²"},
        {"x^{10}", "x¹⁰"},
        {"x^{-1}", "x⁻¹"},
        {"x^-1", "x⁻¹"},
        {"a_{ij}", "aᵢⱼ"},
        {"x_{k-1} x_n", "xₖ₋₁ xₙ"},
        {"x^{abcde}", "x^abcde"},  // more than four characters
        {"x^y", "x^y"},            // no superscript y
        {"e^{-y}", "e^-y"},        // all of a group raised, or none of it
        {"x_3", "x₃"},
        {"x^n_i", "xⁿᵢ"},
        {"x_b", "x_b"},
        {"e^{i}", "eⁱ"},
        {"a_{x+1}", "aₓ₊₁"},
        {"\\frac{1}{2}", "1/2"},
        // Arguments are taken whole, braces inside them or not; a side of
        // more than one operand is bracketed.
        {"\\frac{x^{2}}{y}", "x²/y"},
        {"\\frac{a+b}{c} \\dfrac{1}{n} \\cfrac12 \\tfrac{\\frac{a}{b}}{c}", "(a+b)/c 1/n 1/2 (a/b)/c"},
        {"\\frac{(a+b)}{2} \\frac{f(a,b)}{|R_1|} \\frac{a}{b}c", "(a+b)/2 f(a,b)/|R₁| a/bc"},
        {"\\frac{a}{", "\\fraca"},  // no second argument: the command stays
        {"\\fraction{a}{b}", "\\fractionab"},
        // Negated relations; primes and the transpose raised.
        {"a \\not= b \\not\\in C \\not\\equiv d \\not x", "a ≠ b ∉ C ≢ d x\u0338"},
        {"g^\\prime\\prime(x) + w^\\top x", "g′′(x) + wᵀ x"},
        {"E[Y \\mid X] \\langle a, b \\rangle", "E[Y ∣ X] ⟨ a, b ⟩"},
        {"\\left( x \\right)", "( x )"},
        {"\\begin{matrix}a\\end{matrix}", "a"},
        // A display formula too wide for its lines, written on one: the
        // array's column format, empty delimiters, placement switches and
        // the space before a script go.
        {"\\left\\{ \\begin{array}{lr} a \\\\ \\sum\\limits_{k=1}^{n} x _{k} \\end{array}\\right.", "{  a \n ∑ₖ₌₁ⁿ xₖ "},
        {"a &= b \\\\ &\\Rightarrow c \\& d\\quad e", "a = b \n ⇒ c & d\u2003 e"},
        {"\\{a\\}", "{a}"},
        {"\\_ \\^ \\$ \\# \\% \\&", "_ ^ $ # % &"},
        {"a \\quad b", "a \u2003 b"},
        {"a\\qquad b", "a\u2003\u2003 b"},
        {"a\\,b\\;c\\:d\\ e", "a\u2009b\u2009c d e"},
        {"a\\\\b", "a\nb"},
        {"\\\\\\alpha\\pmod\\beta a\\", "\nα\\pmodβ a\\"},  // a backslash ends a name, or nothing
        {"\xFF\\alpha \\log", "\xFFα log"},                 // text that is not UTF-8 keeps its bytes
        {"\\unknown{x}", "\\unknownx"},
        // Naming and dressing commands give their content.
        {"0\\leq\\operatorname{Ent}(D)\\leq\\log_{2}|\\mathcal{Y}|", "0≤Ent(D)≤log₂|Y|"},
        {"\\inf_x \\sin\\theta \\sinh t \\max(a,b)", "infₓ sinθ sinh t max(a,b)"},
        {"\\mathbf {v} \\text{ if } \\operatorname*{arg\\,max}", "v  if  arg\u2009max"},
        {"\\logic \\sigma", "\\logic σ"},  // only whole operator names
        {"\\hat{y} = \\vec{v} + \\bar{x} + \\hat{xy}", "y\u0302 = v\u20D7 + x\u0304 + xy"},
        // Dressed letters under accents, and dressing without braces.
        {"\\hat{\\mathbf{y}} \\mathbf X^\\top \\boldsymbol\\theta \\alpha\\mathbf x", "y\u0302 Xᵀ θ αx"},
        {"plain text 42", "plain text 42"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(MathRender::latex_to_text(c.tex), c.text) << c.tex;
}

TEST(LatexToText, TablesHaveTheirEntries) {
    std::set<std::string> commands;
    for (const auto& [command, text] : MathRender::LATEX_SYMBOLS) commands.emplace(command);
    EXPECT_EQ(MathRender::LATEX_SYMBOLS.size(), 146u);
    EXPECT_EQ(commands.size(), 146u);
    EXPECT_EQ(MathRender::SUPERSCRIPTS.size(), 19u);
    EXPECT_EQ(MathRender::SUBSCRIPTS.size(), 32u);
    // Every command, alone, becomes its text (entity forms decoded).
    for (const auto& [command, text] : MathRender::LATEX_SYMBOLS) {
        std::string out = MathRender::latex_to_text(command);
        EXPECT_FALSE(out.starts_with("\\")) << command;
        EXPECT_EQ(out.find('&') == std::string::npos, command != "\\&") << command;
    }
}

TEST(Scripts, FormsOfGroups) {
    using MathRender::subscript;
    using MathRender::superscript;
    EXPECT_EQ(superscript("-1"), "⁻¹");
    EXPECT_EQ(superscript("2n"), "²ⁿ");
    EXPECT_EQ(superscript("ab"), std::nullopt);  // every character raised, or none
    EXPECT_EQ(superscript(""), "");
    EXPECT_EQ(superscript("y"), std::nullopt);
    EXPECT_EQ(superscript("12345"), std::nullopt);
    EXPECT_EQ(superscript("(n)"), "⁽ⁿ⁾");
    EXPECT_EQ(subscript("x"), "ₓ");
    EXPECT_EQ(subscript("n"), "ₙ");
    EXPECT_EQ(subscript("b"), std::nullopt);
    EXPECT_EQ(subscript("i+1"), "ᵢ₊₁");
    EXPECT_EQ(subscript("é"), std::nullopt);
}

TEST(LatexToHtml, SubstitutionsInOrder) {
    const std::pair<const char*, const char*> cases[] = {
        {"x^{2}+\\alpha_i", "x<sup>2</sup>+\u03b1<sub>i</sub>"},
        {"\\frac{1}{2}\\pi", "1/2\u03c0"},
        {"\\frac{a+b}{c}", "(a+b)/c"},
        {"\\frac{a^{2}}{b}", "a<sup>2</sup>/b"},
        {"x^{10}", "x<sup>10</sup>"},
        {"x^10", "x<sup>1</sup>0"},
        {"x^-1", "x<sup>-1</sup>"},
        {"\\neq \\inf \\top", "\u2260 inf \u22A4"},  // operator names stay words; \\top is no \\to
        {"\\leq\\log x \\geq\\mathbf{y}", "\u2264log x \u2265y"},
        {"\\left( x \\right)", "( x )"},
        {"\\begin{aligned}a\\end{aligned}", "a"},
        {"\\mathbf{x}", "x"},
        {"a\\\\b", "a\nb"},
        {"a\\newline b", "a\n b"},
        {"a\\,b\\{c\\}", "a&thinsp;b&#123;c&#125;"},
        {"\\qquad\\&", "&emsp;&emsp;&amp;"},
        {"x^\\alpha", "x<sup>\u03b1</sup>"},
        {"x_\\{", "x<sub>&#123;</sub>"},
    };
    for (const auto& [tex, html] : cases) EXPECT_EQ(MathRender::latex_to_html(tex), html) << tex;
}

TEST(LatexToHtml, NoMarkupOfTheFormulaReachesTheDocument) {
    const std::pair<const char*, const char*> cases[] = {
        {"x<y", "x&lt;y"},
        {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
        {"a & b > c", "a &amp; b &gt; c"},
        {"&lt;", "&amp;lt;"},
        {"x^<", "x<sup>&lt;</sup>"},
        // Characters that the conversion itself uses internally stay text.
        {"\U000F00F0x\U000F00F1", "\uFFFDx\uFFFD"},
    };
    for (const auto& [tex, html] : cases) EXPECT_EQ(MathRender::latex_to_html(tex), html) << tex;
}

}  // namespace

// The scripts, the white space before them and the braces are found by
// hand in valid text: what they write is what the rules' patterns write, on
// texts of the characters the patterns decide on (white space, minus signs
// and braces beside the script marks, characters past ASCII, white space
// among them, and a byte that is no UTF-8).
TEST(StructureRules, ScriptsAsThePatternsFindThem) {
    auto by_patterns = [](std::string s, const MathRender::ScriptForm& script) {
        const Util::Regex space(R"([ \t]+(?=[_^]))"), braces(R"([{}])");
        s = space.replace(s, "");
        for (const bool sup : {true, false})
            for (const char* pattern : {R"(\{([^{}]*)\})", R"((-?[^\s{}]))"})
                s = Util::Regex((sup ? "\\^" : "_") + std::string(pattern)).replace(s, [&](const Util::Match& m) {
                    return script(m.group(1), m.group(), sup);
                });
        return braces.replace(s, "");
    };
    // Each script written out whole, with what it holds, in brackets; one
    // turned into a character past ASCII, which the rules after it must read.
    const MathRender::ScriptForm script = [](std::string_view content, std::string_view written, bool sup) {
        if (content == "9") return std::string("\xC2\xB9");
        return std::string(sup ? "<" : "[") + std::string(written) + "|" + std::string(content) + (sup ? ">" : "]");
    };
    const std::vector<std::string> pieces = {
        "^", "_", "{", "}", "-", " ", "\t", "\n", "a", "9", "\xCF\x80", "\xC2\xA0", "\xE2\x80\x83", "\xFF"};
    std::uint32_t state = 4321;
    auto next = [&](std::uint32_t n) {
        state = state * 1103515245u + 12345u;
        return (state >> 16) % n;
    };
    for (int round = 0; round < 4000; ++round) {
        std::string tex;
        for (std::uint32_t i = 0, n = 1 + next(10); i < n; ++i)
            tex += pieces[next(static_cast<std::uint32_t>(pieces.size()))];
        ASSERT_EQ(MathRender::apply_structure_rules(tex, script), by_patterns(tex, script))
            << ::testing::PrintToString(tex);
    }
}
