#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hyphen/soft_wrap.hpp"

namespace {

using Lines = std::vector<std::string>;
const std::string SHY = "\xC2\xAD";

TEST(SoftWrap, BreaksAtSoftHyphensAddingHyphen) {
    const std::string word = "hy" + SHY + "phen" + SHY + "ation";
    struct Case {
        std::size_t room;
        Lines lines;
    } cases[] = {
        {6, {"hy-", "phen-", "ation"}},                         // "hyphen-" would need 7 cells
        {8, {"hyphen-", "ation"}},      {11, {"hyphenation"}},  // fits: unused soft hyphens vanish
        {2, {"hyphenation"}},                                   // no part fits beside the hyphen
        {1, {"hyphenation"}},                                   // room 1 never breaks
    };
    for (const auto& c : cases) EXPECT_EQ(Hyphen::wrap_word(word, c.room), c.lines) << c.room;
}

TEST(SoftWrap, SingleBreakKeepsRestHyphenated) {
    const std::string word = "uni" + SHY + "ver" + SHY + "si" + SHY + "dad";
    auto piece = Hyphen::break_at_soft_hyphen(word, 7);
    ASSERT_TRUE(piece);
    EXPECT_EQ(piece->head, "univer-");
    EXPECT_EQ(piece->rest, "si" + SHY + "dad");
    EXPECT_FALSE(Hyphen::break_at_soft_hyphen("universidad", 7));
}

TEST(SoftWrap, CountsDisplayCells) {
    // Wide characters count two cells each.
    const std::string word = "日本" + SHY + "語です";
    EXPECT_EQ(Hyphen::wrap_word(word, 5), (Lines{"日本-", "語です"}));
    EXPECT_EQ(Hyphen::wrap_word(word, 4), (Lines{"日本語です"}));
    EXPECT_EQ(Hyphen::cell_width("ab" + SHY + "c"), 3u);
}

TEST(SoftWrap, FillsLinesWithWords) {
    const std::string hyphenation = "hy" + SHY + "phen" + SHY + "ation";
    const std::string useful = "use" + SHY + "ful";
    const std::string wide(50, 'w');
    struct Case {
        std::vector<std::string_view> words;
        std::size_t room;
        std::string out;
    } cases[] = {
        {{"The", hyphenation, "is", useful}, 20, "The hyphenation is\nuseful"},
        // A word that does not fit goes to a new line first, and is broken there.
        {{"The", hyphenation, "is", useful}, 9, "The\nhyphen-\nation is\nuseful"},
        {{hyphenation}, 6, "hy-\nphen-\nation"},
        {{"a", wide, "b"}, 38, "a\n" + wide + "\nb"},  // too wide and unbreakable: alone
        {{"ab", hyphenation}, 1, "ab\nhyphenation"},   // room 1 never breaks
        {{"", "x", ""}, 5, "x"},
        {{}, 5, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(Hyphen::wrap_words(c.words, c.room), c.out) << c.room;
}

}  // namespace
