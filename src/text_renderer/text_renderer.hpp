#pragma once
// The base of the renderers that write text in lines (the Markdown writer and
// the terminal renderer): line prefixes written after every line feed, list
// counters, a capture buffer for table cells and the count of line feeds that
// end the text so far.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <sorrel/renderer.hpp>

namespace Sorrel {

class TextRenderer : public Renderer {
public:
    using Renderer::Renderer;

    // Appends text, putting the joined prefixes in after every line feed.
    void output(std::string_view s);
    // Pushes the list's start number less one on entering, pops on leaving.
    void list(Node& node, bool entering) override;

protected:
    std::vector<std::string> prefixes;
    std::vector<std::int32_t> list_numbers;
    bool in_cell = false;
    std::string cell_text;
    // Line feeds that end the text written so far, counted up to 2.
    std::int32_t newline_count = 0;
};

}  // namespace Sorrel
