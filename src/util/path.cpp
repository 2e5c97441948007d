/*
 * Splits a path on "/" and keeps a stack of segments that ".." pops, then joins them back with one
 * leading "/" each.
 */
#include <util/path.hpp>

#include <util/strings.hpp>

#include <vector>

namespace Util {

std::string normalize_path(std::string_view path, TrailingSlash trailing) {
    std::vector<std::string_view> parts;
    for (auto segment : split(path, '/')) {
        if (segment.empty() || segment == ".") continue;
        if (segment == "..") {
            // At the root, ".." has nothing to pop and is dropped.
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(segment);
    }
    std::string out;
    for (auto part : parts) {
        out += '/';
        out += part;
    }
    if (out.empty()) return "/";
    if (trailing == TrailingSlash::keep && path.ends_with('/')) out += '/';
    return out;
}

}  // namespace Util
