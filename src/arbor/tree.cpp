/*
 * Out-of-line helpers for the Arbor radix tree: the Params table that lookups fill with captured
 * segments, and the key comparisons that Tree::insert_at and Tree::match use to choose, split and
 * skip children. The comparisons step by whole UTF-8 characters through char_len, so a split point
 * found by common_prefix always falls on a character boundary.
 */
#include "arbor/tree.hpp"

#include "util/utf8.hpp"

namespace Arbor {

// A linear scan keeps the first position of a name, so set("id","1") then set("id","2") leaves one
// entry, "id" = "2", where it was.
void Params::set(std::string name, std::string value) {
    for (auto& item : items_) {
        if (item.first == name) {
            item.second = std::move(value);
            return;
        }
    }
    items_.emplace_back(std::move(name), std::move(value));
}

const std::string* Params::find(std::string_view name) const {
    for (const auto& item : items_)
        if (item.first == name) return &item.second;
    return nullptr;
}

std::string Params::get(std::string_view name, std::string_view fallback) const {
    const std::string* v = find(name);
    return v ? *v : std::string(fallback);
}

namespace detail {

std::size_t char_len(std::string_view s, std::size_t pos) {
    if (pos >= s.size()) return 0;
    auto d = Util::Utf8::decode(s, pos);
    // An undecodable byte (length 0) counts as one byte, so every loop that steps by char_len
    // always moves forward.
    return d.length == 0 ? 1 : d.length;
}

std::size_t common_prefix(std::string_view a, std::string_view b) {
    std::size_t i = 0;
    while (i < a.size() && i < b.size()) {
        std::size_t la = char_len(a, i), lb = char_len(b, i);
        // Whole characters are compared, so "héllo" and "hèllo" share 1 byte, not 2, even though é
        // and è begin with the same lead byte.
        if (la != lb || a.substr(i, la) != b.substr(i, lb)) break;
        i += la;
    }
    return i;
}

bool same_first_char(std::string_view a, std::string_view b) {
    if (a.empty() || b.empty()) return a.empty() && b.empty();
    std::size_t la = char_len(a, 0), lb = char_len(b, 0);
    return la == lb && a.substr(0, la) == b.substr(0, lb);
}

// The new parameter name must equal the existing one or be a prefix of it.
bool same_key(std::string_view new_part, std::string_view existing) {
    std::size_t i = 0;
    while (true) {
        // The new part ending first, at its end or at '/', means a match: ":id/x" against ":id"
        // reaches '/' at i=3 and returns true, while ":ids" against ":id" returns false.
        if (i >= new_part.size() || new_part[i] == '/') return true;
        if (i >= existing.size() || existing[i] == '/') return false;
        if (new_part[i] != existing[i]) return false;
        ++i;
    }
}

static bool is_separator(char c) { return c == '/' || c == ':' || c == '*'; }

// Whether a plain child key can match the start of the path's rest: they
// agree up to the first separator of either.
bool shared_key(std::string_view path, std::string_view key) {
    // A key that begins with a separator the path does not begin with cannot match: path "b"
    // against key "/a" is false.
    if (!path.empty() && !key.empty() && path[0] != key[0] && is_separator(key[0])) return false;
    std::size_t i = 0;
    while (i < path.size() && !is_separator(path[i]) && i < key.size() && !is_separator(key[i])) {
        if (path[i] != key[i]) return false;
        ++i;
    }
    // True when the key's literal run is used up or stops at a separator; path "users/1" against
    // key "users" gives i=5, the key's end.
    return i >= key.size() || is_separator(key[i]);
}

}  // namespace detail
}  // namespace Arbor
