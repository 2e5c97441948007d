// The component formats (Svelte, Vue, Astro): which language each part of
// a component is handed to, and openers left unclosed.
#include <gtest/gtest.h>

#include <algorithm>

#include "test_support.hpp"

using namespace LorimelTest;
using Lorimel::Token;

namespace {

// Linear search using Token equality, so a match needs both the type and the text to agree.
bool has(const std::vector<Token>& tokens, const Token& wanted) {
    return std::find(tokens.begin(), tokens.end(), wanted) != tokens.end();
}

}  // namespace

TEST(Components, EachPartGoesToItsLanguage) {
    // One case per component part: `present` is the token the expected language hands back for
    // that part, and `absent` is what the other reading would give.
    struct Case {
        const char* lang;
        const char* source;
        Token present;
        Token absent;  // what the other choice would give
    };
    // Each case is chosen so the two readings differ on one token. For example, "number" is
    // KeywordType under TypeScript but NameOther under plain script.
    const Case cases[] = {
        // Script: TypeScript only when lang says so (Astro: always).
        {"vue", "<script lang=\"ts\">let n: number</script>", {"KeywordType", "number"}, {"NameOther", "number"}},
        {"vue", "<script>let n: number</script>", {"NameOther", "number"}, {"KeywordType", "number"}},
        {"svelte", "<script lang='ts'>let n: number</script>", {"KeywordType", "number"}, {"NameOther", "number"}},
        {"svelte", "<script>let n: number</script>", {"NameOther", "number"}, {"KeywordType", "number"}},
        {"astro", "<script>let n: number</script>", {"KeywordType", "number"}, {"NameOther", "number"}},
        // Style: SCSS by lang, else CSS.
        {"vue", "<style lang=\"scss\">$a: 1px;</style>", {"NameVariable", "$a"}, {"Error", "$"}},
        {"svelte", "<style>a { color: red }</style>", {"NameProperty", "color"}, {"Error", "$"}},
        {"astro", "<style lang=\"scss\">$a: 1px;</style>", {"NameVariable", "$a"}, {"Error", "$"}},
        // Template expressions and directives.
        {"vue", "<p>{{ n + 1 }}</p>", {"LiteralNumberInteger", "1"}, {"Text", "{{ n + 1 }}"}},
        {"vue",
         "<a v-if=\"ok\" :href=\"url\" @click.prevent=\"go()\">",
         {"KeywordPseudo", "v-if"},
         {"LiteralString", "\"ok\""}},
        {"vue", "<a :href=\"url\">", {"NameOther", "url"}, {"LiteralString", "\"url\""}},
        {"svelte", "{#if a}x{:else if b}y{/if}", {"Keyword", "else if"}, {"Text", "{"}},
        {"svelte", "{#each items as item}{/each}", {"Keyword", "as"}, {"NameOther", "as"}},
        {"svelte",
         "<input bind:value={q} on:input|once={f}>",
         {"KeywordPseudo", "bind"},
         {"NameAttribute", "bind:value"}},
        {"svelte", "<p>{f({a: 1})} done</p>", {"Text", " done"}, {"Punctuation", "} done"}},
        {"astro", "---\nconst n = 1;\n---\n<p>{n}</p>", {"KeywordDeclaration", "const"}, {"Text", "const n = 1;\n"}},
        {"astro", "<Counter client:load count={2} />", {"KeywordPseudo", "client"}, {"NameAttribute", "client:load"}},
        {"astro", "{list.map((x) => <li>{x}</li>)}", {"NameTag", "li"}, {"Error", "<"}},
    };
    // Each case is checked three ways: the expected token is there, the rival one is not, and the
    // tokens joined back give the source.
    for (const auto& c : cases) {
        auto tokens = lex(*Lorimel::lexer(c.lang), c.source);
        EXPECT_TRUE(has(tokens, c.present)) << c.lang << ": " << c.source;
        EXPECT_FALSE(has(tokens, c.absent)) << c.lang << ": " << c.source;
        std::string all;
        for (const auto& t : tokens) all += t.value;
        // One trailing newline beyond the source is allowed, since a definition may add a final
        // newline; any other difference means text was lost or doubled.
        EXPECT_TRUE(all == c.source || all == std::string(c.source) + "\n") << c.lang << ": " << c.source;
    }
}

// An opener left open takes the rest of the text; nothing is an error and
// nothing is lost.
TEST(Components, UnclosedOpenersRunToTheEnd) {
    // Pairs of language and source, each leaving a mustache, attribute quote, brace, template
    // string, frontmatter, script or style open.
    const std::pair<const char*, const char*> cases[] = {
        {"vue", "<p>{{ a <b>\n"},         {"vue", "<a v-if=\"x >\n<b>"},   {"vue", "<script>let a = 1\n"},
        {"svelte", "{#if a <b>\n"},       {"svelte", "<a title=\"x {y\n"}, {"svelte", "{'open\n"},
        {"astro", "---\nconst a = 1;\n"}, {"astro", "<a href={`x\n"},      {"astro", "<style>a {\n"},
    };
    for (const auto& [lang, source] : cases) {
        auto tokens = lex(*Lorimel::lexer(lang), source);
        std::string all;
        for (const auto& t : tokens) {
            all += t.value;
            // Checked per token: an unclosed opener must not fall back to Error tokens anywhere in
            // the rest of the text.
            EXPECT_NE(t.type, "Error") << lang << ": " << source;
        }
        // The same rebuild check as above: the open part must reach the end of the text as tokens
        // rather than be dropped.
        EXPECT_TRUE(all == source || all == std::string(source) + "\n") << lang << ": " << source;
    }
}
