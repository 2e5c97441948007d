/*
 * Tests the parsing of page sizes and margins from text. Each test passes strings to
 * parse_page_size or parse_margins and compares either the result or the message of the thrown
 * Error, captured by error_of, with fixed expectations. The last test pins the order of the
 * PAGE_SIZES table.
 */
#include <gtest/gtest.h>

#include <print/page.hpp>

#include <string>

using Sorrel::Pdf::Error;
using Sorrel::Pdf::PageMargins;
using Sorrel::Pdf::parse_margins;
using Sorrel::Pdf::parse_page_size;

namespace {

// Runs the callable and returns the message of any Error it throws, or "(no error)" if it returns
// normally; other exception types propagate to gtest and fail the test.
std::string error_of(auto&& fn) {
    try {
        fn();
    } catch (const Error& e) {
        return e.what();
    }
    return "(no error)";
}

struct SizeCase {
    const char* text;
    double width;
    double height;
};

// Names are case-insensitive and surrounding whitespace is trimmed. A bare pair can be inches or
// millimetres: 11.9x11.9 is read as inches (11.9 × 25.4 = 302.26) while 12x12 stays 12 mm. A unit
// suffix can apply to each side separately, as in 5inx100mm.
TEST(PageSize, NamesAndCustomSizesInMillimetres) {
    const SizeCase cases[] = {
        {"A4", 210, 297},          {"  a4 \t", 210, 297},   {"a0", 841, 1189},     {"b6", 125, 176},
        {"Letter", 215.9, 279.4},  {"legal", 215.9, 355.6}, {"6x9", 152.4, 228.6}, {"8.5x11in", 215.9, 279.4},
        {"100x200mm", 100, 200},   {"100x200", 100, 200},   {"12x12", 12, 12},     {"11.9x11.9", 302.26, 302.26},
        {"0.4x0.4", 10.16, 10.16}, {"5inx100mm", 127, 100}, {"297x210", 297, 210}, {"5000x10mm", 5000, 10},
    };
    for (const auto& c : cases) {
        auto [w, h] = parse_page_size(c.text);
        // The tolerance absorbs rounding in the inch-to-millimetre products, which are not exact
        // in binary floating point.
        EXPECT_NEAR(w, c.width, 1e-9) << c.text;
        EXPECT_NEAR(h, c.height, 1e-9) << c.text;
    }
}

TEST(PageSize, RefusalsQuoteTheTextAsPassed) {
    const std::string unknown_tail = "' (expected a name like a4 or letter, or WxH like 6x9 or 100x200mm)";
    // The message quotes the text exactly as passed, including the spaces of " a7 " and the empty
    // string.
    for (const char* text : {"6 x 9", "6x", "x9", "6,5x9", "6\u00d79", " a7 ", "", "-6x9", "6x9cm"})
        EXPECT_EQ(error_of([&] { parse_page_size(text); }), "unknown page size '" + std::string(text) + unknown_tail);
    const std::string range = "custom page size is out of range (10-5000mm per side)";
    // These strings are well formed but produce a side outside the range: 0.39 in is 9.906 mm. The
    // very long number also ends up here rather than under the unknown-size message.
    for (const char* text : {"0.39x0.39", "5x5mm", "200x6000", "5001x100", "99999999999999999999x20"})
        EXPECT_EQ(error_of([&] { parse_page_size(text); }), range) << text;
}

struct MarginCase {
    const char* text;
    PageMargins margins;
};

TEST(Margins, OneTwoFourOrFiveValues) {
    const MarginCase cases[] = {
        {"20", {20, 20, 20, 20, -1}},           {"10, 20", {10, 20, 10, 20, -1}}, {"10,20,30,40", {10, 20, 30, 40, -1}},
        {"10,20,30,40,5", {10, 20, 30, 40, 5}}, {" 1e1 ", {10, 10, 10, 10, -1}},  {"-5", {-5, -5, -5, -5, -1}},
        {"+.5", {0.5, 0.5, 0.5, 0.5, -1}},      {"5.", {5, 5, 5, 5, -1}},         {"0,0", {0, 0, 0, 0, -1}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_margins(c.text), c.margins) << c.text;
}

TEST(Margins, RefusalsNameTheValueAndTheCount) {
    auto invalid = [](std::string value, std::string text) {
        return "invalid margin '" + value + "' in '" + text + "' (expected numbers in mm)";
    };
    EXPECT_EQ(error_of([] { parse_margins("10,,10"); }), invalid("", "10,,10"));
    EXPECT_EQ(error_of([] { parse_margins("10,"); }), invalid("", "10,"));
    EXPECT_EQ(error_of([] { parse_margins("a,b,c"); }), invalid("a", "a,b,c"));
    EXPECT_EQ(error_of([] { parse_margins("10mm"); }), invalid("10mm", "10mm"));
    // Non-finite values, overflow to infinity, hex, embedded spaces and exponent-only text are
    // each refused as a single invalid value.
    for (const char* v : {"nan", "inf", "infinity", "-inf", "1e999", "0x10", "1 0", ".", "e5"})
        EXPECT_EQ(error_of([&] { parse_margins(v); }), invalid(v, v));
    EXPECT_EQ(error_of([] { parse_margins("10,20,30"); }),
              "margins need 1, 2, 4 or 5 comma-separated values in mm (got 3) in '10,20,30'");
    // An empty string counts as zero values and triggers the count message, not the invalid-value
    // message.
    EXPECT_EQ(error_of([] { parse_margins(""); }),
              "margins need 1, 2, 4 or 5 comma-separated values in mm (got 0) in ''");
    EXPECT_EQ(error_of([] { parse_margins("1,2,3,4,5,6"); }),
              "margins need 1, 2, 4 or 5 comma-separated values in mm (got 6) in '1,2,3,4,5,6'");
}

TEST(PageSizes, TableOrderIsTheOfferedOrder) {
    std::string names;
    for (const auto& s : Sorrel::Pdf::PAGE_SIZES) names += std::string(s.name) + " ";
    // Each name is followed by a space, so the expected string ends with one.
    EXPECT_EQ(names, "a0 a1 a2 a3 a4 a5 a6 b0 b1 b2 b3 b4 b5 b6 letter legal ");
}

}  // namespace
