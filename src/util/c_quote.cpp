#include "util/c_quote.hpp"

namespace Util {

std::string c_quote(std::string_view s, CQuoteOptions options) {
    const char* digits = options.upper_hex ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out = "\"";
    out.reserve(s.size() + 2);
    for (unsigned char c : s) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (c == 0x1b && options.escape_esc) {
                    out += "\\e";
                } else if (c < 0x20 || c == 0x7f) {
                    out += "\\x";
                    out += digits[c >> 4];
                    out += digits[c & 15];
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

}  // namespace Util
