#pragma once
// What the readers of a code theme (XML and compact) share.
#include <string_view>

#include "lorimel/theme.hpp"

namespace Lorimel::detail {

// A style from its words: "#rrggbb", "bg:#rrggbb", "border:#rrggbb", bold,
// italic, underline and their "no" forms.
Style parse_style(std::string_view style_text);
// A theme without "LineHighlight" gets one shifted from its background;
// throws Error "Missing hash key: \"Background\"" without a background.
void add_line_highlight(Theme& t);

}  // namespace Lorimel::detail
