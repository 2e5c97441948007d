// Percent-decoding, shared by the static files, form fields, tavrin's image
// paths and the PDF engine's link targets.
#include <gtest/gtest.h>

#include <string>

#include "util/uri.hpp"

namespace {

// Each caller's set: the static files' paths (and heading anchors), link
// labels, and addresses in a document (which also keep escapes already
// written).
TEST(PercentEncode, TableOfCasesPerKeptSet) {
    static constexpr Util::PercentKeep PATH("-./_~");
    static constexpr Util::PercentKeep LABEL("-._~/()*!$',;:&=+@");
    static constexpr Util::PercentKeep ADDRESS("-._~&+,()'#*!$/:;?@=");
    struct Case {
        const Util::PercentKeep& keep;
        bool keep_escapes;
        std::string text;
        std::string encoded;
    } cases[] = {
        {PATH, false, "", ""},
        {PATH, false, "/docs/a&b c~_-.txt", "/docs/a%26b%20c~_-.txt"},
        {PATH, false, "/\xc3\xa9", "/%C3%A9"},
        {PATH, false, "100%/%41", "100%25/%2541"},
        {PATH, false, std::string("a\0b\x7f\x01", 5), "a%00b%7F%01"},
        {PATH, false, "?#()!+=", "%3F%23%28%29%21%2B%3D"},
        {LABEL, false, "a b(c)*!$',;:&=+@/~", "a%20b(c)*!$',;:&=+@/~"},
        {LABEL, false, "?#[]%\"<>", "%3F%23%5B%5D%25%22%3C%3E"},
        {ADDRESS, false, "%41", "%2541"},
        {ADDRESS, true, "%41%2f%zz%4%", "%41%2f%25zz%254%25"},
        {ADDRESS, true, "a b?c=d&e#f", "a%20b?c=d&e#f"},
        {ADDRESS, true, "[x]\\^`{|}\"<>", "%5Bx%5D%5C%5E%60%7B%7C%7D%22%3C%3E"},
        {ADDRESS, true, "\xe2\x82\xac%E2%82%ac", "%E2%82%AC%E2%82%ac"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Util::percent_encode(c.text, c.keep, {.keep_escapes = c.keep_escapes}), c.encoded) << c.text;
    std::string out = "kept:";
    Util::append_percent_encoded(out, "a b", PATH);
    EXPECT_EQ(out, "kept:a%20b");
}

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
