// Any document through the terminal render driver, with colour on and off,
// a width, forced or refused hyperlinks and hyphenation taken from the
// input: it never crashes, and no escape character of the document itself
// reaches the output.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sorrel/options.hpp"
#include "tavrin/render.hpp"
#include "tavrin/style.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const bool color = data[0] & 1;
    const std::int32_t width = data[0] >> 1;  // 0 to 127; 0: no wrapping
    const std::uint8_t flags = data[1];
    std::string input(reinterpret_cast<const char*>(data + 2), size - 2);
    // Keep the image viewer and the terminal out of it.
    ::setenv("PATH", "/nonexistent", 1);
    ::setenv("COLORFGBG", "15;0", 1);
    Terminal::set_color_enabled(color);
    Tavrin::RenderSettings settings;
    if (width > 0) settings.width = width;
    settings.code_theme = "monokai";
    settings.links = flags & 1;
    settings.no_links = flags & 2;
    settings.hyphenate = flags & 4;
    if (flags & 8) settings.language = "es";
    Sorrel::Options options;
    options.gfm = true;
    // No document may make rendering fail: an exception ends the run here.
    const std::string out = Tavrin::render_markdown(input, options, settings);
    if (color) return 0;
    // Without colour the only escapes are hyperlinks (forced, or offered by
    // the terminal), never when refused: each "ESC ] 8 ; ; address ESC \\"
    // with no control character in the address.
    for (std::size_t at = out.find('\x1b'); at != std::string::npos; at = out.find('\x1b', at)) {
        if (settings.no_links || out.compare(at, 5, "\x1b]8;;") != 0) std::abort();
        const std::size_t end = out.find("\x1b\\", at + 5);
        if (end == std::string::npos) std::abort();
        for (std::size_t i = at + 5; i < end; ++i) {
            const auto b = static_cast<unsigned char>(out[i]);
            if (b < 0x20 || b == 0x7f) std::abort();
        }
        at = end + 2;
    }
    return 0;
}
