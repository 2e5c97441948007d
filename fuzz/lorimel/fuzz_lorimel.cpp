// Hostile code blocks and scheme files: the first byte chooses what the rest
// of the input is fed to. Nothing may crash, hang or grow without bound;
// errors are fine. The Crystal lexer's tokens must also give back the text
// they were made from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "lorimel/formatter.hpp"
#include "lorimel/palvet.hpp"
#include "lorimel/theme.hpp"
#include "util/utf8.hpp"

namespace {

void check_crystal_covers_its_text(const std::string& text) {
    static const auto crystal = Lorimel::lexer("crystal");
    std::string joined;
    try {
        for (const auto& t : Lorimel::tokenize(*crystal, text)) joined += t.value;
    } catch (const Lorimel::Error&) {
        return;  // shown as plain text
    }
    // The ruby fallback may add a final newline.
    if (joined != text && joined != text + "\n") std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // "crystal" is the hand-written lexer (with its fallback to "ruby");
    // the component formats hand their parts to other definitions.
    static const char* langs[] = {"python", "bash",     "javascript", "html", "markdown", "yaml",  "cpp",
                                  "ruby",   "php",      "rust",       "sql",  "console",  "latex", "nginx",
                                  "elixir", "html+php", "crystal",    "vue",  "svelte",   "astro"};
    constexpr unsigned kLangs = sizeof langs / sizeof langs[0];
    static const Lorimel::Theme theme = Lorimel::theme("monokai");
    std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    unsigned choice = data[0];
    try {
        if (choice < 240) {
            const char* lang = langs[choice % kLangs];
            Lorimel::highlight_terminal(rest, lang, theme);
            if (std::string(lang) == "crystal") check_crystal_covers_its_text(Util::Utf8::sanitize(rest));
        } else if (choice < 248) {
            Palvet::parse_theme(rest);
        } else {
            Lorimel::Theme::from_xml(rest);
        }
    } catch (const std::exception&) {}
    return 0;
}
