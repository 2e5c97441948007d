// The regex tokenizer engine, on small fixture definitions.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "test_support.hpp"
#include "util/regex.hpp"

using namespace LorimelTest;
using Lorimel::Token;
using Tokens = std::vector<Token>;

namespace {

std::vector<std::string> stack_after(const std::string& states, const std::string& text) {
    auto lexer = fixture(definition(states));
    Lorimel::Tokenizer t(lexer, text, true);
    t.collect();
    return t.state_names();
}

}  // namespace

TEST(Engine, PlaintextSplitsMatchedNewlinesAndEnsureNl) {
    auto plain = Lorimel::lexer("plaintext");
    EXPECT_EQ(lex(*plain, "ab\ncd"), (Tokens{{"Text", "ab"}, {"Text", "\n"}, {"Text", ""}, {"Text", "cd"}}));
    EXPECT_TRUE(lex(*plain, "").empty());

    auto nl = fixture(definition(R"~(<state name="root"><rule pattern="[^\n]+"><token type="Name"/></rule></state>)~",
                                 "<ensure_nl>true</ensure_nl>"));
    EXPECT_EQ(lex(*nl, "x = 1"), (Tokens{{"Name", "x = 1"}, {"Text", "\n"}}));  // newline reached by no rule
    EXPECT_EQ(lex(*nl, "x = 1", true), (Tokens{{"Name", "x = 1"}}));
    EXPECT_TRUE(lex(*nl, "").empty());
}

TEST(Engine, UnacceptedCharactersAndNewlines) {
    auto lexer = fixture(definition(R"~(
      <state name="root"><rule pattern="a"><token type="Name"/><push state="inner"/></rule></state>
      <state name="inner"><rule pattern="b"><token type="Keyword"/></rule></state>)~"));
    // "é" is one Error token of two bytes; the newline resets to root.
    EXPECT_EQ(lex(*lexer, "ab\xc3\xa9\na"),
              (Tokens{{"Name", "a"}, {"Keyword", "b"}, {"Error", "\xc3\xa9"}, {"Text", "\n"}, {"Name", "a"}}));
    Lorimel::Tokenizer t(lexer, "ab\n", true);
    t.collect();
    EXPECT_EQ(t.state_names(), std::vector<std::string>{"root"});
    // Invalid UTF-8 in a top-level text is repaired before tokenizing.
    EXPECT_EQ(lex(*lexer, "\xff"), (Tokens{{"Error", "\xef\xbf\xbd"}}));
}

TEST(Engine, MultiLineTokensAreSplitAtEachNewline) {
    auto lexer =
        fixture(definition(R"~(<state name="root"><rule pattern="(?s).+"><token type="String"/></rule></state>)~"));
    EXPECT_EQ(lex(*lexer, "a\n\nb"), (Tokens{{"String", "a\n"}, {"String", "\n"}, {"String", "b"}}));
}

TEST(Engine, BatchesSplitEveryTokenHoldingALineFeed) {
    // Line feeds reached by a class run, a sequence's group and a group of
    // a look-ahead (outside the match), over several batches.
    auto lexer = fixture(definition(R"~(<state name="root">
      <rule pattern="\s+"><token type="Text"/></rule>
      <rule pattern="(&quot;)([^&quot;]*)(&quot;)"><bygroups><token type="Punctuation"/><token type="String"/><token type="Punctuation"/></bygroups></rule>
      <rule pattern="(x)(?=(\n))"><bygroups><token type="Name"/><token type="Comment"/></bygroups></rule>
      <rule pattern="\w+"><token type="Name"/></rule></state>)~"));
    std::string text, line = "a \n \"b\nc\" x\n";
    Tokens expected;
    for (int i = 0; i < 100; ++i) {
        text += line;
        const Tokens part = {{"Name", "a"},    {"Text", " \n"},  {"Text", " "},     {"Punctuation", "\""},
                             {"String", "b\n"}, {"String", "c"},   {"Punctuation", "\""}, {"Text", " "},
                             {"Name", "x"},    {"Comment", "\n"}, {"Comment", ""},   {"Text", "\n"},
                             {"Text", ""}};
        expected.insert(expected.end(), part.begin(), part.end());
    }
    EXPECT_EQ(lex(*lexer, text), expected);
}

TEST(Engine, TokensBeforeAFailureAreHandedOutFirst) {
    // "b" pushes a state that does not exist: the step after it fails.
    auto lexer = fixture(definition(R"~(<state name="root">
      <rule pattern="a"><token type="Name"/></rule>
      <rule pattern="b"><token type="Keyword"/><push state="nope"/></rule></state>)~"));
    Lorimel::Tokenizer t(lexer, "aaba", true);
    std::vector<Lorimel::TokenView> batch;
    ASSERT_TRUE(t.next_views(batch));
    ASSERT_EQ(batch.size(), 3u);
    EXPECT_EQ(batch[2].type, "Keyword");
    batch.clear();
    EXPECT_EQ(error_of([&] { t.next_views(batch); }), "Unknown state: nope");
    EXPECT_TRUE(batch.empty());
    // One token at a time, the same.
    Lorimel::Tokenizer one(lexer, "aaba", true);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(one.next());
    EXPECT_EQ(error_of([&] { one.next(); }), "Unknown state: nope");
}

TEST(Engine, TokenizersOneAfterAnotherShareNothingOfWhatTheyLexed) {
    // Each tokenizer takes the buffers of the last one to end: what that one
    // left in them (a long text, a deep state stack, a large batch, an
    // unfinished string) must not show in the next one's tokens.
    auto lexer = fixture(definition(R"~(<state name="root">
      <rule pattern="&quot;"><token type="String"/><push state="string"/></rule>
      <rule pattern="\w+"><token type="Name"/></rule>
      <rule pattern="\s+"><token type="Text"/></rule></state>
      <state name="string"><rule pattern="&quot;"><token type="String"/><push state="string"/></rule>
      <rule pattern="[^&quot;]+"><token type="String"/></rule></state>)~",
                                    "<ensure_nl>true</ensure_nl>"));
    std::string long_text;
    for (int i = 0; i < 300; ++i) long_text += "word" + std::to_string(i) + (i % 7 == 0 ? "\n" : " ");
    long_text += "\"open \"deeper \"and deeper";
    const std::vector<std::string> texts = {long_text, "a b", "", "\"x", "tail"};
    // Each text alone, in a run of its own order.
    std::vector<Tokens> alone;
    for (const std::string& text : texts) alone.push_back(lex(*lexer, text));
    EXPECT_EQ(alone[1], (Tokens{{"Name", "a"}, {"Text", " "}, {"Name", "b"}, {"Text", "\n"}, {"Text", ""}}));
    // In the other order, each after a different one.
    for (std::size_t k = texts.size(); k > 0; --k) EXPECT_EQ(lex(*lexer, texts[k - 1]), alone[k - 1]) << k - 1;
    // Side by side: one made while another is half read, which then goes on.
    Lorimel::Tokenizer outer(lexer, long_text, false);
    std::vector<Lorimel::TokenView> batch;
    ASSERT_TRUE(outer.next_views(batch));
    Tokens got;
    for (const Lorimel::TokenView& t : batch) got.push_back({t.type, std::string(t.value)});
    for (std::size_t k = 1; k < texts.size(); ++k) EXPECT_EQ(lex(*lexer, texts[k]), alone[k]) << k;
    for (batch.clear(); outer.next_views(batch); batch.clear())
        for (const Lorimel::TokenView& t : batch) got.push_back({t.type, std::string(t.value)});
    EXPECT_EQ(got, alone[0]);
}

TEST(Engine, PushPopAndTheirEdges) {
    struct Case {
        const char* name;
        std::string states;
        std::string text;
        std::vector<std::string> stack;
    };
    const Case cases[] = {
        {"pop 3 on two names leaves root",
         R"~(<state name="root"><rule pattern="a"><push state="s"/></rule></state>
            <state name="s"><rule pattern="b"><pop depth="3"/></rule></state>)~",
         "ab",
         {"root"}},
        {"pop 0 changes nothing",
         R"~(<state name="root"><rule pattern="a"><push state="s"/></rule></state>
            <state name="s"><rule pattern="b"><pop depth="0"/></rule></state>)~",
         "ab",
         {"root", "s"}},
        {"#pop on root alone is ignored, then x pushed",
         R"~(<state name="root"><rule pattern="a"><push state="#pop" state="x"/></rule></state>
            <state name="x"><rule pattern="b"><token type="Name"/></rule></state>)~",
         "a",
         {"root", "x"}},
        {"empty push repeats the current state",
         R"~(<state name="root"><rule pattern="a"><push state="s"/></rule></state>
            <state name="s"><rule pattern="b"><push/></rule></state>)~",
         "ab",
         {"root", "s", "s"}},
        {"empty match that pushes continues in the new state",
         R"~(<state name="root"><rule pattern="(?=b)"><push state="s"/></rule></state>
            <state name="s"><rule pattern="b"><token type="Name"/></rule></state>)~",
         "b",
         {"root", "s"}},
    };
    for (const auto& c : cases) EXPECT_EQ(stack_after(c.states, c.text), c.stack) << c.name;
}

TEST(Engine, BygroupsSkipsEmptyAndMissingGroups) {
    auto lexer = fixture(definition(R"~(<state name="root">
      <rule pattern="(\w+)(\s*)(=)"><bygroups><token type="Name"/><token type="Text"/><token type="Operator"/>
        <token type="Extra"/></bygroups></rule></state>)~"));
    EXPECT_EQ(lex(*lexer, "x="), (Tokens{{"Name", "x"}, {"Operator", "="}}));
    EXPECT_EQ(lex(*lexer, "x ="), (Tokens{{"Name", "x"}, {"Text", " "}, {"Operator", "="}}));
}

TEST(Engine, IncludeAndCombined) {
    auto lexer = fixture(definition(R"~(
      <state name="root"><rule><include state="common"/></rule>
        <rule pattern="\("><token type="Punctuation"/><combined state="a" state="b"/></rule></state>
      <state name="common"><rule pattern="\d+"><token type="Number"/></rule></state>
      <state name="a"><rule pattern="x"><token type="Name"/></rule></state>
      <state name="b"><rule pattern="y"><token type="Keyword"/></rule><rule pattern="\)"><token type="Punctuation"/><pop depth="1"/></rule></state>)~"));
    EXPECT_EQ(lex(*lexer, "1(xy)2"), (Tokens{{"Number", "1"},
                                             {"Punctuation", "("},
                                             {"Name", "x"},
                                             {"Keyword", "y"},
                                             {"Punctuation", ")"},
                                             {"Number", "2"}}));
    Lorimel::Tokenizer t(lexer, "(", true);
    t.collect();
    ASSERT_EQ(t.state_stack.size(), 2u);
    const std::string made = t.state_names().back();
    EXPECT_EQ(made.size(), 8u);
    EXPECT_EQ(t.state(made)->rules().size(), 3u);  // a's rule, then b's two
}

TEST(Engine, IncludesAreFollowedWhenTheDefinitionLoads) {
    // Rules tried in one list, the included ones in place of their include,
    // unless an include would be looked up by name or followed too deep.
    auto chain = [](int n) {
        std::string states = R"~(<state name="root"><rule pattern="a"><token type="Name"/></rule>
          <rule pattern="z"><token type="Other"/></rule><rule><include state="s0"/></rule></state>)~";
        for (int i = 0; i < n; ++i)
            states += "<state name=\"s" + std::to_string(i) + "\"><rule><include state=\"s" + std::to_string(i + 1) +
                      "\"/></rule></state>";
        states += "<state name=\"s" + std::to_string(n) +
                  R"~("><rule pattern="[0-9]"><token type="Number"/></rule><rule><pop depth="1"/></rule></state>)~";
        return fixture(definition(states));
    };
    auto shallow = chain(3);
    const Lorimel::State& root = *shallow->states->at("root");
    ASSERT_TRUE(root.flattened());
    ASSERT_EQ(root.flat().size(), 4u);  // a, z, [0-9], the unconditional pop
    EXPECT_EQ(root.flat()[1].rule->pattern().pattern(), "(?m)z");
    EXPECT_TRUE(root.flat()[3].unconditional);
    // At each byte, only the rules that can begin there, in order: the
    // unconditional one everywhere.
    auto tried = [&](unsigned char byte) {
        std::vector<const Lorimel::Rule*> rules;
        for (const auto& c : root.candidates(byte)) rules.push_back(c.rule);
        return rules;
    };
    using Rules = std::vector<const Lorimel::Rule*>;
    EXPECT_EQ(tried('a'), (Rules{root.flat()[0].rule, nullptr}));
    EXPECT_EQ(tried('z'), (Rules{root.flat()[1].rule, nullptr}));
    EXPECT_EQ(tried('7'), (Rules{root.flat()[2].rule, nullptr}));
    EXPECT_EQ(tried(0xC3), (Rules{nullptr}));
    EXPECT_EQ(lex(*shallow, "a1z"), (Tokens{{"Name", "a"}, {"Number", "1"}, {"Other", "z"}}));
    // Too deep to follow at load: tried rule by rule, with the same tokens
    // while the depth holds and the same error past it.
    auto deep = chain(63);
    EXPECT_FALSE(deep->states->at("root")->flattened());
    EXPECT_EQ(lex(*deep, "a1z"), (Tokens{{"Name", "a"}, {"Number", "1"}, {"Other", "z"}}));
    EXPECT_EQ(error_of([&] { lex(*chain(64), "1"); }), "Include loop at state: s64");
    auto missing = fixture(definition(R"~(<state name="root"><rule pattern="a"><token type="Name"/></rule>
      <rule><include state="gone"/></rule></state>)~"));
    EXPECT_FALSE(missing->states->at("root")->flattened());
    EXPECT_EQ(lex(*missing, "a"), (Tokens{{"Name", "a"}}));
}

TEST(Engine, LiteralPrefixesAreReadConservatively) {
    const struct {
        const char* pattern;
        const char* prefix;
    } cases[] = {
        {R"((?m)<!\[CDATA\[.*?(\]\]>|\z))", "<![CDATA["},
        {"(?m)<!--", "<!--"},
        {"#include", "#include"},
        {R"(\/\*)", "/*"},
        {"(?m)ab?c", "a"},  // b is optional
        {"abc+", "ab"},
        {"ab{2}", "a"},
        {"ab|cd", ""},  // an alternative at the top level
        {"a(b|c)d", "a"},
        {"a[|(]b|c", ""},  // brackets and bars in a class are not structure
        {R"(a\|b)", "a|b"},
        {"(?i)abc", ""},
        {R"(ab\w)", "ab"},
        {R"(\Qa|b\E)", ""},
        {"ab(?x) # (\n|c", ""},  // extended mode: not followed
        {"ab(?#)|c", ""},
        {"ab(*SKIP)", ""},
        {"ab cd", "ab"},
        {"^ab", ""},
        {"caf\u00e9", "caf"},
    };
    for (const auto& c : cases) EXPECT_EQ(Lorimel::literal_prefix(c.pattern), c.prefix) << c.pattern;
    // Ignoring case, "k" and "s" have other cases past ASCII (the Kelvin
    // sign, the long s): the prefix ends before them.
    EXPECT_EQ(Lorimel::literal_prefix("<!DOCTYPE", true), "<!DOCTYPE");
    EXPECT_EQ(Lorimel::literal_prefix("<style", true), "<");
    EXPECT_EQ(Lorimel::literal_prefix("ok", true), "o");
    // Rules passed over by their prefix still match where it is there.
    auto lexer = fixture(definition(R"~(<state name="root">
      <rule pattern="&lt;!--.*?--&gt;"><token type="Comment"/></rule>
      <rule pattern="&lt;!\w+"><token type="Keyword"/></rule>
      <rule pattern="."><token type="Text"/></rule></state>)~"));
    EXPECT_EQ(lex(*lexer, "<!-- c --><!d<"), (Tokens{{"Comment", "<!-- c -->"}, {"Keyword", "<!d"}, {"Text", "<"}}));
    // In a case-insensitive definition the prefix is compared ignoring
    // case, and a Kelvin sign still matches "k".
    auto caseless = fixture(definition(R"~(<state name="root">
      <rule pattern="&lt;!DOCTYPE"><token type="Keyword"/></rule>
      <rule pattern="ok!"><token type="Name"/></rule>
      <rule pattern="."><token type="Text"/></rule></state>)~",
                                       "<case_insensitive>true</case_insensitive>"));
    EXPECT_EQ(lex(*caseless, "<!doctype<!DocType"), (Tokens{{"Keyword", "<!doctype"}, {"Keyword", "<!DocType"}}));
    EXPECT_EQ(lex(*caseless, "O\u212A!"), (Tokens{{"Name", "O\u212A!"}}));
}

TEST(Engine, SubLexers) {
    auto lexer = fixture(definition(R"~(<state name="root">
      <rule pattern="\[([^\]]*)\]"><bygroups><using lexer="TEXT"/></bygroups></rule>
      <rule pattern="\{([^}]*)\}"><bygroups><usingself state="root"/></bygroups></rule>
      <rule pattern="&lt;(\w+):([^&gt;]*)&gt;"><usingbygroup lexer="1" content="2"/></rule>
      <rule pattern="\w"><token type="Name"/></rule></state>)~"));
    EXPECT_EQ(lex(*lexer, "[a b]"), (Tokens{{"Text", "a b"}}));
    EXPECT_EQ(lex(*lexer, "{ab}"), (Tokens{{"Name", "a"}, {"Name", "b"}}));
    EXPECT_EQ(lex(*lexer, "<plaintext:q>"), (Tokens{{"Text", "q"}}));
    // An unknown sub-lexer name in the text falls back to plain text.
    EXPECT_EQ(lex(*lexer, "<nosuchlang:q>"), (Tokens{{"Text", "q"}}));
}

TEST(Engine, FailurePaths) {
    struct Case {
        const char* name;
        std::string states;
        std::string message;
    };
    const Case cases[] = {
        {"no states at all", "", "Unknown state: root"},
        {"push of an undefined state", R"~(<state name="root"><rule pattern="a"><push state="nope"/></rule></state>)~",
         "Unknown state: nope"},
        {"include of an undefined state", R"~(<state name="root"><rule><include state="gone"/></rule></state>)~",
         "Unknown state: gone"},
        {"token in an unconditional rule", R"~(<state name="root"><rule><token type="Name"/></rule></state>)~",
         "Can't have a token without a match"},
        {"negative pop", R"~(<state name="root"><rule pattern="a"><pop depth="-1"/></rule></state>)~",
         "Can't pop negative count"},
        {"include run as an action", R"~(<state name="root"><rule pattern="a"><include state="root"/></rule></state>)~",
         "Unknown action type: Include"},
        {"unknown sub-lexer", R"~(<state name="root"><rule pattern="a"><using lexer="nolang"/></rule></state>)~",
         "Unknown lexer: nolang"},
        {"combined with an unknown state",
         R"~(<state name="root"><rule pattern="a"><combined state="root" state="zz"/></rule></state>)~",
         "Unknown state: zz"},
        // Definitions that would never end are stopped instead of hanging.
        {"include loop", R"~(<state name="root"><rule><include state="root"/></rule></state>)~",
         "Include loop at state: root"},
        {"no progress", R"~(<state name="root"><rule><push/></rule></state>)~",
         "Lexer makes no progress in state: root"},
    };
    for (const auto& c : cases) {
        auto lexer = fixture(definition(c.states));
        EXPECT_EQ(error_of([&] { lex(*lexer, "aa"); }), c.message) << c.name;
    }
}

TEST(Engine, DelegatingLexerRelexesOtherTokens) {
    auto delegating = Lorimel::lexer("plaintext+plaintext");
    EXPECT_EQ(lex(*delegating, "ab"), (Tokens{{"Text", "ab"}}));
    auto inner = fixture(definition(R"~(<state name="root">
      <rule pattern="\d+"><token type="Number"/></rule><rule pattern="[^\d]+"><token type="Other"/></rule></state>)~",
                                    "<ensure_nl>true</ensure_nl>"));
    auto shared = std::make_shared<Lorimel::DelegatingLexer>(inner, Lorimel::lexer("text"));
    // No final newline is added by a delegating lexer; every Other is relexed.
    EXPECT_EQ(lex(*shared, "ab1cd"), (Tokens{{"Text", "ab"}, {"Number", "1"}, {"Text", "cd"}}));
}

TEST(TokenTypes, OneEntryPerNameAcrossThreads) {
    const Lorimel::TokenType keyword("Keyword");
    const std::string spelled = "Keyword";
    EXPECT_EQ(Lorimel::TokenType(spelled).id(), keyword.id());
    EXPECT_EQ(Lorimel::TokenType(std::string_view(spelled)), keyword);
    EXPECT_EQ(keyword, "Keyword");
    EXPECT_FALSE(keyword == "KeywordType");
    EXPECT_NE(Lorimel::TokenType("KeywordType").id(), keyword.id());
    EXPECT_EQ(Lorimel::TokenType().str(), "");
    EXPECT_EQ(Lorimel::TokenType().id(), 0u);

    // Names added from several threads at once each get one id, and names
    // added earlier keep theirs.
    std::vector<std::vector<std::uint32_t>> ids(4);
    std::vector<std::thread> threads;
    for (auto& mine : ids)
        threads.emplace_back([&mine] {
            for (int i = 0; i < 200; ++i) mine.push_back(Lorimel::TokenType("ThreadType" + std::to_string(i)).id());
        });
    for (auto& t : threads) t.join();
    for (const auto& mine : ids) EXPECT_EQ(mine, ids.front());
    EXPECT_EQ(std::set<std::uint32_t>(ids.front().begin(), ids.front().end()).size(), 200u);
    EXPECT_EQ(Lorimel::TokenType("ThreadType7").id(), ids.front()[7]);
    EXPECT_EQ(Lorimel::TokenType("Keyword").id(), keyword.id());
}

TEST(Engine, FirstBytesReadFromPatternText) {
    // What the reading gives: "?" unknown (the pattern is compiled to
    // learn it), "*" any byte, else the ASCII bytes, "+" when every byte
    // past ASCII is in too.
    auto shown = [](std::string_view pattern, bool caseless = false) {
        const auto f = Lorimel::first_bytes_of(pattern, caseless);
        if (f.kind == Lorimel::FirstBytes::Kind::Unknown) return std::string("?");
        if (f.kind == Lorimel::FirstBytes::Kind::Any) return std::string("*");
        std::string out;
        for (std::size_t b = 0; b < 0x80; ++b)
            if (f.bytes.test(b)) out += static_cast<char>(b);
        bool high = true;
        for (std::size_t b = 0x80; b < 0x100; ++b) high = high && f.bytes.test(b);
        return high ? out + "+" : out;
    };
    struct Case {
        const char* pattern;
        std::string shown;
    };
    const Case cases[] = {
        {"(?m)abc", "a"},
        {"(?m)(if|else|for)\\b", "efi"},
        {"(?:x|(y|z)+)w", "xyz"},
        {"\\b(\\d+)", "0123456789+"},
        {"[a-c_\\-]x", "-_abc"},
        {"[]x]", "]x"},
        {"\\s+", "\t\n\v\f\r +"},
        {"\u00e9t\u00e9", "+"},
        {".", "*"},
        {"\\S+", "*"},
        {"[^\\x00]", "?"},  // escapes by code are not read
        // Items that may match nothing let the next one begin the match;
        // a pattern that may match nothing at all is not read.
        {"a?b", "ab"},
        {"a*b", "ab"},
        {"a{0,2}b", "ab"},
        {"a{0}b", "ab"},
        {"a??b", "ab"},
        {"a*+b", "ab"},
        {"(a?)+b", "ab"},
        {"(?:a|b?)c", "abc"},
        {"(a?){2}b", "?"},
        {"a{2}b", "a"},
        {"a{,2}b", "?"},
        {"(a|)b", "ab"},
        {"a|", "?"},
        {"a?", "?"},
        {"(a*)", "?"},
        {"a?$", "?"},
        {"x?\\bc", "cx"},
        // A line start takes no text either.
        {"^a", "a"},
        {"(?m)^([^\\S\n]*)([rRuUbB]{0,2})(\"\"\"x)", "\t\v\f\r \"BRUbru+"},
        {"^?a", "?"},
        {"(^|x)a", "?"},
        {"(?=a)a", "?"},
        // Look-behinds take no text; dot-all for the whole pattern changes
        // no first byte.
        {"(?<![\\w$])#.*$", "#"},
        {"(?m)(?<=[(,=!~]|^|\\s)/(?=\\S)x", "/"},
        {"(x|(?<=a)y)", "xy"},
        {"(?<!a)?b", "?"},
        {"(?<n>a)", "?"},
        {"(?m)(?s)\\$'", "$"},
        {"(?s)(?i)a", "?"},
        // The complements of \s, \w, \d in a class: exact over ASCII.
        {"[^\\S\n]+", "\t\v\f\r +"},
        {"[^\\W\\d]", "ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz+"},
        {"(?i)a", "?"},
        {"(a(?i)b|c)", "?"},  // options carry to later alternatives
        {"\\Qa\\E", "?"},
        {"a\\Kb", "?"},
        {"(*UCP)a", "?"},
        {"[[:alpha:]]", "?"},
        {"\\1a", "?"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shown(c.pattern), c.shown) << c.pattern;
        // The engine begins no match with an ASCII byte left out.
        const auto f = Lorimel::first_bytes_of(c.pattern);
        if (f.kind != Lorimel::FirstBytes::Kind::Bytes) continue;
        const Util::Regex re(c.pattern, Util::kAnchored);
        for (unsigned b = 0; b < 0x80; ++b) {
            if (f.bytes.test(b)) continue;
            for (const char* rest : {"", "a", "b", "ab", "aab", "c", "x", "\"\"\"x", "\n"})
                EXPECT_FALSE(re.match_at(std::string(1, static_cast<char>(b)) + rest)) << c.pattern << " " << b << rest;
        }
    }
    // A negated class: the ASCII bytes outside it, and past ASCII.
    const auto negated = Lorimel::first_bytes_of("[^\"\\\\]+");
    EXPECT_FALSE(negated.bytes.test('"') || negated.bytes.test('\\'));
    EXPECT_TRUE(negated.bytes.test('a') && negated.bytes.test('\n') && negated.bytes.test(0xE4));
    // A range between characters past ASCII holds no "-": a negated one
    // lets "-" begin a match, as the engine does.
    for (const char* range : {"[^a\u00e9-\u00fc]", "[^\u00e9-\u00fcb]+"}) {
        const auto r = Lorimel::first_bytes_of(range);
        EXPECT_EQ(r.kind, Lorimel::FirstBytes::Kind::Bytes) << range;
        EXPECT_TRUE(r.bytes.test('-') && r.bytes.test(0xC3)) << range;
        EXPECT_TRUE(Util::Regex(range).contains("-")) << range;
    }
    // Ignoring case: both ASCII cases, and past ASCII for "k" and "s".
    EXPECT_EQ(shown("(?m)(a|b)", true), "ABab");
    EXPECT_EQ(shown("[k]", true), "Kk+");
    EXPECT_EQ(shown("s", true), "Ss+");
    // And the other way: a class reaching past ASCII may hold the Kelvin
    // sign or the long s, which then match "k" and "s".
    for (const char* reaching : {"[t-\uFFFD]+", "[\u00e9-\u0200]", "\u212A"}) {
        const std::string pattern = reaching;
        const auto r = Lorimel::first_bytes_of(pattern, true);
        ASSERT_EQ(r.kind, Lorimel::FirstBytes::Kind::Bytes) << pattern;
        const bool k = Util::Regex(pattern, Util::kCaseless | Util::kAnchored).match_at("k").has_value();
        const bool s_ = Util::Regex(pattern, Util::kCaseless | Util::kAnchored).match_at("s").has_value();
        EXPECT_TRUE(!k || r.bytes.test('k')) << pattern;
        EXPECT_TRUE(!s_ || r.bytes.test('s')) << pattern;
    }
}

TEST(Engine, RulesPassedOverWhereTheirSecondLiteralIsNotThere) {
    struct Case {
        const char* pattern;
        const char* first;
        const char* second;
    };
    const Case cases[] = {
        {"(?m)(<)(\\s*)(style)(\\s*)", "<", "style"},
        {"(<\\s*)(/)", "<", "/"},
        {"<\\s*script", "<", "script"},
        {"(<)(\\s*)(/)(\\s*)([\\w:.-]+)", "<", "/"},
        {"(<)(\\s*)([\\w:.-]+)", "<", ""},  // a class after the space: see `then`
        {"(<)(\\s*)(style)|x", "", ""},  // an alternative at the top level
        {"(<|a)\\s*b", "", ""},
        {"(<)?\\s*b", "", ""},
        {"<\\s*?b", "", ""},
        {"<\\s*b?", "", ""},
        {"<(?i)\\s*b", "", ""},
        {"<\\s+b", "", ""},
    };
    for (const auto& c : cases) {
        const auto spaced = Lorimel::spaced_literals(c.pattern);
        EXPECT_EQ(spaced.first, c.first) << c.pattern;
        EXPECT_EQ(spaced.second, c.second) << c.pattern;
    }
    // Passed over only where the second literal surely is not there: white
    // space past ASCII, and ignoring case, letters past ASCII, may match.
    for (const bool caseless : {false, true}) {
        auto lexer = fixture(definition(R"~(<state name="root">
          <rule pattern="(&lt;)(\s*)(style)"><bygroups><token type="Punctuation"/><token type="Text"/><token type="NameTag"/></bygroups></rule>
          <rule pattern="&lt;"><token type="Operator"/></rule>
          <rule pattern="[^&lt;]+"><token type="Text"/></rule></state>)~",
                                         caseless ? "<case_insensitive>true</case_insensitive>" : ""));
        EXPECT_EQ(lex(*lexer, "<style"), (Tokens{{"Punctuation", "<"}, {"NameTag", "style"}}));
        EXPECT_EQ(lex(*lexer, "< \n\tstyle"),
                  (Tokens{{"Punctuation", "<"}, {"Text", " \n"}, {"Text", "\t"}, {"NameTag", "style"}}));
        EXPECT_EQ(lex(*lexer, "<\u00a0style"), (Tokens{{"Punctuation", "<"}, {"Text", "\u00a0"}, {"NameTag", "style"}}));
        EXPECT_EQ(lex(*lexer, "< stylo"), (Tokens{{"Operator", "<"}, {"Text", " stylo"}}));
        EXPECT_EQ(lex(*lexer, "<STYLE").front().type, caseless ? "Punctuation" : "Operator");
        EXPECT_EQ(lex(*lexer, "<\u017ftyle").front().type, caseless ? "Punctuation" : "Operator");
    }
}

TEST(Engine, RulesBeginningWithAnyRunMatchMidLine) {
    // A search from any position may move a match of ".*x" back to the
    // line's start, so such a pattern reads as one that begins only at line
    // starts; tried at one position, it matches anywhere. Only a leading
    // "^" (on every alternative) keeps a rule to line starts.
    auto lexer = fixture(definition(R"~(<state name="root">
      <rule pattern="a"><token type="Keyword"/></rule>
      <rule pattern=".*x"><token type="Comment"/></rule>
      <rule pattern="(.*y|^z)"><token type="String"/></rule>
      <rule pattern="^q"><token type="Name"/></rule>
      <rule pattern="."><token type="Text"/></rule></state>)~"));
    EXPECT_EQ(lex(*lexer, "abcx\nay\nz\naz\nq\naq\n"),
              (Tokens{{"Keyword", "a"}, {"Comment", "bcx"}, {"Text", "\n"}, {"Keyword", "a"}, {"String", "y"},
                      {"Text", "\n"}, {"String", "z"}, {"Text", "\n"}, {"Keyword", "a"}, {"Text", "z"},
                      {"Text", "\n"}, {"Name", "q"}, {"Text", "\n"}, {"Keyword", "a"}, {"Text", "q"},
                      {"Text", "\n"}}));
}

TEST(Engine, SecondBytesOfWordGroups) {
    struct Case {
        const char* pattern;
        bool caseless;
        const char* seconds;  // null: none read
    };
    const Case cases[] = {
        {"(?m)(if|else|for)\\b", false, "flo"},
        {"(?m)\\b(?:while|do)(?=\\s)", false, "ho"},
        {"(?m)(If|eLse)", true, "fFlL"},
        {"(?m)(if|x)\\b", false, nullptr},      // a word of one character
        {"(?m)(if|else)?x", false, nullptr},     // may match nothing
        {"(?m)(if|else)|x", false, nullptr},     // an alternative at the top level
        {"(?m)(if|e.se)", false, nullptr},       // not a plain word
        {"(?m)(if)", false, nullptr},            // one word: its prefix covers it
        {"(?m)(is|as)", true, nullptr},          // caseless "s": the long s
        {"(?m)(if|as)", false, "fs"},
        {"(?m)x(if|else)", false, nullptr},
    };
    for (const auto& c : cases) {
        const auto read = Lorimel::second_bytes_of(c.pattern, c.caseless);
        ASSERT_EQ(read.has_value(), c.seconds != nullptr) << c.pattern;
        if (!read) continue;
        std::bitset<256> want;
        for (const char* s = c.seconds; *s; ++s) want.set(static_cast<unsigned char>(*s));
        EXPECT_EQ(*read, want) << c.pattern;
    }
    // Words are passed over where their second character cannot follow;
    // matches are found as before, at the end of the text too.
    for (const bool caseless : {false, true}) {
        auto lexer = fixture(definition(R"~(<state name="root">
          <rule pattern="\b(if|else|for)\b"><token type="Keyword"/></rule>
          <rule pattern="\w+"><token type="Name"/></rule>
          <rule pattern="\s+"><token type="Text"/></rule></state>)~",
                                         caseless ? "<case_insensitive>true</case_insensitive>" : ""));
        EXPECT_EQ(lex(*lexer, "if fi e FOR f"),
                  (Tokens{{"Keyword", "if"},
                          {"Text", " "},
                          {"Name", "fi"},
                          {"Text", " "},
                          {"Name", "e"},
                          {"Text", " "},
                          {caseless ? "Keyword" : "Name", "FOR"},
                          {"Text", " "},
                          {"Name", "f"}}));
    }
}

TEST(Engine, RulesPassedOverWhereTheItemAfterTheirSpaceCannotBegin) {
    const auto spaced = Lorimel::spaced_literals("(?m)(<)(\\s*)([\\w:.-]+)");
    EXPECT_EQ(spaced.first, "<");
    EXPECT_EQ(spaced.second, "");
    ASSERT_TRUE(spaced.then);
    EXPECT_TRUE(spaced.then->test('a') && spaced.then->test(':') && spaced.then->test(0xC3));
    EXPECT_FALSE(spaced.then->test('/') || spaced.then->test('!'));
    EXPECT_TRUE(Lorimel::spaced_literals("(<\\s*)([\\w]+)").then);
    for (const char* unread : {"(<)(\\s*)(.+)", "<\\s*(?i)a", "(<)(\\s*)x|y", "(<)(\\s*)(\\s)?b"})
        EXPECT_FALSE(Lorimel::spaced_literals(unread).then) << unread;
    // An item that may match nothing lets the next one follow the space.
    const auto optional = Lorimel::spaced_literals("(<)(\\s*)(a)?b");
    ASSERT_TRUE(optional.then);
    EXPECT_TRUE(optional.then->test('a') && optional.then->test('b') && !optional.then->test('c'));
    // A pattern that begins at a line start needs no first literal; space
    // without line feeds is read as space.
    // An optional class between the space and what follows is read apart:
    // the bytes it may take, and how many.
    const auto at_line = Lorimel::spaced_literals("(?m)^([^\\S\\n]*)([rRuUbB]{0,2})(\"\"\"x)");
    EXPECT_EQ(at_line.first, "");
    ASSERT_TRUE(at_line.skip);
    EXPECT_EQ(at_line.skip_most, 2);
    for (const char c : std::string("rRuUbB")) EXPECT_TRUE(at_line.skip->test(static_cast<unsigned char>(c))) << c;
    EXPECT_EQ(at_line.skip->count(), 6u);
    EXPECT_EQ(at_line.second, "\"\"\"x");
    const auto then = Lorimel::spaced_literals("^([^\\S\\n]*)([rRuUbB]{0,2})(\"\"\"[\\s\\S]*?\"\"\")");
    ASSERT_TRUE(then.then && then.skip);
    EXPECT_TRUE(then.then->test('"'));
    EXPECT_EQ(then.then->count(), 1u);
    const auto one = Lorimel::spaced_literals("(<)(\\s*)[uU]?(x)");
    EXPECT_TRUE(one.skip && one.skip_most == 1 && one.second == "x");
    // Not read where the class may take white space, is quantified
    // otherwise, or is repeated more than a few times: then what follows
    // the space is read as before.
    for (const char* unread : {"^\\s*[ a]?b", "^\\s*[ab]{0,2}?c", "^\\s*[ab]{0,9}c", "^\\s*[ab]*c"})
        EXPECT_FALSE(Lorimel::spaced_literals(unread).skip) << unread;
    EXPECT_EQ(Lorimel::spaced_literals("^\\s*#").second, "#");
    for (const char* unread : {"\\s*#", "^?\\s*#", "a^\\s*#"}) {
        const auto read = Lorimel::spaced_literals(unread);
        EXPECT_FALSE(read.then || !read.second.empty()) << unread;
    }
    // Lexed as the engine alone would: the rule is passed over only where
    // what follows all the space cannot begin its next item.
    auto docstrings = fixture(definition(R"~(<state name="root">
      <rule pattern="^([^\S\n]*)([rRuUbB]{0,2})(&quot;&quot;&quot;[^&quot;]*&quot;&quot;&quot;)"><bygroups><token type="Text"/><token type="Keyword"/><token type="String"/></bygroups></rule>
      <rule pattern="\s"><token type="Text"/></rule>
      <rule pattern="[^\s]"><token type="Name"/></rule></state>)~"));
    EXPECT_EQ(lex(*docstrings, " \t r\"\"\"d\"\"\"\n\"\"\"e\"\"\"\n \n\"\"\"f\"\"\"", true),
              (Tokens{{"Text", " \t "},
                      {"Keyword", "r"},
                      {"String", "\"\"\"d\"\"\""},
                      {"Text", "\n"},
                      {"Text", ""},
                      {"String", "\"\"\"e\"\"\""},
                      {"Text", "\n"},
                      {"Text", ""},
                      {"Text", " "},
                      {"Text", "\n"},
                      {"Text", ""},
                      {"String", "\"\"\"f\"\"\""}}));
    // At most two of the prefix letters, then the quotes.
    EXPECT_EQ(lex(*docstrings, " rb\"\"\"d\"\"\"", true),
              (Tokens{{"Text", " "}, {"Keyword", "rb"}, {"String", "\"\"\"d\"\"\""}}));
    EXPECT_EQ(lex(*docstrings, "rrr\"\"\"\n  return", true),
              (Tokens{{"Name", "r"}, {"Name", "r"}, {"Name", "r"}, {"Name", "\""}, {"Name", "\""}, {"Name", "\""},
                      {"Text", "\n"}, {"Text", ""}, {"Text", " "}, {"Text", " "}, {"Name", "r"}, {"Name", "e"},
                      {"Name", "t"}, {"Name", "u"}, {"Name", "r"}, {"Name", "n"}}));
    EXPECT_EQ(lex(*docstrings, "x \"\"\"y\"\"\"", true),
              (Tokens{{"Name", "x"}, {"Text", " "}, {"Name", "\""}, {"Name", "\""}, {"Name", "\""}, {"Name", "y"},
                      {"Name", "\""}, {"Name", "\""}, {"Name", "\""}}));
    EXPECT_TRUE(Lorimel::spaced_literals("<\\s*[a-c]", true).then->test('B'));
    // What follows the space may itself take white space: then the white
    // space run says nothing, and the rule is never passed over.
    for (const char* spacy : {"(<)(\\s*)([\\s:.-]+)", "<\\s*[^a]", "<\\s*\\ x"}) {
        const auto read = Lorimel::spaced_literals(spacy);
        EXPECT_FALSE(read.then || !read.second.empty()) << spacy;
    }
    {
        auto lexer = fixture(definition(R"~(<state name="root">
          <rule pattern="(&lt;)(\s*)([\s:.-]+)"><bygroups><token type="Punctuation"/><token type="Text"/><token type="Operator"/></bygroups></rule>
          <rule pattern="[^\n]"><token type="Error"/></rule></state>)~",
                                         ""));
        EXPECT_EQ(lex(*lexer, "< ]"), (Tokens{{"Punctuation", "<"}, {"Operator", " "}, {"Error", "]"}}));
    }
    for (const bool caseless : {false, true}) {
        auto lexer = fixture(definition(R"~(<state name="root">
          <rule pattern="(&lt;)(\s*)([a-z]+)"><bygroups><token type="Punctuation"/><token type="Text"/><token type="NameTag"/></bygroups></rule>
          <rule pattern="&lt;"><token type="Operator"/></rule>
          <rule pattern="[^&lt;]"><token type="Text"/></rule></state>)~",
                                         caseless ? "<case_insensitive>true</case_insensitive>" : ""));
        EXPECT_EQ(lex(*lexer, "< \tb</"), (Tokens{{"Punctuation", "<"}, {"Text", " \t"}, {"NameTag", "b"},
                                                 {"Operator", "<"}, {"Text", "/"}}));
        EXPECT_EQ(lex(*lexer, "<\u00a0b"), (Tokens{{"Punctuation", "<"}, {"Text", "\u00a0"}, {"NameTag", "b"}}));
        EXPECT_EQ(lex(*lexer, "<B").front().type, caseless ? "Punctuation" : "Operator");
        EXPECT_EQ(lex(*lexer, "< "), (Tokens{{"Operator", "<"}, {"Text", " "}}));
    }
}

TEST(Engine, OneClassRulesMatchAsTheRegexEngineWould) {
    // Which patterns are read as one character class, alone or repeated.
    const std::pair<const char*, bool> shapes[] = {
        {"(?m)\\s+", true},  {"[^<&]+", true},   {"[^\\S\\n]+", true},   {"[]a-c-]", true},  {"\\.", true},
        {"x", true},         {"[a-z]+?", false}, {"\\s++", false},       {"[[:alpha:]]", false},
        {"[\\d-z]", false},  {"[\\b]", false},   {"\\b", false},         {"(?i)x", false},   {".", false},
        {"\\x41", false},    {"[\xc3\xa9]", false}, {"ab", false},       {"a*", false},      {"[a-\\d]", false},
    };
    for (const auto& [pattern, one] : shapes)
        EXPECT_EQ(Lorimel::class_run_of(pattern, false).has_value(), one) << pattern;

    // Each such rule gives the tokens of the same class in a group, which
    // only the engine runs: with and without case, over ASCII and past it
    // (spaces by Unicode, the Kelvin sign and the long s, which are other
    // cases of k and s, and CJK).
    const std::pair<const char*, const char*> rules[] = {
        {"\\s+", "(?:\\s)+"},
        {"[^<&]+", "(?:[^<&])+"},
        {"[^\\S\\n]+", "(?:[^\\S\\n])+"},
        {"[a-z]+", "(?:[a-z])+"},
        {"[^ks]+", "(?:[^ks])+"},
        {"[\\w:.-]+", "(?:[\\w:.-])+"},
        {"[-+*/]", "(?:[-+*/])"},
        {"[]a]", "(?:[]a])"},
        {"[^]a]+", "(?:[^]a])+"},
        {"\\d+", "(?:\\d)+"},
        {"[^=\\s\\[\\]{}()$\"'`\\\\<&|;]+", "(?:[^=\\s\\[\\]{}()$\"'`\\\\<&|;])+"},
        {"K", "(?:K)"},
        {"\\.", "(?:\\.)"},
        {"[\\[-\\]]+", "(?:[\\[-\\]])+"},
        {"\\S+", "(?:\\S)+"},
        {"[^x]", "(?:[^x])"},
    };
    const std::string text =
        "ab \x0b\x0c K\xe2\x84\xaa k\xc5\xbf S\t\xc2\xa0x\xe3\x80\x80y<&z;=[a]\\.9-+*/\n\xe6\x97\xa5\xe6\x9c\xac ]x}";
    auto escaped = [](std::string_view pattern) {
        std::string out;
        for (const char c : pattern) {
            if (c == '&') out += "&amp;";
            else if (c == '<') out += "&lt;";
            else if (c == '"') out += "&quot;";
            else out += c;
        }
        return out;
    };
    for (const bool caseless : {false, true}) {
        auto lexer = [&](std::string_view pattern) {
            return fixture(definition("<state name=\"root\"><rule pattern=\"" + escaped(pattern) +
                                          "\"><token type=\"Name\"/></rule><rule pattern=\"(?s).\">"
                                          "<token type=\"Text\"/></rule></state>",
                                      caseless ? "<case_insensitive>true</case_insensitive>" : ""));
        };
        for (const auto& [plain, grouped] : rules) {
            EXPECT_TRUE(Lorimel::class_run_of(plain, caseless).has_value()) << plain;
            EXPECT_EQ(lex(*lexer(plain), text), lex(*lexer(grouped), text)) << plain << (caseless ? " caseless" : "");
        }
    }
}

TEST(Engine, WordGroupRulesArePassedOverOnlyWhereNoWordCanMatch) {
    const std::pair<const char*, bool> shapes[] = {
        {"(?m)(if|else|for)\\b", true}, {"\\b(?:nil|true)\\b", true}, {"(if|else)", false},
        {"(if|else)\\b\\s", true},         {"(if|else)\\b|\\.(data)\\b", false},
        {"(if|else)\\b(?:x|y)", true},      {"(class|struct)(\\s+)(\\w+)", true},
        {"(class|struct)\\s+\\w", true},    {"(class|struct)(\\s*)(\\w+)", false},
        {"(class)\\s*\\w", false},          {"(class)\\s?x", false},
        {"(class)(\\s+)x|y", false},     {"(if|el-se)\\b", false},      {"(?i)(if)\\b", false},
        {"\\b(if|fi)(?=[\\s;&|)]|$)", true}, {"(if|fi)(?=[\\s;(]|$)", false},
    };
    for (const auto& [pattern, read] : shapes)
        EXPECT_EQ(Lorimel::word_list_of(pattern, false).has_value(), read) << pattern;

    // Wherever the regex engine matches, the rule is tried; and it is
    // passed over where the word there is none of the words.
    const char* patterns[] = {"(?m)(in|int|if|else|_x1)\\b", "(?m)\\b(?:Select|FROM|k)\\b",
                              "(?m)\\b(if|in|done)(?=[\\s;&|)]|$)", "(?m)(int|int8|len|new)\\b(?=\\s*\\()",
                              "(?m)(in|int|int8)\\b(?!\\s*\\()", "(?m)(int|in|new)(\\s+)(\\w+)",
                              "(?m)(if|in)\\s+[a-z]"};
    const std::string text =
        "in int inte if(x) ifé else_ else\n_x1 select SELECT from From k K \xe2\x84\xaa \xc3\xa9in in\xcc\x81 int "
        "done;if|done)in\xc2\xa0" "done int8(x) len (y) new\n(z) int  x";
    for (const bool caseless : {false, true})
        for (const char* pattern : patterns) {
            const auto words = Lorimel::word_list_of(pattern, caseless);
            ASSERT_TRUE(words) << pattern;
            const std::uint32_t flags = Util::kAnchored | Util::kMultiline | (caseless ? Util::kCaseless : Util::kNone);
            const Util::Regex re(pattern, flags);
            const Util::CheckedText checked(text);
            for (std::size_t at = 0; at < text.size(); ++at) {
                if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;
                if (re.match_at(checked, at)) {
                    EXPECT_TRUE(words->may_match(text, at)) << pattern << " at " << at << (caseless ? " caseless" : "");
                }
            }
        }
    const auto words = Lorimel::word_list_of("(in|int|if)\\b", false);
    EXPECT_FALSE(words->may_match("inte", 0));
    EXPECT_FALSE(words->may_match("i", 0));
    EXPECT_FALSE(words->may_match("IF", 0));
    EXPECT_TRUE(words->may_match("if(", 0));
    EXPECT_TRUE(words->may_match("ifé", 0));  // only the engine knows whether "é" ends the word
    EXPECT_TRUE(Lorimel::word_list_of("(in|int|if)\\b", true)->may_match("IF ", 0));
}

// Caseless rules against characters past ASCII that fold to ASCII letters
// (the Kelvin sign to "k", the long s to "s"): neither a word group nor a
// sequence may pass over a place where the engine matches, and a sequence
// that decides must end and group as the engine does.
TEST(Engine, CaselessShortcutsAgreeWithTheEngineOnFoldingCharacters) {
    const char* const patterns[] = {"(?m)\\b(?:nil|true|kelvin)\\b", "(?m)(kelvin|sas|ks)\\b",
                                    "(?m)(\\b\\w+)(\\s*)\\b",        "(?m)k\\w*",
                                    "(?m)s[a-z]+\\b",                 "(?m)(?:kelvin|ss)"};
    const std::string kelvin = "\xe2\x84\xaa", long_s = "\xc5\xbf";
    const std::string text = "NIL T a += 55 " + kelvin + "elvin KELVIN " + kelvin + "KLVIN " + "kelvi" + kelvin + " " +
                             long_s + "a" + long_s + " SAS " + "k" + long_s + " " + long_s + long_s + "x " + kelvin +
                             " ks" + long_s + "\n";
    const Util::CheckedText checked(text);
    std::vector<std::size_t> offsets;
    std::array<std::size_t, 2 * (Lorimel::Sequence::kMaxGroups + 1)> groups{};
    for (const bool caseless : {false, true})
        for (const char* pattern : patterns) {
            const std::uint32_t flags = Util::kAnchored | Util::kMultiline | (caseless ? Util::kCaseless : Util::kNone);
            const Util::Regex re(pattern, flags);
            const auto words = Lorimel::word_list_of(pattern, caseless);
            const auto sequence = Lorimel::sequence_of(pattern, caseless, false);
            for (std::size_t at = 0; at < text.size(); ++at) {
                if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;
                const bool found = re.match_at(checked, at, offsets);
                const std::string where = std::string(pattern) + " at " + std::to_string(at) + (caseless ? " caseless" : "");
                if (words && found) {
                    EXPECT_TRUE(words->may_match(text, at)) << where;
                }
                if (!sequence) continue;
                const int end = sequence->match(text, at, groups.data());
                if (end == Lorimel::Sequence::kAsk) continue;
                ASSERT_EQ(end != Lorimel::Sequence::kNoMatch, found) << where;
                if (!found) continue;
                ASSERT_EQ(offsets.size(), 2 * (sequence->groups + 1)) << where;
                for (std::size_t k = 0; k < offsets.size(); ++k) EXPECT_EQ(groups[k], offsets[k]) << where << " slot " << k;
            }
        }
}

TEST(Engine, NameRulesArePassedOverOnlyWhereWhatMustFollowIsNotThere) {
    const std::pair<const char*, bool> shapes[] = {
        {"(?m)[A-Za-z_]\\w*(?=\\s*\\()", true}, {"([a-zA-Z_]\\w*)(\\s*)(:)(?!:)", true},
        {"(\\b\\w+)(\\s*)(\\+?=)", true},       {"[a-zA-Z_]\\w*(?=\\s*(<[\\w:, ]*>)?\\s*\\()", true},
        {"[A-Za-z_][\\w-]*(?=\\s*\\()", false}, {"[A-Za-z_]\\w*(?=\\()", false},
        {"[A-Za-z_]\\w*", false},             {"[A-Za-z_]\\w*+(?=\\s*\\()", true},
        {"([a-zA-Z_]\\w*+)(\\s*)(:)(?!:)", true}, {"[A-Za-z_]\\w*++(?=\\s*\\()", false},
        {"[\\p{L}_$][\\w$]*+(?=\\s*(<[\\w<>?, .]{0,512}>)?\\s*\\()", true},
        {"[\\p{L}_$][\\w$]*(?=\\s*\\()", true}, {"[\\p{L}_$][\\w$]*(?=\\s*:)", false},
    };
    for (const auto& [pattern, read] : shapes) EXPECT_EQ(Lorimel::name_then_of(pattern).has_value(), read) << pattern;

    // Wherever the regex engine matches, the rule is tried.
    const char* patterns[] = {"(?m)[A-Za-z_]\\w*(?=\\s*\\()", "(?m)([a-zA-Z_]\\w*)(\\s*)(:)(?!:)",
                              "(?m)(\\b\\w+)(\\s*)(\\+?=)", "(?m)[a-zA-Z_]\\w*(?=\\s*(<[\\w:, ]*>)?\\s*\\()",
                              "(?m)[\\p{L}_$][\\w$]*+(?=\\s*(<[\\w<>?, .]{0,512}>)?\\s*\\()"};
    const std::string text =
        "f(x) g (y) h\t\n(z) n: m:: a+=1 b = 2 c+ =3 v<int>(1) w <a, b> (2) caf\xc3\xa9(1) x \xc2\xa0(2) k \xe2\x80\x83= 3 _u:"
        " $el(1) a$b <T>(x) $ (y) q$ = 2 \xc3\xa9t(1) m<Map<K, V>?>(3)";
    const Util::CheckedText checked(text);
    for (const char* pattern : patterns) {
        const auto name = Lorimel::name_then_of(pattern);
        ASSERT_TRUE(name) << pattern;
        const Util::Regex re(pattern, Util::kAnchored | Util::kMultiline);
        for (std::size_t at = 0; at < text.size(); ++at) {
            if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;
            if (re.match_at(checked, at)) {
                EXPECT_TRUE(name->may_match(text, at)) << pattern << " at " << at;
            }
        }
    }
    const auto call = Lorimel::name_then_of("[A-Za-z_]\\w*(?=\\s*\\()");
    EXPECT_FALSE(call->may_match("name = 1", 0));
    EXPECT_FALSE(call->may_match("name", 0));
    EXPECT_FALSE(call->may_match("(x)", 0));
    EXPECT_TRUE(call->may_match("name  (", 0));
    EXPECT_TRUE(call->may_match("name \xc2\xa0(", 0));  // a space past ASCII: the engine decides
}

TEST(Engine, NameBeforeLookaheadMatchesAsTheEngineDoes) {
    // Only the name with a lookahead for "(" is matched without the engine.
    const std::pair<const char*, bool> shapes[] = {
        {"[A-Za-z_]\\w*(?=\\s*\\()", true},         {"(?m)[a-zA-Z_][\\w]*(?=\\s*\\()", true},
        {"\\w+(?=\\s*\\()", true},                   {"\\b\\w+(?=\\s*\\()", false},
        {"([A-Za-z_]\\w*)(?=\\s*\\()", false},         {"(\\b\\w+)(\\s*)(\\+?=)", false},
        {"[a-zA-Z_]\\w*(?=\\s*(<[\\w:, ]*>)?\\s*\\()", false}, {"[A-Za-z_]\\w*+(?=\\s*\\()", true},
        {"\\w++(?=\\s*\\()", true},
    };
    for (const auto& [pattern, exact] : shapes)
        EXPECT_EQ(Lorimel::name_then_of(pattern)->lookahead_only, exact) << pattern;

    const std::string text =
        "f(x) g (y) h\t\n(z) 9lives(1) _a1 (2) x1y\v\f(3) n: end( caf\xc3\xa9(1) \xc3\xa9t(2) x \xc2\xa0(2) tail";
    const Util::CheckedText checked(text);
    for (const char* pattern :
         {"[A-Za-z_]\\w*(?=\\s*\\()", "\\w+(?=\\s*\\()", "[A-Za-z_]\\w*+(?=\\s*\\()", "\\w++(?=\\s*\\()"}) {
        const auto name = Lorimel::name_then_of(pattern);
        const Util::Regex re(pattern, Util::kAnchored | Util::kMultiline);
        for (std::size_t at = 0; at < text.size(); ++at) {
            if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;
            const int end = name->match(text, at);
            if (end == Lorimel::NameThen::kAsk) continue;
            const auto m = re.match_at(checked, at);
            EXPECT_EQ(end, m ? static_cast<int>(m->end()) : Lorimel::NameThen::kNoMatch) << pattern << " at " << at;
        }
    }
    const auto call = Lorimel::name_then_of("[A-Za-z_]\\w*(?=\\s*\\()");
    EXPECT_EQ(call->match("run  (", 0), 3);
    EXPECT_EQ(call->match("9run(", 0), Lorimel::NameThen::kNoMatch);
    EXPECT_EQ(call->match("caf\xc3\xa9(", 0), Lorimel::NameThen::kAsk);
    EXPECT_EQ(call->match("run", 0), Lorimel::NameThen::kNoMatch);
}

TEST(Engine, SequencesAreReadOnlyWhereTakingAllIsRight) {
    const std::pair<const char*, bool> shapes[] = {
        {"(?m)(<)(\\s*)([\\w:.-]+)", true},  {"(?m)&\\S{0,64}?;", true},      {"(?m)//.*?$", true},
        {"(?m)\".*?\"", true},              {"(?m)::|->|[-+*/]=?", true},     {"(?m)\\d+\\b", true},
        {"(?m)^[^\\S\\n]*#", true},          {"(?m)(?:a|b)", true},            {"(?m)\\w+\\w", false},
        {"(?m)a*a", false},                  {"(?m)[a-z ]+\\b", false},        {"(?m).*$", true},
        {"(?m)\\s*\\n", false},              {"(?m)(ab)+", false},             {"(?m)a.+?b", false},
        {"(?m)a.+?.", false},                {"(?m)x(?=y)", false},            {"(?m)\\d++", false},
        {"(?m)[^\\n]*\\n", true},             {"(?m)a\\b^", false},             {"$", false},
        // Groups of alternatives, each tried in order with what follows,
        // where the groups inside keep their numbers.
        {"(?m)(in|int|if)\\b", true},      {"(?m)x(?:<<=|<<|[-+|])=?", true}, {"(?m)(a|b)(c|d)", true},
        {"(?m)(a|(b))", true},               {"(?m)(?=a|b)", false},           {"(?m)(a|b)+", false},
        {"(?m)(int|u?int(8|16)_t)\\b", true}, {"(?m)(a(b)|c(d))", false},     {"(?m)(a|(b))(c)", false},
        {"(?m)((a|b)+)", false},             {"(?m)(?:x(?!a|b))", false},
        // Letters of any script (the engine tells those past ASCII), the
        // text's start.
        {"(?m)[\\p{L}_$][\\w$]*", true},     {"(?m)\\p{L}+\\d", true},        {"(?m)[a\\p{L}-z]", false},
        {"(?m)\\A#!.*$", true},             {"(?m)\\A*", false},
        // A run that may be empty before a boundary: the boundary may hold
        // right after what comes before it.
        {"(?m)(\\b\\w+)(\\s*)\\b", false}, {"(?m)\\w+ *\\b", false},      {"(?m)\\w+ +\\b", true},
    };
    for (const auto& [pattern, read] : shapes)
        EXPECT_EQ(Lorimel::sequence_of(pattern, false, false).has_value(), read) << pattern;
    // Where "." takes line feeds, a lazy run ends only at its last item.
    const auto dot_all = Lorimel::sequence_of("(?m)\".*?\"", false, true);
    ASSERT_TRUE(dot_all);
    std::array<std::size_t, 2> offsets{};
    EXPECT_EQ(dot_all->match("\"a\nb\"c\"", 0, offsets.data()), 5);
    EXPECT_EQ(Lorimel::sequence_of("(?m)\".*?\"", false, false)->match("\"a\nb\"c\"", 0, offsets.data()),
              Lorimel::Sequence::kNoMatch);
    // Outer alternatives first, each with its own inner ones in turn.
    const auto nested = Lorimel::sequence_of("(?m)(x|a(b|c)d|ab)", false, false);
    ASSERT_TRUE(nested);
    std::array<std::size_t, 6> nested_groups{};
    EXPECT_EQ(nested->match("acd", 0, nested_groups.data()), 3);
    EXPECT_EQ(nested_groups[4], 1u);
    EXPECT_EQ(nested->match("abx", 0, nested_groups.data()), 2);
    EXPECT_EQ(nested_groups[4], Util::Match::npos);
    const auto shebang = Lorimel::sequence_of("(?m)\\A#!.*$", false, false);
    ASSERT_TRUE(shebang);
    EXPECT_EQ(shebang->match("#!sh\n#!x", 0, offsets.data()), 4);
    EXPECT_EQ(shebang->match("#!sh\n#!x", 5, offsets.data()), Lorimel::Sequence::kNoMatch);
    const auto name = Lorimel::sequence_of("(?m)[\\p{L}_$][\\w$]*", false, false);
    ASSERT_TRUE(name);
    EXPECT_EQ(name->match("$ab1 c", 0, offsets.data()), 4);
    EXPECT_EQ(name->match("1ab", 0, offsets.data()), Lorimel::Sequence::kNoMatch);
    EXPECT_EQ(name->match("\xc3\xa9t\xc3\xa9", 0, offsets.data()), Lorimel::Sequence::kAsk);
}

TEST(Engine, SequenceRulesMatchAsTheRegexEngineWould) {
    // Every rule of every definition read as a sequence, against the engine
    // at every character of a text of code, markup and prose, past ASCII
    // and with carriage returns.
    const std::string text =
        "<div class=\"a b\" id='x'>&amp;&#x1F600; &nbsp;x</div>< / span >\n<br/>\t<a href=x>q</a ><!-- c -->\n"
        "int main(void) { return 0x1F + 1.5e-3 - 1_000 >> 2; } // done\n#include <stdio.h>\n  #define X 1\n"
        "def f(a, *b, **c): \"\"\"doc\"\"\" return a if b else 'c\\'d' # note\n"
        "let s = \"a\\\"b\\n\"; x += 1; y ::= z -> w => v != u <= t && q || !p; a?.b ?? c\n"
        "SELECT * FROM t WHERE k = 'K' AND \xe2\x84\xaa -- comment\r\n$var @attr %x ^y ~z `cmd` [1, 2] {k: v}\n"
        "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e x\xc2\xa0y _id9 9id \"unterminated\n\"\" '' ;; ...\n"
        "@media (max-width: 100px) { .a::before { color: #fff !important; } }\nkey = \"v\"\n[section]\n"
        "fn main() -> Result<(), E> { let v: Vec<u8> = vec![1u8]; println!(\"{v:?}\"); }\r\nend";
    const Util::CheckedText checked(text);
    std::vector<std::size_t> offsets;
    std::array<std::size_t, 2 * (Lorimel::Sequence::kMaxGroups + 1)> mine{};
    std::size_t sequences = 0, decided = 0;
    std::set<std::string> seen;
    for (const auto& [key, file] : Lorimel::LEXER_ALIASES()) {
        if (file == "crystal" || !seen.insert(file).second) continue;
        const auto lexer = Lorimel::load_lexer(file);
        for (const auto& [name, state] : *lexer->states)
            for (const auto& rule : state->rules()) {
                const auto* r = std::get_if<Lorimel::Rule>(&rule);
                if (!r || !r->facts().sequence || !r->facts().sequence->get()) continue;
                ++sequences;
                const Lorimel::Sequence& sequence = *r->facts().sequence->get();
                const auto first = sequence.first_bytes();
                for (std::size_t at = 0; at <= text.size(); ++at) {
                    if (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;
                    const int end = sequence.match(text, at, mine.data());
                    // Where a match can begin, as the rule's dispatch has it.
                    if (first && at < text.size() && !first->test(static_cast<unsigned char>(text[at]))) {
                        ASSERT_FALSE(r->pattern().match_at(checked, at, offsets)) << r->pattern().pattern() << " at " << at;
                        ASSERT_LT(end, 0) << r->pattern().pattern() << " at " << at;
                    }
                    if (end == Lorimel::Sequence::kAsk) continue;
                    ++decided;
                    const bool found = r->pattern().match_at(checked, at, offsets);
                    ASSERT_EQ(end != Lorimel::Sequence::kNoMatch, found) << file << " " << r->pattern().pattern() << " at " << at;
                    if (!found) continue;
                    ASSERT_EQ(static_cast<std::size_t>(end), offsets[1]) << file << " " << r->pattern().pattern() << " at " << at;
                    ASSERT_EQ(offsets.size(), 2 * (sequence.groups + 1)) << r->pattern().pattern();
                    for (std::size_t k = 0; k < offsets.size(); ++k)
                        ASSERT_EQ(mine[k], offsets[k]) << file << " " << r->pattern().pattern() << " at " << at << " slot " << k;
                }
            }
    }
    // Most rules of most definitions are plain enough.
    EXPECT_GT(sequences, 2000u);
    EXPECT_GT(decided, 1000000u);
}

