// The tree parser of TeX math: structure of the supported subset, and clear
// errors (never a crash or a guess) for everything else.
#include <math_text/tex_parse.hpp>

#include <gtest/gtest.h>

#include <string>

using TexSyntax::dump;
using TexSyntax::parse;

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
        {"\\bigl( x", "bigdelim ( 1\nchar x\n"},
        {"\\not\\in", "char ∉\n"},
        {"\\underbrace{ab}_n", "scripts\n  [0]\n    brace ⏟\n      char a\n      char b\n  [2]\n    char n\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(dump(parse(c.tex)), c.tree) << c.tex;
}

TEST(TexParse, Errors) {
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
        {std::string(200, '{') + std::string(200, '}'), "formula nested too deeply"},
        {std::string(70000, 'x'), "formula too long"},
        {std::string(30000, 'x'), "formula too large"},
    };
    for (const Case& c : cases) {
        try {
            parse(c.tex);
            ADD_FAILURE() << "accepted: " << c.tex.substr(0, 40);
        } catch (const TexSyntax::Error& e) {
            EXPECT_EQ(std::string(e.what()), c.message) << c.tex.substr(0, 40);
        }
    }
}

TEST(TexParse, MatchingBracketsArePaired) {
    // Brackets typed as characters that match up become one group (the text
    // layout grows them); unmatched ones stay characters.
    EXPECT_EQ(dump(parse("(a)")), "paired ()\n  char a\n");
    EXPECT_EQ(dump(parse("[0,1)")), "char [\nchar 0\nchar ,\nchar 1\nchar )\n");
    EXPECT_EQ(dump(parse("\\{x\\}^2")), "scripts\n  [0]\n    paired {}\n      char x\n  [1]\n    char 2\n");
}
