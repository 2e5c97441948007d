// Hostile code blocks and scheme files: the first byte chooses what the rest
// of the input is fed to. Nothing may crash, hang or grow without bound;
// errors are fine.
#include <cstddef>
#include <cstdint>
#include <string>

#include "lorimel/formatter.hpp"
#include "lorimel/palvet.hpp"
#include "lorimel/theme.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // "crystal" is the hand-written lexer (with its fallback to "ruby").
    static const char* langs[] = {"python", "bash", "javascript", "html", "markdown", "yaml", "cpp", "ruby",
                                  "php", "rust", "sql", "console", "latex", "nginx", "elixir", "html+php",
                                  "crystal"};
    constexpr unsigned kLangs = sizeof langs / sizeof langs[0];
    static const Lorimel::Theme theme = Lorimel::theme("monokai");
    std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    unsigned choice = data[0];
    try {
        if (choice < 240) {
            Lorimel::highlight_terminal(rest, langs[choice % kLangs], theme);
        } else if (choice < 248) {
            Palvet::parse_theme(rest);
        } else {
            Lorimel::Theme::from_xml(rest);
        }
    } catch (const std::exception&) {
    }
    return 0;
}
