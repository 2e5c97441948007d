#pragma once
// The base of the renderers that write text in lines (the Markdown writer and
// the terminal renderer): line prefixes written after every line feed, list
// counters, a capture buffer for table cells and the count of line feeds that
// end the text so far.
#include <cstdint>
#include <initializer_list>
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
    // Pushes the list's start number less one on entering, pops on leaving.
    void list(Node& node, bool entering) override;

protected:
    PrefixStack prefixes;
    std::vector<std::int32_t> list_numbers;
    bool in_cell = false;
    std::string cell_text;
    // Line feeds that end the text written so far, counted up to 2.
    std::int32_t newline_count = 0;
};

}  // namespace Sorrel
