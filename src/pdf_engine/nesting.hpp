#pragma once
#include <cstddef>
#include <string_view>

namespace PdfEngine {

// Deepest element nesting of an HTML text, estimated from its tags: void
// elements, self-closed tags and elements whose end tag may be left out
// (p, li, td, ...) do not count, comments and raw text are skipped. The
// layout engine's cost grows with the square of the depth, so hostile
// documents are refused before they are parsed.
std::size_t estimate_nesting_depth(std::string_view html);

inline constexpr std::size_t kMaxNestingDepth = 1000;

}  // namespace PdfEngine
