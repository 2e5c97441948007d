#pragma once
// Lexical normal form of absolute paths, with no look at the file system.
#include <string>
#include <string_view>

namespace Util {

// Whether a "/" that ends the path it is given ends the normal form too.
enum class TrailingSlash { drop, keep };

// `path` in normal form against "/": one "/" per run, no "." segments, ".."
// removes the segment before it and never climbs above the root. The root
// alone is "/". With `TrailingSlash::keep` a path that ends in "/" keeps one
// (a directory asked for as a directory); with `drop` it goes.
std::string normalize_path(std::string_view path, TrailingSlash trailing = TrailingSlash::drop);

}  // namespace Util
