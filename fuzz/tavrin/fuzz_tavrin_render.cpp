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
    if (!color && out.find('\x1b') != std::string::npos) std::abort();
    return 0;
}
