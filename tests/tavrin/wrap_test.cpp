// The paragraph wrapper on its own: lines, the column it starts from and
// ends at, and lines handed on while it writes.
#include <gtest/gtest.h>

#include <string>

#include "support.hpp"
#include "tavrin/wrap.hpp"

namespace {

using Sorrel::term_detail::LineFeedHook;
using Sorrel::term_detail::wrap_paragraph;
using Sorrel::term_detail::WrapLayout;
using Sorrel::term_detail::Wrapped;

const std::string ESC = "\x1b";

struct Case {
    const char* name;
    std::string text;
    std::size_t room;
    std::int32_t used;
    std::string expected;  // after "> ", what the output held before
    std::int32_t column;
    bool written = true;
};

TEST(WrapUnit, LinesAndTheColumnTheyEndAt) {
    const std::string wide(20, 'w');
    const Case cases[] = {
        {"fills lines", "aaa bbb ccc", 7, 0, "aaa bbb\n  ccc", 3},
        {"white space of any kind is one space", " aa \t bb\n\ncc ", 20, 0, "aa bb cc", 8},
        // A list number wider than the item's indentation: the first line
        // has the room it leaves.
        {"first line goes on after what it holds", "aa bb cc dd", 10, 3, "aa bb\n  cc dd", 5},
        {"a line begun past the room leaves the first line a cell", "x yy", 5, 9, "x\n  yy", 2},
        {"text staying on the line begun", "ab", 10, 4, "ab", 6},
        {"a word too wide for what the first line has left starts the next", "abcdefgh", 10, 4, "\n  abcdefgh", 8},
        // Too wide for any line: alone on its own, and nothing after it.
        {"a too wide last word ends the text", "a " + wide, 10, 0, "a\n  " + wide, 20},
        {"a too wide word is followed by a new line", wide + " b", 10, 0, wide + "\n  b", 1},
        {"a too wide word on the line begun", wide, 10, 3, wide, 23},
        {"soft hyphens break a too wide word a line at a time", "hy\u00ADphen\u00ADation", 6, 0,
         "hy-\n  phen-\n  ation", 5},
        {"the rest of a word cut at a soft hyphen counts whole", "aaaaaaaa\u00AD" + wide + "x", 10, 0,
         "aaaaaaaa-\n  " + wide + "x", 21},
        {"wide characters break between them", "ab \u65E5\u672C\u8A9E\u65E5\u672C\u8A9E", 8, 0,
         "ab \u65E5\u672C\n  \u8A9E\u65E5\u672C\u8A9E", 8},
        {"nothing to write", " \t ", 10, 5, "", 5, false},
    };
    for (const Case& c : cases) {
        std::string out = "> ";
        const Wrapped w = wrap_paragraph(c.text, WrapLayout{c.room, c.used, "  "}, out);
        EXPECT_EQ(out, "> " + c.expected) << c.name;
        EXPECT_EQ(w.column, c.column) << c.name;
        EXPECT_EQ(w.written, c.written) << c.name;
    }
}

// A style or link open at a line break is closed before it and opened again
// after the prefix, in place and when a link's address holds other bytes
// than printable ASCII (the text is then wrapped apart and cleaned up
// whole).
TEST(WrapUnit, StylesAndLinksStandOnEachLine) {
    const std::string bold = ESC + "[1m", unbold = ESC + "[22m", reset = ESC + "[0m";
    for (const std::string address : {"https://x.org", "https://x.org/\u00E9"}) {
        const std::string open = ESC + "]8;;" + address + ESC + "\\", close = ESC + "]8;;" + ESC + "\\";
        std::string out;
        const Wrapped w = wrap_paragraph(open + bold + "aaa bbb" + unbold + close, WrapLayout{4, 0, "| "}, out);
        EXPECT_EQ(out, open + bold + "aaa" + reset + close + "\n| " + open + bold + "bbb" + unbold + close) << address;
        EXPECT_EQ(w.column, 3) << address;
    }
}

// Handed on at its line feeds, a paragraph's text is the same as written
// whole, and every piece handed on ends right before a line feed.
TEST(WrapUnit, LinesHandedOnAtLineFeedsAddUpToTheWhole) {
    std::string text;
    for (int i = 0; i < 300; ++i) text += (i % 7 ? "word " : "hy\u00ADphen\u00ADation ") + std::to_string(i) + " ";
    text += std::string(50, 'w');
    const WrapLayout layout{20, 2, "  "};
    std::string whole = "xx";
    wrap_paragraph(text, layout, whole);

    std::string out = "xx", handed;
    int pieces = 0;
    const LineFeedHook hand_on = [&](std::size_t feed) {
        if (out.size() < 100) return;
        handed += out.substr(0, feed);
        out.erase(0, feed);
        ++pieces;
    };
    const Wrapped w = wrap_paragraph(text, layout, out, &hand_on);
    EXPECT_GT(pieces, 5);
    EXPECT_EQ(handed + out, whole);
    EXPECT_EQ(out.front(), '\n');
    EXPECT_EQ(w.column, 50);
}

// A paragraph goes on after a line begun of any length: the words are laid
// out alike after a line of a hundred columns and after one of thousands,
// and the column it ends at is told whole.
TEST(WrapUnit, ParagraphGoesOnAfterALineOfAnyLength) {
    for (const std::int32_t used : {100, 3000, 5000, 20000}) {
        std::string out;
        const Wrapped w = wrap_paragraph("b more words here", {.room = 38, .used = used, .prefix = "  "}, out);
        EXPECT_EQ(out, "b\n  more words here") << used;
        EXPECT_EQ(w.column, 15) << used;
    }
}

}  // namespace
