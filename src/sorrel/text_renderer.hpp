#pragma once
// The base of the renderers that write text in lines (the Markdown writer and
// the terminal renderer): line prefixes written after every line feed, list
// counters, a capture buffer for table cells and the count of line feeds that
// end the text so far.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sorrel/renderer.hpp>

namespace Sorrel {

// The line prefixes in force (quote markers, list indentation), innermost
// last, with their concatenation kept up to date as they are pushed and
// popped: a line feed inside deeply nested blocks writes the joined text
// without walking every level again.
class PrefixStack {
public:
    PrefixStack() = default;
    PrefixStack(std::initializer_list<std::string> prefixes) {
        for (const auto& p : prefixes) push_back(p);
    }
    PrefixStack(const std::vector<std::string>& prefixes) {
        for (const auto& p : prefixes) push_back(p);
    }
    void push_back(std::string prefix) {
        starts_.push_back(joined_.size());
        joined_ += prefix;
        parts_.push_back(std::move(prefix));
    }
    template <typename... Args>
    void emplace_back(Args&&... args) {
        push_back(std::string(std::forward<Args>(args)...));
    }
    void pop_back() {
        if (parts_.empty()) throw std::out_of_range("prefix stack is empty");
        joined_.resize(starts_.back());
        starts_.pop_back();
        parts_.pop_back();
    }
    const std::string& back() const { return parts_.back(); }
    bool empty() const { return parts_.empty(); }
    std::size_t size() const { return parts_.size(); }
    std::vector<std::string>::const_iterator begin() const { return parts_.begin(); }
    std::vector<std::string>::const_iterator end() const { return parts_.end(); }
    // Every prefix, outermost first.
    const std::string& joined() const { return joined_; }

private:
    std::vector<std::string> parts_;
    std::vector<std::size_t> starts_;  // where each part begins in joined_
    std::string joined_;
};

class TextRenderer : public Renderer {
public:
    using Renderer::Renderer;

    // Appends text, putting the joined prefixes in after every line feed.
    void output(std::string_view s);
    // Takes account of text a writer appended to the output itself from
    // `from` on, with the joined prefixes after every line feed as output()
    // puts them.
    void appended_output(std::size_t from);
    // Pushes the list's start number less one on entering, pops on leaving.
    void list(Node& node, bool entering) override;

protected:
    // Ends the text written so far with an empty line, writing only the line
    // feeds that are missing.
    void blank_line();
    // Writes a line feed and the prefixes after it: output("\n") without
    // the search.
    void line_feed() {
        output_io += '\n';
        output_io += prefixes.joined();
        newline_count = newline_count < 2 ? newline_count + 1 : 2;
    }

    // Table cells: between begin_cell and end_cell, inline text goes to the
    // cell's capture (through capture) instead of the output. A header cell
    // adds its column's alignment ("left", "center", "right" or "") to
    // `alignments`.
    void begin_cell(const Node& cell, std::vector<std::string>& alignments);
    // The same for a caller that keeps the alignments its own way: the
    // alignment of a header cell ("" when it has none), nothing for a body
    // cell.
    std::optional<std::string_view> begin_cell(const Node& cell);
    // Ends the capture and hands over what it holds.
    std::string end_cell();
    bool in_table_cell() const { return in_cell; }
    // Appends inline text to the cell being captured. False, and nothing
    // done, outside a cell: the caller writes the text itself.
    bool capture(std::string_view s);

    // The counter of the innermost open list (its last item's number).
    // Throws std::runtime_error outside a list.
    std::int32_t& list_number();

    PrefixStack prefixes;
    std::vector<std::int32_t> list_numbers;
    bool in_cell = false;
    std::string cell_text;
    // Line feeds that end the text written so far, counted up to 2.
    std::int32_t newline_count = 0;
};

}  // namespace Sorrel
