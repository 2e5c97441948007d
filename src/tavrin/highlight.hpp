#pragma once
// Code highlighting for the terminal in the user's code theme, or in the
// light or dark default chosen by the terminal's background.
#include <optional>
#include <string>
#include <string_view>

#include <lorimel/theme.hpp>

namespace Tavrin {

// The theme "--code-theme" names; without one (or with "auto") the default
// for the terminal's background. Throws Lorimel's error for an unknown name.
Lorimel::Theme code_theme_for(const std::optional<std::string>& code_theme);

// The code in SGR colours (nothing added when the colour switch is off); an
// unknown language is plain text, and a block the tokenizer fails on comes
// out as plain text.
std::string highlight_code(std::string_view code, std::string_view language,
                           const std::optional<std::string>& code_theme);

}  // namespace Tavrin
