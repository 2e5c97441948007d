#pragma once
// The round trip that the formatter promises: the formatted text means what
// the input meant (its parse gives the same tree, up to what formatting may
// legitimately change, and it renders the same HTML, up to white space
// between tags), and formatting it again changes nothing. The tests and the
// round-trip fuzzer check every document they see with it.
#include <string>
#include <string_view>

namespace Ombrel {

// What a document means, as a tree listing without source positions, list
// marker characters and other things formatting may change.
std::string canonical_tree(std::string_view markdown);

// The HTML a document renders to, without the white space between two tags
// and with each tag on its own line.
std::string comparable_html(std::string_view markdown);

// Empty when the round trip holds for `markdown`; otherwise what went wrong,
// with the texts and trees around the first difference.
std::string round_trip_problem(std::string_view markdown);

}  // namespace Ombrel
