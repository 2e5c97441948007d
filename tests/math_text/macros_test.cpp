// Macros, references and chemistry expand to the TeX they stand for, and
// hostile definitions end in an error instead of a hang or a memory blow-up.
#include <math_text/tex_macros.hpp>
#include <math_text/tex_parse.hpp>

#include <gtest/gtest.h>

#include <string>

using TexSyntax::dump;
using TexSyntax::parse;

namespace {

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// What a formula with macros parses to must be what the same formula
// written out parses to.
struct Same {
    std::string with;
    std::string without;
};

void expect_same_trees(const Same& c) {
    try {
        EXPECT_EQ(dump(parse(c.with)), dump(parse(c.without))) << c.with;
    } catch (const TexSyntax::Error& e) {
        ADD_FAILURE() << c.with << ": " << e.what();
    }
}

}  // namespace

TEST(Macros, ExpandToWhatTheyStandFor) {
    const Same cases[] = {
        {"\\newcommand{\\R}{\\mathbb{R}} x \\in \\R", "x \\in \\mathbb{R}"},
        {"\\newcommand\\R{\\mathbb{R}}\\R^n", "\\mathbb{R}^n"},
        {"\\newcommand{\\pair}[2]{(#1, #2)} \\pair{a}{b}", "(a, b)"},
        {"\\newcommand{\\pair}[2]{(#1, #2)} \\pair ab", "(a, b)"},
        {"\\newcommand{\\norm}[1]{\\left\\| #1 \\right\\|} \\norm{\\frac{x}{y}}", "\\left\\| \\frac{x}{y} \\right\\|"},
        // An optional first parameter, given and left out.
        {"\\newcommand{\\e}[2][n]{#2^{#1}} \\e{x} + \\e[2]{y}", "x^{n} + y^{2}"},
        {"\\newcommand*{\\v}{\\vec{v}} \\v", "\\vec{v}"},
        {"\\def\\half{\\frac12}\\half x", "\\frac12 x"},
        {"\\def\\avg#1#2{\\frac{#1+#2}{2}} \\avg ab", "\\frac{a+b}{2}"},
        {"\\newcommand{\\a}{1}\\renewcommand{\\a}{2}\\a", "2"},
        {"\\newcommand{\\a}{1}\\providecommand{\\a}{2}\\providecommand{\\b}{3}\\a\\b", "13"},
        {"\\DeclareMathOperator{\\tr}{tr} \\tr A", "\\operatorname{tr} A"},
        {"\\DeclareMathOperator*{\\argmax}{argmax}\\argmax_x f", "\\operatorname*{argmax}_x f"},
        // Macros expand where they are used: \b may be defined after \a.
        {"\\newcommand{\\a}{\\b\\b}\\newcommand{\\b}{x}\\a", "xx"},
        // A macro that defines one: "##1" is the inner macro's parameter.
        {"\\newcommand{\\mk}[1]{\\newcommand{\\inner}[1]{#1+##1}} \\mk{a} \\inner{b}", "a+b"},
        // A letter after a replaced command stays apart from it.
        {"\\newcommand{\\x}{\\alpha}\\x b", "\\alpha b"},
    };
    for (const Same& c : cases) expect_same_trees(c);
}

TEST(Macros, HostileDefinitionsAreErrors) {
    // Forty levels of doubling would make 2^40 tokens.
    std::string chain = "\\def\\a{xx}";
    std::string prev = "a";
    for (int i = 0; i < 40; ++i) {
        std::string name = "a" + repeat("b", i + 1);
        chain += "\\def\\" + name + "{\\" + prev + "\\" + prev + "}";
        prev = name;
    }
    chain += "\\" + prev;
    std::string many;
    for (int i = 0; i < 5000; ++i) {
        std::string name;
        for (int n = i; n >= 0; n = n / 26 - 1) name += static_cast<char>('a' + n % 26);
        many += "\\def\\" + name + "{}";
    }
    struct Case {
        std::string tex;
        const char* message;
    } cases[] = {
        // Calls without end, growing or not.
        {"\\def\\a{\\a}\\a", "too many macro calls"},
        {"\\newcommand{\\a}{x\\a}\\a", "too many macro calls"},
        {"\\def\\a{\\a\\a}\\a", "too many macro calls"},
        {chain, "too many macro calls"},
        // A large argument handed on without end, leaving nothing.
        {"\\def\\loop#1{\\loop{#1}}\\loop{" + std::string(5000, 'x') + "}", "macro expansion too large"},
        // Sixteen copies of sixteen copies of ... a large argument.
        {"\\newcommand{\\f}[1]{" + repeat("#1", 16) + "}" + repeat("\\f{", 4) + std::string(5000, 'x') +
             repeat("}", 4),
         "macro expansion too large"},
        // Output growing without end.
        {"\\def\\a{" + std::string(40, 'x') + "\\a}\\a", "formula too large after expanding its macros"},
        {many, "too many macros"},
        {"\\newcommand{\\a}[1]{#1}\\a", "missing argument for \\a"},
        {"\\newcommand{\\a}[1]{#1}\\a{x", "missing } in the argument of \\a"},
        {"\\newcommand{\\a}[1]{#2}", "\\a uses a parameter it does not have"},
        {"\\newcommand{\\a}[x]{}", "bad number of parameters for \\a"},
        {"\\newcommand{x}{y}", "\\newcommand needs a command name"},
        {"\\newcommand{\\newcommand}{y}", "\\newcommand cannot be redefined"},
        {"\\def\\a#1.{x}", "unsupported parameters of \\def\\a"},
        {"\\def\\a#2{x}", "unsupported parameters of \\def\\a"},
        {"x # y", "macro parameter character # in math"},
    };
    for (const Case& c : cases) {
        try {
            parse(c.tex);
            ADD_FAILURE() << "accepted: " << c.tex.substr(0, 60);
        } catch (const TexSyntax::Error& e) {
            EXPECT_EQ(std::string(e.what()), c.message) << c.tex.substr(0, 60);
        }
    }
}

TEST(Macros, DocumentTableCarriesDefinitionsToLaterFormulas) {
    TexSyntax::MacroTable macros;
    const TexSyntax::ExpandOptions user{.chemistry = false, .labels = nullptr};
    EXPECT_EQ(TexSyntax::expand_source("\\newcommand{\\R}{\\mathbb{R}}", macros, user), "");
    EXPECT_EQ(TexSyntax::expand_source("x\\in\\R", macros, user), "x\\in\\mathbb{R}");
    // Nothing to expand: the formula as written, comments and all.
    EXPECT_EQ(TexSyntax::expand_source("a  +  b % note", macros, user), "a  +  b % note");
    // A letter after a command that a macro leaves stays apart from it.
    EXPECT_EQ(TexSyntax::expand_source("\\newcommand{\\f}[1]{\\alpha#1}\\f{b}", macros, user), "\\alpha b");
    // Chemistry is left for the typesetter when not asked for.
    EXPECT_EQ(TexSyntax::expand_source("\\ce{H2O}", macros, user), "\\ce{H2O}");
}

TEST(Macros, ADocumentsFormulasShareOneBudget) {
    // Each formula alone stays within its bounds; together they may not do
    // more than a few of them could.
    TexSyntax::MacroTable macros;
    const TexSyntax::ExpandOptions user{.chemistry = false, .labels = nullptr};
    TexSyntax::expand_source("\\def\\a#1{\\b{#1}}\\def\\b#1{}", macros, user);
    const std::string formula = "\\a{" + std::string(1000, 'x') + "}";
    int expanded = 0;
    try {
        for (; expanded < 10000; ++expanded) EXPECT_EQ(TexSyntax::expand_source(formula, macros, user), "");
    } catch (const TexSyntax::Error& e) {
        EXPECT_EQ(std::string(e.what()), "the macros expand too much in all");
    }
    EXPECT_GT(expanded, 100);
    EXPECT_LT(expanded, 10000);
}

TEST(Macros, ReferencesNameTheTagOfTheirLabel) {
    TexSyntax::Labels labels;
    TexSyntax::collect_labels("a = b \\tag{1}\\label{eq:one}", labels);
    TexSyntax::collect_labels("\\begin{aligned} x &= y \\tag{2a}\\label{two} \\\\ z &= w \\label{none} \\end{aligned}",
                              labels);
    TexSyntax::collect_labels("\\begin{aligned} p \\label{p} \\\\ q \\end{aligned} \\tag*{A}", labels);
    // Rows of a formula without an environment each have their own tag.
    TexSyntax::collect_labels("a \\tag{5}\\label{r0} \\\\ b \\label{r1}", labels);
    TexSyntax::MacroTable none;
    const TexSyntax::ExpandOptions refs{.chemistry = false, .labels = &labels};
    const std::pair<const char*, const char*> cases[] = {
        {"\\eqref{eq:one}", "\\text{(1)}"},
        {"\\ref{eq:one}", "\\text{1}"},
        {"\\eqref{two}", "\\text{(2a)}"},
        {"\\eqref{p}", "\\text{(A)}"},  // the formula's only tag
        {"\\eqref{none}", "\\text{(?" "?)}"},
        {"\\ref{missing}", "\\text{??}"},
        {"\\ref{r0}", "\\text{5}"},
        {"\\ref{r1}", "\\text{??}"},
    };
    for (const auto& [tex, expanded] : cases) EXPECT_EQ(TexSyntax::expand_source(tex, none, refs), expanded) << tex;
    // A reference inside text reads as its characters.
    EXPECT_EQ(dump(parse("\\text{see \\text{(1)}}")), "text see (1)\n");
    // Without a document the equation is unknown.
    EXPECT_EQ(dump(parse("\\eqref{x}")), "text (?" "?)\n");
}

TEST(Macros, ManyReferencesToALongTagStayBounded) {
    // Thousands of labels on one long tag: the labels share it, where a
    // copy each took gigabytes from a 64 KiB formula.
    std::string formula = "\\tag{" + std::string(30000, 'x') + "}";
    for (int i = 0; i < 3000; ++i) formula += "\\label{" + std::to_string(i) + "}";
    TexSyntax::Labels labels;
    TexSyntax::collect_labels(formula, labels);
    ASSERT_EQ(labels.size(), 3000u);
    EXPECT_EQ(labels.at("0").get(), labels.at("2999").get());
    EXPECT_EQ(labels.at("0")->size(), 30000u);
    // Every reference prints the tag again: the document's formulas
    // together print a bounded amount of it.
    TexSyntax::MacroTable none;
    const TexSyntax::ExpandOptions refs{.chemistry = false, .labels = &labels};
    int resolved = 0;
    try {
        for (; resolved < 1000; ++resolved)
            EXPECT_EQ(TexSyntax::expand_source("\\ref{7}", none, refs).size(), 30000u + 7);
    } catch (const TexSyntax::Error& e) {
        EXPECT_EQ(std::string(e.what()), "the macros expand too much in all");
    }
    EXPECT_GT(resolved, 10);
    EXPECT_LT(resolved, 1000);
}

TEST(Chemistry, FormulasAndEquations) {
    const Same cases[] = {
        {"\\ce{H2O}", "{\\mathrm{H}_{2}\\mathrm{O}}"},
        {"\\ce{SO4^2-}", "{\\mathrm{S}\\mathrm{O}_{4}^{2-}}"},
        {"\\ce{Fe^{3+}}", "{\\mathrm{Fe}^{3+}}"},
        {"\\ce{Na+}", "{\\mathrm{Na}^{+}}"},
        {"\\ce{OH-}", "{\\mathrm{O}\\mathrm{H}^{-}}"},
        {"\\ce{[Cu(NH3)4]^2+}", "{[\\mathrm{Cu}(\\mathrm{N}\\mathrm{H}_{3})_{4}]^{2+}}"},
        {"\\ce{NaCl(aq)}", "{\\mathrm{Na}\\mathrm{Cl}\\mathrm{(aq)}}"},
        {"\\ce{2H2 + O2 -> 2H2O}",
         "{2\\,\\mathrm{H}_{2} + \\mathrm{O}_{2} \\longrightarrow 2\\,\\mathrm{H}_{2}\\mathrm{O}}"},
        {"\\ce{N2 + 3H2 <=> 2NH3}",
         "{\\mathrm{N}_{2} + 3\\,\\mathrm{H}_{2} \\rightleftharpoons 2\\,\\mathrm{N}\\mathrm{H}_{3}}"},
        {"\\ce{A <-> B}", "{\\mathrm{A} \\longleftrightarrow \\mathrm{B}}"},
        {"\\ce{A->B}", "{\\mathrm{A} \\longrightarrow \\mathrm{B}}"},
        {"\\ce{CaCO3 ->[\\Delta] CaO + CO2 ^}",
         "{\\mathrm{Ca}\\mathrm{C}\\mathrm{O}_{3} \\xrightarrow{\\Delta} \\mathrm{Ca}\\mathrm{O} + \\mathrm{C}\\mathrm{O}_{2} "
         "\\uparrow}"},
        {"\\ce{A ->[H2O][heat] B}",
         "{\\mathrm{A} \\xrightarrow[\\mathrm{heat}]{\\mathrm{H}_{2}\\mathrm{O}} \\mathrm{B}}"},
        {"\\ce{Ag+ + Cl- -> AgCl v}",
         "{\\mathrm{Ag}^{+} + \\mathrm{Cl}^{-} \\longrightarrow \\mathrm{Ag}\\mathrm{Cl} \\downarrow}"},
        {"\\ce{CuSO4*5H2O}", "{\\mathrm{Cu}\\mathrm{S}\\mathrm{O}_{4}\\cdot 5\\,\\mathrm{H}_{2}\\mathrm{O}}"},
        {"\\ce{CH3-CH2-OH}",
         "{\\mathrm{C}\\mathrm{H}_{3}{-}\\mathrm{C}\\mathrm{H}_{2}{-}\\mathrm{O}\\mathrm{H}}"},
        {"\\ce{e-}", "{\\mathrm{e}^{-}}"},
        {"\\ce{1/2 O2}", "{\\frac{1}{2} \\mathrm{O}_{2}}"},
        // Nuclides: the numbers end together.
        {"\\ce{^{14}_{6}C -> ^{14}_{7}N + e-}",
         "{^{14}_{\\phantom{1}6}\\mathrm{C} \\longrightarrow ^{14}_{\\phantom{1}7}\\mathrm{N} + \\mathrm{e}^{-}}"},
        {"\\ce{^{227}_90Th}", "{^{227}_{\\phantom{2}90}\\mathrm{Th}}"},
        {"\\ce{^{1}_{0}n}", "{^{1}_{0}\\mathrm{n}}"},
    };
    for (const Same& c : cases) expect_same_trees(c);
    for (const char* bad : {"\\ce{}", "\\ce{H2O !}", "\\ce{A ->[x}", "\\ce{(H2O}", "\\ce{A ->[->] B}", "\\ce{Na++x}",
                            "\\ce{H_2O}", "\\ce{^{14}_{x}C}"}) {
        EXPECT_THROW(parse(bad), TexSyntax::Error) << bad;
    }
}
