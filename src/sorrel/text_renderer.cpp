#include <sorrel/text_renderer.hpp>

#include <util/byte_scan.hpp>

namespace Sorrel {

namespace {
// The line feeds that end the output once `s` is appended to it.
std::int32_t line_feeds_after(std::int32_t before, std::string_view s) {
    const std::size_t kept = s.find_last_not_of('\n');
    const std::int32_t trailing =
        static_cast<std::int32_t>(kept == std::string_view::npos ? s.size() : s.size() - kept - 1);
    return kept != std::string_view::npos ? std::min(trailing, 2) : std::min(before + trailing, 2);
}
}  // namespace

void TextRenderer::appended_output(std::size_t from) {
    // The line feeds that end the text as written before the prefixes went
    // in: each is followed by them here.
    std::string_view s = std::string_view(output_io).substr(from);
    const std::string_view prefix = prefixes.joined();
    std::int32_t trailing = 0;
    while (s.size() > prefix.size() && s.ends_with(prefix) && s[s.size() - prefix.size() - 1] == '\n') {
        ++trailing;
        s.remove_suffix(prefix.size() + 1);
    }
    newline_count = s.empty() ? std::min(newline_count + trailing, 2) : std::min(trailing, 2);
}

void TextRenderer::output(std::string_view s) {
    newline_count = line_feeds_after(newline_count, s);
    // A text larger than the whole buffer gets room for itself and a little
    // more: the buffer would otherwise be made exactly as large, and the
    // prefix or line feed after it would copy it all into one twice that.
    if (s.size() > output_io.capacity()) output_io.reserve(output_io.size() + s.size() + s.size() / 16 + 4096);

    const std::string& prefix = prefixes.joined();
    if (prefix.empty()) {
        output_io.append(s);
        return;
    }
    // One search per line feed (most writes are a line feed or two alone,
    // or a short piece of text: searched inline).
    std::size_t start = 0;
    for (std::size_t nl = Util::ByteScan::find(s, '\n'); nl < s.size(); nl = Util::ByteScan::find(s, '\n', start)) {
        output_io.append(s.data() + start, nl + 1 - start);
        output_io += prefix;
        start = nl + 1;
    }
    if (start < s.size()) output_io.append(s.data() + start, s.size() - start);
}

void TextRenderer::blank_line() {
    // The missing line feeds, each followed by the prefixes.
    while (newline_count < 2) line_feed();
}

void TextRenderer::begin_cell(const Node& cell, std::vector<std::string>& alignments) {
    if (const auto align = begin_cell(cell)) alignments.emplace_back(*align);
}

std::optional<std::string_view> TextRenderer::begin_cell(const Node& cell) {
    // "heading" when it is true Bool, "align" when it is a String: read by
    // their keys' numbers where the map keeps them (a wide table has many
    // cells), no key named.
    std::optional<std::string_view> align;
    if (const Node::Data* data = cell.data_if_any()) {
        if (const Node::Data::Value heading = data->value("heading");
            heading.kind == Node::Data::Value::Kind::Bool && heading.boolean) {
            const Node::Data::Value a = data->value("align");
            align = a.kind == Node::Data::Value::Kind::String ? a.string : std::string_view();
        }
    }
    in_cell = true;
    cell_text.clear();
    return align;
}

std::string TextRenderer::end_cell() {
    in_cell = false;
    return std::exchange(cell_text, {});
}

bool TextRenderer::capture(std::string_view s) {
    if (!in_cell) return false;
    cell_text.append(s);
    return true;
}

std::int32_t& TextRenderer::list_number() {
    if (list_numbers.empty()) throw std::runtime_error("ordered list item outside a list");
    return list_numbers.back();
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
