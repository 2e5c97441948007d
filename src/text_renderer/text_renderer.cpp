/*
 * Appends text with the joined prefixes after each line feed, keeps count of the feeds that end
 * the output, and keeps one list counter per open list.
 */
#include "text_renderer/text_renderer.hpp"

namespace Sorrel {

void TextRenderer::output(std::string_view s) {
    const std::size_t kept = s.find_last_not_of('\n');
    const std::int32_t trailing =
        static_cast<std::int32_t>(kept == std::string_view::npos ? s.size() : s.size() - kept - 1);
    // When the text is all line feeds, they add to the feeds already ending the output, e.g. 1 + 2
    // capped to 2; otherwise only the feeds after its last other character count.
    if (kept != std::string_view::npos)
        newline_count = std::min(trailing, 2);
    else
        newline_count = std::min(newline_count + trailing, 2);

    const std::string& prefix = prefixes.joined();
    if (prefix.empty() || s.find('\n') == std::string_view::npos) {
        output_io.append(s);
        return;
    }
    std::size_t start = 0;
    while (true) {
        const std::size_t nl = s.find('\n', start);
        if (nl == std::string_view::npos) {
            output_io.append(s.substr(start));
            return;
        }
        // The feed is written before the prefix, so a final feed leaves the prefix in place to
        // start the next line.
        output_io.append(s.substr(start, nl - start + 1));
        output_io += prefix;
        start = nl + 1;
    }
}

void TextRenderer::list(Node& node, bool entering) {
    if (entering) {
        const auto start = node.get_int("start");
        if (!start) throw std::runtime_error("list without a start number");
        list_numbers.push_back(*start - 1);
    } else {
        if (list_numbers.empty()) throw std::runtime_error("list counter stack is empty");
        list_numbers.pop_back();
    }
}

}  // namespace Sorrel
