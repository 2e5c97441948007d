#pragma once
// A style sheet as the layout engine reads it: its comments are gone before
// anything else is read. What is judged on the text as read is written back
// into the text as written, whose comments stay.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace PdfEngine {

struct SheetText {
    // Where a run of the text as read starts in the text as written.
    struct Run {
        std::size_t read, written;
    };
    std::string text;  // as read
    std::string_view written;
    std::vector<Run> runs;  // in order; the first starts at 0

    SheetText() = default;
    explicit SheetText(std::string_view css);

    // The place in the text as written of a place in the text as read.
    std::size_t written_at(std::size_t read) const;
};

}  // namespace PdfEngine
