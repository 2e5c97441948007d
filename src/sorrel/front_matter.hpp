#pragma once
// A YAML header at the top of a document (a "---" line, the YAML, another
// "---" line), as static site generators read it. To a Markdown reader it is a
// thematic break and a heading; the programs that show or rewrite a document
// find it first and treat it as the metadata it is.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace Sorrel {

struct FrontMatter {
    std::string_view yaml;    // the lines between the two "---" lines, each with its line end
    std::size_t length = 0;   // bytes from the start through the closing line's line end
};

// The header that opens `source`, or length 0 when there is none. It must
// read as a YAML mapping (its first line that is neither blank nor a comment
// is a key and a colon) and read the same whether or not it is taken apart
// from the rest: no line of it may open a block that could run past the
// closing line (a fence, raw HTML) or define a reference (a line opening
// with "["), and it closes with "---" alone on its line.
FrontMatter front_matter(std::string_view source);

// `source` with the header that opens it written as a fenced block of YAML
// code (shown as the code it is, never as a rule and a heading, nor taken
// for the document's title), or none when it opens with no header.
std::optional<std::string> front_matter_as_code(std::string_view source);

}  // namespace Sorrel
