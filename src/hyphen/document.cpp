#include "hyphen/document.hpp"

#include <algorithm>

#include "util/regex.hpp"
#include "util/utf8.hpp"

namespace Hyphen {
namespace {

// Both regexes are compiled once, on first use, and then shared.
const Util::Regex& letter() {
    static const Util::Regex re("[[:alpha:]]");
    return re;
}

const Util::Regex& word() {
    static const Util::Regex re("[[:alpha:]]+");
    return re;
}

}  // namespace

bool has_letter(std::string_view text) { return letter().contains(text); }

namespace {

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// A character an address may hold: printable ASCII but for the quotes and
// angle brackets that usually enclose one.
bool in_address(char c) { return c > ' ' && c < 0x7f && c != '<' && c != '>' && c != '"' && c != '`'; }

bool in_mailbox(char c) { return is_ascii_alnum(c) || c == '.' || c == '_' || c == '%' || c == '+' || c == '-'; }

}  // namespace

std::vector<Span> address_spans(std::string_view text) {
    std::vector<Span> spans;
    std::size_t done = 0;  // spans found end at or before this
    auto to_end = [&](std::size_t i) {
        while (i < text.size() && in_address(text[i])) ++i;
        // Punctuation that closes a sentence or a bracket stays outside.
        while (i > 0 && std::string_view(".,;:!?)]'").find(text[i - 1]) != std::string_view::npos) --i;
        return i;
    };
    // Spans come out sorted and apart, because no span reaches back before done, the end of the
    // previous one.
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        std::size_t begin = std::string_view::npos, end = 0;
        if (c == ':' && text.substr(i, 3) == "://") {
            // The scheme: letters, digits, "+", "." and "-" after a letter.
            std::size_t b = i;
            // Walks back at most 32 characters and never into an earlier span; if no character
            // precedes "://", there is no span.
            while (b > done && i - b < 32 &&
                   (is_ascii_alnum(text[b - 1]) || text[b - 1] == '+' || text[b - 1] == '.' || text[b - 1] == '-'))
                --b;
            if (b < i) begin = b, end = to_end(i + 3);
        } else if ((c == 'w' || c == 'W') && (i == 0 || !is_ascii_alnum(text[i - 1])) && text.size() - i > 4 &&
                   (text.substr(i, 4) == "www." || text.substr(i, 4) == "WWW.")) {
            begin = i, end = to_end(i + 4);
        } else if (c == '@' && i > done && in_mailbox(text[i - 1])) {
            // A mailbox, "@" and a domain with a dot inside it.
            std::size_t b = i, e = i + 1;
            while (b > done && in_mailbox(text[b - 1])) --b;
            while (e < text.size() && (is_ascii_alnum(text[e]) || text[e] == '-' || text[e] == '.')) ++e;
            while (e > i + 1 && text[e - 1] == '.') --e;
            if (text.substr(i + 1, e - i - 1).find('.') != std::string_view::npos) begin = b, end = e;
        }
        if (begin != std::string_view::npos && end > begin) {
            spans.push_back({begin, end});
            done = end;
            // Scanning resumes after the span and always moves forward by at least one byte.
            i = std::max(end, i + 1);
        } else {
            ++i;
        }
    }
    return spans;
}

std::string hyphenate_text(std::string_view text, const Dictionary& dictionary) {
    return hyphenate_text(text, dictionary, address_spans(text), 0);
}

std::string hyphenate_text(std::string_view text, const Dictionary& dictionary, const std::vector<Span>& kept,
                           std::size_t offset) {
    std::size_t next_span = 0;
    return word().replace(text, [&](const Util::Match& m) {
        std::string_view w = m.group();
        // Words come in order: the spans before this one are passed for good.
        const std::size_t from = offset + m.start();
        while (next_span < kept.size() && kept[next_span].end <= from) ++next_span;
        if (next_span < kept.size() && kept[next_span].begin <= from) return std::string(w);
        std::vector<std::int32_t> offsets = dictionary.hyphenate(w);
        if (offsets.empty()) return std::string(w);
        std::string out;
        out.reserve(w.size() + 2 * offsets.size());
        std::size_t next = 0;
        std::int32_t index = 0;
        Util::Utf8::for_each(w, [&](char32_t, std::size_t at, std::size_t len) {
            // Offsets count characters of the lower-cased word, which has as many characters as w,
            // and the while emits one soft hyphen per equal offset. Example: "hyphen" with [2]
            // gives "hy", a soft hyphen, then "phen".
            while (next < offsets.size() && offsets[next] == index) {
                out += SOFT_HYPHEN;
                ++next;
            }
            out.append(w.substr(at, len));
            ++index;
        });
        return out;
    });
}

}  // namespace Hyphen
