// Hostile code blocks: tavrin highlights any fenced block whose info string
// names a lexer, so every definition must finish in time proportional to
// the text, whatever it is given, and lose none of it. (Timings belong in
// the benchmark; the inputs are sized so that a rule rescanning the rest of
// the line at every position would make this test crawl.)
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lorimel/lexer.hpp"
#include "test_support.hpp"
#include "util/utf8.hpp"

namespace {

using namespace std::literals;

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
    // Malformed UTF-8 is read as U+FFFD.
    const std::string read = Util::Utf8::is_valid(text) ? text : Util::Utf8::sanitize(text);
    std::string all;
    try {
        for (const auto& t : LorimelTest::lex(*Lorimel::lexer_for_file(file), text)) all += t.value;
    } catch (const Lorimel::Error& e) {
        ADD_FAILURE() << file << ": " << e.what();
        return;
    }
    EXPECT_TRUE(all == read || all == read + "\n") << file << ": " << all.size() << " of " << read.size() << " bytes";
}

// Runs of one character, and short units repeated: openers never closed
// (strings whose every quote is escaped among them), words never followed
// by what a rule looks ahead for, blank lines before a rule that begins at a
// line start, bytes that are not text.
const std::string_view kShapes[] = {
    "a",   "1",  " ",  "\"",  "'",   "\\",   "(",    "[",     "{",  "<",  "#",  "/*", "`",
    "$",   "a ", "[a", "<a", "'\\", "\"\\", "`\\", "**a ", "a:", "a=", "\n", "&",  "%{",
    "${",  "(*", "{-", "0x", "\r\n", "\xff", "\0"sv,
};

}  // namespace

TEST(Hostile, EveryLexerOnRunsAndRepeatedUnits) {
    const auto files = definition_files();
    ASSERT_GT(files.size(), 200u);
    for (const std::string& file : files)
        for (const std::string_view unit : kShapes) expect_whole(file, repeat(unit, 6'000));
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
        {"ruby", "%{"},     {"ruby", "%w("},    {"crystal", "%("},   {"powershell", "${"}, {"r", "`\\"},
        {"nix", "a."},      {"qml", "a."},      {"yaml", "a,"},
    };
    for (const Case& c : cases) expect_whole(c.file, repeat(c.unit, 100'000));
    // Inside a tag: a name never followed by "=", one byte at a time.
    expect_whole("xml", "<a " + repeat("a", 100'000));
}

// A string never closed whose every quote is escaped: a string rule that
// must find its closing quote read the rest of the text from each quote.
// Such a string now ends where the text gives out (or at the end of its
// line, where the language's strings cannot span lines).
TEST(Hostile, UnterminatedStringsFullOfEscapedQuotes) {
    struct Case {
        const char* file;
        const char* unit;
    };
    const Case cases[] = {
        {"javascript", "\"\\"}, {"javascript", "'\\"}, {"typescript", "\"\\"}, {"typescript", "'\\"},
        {"awk", "\"\\"},        {"dockerfile", "\"\\"}, {"elixir", "'\\"},      {"erlang", "'\\"},
        {"graphql", "\"\\"},    {"makefile", "\"\\"},   {"makefile", "'\\"},    {"nasm", "\"\\"},
        {"nasm", "'\\"},         {"nasm", "`\\"},         {"sql", "'\\"},
    };
    for (const Case& c : cases) {
        const std::string text = repeat(c.unit, 100'000);
        expect_whole(c.file, text);
        // One string token (with the final line feed some definitions add).
        const auto tokens = LorimelTest::lex(*Lorimel::lexer_for_file(c.file), text);
        ASSERT_FALSE(tokens.empty());
        EXPECT_GE(tokens.front().value.size(), text.size()) << c.file << " " << c.unit;
        EXPECT_TRUE(tokens.front().type.str().starts_with("LiteralString")) << c.file << " " << tokens.front().type;
    }
}

// Strings closed as before: escapes, a backslash before a line end, a quote
// left open on one line and closed on none.
TEST(Hostile, StringsEndWhereTheyDid) {
    struct Case {
        const char* file;
        const char* text;
        std::vector<std::string> first;  // the first tokens' texts
    };
    const Case cases[] = {
        {"javascript", "'a\\'b' + x", {"'a\\'b'", " ", "+"}},
        {"javascript", "\"a\\\nb\" x", {"\"a\\\n", "b\"", " "}},
        {"javascript", "'open\nx = 1", {"'open", "\n", "", "x"}},
        {"graphql", "\"a\\\"\"\n{", {"\"a\\\"\"", "\n"}},
        {"sql", "'it''s' 'x\\'y'", {"'it''s'", " ", "'x\\'y'"}},
        {"sql", "'no end\nselect", {"'no end\n", "select"}},
        {"nasm", "db `a\\`b`, 'c", {"db", " ", "`a\\`b`", ","}},
    };
    for (const Case& c : cases) {
        const auto tokens = LorimelTest::lex(*Lorimel::lexer_for_file(c.file), c.text);
        std::vector<std::string> got;
        for (std::size_t i = 0; i < tokens.size() && got.size() < c.first.size(); ++i) got.push_back(tokens[i].value);
        EXPECT_EQ(got, c.first) << c.file << ": " << c.text;
    }
}

// One opener and a megabyte after it, matched by one rule: a pattern that
// keeps a place to go back to for every character it takes runs out of the
// matcher's stack long before (the block would show as plain text).
TEST(Hostile, MegabyteMatchedByOneRule) {
    struct Case {
        const char* file;
        const char* opener;
        const char* unit;
    };
    const Case cases[] = {
        {"awk", "(/", "a"},          {"bash", "\"", "a"},      {"bash", "x=\"", "a "},   {"clojure", "\"", "a"},
        {"clojure", "#\"", "a"},     {"csharp", "@\"", "a"},    {"css", "'", "a"},         {"scss", "\"", "a"},
        {"scheme", "\"", "a"},       {"fish", "'", "a"},        {"java", "\"", "a"},      {"verilog", "\"", "a"},
        {"vim", "x \"", "a"},        {"vim", "'", "a"},         {"json", "{\"", "a"},     {"perl", "'", "a"},
        {"perl", "x =~ /", "a"},     {"ruby", "'", "a"},        {"ruby", "x = /", "a"},   {"crystal", "'", "a"},
        {"sed", "s/", "a"},          {"postscript", "(", "a"},  {"javascript", "x = /", "a"}, {"typescript", "(/", "a"},
        {"yaml", "\"", "a"},         {"yaml", "'", "a"},        {"sql", "\"", "a"},       {"powershell", "'", "a"},
        {"matlab", "x = \"", "a"},   {"markdown", "", "-"},     {"properties", "", "a"},   {"makefile", "x = \"", "a"},
        {"yaml", "a: |\n", " x\n"},
    };
    for (const Case& c : cases) expect_whole(c.file, c.opener + repeat(c.unit, 1 << 20));
}

// A line of heredoc openers: each heredoc lexes the rest of its opening
// line again, which opens another; the nesting is bounded, not one stack
// frame and one copy of the line per opener.
TEST(Hostile, LineOfHeredocOpeners) {
    for (const char* file : {"bash", "ruby"}) expect_whole(file, repeat("<<EOF ", 100'000));
}

// Template definitions hand the HTML between their tags to the HTML
// definition in one match: a megabyte of it must not exhaust the matcher's
// stack (the block would then show as plain text).
TEST(Hostile, LongHtmlBetweenTemplateTags) {
    const std::string html = repeat("<p>a</p>\n", 1 << 20);
    for (const char* file : {"erb", "ejs"}) expect_whole(file, html);
    // Nor a megabyte on one line, in any template definition.
    const std::string line = repeat("a", 1 << 20);
    for (const char* file : {"erb", "ejs", "gotemplate", "handlebars", "jinja", "liquid", "smarty", "blade", "mako", "twig"})
        expect_whole(file, line);
    // Nor the script between braces.
    for (const char* file : {"astro", "svelte"}) expect_whole(file, "{" + line + "}");
}
