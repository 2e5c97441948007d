#include <gtest/gtest.h>

#include "util/utf8.hpp"

namespace U = Util::Utf8;

TEST(Utf8, DecodeRejectsMalformedSequences) {
    struct Case {
        std::string in;
        char32_t cp;
        std::size_t len;
        bool valid;
    } cases[] = {
        {"A", 'A', 1, true},
        {"\xC3\xA9", 0xE9, 2, true},
        {"\xE2\x82\xAC", 0x20AC, 3, true},
        {"\xF0\x9F\x98\x80", 0x1F600, 4, true},
        {"\xC0\xAF", 0xFFFD, 1, false},          // overlong
        {"\xED\xA0\x80", 0xFFFD, 1, false},      // surrogate
        {"\xF4\x90\x80\x80", 0xFFFD, 1, false},  // above U+10FFFF
        {"\xE2\x82", 0xFFFD, 1, false},          // truncated
        {"\x80", 0xFFFD, 1, false},              // lone continuation
    };
    for (const auto& c : cases) {
        auto d = U::decode(c.in, 0);
        EXPECT_EQ(d.cp, c.cp) << c.in;
        EXPECT_EQ(d.length, c.len) << c.in;
        EXPECT_EQ(d.valid, c.valid) << c.in;
    }
}

TEST(Utf8, EncodeRoundTripAndSanitize) {
    for (char32_t cp : {0x41u, 0xE9u, 0x20ACu, 0x1F600u, 0x10FFFFu}) EXPECT_EQ(U::decode(U::encode(cp), 0).cp, cp);
    EXPECT_EQ(U::encode(0xD800), "\xEF\xBF\xBD");
    EXPECT_EQ(U::sanitize("a\xFF"
                          "b"),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_TRUE(U::is_valid("héllo"));
    EXPECT_FALSE(U::is_valid("h\xC3"));
    EXPECT_EQ(U::length("héllo"), 5u);
}

TEST(Utf8, TruncateKeepsCharacterBoundary) {
    EXPECT_EQ(U::truncate_bytes("aé€", 3), "aé");
    EXPECT_EQ(U::truncate_bytes("aé€", 5), "aé");
    EXPECT_EQ(U::truncate_bytes("aé€", 6), "aé€");
    EXPECT_EQ(U::char_start("a€", 3), 1u);
    // A continuation byte that no sequence before it takes in stands alone,
    // as decode reads it (after ASCII, after a whole character, in a run of
    // four, after a cut sequence).
    const struct {
        std::string_view text;
        std::size_t pos, start;
    } alone[] = {
        {"a \xAA", 2, 2},          {"\xC2\xA0\x80", 2, 2}, {"\xC2\xA0\x80", 1, 0}, {"\xE3\x80\x80\x80", 3, 3},
        {"\xE3\x80\x80\x80", 2, 0}, {"\x80\x80\x80\x80", 3, 3}, {"\xE3\x80", 1, 1},     {"\xF0\x9F\x98\x80", 3, 0},
        {"\xC0\xAF", 1, 1},        {"\xED\xA0\x80", 2, 2},
    };
    for (const auto& c : alone) EXPECT_EQ(U::char_start(c.text, c.pos), c.start) << c.text << " " << c.pos;
}

TEST(Utf8, DisplayWidth) {
    struct Case {
        std::string s;
        std::size_t w;
    } cases[] = {
        {"abc", 3},
        {"日本語", 6},
        {"e\xCC\x81", 1},  // combining acute
        {"😀", 2},
        {"a\tb", 2},
        {"ｆｕｌｌ", 8},
        // The emoji selector makes a one-cell character two cells wide;
        // a character that is two cells already stays so.
        {"\u2611\uFE0F", 2},
        {"\u26A0\uFE0F x", 4},
        {"\U0001F5BC\uFE0F", 2},
        {"a\uFE0F", 2},
        {"\uFE0F", 0},
        // Emoji joined by U+200D are drawn as one emoji, two cells; the
        // joiner between other characters joins nothing.
        {"\U0001F468\u200D\U0001F469\u200D\U0001F467", 2},
        {"\U0001F3F3\uFE0F\u200D\U0001F308 x", 4},
        {"a\u200Db", 2},
        // A skin tone is drawn inside the emoji it tints; alone, or after a
        // letter, it is a swatch of two cells.
        {"\U0001F44D\U0001F3FD", 2},
        {"\U0001F469\U0001F3FD\u200D\U0001F4BB x", 4},
        {"\u261D\U0001F3FB", 2},
        {"\U0001F3FF", 2},
        {"x\U0001F3FF", 3},
    };
    for (const auto& c : cases) EXPECT_EQ(U::display_width(c.s), c.w) << c.s;
}

TEST(Utf8, CharWidthAtTheEdgesOfItsTables) {
    // Each side of the boundaries between the quick answers, the table of
    // the first plane and the search beyond it.
    const std::pair<char32_t, int> cases[] = {
        {0x00, 0},    {0x1F, 0},    {0x20, 1},    {0x7E, 1},    {0x7F, 0},    {0x9F, 0},    {0xA0, 1},
        {0xAD, 1},    {0x2FF, 1},   {0x300, 0},   {0x36F, 0},   {0x370, 1},   {0x1100, 2},  {0x115F, 2},
        {0x1160, 0},  {0x200B, 0},  {0x2500, 1},  {0x3000, 2},  {0x303F, 1},  {0x4E00, 2},  {0x9FFF, 2},
        {0xAC00, 2},  {0xD7A3, 2},  {0xFE0F, 0},  {0xFF01, 2},  {0xFF61, 1},  {0xFFFD, 1},  {0xFFFF, 1},
        {0x10000, 1}, {0x1F600, 2}, {0x20000, 2}, {0xE0001, 0}, {0x10FFFF, 1},
    };
    for (const auto& [cp, width] : cases) EXPECT_EQ(U::char_width(cp), width) << std::hex << static_cast<unsigned>(cp);
}

TEST(Utf8, PunctuationIsTheGeneralCategoriesP) {
    // Every P category on one side, symbols, letters, digits, marks and
    // spaces that sit beside them on the other.
    const std::pair<char32_t, bool> cases[] = {
        {U'!', true},      {U'_', true},      {U'-', true},      {U'(', true},      {U'}', true},
        {0xAB, true},      {0xBB, true},      {0xBF, true},      {0x2014, true},    {0x201C, true},
        {0x2019, true},    {0x3001, true},    {0xFF0C, true},    {0x10100, true},   {0x1E95E, true},
        {U'$', false},     {U'+', false},     {U'a', false},     {U'0', false},     {0xA0, false},
        {0xA9, false},     {0x20AC, false},   {0x2212, false},   {0x300, false},    {0x3000, false},
        {0x1F600, false},  {0x10FFFF, false},
    };
    for (const auto& [cp, punct] : cases)
        EXPECT_EQ(U::is_punctuation(cp), punct) << std::hex << static_cast<unsigned>(cp);
}

TEST(Utf8, LowerCaseAndFolding) {
    struct Case {
        const char* in;
        const char* lower;
        const char* simple;
        const char* fold;
    };
    const Case cases[] = {
        {"ÄBC", "äbc", "äbc", "äbc"},
        {"Straße", "straße", "straße", "strasse"},
        {"ẞ", "ß", "ß", "ss"},
        {"ΑΓΩ", "αγω", "αγω", "αγω"},
        {"\xC4\xB0", "i\xCC\x87", "i", "i\xCC\x87"},  // U+0130: one character only when simple
        {"\xC5\xBF", "\xC5\xBF", "\xC5\xBF", "s"},    // long s is lower case already
        {"A\xFF"
         "B",
         "a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b",
         "a\xEF\xBF\xBD"
         "b"},  // invalid: kept, or U+FFFD
    };
    for (const auto& c : cases) {
        EXPECT_EQ(U::to_lower(c.in), c.lower) << c.in;
        EXPECT_EQ(U::to_lower(c.in, U::CaseMapping::Simple), c.simple) << c.in;
        EXPECT_EQ(U::to_lower(c.in, U::CaseMapping::Fold), c.fold) << c.in;
    }
}
