#include <sorrel/parser/inline.hpp>

#include <sorrel/utils.hpp>
#include <util/byte_scan.hpp>
#include <util/utf8.hpp>

#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Sorrel::Parser {

namespace {
// The bytes a bare destination looks at; the others just pass.
constexpr std::array<bool, 256> kDestinationSpecial = [] {
    std::array<bool, 256> a{};
    for (unsigned char c : {' ', '\t', '\n', '\v', '\f', '\r', '(', ')', '\\'}) a[c] = true;
    return a;
}();

// The first byte at or after `i` that may be one of those (destinations are
// often long: sixteen bytes are tested at once, any control character
// counting as a candidate), or n.
std::size_t skip_destination_bytes(const char* data, std::size_t i, std::size_t n) {
#if defined(__SSE2__)
    const __m128i space = _mm_set1_epi8(' '), one = _mm_set1_epi8(1);
    const __m128i close = _mm_set1_epi8(')'), backslash = _mm_set1_epi8('\\');
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        // Bytes up to the space (unsigned), "(" or ")" (one bit apart), "\".
        const __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(v, space), v),
                                         _mm_or_si128(_mm_cmpeq_epi8(_mm_or_si128(v, one), close),
                                                      _mm_cmpeq_epi8(v, backslash)));
        if (const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(hit)))
            return i + static_cast<std::size_t>(__builtin_ctz(m));
    }
#endif
    while (i < n && !kDestinationSpecial[static_cast<unsigned char>(data[i])]) ++i;
    return i;
}
}  // namespace

void Inline::skip_spaces_and_newline() {
    bool seen_newline = false;
    while (pos_ < text_.size()) {
        char c = text_[pos_];
        if (c == ' ') {
            ++pos_;
        } else if (c == '\n' && !seen_newline) {
            seen_newline = true;
            ++pos_;
        } else {
            break;
        }
    }
}

bool Inline::skip_to_line_end() {
    while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
    if (pos_ >= text_.size()) return false;
    if (text_[pos_] == '\n') {
        ++pos_;
        return true;
    }
    return text_[pos_] == '\0';
}

std::size_t Inline::scan_link_label() const {
    // A label holds no unescaped bracket. Scanning takes "\x" pairs for
    // escaped punctuation; when no plain "]" closes the label, the last
    // escaped "]" does (its backslash then stands alone).
    std::size_t n = text_.size();
    if (pos_ >= n || text_[pos_] != '[') return 0;
    std::size_t last_escaped_close = 0;
    for (std::size_t i = pos_ + 1; i < n;) {
        char c = text_[i];
        if (c == ']') return i + 1 - pos_;
        if (c == '[') break;
        if (c == '\\' && i + 1 < n && Utils::is_ascii_punct(static_cast<unsigned char>(text_[i + 1]))) {
            if (text_[i + 1] == ']') last_escaped_close = i + 1;
            i += 2;
        } else {
            ++i;
        }
    }
    return last_escaped_close ? last_escaped_close + 1 - pos_ : 0;
}

std::optional<std::string> Inline::scan_link_destination() {
    if (auto raw = scan_raw_link_destination()) return Utils::normalize_destination(*raw);
    return std::nullopt;
}

std::optional<std::string_view> Inline::scan_raw_link_destination() {
    std::size_t n = text_.size();
    if (pos_ < n && text_[pos_] == '<') {
        // <...> holds no "<", ">", tab, line feed or NUL; a backslash only
        // as an escape.
        for (std::size_t i = pos_ + 1; i < n;) {
            char c = text_[i];
            if (c == '>') {
                std::string_view dest = text_.substr(pos_ + 1, i - pos_ - 1);
                pos_ = i + 1;
                return dest;
            }
            if (c == '<' || c == '\t' || c == '\n' || c == '\0') break;
            if (c == '\\') {
                if (i + 1 < n && Utils::is_ascii_punct(static_cast<unsigned char>(text_[i + 1]))) {
                    i += 2;
                    continue;
                }
                break;
            }
            ++i;
        }
        return std::nullopt;
    }
    std::size_t start = pos_;
    std::size_t i = pos_;
    int depth = 0;
    while (i < n) {
        i = skip_destination_bytes(text_.data(), i, n);
        if (i >= n) break;
        char c = text_[i];
        if (!kDestinationSpecial[static_cast<unsigned char>(c)]) {
            ++i;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') break;
        if (c == '(') {
            // Parentheses nest at most 32 deep: a run of unclosed ones
            // would otherwise make every link attempt rescan the rest of
            // the text.
            if (++depth > 32) return std::nullopt;
        } else if (c == ')') {
            if (depth == 0) break;
            --depth;
        } else if (c == '\\') {
            if (i + 1 < n && Utils::is_ascii_punct(static_cast<unsigned char>(text_[i + 1]))) ++i;
        }
        ++i;
    }
    pos_ = i;
    return text_.substr(start, i - start);
}

std::optional<std::size_t> Inline::title_end(std::size_t open, char close) {
    const int slot = close == '"' ? 0 : close == '\'' ? 1 : 2;
    TitleScan& memo = title_scans_[slot];
    const char* base = text_.data();
    const char* end = base + text_.size();
    const char* from = base + open;
    if (!(memo.text_end == end && memo.from && from >= memo.from && from < memo.stop)) {
        // A closer after an odd run of backslashes may be an escape or a
        // closer; any other closer ends the title (after an even run the
        // backslashes escape each other: "x\\" is a title ending in one).
        memo = TitleScan{end, from, end, false, nullptr};
        titles_scanned_ = true;
        std::size_t backslashes = 0;
        for (const char* p = from + 1; p < end; ++p) {
            if (*p == '\\') {
                ++backslashes;
                continue;
            }
            const bool escaped = backslashes % 2 == 1;
            backslashes = 0;
            if (*p == '\0') {
                memo.stop = p;
                break;
            }
            if (*p == close) {
                if (escaped) {
                    memo.last_soft = p;
                    continue;
                }
                memo.stop = p;
                memo.stop_closes = true;
                break;
            }
        }
    }
    if (memo.stop_closes) return static_cast<std::size_t>(memo.stop - base);
    if (memo.last_soft && memo.last_soft > from + 1) return static_cast<std::size_t>(memo.last_soft - base);
    return std::nullopt;
}

std::optional<std::string> Inline::scan_link_title() {
    if (pos_ >= text_.size()) return std::nullopt;
    char open = text_[pos_];
    char close;
    if (open == '"' || open == '\'')
        close = open;
    else if (open == '(')
        close = ')';
    else
        return std::nullopt;
    auto end = title_end(pos_, close);
    if (!end) return std::nullopt;
    std::string_view inner = text_.substr(pos_ + 1, *end - pos_ - 1);
    pos_ = *end + 1;
    return Utils::unescape(inner);
}

std::int32_t Inline::scan_reference_definition(std::string_view text, RefMap& refmap) {
    set_text(text, 0);
    std::size_t label_len = scan_link_label();
    if (label_len == 0) return 0;
    std::string_view raw_label = text_.substr(0, label_len);
    if (label_len >= 1002 && Util::Utf8::length(raw_label) >= 1002) return 0;
    if (label_len >= 3 && raw_label[label_len - 2] == '\\' && raw_label[label_len - 3] != '\\') return 0;
    // Labels that begin with "^" belong to footnotes when those are on.
    if (options_.gfm && label_len >= 2 && raw_label[1] == '^') return 0;
    pos_ = label_len;
    if (pos_ >= text_.size() || text_[pos_] != ':') return 0;
    ++pos_;
    skip_spaces_and_newline();
    std::size_t dest_start = pos_;
    auto dest = scan_link_destination();
    if (!dest) return 0;
    if (dest->empty() && !(pos_ == dest_start + 2 && text_.substr(dest_start, 2) == "<>")) return 0;
    std::size_t before_title = pos_;
    skip_spaces_and_newline();
    std::string title;
    bool got_title = false;
    if (pos_ != before_title) {
        if (auto t = scan_link_title()) {
            title = std::move(*t);
            got_title = true;
        }
    }
    if (!got_title) pos_ = before_title;
    // The rest of the line must be empty.
    while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
    bool at_end = false;
    if (pos_ < text_.size() && text_[pos_] == '\n') {
        ++pos_;
        at_end = true;
    } else if (pos_ < text_.size() && text_[pos_] == '\0') {
        at_end = true;
    }
    if (!at_end) {
        if (title.empty()) return 0;
        title.clear();
        pos_ = before_title;
        if (!skip_to_line_end()) return 0;
    }
    std::string key = Utils::normalize_reference_label(raw_label);
    if (key.empty()) return 0;
    refmap.try_emplace(key, Reference{*dest, title});
    return static_cast<std::int32_t>(pos_);
}

}  // namespace Sorrel::Parser
