// The tree parser of TeX math: structure of the supported subset, and clear
// errors (never a crash or a guess) for everything else.
#include <math_text/tex_parse.hpp>

#include <gtest/gtest.h>

#include <string>

using TexSyntax::dump;
using TexSyntax::parse;

// Each case compares the indented dump of the parse tree, two spaces per level. [i] marks argument
// slot i, and empty slots are left out: \sum_{i} shows [0] and [2], so slot 2 holds the subscript.
// \sqrt keeps its body in [0] and its index in [1].
TEST(TexParse, Trees) {
    struct Case {
        const char* tex;
        const char* tree;
    } cases[] = {
        {"x^2", "scripts\n  [0]\n    char x\n  [1]\n    char 2\n"},
        {"\\frac{a}{b}", "frac\n  [0]\n    char a\n  [1]\n    char b\n"},
        {"\\sqrt[3]{x}", "sqrt\n  [0]\n    char x\n  [1]\n    char 3\n"},
        {"\\sum_{i}", "scripts\n  [0]\n    bigop ∑\n  [2]\n    char i\n"},
        {"\\left( a \\right]", "delimited (]\n  char a\n"},
        {"\\hat x", "accent \xcc\x82\n  char x\n"},
        {"a\\,b", "char a\nspace 0.167\nchar b\n"},
        {"\\text{if } x", "text if \nchar x\n"},
        {"\\mathbb{R}", "group\n  char R\n"},
        {"f'", "scripts\n  [0]\n    char f\n  [1]\n    char ′\n"},
        {"\\begin{cases} a & b \\\\ c & d \\end{cases}",
         "grid {. 2x2\n  [0]\n    char a\n  [1]\n    char b\n  [2]\n    char c\n  [3]\n    char d\n"},
        {"a & b \\\\ c", "grid .. 2x2\n  [0]\n    char a\n  [1]\n    char b\n  [2]\n    char c\n  [3]\n"},
        // \newline ends a row as \\ does.
        {"\\begin{cases} a & b \\newline c & d \\end{cases}",
         "grid {. 2x2\n  [0]\n    char a\n  [1]\n    char b\n  [2]\n    char c\n  [3]\n    char d\n"},
        {"\\begin{aligned} a &= b \\newline &= c \\end{aligned}",
         "grid .. 2x2\n  [0]\n    char a\n  [1]\n    char =\n    char b\n  [2]\n  [3]\n    char =\n    char c\n"},
        {"a \\newline c", "grid .. 2x1\n  [0]\n    char a\n  [1]\n    char c\n"},
        {"\\bigl( x", "bigdelim ( 1\nchar x\n"},
        {"\\not\\in", "char ∉\n"},
        {"\\underbrace{ab}_n", "scripts\n  [0]\n    brace ⏟\n      char a\n      char b\n  [2]\n    char n\n"},
        {"\\left( a \\middle| b \\right)", "delimited ()\n  char a\n  bigdelim | 0\n  char b\n"},
        {"\\substack{a\\\\b}", "grid .. 2x1\n  [0]\n    char a\n  [1]\n    char b\n"},
        {"\\xrightarrow[u]{o}", "xarrow →\n  [0]\n    char o\n  [1]\n    char u\n"},
        {"\\boxed{x}", "boxed\n  char x\n"},
        {"\\hphantom{x}\\vphantom{y}\\phantom{z}", "phantom h\n  char x\nphantom v\n  char y\nphantom\n  char z\n"},
        // \color switches colour for the rest of its group; \textcolor takes an argument.
        {"{a \\color{red} b c} d", "group\n  char a\n  colored #FF0000\n    char b\n    char c\nchar d\n"},
        {"\\textcolor[HTML]{00aa00}{x}\\textcolor[rgb]{0,0,1}{y}",
         "colored #00AA00\n  char x\ncolored #0000FF\n  char y\n"},
        {"x \\tag{3.1}", "char x\ntag (3.1)\n"},
        {"x \\tag*{A}", "char x\ntag A\n"},
        {"\\not\\perp", "negated\n  char ⊥\n"},
        {"a\xef\xbc\x8c b", "char a\nchar \xef\xbc\x8c\nchar b\n"},
        // Rules of an array: "|" before, between and after columns, \hline
        // above rows and below the last; rows and columns without any get 0.
        {"\\begin{array}{|c||c|} \\hline a & b \\\\ \\hline\\hline c & d \\\\ \\hline \\end{array}",
         "grid .. 2x2 |121 -121\n  [0]\n    char a\n  [1]\n    char b\n  [2]\n    char c\n  [3]\n    char d\n"},
        {"\\begin{array}{c|c} a & b \\end{array}", "grid .. 1x2 |010\n  [0]\n    char a\n  [1]\n    char b\n"},
        {"\\begin{matrix} a \\\\ \\hline b \\end{matrix}", "grid .. 2x1 -010\n  [0]\n    char a\n  [1]\n    char b\n"},
        // Commands common in documents: \mod without parentheses, lengths
        // of \hspace in em, labels dropped, \emph as italic text.
        {"a \\mod{n}", "char a\ngroup\n  space 1\n  opname mod\n  space 0.333\n  group\n    char n\n"},
        {"a\\hspace{2em}b\\hspace*{-5pt}c", "char a\nspace 2\nchar b\nspace -0.5\nchar c\n"},
        {"\\begin{equation} x \\label{eq:x} \\end{equation}", "grid .. 1x1\n  char x\n"},
        {"{a+b \\over c}", "group\n  frac\n    [0]\n      char a\n      char +\n      char b\n    [1]\n      char c\n"},
        {"{n \\choose k}", "group\n  frac\n    [0]\n      char n\n    [1]\n      char k\n"},
        {"\\emph{e} \\overleftarrow{AB} \\nmid",
         "text e\naccent \xe2\x83\x96\n  char A\n  char B\nchar \xe2\x88\xa4\n"},
    };
    // The input is streamed into the failure message, so a mismatching tree names its formula.
    for (const Case& c : cases) EXPECT_EQ(dump(parse(c.tex)), c.tree) << c.tex;
}

TEST(TexParse, Errors) {
    // Builds s repeated n times, for the inputs that test nesting depth.
    auto repeat = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += s;
        return out;
    };
    struct Case {
        std::string tex;
        const char* message;
    } cases[] = {
        {"\\foo", "undefined control sequence \\foo"},
        {"{x", "missing }"},
        {"x}", "unexpected }"},
        {"x^2^3", "double superscript"},
        {"x_1_2", "double subscript"},
        {"\\frac{a}", "missing argument for \\frac"},
        {"\\left( x", "missing \\right"},
        {"\\right)", "\\right without \\left"},
        {"\\begin{foo}x\\end{foo}", "unknown environment foo"},
        {"\\begin{matrix}x\\end{pmatrix}", "\\end does not match \\begin{matrix}"},
        {"\\begin{matrix}x", "missing \\end{matrix}"},
        {"\\sqrt[3{x}", "missing ] after \\sqrt["},
        {"x\\", "stray \\ at the end"},
        {"$x$", "math shift inside math"},
        {"\\left\\foo x\\right)", "missing delimiter after \\left"},
        {"a \\middle| b", "\\middle outside \\left...\\right"},
        {"\\substack{a\\\\b", "missing }"},
        {"\\color{nosuchcolour} x", "unknown colour nosuchcolour"},
        {"\\textcolor[rgb]{1,0}{x}", "bad colour for \\textcolor"},
        {"\\textcolor[HTML]{12345}{x}", "bad colour for \\textcolor"},
        {"\\color[cmyk]{0,0,0,1} x", "bad colour model for \\color"},
        {"\\xrightarrow[a{b}", "missing ] after \\xrightarrow["},
        {"\\hspace{wide}", "bad length for \\hspace"},
        {"{a \\over b \\over c}", "ambiguous fraction: more than one \\over or \\choose in a group"},
        {"\\hspace{2}", "bad length for \\hspace"},
        {"\\hspace{1e999em}", "bad length for \\hspace"},
        {repeat("\\color{red}", 80) + "x", "formula nested too deeply"},
        {std::string(200, '{') + std::string(200, '}'), "formula nested too deeply"},
        {std::string(70000, 'x'), "formula too long"},
        {std::string(30000, 'x'), "formula too large"},
    };
    // Each input must throw TexSyntax::Error with exactly the listed message. A parse that
    // succeeds is a failure. An exception of any other type escapes and fails the test.
    for (const Case& c : cases) {
        try {
            parse(c.tex);
            // Only the first 40 characters are logged, so the inputs of tens of thousands of
            // characters do not flood the output.
            ADD_FAILURE() << "accepted: " << c.tex.substr(0, 40);
        } catch (const TexSyntax::Error& e) {
            EXPECT_EQ(std::string(e.what()), c.message) << c.tex.substr(0, 40);
        }
    }
}

// Only a bracket pair that matches is grouped as paired.
TEST(TexParse, MatchingBracketsArePaired) {
    // Brackets typed as characters that match up become one group (the text
    // layout grows them); unmatched ones stay characters.
    EXPECT_EQ(dump(parse("(a)")), "paired ()\n  char a\n");
    // [ and ) do not match, so every character stays a plain char and no group is formed.
    EXPECT_EQ(dump(parse("[0,1)")), "char [\nchar 0\nchar ,\nchar 1\nchar )\n");
    // Escaped braces pair too, and the pair becomes the nucleus in slot [0] of the scripts.
    EXPECT_EQ(dump(parse("\\{x\\}^2")), "scripts\n  [0]\n    paired {}\n      char x\n  [1]\n    char 2\n");
}
