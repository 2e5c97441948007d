// The inline scan: text runs, breaks, escapes, code spans, brackets (links,
// images, footnote references), autolinks, raw HTML, character references,
// and the delimiter runs that emphasis pairs afterwards.
#include <sorrel/parser/inline.hpp>

#include <util/byte_scan.hpp>
#include <sorrel/emoji.hpp>
#include <sorrel/entities.hpp>
#include <sorrel/utils.hpp>
#include <util/strings.hpp>
#include <util/utf8.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Sorrel::Parser {

using Type = Node::Type;

namespace {

// A text this long is scanned for the runs that can never close.
constexpr std::size_t kLongText = std::size_t{4} << 10;

// The bytes that may start an inline construct end a plain text run; the
// scan over a run is one table lookup per byte. The table depends on the
// switches, index bit 0 for GFM ("~"), 1 for bare links ("w" for "www.",
// and the quotes and ":" their scan has always stopped at), 2 for smart
// punctuation (quotes) and 3 for shortcodes (":"). Without their switch,
// quotes and ":" are plain text that only cut the run short.
constexpr std::array<std::array<bool, 256>, 16> kStopBytes = [] {
    std::array<std::array<bool, 256>, 16> a{};
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto& t = a[i];
        for (unsigned char c : {'\n', '!', '&', '*', '<', '[', '\\', ']', '_', '`'}) t[c] = true;
        if (i & 1) t['~'] = true;
        if (i & 2) t['w'] = t['"'] = t['\''] = t[':'] = true;
        if (i & 4) t['"'] = t['\''] = true;
        if (i & 8) t[':'] = true;
    }
    return a;
}();

// Blocks of sixteen bytes are tested at once for bytes that may be in
// kStopBytes. The test is a little wider than the stop bytes: "\n", "!" to
// "*", ":", "<", "[" to "`" and "~" (eight comparisons instead of fourteen;
// the table passes over the few others).
#if defined(__SSE2__)
// Bit k set where byte k of the sixteen at `p` passes that test: the
// candidates of a block are then visited by counting zero bits, and the
// table only decides on them.
unsigned possible_stops(const char* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    auto is = [&](char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
    // (Unsigned: v - lo is at most hi - lo.)
    auto within = [&](char lo, char hi) {
        const __m128i d = _mm_sub_epi8(v, _mm_set1_epi8(lo));
        return _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(static_cast<char>(hi - lo))), d);
    };
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_or_si128(is('\n'), within('!', '*')), _mm_or_si128(is(':'), is('<'))),
                                     _mm_or_si128(within('[', '`'), is('~')));
    return static_cast<unsigned>(_mm_movemask_epi8(hit));
}
#endif

#if !defined(__SSE2__)
// The first block of sixteen bytes from `i` that may hold a byte of
// kStopBytes (the start of the last incomplete block when none does).
std::size_t skip_to_possible_stop(const char* data, std::size_t i, std::size_t n) {
    using Bytes = Util::ByteScan::Bytes;
    using Words = Util::ByteScan::Words;
    for (; i + 16 <= n; i += 16) {
        Bytes b;
        std::memcpy(&b, data + i, 16);
        auto hit = (b == '\n') | (static_cast<Bytes>(b - '!') <= '*' - '!') | (b == ':') | (b == '<') |
                   (static_cast<Bytes>(b - '[') <= '`' - '[') | (b == '~');
        Words w;
        std::memcpy(&w, &hit, sizeof w);
        if (w[0] | w[1]) break;
    }
    return i;
}
#endif

bool is_flank_space(char32_t c) { return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0; }


// Every delimiter run asks this of the characters on both sides: ASCII,
// nearly always, is told inline.
inline bool is_punctuation(char32_t c) {
    if (c < 0x80) return Utils::is_ascii_punct(static_cast<unsigned char>(c));
    return Util::Utf8::is_punctuation(c);
}

// The ellipsis and dash rewrite of smart punctuation.
std::string smarten(std::string_view s) {
    if (s.find("...") == std::string_view::npos && s.find("--") == std::string_view::npos) return std::string(s);
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        if (s.compare(i, 3, "...") == 0) {
            out += "\xE2\x80\xA6";
            i += 3;
            continue;
        }
        if (s[i] == '-' && i + 1 < s.size() && s[i + 1] == '-') {
            std::size_t n = 0;
            while (i + n < s.size() && s[i + n] == '-') ++n;
            std::size_t em, en;
            if (n % 3 == 0)
                em = n / 3, en = 0;
            else if (n % 2 == 0)
                em = 0, en = n / 2;
            else if (n % 3 == 2)
                em = (n - 2) / 3, en = 1;
            else
                em = (n - 4) / 3, en = 2;
            for (std::size_t k = 0; k < em; ++k) out += "\xE2\x80\x94";
            for (std::size_t k = 0; k < en; ++k) out += "\xE2\x80\x93";
            i += n;
            continue;
        }
        out += s[i++];
    }
    return out;
}

}  // namespace

std::unique_ptr<Node> Inline::link_node(std::string_view prefix, std::string_view address, NodeText text) {
    std::string raw;
    raw.reserve(prefix.size() + address.size());
    raw.append(prefix).append(address);
    std::string destination = Utils::normalize_uri(raw);
    auto link = Node::make(Type::Link);
    link->share_data(Node::DataRef::make(2, destination.size()));
    link->set("destination", std::move(destination));
    link->set("title", std::string());
    link->append_new_text(std::move(text));
    return link;
}

Node* Inline::append_text(Node& block, std::string_view literal) {
    return block.append_new_text(literal_of(literal));
}

const Reference* Inline::find_reference(const std::string& label) const {
    if (!outside_first_)
        if (auto it = refmap_.find(label); it != refmap_.end()) return &it->second;
    for (auto outer = outer_refmaps_.rbegin(); outer != outer_refmaps_.rend(); ++outer)
        if (auto it = (*outer)->find(label); it != (*outer)->end()) return &it->second;
    if (outside_first_)
        if (auto it = refmap_.find(label); it != refmap_.end()) return &it->second;
    if (misses_) misses_->push_back(label);
    return nullptr;
}

bool Inline::may_be_defined(std::string_view raw) const {
    const int mark = LabelEnds::of_raw(raw);
    if (mark == LabelEnds::kUnknown) return true;
    if (misses_ && (!later_labels_ || later_labels_->may_hold(mark))) return true;
    if (refmap_.label_ends().may_hold(mark)) return true;
    for (const RefMap* outer : outer_refmaps_)
        if (outer->label_ends().may_hold(mark)) return true;
    return false;
}

void Inline::append_plain(Node& block, std::string_view literal) {
    if (plain_tail_ && block.last_child() == plain_tail_) {
        plain_tail_->text.append(literal);
        return;
    }
    plain_tail_ = append_text(block, literal);
}

void Inline::take_text(Node& block) {
    // The block's text is taken over (it is cleared afterwards): the document
    // keeps it when it can, and the new Text nodes view slices of it. A
    // literal that is a view already views bytes that outlive the block
    // (text the document keeps, or static text), so it is taken as it is.
    if (!block.text.owned()) {
        text_kept_ = true;
        text_ = block.text.view();
        block.text = NodeText();
    } else if (auto kept = Node::keep_text(std::move(block.text))) {
        text_kept_ = true;
        text_ = *kept;
    } else {
        text_kept_ = false;
        owned_text_ = block.text.str();
        text_ = owned_text_;
    }
    // ASCII white space at the ends (a paragraph's last line end, nearly
    // always) goes here; only a byte beyond ASCII at an end, which may
    // begin a wider space, needs the full strip.
    auto space = [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b == ' ' || (b >= 0x09 && b <= 0x0D);
    };
    while (!text_.empty() && space(text_.back())) text_.remove_suffix(1);
    while (!text_.empty() && space(text_.front())) text_.remove_prefix(1);
    if (!text_.empty() && (static_cast<unsigned char>(text_.front()) >= 0x80 ||
                           static_cast<unsigned char>(text_.back()) >= 0x80))
        text_ = Util::strip(text_);
}

void Inline::forget_backtick_runs() {
    if (!backtick_runs_built_) return;
    backtick_runs_built_ = false;
    if (!backtick_runs_.empty()) decltype(backtick_runs_)().swap(backtick_runs_);
}

void Inline::parse(Node& block) {
    // Everything set up here costs the same for every block, and a table has
    // one block per cell: state that only some texts use is reset only when
    // a text used it.
    take_text(block);
    stop_bytes_ = &kStopBytes[(options_.gfm ? 1 : 0) | (options_.autolink ? 2 : 0) | (options_.smart ? 4 : 0) |
                              (options_.emoji ? 8 : 0)];
    plain_tail_ = nullptr;
    pos_ = 0;
    delimiters_.clear();
    delimiter_top_ = -1;
    closer_pushed_ = false;
    fold_ = Fold::Unasked;
    last_close_bracket_ = kNotLooked;
    reserve_delimiters();
    brackets_.clear();
    bracket_top_ = -1;
    forget_backtick_runs();
    no_comment_end_from_ = no_pi_end_from_ = SIZE_MAX;
    gt_known_ = false;
    has_at_ = options_.autolink && text_.find('@') != std::string_view::npos;
    path_from_ = local_from_ = email_at_ = url_last_stop_ = SIZE_MAX;
    forget_scans();
    while (pos_ < text_.size()) {
        if (text_[pos_] == '\0') break;
        dispatch(block);
    }
    block.text.clear();
    if (delimiter_top_ >= 0) process_emphasis(-1);
    // (In a long text, mostly a document's only block, the nodes joined
    // cost more to take apart than their slots bring back: the text is
    // written just as it is.)
    if (!delimiters_.empty() && text_.size() < kLongText && folds_in(block)) fold_unpaired_entries(block);
    text_ = {};
    text_kept_ = false;
    plain_tail_ = nullptr;
    owned_text_.clear();
}

namespace {
// The delimiter characters, tildes and quotes looked at whether or not they
// delimit here.
const Util::ByteScan::Set<5>& delimiter_bytes() {
    static const Util::ByteScan::Set<5> bytes{'*', '_', '~', '"', '\''};
    return bytes;
}
}  // namespace

void Inline::reserve_delimiters() {
    no_closer_from_ = std::string_view::npos;
    // A short text keeps an entry for every run, unless its runs that never
    // pair are to fold into the text around them: those are found on its
    // first run (see handle_delimiters), most short texts having none.
    closers_found_ = text_.size() >= kLongText || !fold_where_;
    if (text_.size() < kLongText) return;
    const std::size_t end = closers_end();
    if (end < text_.size()) no_closer_from_ = end;
    // A long text of many delimiter runs would grow the stack by doubling,
    // copying it each time into fresh pages. Each run has at least one
    // delimiter character, so their count up to the last closer bounds the
    // stack: one pass over the text (only for a long one the stack has not
    // been sized for already) replaces the copies.
    if (end <= delimiters_.capacity()) return;
    delimiters_.reserve(delimiter_bytes().count(text_.data(), end));
}

std::size_t Inline::closers_end() const {
    // Runs after the last one that could close are never matched, nor
    // looked at by any closer (each looks back from where it stands): they
    // get no entry on the stack. A text of openers alone keeps none. A run
    // can close only if no white space stands before it; the byte before
    // the run of the same character tells (the parser starts a run in the
    // middle of such a run only after an escaped one, whose backslash is
    // no white space), with a character beyond ASCII taken as able to close.
    // Quotes are taken as closers wherever they are.
    auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    std::size_t end = text_.size();
    bool found = false;
#if defined(__SSE2__)
    // Sixteen places at a time: a delimiter character after a byte that is
    // neither white space nor the same character (a run's first, able to
    // close), or a quote. The last one found ends the look.
    while (end >= 17) {
        const char* at = text_.data() + end - 16;
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at - 1));
        const __m128i delimiter = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(here, _mm_set1_epi8('*')), _mm_cmpeq_epi8(here, _mm_set1_epi8('_'))),
            _mm_cmpeq_epi8(here, _mm_set1_epi8('~')));
        const __m128i quote =
            _mm_or_si128(_mm_cmpeq_epi8(here, _mm_set1_epi8('"')), _mm_cmpeq_epi8(here, _mm_set1_epi8('\'')));
        // White space: the space, and tab to carriage return (bytes from
        // 0x80 up compare below them, signed).
        const __m128i white = _mm_or_si128(_mm_cmpeq_epi8(before, _mm_set1_epi8(' ')),
                                           _mm_and_si128(_mm_cmpgt_epi8(before, _mm_set1_epi8('\t' - 1)),
                                                         _mm_cmplt_epi8(before, _mm_set1_epi8('\r' + 1))));
        const __m128i opens_run = _mm_andnot_si128(_mm_or_si128(white, _mm_cmpeq_epi8(before, here)), delimiter);
        if (const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(opens_run, quote)))) {
            const std::size_t p = end - 16 + static_cast<std::size_t>(31 - __builtin_clz(m));
            const char c = text_[p];
            end = p + 1;
            if (c != '"' && c != '\'')
                while (end < text_.size() && text_[end] == c) ++end;
            found = true;
            break;
        }
        end -= 16;
    }
#endif
    std::size_t plain = 0;  // bytes passed over one at a time since the last delimiter character
    while (!found && end > 0) {
        const char c = text_[end - 1];
        if (c == '"' || c == '\'') break;
        if (c != '*' && c != '_' && c != '~') {
            --end;
            // A long stretch without delimiter characters is passed over a
            // block at a time.
            if (++plain == 16) {
                end = delimiter_bytes().skip_back(text_.data(), end);
                plain = 0;
            }
            continue;
        }
        plain = 0;
        std::size_t run = end - 1;
        while (run > 0 && text_[run - 1] == c) --run;
        if (run > 0 && !space(text_[run - 1])) break;
        end = run;
    }
    return end;
}

bool Inline::dispatch(Node& block) {
    unsigned char c = static_cast<unsigned char>(text_[pos_]);
    switch (c) {
        case '\n':
            line_break(block);
            return true;
        case '\\':
            backslash(block);
            return true;
        case '`':
            code_span(block);
            return true;
        case '*':
        case '_':
            if (!handle_delimiters(static_cast<char>(c), block)) single_character(block);
            return true;
        case '~':
            if (options_.gfm) {
                if (!handle_delimiters('~', block)) single_character(block);
                return true;
            }
            return parse_text(block);
        case '"':
        case '\'':
            if (options_.smart) {
                if (!handle_delimiters(static_cast<char>(c), block)) single_character(block);
            } else {
                single_character(block);
            }
            return true;
        case '[':
            open_bracket(block);
            return true;
        case '!':
            bang(block);
            return true;
        case ']':
            close_bracket(block);
            return true;
        case '<':
            angle_bracket(block);
            return true;
        case '&':
            entity(block);
            return true;
        case ':':
            if (options_.emoji)
                shortcode(block);
            else
                single_character(block);
            return true;
        case 'h':
        case 'w':
        case 'f':
        case 'm':
        case 'x': {
            if (!options_.autolink) {
                if (!parse_text(block)) single_character(block);
                return true;
            }
            if (!has_at_) {
                // Within a run of one of these letters only the last one
                // can begin a link (the last three for "www."): without an
                // e-mail address in the text, the ones before are plain.
                std::size_t r = pos_ + 1;
                while (r < text_.size() && static_cast<unsigned char>(text_[r]) == c) ++r;
                std::size_t keep = c == 'w' ? 3 : 1;
                if (r - pos_ > keep) {
                    append_plain(block, text_.substr(pos_, r - keep - pos_));
                    pos_ = r - keep;
                    return true;
                }
            }
            // Not inside "[http...", "/www..." or "<ftp...", where other
            // constructs own the text.
            char guard = c == 'h' ? '[' : c == 'w' ? '/' : '<';
            if (!((pos_ == 0 || text_[pos_ - 1] != guard) && autolink(block))) single_character(block);
            return true;
        }
        default:
            // With an "@" in the text, any character may start an e-mail
            // address.
            if (has_at_) {
                if (!autolink(block)) single_character(block);
                return true;
            }
            if (!parse_text(block)) single_character(block);
            return true;
    }
}

bool Inline::parse_text(Node& block) {
    std::size_t start = pos_;
    std::size_t i = pos_;
    const bool autolink = options_.autolink;
    const std::array<bool, 256>& stop = *stop_bytes_;
    const char* data = text_.data();
    const std::size_t n = text_.size();
    for (;;) {
        if (autolink) {
            while (i < n && !stop[static_cast<unsigned char>(data[i])]) {
                // A bare URL inside the run is left to the dispatcher.
                if ((data[i] == 'h' || data[i] == 'f') && url_starts_at(i)) break;
                ++i;
            }
        } else {
            // Sixteen bytes at a time up to a block that may hold a stop byte;
            // the table decides within it.
#if defined(__SSE2__)
            for (;; i += 16) {
                if (i + 16 > n) {
                    while (i < n && !stop[static_cast<unsigned char>(data[i])]) ++i;
                    break;
                }
                unsigned m = possible_stops(data + i);
                while (m && !stop[static_cast<unsigned char>(data[i + static_cast<std::size_t>(__builtin_ctz(m))])])
                    m &= m - 1;
                if (m) {
                    i += static_cast<std::size_t>(__builtin_ctz(m));
                    break;
                }
            }
#else
            for (;;) {
                i = skip_to_possible_stop(data, i, n);
                const std::size_t end = std::min(n, i + 16);
                while (i < end && !stop[static_cast<unsigned char>(data[i])]) ++i;
                if (i < end || i >= n) break;
            }
#endif
        }
        // A soft line end within plain text that drops no spaces on either
        // side stays in the run when text is joined (see line_break). (Not
        // with bare links: a line may begin with one that the dispatcher
        // would find.)
        if (!(!autolink && i > start && i < n && data[i] == '\n' && line_end_joins(i, data[i - 1] == ' '))) break;
        ++i;
    }
    if (i == start) return false;
    pos_ = i;
    std::string_view run = text_.substr(start, i - start);
    if (options_.smart)
        append_plain(block, smarten(run));
    else
        append_plain(block, run);
    return true;
}

void Inline::single_character(Node& block) {
    std::size_t n = static_cast<unsigned char>(text_[pos_]) < 0x80 ? 1 : Util::Utf8::decode(text_, pos_).length;
    append_plain(block, text_.substr(pos_, n));
    pos_ += n;
}

void Inline::line_break(Node& block) {
    ++pos_;
    Node* last = block.last_child();
    bool hard = false;
    const bool spaced = last && last->type == Type::Text && !last->text.empty() && last->text.back() == ' ';
    if (line_end_joins(pos_ - 1, spaced)) {
        append_plain(block, text_.substr(pos_ - 1, 1));
        return;
    }
    if (spaced) {
        NodeText& t = last->text;
        hard = t.size() >= 2 && t[t.size() - 2] == ' ';
        while (!t.empty() && t.back() == ' ') t.pop_back();
    }
    block.append_new(hard ? Type::LineBreak : Type::SoftBreak);
    while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
}

void Inline::backslash(Node& block) {
    ++pos_;
    if (pos_ >= text_.size()) {
        append_piece(block, text_.substr(pos_ - 1, 1));
        return;
    }
    unsigned char c = static_cast<unsigned char>(text_[pos_]);
    if (c == '\n') {
        ++pos_;
        block.append_new(Type::LineBreak);
    } else if (Utils::is_ascii_punct(c)) {
        append_text(block, std::string(1, static_cast<char>(c)));
        ++pos_;
    } else {
        append_piece(block, text_.substr(pos_ - 1, 1));
    }
}

std::size_t Inline::backtick_closer(std::size_t from, std::size_t length) {
    // (A paragraph with more runs than this keeps them by length too: a
    // text of runs of every length would otherwise be quadratic.)
    constexpr std::size_t kFewRuns = 32;
    if (!backtick_runs_built_) {
        backtick_runs_built_ = true;
        backtick_list_.clear();
        const char* data = text_.data();
        const std::size_t size = text_.size();
        for (std::size_t i = Util::ByteScan::find(data, 0, size, '`'); i < size;
             i = Util::ByteScan::find(data, i, size, '`')) {
            std::size_t j = i;
            while (j < size && data[j] == '`') ++j;
            backtick_list_.push_back(BacktickRun{i, j - i});
            i = j;
        }
        if (backtick_list_.size() > kFewRuns)
            for (const BacktickRun& run : backtick_list_) backtick_runs_[run.length].push_back(run.at);
    }
    if (backtick_list_.size() <= kFewRuns) {
        for (const BacktickRun& run : backtick_list_)
            if (run.at >= from && run.length == length) return run.at;
        return std::string_view::npos;
    }
    auto runs = backtick_runs_.find(length);
    if (runs == backtick_runs_.end()) return std::string_view::npos;
    auto closer = std::lower_bound(runs->second.begin(), runs->second.end(), from);
    return closer == runs->second.end() ? std::string_view::npos : *closer;
}

void Inline::code_span(Node& block) {
    std::size_t start = pos_;
    while (pos_ < text_.size() && text_[pos_] == '`') ++pos_;
    std::size_t n = pos_ - start;
    std::size_t after_open = pos_;
    // Every run that starts after the opener is a whole run: the opener
    // ends just before after_open.
    {
        const std::size_t closer = backtick_closer(after_open, n);
        if (closer != std::string_view::npos) {
            std::size_t i = closer;
            // Line endings (CR LF, LF or CR) become spaces.
            std::string_view raw = text_.substr(after_open, i - after_open);
            Node* code = block.append_new(Type::Code);
            if (Util::ByteScan::find_either(raw, '\n', '\r') == raw.size()) {
                // A span on one line is a slice of the text, one space off
                // each end at most.
                if (raw.size() > 1 && raw.front() == ' ' && raw.back() == ' ' &&
                    raw.find_first_not_of(' ') != std::string_view::npos)
                    raw = raw.substr(1, raw.size() - 2);
                code->text = literal_of(raw);
            } else {
                std::string content;
                content.reserve(raw.size());
                for (std::size_t k = 0; k < raw.size(); ++k) {
                    if (raw[k] == '\r' && k + 1 < raw.size() && raw[k + 1] == '\n') continue;
                    content += raw[k] == '\n' || raw[k] == '\r' ? ' ' : raw[k];
                }
                if (content.size() > 1 && content.front() == ' ' && content.back() == ' ' &&
                    content.find_first_not_of(' ') != std::string::npos)
                    content = content.substr(1, content.size() - 2);
                code->text = std::move(content);
            }
            pos_ = i + n;
            return;
        }
    }
    pos_ = after_open;
    append_piece(block, text_.substr(start, n));
}

bool Inline::handle_delimiters(char c, Node& block) {
    std::size_t start = pos_;
    if (c == '\'' || c == '"') {
        ++pos_;
    } else {
        while (pos_ < text_.size() && text_[pos_] == c) ++pos_;
    }
    std::int32_t n = static_cast<std::int32_t>(pos_ - start);
    // The characters on both sides, ASCII (nearly always) read as the byte.
    char32_t before = '\n';
    if (start > 0) {
        const auto b = static_cast<unsigned char>(text_[start - 1]);
        before = b < 0x80 ? b : Util::Utf8::decode(text_, Util::Utf8::char_start(text_, start - 1)).cp;
    }
    char32_t after = '\n';
    if (pos_ < text_.size()) {
        const auto a = static_cast<unsigned char>(text_[pos_]);
        after = a < 0x80 ? a : Util::Utf8::decode(text_, pos_).cp;
    }
    bool after_space = is_flank_space(after);
    bool before_space = is_flank_space(before);
    bool after_punct = is_punctuation(after);
    bool before_punct = is_punctuation(before);
    bool left = !after_space && (!after_punct || before_space || before_punct);
    bool right = !before_space && (!before_punct || after_space || after_punct);
    bool can_open, can_close;
    if (c == '_') {
        can_open = left && (!right || before_punct);
        can_close = right && (!left || after_punct);
    } else if (c == '\'' || c == '"') {
        can_open = left && !right;
        can_close = right;
    } else {
        can_open = left;
        can_close = right;
    }
    std::string_view literal = c == '\'' ? "\xE2\x80\x99" : c == '"' ? "\xE2\x80\x9C" : text_.substr(start, n);
    if (!closers_found_) {
        closers_found_ = true;
        if (folds_in(block))
            if (const std::size_t end = closers_end(); end < text_.size()) no_closer_from_ = end;
    }
    if (start >= no_closer_from_ && !can_close) {
        // Never matched nor looked at: no entry, and its text may stay as
        // it is among the plain text.
        if (folds_unmatched_run(block))
            append_plain(block, literal);
        else
            append_text(block, literal);
        return true;
    }
    // A run that can only close, with no entry below it, is never matched
    // either, and its entry would leave nothing behind: it is the first
    // closer looked at, its look for an opener ends at once, and the entry
    // goes. Where it folds, it needs none. (A run that can neither open nor
    // close would stay, and count in the rule of three; quotes are
    // rewritten whether or not they pair.)
    if (can_close && !can_open && delimiter_top_ < 0 && c != '\'' && c != '"' && folds_unmatched_run(block)) {
        append_plain(block, literal);
        return true;
    }
    Node* node = append_text(block, literal);
    int index = static_cast<int>(delimiters_.size());
    delimiters_.push_back(
        Delimiter{node, n, delimiter_top_, -1, c, can_open, can_close, static_cast<std::uint8_t>(n % 3)});
    if (delimiter_top_ >= 0) delimiters_[delimiter_top_].next = index;
    delimiter_top_ = index;
    closer_pushed_ = closer_pushed_ || can_close;
    return true;
}

bool Inline::folds_in(const Node& block) {
    if (fold_ == Fold::Unasked) fold_ = fold_where_ && fold_where_(block) ? Fold::Yes : Fold::No;
    return fold_ == Fold::Yes;
}

bool Inline::folds_unmatched_run(const Node& block) {
    if (!folds_in(block)) return false;
    if (bracket_top_ < 0) return true;
    // An open bracket takes the run into a link only if a "]" follows.
    if (last_close_bracket_ == kNotLooked) last_close_bracket_ = text_.rfind(']');
    return last_close_bracket_ == std::string_view::npos || last_close_bracket_ < pos_;
}

void Inline::fold_unpaired_entries(Node& block) {
    // The runs the emphasis pass left (whole or in part) at the block's own
    // level join the text beside them, and their slots go to the nodes of
    // the blocks after: a page of paragraphs of openers that a closer ends
    // keeps two nodes per run no longer than each paragraph lasts. (Quotes
    // are left as they are; runs inside an element keep their nodes, which
    // the element's style wraps one by one.)
    auto unpaired = [&](std::size_t i) {
        const Delimiter& d = delimiters_[i];
        return d.num_delims > 0 && (d.ch == '*' || d.ch == '_' || d.ch == '~') && d.node->parent() == &block;
    };
    // A few runs left over (an asterisk in a sentence) stay as they are:
    // taking their nodes apart costs more than their slots bring back.
    constexpr std::size_t kFew = 32;
    std::size_t left = 0;
    for (std::size_t k = 0; k < delimiters_.size() && left < kFew; ++k) left += unpaired(k);
    if (left < kFew) return;
    std::size_t i = 0;
    while (i < delimiters_.size() && !unpaired(i)) ++i;
    while (i < delimiters_.size()) {
        Node* run = delimiters_[i].node;
        // (The entries of runs used up point at nodes that are gone: only
        // those of runs left are read.)
        std::size_t next_run = i + 1;
        while (next_run < delimiters_.size() && !unpaired(next_run)) ++next_run;
        Node* into = run->prev();
        if (into && into->type == Type::Text) {
            into->text.append(run->text.view());
            Node::discard(run->unlink());
        } else {
            into = run;
        }
        // The text after it joins too, unless it is the next run left,
        // which joins on its own turn.
        Node* after = into->next();
        if (after && after->type == Type::Text &&
            (next_run == delimiters_.size() || after != delimiters_[next_run].node)) {
            into->text.append(after->text.view());
            Node::discard(after->unlink());
        }
        i = next_run;
    }
}

void Inline::remove_delimiter(int i) {
    Delimiter& d = delimiters_[i];
    if (d.previous >= 0) delimiters_[d.previous].next = d.next;
    if (d.next >= 0)
        delimiters_[d.next].previous = d.previous;
    else
        delimiter_top_ = d.previous;
    d.previous = d.next = -1;
}

void Inline::process_emphasis(int bottom) {
    // openers_bottom per character: "_", "*", "'", '"', "~".
    auto slot = [](char c) { return c == '_' ? 0 : c == '*' ? 1 : c == '\'' ? 2 : c == '"' ? 3 : 4; };
    int openers_bottom[5] = {bottom, bottom, bottom, bottom, bottom};
    bool odd_match = false;
    // Only a run that can close starts any work: without one on the stack
    // (a text of openers alone), nothing is walked.
    int closer = delimiter_top_ == bottom || !closer_pushed_ ? -1 : delimiter_top_;
    while (closer >= 0 && delimiters_[closer].previous != bottom) closer = delimiters_[closer].previous;
    while (closer >= 0) {
        Delimiter* cl = &delimiters_[closer];
        if (!cl->can_close) {
            closer = cl->next;
            continue;
        }
        int opener = cl->previous;
        bool found = false;
        while (opener >= 0 && opener != bottom && opener != openers_bottom[slot(cl->ch)]) {
            const Delimiter& op = delimiters_[opener];
            odd_match = (cl->can_open || op.can_close) && cl->orig_mod3 != 0 && (cl->orig_mod3 + op.orig_mod3) % 3 == 0;
            if (op.ch == cl->ch && op.can_open && !odd_match) {
                found = true;
                break;
            }
            opener = op.previous;
        }
        int old_closer = closer;
        char ch = cl->ch;
        if (ch == '*' || ch == '_' || ch == '~') {
            if (found) {
                Delimiter& op = delimiters_[opener];
                if (ch == '~' && (cl->num_delims > 2 || cl->num_delims != op.num_delims)) {
                    closer = cl->next;
                    continue;
                }
                std::int32_t use = (cl->num_delims >= 2 && op.num_delims >= 2) ? 2 : 1;
                op.num_delims -= use;
                cl->num_delims -= use;
                op.node->text.resize(op.node->text.size() - static_cast<std::size_t>(use));
                cl->node->text.resize(cl->node->text.size() - static_cast<std::size_t>(use));
                const Type kind = ch == '~' ? Type::Strikethrough : use == 1 ? Type::Emphasis : Type::Strong;
                Node* w = op.node;
                if (op.num_delims == 0) {
                    // An opener used up becomes the element itself, in its
                    // place: no node made, none unlinked.
                    w->type = kind;
                    w->text = NodeText();
                } else {
                    auto wrap = Node::make(kind);
                    w = wrap.get();
                    op.node->insert_after(std::move(wrap));
                }
                if (w->next() != cl->node) w->append_siblings(w->next(), cl->node);
                // Entries between opener and closer are dropped.
                op.next = closer;
                cl->previous = opener;
                if (op.num_delims == 0) remove_delimiter(opener);
                if (cl->num_delims == 0) {
                    int next = cl->next;
                    cl->node->unlink();
                    remove_delimiter(closer);
                    closer = next;
                }
                continue;
            }
            closer = cl->next;
        } else {
            bool single = ch == '\'';
            cl->node->text = single ? "\xE2\x80\x99" : "\xE2\x80\x9D";
            closer = cl->next;
            if (found) {
                delimiters_[opener].node->text = single ? "\xE2\x80\x98" : "\xE2\x80\x9C";
                // A closing quote that cannot open is done with; leaving it
                // on the stack would make every later quote walk past it.
                if (!delimiters_[old_closer].can_open) remove_delimiter(old_closer);
            }
        }
        if (!found) {
            const Delimiter& oc = delimiters_[old_closer];
            if (!odd_match) openers_bottom[slot(ch)] = oc.previous;
            if (!oc.can_open) remove_delimiter(old_closer);
        }
    }
    // With no bottom the whole stack goes: no entry is reached again (the
    // next entry pushed starts the list anew), so none is unlinked.
    if (bottom < 0) {
        delimiter_top_ = -1;
        closer_pushed_ = false;
        return;
    }
    while (delimiter_top_ >= 0 && delimiter_top_ != bottom) remove_delimiter(delimiter_top_);
}

void Inline::open_bracket(Node& block) {
    std::size_t index = pos_;
    ++pos_;
    const bool after_plain = plain_tail_ && block.last_child() == plain_tail_;
    // (A slice of the text, which the text after it may join: see join_text.)
    Node* node = append_text(block, text_.substr(index, 1));
    if (bracket_top_ >= 0) brackets_[bracket_top_].bracket_after = true;
    bool footnote = options_.gfm && pos_ < text_.size() && text_[pos_] == '^';
    brackets_.push_back(Bracket{node, bracket_top_, delimiter_top_, index, false, true, false, footnote, after_plain});
    bracket_top_ = static_cast<int>(brackets_.size()) - 1;
}

void Inline::bang(Node& block) {
    ++pos_;
    if (pos_ < text_.size() && text_[pos_] == '[' &&
        !(options_.gfm && pos_ + 1 < text_.size() && text_[pos_ + 1] == '^')) {
        std::size_t index = pos_;
        ++pos_;
        const bool after_plain = plain_tail_ && block.last_child() == plain_tail_;
        Node* node = append_text(block, text_.substr(index - 1, 2));
        if (bracket_top_ >= 0) brackets_[bracket_top_].bracket_after = true;
        brackets_.push_back(Bracket{node, bracket_top_, delimiter_top_, index, true, true, false, false, after_plain});
        bracket_top_ = static_cast<int>(brackets_.size()) - 1;
    } else {
        append_piece(block, text_.substr(pos_ - 1, 1));
    }
}

void Inline::pop_bracket() {
    if (bracket_top_ >= 0) bracket_top_ = brackets_[bracket_top_].previous;
}

void Inline::join_plain_from(Node* first) {
    NodeText& joined = first->text;
    // A footnote's "[^" (an opener given up, its bracket a slice of the
    // text like the rest) stays apart: the footnote pass reads "[^label]"
    // in a text as a reference.
    auto footnote_opener = [&](const NodeText& t) {
        return options_.gfm && !t.empty() && t[0] == '[' && t.data() + 1 < text_.data() + text_.size() &&
               t.data()[1] == '^';
    };
    for (Node* n = first->next(); n && n->type == Type::Text && !joined.owned() && !n->text.owned() &&
                                  n->text.data() == joined.data() + joined.size() && !footnote_opener(n->text);
         n = first->next()) {
        joined.append(n->text.view());
        // Destroyed, not discarded: a discard would hand out again the
        // slots of nodes this parse destroyed before, which delimiter
        // entries may still name.
        n->unlink();
    }
    plain_tail_ = first;
}

void Inline::unmatched_close(Node& block, const Bracket* opener) {
    if (opener) pop_bracket();
    if (!join_text_) {
        append_text(block, "]");
        return;
    }
    // Once its opener is given up, nothing refers to the nodes from it on
    // but the tree, unless a delimiter run after it is still waiting for
    // its match: then the runs' nodes must stay apart. A footnote's "[^"
    // stays apart too: the footnote pass reads "[^label]" in a text as a
    // reference.
    if (opener && !opener->footnote && delimiter_top_ == opener->previous_delimiter) {
        Node* before = opener->node->prev();
        join_plain_from(opener->after_plain && before ? before : opener->node);
    }
    append_plain(block, text_.substr(pos_ - 1, 1));
}

void Inline::close_bracket(Node& block) {
    ++pos_;
    std::size_t start = pos_;
    if (bracket_top_ < 0) {
        unmatched_close(block, nullptr);
        return;
    }
    Bracket opener = brackets_[bracket_top_];
    if (!opener.active) {
        unmatched_close(block, &opener);
        return;
    }
    // What the link keeps, as views: of the text, of a definition, or of
    // the strings below when a destination or title had to be made anew
    // (most destinations are kept as they are written).
    std::string_view destination, title, label;
    std::string made_destination, made_title;
    bool matched = false;
    if (opener.footnote) {
        if (start < text_.size() && text_[start] == ':') {
            unmatched_close(block, &opener);
            return;
        }
        label = text_.substr(opener.index + 2, start - 1 - (opener.index + 2));
        matched = true;
    } else {
        if (start < text_.size() && text_[start] == '(') {
            ++pos_;
            skip_spaces_and_newline();
            if (auto dest = scan_raw_link_destination()) {
                skip_spaces_and_newline();
                std::optional<std::string> t;
                unsigned char prev = static_cast<unsigned char>(text_[pos_ - 1]);
                if ((prev >= 0x09 && prev <= 0x0D) || prev == ' ') t = scan_link_title();
                skip_spaces_and_newline();
                if (pos_ < text_.size() && text_[pos_] == ')') {
                    ++pos_;
                    matched = true;
                    if (Utils::destination_is_normal(*dest)) {
                        destination = *dest;
                    } else {
                        made_destination = Utils::normalize_destination(*dest);
                        destination = made_destination;
                    }
                    if (t) {
                        made_title = std::move(*t);
                        title = made_title;
                    }
                }
            }
            if (!matched) pos_ = start;
        }
        if (!matched) {
            std::size_t len = scan_link_label();
            if (len >= 1002 && Util::Utf8::length(text_.substr(pos_, len)) >= 1002) len = 0;
            if (len >= 3 && text_[pos_ + len - 2] == '\\' && text_[pos_ + len - 3] != '\\') len = 0;
            std::size_t n = len == 0 ? 0 : len - 1;
            std::optional<std::string_view> raw;
            if (n >= 2) {
                raw = text_.substr(pos_, len);
                pos_ += len;
            } else if (!opener.bracket_after && start > opener.index) {
                raw = text_.substr(opener.index, start - opener.index);
                if (n == 1) pos_ += len;
            }
            if (raw && may_be_defined(*raw)) {
                if (const Reference* found = find_reference(Utils::normalize_reference_label(*raw))) {
                    matched = true;
                    destination = found->destination;
                    title = found->title;
                }
            }
            if (!matched) {
                pos_ = start;
                unmatched_close(block, &opener);
                return;
            }
        }
    }
    // A match. The opener's node becomes the link (image, footnote
    // reference) in its place, the nodes after it its text: no node made,
    // none unlinked.
    Node* made = opener.node;
    made->type = opener.footnote ? Type::Footnote : opener.image ? Type::Image : Type::Link;
    made->text = NodeText();
    // Each map is sized for its entries and their text up front: growing
    // one entry at a time costs an allocation and a move per entry.
    made->share_data(Node::DataRef::make(2, opener.footnote ? label.size() : destination.size() + title.size()));
    Node::Data& data = made->data();
    if (opener.footnote) {
        footnotes_made_.push_back(made);
        data.append_string("title", label);
    } else {
        data.append_string("destination", destination);
        data.append_string("title", title);
    }
    if (Node* first = made->next()) made->append_siblings(first);
    process_emphasis(opener.previous_delimiter);
    pop_bracket();
    if (!opener.image) {
        // Below an opener that an earlier link already deactivated, every
        // non-image opener is inactive too.
        for (int b = bracket_top_; b >= 0; b = brackets_[b].previous) {
            if (brackets_[b].image) continue;
            if (!brackets_[b].active) break;
            brackets_[b].active = false;
        }
    }
}

namespace {

std::size_t space_at(std::string_view s, std::size_t i) {
    if (i >= s.size()) return 0;
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) return (c == ' ' || (c >= 0x09 && c <= 0x0D)) ? 1 : 0;
    Util::Utf8::Decoded d = Util::Utf8::decode(s, i);
    return d.valid && Util::is_unicode_space(d.cp) ? d.length : 0;
}
std::size_t skip_spaces(std::string_view s, std::size_t i) {
    while (std::size_t n = space_at(s, i)) i += n;
    return i;
}
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_alnum(char c) { return is_alpha(c) || (c >= '0' && c <= '9'); }

}  // namespace

// "<scheme:rest>": its length, or 0.
std::size_t uri_autolink(std::string_view s) {
    if (s.size() < 4 || s[0] != '<' || !is_alpha(s[1])) return 0;
    std::size_t i = 2;
    while (i < s.size() && (is_alnum(s[i]) || s[i] == '.' || s[i] == '+' || s[i] == '-')) ++i;
    if (i - 1 < 2 || i - 1 > 32 || i >= s.size() || s[i] != ':') return 0;
    // The address runs to the first "<", ">", space or control character.
    std::size_t j = i + 1;
    while (j < s.size() && static_cast<unsigned char>(s[j]) > ' ' && s[j] != '<' && s[j] != '>') ++j;
    if (j >= s.size() || s[j] != '>') return 0;
    if (!Util::Utf8::is_valid(s.substr(0, j))) return 0;
    return j + 1;
}

// "<local@domain>": its length, or 0.
std::size_t email_autolink(std::string_view s) {
    static constexpr std::string_view kLocal = ".!#$%&'*+/=?^_`{|}~-";
    if (s.size() < 4 || s[0] != '<') return 0;
    std::size_t i = 1;
    while (i < s.size() && (is_alnum(s[i]) || kLocal.find(s[i]) != std::string_view::npos)) ++i;
    if (i == 1 || i >= s.size() || s[i] != '@') return 0;
    ++i;
    for (;;) {
        std::size_t start = i;
        while (i < s.size() && (is_alnum(s[i]) || s[i] == '-')) ++i;
        std::size_t len = i - start;
        if (len < 1 || len > 63 || !is_alnum(s[start]) || !is_alnum(s[i - 1])) return 0;
        if (i >= s.size()) return 0;
        if (s[i] == '>') return i + 1;
        if (s[i] != '.') return 0;
        ++i;
    }
}

namespace {

// A tag name or attribute name run starting at i; its end.
std::size_t tag_name_end(std::string_view s, std::size_t i) {
    if (i >= s.size() || !is_alpha(s[i])) return i;
    ++i;
    while (i < s.size() && (is_alnum(s[i]) || s[i] == '-')) ++i;
    return i;
}
std::size_t attribute_name_end(std::string_view s, std::size_t i) {
    if (i >= s.size() || !(is_alpha(s[i]) || s[i] == '_' || s[i] == ':')) return i;
    ++i;
    while (i < s.size() && (is_alnum(s[i]) || s[i] == ':' || s[i] == '.' || s[i] == '_' || s[i] == '-')) ++i;
    return i;
}
// An attribute value at i; its end, or npos.
std::size_t attribute_value_end(std::string_view s, std::size_t i) {
    if (i >= s.size()) return std::string_view::npos;
    char q = s[i];
    if (q == '"' || q == '\'') {
        std::size_t e = s.find(q, i + 1);
        return e == std::string_view::npos ? e : e + 1;
    }
    std::size_t j = i;
    while (j < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[j]);
        if (c <= 0x20 || c == '"' || c == '\'' || c == '=' || c == '<' || c == '>' || c == '`') break;
        ++j;
    }
    return j > i ? j : std::string_view::npos;
}

// Raw HTML at the start of s (an open or closing tag, a comment, a
// processing instruction, a declaration or a CDATA section): its length, or 0.
std::size_t raw_html(std::string_view s) {
    if (s.size() < 3 || s[0] != '<') return 0;
    std::size_t end = 0;
    if (is_alpha(s[1])) {
        std::size_t i = tag_name_end(s, 1);
        for (;;) {
            std::size_t ws = skip_spaces(s, i);
            if (ws == i) break;
            std::size_t name_end = attribute_name_end(s, ws);
            if (name_end == ws) break;
            i = name_end;
            std::size_t q = skip_spaces(s, i);
            if (q < s.size() && s[q] == '=') {
                std::size_t v = attribute_value_end(s, skip_spaces(s, q + 1));
                if (v != std::string_view::npos) i = v;
            }
        }
        i = skip_spaces(s, i);
        if (i < s.size() && s[i] == '/') ++i;
        if (i < s.size() && s[i] == '>') end = i + 1;
    } else if (s[1] == '/') {
        std::size_t i = tag_name_end(s, 2);
        if (i == 2) return 0;
        i = skip_spaces(s, i);
        if (i < s.size() && s[i] == '>') end = i + 1;
    } else if (s[1] == '?') {
        std::size_t e = s.find("?>", 2);
        if (e == std::string_view::npos || s.substr(2, e - 2).find('\n') != std::string_view::npos) return 0;
        end = e + 2;
    } else if (s[1] == '!') {
        if (s.substr(0, 7) == "<!---->") {
            end = 7;
        } else if (s.substr(0, 4) == "<!--") {
            std::size_t e = s.find("--", 4);
            if (e == std::string_view::npos || e == 4 || e + 2 >= s.size() || s[e + 2] != '>') return 0;
            if (s[4] == '>' || (s[4] == '-' && s.size() > 5 && s[5] == '>')) return 0;
            end = e + 3;
        } else if (s.size() >= 9 && Util::iequals_ascii(s.substr(2, 7), "[CDATA[")) {
            std::size_t e = s.find("]]>", 9);
            if (e == std::string_view::npos) return 0;
            end = e + 3;
        } else if (is_alpha(s[2])) {
            std::size_t i = 2;
            while (i < s.size() && is_alpha(s[i])) ++i;
            std::size_t ws = skip_spaces(s, i);
            if (ws == i) return 0;
            std::size_t e = s.find('>', ws);
            if (e == std::string_view::npos) return 0;
            end = e + 1;
        }
    }
    if (end == 0 || !Util::Utf8::is_valid(s.substr(0, end))) return 0;
    return end;
}

}  // namespace

void Inline::angle_bracket(Node& block) {
    // Every construct that starts with "<" ends with ">": without one
    // further on, none can match.
    if (!gt_known_ || (next_gt_ != std::string_view::npos && pos_ > next_gt_)) {
        next_gt_ = text_.find('>', pos_);
        gt_known_ = true;
    }
    if (next_gt_ == std::string_view::npos) {
        single_character(block);
        return;
    }
    std::string_view rest = text_.substr(pos_);
    // (The address is what stands between "<" and ">"; it is the text too.)
    if (std::size_t n = email_autolink(rest)) {
        pos_ += n;
        block.append_child(link_node("mailto:", rest.substr(1, n - 2), literal_of(rest.substr(1, n - 2))));
        return;
    }
    if (std::size_t n = uri_autolink(rest)) {
        pos_ += n;
        block.append_child(link_node("", rest.substr(1, n - 2), literal_of(rest.substr(1, n - 2))));
        return;
    }
    // Terminators that are known to be missing make the long scans of
    // comments, processing instructions and CDATA fail at once.
    auto missing = [&](std::string_view opening, std::string_view closing, std::size_t& cache) {
        if (rest.substr(0, opening.size()) != opening) return false;
        if (pos_ >= cache) return true;
        if (text_.find(closing, pos_ + opening.size()) == std::string_view::npos) {
            cache = pos_;
            return true;
        }
        return false;
    };
    bool hopeless = missing("<!--", "-->", no_comment_end_from_) || missing("<?", "?>", no_pi_end_from_);
    if (!hopeless) {
        if (std::size_t n = raw_html(rest)) {
            std::string_view s = rest.substr(0, n);
            pos_ += n;
            auto html = Node::make(Type::HTMLInline);
            if (options_.tagfilter)
                html->text = Utils::tag_filter(s);
            else
                html->text = literal_of(s);
            block.append_child(std::move(html));
            return;
        }
    }
    single_character(block);
}

void Inline::shortcode(Node& block) {
    std::size_t i = pos_ + 1;
    while (i < text_.size()) {
        unsigned char c = static_cast<unsigned char>(text_[i]);
        if (c >= 0x80 || !(std::isalnum(c) || c == '+' || c == '-' || c == '_')) break;
        ++i;
    }
    if (i < text_.size() && text_[i] == ':') {
        if (auto emoji = EMOJI_TABLE.find(text_.substr(pos_ + 1, i - pos_ - 1))) {
            append_text(block, std::string(*emoji));
            pos_ = i + 1;
            return;
        }
    }
    single_character(block);
}

void Inline::entity(Node& block) {
    // "&" starts a reference only when a valid one follows; otherwise it is
    // an ordinary character and what follows is parsed as usual.
    std::size_t n = text_.size();
    std::size_t i = pos_ + 1;
    if (i < n && text_[i] == '#') {
        std::size_t j = i + 1;
        std::size_t max = 7;
        bool hex = j < n && (text_[j] == 'x' || text_[j] == 'X');
        if (hex) {
            ++j;
            max = 6;
        }
        std::size_t d = j;
        while (d < n && d - j < max + 1 &&
               (hex ? std::isxdigit(static_cast<unsigned char>(text_[d])) != 0 : (text_[d] >= '0' && text_[d] <= '9')))
            ++d;
        if (d > j && d - j <= max && d < n && text_[d] == ';') {
            append_text(block, Utils::decode_entity(text_.substr(i, d - i)));
            pos_ = d + 1;
            return;
        }
    } else {
        std::size_t j = i;
        while (j < n && j - i <= 32 && std::isalnum(static_cast<unsigned char>(text_[j]))) ++j;
        if (j > i && j < n && text_[j] == ';') {
            // The table's own text stands in for the name: no copy of it.
            if (const auto decoded = lookup_entity(text_.substr(i, j - i))) {
                block.append_new_text(NodeText::borrowed(*decoded));
                pos_ = j + 1;
                return;
            }
        }
    }
    single_character(block);
}

}  // namespace Sorrel::Parser
