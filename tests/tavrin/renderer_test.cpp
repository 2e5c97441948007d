// The terminal renderer on trees built by hand: exact bytes per element,
// with colour off and on, wrapped and unwrapped.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "sorrel/parser/block.hpp"
#include "support.hpp"
#include "util/regex.hpp"
#include "util/strings.hpp"
#include "util/utf8.hpp"

namespace {

using namespace tavrin_test;

const std::string ESC = "\x1b";

TEST(Wrap, ParagraphFillsRoomAndLongWordsStandAlone) {
    auto d = doc(para(txt("aaa bbb ccc dddddddddddddd e")));
    EXPECT_EQ(render(std::move(d), {.width = 12}), "  aaa bbb\n  ccc\n  dddddddddddddd\n  e");
    // Without a width the paragraph goes out as written.
    EXPECT_EQ(render(doc(para(txt("aaa bbb ccc dddddddddddddd e")))), "  aaa bbb ccc dddddddddddddd e");
    // Any run of white space between words becomes one space; words that
    // follow each other across inline nodes stay one word.
    EXPECT_EQ(render(doc(para(txt("  aa  bb\tcc \u00A0dd ee"), txt("ff gg"))), {.width = 12}),
              "  aa bb cc\n  dd eeff gg");
}

TEST(Wrap, SoftHyphensBreakWordsAndVanishElsewhere) {
    const std::string word = "hy\u00ADphen\u00ADation";
    EXPECT_EQ(render(doc(para(txt(word))), {.width = 8}), "  hy-\n  phen-\n  ation");
    EXPECT_EQ(render(doc(para(txt(word))), {.width = 40}), "  hyphenation");
    // A word marked for breaking fills the line begun up to a soft hyphen.
    EXPECT_EQ(render(doc(para(txt("aa bb " + word + " cc"))), {.width = 16}), "  aa bb hyphen-\n  ation cc");
    EXPECT_EQ(render(doc(para(txt("aa bbbbb " + word))), {.width = 14}), "  aa bbbbb hy-\n  phenation");
    // Room 1: never broken.
    EXPECT_EQ(render(doc(para(txt(word + " x"))), {.width = 3}), "  " + std::string("hyphenation") + "\n  x");
    // Each line takes as many pieces as stay narrower than the room, wide
    // characters counting two cells; the last piece is never taken alone.
    EXPECT_EQ(
        render(doc(para(txt("x alpha\u00ADbeta\u00ADgamma\u00ADdelta\u00ADepsilon\u00ADzeta\u00ADeta\u00ADtheta\u00AD"
                            "iota y"))),
               {.width = 14}),
        "  x alphabeta-\n  gammadelta-\n  epsilonzeta-\n  etathetaiota\n  y");
    EXPECT_EQ(
        render(doc(para(txt("wide\u00AD\u65E5\u672C\u8A9E\u65E5\u672C\u8A9E\u00ADtail\u00ADend z"))), {.width = 14}),
        "  wide-\n  \u65E5\u672C\u8A9E\u65E5\u672C\u8A9E\n  tailend z");
    // A word of thousands of pieces is cut line by line through to its end.
    std::string many;
    for (int i = 0; i < 5000; ++i) many += "syl\u00AD";
    const std::string out = render(doc(para(txt(many + "end"))), {.width = 12});
    EXPECT_EQ(out.substr(out.size() - 24), "  sylsylsyl-\n  sylsylend") << out.substr(out.size() - 40);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1666);
}

// Unwrapped text (no wrap width, width 0, a prefix wider than the width)
// and table cells leave soft hyphens out as wrapped lines do: a terminal may
// draw one as a hyphen in mid-word, in a cell the table counted as empty.
TEST(Wrap, SoftHyphensLeftOutWhereNothingWraps) {
    const std::string md =
        "hy\u00ADphen\n\n# head\u00ADing\n\n> quo\u00ADted\n\n- it\u00ADem\n\n"
        "| a\u00ADb | c |\n|---|---|\n| d\u00ADe | `co\u00ADde` |\n";
    for (const std::optional<std::int32_t> width : {std::optional<std::int32_t>(), std::optional<std::int32_t>(0),
                                                    std::optional<std::int32_t>(2), std::optional<std::int32_t>(80)}) {
        tavrin_test::Run run;
        run.width = width;
        const std::string out = tavrin_test::render_md(md, run);
        EXPECT_EQ(out.find("\u00AD"), std::string::npos) << out;
        for (const char* word : {"hyphen", "heading", "quoted", "item"})
            EXPECT_NE(out.find(word), std::string::npos) << word << " in " << out;
        // Two cells or none are too few for a table's words to stay whole.
        if (!width || *width > 2) {
            for (const char* word : {"ab", "de", "code"})
                EXPECT_NE(out.find(word), std::string::npos) << word << " at " << width.value_or(-1) << " in " << out;
        }
    }
}

TEST(Wrap, HyphenationPassBreaksLongWordsAtSyllables) {
    auto d = doc(para(txt("characterization internationalization")), para(literal(T::Code, "internationalization")));
    Tavrin::hyphenate(*d, "en");
    const std::string out = render(std::move(d), {.width = 16});
    EXPECT_NE(out.find("-\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("\u00AD"), std::string::npos) << out;
    for (std::size_t start = 0, nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1) {
        const bool code_line = out.compare(start, 22, "  internationalization") == 0;
        if (!code_line) {  // the code span is never broken
            EXPECT_LE(nl - start, 16u) << out;
        }
    }
    EXPECT_NE(out.find("internationalization"), std::string::npos) << "code left whole: " << out;
}

TEST(Wrap, DisplayWidthCountsCellsNotBytes) {
    EXPECT_EQ(render(doc(para(txt("日本語 日本語 日本"))), {.width = 10}), "  日本語\n  日本語\n  日本");
    // A run of wide characters without spaces breaks between them, and
    // fills the line it begins on.
    EXPECT_EQ(render(doc(para(txt("ab 日本語日本語です"))), {.width = 10}), "  ab 日本\n  語日本語\n  です");
    // Never inside one emoji as drawn: joined sequences, skin tones and
    // selectors stay whole.
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467", thumb = "\U0001F44D\U0001F3FD",
                      heart = "\u2764\uFE0F";
    // A joined sequence is drawn as one emoji, two cells: two fit in a room
    // of four.
    EXPECT_EQ(render(doc(para(txt(family + family + family))), {.width = 6}),
              "  " + family + family + "\n  " + family);
    // A thumb with a skin tone is one two-cell glyph.
    EXPECT_EQ(render(doc(para(txt(thumb + thumb + thumb))), {.width = 6}), "  " + thumb + thumb + "\n  " + thumb);
    EXPECT_EQ(render(doc(para(txt("\u4E2D" + heart + heart + heart + heart))), {.width = 8}),
              "  \u4E2D" + heart + heart + "\n  " + heart + heart);
    // A one-cell symbol its selector widens is a place to break beside too,
    // in a word with no other wide character.
    EXPECT_EQ(render(doc(para(txt(heart + heart + heart + heart))), {.width = 6}),
              "  " + heart + heart + "\n  " + heart + heart);
    EXPECT_EQ(render(doc(para(txt("ab " + heart + heart + heart))), {.width = 7}),
              "  ab " + heart + "\n  " + heart + heart);
    const std::string de = "\U0001F1E9\U0001F1EA", fr = "\U0001F1EB\U0001F1F7";
    EXPECT_EQ(render(doc(para(txt(de + fr + de + fr + de))), {.width = 6}),
              "  " + de + fr + "\n  " + de + fr + "\n  " + de);
    EXPECT_EQ(render(doc(para(txt("abcdefghijkl"))), {.width = 10}), "  abcdefghijkl");
    // The hexagram symbols among the ideographs take one cell: six and a
    // space leave no room for two ideographs.
    EXPECT_EQ(render(doc(para(txt("\u4DC0\u4DC1\u4DC2\u4DC3\u4DC4\u4DC5 \u4E00\u4E8C"))), {.width = 10}),
              "  \u4DC0\u4DC1\u4DC2\u4DC3\u4DC4\u4DC5\n  \u4E00\u4E8C");
    EXPECT_EQ(render(doc(para(txt("\u4DFF\u4E00 \u9FFF\u3400 a"))), {.width = 10}), "  \u4DFF\u4E00 \u9FFF\u3400\n  a");
    EXPECT_EQ(Sorrel::TermRenderer::visible_width("\x1b[1mbold\x1b[22m"), 4);
    EXPECT_EQ(Sorrel::TermRenderer::visible_width("\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\"), 4);
    EXPECT_EQ(Sorrel::TermRenderer::visible_width("e\u0301\u00AD"), 1);
    EXPECT_EQ(Sorrel::TermRenderer::visible_width("日本"), 4);
    // Each side of the edges of the zero-width and wide ranges.
    struct Edge {
        const char* text;
        std::int32_t cells;
    } edges[] = {
        {"\u036F", 0}, {"\u0370", 1}, {"\u0482", 1}, {"\u0483", 0}, {"\u10FF", 1}, {"\u1100", 2},
        {"\u115F", 2}, {"\u1160", 0}, {"\u200A", 1}, {"\u200B", 0}, {"\u20F0", 0}, {"\u2100", 1},
        {"\u2502", 1}, {"\u25FC", 1}, {"\u25FD", 2}, {"\u2E7F", 1}, {"\u2E80", 2}, {"\uFE0F", 0},
        {"\uFF01", 2}, {"\u3040", 1}, {"\u3041", 2}, {"\u3099", 0}, {"\u30FA", 2}, {"\u4DBF", 2},
        {"\u4DC0", 1}, {"\u4DFF", 1}, {"\u4E00", 2}, {"\u9FFF", 2}, {"\uA000", 2}, {"\uA4D0", 1},
        {"\uAC00", 2}, {"\uD7A3", 2},
        // Combining marks of other scripts join the letter before them.
        {"\u0915\u094D", 1}, {"\u05D1\u05BC", 1}, {"\u0E01\u0E34", 1},
        // Emoji drawn as pictures take two cells wherever they stand, not only
        // in the blocks of faces and transport; a symbol drawn as text one.
        {"\u2705", 2}, {"\u26A1", 2}, {"\u2615", 2}, {"\u2B50", 2}, {"\u231A", 2}, {"\U0001F004", 2},
        {"\U0001F7E0", 2}, {"\U0001FA79", 2}, {"\U0001F6E0", 1}, {"\u2600", 1}, {"\u2764", 1},
        // A flag is a pair of regional indicators, two cells; the tags of a
        // subdivision flag take none.
        {"\U0001F1E9\U0001F1EA", 2}, {"\U0001F1E9", 1},
        {"\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F", 2},
    };
    for (const Edge& e : edges) EXPECT_EQ(Sorrel::TermRenderer::visible_width(e.text), e.cells) << e.text;
    // Emoji lines fill the room as the terminal draws them: none overflows.
    EXPECT_EQ(render(doc(para(txt("\u26A1\U0001FA79\u2705\u2615 \u2B50\u2B50\u2B50 \U0001F1E9\U0001F1EA x"))),
                     {.width = 12}),
              "  \u26A1\U0001FA79\u2705\u2615\n  \u2B50\u2B50\u2B50 \U0001F1E9\U0001F1EA\n  x");
    // A sequence of emoji joined by U+200D is one emoji as drawn, two cells
    // (with U+FE0F in it too); U+200D joins nothing else. A skin tone tints
    // the pictograph before it in its two cells (a one-cell one grows to
    // two); a tone after anything else is a two-cell swatch of its own.
    struct Joined {
        const char* text;
        std::int32_t cells;
    } joined[] = {
        {"\U0001F468\u200D\U0001F469\u200D\U0001F467", 2},  // family
        {"\U0001F9D1\u200D\U0001F4BB", 2},                  // technologist
        {"\U0001F3F3\uFE0F\u200D\U0001F308", 2},            // rainbow flag
        {"\U0001F3F3\uFE0F\u200D\u26A7\uFE0F", 2},          // a joined one-cell symbol, selected
        {"\U0001F3F3\u200D\U0001F308", 2},                  // without the selector
        {"\u2764\uFE0F\u200D\U0001F525", 2},                // heart on fire
        {"\U0001F9D1\U0001F3FD\u200D\U0001F4BB", 2},        // with a skin tone
        {"\U0001F44D\U0001F3FD", 2},
        {"\U0001F44D\uFE0F\U0001F3FD", 2},
        {"\u261D\U0001F3FD", 2},
        {"\U0001F3FD", 2},
        {"a\U0001F3FD", 3},
        {"\U0001F3FD\U0001F3FB", 4},
        {"\U0001F44D\U0001F3FD\U0001F44D", 4},
        {"\U0001F468\u200D\U0001F469\u200D\U0001F467 \U0001F600", 5},
        {"a\u200Db", 2},
        {"\u0915\u094D\u200D\u0937", 2},
        {"\U0001F600\u200D", 2},
        {"\u200D\U0001F600", 2},
    };
    for (const Joined& j : joined) {
        EXPECT_EQ(Sorrel::TermRenderer::visible_width(j.text), j.cells) << j.text;
        EXPECT_EQ(Util::Utf8::display_width(j.text), static_cast<std::size_t>(j.cells)) << j.text;
    }
    EXPECT_EQ(Sorrel::TermRenderer::visible_width("\x1b[1m\U0001F468\u200D\x1b[22m\U0001F469"), 2);
    // Emoji selected by U+FE0F take two cells, in lines and in table borders.
    EXPECT_EQ(Sorrel::TermRenderer::visible_width("\u2611\uFE0F \u26A0\uFE0F \U0001F5BC\uFE0F"), 8);
    // So do flags and emoji outside the blocks of faces and transport.
    for (const std::string cell : {"\u26A0\uFE0F", "\U0001F1E9\U0001F1EA", "\u2705", "\U0001F9D1\u200D\U0001F4BB",
                                   "\U0001F468\u200D\U0001F469\u200D\U0001F467", "\U0001F44D\U0001F3FD",
                                   "\u261D\U0001F3FD", "\U0001F9D1\U0001F3FD\u200D\U0001F4BB", "\U0001F3FD",
                                   // A selector first widens the space before it.
                                   "\uFE0Fx"})
        EXPECT_EQ(render_md("| a |\n|---|\n| " + cell + " |\n"),
                  "  \u250C\u2500\u2500\u2500\u2500\u2510\n  \u2502 a  \u2502\n  \u251C\u2500\u2500\u2500\u2500\u2524\n"
                  "  \u2502 " + cell + " \u2502\n  \u2514\u2500\u2500\u2500\u2500\u2518");
}

// The paragraph wrapper tells the width of the commonest letters by their
// bytes; every word must still take the cells visible_width counts, also at
// the edges of those ranges and with a selector, mark or joiner after them.
TEST(Wrap, WordsTakeTheCellsVisibleWidthCounts) {
    const char* const words[] = {
        "\u00BF", "\u00C0", "\u00E9", "\u02FF", "\u0300x", "x\u0300", "\u036F", "\u0370", "\u037F", "\u0380",
        "\u03A9", "\u047F", "\u0480", "\u0482", "x\u0483", "\u200F", "\u2010", "\u2014", "\u2027", "\u202A",
        "\u3040", "\u3041", "\u3096", "\u3097", "\u30A0", "\u30A1", "\u30FA", "\u30FB", "\u30FC", "\u3400",
        "\u00E9\uFE0F", "\u2014\uFE0F", "\u3042\uFE0F", "\u00E9\u0301", "\u00E9\u200D\U0001F600",
        "\u00A9\u200D\U0001F600", "\U0001F600\u200D\u00E9", "\U0001F600\u200D\u3042", "\u00E9\U0001F3FD",
        "\u0416\u0436", "\u201Cq\u201D", "a\u00E7\u00E3o", "\u3001",
        "x\u302A", "\u3030", "\u303D\uFE0F", "\u303F", "\u3099", "\u30FC", "\u30FF", "\uFF0C", "\uFF5F",
        "\uFF61", "\uFFE8", "\uFFFD", "\U0001F600\u200D\u3030", "\U0001F600\u200D\uFF0C", "\uD7A3", "\uE000",
    };
    for (const char* w : words) {
        const std::string word = w;
        const auto cells = static_cast<std::size_t>(Sorrel::TermRenderer::visible_width(word));
        for (const std::int32_t width : {11, 14, 19}) {
            const std::size_t room = static_cast<std::size_t>(width) - 2;
            std::string text, expected = "  ";
            std::size_t line = 0;  // cells of the line so far
            for (int i = 0; i < 7; ++i) {
                text += (i ? " " : "") + word;
                if (i > 0 && line + 1 + cells > room) {
                    expected += "\n  ";
                    line = 0;
                } else if (i > 0) {
                    expected += " ";
                    ++line;
                }
                expected += word;
                line += cells;
            }
            EXPECT_EQ(render(doc(para(txt(text))), {.width = width}), expected) << word << " at " << width;
        }
    }
}

// East Asian text breaks between its characters, but not where a line
// would open with closing punctuation, a small kana or a prolonged sound
// mark, nor end with an opening bracket: the character before goes along.
TEST(Wrap, EastAsianLinesNeverOpenWithClosingPunctuation) {
    struct Case {
        const char* text;
        std::int32_t width;
        const char* expected;
    } cases[] = {
        // 。 would open the second line: け goes with it.
        {"あいうえおかきくけ。", 20, "  あいうえおかきく\n  け。"},
        {"ユーザーフレンドリーで、すべて", 20, "  ユーザーフレンド\n  リーで、すべて"},
        // Neither ュ nor ー may open a line.
        {"コンピューター", 10, "  コン\n  ピュー\n  ター"},
        // 「 stays with what it opens.
        {"あいう「えお」", 10, "  あいう\n  「えお」"},
        // A run that opens with a comma after a space fills the line begun.
        {"target \uFF0C写一个函数", 14, "  target \uFF0C写\n  一个函数"},
        // ASCII closing punctuation after a wide character stays with it.
        {"日本語日本語).", 14, "  日本語日本\n  語)."},
        // With no other place to break, a line as wide as the room rather
        // than one past it; the run begun after a word goes to a new line
        // rather than open one with a full stop.
        {"abcdef\u3002", 8, "  abcdef\n  \u3002"},
        {"a abcd\u3002", 8, "  a\n  abcd\u3002"},
        // Never before ASCII closing punctuation: the line past the room
        // that follows would be no narrower.
        {"xxxxxx \u30a2\u30eb\u30b4\u30ea\u30ba\u30e0](https://example.com/a-long-path", 20,
         "  xxxxxx \u30a2\u30eb\u30b4\u30ea\u30ba\n  \u30e0](https://example.com/a-long-path"},
        // The widths of the characters broken at still count as drawn.
        {"カタカナ カタカナ カタカナ", 14, "  カタカナ カ\n  タカナ カタ\n  カナ"},
        {"。「 。「 。「", 14, "  。「 。「 。\n  「"},
    };
    for (const Case& c : cases) EXPECT_EQ(render(doc(para(txt(c.text))), {.width = c.width}), c.expected) << c.text;
}

TEST(Wrap, StyledWordsKeepTheirCodesAndWidth) {
    auto d = doc(para(txt("aaaa "), el(T::Strong, txt("bbbb")), txt(" cccc")));
    EXPECT_EQ(render(std::move(d), {.color = true, .width = 11}), "  aaaa " + ESC + "[1mbbbb" + ESC + "[22m\n  cccc");
}

TEST(Wrap, StylesAndLinksCloseAtLineEndsSoMarginsStayPlain) {
    auto d = doc(para(with(el(T::Link, txt("aaa bbb ccc")), "destination", std::string("https://x.org"))));
    const std::string link_open = ESC + "]8;;https://x.org" + ESC + "\\";
    const std::string link_close = ESC + "]8;;" + ESC + "\\";
    EXPECT_EQ(render(std::move(d), {.color = true, .width = 10, .links = true}),
              "  " + link_open + ESC + "[34;4maaa bbb" + ESC + "[0m" + link_close + "\n  " + link_open + ESC +
                  "[34;4mccc" + ESC + "[39;24m" + link_close + ESC + "[0m");
}

TEST(Wrap, BreaksInsideStyledWordsReopenTheirStyle) {
    // A bold word broken at its soft hyphens: each line closes the style
    // and the next opens it again; an escape character that begins no
    // sequence is a cell of text and opens nothing.
    struct {
        NodePtr document;
        std::int32_t width;
        std::string expected;
    } cases[] = {
        {doc(para(txt("aa "), el(T::Strong, txt("hy\u00ADphen\u00ADation")))), 8,
         "  aa " + ESC + "[1mhy-" + ESC + "[0m\n  " + ESC + "[1mphen-" + ESC + "[0m\n  " + ESC + "[1mation" + ESC +
             "[22m"},
        {doc(para(txt("a" + ESC + "b cc "), el(T::Strong, txt("dd")))), 6,
         "  a" + ESC + "b\n  cc\n  " + ESC + "[1mdd" + ESC + "[22m"},
        {doc(para(el(T::Emphasis, txt("aaa bbb")), txt(" ccc"))), 8,
         "  " + ESC + "[3maaa" + ESC + "[0m\n  " + ESC + "[3mbbb" + ESC + "[23m\n  ccc"},
    };
    for (auto& c : cases) EXPECT_EQ(render(std::move(c.document), {.color = true, .width = c.width}), c.expected);
}

// A line break of the source inside a link, wrapped or not: the link is
// closed before the line feed and opened again after the bar of the quote.
TEST(Wrap, LinksCloseAtLineBreaksInsideThem) {
    const std::string link_open = ESC + "]8;;https://x.org" + ESC + "\\";
    const std::string link_close = ESC + "]8;;" + ESC + "\\";
    for (const std::optional<std::int32_t> width : {std::optional<std::int32_t>(), std::optional<std::int32_t>(40)}) {
        for (const T kind : {T::SoftBreak, T::LineBreak}) {
            auto d = doc(el(T::BlockQuote, para(with(el(T::Link, txt("aaa"), el(kind), txt("bbb")), "destination",
                                                     std::string("https://x.org")))));
            const std::string out = render(std::move(d), {.color = true, .width = width, .links = true});
            std::size_t lines = 0;
            for (std::size_t start = 0; start < out.size(); ++lines) {
                std::size_t nl = out.find('\n', start);
                if (nl == std::string::npos) nl = out.size();
                const std::string line = out.substr(start, nl - start);
                // Every line holding link text opens the link after the bar and
                // closes it before its end.
                if (line.find("aaa") != std::string::npos || line.find("bbb") != std::string::npos) {
                    EXPECT_TRUE(line.starts_with("  \u2502 " + link_open)) << line;
                    EXPECT_NE(line.find(link_close), std::string::npos) << line;
                }
                start = nl + 1;
            }
            EXPECT_EQ(lines, 3u) << out;
        }
    }
    // An image inside a link stands on a line of its own, linked to itself;
    // the link is closed before it and goes on after it.
    auto linked_image = [] {
        return doc(para(with(el(T::Link, txt("aaa"), with(el(T::Image, txt("pic")), "destination", std::string("p.png")),
                                txt("bbb")),
                             "destination", std::string("https://x.org"))));
    };
    const std::string image = ESC + "]8;;p.png" + ESC + "\\[image: pic]" + link_close;
    for (const std::optional<std::int32_t> width : {std::optional<std::int32_t>(), std::optional<std::int32_t>(40)}) {
        const std::string out = render(linked_image(), {.color = true, .width = width, .links = true});
        const std::size_t first = out.find('\n'), second = out.find('\n', first + 1);
        ASSERT_NE(second, std::string::npos) << out;
        const std::string line1 = out.substr(0, first), line2 = out.substr(first + 1, second - first - 1),
                          line3 = out.substr(second + 1);
        EXPECT_TRUE(line1.starts_with("  " + link_open) && line1.ends_with(link_close)) << out;
        EXPECT_NE(line1.find("aaa"), std::string::npos) << out;
        EXPECT_TRUE(line2.starts_with("  ")) << out;
        EXPECT_NE(line2.find(image), std::string::npos) << out;
        EXPECT_EQ(line2.find("https://x.org"), std::string::npos) << out;
        EXPECT_TRUE(line3.starts_with("  " + link_open)) << out;
        EXPECT_LT(line3.find(link_open), line3.find("bbb")) << out;
        EXPECT_NE(line3.find(link_close), std::string::npos) << out;
    }
}

TEST(Wrap, BreaksEndLinesWhereTheyStand) {
    auto d = doc(para(txt("one two"), el(T::LineBreak), txt("three four"), el(T::SoftBreak), txt("five")));
    EXPECT_EQ(render(std::move(d), {.width = 40}), "  one two\n  three four\n  five");
}

TEST(Blocks, HeadingsShowMarkerOrColourNeverBoth) {
    auto heading = [] { return doc(with(el(T::Heading, txt("Title")), "level", 3)); };
    EXPECT_EQ(render(heading()), "  ### Title\n");
    EXPECT_EQ(render(heading(), {.width = 40}), "  ### Title\n");
    EXPECT_EQ(render(heading(), {.color = true}), "  " + ESC + "[36;1;4mTitle" + ESC + "[39;22;24m\n");
    EXPECT_EQ(render(heading(), {.color = true, .theme = "monokai"}),
              "  " + ESC + "[38;2;102;217;239;1;4mTitle" + ESC + "[39;22;24m\n");
}

TEST(Blocks, ListMarkers) {
    auto item = [](const char* type, const char* text) {
        return with(el(T::Item, para(txt(text))), "type", std::string(type));
    };
    EXPECT_EQ(render(doc(with(el(T::List, item("bullet", "one"), item("bullet", "two")), "start", 1))),
              "  \u2022  one\n  \u2022  two");
    EXPECT_EQ(render(doc(with(el(T::List, item("ordered", "a"), item("ordered", "b")), "start", 7))),
              "  7.  a\n  8.  b");
    EXPECT_EQ(render(doc(with(el(T::List, with(item("checkbox", "done"), "checked", true), item("checkbox", "open")),
                              "start", 1))),
              "  [x]  done\n  [ ]  open");
    auto nested =
        doc(with(el(T::List, with(el(T::Item, para(txt("a")), with(el(T::List, item("bullet", "b")), "start", 1)),
                                  "type", std::string("bullet"))),
                 "start", 1));
    EXPECT_EQ(render(std::move(nested)), "  \u2022  a\n     \u2022  b");
}

TEST(Blocks, LaterLinesOfAnItemStartUnderItsText) {
    // Numbers and check boxes are wider than a bullet: the item's later
    // lines are indented as far as its first line's text.
    auto list = [](const char* type, std::int32_t start, const char* text) {
        return doc(with(el(T::List, with(el(T::Item, para(txt(text))), "type", std::string(type))), "start", start));
    };
    const struct {
        const char* type;
        std::int32_t start;
        const char* text;
        const char* expected;
    } cases[] = {
        {"ordered", 1, "aaaaaaa bbbbbbb cc dd", "  1.  aaaaaaa\n      bbbbbbb cc dd"},
        {"ordered", 10, "aaaaaaa bbbbbbb cc dd", "  10.  aaaaaaa\n       bbbbbbb cc dd"},
        {"checkbox", 1, "aaaaaaa bbbbbbb cc dd", "  [ ]  aaaaaaa\n       bbbbbbb cc dd"},
        {"bullet", 1, "aaaaaaa bbbbbbb cc dd", "  \u2022  aaaaaaa bbbbbbb\n     cc dd"},
        {"ordered", 1, "aaaaaaaaaaaaaa b", "  1.  aaaaaaaaaaaaaa\n      b"},
    };
    for (const auto& c : cases) EXPECT_EQ(render(list(c.type, c.start, c.text), {.width = 20}), c.expected) << c.text;
    // A nested list and a later paragraph line up with the text too.
    EXPECT_EQ(render_md("1. a\n\n   b\n   - c\n"), "  1.  a\n\n      b\n      \u2022  c");
}

TEST(Blocks, LaterParagraphsOfAnItemAreSetApart) {
    auto d =
        doc(with(el(T::List, with(el(T::Item, para(txt("first")), para(txt("second"))), "type", std::string("bullet"))),
                 "start", 1));
    EXPECT_EQ(render(std::move(d), {.width = 40}), "  \u2022  first\n\n     second");
}

TEST(Blocks, QuotesAndAlertsDrawBars) {
    EXPECT_EQ(render(doc(para(txt("p")), el(T::BlockQuote, para(txt("q"))))), "  p\n  \u2502\n  \u2502 q\n");
    auto alert = [](const char* kind, const char* title) {
        return doc(with(with(el(T::Alert, para(txt("x"))), "alert", std::string(kind)), "title", std::string(title)));
    };
    EXPECT_EQ(render(alert("WARNING", "Be careful")), "  \u2502\n  \u2502 Be careful\n  \u2502\n  \u2502 x\n");
    const std::string yellow_bar = ESC + "[33m\u2502" + ESC + "[39m";
    const std::string colored = render(alert("WARNING", ""), {.color = true});
    EXPECT_EQ(colored, "  " + yellow_bar + "\n  " + yellow_bar + " " + ESC + "[37;3mx" + ESC + "[39;23m\n");
    // The title's style closes before its line feed, so the bar of the next
    // line is not italic; one line with the bar alone follows, as without
    // colour.
    EXPECT_EQ(render(alert("WARNING", "Be careful"), {.color = true}),
              "  " + yellow_bar + "\n  " + yellow_bar + " " + ESC + "[37;3mBe careful" + ESC + "[39;23m\n  " +
                  yellow_bar + "\n  " + yellow_bar + " " + ESC + "[37;3mx" + ESC + "[39;23m\n");
    // A list opening a quote or alert starts on the line after the bar
    // drawn alone, as a paragraph does; after a heading or a paragraph it
    // starts a line of its own as before.
    EXPECT_EQ(render_md("> - a\n> - b\n"), "  \u2502\n  \u2502 \u2022  a\n  \u2502 \u2022  b\n");
    EXPECT_EQ(render_md("> [!TIP]\n> - a\n"), "  \u2502\n  \u2502 TIP\n  \u2502\n  \u2502 \u2022  a\n");
    EXPECT_EQ(render_md("# H\n- a\n\np\n- b\n"), "  # H\n\n  \u2022  a\n\n  p\n  \u2022  b");
    // A kind without a colour gets a plain bar.
    EXPECT_EQ(render(alert("UNKNOWN", ""), {.color = true}).rfind("  \u2502\n  \u2502 " + ESC + "[37;3mx", 0), 0u);
    // A title wider than the room is wrapped within the width like a
    // paragraph; one that fits keeps its spacing.
    EXPECT_EQ(render(alert("NOTE", "a very long title  that goes on"), {.width = 20}),
              "  \u2502\n  \u2502 a very long\n  \u2502 title that goes\n  \u2502 on\n  \u2502\n  \u2502 x\n");
    EXPECT_EQ(render(alert("NOTE", "a  b"), {.width = 20}), "  \u2502\n  \u2502 a  b\n  \u2502\n  \u2502 x\n");
}

TEST(Blocks, CodeBlocksCutLongLinesAndHighlightByLanguage) {
    const std::string line = std::string(30, 'a') + std::string(30, 'b') + std::string(10, 'c');
    auto plain = doc(literal(T::CodeBlock, line + "\n"));
    EXPECT_EQ(
        render(std::move(plain), {.width = 40}),
        "    " + std::string(30, 'a') + "\n          " + std::string(30, 'b') + "\n          " + std::string(10, 'c') + "\n");
    // Carriage returns before line feeds go; lines that fit stay as they are.
    EXPECT_EQ(render(doc(literal(T::CodeBlock, "short\r\n" + line + "\r\n\u00e9\u4e2d\r\n")), {.width = 40}),
              "    short\n    " + std::string(30, 'a') + "\n          " + std::string(30, 'b') + "\n          " +
                  std::string(10, 'c') + "\n    \u00e9\u4e2d\n");
    // Lines that all fit lose their carriage returns too; a line as long as
    // the room (30 columns inside the code's margins) stays whole, one
    // longer is cut.
    EXPECT_EQ(render(doc(literal(T::CodeBlock, "ab\r\ncd\r\n\r\nx\r")), {.width = 40}), "    ab\n    cd\n\n    x");
    {
        // Highlighted, a carriage return left in would stand before the
        // sequences that end the line instead of being trimmed with it.
        auto crlf = literal(T::CodeBlock, "ab\r\ncd\r\n");
        crlf->fence_language = "python";
        const std::string out = render(doc(std::move(crlf)), {.color = true, .width = 40});
        EXPECT_EQ(out.find('\r'), std::string::npos) << out;
    }
    EXPECT_EQ(render(doc(literal(T::CodeBlock, std::string(30, 'f') + "\n")), {.width = 40}),
              "    " + std::string(30, 'f') + "\n");
    EXPECT_EQ(render(doc(literal(T::CodeBlock, std::string(31, 'f') + "\n")), {.width = 40}),
              "    " + std::string(30, 'f') + "\n          f\n");
    // Too narrow: never cut.
    EXPECT_EQ(render(doc(literal(T::CodeBlock, line + "\n")), {.width = 12}), "    " + line + "\n");
    // Pieces are measured in cells: a wide character that would cross the
    // edge starts the next piece, a combining mark stays with its letter.
    std::string han;
    for (int i = 0; i < 20; ++i) han += "\u4E2D";
    const std::string fifteen = han.substr(0, 45), five = han.substr(45);
    EXPECT_EQ(render(doc(literal(T::CodeBlock, han + "\n")), {.width = 40}),
              "    " + fifteen + "\n          " + five + "\n");
    EXPECT_EQ(render(doc(literal(T::CodeBlock, "a" + han + "\n")), {.width = 40}),
              "    a" + han.substr(0, 42) + "\n          " + han.substr(42) + "\n");
    EXPECT_EQ(render(doc(literal(T::CodeBlock, std::string(30, 'e') + "e\u0301x\n")), {.width = 40}),
              "    " + std::string(30, 'e') + "\n          e\u0301x\n");
    // A block after the code is set apart the same with a width as without.
    for (const char* markdown : {"```\ncode\n\n```\n- item\n", "$$\nx\n$$\n- item\n"})
        EXPECT_EQ(render_md(markdown, {.width = 40}), render_md(markdown)) << markdown;
    // Raw HTML is cut the same way, after the bars of its quote; without a
    // width it is left whole.
    const std::string tag = "<p>" + std::string(40, 'h') + "</p>";
    EXPECT_EQ(render_md("> " + tag + "\n\nafter\n", {.width = 40}),
              "  \u2502\n  \u2502 <p>" + std::string(27, 'h') + "\n  \u2502       " + std::string(13, 'h') +
                  "</p>\n\n  after");
    EXPECT_EQ(render_md("> " + tag + "\n\nafter\n"), "  \u2502\n  \u2502 " + tag + "\n\n  after");
    auto code = literal(T::CodeBlock, "x = 1\n");
    code->fence_language = "python extra";
    const std::string out = render(doc(std::move(code)), {.color = true});
    EXPECT_NE(out.find(ESC + "[38;2;"), std::string::npos) << out;
    EXPECT_EQ(out.back(), '\n');
    EXPECT_EQ(out.find("extra"), std::string::npos);
}

// Code shows the same wherever it stands: every line indented alike, tabs
// at stops counted from the code's first column, and the lines after the
// block free of its bars and indents.
TEST(Blocks, CodeIsIndentedAlikeInQuotesAndTabsStopAtItsOwnColumns) {
    for (const std::optional<std::int32_t> width : {std::optional<std::int32_t>(), std::optional<std::int32_t>(40)}) {
        EXPECT_EQ(render_md("> ```\n> x\n> y\n> ```\n\n> quote\n\npara\n", {.width = width}),
                  "  \u2502\n  \u2502   x\n  \u2502   y\n\n  \u2502 quote\n\n  para");
        EXPECT_EQ(render_md("> [!NOTE]\n> ```\n> a\n> ```\n\n```\nb\nc\n```\n", {.width = width}),
                  "  \u2502\n  \u2502 NOTE\n  \u2502\n  \u2502   a\n\n    b\n    c\n");
        EXPECT_EQ(render_md("```\n\tif x {\n\t\treturn\n\u4E2D\tx\n```\n", {.width = width}),
                  "    " + std::string(8, ' ') + "if x {\n    " + std::string(16, ' ') + "return\n    \u4E2D" +
                      std::string(6, ' ') + "x\n");
        EXPECT_EQ(render_md("> ```\n> a\tb\n> ```\n", {.width = width}), "  \u2502\n  \u2502   a       b\n\n");
    }
    // An empty block leaves the line it found as it was.
    EXPECT_EQ(render_md("> ```\n> ```\n\n> q\n"), "  \u2502\n\n  \u2502 q\n");
}

TEST(Blocks, HighlightedCodeLinesStandAlone) {
    // A token running over a line feed (a block comment) is closed with a
    // reset before it and opened again after it, so the margin written
    // after the line feed stays plain; the final line feed comes after the
    // last closing sequence.
    const std::string comment = ESC + "[38;2;117;113;94m", text = ESC + "[38;2;248;248;242m",
                      type = ESC + "[38;2;102;217;239m", off = ESC + "[39m", reset = ESC + "[0m";
    EXPECT_EQ(render_md("```c\n/* a\n   b */\nint x;\n```\n", {.color = true, .width = 80}),
              "    " + comment + "/* a" + reset + "\n    " + comment + off + comment + "   b */" + off + text + reset +
                  "\n    " + text + off + text + off + type + "int" + off + text + " " + off + text + "x" + off + text +
                  ";" + off + text + off + text + off + "\n");

    static const Util::Regex sgr("\x1b\\[[0-9;]*m");
    const struct {
        const char* markdown;
        const char* shown;  // the text once the sequences are taken out (the
                            // document's final line feed aside)
    } cases[] = {
        {"```python\ndef f():\n    \"\"\"one\n\n    two\"\"\"\n    return 1  # done\n```\n",
         "    def f():\n        \"\"\"one\n    \n        two\"\"\"\n        return 1  # done"},
        {"```html\n<script>\nvar a = `x\ny`;\n</script>\n```\n",
         "    <script>\n    var a = `x\n    y`;\n    </script>"},
        {"```text\nab\n\ncd\n```\n", "    ab\n    \n    cd"},
        {"```python\nx = 1\n```\n", "    x = 1"},
        // Raw HTML blocks too: a comment over lines leaves the bars of its
        // quote plain.
        {"<!-- a\n   b -->\n", "  <!-- a\n     b -->"},
        {"> <!-- a\n> b -->\n", "  \u2502\n  \u2502 <!-- a\n  \u2502 b -->"},
        // Escape characters of the code's own take the general path.
        {"```python\nx = '\x1b[1m'\n\ny = 2\n```\n", nullptr},
    };
    for (const auto& c : cases) {
        const std::string out = render_md(c.markdown, {.color = true, .width = 80});
        if (c.shown) {
            std::string shown = sgr.replace(out, "");
            if (shown.ends_with('\n')) shown.pop_back();
            EXPECT_EQ(shown, c.shown) << c.markdown;
        }
        for (std::size_t start = 0, nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1) {
            const std::string line = out.substr(start, nl - start);
            const auto codes = sgr.find_all(line);
            if (codes.empty()) continue;
            const std::string_view last = codes.back().group();
            EXPECT_TRUE(last == ESC + "[0m" || last == ESC + "[39m") << c.markdown << ": " << line;
        }
    }
}

TEST(Blocks, CodeIsHighlightedInTheLanguageOfTheInfoStringsFirstWord) {
    // The first word, up to white space of ASCII or past it: the rest of the
    // info string is not part of the language's name.
    const auto code = [](const std::string& info) {
        return render_md("```" + info + "\nint x; // y\n```\n", {.color = true, .width = 80});
    };
    const std::string c = code("c");
    EXPECT_NE(c, code("text"));
    for (const char* info : {"c {.x}", "c\tx", "c\u3000x", "c\u00A0x", "c\u2029"})
        EXPECT_EQ(code(info), c) << info;
    // A character past ASCII that is not white space is part of the word.
    EXPECT_EQ(code("c\u00E9 x"), code("unknown x"));
}

TEST(Blocks, LongHighlightedCodeIsWrittenWholeAndSetApart) {
    // Far more escapes than text (a token per character or two), tokens
    // longer than sixteen bytes with line feeds at and beyond that distance,
    // inside a quote: every line keeps its bar and its text, and what
    // follows the block is set apart by exactly one empty line.
    std::string code;
    for (int i = 0; i < 400; ++i) {
        code += "x = (" + std::to_string(i) + ", a, b, c, d, e, f, g)\n";
        // Strings of every length up to 45 bytes with their line feed at
        // every place, around the sizes copied in different ways.
        if (i % 3 == 0)
            code += "s = \"\"\"" + std::string(static_cast<std::size_t>(i % 23), 'y') + "\n" +
                    std::string(static_cast<std::size_t>(i % 19), 'z') + "\"\"\"\n";
    }
    const std::string quoted =
        "> before\n>\n> ```python\n> " + Util::replace_all(code, "\n", "\n> ") + "```\n>\n> after\n";
    const std::string out = render_md(quoted, {.color = true, .width = 200});
    static const Util::Regex sgr("\x1b\\[[0-9;]*m");
    code.pop_back();
    EXPECT_EQ(sgr.replace(out, ""), "  \u2502\n  \u2502 before\n  \u2502\n  \u2502   " +
                                        Util::replace_all(code, "\n", "\n  \u2502   ") +
                                        "\n  \u2502\n  \u2502 after\n");
}

TEST(Blocks, ThematicBreakAndFootnoteRuleFitTheRoom) {
    EXPECT_EQ(render(doc(el(T::ThematicBreak))), "  " + std::string(40, '-') + "\n");
    EXPECT_EQ(render(doc(el(T::ThematicBreak)), {.width = 80}), "  " + std::string(40, '-') + "\n");
    EXPECT_EQ(render(doc(el(T::ThematicBreak)), {.width = 30}), "  " + std::string(28, '-') + "\n");
    EXPECT_EQ(render(doc(el(T::BlockQuote, el(T::ThematicBreak))), {.width = 20}),
              "  \u2502\n  \u2502 " + std::string(16, '-') + "\n\n");
    EXPECT_EQ(render_md("a[^1]\n\n[^1]: b\n", {.width = 24}),
              "  a[1]\n\n  " + std::string(22, '-') + "\n  Footnotes\n  [1] b");
}

TEST(Inline, LinksAsHyperlinksOrShortenedAddresses) {
    auto link = [](std::string dest, std::string text) {
        return doc(para(with(el(T::Link, txt(std::move(text))), "destination", std::move(dest))));
    };
    EXPECT_EQ(render(link("https://www.example.com/path", "site")), "  site (example.com/path)");
    EXPECT_EQ(render(link("mailto:me@x.org", "me")), "  me (mailto:me@x.org)");
    // Scheme and "www." go in any case; a name that only begins with "www"
    // stays whole.
    EXPECT_EQ(render(link("http://WwW.Example.com/", "s")), "  s (Example.com/)");
    EXPECT_EQ(render(link("https://wwwx.org/a", "s")), "  s (wwwx.org/a)");
    EXPECT_EQ(render(link("https://www.", "s")), "  s ()");
    EXPECT_EQ(render(link("mailto://www.x", "s")), "  s (x)");
    EXPECT_EQ(render(link("docs/x.md", "docs")), "  docs");
    EXPECT_EQ(render(link("https://a.b", "https://a.b"), {.links = true}), "  <https://a.b>");
    const std::string long_path(60, 'p');
    EXPECT_EQ(render(link("https://" + long_path.substr(0, 52) + "12345678", "t")),
              "  t (" + long_path.substr(0, 32) + "\u2026" + "12345678)");
    // Characters, not bytes, are counted and kept.
    std::string accented;
    for (int i = 0; i < 52; ++i) accented += "\u00fc";
    EXPECT_EQ(render(link("https://" + accented + "12345678", "t")),
              "  t (" + accented.substr(0, 64) + "\u2026" + "12345678)");
    EXPECT_EQ(render(link("https://x.org/a", "x"), {.color = true, .links = true}),
              "  " + ESC + "]8;;https://x.org/a" + ESC + "\\" + ESC + "[34;4mx" + ESC + "[39;24m" + ESC + "]8;;" + ESC +
                  "\\" + ESC + "[0m");
    // --no-links wins over --links; the dim address follows instead.
    EXPECT_EQ(render(link("https://x.org/a", "x"), {.color = true, .links = true, .no_links = true}),
              "  " + ESC + "[34;4mx" + ESC + "[39;24m (" + ESC + "[2mx.org/a" + ESC + "[22m)" + ESC + "[0m");
    // A link inside another (a tree made so) shows its own address, and the
    // outer one its own after it; a text that is its link's address, inside
    // the inner link or after it, is bracketed as an address.
    auto nested = [](std::string inner_text) {
        return doc(para(with(el(T::Link, txt("a "),
                                with(el(T::Link, txt(std::move(inner_text))), "destination", "https://in.org/"),
                                txt(" "), txt("https://out.org/")),
                             "destination", "https://out.org/")));
    };
    EXPECT_EQ(render(nested("b")), "  a b (in.org/) <https://out.org/> (out.org/)");
    EXPECT_EQ(render(nested("https://in.org/")), "  a <https://in.org/> <https://out.org/> (out.org/)");
    EXPECT_EQ(render(nested("b"), {.links = true}),
              "  " + ESC + "]8;;https://out.org/" + ESC + "\\a " + ESC + "]8;;https://in.org/" + ESC + "\\b" + ESC +
                  "]8;;" + ESC + "\\ <https://out.org/>" + ESC + "]8;;" + ESC + "\\");
}

TEST(Inline, PlaceholdersAndAddressesFitTheRoomLeft) {
    // A description with spaces is wrapped there; a single long word stays whole.
    auto image = [](const char* alt) {
        return doc(para(with(el(T::Image, txt(alt)), "destination", std::string("x.png"))));
    };
    EXPECT_EQ(render(image("a picture of something long with many words"), {.width = 20}),
              "  [image: a picture\n  of something long\n  with many words]\n");
    EXPECT_EQ(render(image("averyveryverylongsinglewordalt"), {.width = 20}),
              "  [image:\n  averyveryverylongsinglewordalt]\n");
    // The shortened address is cut further to what one line holds.
    auto link = doc(para(
        with(el(T::Link, txt("link")), "destination", std::string("https://example.com/a/very/long/path/index.html"))));
    EXPECT_EQ(render(std::move(link), {.width = 30}), "  link\n  (example.com/a/ve\u2026dex.html)");
}

TEST(Inline, CodeSpansAndEmphasisAreStyled) {
    auto d = doc(
        para(el(T::Emphasis, txt("em")), txt(" "), literal(T::Code, "c"), txt(" "), el(T::Strikethrough, txt("s"))));
    EXPECT_EQ(render(std::move(d), {.color = true}),
              "  " + ESC + "[3mem" + ESC + "[23m " + ESC + "[91;3mc" + ESC + "[39;23m " + ESC + "[9ms" + ESC + "[29m");
}

// Text nodes side by side (unmatched delimiters make many) each keep their
// own sequences in the style around them: wrapped onto one line they come
// out byte for byte as they do unwrapped, and so do the texts of links,
// images and cells among them.
TEST(Inline, TextNodesSideBySideKeepTheirOwnSequences) {
    auto link = [](std::string text) {
        return with(el(T::Link, txt(text), txt("*")), "destination", std::string("https://x.org"));
    };
    auto cases = [&] {
        std::vector<NodePtr> docs;
        docs.push_back(doc(para(el(T::Strong, txt("a "), txt("*"), txt("b")), txt(" c "), txt("*"), txt(" d"))));
        docs.push_back(doc(with(el(T::Heading, txt("h "), txt("*"), el(T::Emphasis, txt("e"), txt("_"))), "level", 2)));
        docs.push_back(doc(el(T::BlockQuote, para(txt("q "), txt("*"), txt("r")))));
        docs.push_back(doc(para(link("https://x.org"), txt(" "), link("t"), txt("*"), txt("u"))));
        docs.push_back(doc(para(with(el(T::Image, txt("p"), txt("*")), "destination", std::string("i.png")),
                                txt("*"), txt("v"))));
        return docs;
    };
    for (bool color : {false, true}) {
        auto unwrapped = cases();
        auto wrapped = cases();
        for (std::size_t i = 0; i < unwrapped.size(); ++i) {
            const std::string plain = render(std::move(unwrapped[i]), {.color = color});
            EXPECT_EQ(render(std::move(wrapped[i]), {.color = color, .width = 200}), plain) << i;
        }
    }
    EXPECT_EQ(render(std::move(cases()[0]), {.color = true, .width = 200}),
              "  " + ESC + "[1ma " + ESC + "[22m" + ESC + "[1m*" + ESC + "[22m" + ESC + "[1mb" + ESC + "[22m c * d");
}

TEST(Inline, ImagesAndInlineHtmlKeepTheirPlaceWhenWrapping) {
    auto image_para = [] {
        return doc(
            para(txt("before "), with(el(T::Image, txt("alt")), "destination", std::string("x.png")), txt(" after")));
    };
    EXPECT_EQ(render(image_para()), "  before\n  [image: alt]\n   after");
    EXPECT_EQ(render(image_para(), {.width = 40}), "  before\n  [image: alt]\n  after");
    // A code span or tag in the description shows in the placeholder only,
    // in a paragraph and in a table cell.
    EXPECT_EQ(render_md("![grep `\\w+` <b>x</b>](p.png)\n", {.width = 40}), "  [image: grep \\w+ <b>x</b>]\n");
    EXPECT_EQ(render_md("| a |\n|---|\n| ![`c` d](p.png) |\n").find("\u2502 c"), std::string::npos);
    auto html =
        doc(para(txt("a "), literal(T::HTMLInline, "<b>"), txt("bold"), literal(T::HTMLInline, "</b>"), txt(" c")));
    EXPECT_EQ(render(std::move(html), {.width = 40}), "  a <b>bold</b> c");
    // An image without description inside a link writes nothing at all.
    auto linked = doc(para(with(el(T::Link, with(el(T::Image), "destination", std::string("i.png"))), "destination",
                                std::string("page.html"))));
    EXPECT_EQ(render(std::move(linked)), "");
}

// Wrapping only turns spaces into line breaks: an image inside or beside a
// link (a README's badges) leaves the words and spaces of the unwrapped
// output as they are, joins no two words, and leaves no line opening or
// ending in a space, wherever the line breaks fall around it: colour off,
// colour on, and with hyperlinks.
TEST(Inline, ImagesInAndBesideLinksWrapOnlyAtSpaces) {
    static const Util::Regex escapes(R"(\x1b\[[0-9;]*m|\x1b\]8;;[^\x1b]*\x1b\\)");
    // The words of what is shown, in order: white space of any kind and
    // amount between two words counts alike.
    auto words = [](const std::string& shown) {
        std::vector<std::string> out;
        std::string word;
        for (char c : shown + ' ') {
            if (c != ' ' && c != '\n') {
                word += c;
            } else if (!word.empty()) {
                out.push_back(std::exchange(word, {}));
            }
        }
        return out;
    };
    const tavrin_test::Run runs[] = {{}, {.color = true}, {.color = true, .links = true}};
    const std::string images[] = {"![](x.png)", "![a picture](x.png)", "![a picture](x.png \"a title\")"};
    const std::string shapes[] = {
        "[aaa IMG bbb](http://u.example/) ccc",
        "ccc [IMG](http://u.example/) ddd",
        "ccc [aaaIMGbbb](http://u.example/) ddd",
        "ccc IMG [aaa](http://u.example/) ddd",
        "ccc [aaa](http://u.example/) IMG ddd",
        "ccc [aaa](http://u.example/)IMG[bbb](http://u.example/) ddd",
    };
    for (const std::string& image : images)
        for (std::string shape : shapes) {
            shape.replace(shape.find("IMG"), 3, image);
            // Words before the link put it at every place of a line.
            for (std::size_t lead = 0; lead < 19; ++lead) {
                const std::string md = (lead ? std::string(lead, 'x') + " " : "") + shape + "\n";
                for (const tavrin_test::Run& run : runs) {
                    tavrin_test::Run unwrapped = run;
                    unwrapped.width = 0;
                    const std::string plain = escapes.replace(render_md(md, unwrapped), "");
                    for (std::int32_t width : {20, 40, 80}) {
                        tavrin_test::Run wrapped = run;
                        wrapped.width = width;
                        const std::string shown = escapes.replace(render_md(md, wrapped), "");
                        const std::string where = md + " width " + std::to_string(width) +
                                                  (run.color ? " colour" : "") + (run.links ? " links" : "");
                        EXPECT_EQ(words(shown), words(plain)) << where << "\n" << shown << "\nunwrapped:\n" << plain;
                        for (std::string_view line : Util::split(shown, '\n')) {
                            EXPECT_FALSE(line.ends_with(' ')) << where << "\n" << shown;
                            EXPECT_FALSE(line.starts_with("   ")) << where << "\n" << shown;
                        }
                    }
                }
            }
        }
}

TEST(Inline, HighlightedInlineHtmlKeepsItsPlace) {
    // In colour, inline HTML goes highlighted to wherever text goes: the
    // output as it comes, the paragraph being wrapped, a table cell.
    static const Util::Regex sgr("\x1b\\[[0-9;]*m");
    const struct {
        const char* markdown;
        std::optional<std::int32_t> width;
        const char* shown;
    } cases[] = {
        {"a <kbd>Ctrl</kbd> c\n", std::nullopt, "  a <kbd>Ctrl</kbd> c"},
        {"a <kbd>Ctrl</kbd> c\n", 12, "  a\n  <kbd>Ctrl</kbd>\n  c"},
        {"| k |\n|---|\n| <img src=\"k.png\"> |\n", 40, "<img src=\"k.png\">"},
    };
    for (const auto& c : cases) {
        const std::string out = render_md(c.markdown, {.color = true, .width = c.width});
        EXPECT_NE(out.find("\x1b[38;2;"), std::string::npos) << out;
        const std::string shown = sgr.replace(out, "");
        if (c.width == 40)
            EXPECT_NE(shown.find(c.shown), std::string::npos) << shown;
        else
            EXPECT_EQ(shown, c.shown);
    }
}

TEST(Inline, LineBreakAndFormattingTagsAreDrawnNotShown) {
    // <br> breaks the line of a table cell (a row is one source line, so it
    // is how a cell holds several); formatting tags in a cell are left out
    // and their text takes the element's style. Other raw HTML, and inline
    // HTML outside cells, show as they are.
    const std::string bold = ESC + "[1m", unbold = ESC + "[22m";
    const std::string italic = ESC + "[3m", unitalic = ESC + "[23m";
    const std::string code = ESC + "[91;3m", uncode = ESC + "[39;23m";
    const struct {
        std::string markdown;
        bool color;
        std::optional<std::int32_t> width;
        std::string shown;
    } cases[] = {
        // Every spelling of the break, and the white space around it.
        {"| h |\n|---|\n| a<br>b<BR/>c<br />d</br>e |\n", false, {},
         "  ┌───┐\n  │ h │\n  ├───┤\n  │ a │\n  │ b │\n  │ c │\n  │ d │\n  │ e │\n  └───┘"},
        {"| h |\n|--:|\n| a <br> bb |\n", false, 30, "  ┌────┐\n  │  h │\n  ├────┤\n  │  a │\n  │ bb │\n  └────┘"},
        // A break in the header too, where the columns are listed as records.
        {"| a<br>b | c | d | e | f | g |\n|---|---|---|---|---|---|\n| 1<br>2 | 3 | 4 | 5 | 6 | 7 |\n", false, 14,
         "  ┌───┬───┐\n  │ a │ 1 │\n  │ b │ 2 │\n  │ c │ 3 │\n  │ d │ 4 │\n  │ e │ 5 │\n  │ f │ 6 │\n  │ g │ 7 │\n"
         "  └───┴───┘"},
        {"| Key | Formula |\n|---|---|\n| <kbd>Ctrl</kbd>+<kbd>C</kbd> | H<sub>2</sub>O, x<sup>2</sup> |\n", false, {},
         "  ┌────────┬─────────┐\n  │ Key    │ Formula │\n  ├────────┼─────────┤\n  │ Ctrl+C │ H2O, x2 │\n"
         "  └────────┴─────────┘"},
        {"| h |\n|---|\n| <kbd>C</kbd> <b>b</b> <I>i</I> |\n", true, {},
         "  ┌───────┐\n  │ h     │\n  ├───────┤\n  │ " + code + "C" + uncode + " " + bold + "b" + unbold + " " + italic + "i" +
             unitalic + " │\n  └───────┘"},
        // Tags left open, crossed or stray style nothing; a cell of a break
        // alone is empty; other tags and comments stay.
        {"| h |\n|---|\n| <b>open |\n| <b><i>x</b>y</i> |\n| a</b>b<b/> |\n| <br> |\n", true, {},
         "  ┌──────┐\n  │ h    │\n  ├──────┤\n  │ open │\n  │ " + italic + "x" + unitalic + italic + "y" + unitalic +
             "   │\n  │ ab   │\n  │      │\n  └──────┘"},
        {"| h |\n|---|\n| <img src=\"x\"> <!-- c --> <b |\n", false, {},
         "  ┌─────────────────────────────┐\n  │ h                           │\n  ├─────────────────────────────┤\n"
         "  │ <img src=\"x\"> <!-- c --> <b │\n  └─────────────────────────────┘"},
        // Outside cells inline HTML, <br> too, shows as it is written.
        {"a<br>b<br>\nc<br> d\n", false, {}, "  a<br>b<br>\n  c<br> d"},
        {"a<br>b<br>\nc<br> d\n", false, 40, "  a<br>b<br>\n  c<br> d"},
        {"> a *b<br>c*\n", false, 40, "  │\n  │ a b<br>c"},
        {"a <b>x</b> <kbd>k</kbd>\n", false, {}, "  a <b>x</b> <kbd>k</kbd>"},
        {"# A<br>B\n", false, {}, "  # A<br>B"},
    };
    for (const auto& c : cases) {
        const std::string out = render_md(c.markdown, {.color = c.color, .width = c.width});
        EXPECT_EQ(out.substr(0, out.find_last_not_of('\n') + 1), c.shown) << c.markdown;
    }
}

TEST(Tables, CellsBrokenByTagsKeepTheirBordersInLine) {
    const std::string markdown =
        "| Key | Action |\n|:---|---:|\n"
        "| <kbd>Ctrl</kbd>+<kbd>C</kbd> | copy<br>to clipboard |\n"
        "| H<sub>2</sub>O<br>\u4E2D\u6587 | **x**<br>`y` <b>bold</b><br/><a href=\"x\">l</a> |\n";
    for (bool color : {false, true})
        for (int width = 12; width <= 40; ++width) {
            const std::string out = render_md(markdown, {.color = color, .width = width});
            EXPECT_EQ(out.find("<b"), std::string::npos) << out;
            const auto lines = Util::split(out, '\n');
            const int drawn = Sorrel::TermRenderer::visible_width(lines.front());
            EXPECT_LE(drawn, width) << out;
            for (const auto& line : lines)
                if (!line.empty()) {
                    EXPECT_EQ(Sorrel::TermRenderer::visible_width(line), drawn) << "width " << width << "\n" << out;
                }
        }
}

TEST(Inline, FootnotesCollectUnderOneHeading) {
    auto d = doc(para(txt("See"), with(el(T::Footnote), "number", 1)),
                 with(el(T::FootnoteDefinition, para(txt("Note one"))), "number", 1),
                 with(el(T::FootnoteDefinition, para(txt("Two")), para(txt("More"))), "number", 2));
    EXPECT_EQ(render(std::move(d)),
              "  See[1]\n\n  " + std::string(40, '-') + "\n  Footnotes\n  [1] Note one\n  [2] Two\n\n      More");
    EXPECT_EQ(render(doc(para(el(T::Footnote)))), "  [0]");
}

TEST(Colour, EveryKindWithAndWithoutColourWrappedAndNot) {
    auto rich = [] {
        auto code = literal(T::CodeBlock, "int x;\n");
        code->fence_language = "c";
        return doc(
            with(el(T::Heading, txt("Head")), "level", 1),
            para(with(el(T::Link, txt("linktext")), "destination", std::string("https://x.org")),
                 with(el(T::Image, txt("pic")), "destination", std::string("https://x.org/i.png")),
                 el(T::Strong, txt("strong")), el(T::SoftBreak), el(T::Emphasis, txt("emph")), el(T::LineBreak),
                 el(T::Strikethrough, txt("struck")), literal(T::Code, "span"), literal(T::HTMLInline, "<kbd>"),
                 with(el(T::Footnote), "number", 1)),
            with(with(el(T::Alert, para(txt("alerted"))), "alert", std::string("NOTE")), "title", std::string("Title")),
            el(T::BlockQuote, para(txt("quoted"))), el(T::ThematicBreak),
            with(el(T::List, with(el(T::Item, para(txt("item"))), "type", std::string("bullet"))), "start", 1),
            std::move(code), literal(T::HTMLBlock, "<div>x</div>"),
            with(el(T::FootnoteDefinition, para(txt("note"))), "number", 1));
    };
    static const Util::Regex escapes(R"(\x1b\[[0-9;]*m|\x1b\]8;;[^\x1b]*\x1b\\)");
    for (bool color : {false, true}) {
        for (auto width : {std::optional<std::int32_t>{}, std::optional<std::int32_t>{30}}) {
            const std::string out =
                render(rich(), {.color = color, .width = width, .links = true, .images = std::nullopt});
            // Colour decides the styles; --links alone decides the links.
            EXPECT_EQ(out.find("\x1b[") != std::string::npos, color) << out;
            EXPECT_NE(out.find("\x1b]8;;https://x.org\x1b\\"), std::string::npos) << out;
            const std::string shown = escapes.replace(out, "");
            EXPECT_EQ(shown.find('\x1b'), std::string::npos) << "only our own sequences: " << out;
            for (const char* word :
                 {"Head", "linktext", "[image: pic]", "strong", "emph", "struck", "span", "<kbd>", "[1]", "Title",
                  "alerted", "quoted", "----", "item", "int x;", "<div>x</div>", "Footnotes", "note"})
                EXPECT_NE(shown.find(word), std::string::npos) << word << " in\n" << out;
        }
    }
}

// The driver lets runs of "*" and the like that never pair stay in the text
// around them (a line of them is one node, not two per run) only where that
// writes what the text left in pieces writes, byte for byte: colour off or
// on (where each piece carries its style's sequences), wrapped or not,
// hyphenated, in quotes, headings, items, cells with tags, links and images.
TEST(Driver, RunsThatNeverPairWriteTheSameInOneTextAsInPieces) {
    std::string pad;
    for (int i = 0; i < 1500; ++i) pad += "*a ";
    const std::string docs[] = {
        pad + "\n",
        "> " + pad + "\n>\n> [!NOTE]\n> " + pad + "\n",
        "# " + pad + "\n\nSetext " + pad + "\n===\n",
        "- " + pad + "\n  1. nested " + pad + "\n",
        "| a | b |\n|---|---|\n| " + pad + " | <b>x " + pad + "</b> |\n| <br>  " + pad + " | y |\n",
        "[/(*y)](/(*y)) " + pad + "\n\n[" + pad + "](/u) x\n\n![" + pad + "](i.png) " + pad + "\n",
        "[never closed " + pad + "\n",
        "Text[^1] " + pad + "\n\n[^1]: Note " + pad + "\n",
        "x *  \n" + pad + " \n" + pad + "  \ny\n",
        "*internationalization (*representation _characteristically ~strikethrough \x01 " + pad + "\n",
        // Runs a closer leaves unmatched, in short texts.
        pad.substr(0, 600) + "b*\n\n> " + pad.substr(0, 600) + "b*\n\n# " + pad.substr(0, 600) + "b*\n\n| " +
            pad.substr(0, 600) + "b* |\n|---|\n\n_x " + pad.substr(0, 600) + "y_ " + pad.substr(0, 600) + "z*\n",
    };
    Sorrel::Options options;
    options.gfm = true;
    for (bool color : {false, true})
        for (const std::optional<std::int32_t> width : {std::optional<std::int32_t>(), std::optional<std::int32_t>(30)})
            for (bool hyphenate : {false, true})
                for (const std::string& md : docs) {
                    Tavrin::RenderSettings settings;
                    settings.width = width;
                    settings.hyphenate = hyphenate;
                    settings.code_theme = "monokai";
                    settings.images = false;
                    Terminal::set_color_enabled(color);
                    const Tavrin::Rendering folded = Tavrin::render(md, options, settings);
                    Terminal::set_color_enabled(false);
                    Sorrel::Parser::Block parser(options);
                    NodePtr split = parser.parse(md);
                    Tavrin::make_controls_visible(*split);
                    if (hyphenate && width) Tavrin::hyphenate(*split, "en");
                    EXPECT_EQ(folded.text, render(std::move(split), {.color = color, .width = width}))
                        << color << " " << width.value_or(0) << " " << hyphenate << " " << md.substr(0, 40);
                }
    // With colour off the line of runs is one text.
    const Tavrin::Rendering one = Tavrin::render(pad + "\n", options, {});
    ASSERT_NE(one.document->first_child(), nullptr);
    const Node* text = one.document->first_child()->first_child();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->next(), nullptr);
}

TEST(Driver, ControlCharactersOfTheDocumentBecomeVisible) {
    EXPECT_EQ(Tavrin::visible_controls("a\x1b[31m\x07\tb\n\x7f\xc2\x9b\xff"),
              "a\u241b[31m\u2407\tb\n\u2421\uFFFD\uFFFD");
    const std::string out = render_md("red \x1b[31mtext\x1b[0m\n", {.color = true});
    EXPECT_EQ(out.find("\x1b[31m"), std::string::npos) << out;
    EXPECT_NE(out.find("\u241b[31m"), std::string::npos) << out;
}

// A byte order mark opening the file is dropped, so the first line keeps its
// meaning; one anywhere else is text like any other (a zero-width character).
// Display math drawn inside a quote or list item stays there, and the text
// after it is kept.
TEST(Driver, DisplayMathStaysInItsQuoteOrItem) {
    EXPECT_EQ(render_md("> q\n>\n> $$\n> \\frac{a}{b}\n> $$\n>\n> end\n"),
              "  \u2502\n  \u2502 q\n  \u2502\n  \u2502   a\n  \u2502   \u2500\n  \u2502   b\n  \u2502\n  \u2502 end\n");
    EXPECT_EQ(render_md("- item\n\n  $$x$$\n\n  more\n"), "  \u2022  item\n\n       x\n\n     more");
    EXPECT_EQ(render_md("text $$x^2$$ more\n"), "  text x\u00B2 more");
}

// The text of inline math goes back into the source before it is parsed:
// its punctuation stays text instead of becoming emphasis, a link, HTML or
// a table border.
TEST(Driver, InlineMathTextIsNotMarkdown) {
    struct Case {
        std::string md, shown;
    } cases[] = {
        {"$a*b$ and $c*d$\n", "  a*b and c*d"},
        {"$x_{bc}$ and $y_{bd}$\n", "  x_bc and y_bd"},
        {"$[a](b)$ and $a<b>c$\n", "  [a](b) and a<b>c"},
        {"$f \\! g$ and $\\|v\\|$ and $a \\& b$\n", "  f \\! g and \u2016v\u2016 and a & b"},
        {"$\\sim x$ and $a~b$ and $~c~$\n", "  \u223C x and a~b and ~c~"},
    };
    for (const auto& c : cases) EXPECT_EQ(render_md(c.md), c.shown) << c.md;
    // In a table cell the bars stay in the cell.
    const std::string table = render_md("| m | n |\n|---|---|\n| $|x|$ | 1 |\n");
    EXPECT_NE(table.find("|x|"), std::string::npos) << table;
}

// A drawing wider than its room would be wrapped row by row past reading:
// it is written as inline math, which wraps as text. One that fits stays a
// drawing, in a list item as well.
TEST(Driver, DisplayMathTooWideForTheLineIsText) {
    const std::string md = "$$\n\\frac{a}{b}+c\n$$\n";  // drawn 5 columns wide
    const std::string drawn = "    a\n    \u2500 + c\n    b\n";
    EXPECT_EQ(render_md(md, {.width = 9}), drawn);
    EXPECT_EQ(render_md(md, {.width = 8}), "  a/b+c");
    EXPECT_EQ(render_md(md), drawn);  // no wrapping, no limit
    const std::string item = "- item\n\n  $$\\frac{a}{b}+c$$\n";
    EXPECT_EQ(render_md(item, {.width = 11}), "  \u2022  item\n\n     a/b+c");
    EXPECT_EQ(render_md(item, {.width = 20}), "  \u2022  item\n\n       a\n       \u2500 + c\n       b\n");
    // Written as text, each row of an alignment is a line of its own (the
    // source's line ends inside a row are spaces), and a row that would
    // open a block or underline a heading stays a row; in a quote too.
    const std::string rows = "$$\n\\begin{aligned}\nf &= \\frac{a}{b}\n+ c \\\\\n&= d \\\\ - e \\\\\n1. g\n\\end{aligned}\n$$\n";
    EXPECT_EQ(render_md(rows, {.width = 10}), "  f = a/b\n  + c\n  = d\n  - e\n  1. g");
    EXPECT_EQ(render_md("> " + Util::replace_all(rows, "\n", "\n> "), {.width = 10}),
              "  \u2502\n  \u2502 f =\n  \u2502 a/b +\n  \u2502 c\n  \u2502 = d\n  \u2502 - e\n  \u2502 1. g\n");
}

TEST(Driver, ByteOrderMarkAtTheStartIsNotText) {
    const std::string bom = "\xEF\xBB\xBF";
    EXPECT_EQ(render_md(bom + "# Title\n\ntext\n"), render_md("# Title\n\ntext\n"));
    EXPECT_EQ(render_md(bom + "- a\n- b\n"), "  \u2022  a\n  \u2022  b");
    EXPECT_EQ(render_md(bom), "");
    EXPECT_EQ(render_md("a" + bom + "b\n"), "  a" + bom + "b");
}

// Clean text is scanned a block of bytes at a time: a character to be shown
// is found wherever it falls in a block or across the edge of one, and clean
// multi-byte text of any length is left alone.
TEST(Driver, ControlCharactersFoundAtEveryOffset) {
    struct Case {
        std::string bad, shown;
    } cases[] = {
        {"\x01", "\u2401"},     {"\x1f", "\u241f"},     {"\r", "\u240d"},   {"\x7f", "\u2421"},
        {"\xc2\x80", "\uFFFD"}, {"\xc2\x9f", "\uFFFD"}, {"\xff", "\uFFFD"}, {"\xe4\xb8", "\uFFFD\uFFFD"},
        // Overlong forms, a surrogate and a lead byte cut off by another.
        {"\xc1\xbf", "\uFFFD\uFFFD"}, {"\xe0\x80\x80", "\uFFFD\uFFFD\uFFFD"},
        {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"}, {"\xc3\xe4", "\uFFFD\uFFFD"},
    };
    const std::string clean_multi = "\u00a0\u00e9\u4e2d\u6587\U0001F600";
    EXPECT_EQ(Tavrin::visible_controls(clean_multi), clean_multi);
    for (std::size_t before = 0; before <= 34; ++before) {
        const std::string lead = std::string(before, 'a') + "\n\t";
        EXPECT_EQ(Tavrin::visible_controls(lead + clean_multi + lead), lead + clean_multi + lead);
        for (const auto& c : cases) {
            const std::string text = lead + clean_multi + lead + c.bad + "tail text of some length";
            EXPECT_EQ(Tavrin::visible_controls(text), lead + clean_multi + lead + c.shown + "tail text of some length")
                << before;
            // At the very end, where the scan has no whole block left.
            EXPECT_EQ(Tavrin::visible_controls(lead + c.bad), lead + c.shown) << before;
        }
    }
    // Inside runs of two- and three-byte characters, which are read a block
    // at a time too: at every offset into a block, and at its edge.
    const std::string run_piece = "\u4e2d\u6587\u00e9\u3042";
    for (std::size_t pieces = 0; pieces <= 6; ++pieces) {
        std::string run;
        for (std::size_t k = 0; k < pieces; ++k) run += run_piece;
        for (const std::string pad : {"", "a", "ab"}) {
            const std::string before = pad + run, after = run_piece + run + "\u00e9";
            EXPECT_EQ(Tavrin::visible_controls(before + after), before + after) << pieces << pad;
            for (const auto& c : cases)
                EXPECT_EQ(Tavrin::visible_controls(before + c.bad + after), before + c.shown + after)
                    << pieces << " " << pad << " " << c.shown;
        }
    }
}

TEST(Driver, ControlCharactersFromReferencesBecomeVisible) {
    // The source itself is clean: only the parse makes the characters.
    struct Case {
        std::string md, shown;
    } cases[] = {
        {"a &#1; b\n", "a \u2401 b"},
        {"a &#x1b;[31m b\n", "a \u241b[31m b"},
        {"[x](/u \"t&#7;\")\n", "x"},
        {"&amp; &nbsp; &copy; only\n", "& \u00a0 \u00a9 only"},
        // A harmless reference first does not hide a harmful one after it.
        {"&#x2014; &#65; &#9; then &#X7; &#127;\n", "\u2014 A \t then \u2407 \u2421"},
        {"&#0; is no NUL\n", "\ufffd is no NUL"},
        {"&#000000013; has too many digits\n", "has too many digits"},
    };
    for (const auto& c : cases) {
        const std::string out = render_md(c.md, {.color = true});
        EXPECT_NE(out.find(c.shown), std::string::npos) << c.md << " gave " << out;
        for (char ch : out) EXPECT_FALSE(ch == '\x01' || ch == '\x07' || ch == '\x7f' || ch == '\r') << c.md;
        EXPECT_EQ(out.find("\xc2\x9b"), std::string::npos) << c.md;
    }
}

TEST(Driver, PlaceholderShapedTextIsLeftAlone) {
    const std::string ph = "\uE0007\uE001";
    EXPECT_EQ(Tavrin::convert_math("keep " + ph + " $x$"), "keep " + ph + " x");
    EXPECT_EQ(Tavrin::convert_math("keep " + ph), "keep " + ph);
    EXPECT_NE(render_md("keep " + ph + " here\n").find(ph), std::string::npos);
}

TEST(Driver, DeepNestingIndentsOnlySoFar) {
    std::string deep;
    for (int i = 0; i < 300; ++i) deep += "> ";
    const std::string out = render_md(deep + "x\n" + deep + "y\n");
    // Every line feed writes the prefixes: they must stay bounded.
    for (std::size_t start = 0; start < out.size();) {
        const std::size_t nl = std::min(out.find('\n', start), out.size());
        EXPECT_LE(Sorrel::TermRenderer::visible_width(std::string_view(out).substr(start, nl - start)), 52);
        start = nl + 1;
    }
    EXPECT_NE(out.find("x"), std::string::npos);
    EXPECT_NE(out.find("y"), std::string::npos);
}

TEST(Driver, HostileShapesRenderInTimeProportionalToTheirSize) {
    // Each once cost time in the square of its size (every level's prefix
    // and style joined per line, every duplicate header numbered from 2):
    // sized so that a slip back would make this test crawl.
    std::string quotes(3000, '>');
    quotes += " a\n";
    for (int i = 0; i < 50000; ++i) quotes += "b\n";
    std::string table = "|";
    for (int i = 0; i < 20000; ++i) table += "a|";
    table += "\n|";
    for (int i = 0; i < 20000; ++i) table += "-|";
    table += "\n";
    // The same width with spaced cells, three-dash delimiters and a body row.
    std::string body_table = "|";
    for (int i = 0; i < 20000; ++i) body_table += " a |";
    body_table += "\n|";
    for (int i = 0; i < 20000; ++i) body_table += "---|";
    body_table += "\n|";
    for (int i = 0; i < 20000; ++i) body_table += " 1 |";
    body_table += "\n";
    // Tags in a cell, tens of thousands never closed or closed crosswise,
    // and lines broken between them: paired in one pass over the cell.
    std::string tags = "| h |\n|---|\n| ";
    for (int i = 0; i < 50000; ++i) tags += "<b>x<i>";
    for (int i = 0; i < 50000; ++i) tags += "</b>y<br>";
    tags += " |\n";
    for (bool color : {false, true}) {
        const std::string c = render_md(tags, {.color = color, .width = 80});
        EXPECT_EQ(c.find("<b"), std::string::npos);
        EXPECT_GE(std::count(c.begin(), c.end(), 'y'), 50000);
        const std::string q = render_md(quotes, {.color = color, .width = 80});
        EXPECT_GE(std::count(q.begin(), q.end(), '\n'), 1);
        EXPECT_NE(q.find('b'), std::string::npos);
        const std::string t = render_md(table, {.color = color, .width = 80});
        EXPECT_NE(t.find('a'), std::string::npos);
        const std::string b = render_md(body_table, {.color = color, .width = 80});
        EXPECT_NE(b.find('a'), std::string::npos);
        EXPECT_NE(b.find('1'), std::string::npos);
    }
    // A word of a megabyte with a soft hyphen every few letters (what the
    // hyphenation pass makes of one long word) is cut a line at a time.
    std::string word;
    for (int i = 0; i < 200000; ++i) word += "syl\u00AD";
    const std::string w = render(doc(para(txt(word + "end"))), {.width = 80});
    // 25 pieces a line; the last line holds 25 with the end.
    EXPECT_EQ(std::count(w.begin(), w.end(), '\n'), 200000 / 25 - 1);
}

TEST(Driver, CleanUpDropsLeadingBlankLinesAndTrailingSpace) {
    EXPECT_EQ(Tavrin::clean_up("\n  \n \t\n  text  \n  more\u3000\n  "), "  text\n  more\n");
    EXPECT_EQ(Tavrin::clean_up("\nx \x1b[0m  \n"), "x \x1b[0m\n");
    // The first line feed goes; the two lines it joined are trimmed as one.
    const struct {
        std::string raw, clean;
    } cases[] = {
        {"", ""},
        {"no line feed  ", "no line feed"},
        {"a\nb", "ab"},
        {"abc  \n   \nxyz ", "abc\nxyz"},
        {" \t\n \n\n  x", "  x"},
        {"\u3000\n\u3000x \n", "\u3000\u3000x\n"},
        {"a \u3000\n\u3000\nb\u3000 \n\n", "a\nb\n\n"},
        // Every white space character beyond ASCII goes at a line's end;
        // other characters ending in the same bytes stay.
        {"x\n1\u00a0\n2\u1680\n3\u2000\n4\u200a\n5\u2028\n6\u2029\n7\u202f\n8\u205f\n9 \u3000",
         "x1\n2\n3\n4\n5\n6\n7\n8\n9"},
        {"x\n\u4e00\u00a0\n\u4e2d\n\u65e5 \n\u2009\u200b\n\u0100\n\u00ad",
         "x\u4e00\n\u4e2d\n\u65e5\n\u2009\u200b\n\u0100\n\u00ad"},
    };
    for (const auto& c : cases) EXPECT_EQ(Tavrin::clean_up(c.raw), c.clean) << c.raw;
    EXPECT_EQ(Tavrin::render_markdown("", Sorrel::Options{}, {}), "");
}

// A YAML header shows as YAML code, not as a rule over a heading of its
// lines run together; math after it is converted, math in it is not.
TEST(Driver, FrontMatterShowsAsCode) {
    Sorrel::Options options;
    options.gfm = true;
    Tavrin::RenderSettings settings;
    settings.width = 40;
    const std::string md = "---\ntitle: $x^2$\ntags:\n  - a\n---\nText $x^2$.\n";
    EXPECT_EQ(Tavrin::render_markdown(md, options, settings), "    title: $x^2$\n    tags:\n      - a\n\n  Text x\u00B2.");
    const std::string path = ::testing::TempDir() + "front_matter.md";
    {
        std::ofstream(path) << md;
    }
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    Util::MappedFile file = Util::MappedFile::map(fd, md.size());
    ::close(fd);
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(Tavrin::render(std::move(file), options, settings).text, Tavrin::render_markdown(md, options, settings));
    // Without keys it is a rule and a heading.
    EXPECT_EQ(Tavrin::render_markdown("---\nTitle\n---\n", options, settings),
              "  --------------------------------------\n\n  ## Title\n");
}

// The text is compacted in place, kept stretches moved down in runs: the
// result is checked against the rule written plainly (first line feed out,
// leading blank lines out, every line's end trimmed) on many mixed texts.
TEST(Driver, CleanUpCompactsLikeTheRuleSays) {
    auto plainly = [](std::string text) {
        if (const std::size_t nl = text.find('\n'); nl != std::string::npos) text.erase(nl, 1);
        std::vector<std::string> lines;
        for (std::size_t start = 0;;) {
            const std::size_t nl = text.find('\n', start);
            lines.push_back(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
            if (nl == std::string::npos) break;
            start = nl + 1;
        }
        std::size_t first = 0;
        while (first + 1 < lines.size() && Util::strip(lines[first]).empty()) ++first;
        std::string out;
        for (std::size_t i = first; i < lines.size(); ++i) {
            if (i > first) out += '\n';
            out += Util::rstrip(lines[i]);
        }
        return out;
    };
    const std::string pieces[] = {"a", "bc", " ", "\t", "\n", "\u3000", "\u4e00", "\r", "xyz ", "\v", "\f", "\u00a0"};
    std::uint32_t seed = 12345;
    for (int n = 0; n < 3000; ++n) {
        std::string text;
        const int length = n % 90;  // up to a few blocks of 64 bytes
        for (int i = 0; i < length; ++i) {
            seed = seed * 1103515245u + 12345u;
            text += pieces[(seed >> 16) % std::size(pieces)];
        }
        const std::string expected = plainly(text);
        ASSERT_EQ(Tavrin::clean_up(text), expected) << text;
        // The same text in pieces, each ending right before a line feed
        // other than the first (where the output is handed on as it is made).
        Tavrin::OutputCleaner cleaner;
        std::string joined;
        const std::size_t first_nl = text.find('\n');
        std::size_t from = 0;
        for (std::size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', nl + 1)) {
            seed = seed * 1103515245u + 12345u;
            if (nl == first_nl || (seed >> 16) % 3 == 0) continue;
            std::string piece = text.substr(from, nl - from);
            joined += cleaner.clean(piece.data(), piece.size());
            from = nl;
        }
        std::string rest = text.substr(from);
        joined += cleaner.clean(rest.data(), rest.size());
        ASSERT_EQ(joined, expected) << text;
    }
}

// Output handed on as it is made reads the same as the output made whole:
// the paragraphs after each cut still know where their first line starts
// (list markers, quote bars), however small the pieces.
TEST(Driver, OutputHandedOnInPiecesIsTheWholeOutput) {
    std::string markdown = "\n\n   \n";
    for (int i = 0; i < 400; ++i) {
        markdown += "- item " + std::to_string(i) + " with words enough to wrap at forty columns   \n";
        markdown += "  > quoted " + std::string(static_cast<std::size_t>(i % 90), 'x') + " tail\n\n";
        markdown += std::to_string(i + 1) + ". [x] a numbered task whose text goes on past the line\n\n";
        if (i % 50 == 0) markdown += "```\ncode   \n\n```\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n";
        // A paragraph of many lines, ending in a word wider than a line
        // (which takes back the line break after it).
        if (i % 20 == 10) {
            for (int w = 0; w < 600; ++w) markdown += "word" + std::to_string(w) + " ";
            markdown += std::string(60, 'z') + "\n\n";
        }
    }
    Sorrel::Options options;
    options.gfm = true;
    for (const std::optional<std::int32_t> width : {std::optional<std::int32_t>(40), std::optional<std::int32_t>()}) {
        Tavrin::RenderSettings settings;
        settings.width = width;
        const std::string whole = Tavrin::render(markdown, options, settings).text;
        // Through the driver, in pieces of the program's size.
        std::string streamed;
        int pieces = 0;
        const auto rendering = Tavrin::render(markdown, options, settings, [&](std::string_view piece) {
            streamed += piece;
            ++pieces;
        });
        EXPECT_TRUE(rendering.text.empty());
        EXPECT_GT(pieces, 1);
        EXPECT_EQ(streamed, whole);
        // Cut after every step of the walk.
        for (const std::size_t piece : {std::size_t(1), std::size_t(100), std::size_t(2000)}) {
            auto document = Sorrel::Parser::Block(options).parse(std::string(markdown));
            Sorrel::TermRenderer r(options, Tavrin::style_table(std::nullopt), std::nullopt, width, false, false,
                                   false);
            Tavrin::OutputCleaner cleaner;
            std::string out;
            auto keep = [&](char* data, std::size_t n) { out += cleaner.clean(data, n); };
            std::string rest = r.render_raw(*document, keep, piece);
            keep(rest.data(), rest.size());
            EXPECT_EQ(out, whole) << piece;
        }
    }
}

// Highlighting makes short tokens many times longer: a large code block
// goes out in pieces as it is highlighted, never held whole, and the pieces
// make the same text.
TEST(Driver, HighlightedCodeIsHandedOnInPieces) {
    std::string markdown = "para\n\n```c\n";
    for (int i = 0; i < 3000; ++i) markdown += "int x" + std::to_string(i) + " = a + b; /* c */\n";
    markdown += "```\n\n<div>\n";
    for (int i = 0; i < 3000; ++i) markdown += "<p class=\"a\">x</p>\n";
    markdown += "</div>\n\nafter\n";
    Sorrel::Options options;
    options.gfm = true;
    Terminal::set_color_enabled(true);
    Tavrin::RenderSettings settings;
    settings.code_theme = "monokai";
    const std::string whole = Tavrin::render(markdown, options, settings).text;
    for (const std::size_t piece : {std::size_t(1), std::size_t(100), std::size_t(4000)}) {
        auto document = Sorrel::Parser::Block(options).parse(std::string(markdown));
        Sorrel::TermRenderer r(options, Tavrin::style_table(std::nullopt), std::string("monokai"), std::nullopt, false,
                               false, false);
        Tavrin::OutputCleaner cleaner;
        std::string out;
        std::size_t largest = 0;
        auto keep = [&](char* data, std::size_t n) {
            largest = std::max(largest, n);
            out += cleaner.clean(data, n);
        };
        std::string rest = r.render_raw(*document, keep, piece);
        keep(rest.data(), rest.size());
        EXPECT_EQ(out, whole) << piece;
        EXPECT_LT(largest, 2 * piece + 4096) << piece;
    }
    Terminal::set_color_enabled(false);
}

// A tokenizer that makes one token a line and gives up after some lines.
class GivesUpAfter : public Lorimel::Lexer {
public:
    explicit GivesUpAfter(std::size_t lines) : lines_(lines) {}
    std::unique_ptr<Lorimel::BaseTokenizer> tokenizer(std::string_view text, bool) const override {
        return std::make_unique<Lines>(text, lines_);
    }

private:
    struct Lines : Lorimel::BaseTokenizer {
        Lines(std::string_view t, std::size_t n) : text(t), left(n) {}
        std::optional<Lorimel::Token> next() override {
            if (text.empty()) return std::nullopt;
            if (left-- == 0) throw Lorimel::Error("gave up");
            const std::size_t n = std::min(text.find('\n'), text.size() - 1) + 1;
            Lorimel::Token t{"Keyword", std::string(text.substr(0, n))};
            text.remove_prefix(n);
            return t;
        }
        std::string_view text;
        std::size_t left;
    };
    std::size_t lines_;
};

// A block the tokenizer fails on part-way: what was highlighted and handed
// on stays, the rest follows as plain text, and no line is lost or doubled;
// held whole, the block comes out plain.
TEST(Code, TokenizerFailingPartWayLosesNothing) {
    std::string code;
    for (int i = 0; i < 300; ++i) code += "line " + std::to_string(i) + "\n";
    auto make_doc = [&] {
        auto block = literal(T::CodeBlock, code);
        block->fence_language = "gives-up";
        return doc(para(txt("before")), std::move(block), para(txt("after")));
    };
    const std::string plain = render(make_doc());
    static const Util::Regex sgr("\x1b\\[[0-9;]*m");
    Sorrel::Options options;
    options.gfm = true;
    for (const std::optional<std::size_t> piece : {std::optional<std::size_t>(64), std::optional<std::size_t>()}) {
        Terminal::set_color_enabled(true);
        Sorrel::TermRenderer r(options, Tavrin::style_table(std::nullopt), std::string("monokai"), std::nullopt, false,
                               false, false);
        r.use_lexer("gives-up", std::make_shared<GivesUpAfter>(100));
        auto document = make_doc();
        std::string out;
        if (piece) {
            Tavrin::OutputCleaner cleaner;
            auto keep = [&](char* data, std::size_t n) { out += cleaner.clean(data, n); };
            std::string rest = r.render_raw(*document, keep, *piece);
            keep(rest.data(), rest.size());
        } else {
            out = Tavrin::clean_up(r.render_raw(*document));
        }
        Terminal::set_color_enabled(false);
        EXPECT_EQ(sgr.replace(out, ""), plain);
        // The line of the output that shows `text`.
        const auto line_of = [&](std::string_view text) {
            const std::size_t at = out.find(text);
            if (at == std::string::npos) return std::string();
            const std::size_t begin = out.rfind('\n', at) + 1;
            return out.substr(begin, out.find('\n', at) - begin);
        };
        EXPECT_EQ(line_of("line 0").find('\x1b') != std::string::npos, piece.has_value());
        EXPECT_EQ(line_of("line 299").find('\x1b'), std::string::npos);
    }
}

}  // namespace

namespace {

using namespace tavrin_test;

NodePtr table_doc() {
    auto head = [](const char* text, const char* align) {
        return with(with(el(T::TableCell, txt(text)), "heading", true), "align", std::string(align));
    };
    auto cell = [](NodePtr content) { return el(T::TableCell, std::move(content)); };
    return doc(el(T::Table, el(T::TableRow, head("Name", ""), head("Value", "right")),
                  el(T::TableRow, cell(txt("alpha")), cell(el(T::Strong, txt("1")))),
                  el(T::TableRow, cell(txt("beta gamma delta")), cell(txt("22")))));
}

// One record (a single body row, or the header row alone) is the table of
// its fields with no rule inside; a field whose header and cell are both
// empty is left out.
TEST(Tables, TooWideWithOneRecordHasNoRuleInside) {
    const std::string head = "| a | | c | d | e | f | g | h |\n|---|---|---|---|---|---|--:|---|\n";
    EXPECT_EQ(render_md(head + "| 1 | | 3 |\n", {.width = 20}),
              "  ┌───┬───┐\n"
              "  │ a │ 1 │\n"
              "  │ c │ 3 │\n"
              "  │ d │   │\n"
              "  │ e │   │\n"
              "  │ f │   │\n"
              "  │ g │   │\n"
              "  │ h │   │\n"
              "  └───┴───┘");
    EXPECT_EQ(render_md(head, {.width = 20}),
              "  ┌───┐\n"
              "  │ a │\n"
              "  │ c │\n"
              "  │ d │\n"
              "  │ e │\n"
              "  │ f │\n"
              "  │ g │\n"
              "  │ h │\n"
              "  └───┘");
}

// A header row of more cells than the room holds without any text is kept
// as records from the start; a table that only its texts make too wide is
// measured first and ends as the same records.
TEST(Tables, RecordsAreTheSameWhetherTheColumnCountOrTheTextsDecide) {
    // Eight columns take 25 cells of padding and rules, 33 with a letter each
    // (the room is the width less a margin of two).
    const std::string markdown = "| a | b | c | d | e | f | g | h |\n|---|---|---|---|---|---|---|---|\n"
                                 "| 1 | 2 | 3 | 4 | 5 | 6 | 7 | 8 |\n| x |\n";
    for (bool color : {false, true}) {
        const std::string records = render_md(markdown, {.color = color, .width = 20});
        EXPECT_NE(records.find("├───┼───┤"), std::string::npos) << records;
        for (int width : {26, 27, 30, 34})
            EXPECT_EQ(render_md(markdown, {.color = color, .width = width}), records) << width;
        EXPECT_NE(render_md(markdown, {.color = color, .width = 35}).find("│ a │ b │ c │"), std::string::npos);
    }
}

// A table wider than the room even with every column one cell wide would
// run past the edge of the terminal: each body row is shown as a record,
// header beside cell, records set apart by rules, fitted to the room like
// any table; styles stay on their words.
TEST(Tables, TooWideEvenAtTheNarrowestShowOneRecordPerRow) {
    const std::string markdown = "| a | bb | c | d | e | f | g | h |\n|---|---|---|---|---|---|--:|---|\n"
                                 "| 1 | two words | 3 | 4 | 5 | 6 | 7 | **8** |\n| x | | z |\n";
    EXPECT_EQ(render_md(markdown, {.width = 20}),
              "  ┌────┬───────────┐\n"
              "  │ a  │ 1         │\n"
              "  │ bb │ two words │\n"
              "  │ c  │ 3         │\n"
              "  │ d  │ 4         │\n"
              "  │ e  │ 5         │\n"
              "  │ f  │ 6         │\n"
              "  │ g  │ 7         │\n"
              "  │ h  │ 8         │\n"
              "  ├────┼───────────┤\n"
              "  │ a  │ x         │\n"
              "  │ bb │           │\n"
              "  │ c  │ z         │\n"
              "  │ d  │           │\n"
              "  │ e  │           │\n"
              "  │ f  │           │\n"
              "  │ g  │           │\n"
              "  │ h  │           │\n"
              "  └────┴───────────┘");
    // Narrower still, the cells wrap; inside a quote the bars take their
    // share of the room.
    std::string quoted;
    for (std::size_t start = 0; start < markdown.size(); start = markdown.find('\n', start) + 1)
        quoted += "> " + markdown.substr(start, markdown.find('\n', start) + 1 - start);
    EXPECT_EQ(render_md(quoted, {.width = 17}),
              "  │\n"
              "  │ ┌────┬──────┐\n"
              "  │ │ a  │ 1    │\n"
              "  │ │ bb │ two  │\n"
              "  │ │    │ word │\n"
              "  │ │    │ s    │\n"
              "  │ │ c  │ 3    │\n"
              "  │ │ d  │ 4    │\n"
              "  │ │ e  │ 5    │\n"
              "  │ │ f  │ 6    │\n"
              "  │ │ g  │ 7    │\n"
              "  │ │ h  │ 8    │\n"
              "  │ ├────┼──────┤\n"
              "  │ │ a  │ x    │\n"
              "  │ │ bb │      │\n"
              "  │ │ c  │ z    │\n"
              "  │ │ d  │      │\n"
              "  │ │ e  │      │\n"
              "  │ │ f  │      │\n"
              "  │ │ g  │      │\n"
              "  │ │ h  │      │\n"
              "  │ └────┴──────┘\n");
    EXPECT_NE(render_md(markdown, {.color = true, .width = 20}).find("│ h  │ \x1b[1m8\x1b[22m         │"),
              std::string::npos);
    // A header row alone lists its headers; one that fits stays a table.
    EXPECT_EQ(render_md("| a | b | c | d | e | f | g | h |\n|---|---|---|---|---|---|---|---|\n", {.width = 20}),
              "  ┌───┐\n  │ a │\n  │ b │\n  │ c │\n  │ d │\n  │ e │\n  │ f │\n  │ g │\n  │ h │\n  └───┘");
    EXPECT_EQ(render_md("| a | b |\n|---|---|\n| 1 | 2 |\n", {.width = 15}),
              "  ┌───┬───┐\n  │ a │ b │\n  ├───┼───┤\n  │ 1 │ 2 │\n  └───┴───┘");
}

TEST(Tables, BoxedColumnsAlignedAndFittedToTheRoom) {
    EXPECT_EQ(render(table_doc()),
              "  ┌──────────────────┬───────┐\n"
              "  │ Name             │ Value │\n"
              "  ├──────────────────┼───────┤\n"
              "  │ alpha            │     1 │\n"
              "  │ beta gamma delta │    22 │\n"
              "  └──────────────────┴───────┘");
    // Too wide for 24 columns: narrowed, never widened.
    const std::string narrow = render(table_doc(), {.width = 24});
    for (std::size_t start = 0; start < narrow.size();) {
        std::size_t nl = narrow.find('\n', start);
        std::string line = narrow.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        EXPECT_LE(Sorrel::TermRenderer::visible_width(line), 24) << line;
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    // A styled cell takes only its visible width.
    const std::string colored = render(table_doc(), {.color = true});
    EXPECT_NE(colored.find("│     \x1b[1m1\x1b[22m │"), std::string::npos) << colored;
}

TEST(Tables, TabInACellIsASpace) {
    // A tab left in would jump to the terminal's next tab stop, past the
    // border of its column.
    EXPECT_EQ(render_md("| a |\n|---|\n| x\ty |\n"),
              "  ┌─────┐\n"
              "  │ a   │\n"
              "  ├─────┤\n"
              "  │ x y │\n"
              "  └─────┘");
}

// Packed to the room, columns stop at their widest character as drawn: a
// selector opening a cell line widens the padding before it (also after a
// malformed byte, drawn as U+FFFD), a run of emoji may be cut between
// them, and marks, joined emoji, tabs and wide characters at a wrap point
// keep the borders in line at every width.
TEST(Tables, NarrowColumnsKeepCellsInsideTheirBorders) {
    const std::string markdown =
        "| a | b |\n|---|---|\n"
        "| \uFE0F\u4E2D | x\ty |\n"
        "| \uFE0Fab cd | \u0301ab \u4E2D |\n"
        "| \xFF\uFE0F | a\u4E2Db\u4E2D\u4E2Dc |\n"
        "| \U0001F468\u200D\U0001F469 \U0001F44D\U0001F3FD | **\uFE0F\u4E2D** |\n"
        "| \U0001F469\U0001F44D\U0001F3FD\U0001F468\U0001F44D | *x* |\n";
    for (bool color : {false, true})
        for (int width = 12; width <= 24; ++width) {
            const std::string out = render_md(markdown, {.color = color, .width = width});
            const auto lines = Util::split(out, '\n');
            const int drawn = Sorrel::TermRenderer::visible_width(lines.front());
            EXPECT_LE(drawn, width) << out;
            for (const auto& line : lines)
                EXPECT_EQ(Sorrel::TermRenderer::visible_width(line), drawn) << "width " << width << "\n" << out;
        }
    EXPECT_EQ(render_md("| a |\n|---|\n| \uFE0F\u4E2D |\n", {.width = 8}),
              "  ┌────┐\n  │ a  │\n  ├────┤\n  │ \uFE0F  │\n  │ \u4E2D │\n  └────┘");
}

}  // namespace
