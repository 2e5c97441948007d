// Round trip over a corpus: for every CommonMark example and every sample
// document, the formatted text must mean what the input meant (its parse
// gives the same canonical tree, and it renders the same HTML up to white
// space between tags) and formatting it again must change nothing. Cases that cannot hold are listed, with a reason, in
// roundtrip_expected_failures.txt; the test fails on any new failure and on
// any listed case that starts to pass (so the list stays true).
//
// The CommonMark examples come from the test file of the CommonMark npm package,
// fetched by scripts/deps/commonmark.sh into .cache/commonmark/; without it those
// cases are skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <math_text/prepass.hpp>
#include <ombrel/formatter.hpp>
#include <ombrel/round_trip.hpp>
#include <util/strings.hpp>

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

struct Case {
    std::string id;
    std::string where;  // section or file, for messages
    std::string markdown;
};

std::vector<Case> commonmark_examples(const fs::path& path) {
    std::vector<Case> cases;
    std::ifstream in(path, std::ios::binary);
    std::string line, section;
    const std::string fence(32, '`');
    int number = 0;
    enum { Outside, Markdown, Html } state = Outside;
    std::string markdown;
    while (std::getline(in, line)) {
        if (state == Outside) {
            if (line.rfind("#", 0) == 0) section = std::string(Util::strip(line.substr(line.find(' ') + 1)));
            if (line == fence + " example") {
                state = Markdown;
                markdown.clear();
            }
        } else if (state == Markdown) {
            if (line == ".")
                state = Html;
            else
                markdown += line + "\n";
        } else if (line == fence) {
            state = Outside;
            cases.push_back(
                {"example-" + std::to_string(++number), section, Util::replace_all(markdown, "\xE2\x86\x92", "\t")});
        }
    }
    return cases;
}

std::vector<Case> sample_documents() {
    std::vector<Case> cases;
    const fs::path root = QUENZA_SOURCE_DIR;
    std::vector<std::pair<fs::path, std::string>> dirs = {{root / "data/samples", "sample:"},
                                                          {root / "tests/ombrel/samples", "ombrel-sample:"}};
    // A directory of further documents for a manual run.
    if (const char* extra = std::getenv("OMBREL_ROUNDTRIP_DIR")) dirs.emplace_back(extra, "extra:");
    for (const auto& [dir, tag] : dirs) {
        if (!fs::is_directory(dir)) continue;
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().extension() == ".md") files.push_back(e.path());
        std::sort(files.begin(), files.end());
        for (const auto& f : files) cases.push_back({tag + f.filename().string(), f.string(), read_file(f)});
    }
    return cases;
}

// id -> reason
std::map<std::string, std::string> expected_failures() {
    std::map<std::string, std::string> out;
    std::ifstream in(fs::path(QUENZA_SOURCE_DIR) / "tests/ombrel/roundtrip_expected_failures.txt");
    std::string line;
    while (std::getline(in, line)) {
        const std::string_view l = Util::strip(line);
        if (l.empty() || l.front() == '#') continue;
        const std::size_t sp = l.find_first_of(" \t");
        out[std::string(l.substr(0, sp))] = sp == std::string_view::npos ? "" : std::string(Util::strip(l.substr(sp)));
    }
    return out;
}

// Empty when the case holds; otherwise what went wrong.
std::string check(const Case& c) { return Ombrel::round_trip_problem(c.markdown); }

TEST(OmbrelRoundTrip, CommonMarkExamplesAndSamples) {
    std::vector<Case> cases = sample_documents();
    const fs::path examples_file = fs::path(QUENZA_SOURCE_DIR) / ".cache/commonmark/examples-0.31.2.txt";
    const bool have_examples = fs::exists(examples_file);
    if (have_examples) {
        auto examples = commonmark_examples(examples_file);
        ASSERT_EQ(examples.size(), 652u) << "unexpected example file";
        cases.insert(cases.end(), examples.begin(), examples.end());
    }
    ASSERT_FALSE(cases.empty());
    const auto expected = expected_failures();

    std::set<std::string> ids;
    std::vector<std::string> new_failures, now_passing;
    for (const auto& c : cases) {
        ids.insert(c.id);
        const std::string problem = check(c);
        const bool listed = expected.count(c.id) != 0;
        if (!problem.empty() && !listed)
            new_failures.push_back(c.id + " (" + c.where + "): " + problem);
        else if (problem.empty() && listed)
            now_passing.push_back(c.id);
    }
    for (const auto& f : new_failures) ADD_FAILURE() << "new round-trip failure: " << f;
    for (const auto& p : now_passing)
        ADD_FAILURE() << p << " now holds: remove it from roundtrip_expected_failures.txt";
    for (const auto& [id, reason] : expected) {
        if (!ids.count(id) && (have_examples || id.rfind("example-", 0) != 0))
            ADD_FAILURE() << id << " is listed as an expected failure but is no case";
    }
    if (!have_examples)
        GTEST_SKIP() << "no " << examples_file << " (run scripts/install-deps): only the samples were checked";
}

}  // namespace

namespace {

// The comparison must see text and its spacing, and only drop the layout
// between tags; otherwise the round trip above could pass on nothing.
// The reader keeps destinations percent-encoded beyond ASCII; written back
// that way an anchor "#快速开始" turns into "#%E5%BF%AB...". Visible
// characters come back as themselves; what reads back otherwise (lowercase
// escapes), invisible characters and stray bytes stay encoded.
TEST(OmbrelRoundTrip, DestinationsKeepTheirCharacters) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"[a](#快速开始) ![b](https://x.org/🤗-in%20a)", "[a](#快速开始) ![b](https://x.org/🤗-in%20a)"},
        {"[a](#%E5%BF%AB)", "[a](#快)"},
        {"[a](#%e5%bf%ab)", "[a](#%e5%bf%ab)"},
        {"[a](x%C2%A0y%E2%80%8Bz%C2%85)", "[a](x%C2%A0y%E2%80%8Bz%C2%85)"},
        {"[a](x%E5%BFy%FF%C3%A9)", "[a](x%E5%BFy%FFé)"},
        {"[a](<b c%C3%A9>)", "[a](b%20cé)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Ombrel::format(std::string_view(c.in)), c.out) << c.in;
        EXPECT_EQ(Ombrel::round_trip_problem(c.in), "") << c.in;
    }
}

// A YAML header is the site generator's: its lines are kept as they stand
// (no escaped "- ", no joined lines), only the Markdown after it formatted.
TEST(OmbrelRoundTrip, FrontMatterIsCopiedAndTheRestFormatted) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"---\ntitle: *A*  \ntags:\n    - [\"a\", \"b\"]\n---  \n+ item\n", "---\ntitle: *A*  \ntags:\n    - [\"a\", \"b\"]\n---\n\n* item"},
        {"---\nk: v\n---\n", "---\nk: v\n---"},
        {"---\r\nk: v\r\n---\r\n\r\n+ a\r\n", "---\nk: v\n---\n\n* a"},
        // No YAML: a rule and a heading as before.
        {"---\nTitle\n---\n", "----------------------------------------\n\n\n## Title"},
    };
    for (const auto& c : cases) {
        const std::string formatted = Ombrel::format(std::string_view(c.in));
        EXPECT_EQ(formatted, c.out) << c.in;
        EXPECT_EQ(Ombrel::format(formatted), formatted) << c.in;
        EXPECT_EQ(Ombrel::round_trip_problem(c.in), "") << c.in;
    }
}

TEST(OmbrelRoundTrip, HtmlComparisonDropsOnlySpaceBetweenTags) {
    EXPECT_EQ(Ombrel::comparable_html("* a\n* b\n"), "<ul>\n<li>a</li>\n<li>b</li>\n</ul>");
    EXPECT_EQ(Ombrel::comparable_html("    x  \n"), "<pre>\n<code>x  \n</code>\n</pre>");
    EXPECT_NE(Ombrel::comparable_html("a *b*\n"), Ombrel::comparable_html("a*b*\n"));
    EXPECT_NE(Ombrel::comparable_html("1. a\n"), Ombrel::comparable_html("2. a\n"));
    EXPECT_NE(Ombrel::comparable_html("* a\n* b\n"), Ombrel::comparable_html("* a\n\n* b\n"));
    // An empty paragraph shows nothing.
    EXPECT_EQ(Ombrel::comparable_html("\v\n\nx\n"), Ombrel::comparable_html("x\n"));
}

// Documents whose round trip once broke (reported or found by the round-trip
// fuzzer), each reduced to what broke it.
TEST(OmbrelRoundTrip, DocumentsThatOnceBrokeIt) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"emphasis nested in emphasis before emphasis", "*:*A***A**\n"},
        {"emphasis next to emphasis that cannot take _", "*:*A***A*\xAA*\n"},
        {"strong next to emphasis", "*a***b** **c***d*\n"},
        {"three emphases opening at one place", "___:_:_:_ ***a*b*c*\n"},
        {"literal star in the run of two nested emphases", "***x*x*x\n"},
        {"closing star in the run of two nested emphases", "*z***b*b*b\n"},
        {"neighbouring emphases closing with their parent", "_*z*_x__\n"},
        {"neighbouring emphases closing with their parent before punctuation", "*_b_*e**_\n"},
        {"emphasis closing inside strong before a letter", "***:*A***A*\n"},
        {"strong opening inside strong", "_____/__/__ **__a__ b**\n"},
        {"three strongs opening and closing at one place", "______|______\n"},
        {"table in a list item", "- text\n    | a | b |\n    | - | - |\n"},
        {"table indented by two spaces", "  | a | b |\n  | - | - |\n"},
        {"tag line after a quote and an item", "> a\n<br>\n\n* a\n<br >\n\n1. a\n<img src=x>\n"},
        {"control characters from references",
         "```a&#27;]52;x&#7;\nb\n```\n\n![x&#27;[2J](u \"&#27;\")\n\n&#27;[2J &#x9d;\n"},
        {"backslash before a control character", "\\\x05 \\\x02 a\n"},
        {"stray byte after a final space", "a _ \x88\n"},
        {"empty paragraph", "\v\n\nx\n"},
        {"empty paragraph between blocks", "#\n\v\n>\n"},
        {"unclosed raw HTML before gathered footnotes", "[^te]\n[^te]:\n<!T\n"},
        {"autolink with an encoded character inside a link", "[<ps:`>]()\n"},
        {"hard break on a line of its own", "^\n\\\nx\n"},
        {"strikethrough inside strikethrough", "~~x~y~)~~\n"},
        {"info word that starts with the fence character", "~~~~~~ ~~_`__`\n"},
        {"strikethrough inside strikethrough beside escaped punctuation", "a*ba_~&#95;~~``x~~\"`)\xC3\xA9~\xC3\xA9~~~*\n"},
        {"ampersands that would start references", "[](&amp;mp;A) [](&amp;#35x \"&amp;lt;\")\n\n```a&amp;amp;b\n```\n"},
        {"HTML block under a table in a list item", "-   | a |\n    | - |\n    <div>\n"},
        {"quote and list under a table in a list item", "- |a|\n  -\n    >\n\n2. *|c\n   -|-\n    - x\n"},
        {"paragraph opening with a lone tag", "[r]: /u\n<g>\n\n[r]: /u\n<a f=\"\">\nx\n\n- x\n  [r]: /u\n  </g>\n"},
        {"paragraph opening with raw HTML that interrupts paragraphs", "[r]: /u\n    <div>\n\n[r]: /u\n    <!---->\n"},
        {"empty item right under a paragraph or table line",
         "1. b\n   * [r]: /u\n\n3. |a|\n   -\n    -\n\n]\n+ [r]: /u\n   <pre\n"},
        {"empty item under a table before a text line in a tight list item",
         "- c|`\n  -|-\n  1.\n  =\n\n- c|\n  -|-\n  -\n  x\n  -\n\n10) [|o\n    -|-\n    1.\n    =\n"},
        {"empty item under a table in a nested item before a text line",
         "-\n  9) a||b\n     -|-|-\n     +\n  =\n\n2.\n   * o |\n     -\n     1.\n   x\n"},
        {"box right before text in a list item", "- [x](u)\n- [ ]a\n+ [r]:\"\n[x]()\n"},
        {"info word with white space from references", "```&nbsp;\n```\n\n```&nbsp;py&#8195;\nx\n```\n"},
        {"info word of white space from a reference before a second word", "```&nbsp; x\n```\n"},
        {"paragraph under a quote in a tight list item", "- >_\n  >\n  a\n\n+ > - x\n  >\n  y\n"},
        {"table, underlined heading or lone tag under a quote in a tight list item",
         "2) >|\n   >\n   ~|b\n   -|-\n\n+ >r\n  >\n  b |\n  -\n\n* >~\n  >\n  <x>\n"},
        {"quote right under a quote in a tight list item", "1. >a|~\n   >-|-\n   [r]:u\n   >\n\n- > a\n  >\n  [r]: u\n  > b\n"},
        {"paragraph under a quote ending in a list in a tight list item", "*\n  >1) f\n  >\n  >[r]:>\n  >\n  |\n"},
        {"empty task item under a paragraph before a paragraph", "0.\n   |\n   * [ ]\n   f\n"},
        {"strong in strong before raw HTML over two lines", "**`__@__[**<!--\n-->\n"},
        {"emphasis opening with white space from a reference before a backslash", "*&nbsp;\\b*\n"},
        {"underlined heading under a table in a tight list item", "+ b |\n  -\n    b\n`\n  =\n"},
        {"lone tag under a table in a tight list item", "*  c| |\n   -|-\n    <g>\n\n2)    |x|\n      -\n      <i>\n"},
        {"blocks with a bare pipe under a table in a tight list item",
         "* |p;\n  -\n  ```\\|\n\n- o| |\n  -|-\n    [r]: /u\n`|`\n\n- o| |\n  -|-\n    [r]: /u\n<a b=\"|\">\n"},
        {"quote holding a table under a table in a tight list item", "9) | | |\n   -|-\n   >\n   >c |\n   >-\n"},
        {"list opening with a bare pipe under a table in a tight list item",
         "- |x|\n  -\n  * [r]:u\na|| |\n    -|-|-\n\n2. *|c\n   -|-\n   * [r]:u\n`|`\n"},
        {"table under a table in a tight list item", "+ oo|\n  -\n    [r]: /u\nc| |\n  -|-\n"},
        {"underlined heading opening with a lone tag or interrupting HTML",
         "[r]: /u\n<b>\nx\n=\n\n[r]: /u\n    <div>\nx\n=\n"},
        {"paragraph under a table in a list item in a footnote", "[^n]\n\n[^n]: - b|c\n      -|-\n        f\n"},
        {"paragraph under a list ending in a quote in a tight item", "1. +\n     >x\n     >\n   b\n"},
        {"lines under a table in a list in a quote in a list item",
         "+\n  >- b|y\n  >   -|-\n    >   \\\n\n2. >- a|*\n   >   -|-\n    >   o\n\n*\n  >* | c\n  >   -\n  >   #y\n"},
        {"paragraph under a table in a tight list item", "* a |\n  -\n    x\n\n10) | a |\n    | - |\n    x\n"},
        {"lines of raw HTML that would open blocks", "]<!--\n    >-->\n\n<o\n    >\n\nx <a\n  # b=\"1.\"\n  - c\n  |d\n  >\n"},
        {"white space inside emphasis from references", "*&nbsp;* _&#32;a_ ~&nbsp;~ **a&#9;**\n"},
        {"symbols and letters from references beside emphasis", "&copy;~_~\n\n*=*&copy;\n\nA*A*_x_&#86;\n\n*%*&#84;\n"},
        {"link title of one backslash before text", "[](c \"\\\")&quot;\n\n[x]: u \"t\"\n[](> \"\\\")[x]\n"},
        {"footnotes referenced only from definitions that go", "[^1]: [^1]\n    [^1]:\n\n[^y]: [^1]:\n    [^1]\n"},
        {"paragraph opening with a soft break", "&#32;\nx\n\n- [x] &#32;\n~\n"},
        {"white space that delimiter runs read as a letter", "~~\xE3\x80\x80~~\xE3\x80\x80$\n\n;\xE3\x80\x80**\xE3\x80\x80**\n"},
        {"link title with a pipe under a table in a tight list item",
         "* )|| |\n  -|-|-\n    [](u \"\\|\")\n\n>- `|||~\n>   -|-|-|-\n>   *[](u \"\\|\")*\n"},
        {"link or image text opening with a caret", "[R]:u\n[&#94;][r] [&#94;x](y) ![\\^]()\n"},
        {"delimiter beside a line feed from a reference", "] _&#10;\\_ r\n\n*a*&#10;b *&#10;*\n"},
        {"pipes in paragraphs under tables in tight list items",
         "+ a|| |\n  -|-|-\n  2. [r]:>\n     * b|\n\n2. ` |\n   -\n   + [x]\n     >x|\n\n- a|b\n  -|-\n  c\\|d\n"},
        {"paragraphs of white space beyond ASCII",
         "- \xC2\xA0\n\n  ~\n\n>\xC2\xA0\n>>\n\n- a\n\n  \xE3\x80\x80\n\n* \xC2\xA0\n  >\n\n\xC2\xA0\n <p\n"},
        {"footnote referenced from a body ahead of the text, defined in that body", "[^1]: [^Foo]\n    [^Foo]:\n[^1]\n"},
        {"footnote label repeated in a definition nested in a body", "[^1]\n[^n]: [^1]: [^1][^n]\n    [^1]\n"},
        {"chain of definitions nested in bodies", "[^\xC3\x9F]: [^x y]\n[^x y]: [^Foo]:\n    [^Foo]\n[^\xC3\x9F]\n"},
        {"hard break after a link over lines in image text", "[x]:(\n![[\n][x]  \n]()\n\n> ![[\n> ](u)  \n> ]()\n"},
        {"tab opening HTML in an item", "  *    0. 1)\n             \t<!A\n\n  * [x]    0. 1) )\n             \t<!A\n"},
        {"hard break after text from a reference in image text", "![&copy;  \n]() ![[[[&caron;  \n]]]]()\n"},
        {"empty item under a table in a quote before a text line", ">>>* ;|| |\n>>>   -|-|-\n>>>   1.\n>>>   o\n"},
        {"heading with a bare pipe in code under a table in a tight item", "- | ||;\n  -|-|-\n    ``\n|``| |\n  -\n"},
        {"task item under a table whose line opens with an escaped pipe", "+ | ||| |\n  -|-|-|-\n  - [ ] 2) [R]:u\n|\n"},
        {"list that cannot interrupt a paragraph, with a bare pipe, under a table in a tight item",
         "4) x|||*\n   -|-|-|-\n   * 0. [r]:u\n$|\n"},
        {"display formula with white space beyond ASCII at a line end", "$$\xC2\xA0\n$$\n"},
        {"task item over HTML below its box, before indented HTML after the list", ">>+ [ ]  [R]:\"\n>>     <p\n>>   <e>\n"},
        {"tab opening HTML under quote markers", " > > \t<a>\n\n>  > \t<!--\n"},
        {"empty item on its parent's marker line right under a paragraph", ">**\n>* -  [R]:u\n>     <div\n"},
        // The blank cut off the line's end left an empty text after the
        // runs, which their written form does not have.
        {"nested emphases before a blank at a line end", "**x*_x_* \nb\n"},
    };
    for (const auto& [name, markdown] : cases) EXPECT_EQ(Ombrel::round_trip_problem(markdown), "") << name;
}

// Emphasis whose delimiter runs touch the runs of the emphasis around or
// next to it, found by the round-trip fuzzer: written with the characters
// the usual rules pick, the runs merged or could both open and close, and
// paired differently when read back ("__*z*_z__" became "\\_*_z_*z**", whose
// two closing stars form one run that the outer star cannot pair with).
TEST(OmbrelRoundTrip, EmphasisRunsThatTouch) {
    const std::vector<std::string> cases = {
        "__*z*_z__\n",
        "__a_*.*_\n",
        "__x_*_*_\n",
        "***_:_*.*\n",
        "**_*_* _*\n",
        "__z_*x**_\n",
        "***_*_a_*\n",
        "**.x*_._*\n",
        "z:__x_*.*_\n",
        "***z*_\\*_*\n",
        "_z_**_z_**\n",
        "*_*z_*z*z*\n",
        ".**_a_*a**\n",
        "****_*_a_*\n",
        "*:*__*_*__\n",
        "**a*_:_\\**\n",
        "__**_a_**__\n",
        "_***.*__a*_\n",
        ":***:_:_*_*\n",
        "**a*a*a*__*\n",
    };
    for (const auto& markdown : cases) EXPECT_EQ(Ombrel::round_trip_problem(markdown), "") << markdown;
}

// The terminal and print renderers read formulas from the source: a
// backslash the writer puts before "_", "*" or a bracket inside "$...$"
// would change the formula ("\_" is another TeX command), and brackets that
// can open nothing need no backslash anywhere. Where the block would read
// differently without one, the backslash stays.
TEST(OmbrelRoundTrip, FormulasAndBracketsKeepTheirCharactersBare) {
    struct Formatted {
        std::string markdown;
        std::string formatted;
    };
    const std::vector<Formatted> cases = {
        {"$\\sum_{k=1}^n a_k$ and $x_{i}$\n", "$\\sum_{k=1}^n a_k$ and $x_{i}$\n"},
        {"$[0, 1]$ and $f[x]$, $a~b$, $x<y$\n", "$[0, 1]$ and $f[x]$, $a~b$, $x<y$\n"},
        {"$$\n\\sum_{k}^{n} [x]_{*}\n$$\n", "$$\n\\sum_{k}^{n} [x]_{*}\n$$\n"},
        {"| $a_{1}$ | b [c] |\n| - | - |\n", "| $a_{1}$ | b [c] |\n| --- | --- |\n"},
        {"Dates [25/10/26] stay bare, [x] too\n", "Dates [25/10/26] stay bare, [x] too\n"},
        // Emphasis read inside a formula keeps "_", the subscript; a star
        // after a caret is the TeX idiom and stays a star.
        {"$\\log _{2} p_{k}$ and $g(0)=-0\\log _{2} 0$\n", "$\\log _{2} p_{k}$ and $g(0)=-0\\log _{2} 0$\n"},
        {"$\\mathbf{w}^*, b^*$\n", "$\\mathbf{w}^*, b^*$\n"},
        // Escapes the reading needs: a star in a formula that would close
        // the emphasis before it, a bracket that would open a link, a line
        // that would start a reference definition or a task box, footnote
        // references and the writer's own unused definition.
        {"\\*a $b*c$ d*\n", "\\*a $b*c$ d*\n"},
        {"*a $b\\*c$ d*\n", "*a $b\\*c$ d*\n"},
        {"x \\[a\\](b) and [c]\n", "x [a\\](b) and [c]\n"},
        {"\\[a\\]: b\n", "\\[a]: b\n"},
        {"* \\[ \\] not a task\n", "* \\[ ] not a task\n"},
        {"a [^1] and \\[^1\\] and \\[//\\]\n\n[^1]: note\n", "a [^1] and \\[^1] and \\[//]\n\n[^1]: note\n"},
    };
    auto formulas = [](const std::string& markdown) {
        std::vector<std::string> found;
        MathRender::replace_math(markdown, [&](const MathRender::MathSpan& span) {
            found.emplace_back(span.source);
            return std::string();
        });
        return found;
    };
    for (const auto& c : cases) {
        const std::string formatted = Ombrel::format(c.markdown);
        EXPECT_EQ(formatted + "\n", c.formatted) << c.markdown;
        EXPECT_EQ(Ombrel::round_trip_problem(c.markdown), "") << c.markdown;
        EXPECT_EQ(formulas(formatted), formulas(c.markdown)) << c.markdown;
    }
}

// The tree holds "{" for "\\{" and cannot tell "*" emphasis from "_": a
// formula is written as the source has it wherever its block reads back the
// same, in paragraphs, headings, quotes, items and cells (where a "|" stays
// guarded), and as the tree says where it would read differently.
TEST(OmbrelRoundTrip, FormulasAreWrittenAsTheSourceHasThem) {
    struct Formatted {
        std::string markdown;
        std::string formatted;
    };
    const std::vector<Formatted> cases = {
        {"$\\{a\\}$ and $\\operatorname{Gini\\_index}(D)$\n", "$\\{a\\}$ and $\\operatorname{Gini\\_index}(D)$\n"},
        {"# $x \\& y$ and $a *b* c$\n", "# $x \\& y$ and $a *b* c$\n"},
        {"$$\\left\\{ a \\right. \\\\\n= 0.5 \\quad \\#1$$\n", "$$\\left\\{ a \\right. \\\\\n= 0.5 \\quad \\#1$$\n"},
        {">  $$\n>  \\{x\\} \n>   $$\n", "> $$\n> \\{x\\}\n> $$\n"},
        {"1. a $\\{x\\}$\n   $y\\_1 &lt; 2$ b\n", "1. a $\\{x\\}$\n   $y\\_1 &lt; 2$ b\n"},
        {"| $a\\|b$ | $\\{c\\}$ |\n| - | - |\n| $\\_$ | $a\\\\|b$ |\n",
         "| $a\\|b$ | $\\{c\\}$ |\n| --- | --- |\n| $\\_$ | $a\\\\|b$ |\n"},
        {"$$\\begin{aligned}\n    a &= \\|x\\| \\\\\n    &= 2 \\{y\\}\n-1 \\end{aligned}$$\n",
         "$$\\begin{aligned}\na &= \\|x\\| \\\\\n&= 2 \\{y\\}\n-1 \\end{aligned}$$\n"},
        {"* | $\\_$ | $\\{x\\}$ |\n  | - | - |\n  | $a\\|b$ | c |\n",
         "* | $\\_$ | $\\{x\\}$ |\n  | --- | --- |\n  | $a\\|b$ | c |\n"},
        {"> * [ ] | a | $\\{x\\}$ |\n>   | - | - |\n", "> * [ ] | a | $\\{x\\}$ |\n>   | --- | --- |\n"},
        // Formulas are found in each block's own text: a formula the whole
        // source would not hold (its "$$" opens a span with the next block's)
        // is still written as it stands, the same again once the definition
        // has gone to the end.
        {"a[^1]\n\n[^1]: $$\\!$$\n\n*$|\\}\\]&amp;[$$*\n", "a[^1]\n\n*$|\\}\\]&amp;[$$*\n\n[^1]: $$!$$\n"},
        // As the tree says: lines that would need a guard, a hard break.
        {"a $x\n2. y$ b\n", "a $x\n2\\. y$ b\n"},
        {"a $\\{x\n-|-$ b\n", "a ${x\n\\-|-$ b\n"},
        {"$a  \nb$\n", "$a\\\nb$\n"},
        // Footnote bodies are read apart from the document.
        {"a[^1]\n\n[^1]: $\\{x\\}$\n", "a[^1]\n\n[^1]: ${x}$\n"},
    };
    for (const auto& c : cases) {
        const std::string formatted = Ombrel::format(c.markdown);
        EXPECT_EQ(formatted + "\n", c.formatted) << c.markdown;
        EXPECT_EQ(Ombrel::round_trip_problem(c.markdown), "") << c.markdown;
        EXPECT_EQ(Ombrel::format(formatted), formatted) << c.markdown;
    }
}

// Deep stacks of emphasis whose runs touch, found by the round-trip fuzzer
// and the generated documents: each needs several delimiters changed at
// once, more than the search of the fewest changes tries at first; changes
// that make a longer start of the block read back right are kept one after
// another, and failing that the search goes on a while.
TEST(OmbrelRoundTrip, DeepEmphasisStacksNeedingManyChanges) {
    const std::vector<std::string> cases = {
        "__*_***x***x*_*_*_**_*_\n",
        "**_._*_**x***_._*_**x****_\n**_*\n",
        "*_*x***_*_\n**_._*_**x***x*\n",
        "***,*_* x***x*_._*_*\xC3\xBC*_:_*_\n",
        // Four or five emphases changed at once.
        "***_*x* **\\**\n__#_* 2*3*4\n",
        "***.**3*a ***]*** ***#***&a*b*__*__&copy;\n",
        // White space beyond ASCII that opens a line before a closing run:
        // as a reference (punctuation) the run could not close there.
        "__~*$*\n\xE3\x80\x80_$_\n",
    };
    for (const auto& markdown : cases) EXPECT_EQ(Ombrel::round_trip_problem(markdown), "") << markdown;
}

// Paragraphs whose emphasis no choice of delimiters (within the search's
// budget) writes so that it reads back the same, found by the round-trip
// fuzzer: they are written as the source has them, which the reader read so.
TEST(OmbrelRoundTrip, UnsettledEmphasisIsWrittenAsTheSourceHasIt) {
    const std::vector<std::string> cases = {
        "***.*2*3*a ***]***_ ***#***&a*b*__*__&copy;\n",
        "_**3*___._**__a_*__a_*__\n",
        "__*_**_**_*p*_**_a_*/p*a_*\n",
        "**_._*_*_**x*_*_**x*_*.*\n",
        // A later line of one or two underscores opens no block: the
        // source's lines stay usable.
        "__*_***_\\__*_\n_*____*_\n_\n",
    };
    // (Also with white space at its line ends, which tidying takes.)
    EXPECT_EQ(Ombrel::round_trip_problem("***]*** ***.*2*3*_ ***$*** _*b*__ ***#***(a*b*c[__*__&copy; \n"), "");
    for (const auto& markdown : cases) {
        EXPECT_EQ(Ombrel::round_trip_problem(markdown), "") << markdown;
        EXPECT_EQ(Ombrel::format(markdown) + "\n", markdown);
    }
    // A carriage return inside a line is white space beside the runs, where
    // the reference it is written as elsewhere would be punctuation: the
    // source keeps it as it stands (with CRLF line ends too).
    for (const std::string markdown :
         {"*_**_\r\r*_!_**\n", "_**`\r_*~*_**_*_\n", "(x)***_\r*_\\*_*_* ]\n", "a\r\n\r\n**_*\r_*_*_*___!**\r\n"}) {
        EXPECT_EQ(Ombrel::round_trip_problem(markdown), "") << markdown;
        EXPECT_NE(Ombrel::format(markdown).find('\r'), std::string::npos) << markdown;
    }
    // A hard break of two spaces beside a run: a backslash in their place
    // would touch the run, so the spaces stay (tidying keeps them), also in
    // a quote and with CRLF line ends.
    for (const std::string markdown :
         {"__~*_*_  \n_*_*_\n", "> __~*_*_  \n> _*_*_\n", "* __~*_*_  \n  _*_*_\n", "__~*_*_  \r\n_*_*_\r\n"}) {
        EXPECT_EQ(Ombrel::round_trip_problem(markdown), "") << markdown;
        EXPECT_NE(Ombrel::format(markdown).find("__~*_*_  \n"), std::string::npos) << Ombrel::format(markdown);
    }
    // A footnote bracket in such a paragraph: a label the document defines
    // no footnote for stays text, one it defines is a reference, and the
    // source reads so.
    for (const std::string markdown : {"**_~_*  \n~[^1]_\t(x)_*\n", "**_~_*  \n~[^1]_\t(x)_*\n\n[^1]: note\n",
                                       "**_~_*  \n~[^1]_\t(x)_* [^2]\n\n[^2]: note\n"}) {
        EXPECT_EQ(Ombrel::round_trip_problem(markdown), "") << markdown;
        EXPECT_EQ(Ombrel::format(markdown) + "\n", markdown);
    }
    // A tab or carriage return at a line end is text to the reader: such a
    // paragraph keeps it there (tidying too). A later line may open with what opens no
    // block: fewer than three backticks or underscores, a footnote bracket
    // without a colon after it, "<" before no block tag, comment or
    // declaration, or "|" or ":" in a line that is no delimiter row.
    for (const std::string markdown :
         {"**_!~~\\__*\t\n_*\n", "__~*_*_  \n``a*_\n", "_**3*___._**__a_*__a_*__\n__\n", "__~*_*_  \n[^1]*_\n",
          "* __~*_*_  \n  <z_*_*_\n", "~ \r__ \r  \n\\_[a_*___\r\r*_~*****[___***\n", "a|b __~*_*_  \n|a|b|_*_*_\n",
          "_**3*___._**__a_*__a_*__\n::\n"}) {
        EXPECT_EQ(Ombrel::round_trip_problem(markdown), "") << markdown;
        EXPECT_EQ(Ombrel::format(markdown) + "\n", markdown);
    }
    // Those that do open one are not taken from the source.
    for (const std::string markdown : {"__~*_*_  \n```*_\n", "__~*_*_  \n___\n", "__~*_*_  \n[^1]: x*_\n",
                                       "__~*_*_  \n<div>_*_*_\n", "a|b __~*_*_  \n|-|-|\n"})
        EXPECT_EQ(Ombrel::round_trip_problem(markdown), "") << markdown;
    // In an item, and with text before and after it in the document.
    for (const std::string& markdown : {std::string("a\n\n* x\n  _**3*___._**__a_*__a_*__\n\nb\n"),
                                        std::string("> __*_**_**_*p*_**_a_*/p*a_*\n> *e*\n")})
        EXPECT_EQ(Ombrel::round_trip_problem(markdown), "") << markdown;
}

// Headings and table cells whose emphasis no choice of delimiters writes
// so that it reads back the same, found among random deep stacks: like
// paragraphs, they are written as the source has them (a heading without
// its marker or underline, a cell without its neighbours). A heading
// written after "#" cannot end with the source's "#", which would close it.
TEST(OmbrelRoundTrip, UnsettledHeadingsAndCellsAreWrittenAsTheSourceHasThem) {
    struct Formatted {
        std::string markdown;
        std::string formatted;
    };
    const std::vector<Formatted> cases = {
        {"# __ ____a_**__*_***___\n", "# __ ____a_**__*_***___"},
        {"*a *_*a_***&copy;\n-\n", "## *a *_*a_***&copy;"},
        {"*a *_*a_***&copy;\nb\n-\n", "*a *_*a_***&copy;\nb\n---"},
        {"> ## __ ____a_**__*_***___ ##\n", "> ## __ ____a_**__*_***___"},
        {"*a *_*a_***&copy; ##\n-\n", "## *a *_*a_***&copy; #\\#"},
        {"| *a *_*a_***&copy; | __ ____a_**__*_***\\|___ |\n| - | - |\n",
         "| *a *_*a_***&copy; | __ ____a_**__*_***\\|___ |\n| --- | --- |"},
    };
    for (const auto& [markdown, formatted] : cases) {
        EXPECT_EQ(Ombrel::round_trip_problem(markdown), "") << markdown;
        EXPECT_EQ(Ombrel::format(markdown), formatted) << markdown;
    }
    EXPECT_EQ(Ombrel::round_trip_problem("*__!**____\\*__/__**__\n-\n"), "");
}

// Unsettled paragraphs found by the round-trip fuzzer, written as the source
// has them: a later line that would open a block there (a footnote
// definition the source indented, a list that cannot interrupt a
// paragraph) goes four columns in, which opens nothing and reads the same
// (a row of dashes and pipes has its first character escaped instead);
// reference definitions that open the paragraph in the source are left out
// and its reference links are written inline, as the writer writes every
// link (the written document has no definitions); a footnote definition
// the source indented cannot open the paragraph, and a label-less "[^]:"
// is text.
TEST(OmbrelRoundTrip, UnsettledParagraphsFromTheSourceKeepTheirBlocks) {
    struct Formatted {
        std::string markdown;
        std::string formatted;
    };
    const std::vector<Formatted> cases = {
        {"***a*_*a* **_a\n [^a]:\n\\**a **\\a*[***_*a*\\a*a\n",
         "***a*_*a* **_a\n    [^a]:\n\\**a **\\a*[***_*a*\\a*a"},
        {"*a**_* **\\**[****_a>_*a*\n0. a*[***_*\n", "*a**_* **\\**[****_a>_*a*\n    0. a*[***_*"},
        {"[a]:a\n_*a\r*%a**_\n", "_*a\r*%a**_"},
        {"***_*a* **\\**\n#_* a*a*a[*a*aaa\n[^]:a\n", "***_*a* **\\**\n#_* a*a*a[*a*aaa\n[^]:a"},
        // Reference links written inline (the written document has no
        // definitions): shortcut, collapsed and full, images too.
        {"[x]:a\n__*[x]*_\ra_\n", "__*[x](a)*_\ra_"},
        {"[x]: /u \"t\"\n_*a\r*[b][X]a**_ ![x][] \\[x]\n", "_*a\r*[b](/u \"t\")a**_ ![x](/u \"t\") \\[x]"},
        {"[x]:a\n___*_a*_*a*a **\\**\n[x]**_*\n", "___*_a*_*a*a **\\**\n[x](a)**_*"},
        // A row of dashes and pipes under a line of other cells is text; four
        // columns in it would still make a table's delimiter row with a
        // line of as many cells: its first character is escaped.
        {"**__*a\n-|-\nb*__x_*__*b**_**\n", "**__*a\n\\-|-\nb*__x_*__*b**_**"},
        {"**__*|\n  -|-\nb*__x_*__*b**_**\n", "**__*|\n\\-|-\nb*__x_*__*b**_**"},
        {"[x]:a\n__*[x][*_\ra_\n", "__*[x](a)[*_\ra_"},  // a "[" that opens no label
        {"[x]:a\n_*a\r*[a**_`[x]` ``[x]`` [x]\n", "_*a\r*[a**_`[x]` ``[x]`` [x](a)"},  // none in code
        {"[x]:a\n**-\n***_*a **\\** *_*[`][x]`a*a**\n", "**-\n***_*a **\\** *_*[`][x]`a*a**"},
        {"[x]:a\n***a\n_a\r*[*[x][``_*`]`\n", "***a\n_a\r*[*[x][``_*`]`"},  // a label before a code span
        // A "(" that opens no inline link after a shortcut.
        {"[x]:a\naa*_aaa *aa**_*a **\\**\n[***_*aa_aa* **\\a*_aa_*a[x](\xE2**\n",
         "aa*_aaa *aa**_*a **\\**\n[***_*aa_aa* **\\a*_aa_*a[x](a)(\xE2**"},
        // A ">" that opens a later line outside any quote is its text.
        {"*_a\r*[*_*\n    >\n", "*_a\r*[*_*\n    >"},
        // Definitions over an underlined heading.
        {"[a]:a\n*a\r*\\**a***\xAF\n-\n", "## *a\r*\\**a***\xAF"},
        // A row of dashes and pipes, which would make the line above a
        // table's header: escaped, as above.
        {"*______*a_*a_***_* **\\** |aa\n-|\na**a\n", "*______*a_*a_***_* **\\** |aa\n\\-|\na**a"},
        // A later line after a hard break (read without the four columns).
        {"**a\r**_>_***<* \\\n*\n", "**a\r**_>_***<* \\\n    *"},
        // A space at a line's end inside a code span, kept through tidying.
        {"_aa\xFF*a` \n`\r*!***_\n", "_aa\xFF*a` \n`\r*!***_"},
        // Raw HTML that would open a block at a later line's start.
        {"a\n    <div>**a*a\r*[a**_*\n", "a\n    <div>**a*a\r*[a**_*"},
        // An indented footnote definition as the first line, escaped.
        {" [^a]: a*_a **\\a*[**_*a* **\\a*a***_*a* **\\**\n_**_*a\n",
         "\\[^a]: a*_a **\\a*[**_*a* **\\a*a***_*a* **\\**\n_**_*a"},
    };
    for (const auto& [markdown, formatted] : cases) {
        EXPECT_EQ(Ombrel::round_trip_problem(markdown), "") << markdown;
        EXPECT_EQ(Ombrel::format(markdown), formatted) << markdown;
    }
    for (const std::string markdown : {" [^a]: a*_*a* **\\** **a* **\\**\n_***_*\n", "- x\n\n  ***a*_*a* **_a\n  >\n"})
        EXPECT_EQ(Ombrel::round_trip_problem(markdown), "") << markdown;
}

// A byte that no UTF-8 sequence takes in, right after a whole character
// beyond ASCII and before a run: the run sees a character of its own
// there (U+FFFD), not the character before it. Written from the tree, a
// reference before the byte becomes that character ("&nbsp;" a no-break
// space, "&#32;" a space), which the run must not take for white space.
TEST(OmbrelRoundTrip, StrayBytesBesideEmphasis) {
    const std::vector<std::string> cases = {
        "# *a&nbsp;\x80*\n",
        "*a&#32;\xAA*\n-\n",
        "*a&nbsp;\x80* _\xE3\x80\x80\x80_ *\xC3\xA9\xBF*x\n",
        "| *a&#12288;\x80* | _b&nbsp;\x80\x80_ |\n| - | - |\n",
    };
    for (const auto& markdown : cases) EXPECT_EQ(Ombrel::round_trip_problem(markdown), "") << markdown;
}

// An indented HTML block right after a list whose last item's content began
// further in than the writer's marker puts it (after a tab or more spaces):
// written after "* x", the block's indentation reached the item's content
// column and the block moved into the item. Blocks that were inside stay
// inside.
TEST(OmbrelRoundTrip, IndentedHtmlAfterAList) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"bullet item after a tab", "-\tx\n  <p\n"},
        {"bullet item after a tab, three spaces", "-\tlist\n   <p>x</p>\n"},
        {"bullet item after four spaces", "-    x\n   <div>\n"},
        {"ordered item after a tab", "1.\ta\n   <p>\n"},
        {"ordered item after two spaces, block in the item", "1.  a\n   <p>\n"},
        {"task item after a tab", "- [ ]\tx\n  <p\n"},
        {"nested item after a tab, block in the outer item", "- a\n   -\tb\n     <p\n"},
        {"in a block quote", "> -\tx\n>   <p\n"},
        {"loose list", "- a\n\n-\tb\n\n   <p\n"},
        {"block inside the item", "- x\n  <p\n"},
        {"empty last item", "- a\n-\n\n  <p\n"},
        {"item opening with indented HTML", "-\n   <p\n\n <p\n"},
        {"renumbered item opening with indented HTML", "1. a\n10.\n     <p\n   <p\n"},
        {"renumbered empty item", "1. a\n100.\n\n   <p\n"},
        {"empty task item", "- [x]\n\n  <p\n"},
        {"nested empty item on its parent's marker line", "+\n   -\n    <g>\n"},
        {"nested empty item under a heading", "* # h\n   +\n    <div>\n"},
        {"second empty item of a nested list", "*\n  -\n   -\n    <a>\n"},
        {"nested empty item in a task item", "+ [x]\n   -\n    <g>\n"},
        {"nested empty item after an empty ordered list in a quote", ">+ 1)\n>    -\n>     <p\n"},
        {"item opening with an unclosed comment below its marker", "-  [r]:u\n    <!--\n  <p\n"},
        {"nested empty item after a list, before a declaration", "1) -\n    *  [r]:>\n      <!A\n"},
        {"nested empty item under a paragraph, before a declaration", "1) 1\n   *  [r]:>\n     <!A\n"},
        {"nested empty item on its parent's text line, before a declaration", "+    *  `\n       -\n        <!X\n"},
        {"nested empty item after a list in a quote", ">- .\n>+\n>\n>    <?\n"},
        {"item opening with HTML below its marker, after a paragraph", "x\n\n+\n   <b>\n"},
    };
    for (const auto& [name, markdown] : cases) EXPECT_EQ(Ombrel::round_trip_problem(markdown), "") << name;
}

// "*" or "_" of the text right beside such emphasis that the input wrote
// as part of the emphasis' own run: escaped, it stands as punctuation next
// to the run, which then can both open and close; only bare, in the run,
// does it read back the same ("___*_*:*_" keeps its first "_" as text).
TEST(OmbrelRoundTrip, LiteralDelimitersInTheRunsOfEmphasis) {
    const std::vector<std::string> cases = {
        "___*_*:*_\n",
        "**_*__*_*\n",
        "__*_**_*_\n",
        "**x*_._**:\n",
        "__* _*.*__\n",
        "__*:a*_x__\n",
        "___.*_*z*_\n",
        "____*_*.*_\n",
        "_****_a**a***a*z\n",
        "_*._**x*_*_**\n",
        "__*_***_\\__*_\n",
        "__***\\**_._*_\n",
        "*****_*__*_*\n",
        " __****_*_._*_\n",
        "x_yx_y&#42;***)__*_`*&#95;_`a*bx_y*__~\\~\n",
    };
    for (const auto& markdown : cases) EXPECT_EQ(Ombrel::round_trip_problem(markdown), "") << markdown;
}

}  // namespace
