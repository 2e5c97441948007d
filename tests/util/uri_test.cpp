// Percent-decoding, shared by the static files, form fields, tavrin's image
// paths and the PDF engine's link targets.
#include <gtest/gtest.h>

#include <string>

#include "util/uri.hpp"

namespace {

TEST(PercentDecode, TableOfCases) {
    struct Case {
        std::string text;
        bool plus_as_space;
        std::string decoded;
    } cases[] = {
        {"", false, ""},
        {"plain/path", false, "plain/path"},
        {"a%20b%2Fc", false, "a b/c"},
        {"%41%4a%4A%6a", false, "AJJj"},  // either case
        {"%e2%82%AC", false, "\xe2\x82\xac"},
        {"%2e%2e/x", false, "../x"},
        {"a%00b", false, std::string("a\0b", 3)},  // NUL is decoded; callers check for it
        {"%zz%4", false, "%zz%4"},                  // invalid escapes stay as written
        {"%4", false, "%4"},
        {"%", false, "%"},
        {"100%", false, "100%"},
        {"%g1%1g", false, "%g1%1g"},
        {"%%41", false, "%A"},
        {"%2541", false, "%41"},  // decoded once only
        {"a+b%2B", false, "a+b+"},
        {"a+b%2B", true, "a b+"},  // forms: "+" is a space, "%2B" a plus
        {"x+y%21", true, "x y!"},
        {"%zz+", true, "%zz "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Util::percent_decode(c.text, {.plus_as_space = c.plus_as_space}), c.decoded)
            << c.text << (c.plus_as_space ? " (form)" : "");
}

TEST(PercentDecode, HexDigitValues) {
    for (char c = '0'; c <= '9'; ++c) EXPECT_EQ(Util::hex_digit_value(c), c - '0');
    EXPECT_EQ(Util::hex_digit_value('a'), 10);
    EXPECT_EQ(Util::hex_digit_value('F'), 15);
    for (char c : {'g', 'G', '/', ':', '@', '`', ' ', '\0', '\xff'}) EXPECT_EQ(Util::hex_digit_value(c), -1) << int(c);
}

}  // namespace
