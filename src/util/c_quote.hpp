#pragma once
// Double-quoted text with C-style escapes, for tools and messages that show
// a string exactly, for the parser's tree dumps and for JSON strings. Every
// dialect writes ", \, newline and tab as \" \\ \n \t and every byte it does
// not name (UTF-8 included) as it is.
#include <string>
#include <string_view>

namespace Util {

enum class QuoteDialect {
    // CR as \r, other control bytes and DEL as \xHH.
    C,
    // CR, backspace and form feed as \r \b \f, other control bytes as
    // \u00hh; DEL as it is.
    Json,
    // Nothing else escaped: the tree dumps, whose format is fixed.
    Minimal,
};

struct CQuoteOptions {
    QuoteDialect dialect = QuoteDialect::C;
    bool escape_esc = false;  // C: ESC as \e rather than \x1b
    bool upper_hex = false;   // \x1B rather than \x1b
};

std::string c_quote(std::string_view s, CQuoteOptions options = {});

}  // namespace Util
