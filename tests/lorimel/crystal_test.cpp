// The dedicated Crystal lexer: token kinds, the meaning of "/", literals
// with nested interpolation, heredocs, and what happens to source it cannot
// read.
#include <gtest/gtest.h>

#include "lorimel/crystal_lexer.hpp"
#include "lorimel/crystal_syntax.hpp"
#include "lorimel/formatter.hpp"
#include "lorimel/theme.hpp"
#include "test_support.hpp"

using namespace LorimelTest;
using Lorimel::Token;
using Tokens = std::vector<Token>;

namespace {

// Lexes text with the definition found under the name "crystal", so every case here goes through
// the same lookup callers use.
Tokens crystal(const std::string& text) { return lex(*Lorimel::lexer("crystal"), text); }

// Tokens as `Type(text)`, blanks left out, for compact expectations.
std::string shown(const Tokens& tokens) {
    std::string out;
    for (const auto& t : tokens) {
        // Only non-empty Text tokens made wholly of spaces and newlines are dropped. Empty Text
        // tokens and tabs stay, which is why expectations show "Text()" and "LiteralString()".
        if (t.type == "Text" && !t.value.empty() && t.value.find_first_not_of(" \n") == std::string::npos) continue;
        if (!out.empty()) out += ' ';
        out += std::string(t.type.str()) + "(" + t.value + ")";
    }
    return out;
}

// Concatenates every token's value; comparing it with the source shows that no byte was lost or
// added.
std::string joined(const Tokens& tokens) {
    std::string out;
    for (const auto& t : tokens) out += t.value;
    return out;
}

// A source and its expected tokens in the `shown` form, so one string states both the kinds and
// the split.
struct Case {
    const char* source;
    const char* tokens;
};

void check(const Case& c) {
    Tokens got = crystal(c.source);
    EXPECT_EQ(shown(got), c.tokens) << c.source;
    // Compared with the source exactly, with no allowance for an added final newline, since this
    // lexer adds none.
    EXPECT_EQ(joined(got), c.source);
}

}  // namespace

TEST(Crystal, TokenKinds) {
    // The expected strings show that a closed string literal ends with an empty LiteralString
    // token after its closing quote. ":\"two words\"" lexes as a string, not as a symbol.
    const Case cases[] = {
        {"# note", "Comment(# note)"},
        {"if x then nil end", "NameKeyword(if) Text(x) NameKeyword(then) Literal(nil) NameKeyword(end)"},
        {"true false self", "Literal(true) Literal(false) NameKeyword(self)"},
        {"x.is_a?(Int32) && y.nil?",
         "Text(x) Text(.) NameKeyword(is_a?) Text(() NameConstant(Int32) Text()) "
         "Operator(&&) Text(y) Text(.) NameKeyword(nil?)"},
        {"list.select.class", "Text(list) Text(.) Text(select) Text(.) Text(class)"},
        {"Foo::Bar", "NameConstant(Foo) NameConstant(::) NameConstant(Bar)"},
        {"empty? save!", "Text(empty?) Text(save!)"},
        {"a!=b", "Text(a) Operator(!=) Text(b)"},
        {"1_000_i64 0xFF_u8 0b1010 0o17 1.5e-3_f32 2u8 3.0",
         "LiteralNumber(1_000_i64) LiteralNumber(0xFF_u8) LiteralNumber(0b1010) LiteralNumber(0o17) "
         "LiteralNumber(1.5e-3_f32) LiteralNumber(2u8) LiteralNumber(3.0)"},
        {"1..2 1...x 1.abs",
         "LiteralNumber(1) Text(..) LiteralNumber(2) LiteralNumber(1) Text(...) Text(x) "
         "LiteralNumber(1) Text(.) Text(abs)"},
        {"'a' '\\n' '\\'' '\\u{1F600}' '\xc3\xa9'",
         "LiteralStringChar('a') LiteralStringChar('\\n') LiteralStringChar('\\'') LiteralStringChar('\\u{1F600}') "
         "LiteralStringChar('\xc3\xa9')"},
        {":sym :ok? :name= :[]= :<=> :+ :Foo",
         "LiteralStringSymbol(:sym) LiteralStringSymbol(:ok?) "
         "LiteralStringSymbol(:name=) LiteralStringSymbol(:[]=) "
         "LiteralStringSymbol(:<=>) LiteralStringSymbol(:+) "
         "LiteralStringSymbol(:Foo)"},
        {":\"two words\"", "LiteralString(:\") LiteralString(two words) LiteralString(\") LiteralString()"},
        {"f(a: 1, b : Int32)",
         "Text(f) Text(() Text(a) Text(:) LiteralNumber(1) Text(,) Text(b) Text(:) "
         "NameConstant(Int32) Text())"},
        {"@a @@b $c $1 $~ $? _ __FILE__ __LINE__",
         "Text(@a) Text(@@b) Text($c) Text($1) Text($~) Text($?) Text(_) "
         "Text(__FILE__) Text(__LINE__)"},
        {"a &+= b ||= c -> { d }",
         "Text(a) Operator(&+=) Text(b) Operator(||=) Text(c) Operator(->) Text({) "
         "Text(d) Text(})"},
        {"a <=> b ** c =~ d", "Text(a) Operator(<=>) Text(b) Operator(**) Text(c) Operator(=~) Text(d)"},
        {"@[Link(\"m\")]",
         "Text(@[) NameConstant(Link) Text(() LiteralString(\") LiteralString(m) LiteralString(\") "
         "LiteralString() Text()) Text(])"},
        {"{{ name.id }}", "Operator({{) Text(name) Text(.) Text(id) Text(}) Text(})"},
        {"{% if a %} %v = @{{b}}{% end %}",
         "Operator({%) NameKeyword(if) Text(a) Operator(%}) Text(%v) Operator(=) "
         "Text(@) Operator({{) Text(b) Text(}) Text(}) Operator({%) "
         "NameKeyword(end) Operator(%})"},
        {"x \\\n  + 1", "Text(x) Text(\\\n) Operator(+) LiteralNumber(1)"},
    };
    // Both the token kinds and the exact rebuild of the source are checked for each case.
    for (const auto& c : cases) check(c);
}

// After def, operators and names are the method's name.
TEST(Crystal, MethodNamesAfterDef) {
    // After def, the next name or operator becomes NameVariable, even where it would otherwise be
    // a keyword ("end", "self"). "//" gives two "/" names, not one.
    const Case cases[] = {
        {"def +(o)", "NameKeyword(def) NameVariable(+) Text(() Text(o) Text())"},
        {"def [](i)", "NameKeyword(def) NameVariable([]) Text(() Text(i) Text())"},
        {"def /(o)", "NameKeyword(def) NameVariable(/) Text(() Text(o) Text())"},
        {"def //(o)", "NameKeyword(def) NameVariable(/) NameVariable(/) Text(() Text(o) Text())"},
        {"def `(cmd)", "NameKeyword(def) NameVariable(`) Text(() Text(cmd) Text())"},
        {"def %(o)", "NameKeyword(def) NameVariable(%) Text(() Text(o) Text())"},
        {"def end", "NameKeyword(def) NameVariable(end)"},
        {"def self.call", "NameKeyword(def) NameVariable(self) Text(.) Text(call)"},
    };
    for (const auto& c : cases) check(c);
    // Written out in full because `shown` hides blanks: this also fixes the space between def and
    // "+" as one Text token.
    EXPECT_EQ(crystal("def +"), (Tokens{{"NameKeyword", "def"}, {"Text", " "}, {"NameVariable", "+"}}));
}

// Whether "/" divides or opens a regular expression depends on what came
// before it; "%" likewise opens a literal only where a value is expected.
TEST(Crystal, SlashAndPercentByContext) {
    // The cases come in contrasting pairs. "a /b/i" opens a regex because a space comes before the
    // slash and none after it, while "a / b" and "a/b" divide. After a number, a call's ")" or an
    // @ variable, "/" always divides. "p %(x)" opens a literal, but "5 %(x)" is the operator.
    const Case cases[] = {
        {"/a/", "LiteralString(/) LiteralString(a) LiteralString(/) LiteralString()"},
        {"1 / 2", "LiteralNumber(1) Operator(/) LiteralNumber(2)"},
        {"1 /2/", "LiteralNumber(1) Operator(/) LiteralNumber(2) Operator(/)"},
        {"f(1) /2", "Text(f) Text(() LiteralNumber(1) Text()) Operator(/) LiteralNumber(2)"},
        {"@a /2", "Text(@a) Operator(/) LiteralNumber(2)"},
        {"f(/a/)", "Text(f) Text(() LiteralString(/) LiteralString(a) LiteralString(/) LiteralString() Text())"},
        {"[/a/]", "Text([) LiteralString(/) LiteralString(a) LiteralString(/) LiteralString() Text(])"},
        {"a/b", "Text(a) Operator(/) Text(b)"},
        {"a /b/i", "Text(a) LiteralString(/) LiteralString(b) LiteralString(/i) LiteralString()"},
        {"a / b", "Text(a) Operator(/) Text(b)"},
        {"a /= b", "Text(a) Operator(/=) Text(b)"},
        {"x = /\\d+/", "Text(x) Operator(=) LiteralString(/) LiteralString(\\d+) LiteralString(/) LiteralString()"},
        {"a // b", "Text(a) Operator(//) Text(b)"},
        {"a % b", "Text(a) Operator(%) Text(b)"},
        {"5 %(x)", "LiteralNumber(5) Operator(%) Text(() Text(x) Text())"},
        {"p %(x)", "Text(p) LiteralString(%() LiteralString(x) LiteralString()) LiteralString()"},
        {"%r{a/b}im", "LiteralString(%r{) LiteralString(a/b) LiteralString(}im) LiteralString()"},
    };
    for (const auto& c : cases) check(c);
}

TEST(Crystal, LiteralsAndNestedInterpolation) {
    // Interpolation is shown as LiteralStringInterpol tokens around the inner expression's own
    // tokens, with an empty Text token just before the closing "}". Nested literals repeat that
    // pattern at each level.
    const Case cases[] = {
        {"\"x #{y} z\"",
         "LiteralString(\") LiteralString(x ) LiteralStringInterpol(#{) Text(y) Text() "
         "LiteralStringInterpol(}) LiteralString( z) LiteralString(\") LiteralString()"},
        {"\"a#{\"b#{1}\"}\"",
         "LiteralString(\") LiteralString(a) LiteralStringInterpol(#{) LiteralString(\") "
         "LiteralString(b) LiteralStringInterpol(#{) LiteralNumber(1) Text() "
         "LiteralStringInterpol(}) LiteralString(\") LiteralString() Text() "
         "LiteralStringInterpol(}) LiteralString(\") LiteralString()"},
        // Braces inside the expression do not end it.
        {"\"#{{a: 1}[:a]}\"",
         "LiteralString(\") LiteralStringInterpol(#{) Text({) Text(a) Text(:) LiteralNumber(1) "
         "Text(}) Text([) LiteralStringSymbol(:a) Text(]) Text() LiteralStringInterpol(}) "
         "LiteralString(\") LiteralString()"},
        // A fresh start inside: "/" opens a regular expression there.
        {"\"#{/x/}\"",
         "LiteralString(\") LiteralStringInterpol(#{) LiteralString(/) LiteralString(x) "
         "LiteralString(/) LiteralString() Text() LiteralStringInterpol(}) LiteralString(\") "
         "LiteralString()"},
        {"\"a\\\"#{b}\\#{c}\"",
         "LiteralString(\") LiteralString(a\\\") LiteralStringInterpol(#{) Text(b) Text() "
         "LiteralStringInterpol(}) LiteralString(\\#{c}) LiteralString(\") LiteralString()"},
        {"%(a (b) #{c})",
         "LiteralString(%() LiteralString(a (b) ) LiteralStringInterpol(#{) Text(c) Text() "
         "LiteralStringInterpol(}) LiteralString()) LiteralString()"},
        {"%q(#{raw})", "LiteralString(%q() LiteralString(#{raw}) LiteralString()) LiteralString()"},
        {"%x(ls #{d})",
         "LiteralString(%x() LiteralString(ls ) LiteralStringInterpol(#{) Text(d) Text() "
         "LiteralStringInterpol(}) LiteralString()) LiteralString()"},
        {"`ls`", "LiteralString(`) LiteralString(ls) LiteralString(`) LiteralString()"},
        {"%w(a b(c) d)", "Text(%w() Text(a) Text(b(c)) Text(d) Text()) LiteralString()"},
        {"%i[x y]", "Text(%i[) Text(x) Text(y) Text(]) LiteralString()"},
    };
    for (const auto& c : cases) check(c);
    // Each blank of a word array is a token of its own.
    EXPECT_EQ(crystal("%w(a \tb)"), (Tokens{{"Text", "%w("},
                                            {"Text", "a"},
                                            {"Text", " "},
                                            {"Text", "\t"},
                                            {"Text", "b"},
                                            {"Text", ")"},
                                            {"LiteralString", ""}}));
}

// Nesting is walked without recursion, up to a depth that real code never
// reaches; beyond it the block is shown as plain text.
TEST(Crystal, DeepNesting) {
    // Builds `depth` levels of string-with-interpolation around "1". For example, depth 2 gives
    // "\"#{\"#{1}\"}\"".
    auto nested = [](std::size_t depth) {
        std::string text;
        for (std::size_t i = 0; i < depth; ++i) text += "\"#{";
        text += "1";
        for (std::size_t i = 0; i < depth; ++i) text += "}\"";
        return text;
    };
    // Each level is a literal and its interpolation.
    const std::size_t depth = Lorimel::Crystal::SyntaxLexer::kMaxNesting / 2 - 1;
    // At the deepest level still allowed, all text comes back unchanged and each level contributes
    // one "#{" opener.
    Tokens tokens = crystal(nested(depth));
    EXPECT_EQ(joined(tokens), nested(depth));
    EXPECT_EQ(std::count(tokens.begin(), tokens.end(), Token{"LiteralStringInterpol", "#{"}), static_cast<long>(depth));
    // 20000 levels lies far past kMaxNesting, so this input must reach the limit rather than be
    // lexed.
    const std::string deep = nested(20000);
    // The limit is reported as a thrown error with this message rather than as a partial token
    // list.
    EXPECT_EQ(error_of([&] { crystal(deep); }), "Crystal source nested too deeply");
    // The highlighter catches that error. With the fourth argument false, the output is the source
    // unchanged.
    EXPECT_EQ(Lorimel::highlight_terminal(deep, "crystal", Lorimel::theme("monokai"), false), deep);
}

// A heredoc's body follows the end of the line it starts on, after the
// rest of that line.
TEST(Crystal, Heredocs) {
    // The heredoc bodies come after the rest of their starting line's tokens. A quoted identifier
    // (<<-'B') keeps "#{2}" as plain string text, and a closing line may be indented. After "<<-",
    // a digit is read as operators and a number, not as a heredoc.
    const Case cases[] = {
        {"x = <<-EOS\n  hi #{n}\n  EOS\ny",
         "Text(x) Operator(=) LiteralString(<<-EOS) LiteralString(  hi ) LiteralStringInterpol(#{) Text(n) Text() "
         "LiteralStringInterpol(}) LiteralString(\n) LiteralString(  EOS) LiteralString() Text(y)"},
        {"f(<<-A, <<-'B').strip\na #{1}\nA\nb #{2}\n    B\n",
         "Text(f) Text(() LiteralString(<<-A) Text(,) LiteralString(<<-'B') Text()) Text(.) Text(strip) "
         "LiteralString(a ) LiteralStringInterpol(#{) LiteralNumber(1) Text() LiteralStringInterpol(}) "
         "LiteralString(\n) LiteralString(A) LiteralString() LiteralString(b #{2}\n) LiteralString(    B) "
         "LiteralString()"},
        // A line that only starts with the identifier does not end the body.
        {"<<-END\nENDING\nEND", "LiteralString(<<-END) LiteralString(ENDING\n) LiteralString(END) LiteralString()"},
        {"<<-E\nE", "LiteralString(<<-E) LiteralString(E) LiteralString()"},
        {"a <<-1", "Text(a) Operator(<<) Operator(-) LiteralNumber(1)"},
    };
    for (const auto& c : cases) check(c);
    // The newline that ends the first body's terminator line comes between
    // the two bodies.
    Tokens two = crystal("f(<<-A, <<-B)\nA\nB");
    // Two heredocs opened on one line: the bodies follow in the order they were opened, each
    // closed by its own identifier line.
    EXPECT_EQ(two, (Tokens{{"Text", "f"},
                           {"Text", "("},
                           {"LiteralString", "<<-A"},
                           {"Text", ","},
                           {"Text", " "},
                           {"LiteralString", "<<-B"},
                           {"Text", ")"},
                           {"Text", "\n"},
                           {"LiteralString", "A"},
                           {"LiteralString", ""},
                           {"Text", "\n"},
                           {"LiteralString", "B"},
                           {"LiteralString", ""}}));
}

// Source that is not lexically Crystal reads as the ruby definition reads
// it; the failures without a fallback reach the caller, and the highlighter
// then shows that block as plain text.
TEST(Crystal, ErrorFallbacks) {
    // For each of these texts, the crystal lexer's tokens must equal exactly what the ruby
    // definition yields for the same text.
    auto ruby = Lorimel::lexer("ruby");
    for (const char* text : {"puts \"open", "x = 'ab'", "a \\ b", "@ x", "\"#{open\"", "%q(open", "0x", "/open"}) {
        EXPECT_EQ(crystal(text), lex(*ruby, text)) << text;
    }
    struct Failure {
        std::string text;
        std::string message;
    };
    // These inputs have no ruby fallback: an unclosed heredoc (including a second one never
    // closed) or an unclosed word or symbol array throws the given message.
    const Failure failures[] = {
        {"x = <<-EOS\nbody\n", "Unterminated heredoc"},  {"x = <<-EOS", "Unterminated heredoc"},
        {"f(<<-A, <<-B)\nA", "Unterminated heredoc"},    {"%w(a b", "Unterminated string array literal"},
        {"%i(a\n", "Unterminated symbol array literal"},
    };
    const Lorimel::Theme theme = Lorimel::theme("monokai");
    for (const auto& f : failures) {
        // First the lexer itself must throw with the listed message.
        EXPECT_EQ(error_of([&] { crystal(f.text); }), f.message) << f.text;
        // The block is shown, as plain text, and nothing else fails.
        EXPECT_EQ(Lorimel::highlight_terminal(f.text, "crystal", theme),
                  Lorimel::highlight_terminal(f.text, "plaintext", theme))
            << f.text;
        // With the fourth argument false, the failed block comes back as its own text.
        EXPECT_EQ(Lorimel::highlight_terminal(f.text, "crystal", theme, false), f.text);
    }
}

// Malformed UTF-8 is read as U+FFFD, as every definition reads it: the
// block keeps its colours.
TEST(Crystal, MalformedUtf8IsRepairedNotRefused) {
    // The UTF-8 encoding of U+FFFD, the replacement character.
    const std::string fffd = "\xef\xbf\xbd";
    // Each stray byte becomes one U+FFFD (two here make the character
    // literal a string, which the ruby definition then reads).
    EXPECT_EQ(crystal("a = \"\xff\" # \x80"), crystal("a = \"" + fffd + "\" # " + fffd));
    // "\xe2\x82" is a three-byte sequence cut short; it must lex as two replacement characters,
    // not one.
    EXPECT_EQ(crystal("'\xe2\x82'"), crystal("'" + fffd + fffd + "'"));
    const Lorimel::Theme theme = Lorimel::theme("monokai");
    // The stored text is repaired too: the stray byte appears in the output as U+FFFD.
    EXPECT_EQ(Lorimel::highlight_terminal("a = \"\xff\"", "crystal", theme, false), "a = \"" + fffd + "\"");
    EXPECT_EQ(Lorimel::highlight_terminal("x = 1 # \xff", "crystal", theme),
              Lorimel::highlight_terminal("x = 1 # " + fffd, "crystal", theme));
    // Differs from plaintext output, so the repaired block was highlighted as Crystal rather than
    // falling back.
    EXPECT_NE(Lorimel::highlight_terminal("x = 1 # \xff", "crystal", theme),
              Lorimel::highlight_terminal("x = 1 # " + fffd, "plaintext", theme));
    // The syntax lexer itself still takes only valid text.
    Lorimel::CustomCrystalHighlighter h;
    // Used directly, the syntax highlighter refuses the same bytes, naming the byte and its
    // offset.
    EXPECT_EQ(error_of([&] { h.highlight("'\xe2\x82'"); }), "Unexpected byte 0xe2 at position 1, malformed UTF-8");
}

TEST(Crystal, TokenizerBasics) {
    auto lexer = Lorimel::lexer("crystal");
    // The crystal lexer has an empty config name and does not ask for a final newline.
    EXPECT_EQ(lexer->config.name, "");
    EXPECT_FALSE(lexer->config.ensure_nl);
    EXPECT_TRUE(crystal("").empty());
    // No final newline is added, and `secondary` changes nothing.
    EXPECT_EQ(crystal("x"), (Tokens{{"Text", "x"}}));
    EXPECT_EQ(lex(*lexer, "x", true), (Tokens{{"Text", "x"}}));
    // "a b" yields exactly three tokens. After that, next() returns false and keeps returning
    // false on further calls.
    auto tokenizer = lexer->tokenizer("a b");
    EXPECT_TRUE(tokenizer->next());
    EXPECT_TRUE(tokenizer->next());
    EXPECT_TRUE(tokenizer->next());
    EXPECT_FALSE(tokenizer->next());
    EXPECT_FALSE(tokenizer->next());
    // A definition can hand a part of its text to Crystal.
    auto outer =
        fixture(definition(R"~(<state name="root"><rule pattern="(?s).+"><using lexer="Crystal"/></rule></state>)~"));
    EXPECT_EQ(lex(*outer, "def f"), (Tokens{{"NameKeyword", "def"}, {"Text", " "}, {"NameVariable", "f"}}));
}
