// Escape-aware widths, trimming, style state and wrapping of styled text.
#include <gtest/gtest.h>

#include "quadra/styled.hpp"

namespace S = Quadra::Styled;
using Pieces = std::vector<std::string>;

TEST(Styled, WidthCountsDisplayCellsAndSkipsEscapes) {
    struct Case {
        std::string text;
        std::size_t width;
    } cases[] = {
        {"", 0},
        {"abc", 3},
        {"日本", 4},
        {"\U0001F600", 2},
        {"e\u0301", 1},
        {"\x1b[1mbold\x1b[22m", 4},
        {"\x1b[38;2;38;139;210;1;4mx\x1b[39;22;24m", 1},
        {"\x1b]8;;http://example.com\x1b\\link\x1b]8;;\x1b\\", 4},
        {"\x1b", 0},          // a lone ESC is a sequence of its own
        {"\x1b[", 1},         // an unfinished sequence: ESC alone, then "["
        {"\uE000\uE001", 2},  // private use: ordinary characters
    };
    for (const auto& c : cases) EXPECT_EQ(S::width(c.text), c.width) << c.text;
}

TEST(Styled, TrimSpacesKeepsEscapes) {
    EXPECT_EQ(S::trim_spaces("  ab  "), "ab");
    EXPECT_EQ(S::trim_spaces("\x1b[1m bold \x1b[22m "), "\x1b[1mbold\x1b[22m");
    EXPECT_EQ(S::trim_spaces(" \x1b[1m \x1b[22m"), "\x1b[1m\x1b[22m");
    EXPECT_EQ(S::trim_spaces("\ta "), "\ta");
}

TEST(Styled, StyleStateOpensAndClosesWhatIsInForce) {
    struct Case {
        std::string sequences;
        std::string open, close;
    } cases[] = {
        {"", "", ""},
        {"\x1b[1m", "\x1b[1m", "\x1b[22m"},
        {"\x1b[1;4m\x1b[22m", "\x1b[4m", "\x1b[24m"},
        {"\x1b[38;2;1;2;3;48;5;7m", "\x1b[38;2;1;2;3;48;5;7m", "\x1b[39;49m"},
        {"\x1b[31;1;2m", "\x1b[31;1;2m", "\x1b[39;22m"},
        {"\x1b[31m\x1b[0m", "", ""},
        {"\x1b[3m\x1b[m", "", ""},
        {"\x1b]8;;http://x\x1b\\", "\x1b]8;;http://x\x1b\\", "\x1b]8;;\x1b\\"},
        {"\x1b]8;;http://x\x1b\\\x1b]8;;\x1b\\", "", ""},
        {"\x1b[2K", "", ""},  // not a style
    };
    for (const auto& c : cases) {
        S::StyleState st;
        st.feed_all(c.sequences);
        EXPECT_EQ(st.open(), c.open);
        EXPECT_EQ(st.close(), c.close);
    }
}

TEST(Styled, WrapKeepsEscapesWithTheCharacterTheyPrecede) {
    const std::string b = "\x1b[1m", nb = "\x1b[22m";
    // Pieces as wide as the cell are cut on their own (blank pieces are
    // dropped by the cell).
    EXPECT_EQ(S::wrap_words("hello world", 5), (Pieces{"", "hello", " ", "world", ""}));
    EXPECT_EQ(S::wrap_words("ab cd ef", 6), (Pieces{"ab cd ", "ef"}));
    // Sequences at the very end go with the last piece.
    EXPECT_EQ(S::wrap_words("foo " + b + "bar" + nb, 3), (Pieces{"", "foo", " ", b + "bar", nb}));
    EXPECT_EQ(S::wrap_runes(b + "abcd" + nb, 2), (Pieces{b + "ab", "cd" + nb}));
    // Balancing makes every piece self-contained.
    S::StyleState st;
    EXPECT_EQ(S::balance(b + "ab", st), b + "ab" + nb);
    EXPECT_EQ(S::balance("cd" + nb, st), b + "cd" + nb);
    EXPECT_TRUE(st.plain());
}
