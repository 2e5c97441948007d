/*
 * Splits URI text into scheme, authority, path, query and fragment, resolves a relative reference
 * against a base URI, and converts bytes to and from percent escapes. resolve_uri_reference splits
 * both texts, picks each component from the reference or the base, cleans the path with
 * remove_dot_segments, and reassembles the pieces. std::optional keeps absent components apart
 * from empty ones, so "x?" keeps an empty query.
 */
#include <util/uri.hpp>

#include <optional>

namespace Util {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

struct Parts {
    std::optional<std::string_view> scheme;
    std::optional<std::string_view> authority;
    std::string_view path;
    std::optional<std::string_view> query;
    std::optional<std::string_view> fragment;
};

}  // namespace

std::size_t uri_scheme_length(std::string_view s) {
    if (s.empty() || !is_alpha(s[0])) return 0;
    for (std::size_t i = 1; i < s.size(); ++i) {
        char c = s[i];
        if (c == ':') return i;
        if (!(is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.')) return 0;
    }
    return 0;
}

namespace {

Parts split(std::string_view s) {
    Parts p;
    if (std::size_t n = uri_scheme_length(s)) {
        p.scheme = s.substr(0, n);
        s.remove_prefix(n + 1);
    }
    // The fragment is cut first, so a '?' after '#' stays in it: "a#b?c" has fragment "b?c" and no
    // query.
    if (std::size_t hash = s.find('#'); hash != std::string_view::npos) {
        p.fragment = s.substr(hash + 1);
        s = s.substr(0, hash);
    }
    if (std::size_t q = s.find('?'); q != std::string_view::npos) {
        p.query = s.substr(q + 1);
        s = s.substr(0, q);
    }
    if (s.substr(0, 2) == "//") {
        s.remove_prefix(2);
        std::size_t slash = s.find('/');
        p.authority = s.substr(0, slash);
        // The authority runs to the next slash; without one the whole rest is authority and the
        // path is empty.
        s = slash == std::string_view::npos ? std::string_view{} : s.substr(slash);
    }
    p.path = s;
    return p;
}

// Removes "." and ".." segments the way a browser does when it follows a
// relative link.
std::string remove_dot_segments(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    // Removes the last "/segment" from the output, or everything when no slash is left.
    auto drop_last_segment = [&out] {
        std::size_t slash = out.rfind('/');
        out.erase(slash == std::string::npos ? 0 : slash);
    };
    while (!in.empty()) {
        if (in.substr(0, 3) == "../") {
            in.remove_prefix(3);
        } else if (in.substr(0, 2) == "./") {
            in.remove_prefix(2);
        } else if (in.substr(0, 3) == "/./") {
            in.remove_prefix(2);
        } else if (in == "/.") {
            in = "/";
        } else if (in.substr(0, 4) == "/../") {
            // For example "/a/b/../c": "/a" and "/b" are copied, "/../" becomes "/" and drops
            // "/b", then "/c" gives "/a/c".
            in.remove_prefix(3);
            drop_last_segment();
        } else if (in == "/..") {
            in = "/";
            drop_last_segment();
        } else if (in == "." || in == "..") {
            in = {};
        } else {
            std::size_t next = in.find('/', 1);
            if (next == std::string_view::npos) next = in.size();
            out.append(in.substr(0, next));
            in.remove_prefix(next);
        }
    }
    return out;
}

}  // namespace

std::string percent_decode(std::string_view text, PercentDecoding how) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A '%' without two hex digits after it is copied as it is, like any other byte.
        if (c == '%' && i + 2 < text.size()) {
            const int hi = hex_digit_value(text[i + 1]), lo = hex_digit_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        // Plus becomes space only when asked, so form-encoded text decodes "a+b" to "a b".
        out += c == '+' && how.plus_as_space ? ' ' : c;
    }
    return out;
}

void append_percent_encoded(std::string& out, std::string_view text, const PercentKeep& keep, PercentEncoding how) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (keep(c)) {
            // Runs of kept bytes are copied whole.
            std::size_t end = i + 1;
            while (end < text.size() && keep(static_cast<unsigned char>(text[end]))) ++end;
            out.append(text.substr(i, end - i));
            i = end - 1;
        } else if (how.keep_escapes && c == '%' && i + 2 < text.size() && hex_digit_value(text[i + 1]) >= 0 &&
                   hex_digit_value(text[i + 2]) >= 0) {
            out.append(text.substr(i, 3));
            i += 2;
        } else {
            // Other bytes become '%' and two upper-case hex digits: 0xE9 gives "%E9".
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
    }
}

std::string percent_encode(std::string_view text, const PercentKeep& keep, PercentEncoding how) {
    std::string out;
    out.reserve(text.size());
    append_percent_encoded(out, text, keep, how);
    return out;
}

bool has_uri_scheme(std::string_view s) { return uri_scheme_length(s) > 0; }

std::string resolve_uri_reference(std::string_view base_text, std::string_view reference) {
    Parts r = split(reference);
    Parts b = split(base_text);
    Parts t;
    std::string path;
    // A reference with its own scheme is used whole, only with its dot segments removed.
    if (r.scheme) {
        t.scheme = r.scheme;
        t.authority = r.authority;
        path = remove_dot_segments(r.path);
        t.query = r.query;
    } else {
        t.scheme = b.scheme;
        if (r.authority) {
            t.authority = r.authority;
            path = remove_dot_segments(r.path);
            t.query = r.query;
        } else {
            t.authority = b.authority;
            if (r.path.empty()) {
                path = std::string(b.path);
                // An empty reference path keeps the base path and, when the reference has no
                // query, the base query too.
                t.query = r.query ? r.query : b.query;
            } else {
                if (r.path.front() == '/') {
                    path = remove_dot_segments(r.path);
                } else {
                    std::string merged;
                    if (b.authority && b.path.empty()) {
                        merged = "/";
                    } else {
                        std::size_t slash = b.path.rfind('/');
                        if (slash != std::string_view::npos) merged = std::string(b.path.substr(0, slash + 1));
                    }
                    merged.append(r.path);
                    path = remove_dot_segments(merged);
                }
                t.query = r.query;
            }
        }
    }
    // The fragment always comes from the reference, never from the base.
    t.fragment = r.fragment;

    std::string out;
    out.reserve(base_text.size() + reference.size());
    if (t.scheme) out.append(*t.scheme).push_back(':');
    if (t.authority) out.append("//").append(*t.authority);
    out.append(path);
    if (t.query) out.append("?").append(*t.query);
    if (t.fragment) out.append("#").append(*t.fragment);
    return out;
}

}  // namespace Util
