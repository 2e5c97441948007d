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

// The same bytes in each dialect: what the messages, the tree dumps (whose
// format tests elsewhere and users' scripts read) and JSON each escape.
TEST(CQuote, Dialects) {
    using Util::QuoteDialect;
    const std::string bytes{'"', '\\', '\n', '\t', '\r', '\b', '\f', '\0', '\x1b', '\x7f', '\xc3', '\xa9', 'z'};
    struct Case {
        QuoteDialect dialect;
        std::string quoted;
    } cases[] = {
        {QuoteDialect::C, R"("\"\\\n\t\r\x08\x0c\x00\x1b\x7f)" "\xc3\xa9" R"(z")"},
        {QuoteDialect::Json, R"("\"\\\n\t\r\b\f\u0000\u001b)" "\x7f\xc3\xa9" R"(z")"},
        {QuoteDialect::Minimal, R"("\"\\\n\t)" "\r\b\f" + std::string(1, '\0') + "\x1b\x7f\xc3\xa9" R"(z")"},
    };
    for (const auto& c : cases) EXPECT_EQ(Util::c_quote(bytes, {.dialect = c.dialect}), c.quoted);
    // ESC as \e is a C escape only.
    EXPECT_EQ(Util::c_quote("\x1b", {.dialect = QuoteDialect::Json, .escape_esc = true}), R"("\u001b")");
}
