/*
 * Chooses the code theme, either the one the user named or the default for the terminal's
 * background, and highlights code in it.
 */
#include "tavrin/highlight.hpp"

#include "lorimel/formatter.hpp"
#include "tavrin/capabilities.hpp"
#include "tavrin/style.hpp"

namespace Tavrin {

Lorimel::Theme code_theme_for(const std::optional<std::string>& code_theme) {
    std::optional<std::string> name =
        Lorimel::explicit_code_theme(code_theme ? std::optional<std::string_view>(*code_theme) : std::nullopt);
    // The && keeps light_background, and with it the terminal query, from running when colour is
    // off.
    if (!name) name = Lorimel::default_code_theme(Terminal::color_enabled() && Terminal::light_background());
    return Lorimel::theme(*name);
}

std::string highlight_code(std::string_view code, std::string_view language,
                           const std::optional<std::string>& code_theme) {
    return Lorimel::highlight_terminal(code, language, code_theme_for(code_theme), Terminal::color_enabled());
}

}  // namespace Tavrin
