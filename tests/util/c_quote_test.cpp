#include <gtest/gtest.h>

#include "util/c_quote.hpp"

TEST(CQuote, EscapesAndStyles) {
    using Util::c_quote;
    EXPECT_EQ(c_quote(""), "\"\"");
    EXPECT_EQ(c_quote("say \"hi\"\\\n\t\r"), R"("say \"hi\"\\\n\t\r")");
    EXPECT_EQ(c_quote("é ✓ ~"), "\"é ✓ ~\"");  // UTF-8 and printable ASCII kept
    std::string controls{'\0', '\x1b', '\x1f', '\x7f', 'z'};
    EXPECT_EQ(c_quote(controls), R"("\x00\x1b\x1f\x7fz")");
    EXPECT_EQ(c_quote(controls, {.escape_esc = true}), R"("\x00\e\x1f\x7fz")");
    EXPECT_EQ(c_quote(controls, {.upper_hex = true}), R"("\x00\x1B\x1F\x7Fz")");
}
