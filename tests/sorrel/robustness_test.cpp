// Hostile input: the parser must finish, in time proportional to the input,
// whatever it is given. (Timings belong in the benchmark; these inputs are
// sized so that a quadratic slip would still make this test crawl.)
#include <sorrel/dump.hpp>
#include <sorrel/parser/block.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Sorrel;

namespace {

std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

std::size_t count_nodes(Node& root) {
    std::size_t n = 0;
    auto w = root.walker();
    while (auto ev = w.next())
        if (ev->entering) ++n;
    return n;
}

std::unique_ptr<Node> parse(std::string_view md) {
    Options o;
    o.gfm = true;
    Parser::Block parser(o);
    return parser.parse(md);
}

}  // namespace

TEST(Robustness, NulBytesAndInvalidUtf8) {
    std::string md("a\0b\n\xff\xfe> \xc3\n# \0\n| \x80 | b |\n|---|---|\n[\xff]: <\xfe>\n", 40);
    auto doc = parse(md);
    std::string out = dump(*doc);
    EXPECT_NE(out.find("a\xEF\xBF\xBD"
                       "b"),
              std::string::npos);                        // NUL became U+FFFD
    EXPECT_NE(out.find("\xff\xfe"), std::string::npos);  // other bytes kept as they are
}

TEST(Robustness, DeepNesting) {
    // 100,000 levels of quotes and of list items on one line each.
    auto quotes = parse(repeat(">", 100000) + " a\n" + repeat("> ", 100000) + "b\n");
    EXPECT_GT(count_nodes(*quotes), 100000u);
    auto ordered = parse(repeat("1. ", 100000) + "x\n");
    EXPECT_GT(count_nodes(*ordered), 200000u);
    auto bullets = parse("a|b\n" + repeat("- ", 20000) + "|\n");
    EXPECT_GT(count_nodes(*bullets), 40000u);
    auto footnotes = parse(repeat("[^a]: ", 100000) + "x\n");
    EXPECT_GE(count_nodes(*footnotes), 1u);
}

TEST(Robustness, LongLines) {
    std::string line = repeat("a", 10'000'000) + "\n";
    EXPECT_EQ(count_nodes(*parse(line)), 3u);
    auto table = parse("| a | b |\n|---|---|\n" + repeat("|x", 5'000'000) + "\n");
    EXPECT_EQ(count_nodes(*table), 12u);  // document, table, 2 rows of 2 cells with text
    parse("<a " + repeat("b ", 2'000'000) + "\n");
    parse("> [!NOTE]" + repeat(" ", 1'000'000) + "\xff\n");
    parse(repeat("\t", 1'000'000) + "x\n");
    parse(repeat("[", 100'000) + "\n" + repeat("[\\]", 100'000) + "\n" + repeat("`", 100'000) + "\n" +
          repeat("<!--", 100'000) + repeat("<?", 100'000) + repeat("*a_", 100'000));
}

TEST(Robustness, LongRunsOfLinkLetters) {
    // Letters that may start a bare link, with and without the autolink
    // option, and with an "@" that makes every byte a candidate address:
    // the run stays one text node, not a node per byte.
    for (bool autolink : {false, true}) {
        for (const std::string& md : {repeat("w", 2'000'000), repeat("hfmxw", 400'000), repeat("w", 1'000'000) + "@"}) {
            Options o;
            o.gfm = true;
            o.autolink = autolink;
            Parser::Block parser(o);
            auto doc = parser.parse(md);
            EXPECT_EQ(count_nodes(*doc), 3u) << "autolink " << autolink << ", " << md.size() << " bytes";
        }
    }
}

TEST(Robustness, ManyFailingTitlesInOneParagraph) {
    // Each definition's title scan reaches the end of the paragraph.
    auto doc = parse(repeat("[a]: /u\n(x\n", 20000));
    EXPECT_GE(count_nodes(*doc), 2u);
}

TEST(Robustness, InlineConstructsThatNeverClose) {
    // Each of these once made every attempt rescan the rest of the text.
    const std::size_t n = 20000;
    std::string backticks;
    for (int i = 1; i < 200; ++i) backticks += std::string(static_cast<std::size_t>(i), '`') + " ";
    for (const std::string& md :
         {repeat("[a](", n), repeat("[a](b \"", n), repeat("[a](b (", n), repeat("<a x=\"", n), repeat("<a:", n),
          repeat("<!-- ", n), repeat("<?", n), repeat("\"a", n), repeat("**a* ", n),
          repeat("[", n) + repeat("[a](b)", n), repeat("&#", n) + repeat("&amp", n), backticks}) {
        Options o;
        o.gfm = true;
        o.smart = true;
        Parser::Block parser(o);
        auto doc = parser.parse(md);
        EXPECT_GE(count_nodes(*doc), 2u);
    }
}

TEST(Robustness, DeeplyIndentedListsAndGrowingBacktickRuns) {
    // 3,000 list items, each nested in the one before by its indentation:
    // every line passes through every open item.
    std::string nested;
    for (std::size_t i = 0; i < 3000; ++i) nested += std::string(2 * i, ' ') + "- a\n";
    EXPECT_EQ(count_nodes(*parse(nested)), 1 + 3000u * 4);
    // Runs of 1 to 3,000 backticks and a last run of 1,500: every shorter
    // opener searches to the end in vain, the 1,500 one closes there.
    std::string runs;
    for (std::size_t i = 1; i <= 3000; ++i) runs += std::string(i, '`') + "a ";
    auto doc = parse(runs + std::string(1500, '`'));
    std::vector<std::string> codes;
    auto w = doc->walker();
    while (auto ev = w.next())
        if (ev->node->type == Node::Type::Code) codes.push_back(ev->node->text.str());
    ASSERT_EQ(codes.size(), 1u);
    EXPECT_EQ(codes[0].substr(0, 3), "a `");
}

TEST(Robustness, ManyBlocksAfterOneWithManyBacktickRunLengths) {
    // A paragraph of runs of every length from 1 to 3,000 (none closes)
    // leaves its runs listed by length; the 300,000 paragraphs after it must
    // not each pay for that list's size.
    std::string md;
    for (std::size_t i = 1; i <= 3000; ++i) md += std::string(i, '`') + "a ";
    md += "\n\n" + repeat("`a`\n\n", 300000);
    std::size_t codes = 0;
    auto doc = parse(md);
    auto w = doc->walker();
    while (auto ev = w.next())
        if (ev->entering && ev->node->type == Node::Type::Code) ++codes;
    EXPECT_EQ(codes, 300000u);
}
