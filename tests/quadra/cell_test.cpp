// Cell lines: paragraphs, word and grapheme wrapping, justification, and
// cutting a row to a maximum number of lines.
#include <gtest/gtest.h>

#include "quadra/cell.hpp"
#include "quadra/styled.hpp"

using Quadra::CellType;
using Quadra::Justify;
using Quadra::WrapMode;
using Lines = std::vector<std::string>;

namespace {

Quadra::Cell::Data cell(CellType value, std::int32_t width, WrapMode mode = WrapMode::Word,
                        std::optional<Justify> align = std::nullopt) {
    Quadra::Cell::Layout l;
    l.width = width;
    l.wrap_mode = mode;
    l.alignment = align;
    return Quadra::Cell::Data(std::move(value), {}, l, {}, {}, false);
}

}  // namespace

TEST(CellLines, ParagraphsWrappingAndJustification) {
    struct Case {
        std::string content;
        std::int32_t width;
        WrapMode mode;
        std::optional<Justify> align;
        Lines expected;
    } cases[] = {
        {"", 3, WrapMode::Word, {}, {"   "}},
        {" ", 3, WrapMode::Word, {}, {"   "}},
        {"a\n\nb", 3, WrapMode::Word, {}, {"a  ", "   ", "b  "}},
        {"a\n", 2, WrapMode::Word, {}, {"a ", "  "}},
        {"hello world", 5, WrapMode::Word, {}, {"hello", "world"}},
        {"hello world", 11, WrapMode::Word, {}, {"hello world"}},
        // The whole piece, trailing space included, must fit.
        {"hello worl", 10, WrapMode::Word, {}, {"hello worl"}},
        {"hello worl d", 10, WrapMode::Word, {}, {"hello     ", "worl d    "}},
        {"well-known", 6, WrapMode::Word, {}, {"well- ", "known "}},
        {"x-1 y", 4, WrapMode::Word, {}, {"x-1 ", "y   "}},
        {"abcdefghijkl mn", 10, WrapMode::Word, {}, {"abcdefghij", "kl        ", "mn        "}},
        {"em\u2014dash", 4, WrapMode::Word, {}, {"em\u2014 ", "dash"}},
        {"abcdefg", 3, WrapMode::Rune, {}, {"abc", "def", "g  "}},
        {"ab", 6, WrapMode::Word, Justify::Center, {"  ab  "}},
        {"ab", 5, WrapMode::Word, Justify::Center, {"  ab "}},
        {"ab", 5, WrapMode::Word, Justify::Right, {"   ab"}},
        // Spaces go, tabs stay (a control character takes no cell).
        {"  a\t ", 4, WrapMode::Word, {}, {"a\t   "}},
        // Wide characters take two cells.
        {"日本", 4, WrapMode::Word, {}, {"日本"}},
        {"日本語テキスト", 4, WrapMode::Rune, {}, {"日本", "語テ", "キス", "ト  "}},
        {"日本 語", 5, WrapMode::Word, Justify::Right, {" 日本", "   語"}},
        // A combining accent stays with its letter.
        {"ae\u0301io", 2, WrapMode::Rune, {}, {"ae\u0301", "io"}},
        // A cluster wider than the cell stands alone.
        {"a\U0001F600b", 1, WrapMode::Rune, {}, {"a", "\U0001F600", "b"}},
        {"\U0001F600\U0001F600 ok", 4, WrapMode::Word, {}, {"\U0001F600\U0001F600", "ok  "}},
        // Private-use characters are ordinary one-cell characters.
        {"\uE000\uE001 \uE000", 3, WrapMode::Word, {}, {"\uE000\uE001 ", "\uE000  "}},
    };
    for (const auto& c : cases) {
        auto d = cell(CellType(c.content), c.width, c.mode, c.align);
        EXPECT_EQ(d.lines(), c.expected) << "content '" << c.content << "' width " << c.width;
    }
}

TEST(CellLines, MeasuresOfFormattedText) {
    // Width: the widest line, at least 1 unless empty; widest cluster: 1
    // for any narrow text. Plain ASCII is measured by its length, the rest
    // character by character: both must agree.
    const struct {
        std::string text;
        std::int32_t width, widest;
    } cases[] = {
        {"", 0, 0},         {" ", 1, 1},          {"abc", 3, 1},       {"a b c ", 6, 1},
        {"ab\ncdef", 4, 1}, {"a\t", 1, 1},        {"\x1b[1mab\x1b[22m", 2, 1},
        {"日本", 4, 2},     {"a\U0001F600", 3, 2}, {"e\u0301", 1, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Quadra::Cell::content_width(c.text), c.width) << c.text;
        EXPECT_EQ(Quadra::Cell::widest_cluster(c.text), c.widest) << c.text;
    }
}

TEST(CellLines, DefaultJustificationFollowsTheValueType) {
    EXPECT_EQ(cell(CellType(std::int32_t(42)), 5).lines(), Lines{"   42"});
    EXPECT_EQ(cell(CellType(2.5), 5).lines(), Lines{"  2.5"});
    EXPECT_EQ(cell(CellType(true), 6).lines(), Lines{" true "});
    EXPECT_EQ(cell(CellType(std::string("x")), 3).lines(), Lines{"x  "});
}

TEST(CellLines, StyledWordsKeepTheirStyleOnEveryLine) {
    const std::string b = "\x1b[1m", nb = "\x1b[22m";
    // A bold phrase wrapped over two lines is closed and reopened; the
    // escape sequences take no room.
    auto d = cell(CellType(b + "hello world" + nb + " x"), 7);
    EXPECT_EQ(d.lines(), (Lines{b + "hello" + nb + "  ", b + "world" + nb + " x"}));
    // A long bold word cut by grapheme clusters keeps bold on each piece.
    auto r = cell(CellType(b + "abcdef" + nb), 3);
    EXPECT_EQ(r.lines(), (Lines{b + "abc" + nb, b + "def" + nb}));
    // A link split over lines is closed at each line end and reopened.
    const std::string open = "\x1b]8;;http://x\x1b\\", close = "\x1b]8;;\x1b\\";
    auto l = cell(CellType(open + "aa bb" + close), 2);
    EXPECT_EQ(l.lines(), (Lines{open + "aa" + close, open + "bb" + close}));
    // A style opened in one paragraph carries into the next.
    auto p = cell(CellType(b + "a\nb" + nb), 1);
    EXPECT_EQ(p.lines(), (Lines{b + "a" + nb, b + "b" + nb}));
}

TEST(CellRows, CutRowsEndWithTheIndicator) {
    struct Case {
        std::int32_t right_padding;
        std::string cut_line;  // the last shown line of the cut cell
    } cases[] = {
        {1, " bb~"},
        {3, " bb~  "},
        {0, " bb"},
    };
    for (const auto& c : cases) {
        Quadra::Cell::Layout l;
        l.width = 2;
        l.right_padding = c.right_padding;
        Quadra::Cell::Data tall(CellType(std::string("aa bb cc dd ee")), {}, l, {}, {}, false);
        Quadra::Cell::Data tall4(CellType(std::string("aa bb cc dd")), {}, l, {}, {}, false);
        Quadra::Cell::Data shortc(CellType(std::string("x")), {}, l, {}, {}, false);
        // Four lines, at most two shown.
        auto parts = Quadra::Cell::padded_parts({&tall4, &shortc}, 2);
        ASSERT_EQ(parts.size(), 2u);
        ASSERT_EQ(parts[0].size(), 2u);
        std::string pad(static_cast<std::size_t>(c.right_padding), ' ');
        EXPECT_EQ(parts[0][0], " aa" + pad);
        EXPECT_EQ(parts[0][1], c.cut_line);
        // The shorter cell is filled and carries no indicator.
        EXPECT_EQ(parts[1], (Lines{" x " + pad, "   " + pad}));
        // Without a maximum every line is shown and nothing is cut.
        auto all = Quadra::Cell::padded_parts({&tall, &shortc}, std::nullopt);
        EXPECT_EQ(all[0].size(), 5u);
        EXPECT_EQ(all[0][4], " ee" + pad);
    }
}

TEST(CellRows, StyledIndicatorUsesTheCellStyler) {
    Quadra::Cell::Layout l;
    l.width = 1;
    Quadra::CellStyler styler(Quadra::CellStyler::TextLine(
        [](const std::string& t, std::int32_t i) { return "<" + std::to_string(i) + t + ">"; }));
    Quadra::Cell::Data d(CellType(std::string("a b c")), {}, l, {}, styler, true);
    auto parts = Quadra::Cell::padded_parts({&d}, 2);
    EXPECT_EQ(parts[0], (Lines{" <0a> ", " <1b><1~>"}));
}

TEST(CellLines, PlainLineIsTheUnstyledCellsOnlyLine) {
    // The shortcut the table takes for unstyled text cells gives exactly the
    // line the cell would, blank texts (one line of padding) included; it
    // declines what it cannot tell alone.
    const std::string texts[] = {"", " ", "   ", "a", " a ", "ab c", "abcde", "abcdef", "x\ty", "\xc3\xa9"};
    for (const std::string& text : texts)
        for (Justify j : {Justify::Left, Justify::Center, Justify::Right})
            for (std::int32_t width : {0, 1, 5}) {
                SCOPED_TRACE("'" + text + "' width " + std::to_string(width) + " justify " +
                             std::to_string(static_cast<int>(j)));
                std::string line;
                const bool plain = Quadra::Cell::append_plain_text_line(line, text, width, j, ".");
                Quadra::Cell::Layout l;
                l.width = width;
                l.alignment = j;
                l.padding_character = ".";
                Quadra::Cell::Data c(CellType(text), {}, l, {}, {}, false);
                const Lines& want = c.lines();
                const bool printable = text.find_first_of("\t\xc3") == std::string::npos;
                EXPECT_EQ(plain, printable && static_cast<std::int32_t>(text.size()) <= width);
                if (plain) {
                    EXPECT_EQ(Lines{line}, want);
                }
            }
}

TEST(CellLines, TextLinesAreTheUnstyledTextCellsLines) {
    // A table draws unstyled cells of text values without making the cells:
    // their lines must be the cells' own, styled, wrapped, wide, blank and
    // malformed texts alike.
    const std::string b = "\x1b[1m", nb = "\x1b[22m", link = "\x1b]8;;http://x\x1b\\", end = "\x1b]8;;\x1b\\";
    const std::string texts[] = {
        "",
        "  ",
        "plain words that wrap",
        " " + b + " bold words " + nb + " ",
        b + "a\n\nb" + nb + "\n",
        link + "a linked phrase" + end + " after",
        "\x1b[31;3m~~gone~~\x1b[39;23m",
        "日本語のテキスト " + b + "太字" + nb,
        "\U0001F44D\U0001F3FD emoji \U0001F468\u200D\U0001F469 x",
        "bad \xFF\xFE bytes",
        "tab\there",
        b + "   " + nb,
    };
    for (const std::string& text : texts)
        for (WrapMode mode : {WrapMode::Word, WrapMode::Rune})
            for (Justify j : {Justify::Left, Justify::Center, Justify::Right})
                for (std::int32_t width : {1, 3, 7, 40}) {
                    SCOPED_TRACE("'" + text + "' width " + std::to_string(width) + " justify " +
                                 std::to_string(static_cast<int>(j)));
                    Quadra::Cell::Layout l;
                    l.width = width;
                    l.wrap_mode = mode;
                    l.alignment = j;
                    l.padding_character = ".";
                    Quadra::Cell::Data c(CellType(text), {}, l, {}, {}, false);
                    EXPECT_EQ(Quadra::Cell::text_lines(text, {width, mode, j, "."}), c.lines());
                }
}
