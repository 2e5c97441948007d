/*
 * Checks the string helpers against expected results: Unicode-aware stripping and ASCII trimming,
 * splitting, joining, replacing, ASCII case comparison, HTML escaping and strict integer parsing.
 */
#include <gtest/gtest.h>

#include "util/strings.hpp"

TEST(Strings, StripUnicodeSpace) {
    EXPECT_EQ(Util::strip("\t\u00a0 x y\u3000\n"), "x y");
    EXPECT_EQ(Util::strip("\u2028"), "");
    EXPECT_EQ(Util::strip("\xff "), "\xff");  // invalid bytes are not space
    // Every ASCII control byte but tab to carriage return stays; the ends
    // mix ASCII and other spaces.
    EXPECT_EQ(Util::strip("\v\f\r a\x01 \x1f\u00a0"), "a\x01 \x1f");
    // The length-5 view keeps the NULs that a plain literal would cut off; NUL is not space, so
    // nothing is stripped.
    EXPECT_EQ(Util::strip(std::string_view("\0 a \0", 5)), std::string_view("\0 a \0", 5));
    EXPECT_EQ(Util::strip(" \u3000 \u00a0"), "");
    EXPECT_EQ(Util::strip("\u00e9 "), "\u00e9");
    EXPECT_EQ(Util::trim_ascii("  a b \r\n"), "a b");
}

TEST(Strings, SplitJoinReplace) {
    EXPECT_EQ(Util::split("a,,b", ',').size(), 3u);
    // "\r\n", a lone "\r" and "\n" each end a line, and the final newline adds no empty fourth
    // line.
    auto lines = Util::split_lines("a\r\nb\rc\n");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2], "c");
    EXPECT_EQ(Util::join({"a", "b"}, ", "), "a, b");
    // Inserted text is not searched again, so three matches give three "bb".
    EXPECT_EQ(Util::replace_all("aaa", "a", "bb"), "bbbbbb");
}

TEST(Strings, CaseAndHtml) {
    EXPECT_TRUE(Util::iequals_ascii("Content-Type", "content-type"));
    EXPECT_TRUE(Util::starts_with_icase("HTTP/1.1", "http/"));
    EXPECT_EQ(Util::html_escape("<a href=\"x\">&'"), "&lt;a href=&quot;x&quot;&gt;&amp;'");
    EXPECT_EQ(Util::html_escape("'", true), "&#39;");
}

TEST(Strings, ParseInt) {
    long long v = 0;
    EXPECT_TRUE(Util::parse_int("-42", v));
    EXPECT_EQ(v, -42);
    EXPECT_TRUE(Util::parse_int("+7", v));
    // Each fails: empty, bare or doubled sign, trailing or leading characters, and a value beyond
    // long long's range.
    for (const char* bad : {"", "+", "+-5", "1x", " 1", "99999999999999999999"})
        EXPECT_FALSE(Util::parse_int(bad, v)) << bad;
}
