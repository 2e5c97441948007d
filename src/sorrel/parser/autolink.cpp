// Bare links in running text (with the autolink option): "www." names,
// http(s)/ftp URLs, xmpp: and mailto: addresses and plain e-mail addresses.
// Everything is matched by hand, and the scans that many start positions
// would repeat are remembered, so hostile text stays linear.
#include <sorrel/parser/inline.hpp>

#include <sorrel/utils.hpp>
#include <util/regex.hpp>
#include <util/strings.hpp>
#include <util/utf8.hpp>

#include <cstring>

namespace Sorrel::Parser {

namespace {

constexpr std::size_t npos = std::string_view::npos;

bool is_alnum(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Decides on the first byte before any compare: every byte of a long run
// of link letters is tried against each prefix.
bool starts_with(std::string_view s, std::size_t i, std::string_view prefix) {
    return s.size() - i >= prefix.size() && s[i] == prefix[0] &&
           std::memcmp(s.data() + i + 1, prefix.data() + 1, prefix.size() - 1) == 0;
}

bool is_emoji_presentation(char32_t cp) {
    static const Util::Regex re(R"(^\p{Emoji_Presentation}$)");
    return re.full_match(Util::Utf8::encode(cp));
}

// Length of the domain-name character at i (letters, digits, "-", "_" and
// emoji shown as emoji), or 0.
std::size_t domain_char(std::string_view s, std::size_t i, bool underscore = true) {
    if (i >= s.size()) return 0;
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) return (is_alnum(c) || c == '-' || (underscore && c == '_')) ? 1 : 0;
    Util::Utf8::Decoded d = Util::Utf8::decode(s, i);
    return d.valid && is_emoji_presentation(d.cp) ? d.length : 0;
}

// End of the dotted name at i (labels of domain characters joined by single
// dots, never ending in a dot); i itself when there is none.
std::size_t domain_end(std::string_view s, std::size_t i) {
    std::size_t end = i;
    std::size_t j = i;
    for (;;) {
        std::size_t k = j;
        while (std::size_t n = domain_char(s, k)) k += n;
        if (k == j) break;
        end = k;
        if (k < s.size() && s[k] == '.')
            j = k + 1;
        else
            break;
    }
    return end;
}

// At least two labels, and neither of the last two holds "_".
bool valid_domain(std::string_view host) {
    std::size_t labels = 0;
    bool underscore_in_last = false, underscore_in_second_last = false;
    std::size_t i = 0;
    for (;;) {
        std::size_t start = i;
        bool underscore = false;
        while (std::size_t n = domain_char(host, i)) {
            if (host[i] == '_') underscore = true;
            i += n;
        }
        if (i == start) return false;
        ++labels;
        underscore_in_second_last = underscore_in_last;
        underscore_in_last = underscore;
        if (i == host.size()) break;
        if (host[i] != '.') return false;
        ++i;
    }
    return labels >= 2 && !underscore_in_last && !underscore_in_second_last;
}

// Characters a URL may not end with.
bool is_trailing_punct(unsigned char c) {
    switch (c) {
        case '?':
        case '!':
        case '.':
        case ',':
        case ':':
        case '*':
        case '_':
        case '~':
            return true;
        default:
            return false;
    }
}

bool is_space_byte(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// The host of a URI reference, if it has one ("scheme://host...").
std::optional<std::string_view> uri_host(std::string_view uri) {
    if (uri.empty() || !((uri[0] >= 'a' && uri[0] <= 'z') || (uri[0] >= 'A' && uri[0] <= 'Z'))) return std::nullopt;
    std::size_t i = 1;
    while (i < uri.size() &&
           (is_alnum(static_cast<unsigned char>(uri[i])) || uri[i] == '+' || uri[i] == '-' || uri[i] == '.'))
        ++i;
    if (i >= uri.size() || uri[i] != ':' || !starts_with(uri, i + 1, "//")) return std::nullopt;
    std::string_view authority = uri.substr(i + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (std::size_t at = authority.rfind('@'); at != npos) authority.remove_prefix(at + 1);
    if (!authority.empty() && authority[0] == '[') return authority.substr(0, authority.find(']') + 1);
    if (std::size_t colon = authority.rfind(':'); colon != npos) authority = authority.substr(0, colon);
    return authority;
}

}  // namespace

std::string Inline::trim_autolink(std::string_view candidate) {
    std::string_view s = candidate;
    if (s.empty()) return std::string();
    std::size_t opens = 0, closes = 0;
    for (char c : s) {
        opens += c == '(';
        closes += c == ')';
    }
    // Unbalanced closing parentheses and trailing punctuation, in any
    // order: "(see www.ab.cd/x)." keeps neither the ")" nor the ".".
    while (!s.empty()) {
        char c = s.back();
        if (c == ')' && opens != closes) {
            --closes;
        } else if (!(c == '"' || c == '\'' || is_trailing_punct(static_cast<unsigned char>(c)))) {
            break;
        }
        s.remove_suffix(1);
    }
    // A trailing named character reference is not part of the link.
    if (!s.empty() && s.back() == ';') {
        std::size_t amp = s.rfind('&');
        if (amp != npos) {
            std::size_t j = amp + 1;
            while (j < s.size() && is_alnum(static_cast<unsigned char>(s[j]))) ++j;
            if (j > amp + 1 && j < s.size() && s[j] == ';') s = s.substr(0, amp);
        }
    }
    std::string uri = starts_with(s, 0, "www.") ? "http://" + std::string(s) : std::string(s);
    std::optional<std::string_view> host = uri_host(uri);
    if (!host || valid_domain(*host)) return std::string(s);
    return std::string();
}

std::size_t Inline::path_end(std::size_t i) {
    if (path_from_ <= i && i <= path_stop_) return path_stop_;
    std::size_t j = i;
    while (j < text_.size()) {
        unsigned char c = static_cast<unsigned char>(text_[j]);
        if (c < 0x80) {
            if (c == '<' || is_space_byte(c)) break;
            ++j;
            continue;
        }
        Util::Utf8::Decoded d = Util::Utf8::decode(text_, j);
        if (!d.valid || Util::is_unicode_space(d.cp)) break;
        j += d.length;
    }
    path_from_ = i;
    path_stop_ = j;
    return j;
}

std::size_t Inline::url_match_end(std::size_t domain, std::size_t& e, bool& path) {
    const std::string_view t = text_;
    e = domain_end(t, domain);
    if (e == domain) return 0;
    if (e < t.size() && t[e] == '/') {
        path = true;
        std::size_t stop = path_end(e + 1);
        // A "<" may end the match, as any character that is not space or
        // trailing punctuation can.
        if (stop < t.size() && t[stop] == '<') return stop + 1;
        if (url_last_stop_ == stop) return url_last_end_;
        std::size_t b = stop;
        while (b > e + 1 && is_trailing_punct(static_cast<unsigned char>(t[b - 1]))) --b;
        url_last_stop_ = stop;
        url_last_end_ = b;
        return b;
    }
    path = false;
    if (e < t.size()) {
        unsigned char c = static_cast<unsigned char>(t[e]);
        if (c < 0x80) {
            if (!is_space_byte(c) && !is_trailing_punct(c)) return e + 1;
        } else {
            Util::Utf8::Decoded d = Util::Utf8::decode(t, e);
            if (d.valid && !Util::is_unicode_space(d.cp)) return e + d.length;
        }
    }
    // The last character must come from the name itself: the last one that
    // is neither "_" nor a dot, nor right after a dot.
    std::size_t next = e;
    while (next > domain) {
        std::size_t k = Util::Utf8::char_start(t, next - 1);
        if (k <= domain) break;
        if (t[k] != '_' && t[k] != '.' && t[k - 1] != '.') return next;
        next = k;
    }
    return 0;
}

std::size_t Inline::email_match_end(std::size_t p) {
    static constexpr std::string_view kLocal = ".!#$%&'*+/=?^_`{|}~-";
    const std::string_view t = text_;
    const std::size_t n = t.size();
    if (p >= n || !is_alnum(static_cast<unsigned char>(t[p]))) return 0;
    if (!(local_from_ <= p && p < local_end_)) {
        std::size_t j = p;
        while (j < n && (is_alnum(static_cast<unsigned char>(t[j])) || kLocal.find(t[j]) != npos)) ++j;
        local_from_ = p;
        local_end_ = j;
    }
    std::size_t at = local_end_;
    if (at - p < 2 || at >= n || t[at] != '@') return 0;
    if (email_at_ == at) return email_end_;
    // Labels of up to 63 letters, digits and "-", starting and ending with
    // a letter or digit, at least two of them.
    auto label_end = [&](std::size_t j) {
        std::size_t r = j;
        while (r < n && r - j < 63 && (is_alnum(static_cast<unsigned char>(t[r])) || t[r] == '-')) ++r;
        while (r > j && t[r - 1] == '-') --r;
        return r;
    };
    std::size_t end = 0;
    std::size_t i = at + 1;
    if (i < n && is_alnum(static_cast<unsigned char>(t[i]))) {
        std::size_t first = label_end(i);
        if (first < n && t[first] == '.' && first + 1 < n && is_alnum(static_cast<unsigned char>(t[first + 1]))) {
            std::size_t k = first + 1;
            for (;;) {
                end = label_end(k);
                if (end + 1 < n && t[end] == '.' && is_alnum(static_cast<unsigned char>(t[end + 1])))
                    k = end + 1;
                else
                    break;
            }
            while (end < n && (t[end] == '-' || t[end] == '_')) ++end;
        }
    }
    email_at_ = at;
    email_end_ = end;
    return end;
}

bool Inline::url_starts_at(std::size_t p) {
    const std::string_view t = text_;
    if (p > 0) {
        switch (t[p - 1]) {
            case '*':
            case '_':
            case '~':
            case '(':
            case ' ':
            case '\n':
            case '\t':
                break;
            default:
                return false;
        }
    }
    std::size_t scheme = starts_with(t, p, "http://")    ? 7
                         : starts_with(t, p, "https://") ? 8
                         : starts_with(t, p, "ftp://")   ? 6
                                                         : 0;
    if (scheme == 0) return false;
    // Not right after a "<" (and white space): that is an angle-bracket link
    // or raw HTML, tried by the dispatcher.
    std::size_t k = p;
    while (k > 0) {
        std::size_t b = Util::Utf8::char_start(t, k - 1);
        Util::Utf8::Decoded d = Util::Utf8::decode(t, b);
        if (!d.valid || !Util::is_unicode_space(d.cp)) break;
        k = b;
    }
    if (k > 0 && t[k - 1] == '<') return false;
    std::size_t e = 0;
    bool path = false;
    std::size_t end = url_match_end(p + scheme, e, path);
    if (end == 0) return false;
    // With a path, trimming never reaches the host, which is the name.
    if (path) return valid_domain(t.substr(p + scheme, e - p - scheme));
    return !trim_autolink(t.substr(p, end - p)).empty();
}

bool Inline::autolink(Node& block) {
    const std::string_view t = text_;
    const std::size_t p = pos_;
    const std::size_t n = t.size();
    auto emit = [&](std::size_t end, std::string_view prefix) {
        std::string_view q = t.substr(p, end - p);
        std::string s = trim_autolink(q);
        if (s.empty()) {
            append_text(block, q);
        } else {
            // (What trimming keeps is the start of the match.)
            block.append_child(link_node(prefix, s, literal_of(q.substr(0, s.size()))));
            if (s.size() < q.size()) append_text(block, q.substr(s.size()));
        }
        pos_ = end;
        return true;
    };
    if (starts_with(t, p, "www.")) {
        std::size_t e = domain_end(t, p + 4);
        if (e > p + 4) return emit(e < n && t[e] == '/' ? path_end(e + 1) : e, "http://");
    }
    std::size_t scheme = starts_with(t, p, "http://")    ? 7
                         : starts_with(t, p, "https://") ? 8
                         : starts_with(t, p, "ftp://")   ? 6
                                                         : 0;
    if (scheme != 0) {
        std::size_t e = 0;
        bool path = false;
        if (std::size_t end = url_match_end(p + scheme, e, path)) return emit(end, "");
    }
    bool xmpp = starts_with(t, p, "xmpp:");
    if (xmpp || starts_with(t, p, "mailto:")) {
        std::size_t i = p + (xmpp ? 5 : 7);
        std::size_t name = i;
        while (i < n && is_alnum(static_cast<unsigned char>(t[i]))) ++i;
        if (i > name && i < n && t[i] == '@') {
            std::size_t e = domain_end(t, i + 1);
            if (e > i + 1) return emit(xmpp && e < n && t[e] == '/' ? path_end(e + 1) : e, "");
        }
    }
    // Without an "@" in the text there is no address to find.
    if (std::size_t end = has_at_ ? email_match_end(p) : 0) {
        std::string_view address = t.substr(p, end - p);
        if (address.back() == '-' || address.back() == '_')
            append_text(block, address);
        else
            block.append_child(link_node("mailto:", address, literal_of(address)));
        pos_ = end;
        return true;
    }
    return false;
}

}  // namespace Sorrel::Parser
