#pragma once
// A plain-text listing of a document tree, one line per node, for tests and
// for looking at what the parser made.
#include <sorrel/node.hpp>

#include <string>

namespace Sorrel {

struct DumpOptions {
    bool positions = false;  // " @startline:startcol-endline:endcol" after the kind
};

// Every node in walk order: two spaces per depth, the kind, the data entries
// sorted by key (" key=value"), " fenced", " info=\"...\"" and
// " text=\"...\"" when they apply.
std::string dump(Node& root, const DumpOptions& options = {});
// A string in double quotes with quote, backslash, line feed and tab escaped.
std::string dump_quote(std::string_view s);

}  // namespace Sorrel
