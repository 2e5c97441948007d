// Every lexer on a realistic snippet: tests/lorimel/snippets/<lexer>.<ext>
// is tokenized and compared with <lexer>.<ext>.tokens (one
// `Type<TAB>"text"` line per token, as lorimel-tokens prints them). Run
// with LORIMEL_UPDATE_SNIPPETS=1 to rewrite the expected files, then review
// the diff.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "lorimel/formatter.hpp"
#include "lorimel/palvet.hpp"
#include "lorimel/theme.hpp"
#include "test_support.hpp"
#include "util/c_quote.hpp"

namespace fs = std::filesystem;

namespace {

std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// As lorimel-tokens prints token texts.
std::string quote(const std::string& s) { return Util::c_quote(s, {.escape_esc = true}); }

fs::path snippet_dir() { return fs::path(QUENZA_SOURCE_DIR) / "tests/lorimel/snippets"; }

}  // namespace

TEST(Snippets, EveryLexerMatchesItsExpectedTokens) {
    bool update = std::getenv("LORIMEL_UPDATE_SNIPPETS") != nullptr;
    int checked = 0;
    for (const auto& entry : fs::directory_iterator(snippet_dir())) {
        const fs::path& p = entry.path();
        if (p.extension() == ".tokens") continue;
        std::string lang = p.stem().string();
        SCOPED_TRACE(p.filename().string());
        std::string source = read(p);
        std::string got;
        std::string all;
        // By definition file: a few lookup keys ("v", "hcl") resolve to
        // another definition on purpose.
        for (const auto& t : LorimelTest::lex(*Lorimel::lexer_for_file(lang), source)) {
            got += std::string(t.type.str()) + "\t" + quote(t.value) + "\n";
            all += t.value;
            EXPECT_NE(t.type, "Error") << quote(t.value);
            EXPECT_TRUE(Lorimel::is_token_type(t.type)) << t.type;
        }
        // Tokens cover the source exactly (plus a final newline at most).
        EXPECT_TRUE(all == source || all == source + "\n");
        fs::path expected = p;
        expected += ".tokens";
        if (update) {
            std::ofstream(expected, std::ios::binary) << got;
        } else {
            EXPECT_EQ(got, read(expected));
        }
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

// Each snippet shows the language's keywords, strings, comments and
// numbers, except where the language has none of a kind (or where the
// snippet is data rather than code).
TEST(Snippets, EverySnippetShowsTheMainKindsOfToken) {
    // lexer -> kinds the language lacks: K keywords, S strings, C comments,
    // N numbers.
    const std::map<std::string, std::string> lacking = {
        {"abnf", "K"},
        {"alloy", "S"},
        {"antlr", "N"},
        {"armasm", "K"},
        {"asciidoc", "N"},
        {"bnf", "KN"},
        {"brainfuck", "SN"},
        {"caddyfile", "N"},
        {"crontab", "S"},
        {"csv", "KC"},
        {"debiancontrol", "KS"},
        {"diff", "KSN"},
        {"dockerfile", "N"},
        {"dtd", "N"},
        {"ebnf", "KN"},
        {"fish", "N"},
        {"gas", "K"},
        {"gitignore", "KN"},
        {"glsl", "S"},
        {"hcl", "K"},
        {"hexdump", "K"},
        {"hlsl", "S"},
        {"http", "C"},
        {"innosetup", "N"},
        {"json", "C"},
        {"linkerscript", "S"},
        {"m4", "K"},
        {"makefile", "SN"},
        {"markdown", "CN"},
        {"meson", "N"},
        {"metal", "S"},
        {"ninja", "SN"},
        {"org", "N"},
        {"plaintext", "KSCN"},
        {"promql", "K"},
        {"properties", "KN"},
        {"riscv", "K"},
        {"robotframework", "S"},
        {"rst", "CN"},
        {"sed", "N"},
        {"stan", "S"},
        {"systemd", "N"},
        {"texinfo", "S"},
        {"wgsl", "S"},
        {"xml", "KN"},
        {"yacc", "N"},
    };
    const std::pair<char, const char*> kinds[] = {
        {'K', "Keyword"}, {'S', "LiteralString"}, {'C', "Comment"}, {'N', "LiteralNumber"}};
    // A lexer may have several snippets (javascript.js, javascript.jsx).
    std::map<std::string, std::set<char>> seen_by_lexer;
    for (const auto& entry : fs::directory_iterator(snippet_dir())) {
        const fs::path& p = entry.path();
        if (p.extension() == ".tokens") continue;
        std::string lang = p.stem().string();
        auto& seen = seen_by_lexer[lang];
        for (const auto& t : LorimelTest::lex(*Lorimel::lexer_for_file(lang), read(p))) {
            for (const auto& [kind, prefix] : kinds)
                if (t.type.str().starts_with(prefix)) seen.insert(kind);
            // The Crystal lexer gives its keywords this type.
            if (t.type == "NameKeyword") seen.insert('K');
        }
    }
    for (const auto& [lang, seen] : seen_by_lexer) {
        auto it = lacking.find(lang);
        std::string missing = it == lacking.end() ? "" : it->second;
        for (const auto& [kind, prefix] : kinds)
            EXPECT_EQ(seen.count(kind) == 0, missing.find(kind) != std::string::npos) << lang << ": " << prefix;
    }
}

TEST(Snippets, EveryLexerHasASnippet) {
    std::set<std::string> have;
    for (const auto& entry : fs::directory_iterator(snippet_dir()))
        if (entry.path().extension() != ".tokens") have.insert(entry.path().stem().string());
    std::set<std::string> files;
    for (const auto& [key, file] : Lorimel::LEXER_ALIASES()) files.insert(file);
    for (const auto& f : files) EXPECT_TRUE(have.count(f)) << "no snippet for " << f;
}

namespace {

std::string run_tokens_tool(const std::string& args) {
    std::string cmd = (fs::path(QUENZA_BIN_DIR) / "lorimel-tokens").string() + " " + args;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
    if (!pipe) return "";
    std::string out;
    char buf[4096];
    while (std::size_t n = fread(buf, 1, sizeof buf, pipe.get())) out.append(buf, n);
    return out;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

}  // namespace

// The developer tool end to end: same output as the library for a snippet,
// for a definition and for the dedicated Crystal lexer.
TEST(Snippets, TokensToolPrintsTheExpectedLines) {
    for (const auto& [name, file] : {std::pair{"golang", "go.go"}, {"crystal", "crystal.cr"}, {"cr", "crystal.cr"}}) {
        fs::path src = snippet_dir() / file;
        fs::path expected = src;
        expected += ".tokens";
        EXPECT_EQ(run_tokens_tool(std::string(name) + " < " + src.string()), read(expected)) << name;
    }
}

// The listing flags print sorted names, one per line, each of which the
// library accepts.
TEST(Snippets, TokensToolListsLexersThemesAndSchemes) {
    auto lexers = lines_of(run_tokens_tool("--list-lexers"));
    auto themes = lines_of(run_tokens_tool("--list-themes"));
    auto schemes = lines_of(run_tokens_tool("--list-schemes"));
    for (const auto* list : {&lexers, &themes, &schemes}) {
        ASSERT_FALSE(list->empty());
        EXPECT_TRUE(std::is_sorted(list->begin(), list->end()));
        EXPECT_EQ(std::adjacent_find(list->begin(), list->end()), list->end());
    }
    EXPECT_NE(std::find(lexers.begin(), lexers.end(), "crystal"), lexers.end());
    for (const auto& name : lexers) EXPECT_NO_THROW(Lorimel::lexer(name)) << name;
    for (const auto& name : themes) EXPECT_FALSE(Lorimel::theme(name).base16) << name;
    EXPECT_EQ(schemes, Palvet::theme_names());
}

// An opener that is never closed runs to the end of the text as one
// construct (so later openers are not rescanned one by one).
TEST(Snippets, UnterminatedConstructsRunToTheEnd) {
    struct Case {
        const char* lang;
        const char* text;
        const char* type;  // type of every token after the first
    };
    const Case cases[] = {
        {"c", "/* a\n/* b\n", "CommentMultiline"},
        {"markdown", "```x\n# not a heading\n", "LiteralString"},
        {"bash", "cat <<EOF\n$x\n", "LiteralStringHeredoc"},
        {"xml", "<!-- a\n<b>\n", "Comment"},
    };
    for (const auto& c : cases) {
        auto tokens = LorimelTest::lex(*Lorimel::lexer(c.lang), c.text);
        std::string all;
        for (const auto& t : tokens) all += t.value;
        EXPECT_EQ(all, c.text) << c.lang;
        ASSERT_FALSE(tokens.empty());
        const auto& last = tokens.back().value.empty() && tokens.size() > 1 ? tokens[tokens.size() - 2] : tokens.back();
        EXPECT_EQ(last.type, c.type) << c.lang;
    }
}
