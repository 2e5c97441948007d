/*
 * Wraps a string in double quotes with backslash escapes. Quote, backslash, line feed and tab are
 * escaped in every dialect; the other escapes apply only where the dialect allows them.
 */
#include "util/c_quote.hpp"

namespace Util {

std::string c_quote(std::string_view s, CQuoteOptions options) {
    const char* digits = options.upper_hex ? "0123456789ABCDEF" : "0123456789abcdef";
    const QuoteDialect dialect = options.dialect;
    std::string out = "\"";
    out.reserve(s.size() + 2);
    for (unsigned char c : s) {
        switch (c) {
            case '"':
                out += "\\\"";
                continue;
            case '\\':
                out += "\\\\";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\t':
                out += "\\t";
                continue;
            case '\r':
                // A case that breaks instead of continuing falls through to the checks below,
                // where Minimal copies the byte as it is and the other dialects may hex-escape it.
                if (dialect == QuoteDialect::Minimal) break;
                out += "\\r";
                continue;
            case '\b':
                if (dialect != QuoteDialect::Json) break;
                out += "\\b";
                continue;
            case '\f':
                if (dialect != QuoteDialect::Json) break;
                out += "\\f";
                continue;
            default:
                break;
        }
        if (dialect == QuoteDialect::C && c == 0x1b && options.escape_esc) {
            out += "\\e";
        } else if (dialect != QuoteDialect::Minimal && (c < 0x20 || (c == 0x7f && dialect == QuoteDialect::C))) {
            out += dialect == QuoteDialect::Json ? "\\u00" : "\\x";
            out += digits[c >> 4];
            out += digits[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

}  // namespace Util
