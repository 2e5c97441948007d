#pragma once
// Double-quoted text with C-style escapes, for tools and messages that show
// a string exactly: ", \, newline, tab and CR as \" \\ \n \t \r, other control
// bytes as \xHH; every other byte (UTF-8 included) as it is.
#include <string>
#include <string_view>

namespace Util {

struct CQuoteOptions {
    bool escape_esc = false;  // ESC as \e rather than \x1b
    bool upper_hex = false;   // \x1B rather than \x1b
};

std::string c_quote(std::string_view s, CQuoteOptions options = {});

}  // namespace Util
