// Hostile code blocks: tavrin highlights any fenced block whose info string
// names a lexer, so every definition must finish in time proportional to
// the text, whatever it is given, and lose none of it. (Timings belong in
// the benchmark; the inputs are sized so that a rule rescanning the rest of
// the line at every position would make this test crawl.)
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

#include "lorimel/lexer.hpp"
#include "test_support.hpp"

namespace {

std::string repeat(std::string_view unit, std::size_t bytes) {
    std::string out;
    out.reserve(bytes + unit.size());
    while (out.size() < bytes) out += unit;
    return out;
}

std::set<std::string> definition_files() {
    std::set<std::string> files;
    for (const auto& [alias, file] : Lorimel::LEXER_ALIASES()) files.insert(file);
    return files;
}

// Tokenizes `text` and checks that the tokens give it back. A definition
// may give up on a text (it then shows as plain text), but not by the
// matcher hitting its limits on one of the shapes below.
void expect_whole(const std::string& file, const std::string& text) {
    std::string all;
    try {
        for (const auto& t : LorimelTest::lex(*Lorimel::lexer_for_file(file), text)) all += t.value;
    } catch (const Lorimel::Error& e) {
        ADD_FAILURE() << file << ": " << e.what();
        return;
    }
    EXPECT_TRUE(all == text || all == text + "\n") << file << ": " << all.size() << " of " << text.size() << " bytes";
}

// Runs of one character, and short units repeated: openers never closed,
// words never followed by what a rule looks ahead for, blank lines before a
// rule that begins at a line start.
const char* const kShapes[] = {"a",  "1", " ", "\"", "'",  "\\", "(",  "[",   "{",    "<", "#",
                               "/*", "`", "$", "a ", "[a", "<a", "'\\", "\"\\", "**a ", "a:", "a=",
                               "\n", "&"};

}  // namespace

TEST(Hostile, EveryLexerOnRunsAndRepeatedUnits) {
    const auto files = definition_files();
    ASSERT_GT(files.size(), 200u);
    for (const std::string& file : files)
        for (const char* unit : kShapes) expect_whole(file, repeat(unit, 6'000));
}

// The shapes that once made a definition rescan the rest of its line (or
// text) at every position, at a size where that took minutes.
TEST(Hostile, FormerlyQuadraticCases) {
    struct Case {
        const char* file;
        const char* unit;
    };
    const Case cases[] = {
        {"makefile", "a"},  {"makefile", "1"},  {"makefile", "("},   {"makefile", "{"},   {"makefile", "a "},
        {"makefile", "\\"}, {"makefile", "<"},  {"makefile", "/*"},  {"antlr", "["},      {"lex", "["},
        {"regex", "["},     {"gitconfig", "["}, {"gitignore", "["},  {"log", "["},        {"tsql", "["},
        {"m4", "["},        {"m4", "`"},        {"stata", "`"},      {"markdown", "["},   {"mermaid", "["},
        {"mermaid", "("},   {"metal", "["},     {"org", "["},        {"bnf", "<"},        {"graphviz", "<"},
        {"turtle", "<"},    {"ebnf", "a "},     {"devicetree", "#"}, {"hjson", "$"},      {"just", "a"},
        {"just", "{"},      {"armasm", "\n"},  {"gherkin", "\n"},  {"crontab", "\n"},  {"kdl", "\n"},
        {"csharp", "<a"},   {"kotlin", "<a"},   {"html", "&"},       {"erb", "&"},        {"terraform", "\u00e9"},
        {"less", "\u00e9"}, {"nix", "\u00e9"},  {"qbasic", "\u00e9"}, {"turtle", "\u00e9"}, {"sparql", "\u00e9"},
        {"toml", "."},      {"rst", ":a"},      {"dns", "a:"},       {"markdown", "**a "}, {"powershell", "[a"},
    };
    for (const Case& c : cases) expect_whole(c.file, repeat(c.unit, 100'000));
}

// Template definitions hand the HTML between their tags to the HTML
// definition in one match: a megabyte of it must not exhaust the matcher's
// stack (the block would then show as plain text).
TEST(Hostile, LongHtmlBetweenTemplateTags) {
    const std::string html = repeat("<p>a</p>\n", 1 << 20);
    for (const char* file : {"erb", "ejs"}) expect_whole(file, html);
}
