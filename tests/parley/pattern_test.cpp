// Usage patterns, argument parsing and matching.
#include <gtest/gtest.h>

#include <stdexcept>

#include "parley/errors.hpp"
#include "parley/pattern.hpp"
#include "parley/usage.hpp"
#include "support.hpp"

using namespace Parley;
using ParleyTest::ombrel_usage;
using ParleyTest::show;
using ParleyTest::tavrin_usage;

namespace {

// The tavrin option list as the programs' runs see it (defaults removed).
OptionList tavrin_options() {
    std::string doc(tavrin_usage);
    // The cut is exactly the 14 characters of " [default: en]", so the language option ends up
    // with no default; if that text is not in the usage, find gives npos and replace throws
    // std::out_of_range in the calling test.
    doc.replace(doc.find(" [default: en]"), 14, "");
    return parse_defaults(doc);
}

// Renders a flat leaf list as space-separated "name=value" pairs in argv order, e.g. {"--width",
// "80"} gives --width=str:"80"; every leaf that is not an option is labelled "arg" whatever its
// name.
std::string leaves(const PatternList& list) {
    std::string out;
    for (auto& p : list) {
        // The unchecked cast relies on every entry being a leaf pattern, which holds for the lists
        // parse_argv returns here.
        auto& leaf = static_cast<LeafPattern&>(*p);
        if (!out.empty()) out += " ";
        out += (p->kind() == PatternKind::Option ? *leaf.name : std::string("arg")) + "=" + describe(leaf.value);
    }
    return out;
}

// The option list is taken by value and defaults to a fresh tavrin list, so options that
// parse_argv adds for unlisted words never carry over from one case to the next.
std::string argv_leaves(std::vector<std::string> argv, OptionList options = tavrin_options()) {
    // Argument mode reads the words as a command line, unlike from_pattern, which splits pattern
    // text.
    Tokens tokens(std::move(argv), Tokens::Mode::Argument);
    return leaves(parse_argv(tokens, options));
}

}  // namespace

TEST(PatternTokens, SpecialsAreSeparated) {
    using Words = std::vector<std::string>;
    const struct {
        std::string text;
        Words tokens;
    } cases[] = {
        {"[--images|--no-images] <file>...", {"[", "--images", "|", "--no-images", "]", "<file>", "..."}},
        {"<a b>", {"<a", "b>"}},
        // specials next to each other, at both ends of a word, and ellipses
        // of four and five dots (the first three go together)
        {"(([a]))|b|", {"(", "(", "[", "a", "]", ")", ")", "|", "b", "|"}},
        {"x.... y..... z..", {"x", "...", ".", "y", "...", "..", "z.."}},
        {"a...b", {"a", "...", "b"}},
        // wide white space separates, a broken byte stays with its word
        {"(a\u00a0b)\xc3[c]", {"(", "a", "b", ")", "\xc3", "[", "c", "]"}},
        {"", {}},
    };
    // remaining() lists every token not yet consumed; on a fresh tokenizer that is the whole
    // split, so each case checks the complete output, and "z.." has too few dots to be split off
    // as an ellipsis.
    for (const auto& c : cases) EXPECT_EQ(Tokens::from_pattern(c.text).remaining(), c.tokens) << c.text;
}

TEST(PatternTokens, WordsAreSplitAtWhiteSpaceInTheWideSense) {
    using Words = std::vector<std::string>;
    const struct {
        std::string text;
        Words words;
    } cases[] = {
        {"", {}},
        {" \t\n ", {}},
        {"a", {"a"}},
        {"  a  b\t\tc\n", {"a", "b", "c"}},
        {"a\v\f\rb", {"a", "b"}},
        // No-break, ideographic and line separator spaces separate words;
        // other characters (an accented letter, a broken byte) belong to them.
        {"a\u00a0b\u3000c\u2028d", {"a", "b", "c", "d"}},
        {"\u00e9t\u00e9 \xff\xfex", {"\u00e9t\u00e9", "\xff\xfex"}},
    };
    // Leading, trailing and repeated separators yield no empty words, as the cases made only of
    // white space show.
    for (const auto& c : cases) EXPECT_EQ(split_words(c.text), c.words) << c.text;
}

// The outer Required holds the usage's alternatives, an Either when there are several lines, and
// each line is its own inner Required; options print as Option(short,long,argument count,value)
// with an empty field where a name is absent.
TEST(PatternParse, TreesOfUsagePatterns) {
    struct Case {
        const char* usage;  // a usage section
        const char* want;
    };
    const Case cases[] = {
        {"usage: p <file>...", "Required(Required(OneOrMore(Argument(<file>, ))))"},
        {"usage: p ( a | b )...",
         "Required(Required(OneOrMore(Required(Either(Command(a, false), Command(b, false))))))"},
        {"usage: p [options]", "Required(Required(Optional(AnyOptions())))"},
        {"usage: p FILE - -- 42 go",
         "Required(Required(Argument(FILE, ), Argument(-, ), Argument(--, ), "
         "Argument(42, ), Command(go, false)))"},
        {"usage: p -h | --help", "Required(Required(Either(Option(-h,,0,false), Option(,--help,0,false))))"},
        {"usage: p a b | c",
         "Required(Required(Either(Required(Command(a, false), Command(b, false)), "
         "Command(c, false))))"},
        {"usage: p -abc", "Required(Required(Option(-a,,0,false), Option(-b,,0,false), Option(-c,,0,false)))"},
        {"usage: p --out=<f>", "Required(Required(Option(,--out,1,)))"},
        // a pattern does not expand prefixes: --col is a new flag
        {"usage: p --col", "Required(Required(Option(,--col,0,false)))"},
        {"usage: p x\n  p y", "Required(Either(Required(Command(x, false)), Required(Command(y, false))))"},
    };
    for (const auto& c : cases) {
        // A fresh empty list per case: no option is known in advance, so each option appears only
        // with the names the pattern spells, and "-abc" splits into three single-letter flags.
        OptionList options;
        EXPECT_EQ(parse_pattern(formal_usage(c.usage), options)->inspect(), c.want) << c.usage;
    }
}

// --width is listed with -w and an argument, so the word after it is consumed as that argument
// instead of becoming an Argument leaf, and the leaf takes both names from the list.
TEST(PatternParse, ListedOptionsTakeTheirArgumentWord) {
    OptionList options = tavrin_options();
    auto tree = parse_pattern("( <file> [--width <width>] )", options);
    EXPECT_EQ(tree->inspect(), "Required(Required(Argument(<file>, ), Optional(Option(-w,--width,1,))))");
}

TEST(PatternParse, ProgramsUsageShape) {
    OptionList options = tavrin_options();
    // at(0) takes the first usage section and throws std::out_of_range if there is none.
    auto sections = parse_section("usage:", tavrin_usage);
    std::string tree = parse_pattern(formal_usage(sections.at(0)), options)->inspect();
    // rfind with start position 0 can only match at the beginning, so this is a starts-with check
    // on the tree text.
    EXPECT_EQ(tree.rfind("Required(Either(Required(Argument(<file>, ), Optional(Option(-t,--theme,1,)), ", 0), 0u);
    EXPECT_NE(tree.find("Optional(Either(Option(,--images,0,), Option(,--no-images,0,)))"), std::string::npos);
    // -h and --help both resolve to the one listed option, so the alternative prints the same
    // option twice; options from the list show an empty value field, unlike flags first met in a
    // pattern, which show false.
    EXPECT_NE(tree.find("Required(Either(Option(-h,--help,0,), Option(-h,--help,0,))), "
                        "Required(Option(,--version,0,))))"),
              std::string::npos);
}

TEST(PatternParse, MalformedPatterns) {
    struct Case {
        const char* source;
        const char* message;
        bool language_error;  // ParleyLanguageError, else a plain error
    };
    const Case cases[] = {
        {"(a ) b)", "Unexpected ending: )", false},
        {"([--width] <width>)", "unmatched [", false},  // --width eats "]"
        {"(a", "unmatched (", false},
        {"(--no-pager=<x>)", "--no-pager must not have an argument", true},
        {"--width", "--width requires argument", true},
        {"(--width)", "unmatched (", false},  // --width eats ")"
    };
    for (const auto& c : cases) {
        OptionList options = tavrin_options();
        try {
            parse_pattern(c.source, options);
            ADD_FAILURE() << "accepted " << c.source;
        } catch (const ParleyLanguageError& e) {
            EXPECT_TRUE(c.language_error) << c.source;
            EXPECT_STREQ(e.what(), c.message);
        } catch (const ParleyException& e) {
            ADD_FAILURE() << "wrong class for " << c.source << ": " << e.what();
        } catch (const std::runtime_error& e) {
            EXPECT_FALSE(c.language_error) << c.source;
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    // prefixes are not resolved in patterns, so "--co" is no ambiguity there
    OptionList options = tavrin_options();
    // Unlike the command-line case of "--co" below, the pattern takes the word as it stands.
    EXPECT_NO_THROW(parse_pattern("(--co)", options));
}

TEST(ArgumentVector, OptionsAndArguments) {
    struct Case {
        std::vector<std::string> argv;
        const char* want;
    };
    // Long names expand from unique prefixes (--col to --color, --wid to --width); stacked short
    // flags are read letter by letter until one takes an argument, which then uses the rest of the
    // word ("-cw80") or the next word ("-lcw", "9"). An unknown word still becomes an option
    // ("--foo", "-5"), "--" turns itself and everything after it into arguments, a lone "-" is an
    // argument, and options may follow arguments.
    const Case cases[] = {
        {{"--col"}, "--color=bool:true"},
        {{"--width=80"}, "--width=str:\"80\""},
        {{"--width", "80"}, "--width=str:\"80\""},
        {{"--wid", "80"}, "--width=str:\"80\""},
        {{"--width="}, "--width=str:\"\""},
        {{"-w80"}, "--width=str:\"80\""},
        {{"-w", "80"}, "--width=str:\"80\""},
        {{"-lcw", "9"}, "--links=bool:true --color=bool:true --width=str:\"9\""},
        {{"-cw80", "a.md"}, "--color=bool:true --width=str:\"80\" arg=str:\"a.md\""},
        {{"--foo"}, "--foo=bool:true"},
        {{"--foo=1"}, "--foo=str:\"1\""},
        {{"-5"}, "-5=bool:true"},
        {{"a", "--", "-b"}, "arg=str:\"a\" arg=str:\"--\" arg=str:\"-b\""},
        {{"-"}, "arg=str:\"-\""},
        {{"a.md", "--links"}, "arg=str:\"a.md\" --links=bool:true"},
    };
    // Failure messages name only the first word, so cases sharing a first word are told apart by
    // their expected text.
    for (const auto& c : cases) EXPECT_EQ(argv_leaves(c.argv), c.want) << c.argv.at(0);
}

TEST(ArgumentVector, UsageErrors) {
    struct Case {
        std::vector<std::string> argv;
        const char* message;
    };
    // An ambiguous prefix lists every long option it could mean; "--" is never taken as an
    // option's argument, and "--no-p" is resolved to --no-pager before its "=yes" is rejected.
    const Case cases[] = {
        {{"--co"}, "--co is not a uniq prefix: --code-theme, --color, --config?"},
        {{"--width"}, "--width requires argument"},
        {{"--width", "--"}, "--width requires argument"},
        {{"-w"}, "-w requires argument"},
        {{"--no-pager=yes"}, "--no-pager must not have an argument"},
        {{"--no-p=yes"}, "--no-pager must not have an argument"},
    };
    for (const auto& c : cases) {
        try {
            argv_leaves(c.argv);
            ADD_FAILURE() << "accepted " << c.argv.at(0);
        } catch (const ParleyExit& e) {
            EXPECT_STREQ(e.what(), c.message);
            EXPECT_FALSE(e.is_final());
        }
    }
    // Two list entries both claim -a, so a lone "-a" fits both and parse_argv reports how many.
    OptionList twice = parse_defaults("Options:\n  -a  one\n  -a, --all  two\n");
    try {
        argv_leaves({"-a"}, twice);
        ADD_FAILURE() << "accepted";
    } catch (const ParleyExit& e) {
        EXPECT_STREQ(e.what(), "-a is specified ambiguously 2 times");
    }
}

TEST(ArgumentVector, UnlistedOptionsJoinTheList) {
    OptionList options = tavrin_options();
    std::size_t before = options.size();
    Tokens tokens({"--zz", "-q", "--yy=1"}, Tokens::Mode::Argument);
    parse_argv(tokens, options);
    // parse_argv appends one new option per unknown word, in the order met; a word written with
    // "=" gets one argument, the others none.
    ASSERT_EQ(options.size(), before + 3);
    EXPECT_EQ(options[before]->inspect(), "Option(,--zz,0,false)");
    EXPECT_EQ(options[before + 1]->inspect(), "Option(-q,,0,false)");
    EXPECT_EQ(options[before + 2]->inspect(), "Option(,--yy,1,)");
}

namespace {

// A match case: usage text, command line, and the expected rendering of the result map.
struct MatchCase {
    const char* doc;
    std::vector<std::string> argv;
    const char* want;  // the result map, or nullptr when the line does not fit
};

// Runs parley on the case and checks either outcome: the rendered map when a result is wanted,
// otherwise a ParleyExit.
void check(const MatchCase& c) {
    // The label joins the usage text and the words with " |" so a failure shows both.
    std::string label = std::string(c.doc) + " |";
    for (auto& a : c.argv) label += " " + a;
    try {
        // show renders the map as "key=value" pairs joined by "; ", in the order the expected
        // strings use.
        std::string got = show(parley(c.doc, c.argv));
        if (!c.want)
            ADD_FAILURE() << "matched: " << label << " -> " << got;
        else
            EXPECT_EQ(got, c.want) << label;
    } catch (const ParleyExit& e) {
        // A command line that does not fit must end in a ParleyExit whose what() is the empty
        // string, not a usage message.
        if (c.want)
            ADD_FAILURE() << "did not match: " << label << " (" << e.what() << ")";
        else
            EXPECT_STREQ(e.what(), "") << label;
    }
}

}  // namespace

TEST(Matching, ProgramsCommandLines) {
    std::string doc(tavrin_usage);
    // doc must outlive cases, which hold pointers from c_str(); the same default is removed as in
    // tavrin_options, so --language comes out none.
    doc.replace(doc.find(" [default: en]"), 14, "");
    // Every key of the usage appears in the map, with none for keys not given; an empty line
    // fails, as do a repeated --links, both --images and --no-images, -h after a file, two files,
    // --version with a file, and an extra word after "--".
    const MatchCase cases[] = {
        {doc.c_str(), {}, nullptr},
        {doc.c_str(),
         {"a.md", "--width", "80", "--color"},
         "<file>=str:\"a.md\"; --theme=none; --code-theme=none; --links=none; --color=bool:true; "
         "--width=str:\"80\"; --hyphenate=none; --language=none; --images=none; --no-images=none; "
         "--no-links=none; --no-pager=none; --help=none; --version=none"},
        {doc.c_str(),
         {"--links", "a.md"},
         "<file>=str:\"a.md\"; --theme=none; --code-theme=none; --links=bool:true; --color=none; "
         "--width=none; --hyphenate=none; --language=none; --images=none; --no-images=none; "
         "--no-links=none; --no-pager=none; --help=none; --version=none"},
        {doc.c_str(), {"a.md", "--links", "--links"}, nullptr},
        {doc.c_str(), {"a.md", "--images", "--no-images"}, nullptr},
        {doc.c_str(), {"a.md", "-h"}, nullptr},
        {doc.c_str(), {"b.md", "a.md"}, nullptr},
        {doc.c_str(), {"--version", "a.md"}, nullptr},
        {doc.c_str(), {"a.md", "--", "x"}, nullptr},
    };
    for (const auto& c : cases) check(c);

    ValueMap help = parley(doc, {"-h"});
    EXPECT_EQ(describe(*help.find("--help")), "bool:true");
    EXPECT_EQ(describe(*help.find("<file>")), "none");
}

TEST(Matching, RepeatsGroupsAndAlternatives) {
    // "-vvv" counts three occurrences in one word; with none given, an optional repeat yields 0
    // while a required one fails to fit.
    const MatchCase cases[] = {
        // counted flags
        {"usage: prog [-v...]\n\noptions:\n  -v  Verbose", {"-vvv"}, "-v=i32:3"},
        {"usage: prog [-v...]\n\noptions:\n  -v  Verbose", {"-v", "-v"}, "-v=i32:2"},
        {"usage: prog [-v...]\n\noptions:\n  -v  Verbose", {}, "-v=i32:0"},
        {"usage: prog -v...\n\noptions:\n  -v  Verbose", {}, nullptr},
        // repeated arguments collect lists
        {"usage: prog <f>...", {"x", "y", "z"}, "<f>=list:[\"x\", \"y\", \"z\"]"},
        {"usage: prog [<f>...]", {}, "<f>=list:[]"},
        {"usage: prog <f>...", {}, nullptr},
        // either-or takes the alternative that leaves the least over
        {"usage: prog (<x> | <x> <y>)", {"1", "2"}, "<x>=str:\"1\"; <y>=str:\"2\""},
        {"usage: prog (<x> | <x> <y>)", {"1"}, "<x>=str:\"1\"; <y>=none"},
        {"usage: prog (a | b)", {"b"}, "a=bool:false; b=bool:true"},
        {"usage: prog (a | b)", {"c"}, nullptr},
        // commands look only at the first positional word
        {"usage: prog run <x>", {"x", "run"}, nullptr},
        {"usage: prog run <x>", {"run", "x"}, "run=bool:true; <x>=str:\"x\""},
        {"usage: prog go...", {"go", "go"}, "go=i32:2"},
        {"usage: prog [go]", {}, "go=bool:false"},
        // required and optional groups
        {"usage: prog (<a> <b>) [<c>]", {"1", "2"}, "<a>=str:\"1\"; <b>=str:\"2\"; <c>=none"},
        {"usage: prog (<a> <b>) [<c>]", {"1"}, nullptr},
        {"usage: prog [<a> <b>]", {"1"}, "<a>=str:\"1\"; <b>=none"},
        // repeated options with an argument collect lists (default words when absent)
        {"usage: prog [--tag <t>]...\n\noptions:\n  --tag <t>  Tag",
         {"--tag", "a", "--tag=b"},
         "--tag=list:[\"a\", \"b\"]"},
        {"usage: prog [--tag <t>]...\n\noptions:\n  --tag <t>  Tag", {}, "--tag=list:[]"},
        {"usage: prog [--tag <t>]...\n\noptions:\n  --tag <t>  Tag [default: x y]", {}, "--tag=list:[\"x\", \"y\"]"},
        // a flag only the pattern names is false when absent
        {"usage: prog [--dry]", {}, "--dry=bool:false"},
        // the options shortcut takes every listed and every unlisted option
        {"usage: prog [options] <file>\n\noptions:\n  -q  Quiet", {"-q", "f"}, "-q=bool:true; <file>=str:\"f\""},
        {"usage: prog [options] <file>\n\noptions:\n  -q  Quiet",
         {"-q", "--zz", "f"},
         "-q=bool:true; --zz=bool:true; <file>=str:\"f\""},
        {"usage: prog <file>\n\noptions:\n  -q  Quiet", {"-q", "f"}, nullptr},
        // an empty usage fits only an empty command line
        {"Usage: prog", {}, ""},
        {"Usage: prog", {"x"}, nullptr},
        // "--" makes the rest positional
        {"usage: prog [-q] <a> <b> <c>",
         {"x", "--", "-q"},
         "-q=bool:false; <a>=str:\"x\"; <b>=str:\"--\"; <c>=str:\"-q\""},
    };
    for (const auto& c : cases) check(c);
}

// A repeat over a group of several options is rejected with a plain std::runtime_error, not a
// Parley exception.
TEST(Matching, OneOrMoreOfSeveralIsAPlainError) {
    try {
        parley("usage: prog -ab...", {"-a"});
        FAIL() << "accepted";
    } catch (const ParleyException&) {
        FAIL() << "wrong class";
    } catch (const std::runtime_error& e) {
        std::string msg = e.what();
        // Only the final 10 characters of the message, ".size != 1", are checked.
        EXPECT_EQ(msg.substr(msg.size() - 10), ".size != 1") << msg;
    }
}

TEST(Matching, EqualLeavesAreShared) {
    OptionList options;
    auto tree = parse_pattern("(<a> | <a> <b>)", options);
    // fix() turns equal leaves into one shared object: flat() still lists three entries for <a>,
    // <a> and <b>, but the first two point to the same leaf.
    tree->fix();
    PatternList flat = tree->flat();
    ASSERT_EQ(flat.size(), 3u);
    EXPECT_EQ(flat[0].get(), flat[1].get());
    // either() rewrites the tree as an Either of Required groups, one per alternative.
    EXPECT_EQ(tree->either()->inspect(),
              "Either(Required(Argument(<a>, )), Required(Argument(<a>, ), Argument(<b>, )))");
}

TEST(Matching, AlternativesComeOutInTheOrderTheyAreFound) {
    // Nested choices, repeats and optional groups of several sizes: a group
    // that needs fewer steps comes out before one queued ahead of it.
    OptionList options;
    // Repeats unroll into two passes, so [c [d] e]... contributes c, d and e twice and a repeated
    // (g | h) makes two picks, each combination becoming its own Required.
    auto tree = parse_pattern("((a | b) [c [d] e]... | f (g | h)... [i])", options);
    // (Commands are written "g" for "Command(g, false)" below.)
    std::string want =
        "Either(Required(g, g, i, f), Required(h, g, i, f), Required(g, h, i, f), Required(h, h, i, f), "
        "Required(d, c, e, d, c, e, a), Required(d, c, e, d, c, e, b))";
    std::string got = tree->either()->inspect();
    for (const char* name : {"a", "b", "c", "d", "e", "f", "g", "h", "i"}) {
        const std::string form = std::string("Command(") + name + ", false)";
        // Each loop replaces every occurrence of one command's form before the next name; every
        // form is one exact string, so shortening it cannot create a new match.
        for (std::size_t at; (at = got.find(form)) != std::string::npos;) got.replace(at, form.size(), name);
    }
    EXPECT_EQ(got, want);
}
