#include "tavrin/term_renderer.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "hyphen/soft_wrap.hpp"
#include "lorimel/formatter.hpp"
#include "tavrin/capabilities.hpp"
#include "tavrin/highlight.hpp"
#include "tavrin/image_viewer.hpp"
#include "tavrin/process.hpp"
#include "quadra/table.hpp"
#include "util/byte_scan.hpp"
#include "util/regex.hpp"
#include "util/strings.hpp"
#include "util/utf8.hpp"

#include "tavrin/term_shared.hpp"
#include "tavrin/wrap.hpp"

// Code blocks and raw HTML blocks: tabs expanded, lines cut at the width,
// highlighted straight into the output.

namespace Sorrel {

using namespace term_detail;

namespace {

// Tabs as the spaces up to the next multiple of eight cells from the start
// of their line. Written as they are, the terminal would count from its own
// first column, so how far code is indented would depend on the margins and
// bars before it.
std::string expand_tabs(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    // Copied in runs between tabs; only the columns before a tab are
    // counted, a byte a cell for ASCII.
    std::size_t column = 0, run = 0;
    Util::Utf8::CellCounter cells;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        if (b == '\t') {
            out.append(text.substr(run, i - run));
            const std::size_t to = (column / 8 + 1) * 8;
            out.append(to - column, ' ');
            column = to;
            cells.plain(1);
            run = ++i;
        } else if (b == '\n') {
            column = 0;
            cells = {};
            ++i;
        } else if (b < 0x80) {
            ++column;
            cells.plain(1);
            ++i;
        } else {
            const auto d = Util::Utf8::decode(text, i);
            column += static_cast<std::size_t>(cells.next(d.cp, code_point_width(d.cp)));
            i += d.length;
        }
    }
    out.append(text.substr(run));
    return out;
}

}  // namespace

std::string_view TermRenderer::shown_code(std::string_view text, std::string& storage) const {
    if (text.find('\t') != std::string_view::npos) {
        storage = expand_tabs(text);
        text = storage;
    }
    const std::int32_t p = width ? prefix_width : 0;
    const std::int32_t indent = p + 2;
    const std::int32_t room = width ? *width - p - indent : 0;
    if (room < 5) return text;
    // Most code has no line longer in bytes than the room and no carriage
    // return before a line feed: it is shown as it is, not copied. Its line
    // feeds are found in one pass, not by a search for each line.
    bool as_it_is = true;
    Util::ByteScan::Occurrences feeds(text, '\n');
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = feeds.next(start);  // the text's size after the last line feed
        if (end - start > static_cast<std::size_t>(room) || (end < text.size() && end > start && text[end - 1] == '\r')) {
            as_it_is = false;
            break;
        }
        start = end + 1;
    }
    if (as_it_is) return text;
    // Lines joined again without their carriage returns, each wider than
    // the room cut into pieces of at most `room` cells (a wide character
    // that would cross the edge starts the next piece; marks stay with
    // their letter). A line no longer in bytes than the room fits: no
    // character is wider than its bytes.
    std::string code;
    code.reserve(text.size());
    std::string_view rest = text;
    bool first = true;
    while (!rest.empty()) {
        std::size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        if (nl != std::string_view::npos && nl > 0 && line.back() == '\r') line.remove_suffix(1);
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
        if (!first) code += '\n';
        first = false;
        if (line.size() <= static_cast<std::size_t>(room)) {
            code += line;
            continue;
        }
        // ASCII (most long lines: markup, addresses): a byte a cell, cut
        // every `room` bytes without a look at each character.
        if (std::all_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
            const std::size_t step = static_cast<std::size_t>(room);
            std::size_t at = 0;
            for (; line.size() - at > step; at += step) {
                code.append(line.substr(at, step));
                code += '\n';
                code.append(static_cast<std::size_t>(indent), ' ');
            }
            code.append(line.substr(at));
            continue;
        }
        // Pieces copied whole (a line that fits is one piece), ASCII
        // counted a byte a cell.
        std::int32_t cells = 0;
        std::size_t piece = 0;
        Util::Utf8::CellCounter counter;
        for (std::size_t i = 0; i < line.size();) {
            int w = 1;
            std::size_t length = 1;
            bool own_cells = true;  // not a mark, selector or joined emoji drawn with the character before
            if (static_cast<unsigned char>(line[i]) >= 0x80) {
                const auto d = Util::Utf8::decode(line, i);
                const int base = code_point_width(d.cp);
                w = counter.next(d.cp, base);
                own_cells = base > 0;
                length = d.length;
            } else {
                counter.plain(1);
            }
            if (cells + w > room && w > 0 && own_cells) {
                code.append(line.substr(piece, i - piece));
                code += '\n';
                code.append(static_cast<std::size_t>(indent), ' ');
                piece = i;
                cells = 0;
            }
            cells += w;
            i += length;
        }
        code.append(line.substr(piece));
    }
    // The final line feed stays, so a block that follows is set apart as
    // it is without a width.
    if (text.ends_with('\n')) code += '\n';
    // (`text` may be a view of the storage: read to its end by now.)
    storage = std::move(code);
    return storage;
}

void TermRenderer::code_block(Node& node, bool) {
    std::optional<std::string> language;
    if (const std::string_view info = node.fence_language.view(); !info.empty()) {
        // Its first word. Where the text is ASCII (nearly always) it is read
        // here, without the engine; past ASCII, white space is Unicode's.
        const auto ascii_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
        if (std::all_of(info.begin(), info.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
            const auto first = std::find_if_not(info.begin(), info.end(), ascii_space);
            if (first != info.end()) language = std::string(first, std::find_if(first, info.end(), ascii_space));
        } else {
            static const Util::Regex word(R"(\S+)");
            if (auto m = word.search(info)) language = std::string(m->group());
        }
    }
    const bool line_begun = open_prefixed_block("  ");
    std::string storage;
    const std::string_view shown = shown_code(node.text, storage);
    if (language && Terminal::color_enabled() && shown.find('\x1b') == std::string_view::npos) {
        if (line_begun && !shown.empty()) complete_begun_line();
        output_highlighted_lines(shown, *language);
        pop_prefix();
        return;
    }
    if (!language) {
        // Written as it is shown: no copy of it is made.
        if (line_begun && !shown.empty()) complete_begun_line();
        output(shown);
        pop_prefix();
        return;
    }
    std::string code = storage.empty() ? std::string(shown) : std::move(storage);
    if (Terminal::color_enabled()) code = highlight(code, *language);
    // A styled final line feed would open the next line, prefixes and
    // all, in the last token's style: close the style first.
    const std::size_t nl = code.rfind('\n');
    if (nl != std::string::npos && nl + 1 < code.size()) {
        std::size_t i = nl + 1;
        while (i < code.size())
            if (std::size_t n = own_escape_length(code, i))
                i += n;
            else
                break;
        if (i == code.size()) {
            code.erase(nl, 1);
            code += '\n';
        }
    }
    code = close_styles_at_line_ends(std::move(code));
    // An empty block leaves the line as it found it.
    if (line_begun && !code.empty()) complete_begun_line();
    output(code);
    pop_prefix();
}

void TermRenderer::html_block(Node& node, bool) {
    blank_line();
    // Shown as source, like code: lines wider than the room are cut as a
    // code block's are, so they stay within the width and their bars.
    std::string storage;
    const std::string_view html = shown_code(node.text, storage);
    // Like a code block, every line stands on its own: a comment or a tag
    // running over several lines would otherwise paint the bars and margins
    // written after its line feeds in its own colour.
    if (Terminal::color_enabled() && html.find('\x1b') == std::string_view::npos)
        output_highlighted_lines(html, "html");
    else
        output(highlight(html, "html"));
}

const Lorimel::Ansi& TermRenderer::code_ansi() {
    if (!code_formatter) code_formatter.emplace(Tavrin::code_theme_for(code_theme), Terminal::color_enabled());
    return *code_formatter;
}

const Lorimel::Lexer& TermRenderer::code_lexer(std::string_view language) {
    auto found = lexers.find(language);
    if (found == lexers.end()) {
        // A language without a lexer (common: any word may follow a fence)
        // is shown as plain text.
        std::shared_ptr<const Lorimel::Lexer> lex;
        try {
            lex = Lorimel::find_lexer(language);
        } catch (const std::exception&) {
        }
        if (!lex) lex = Lorimel::lexer("plaintext");
        found = lexers.emplace(std::string(language), std::move(lex)).first;
    }
    return *found->second;
}

std::string TermRenderer::highlight(std::string_view code, std::string_view language) {
    // With colour off the code is written as it is: no lexer or theme is
    // loaded.
    if (!Terminal::color_enabled()) return std::string(code);
    code_ansi();
    std::string out;
    append_highlighted(out, code, language);
    return out;
}

const TermRenderer::PackedSequences& TermRenderer::pack_sequences(Lorimel::TokenType type) {
    const std::size_t id = type.id();
    // (Grown by doubling: a block's types are met one after another, and
    // growing to each new one's id made the table again and again.)
    if (packed_sequences_.size() <= id)
        packed_sequences_.resize(std::max({id + 1, 2 * packed_sequences_.size(), std::size_t{32}}));
    PackedSequences& packed = packed_sequences_[id];
    const Lorimel::Ansi::Sequences& seq = code_ansi().sequences(type);
    // A colour and three attributes make at most 25 bytes, their resets 14.
    if (seq.open.size() > packed.open.size() || seq.close.size() > packed.close.size())
        throw std::length_error("code theme sequence too long");
    std::copy(seq.open.begin(), seq.open.end(), packed.open.begin());
    std::copy(seq.close.begin(), seq.close.end(), packed.close.begin());
    packed.open_size = static_cast<std::uint8_t>(seq.open.size());
    packed.close_size = static_cast<std::uint8_t>(seq.close.size());
    packed.ready = true;
    return packed;
}

namespace {

// Copies src[0, n) to dst and tells whether those bytes hold a line feed,
// looking at them in the registers they pass through: read back from dst,
// bytes just stored in pieces of another size would wait for the stores
// (the stall of the forwarding that fails), and a general copy of a few
// bytes costs a call or a string move's start-up. Only src[0, n) is read
// and only dst[0, n) written.
bool copy_finding_line_feed(char* dst, const char* src, std::size_t n) {
    // n of 4 to 16 bytes as two words of `Word`, the first and the last
    // (overlapping where n is short of two words); word-at-a-time test for
    // a byte equal to the line feed.
    auto copy_two_words = [&]<typename Word>(Word) {
        constexpr Word ones = static_cast<Word>(~Word{0} / 0xFF);
        auto has_line_feed = [](Word x) {
            const Word v = x ^ static_cast<Word>(ones * 0x0A);
            return ((v - ones) & ~v & static_cast<Word>(ones * 0x80)) != 0;
        };
        Word head, tail;
        std::memcpy(&head, src, sizeof(Word));
        std::memcpy(&tail, src + n - sizeof(Word), sizeof(Word));
        std::memcpy(dst, &head, sizeof(Word));
        std::memcpy(dst + n - sizeof(Word), &tail, sizeof(Word));
        return has_line_feed(head) || has_line_feed(tail);
    };
    if (n >= 16) {
#if defined(__SSE2__)
        const __m128i line_feed = _mm_set1_epi8('\n');
        __m128i found = _mm_setzero_si128();
        std::size_t i = 0;
        for (; i + 16 < n; i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), v);
            found = _mm_or_si128(found, _mm_cmpeq_epi8(v, line_feed));
        }
        // The last block ends with the text (it may overlap the one before).
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + n - 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + n - 16), v);
        found = _mm_or_si128(found, _mm_cmpeq_epi8(v, line_feed));
        return _mm_movemask_epi8(found) != 0;
#else
        std::memcpy(dst, src, n);
        return std::memchr(src, '\n', n) != nullptr;
#endif
    }
    if (n >= 8) return copy_two_words(std::uint64_t{});
    if (n >= 4) return copy_two_words(std::uint32_t{});
    if (n == 0) return false;
    // One to three bytes: the first, the middle and the last cover them.
    const char a = src[0], b = src[n / 2], c = src[n - 1];
    dst[0] = a;
    dst[n / 2] = b;
    dst[n - 1] = c;
    return a == '\n' || b == '\n' || c == '\n';
}

// Highlighted text written into the end of a string through a pointer: the
// string is made longer ahead of the writing and cut back to what was
// written by finish(). Every write may go up to kSlack bytes past its end
// (moves of fixed size).
class TokenWriter {
public:
    static constexpr std::size_t kSlack = 64;

    // `expected`: the bytes the whole text will probably take.
    TokenWriter(std::string& out, std::size_t expected) : out_(out) { resume(expected); }
    // Writes on after the string's end, once finish() has been called and
    // the string changed (its head handed on).
    void resume(std::size_t expected) {
        start_ = length_ = out_.size();
        out_.resize(start_ + expected + kSlack);
        data_ = out_.data();
    }
    std::size_t length() const { return length_; }

    void room_for(std::size_t n) {
        if (out_.size() - length_ >= n + kSlack) return;
        // What this writer has written grows by doubling.
        out_.resize(length_ + std::max(length_ - start_, n) + kSlack);
        data_ = out_.data();
    }
    void put(const char* bytes, std::size_t n) {
        room_for(n);
        // Most pieces are a few bytes (a line's text before its line feed,
        // the margins): copied without a call.
        if (n <= kSlack)
            copy_finding_line_feed(data_ + length_, bytes, n);
        else
            std::memcpy(data_ + length_, bytes, n);
        length_ += n;
    }
    void put(std::string_view text) { put(text.data(), text.size()); }
    // The first n bytes of a block of fixed size, moved whole.
    template <std::size_t N>
    void put_block(const std::array<char, N>& block, std::size_t n) {
        room_for(N);
        std::memcpy(data_ + length_, block.data(), N);
        length_ += n;
    }
    // A token's text between its sequences, in one go; false, with nothing
    // written, when the text holds a line feed.
    template <typename Sequences>
    bool put_token(const Sequences& seq, std::string_view value) {
        room_for(seq.open.size() + value.size() + seq.close.size());
        std::memcpy(data_ + length_, seq.open.data(), seq.open.size());
        char* text = data_ + length_ + seq.open_size;
        if (copy_finding_line_feed(text, value.data(), value.size())) return false;
        std::memcpy(text + value.size(), seq.close.data(), seq.close.size());
        length_ += seq.open_size + value.size() + seq.close_size;
        return true;
    }
    // Takes back [from, to) of what was written.
    void erase(std::size_t from, std::size_t to) {
        std::memmove(data_ + from, data_ + to, length_ - to);
        length_ -= to - from;
    }
    void finish() { out_.resize(length_); }
    void abandon() { out_.resize(start_); }

private:
    std::string& out_;
    std::size_t start_ = 0, length_ = 0;
    char* data_ = nullptr;
};

// Sequences around tokens of a few bytes make code about three times longer.
std::size_t highlighted_size(std::string_view code) { return 3 * code.size(); }

}  // namespace

void TermRenderer::append_highlighted(std::string& out, std::string_view code, std::string_view language) {
    TokenWriter writer(out, highlighted_size(code));
    try {
        auto tokens = code_lexer(language).tokenizer(code, false);
        std::vector<Lorimel::TokenView>& batch = token_batch_;
        batch.clear();
        while (tokens->next_views(batch)) {
            for (const Lorimel::TokenView& t : batch) {
                const PackedSequences& seq = packed_sequences(t.type);
                if (writer.put_token(seq, t.value)) continue;
                writer.put_block(seq.open, seq.open_size);
                writer.put(t.value);
                writer.put_block(seq.close, seq.close_size);
            }
            batch.clear();
        }
        writer.finish();
    } catch (const std::exception&) {
        // One block the tokenizer cannot handle comes out plain; the rest
        // of the document is still highlighted.
        writer.abandon();
        out += code;
    }
}

void TermRenderer::output_highlighted_lines(std::string_view code, std::string_view language) {
    code_ansi();
    // Handing whole lines on (render_raw with a sink), the block is written
    // in pieces: highlighting makes short tokens many times longer, and a
    // large block held whole would take that many times its size.
    std::size_t expected = highlighted_size(code);
    if (sink_) expected = std::min(expected, 2 * piece_);
    // Where plain code would go if the tokenizer failed (output_io
    // offset), and how many of the code's lines are written before it.
    std::size_t resume_at = output_io.size();
    std::size_t lines_done = 0;
    TokenWriter writer(output_io, expected);
    try {
        auto tokens = code_lexer(language).tokenizer(code, false);
        const std::string& prefix = prefixes.joined();
        // As output() counts them: line feeds that end the text written (not
        // counting the prefixes), and whether anything else was written.
        std::int32_t trailing = 0;
        bool written = false;
        auto put = [&](const char* bytes, std::size_t n) {
            if (n == 0) return;
            writer.put(bytes, n);
            trailing = 0;
            written = true;
        };
        auto put_block = [&](const auto& block, std::size_t n) {
            if (n == 0) return;
            writer.put_block(block, n);
            trailing = 0;
            written = true;
        };
        std::size_t line_feeds = 0;  // written by this block
        auto line_feed = [&] {
            writer.put("\n", 1);
            writer.put(prefix);
            ++trailing;
            ++line_feeds;
        };
        static constexpr std::string_view reset = "\x1b[0m";
        // The last line feed written: where its reset began and where the
        // reopened style after it ends; whether text or escape sequences of
        // the tokens themselves came after it.
        std::size_t break_at = std::string::npos, break_end = 0;
        std::size_t tried_at = std::string::npos;  // the last line feed the lines before it were tried at
        bool text_after = false, escapes_after = false;
        std::vector<Lorimel::TokenView>& batch = token_batch_;
        batch.clear();
        while (tokens->next_views(batch)) {
            for (const Lorimel::TokenView& t : batch) {
                const PackedSequences& seq = packed_sequences(t.type);
                const std::string_view value = t.value;
                // The usual token: its sequences and its text, at once.
                if (writer.put_token(seq, value)) {
                    if (seq.open_size + value.size() + seq.close_size != 0) {
                        trailing = 0;
                        written = true;
                    }
                    escapes_after |= seq.open_size != 0 || seq.close_size != 0;
                    text_after |= !value.empty();
                    continue;
                }
                // A token's own sequences enclose its text, so the style
                // open at one of its line feeds is its own.
                put_block(seq.open, seq.open_size);
                escapes_after |= seq.open_size != 0;
                std::string_view rest = value;
                for (std::size_t nl; (nl = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(nl + 1)) {
                    put(rest.data(), nl);
                    break_at = writer.length();
                    if (seq.open_size != 0) put(reset.data(), reset.size());
                    line_feed();
                    put_block(seq.open, seq.open_size);
                    break_end = writer.length();
                    text_after = escapes_after = false;
                }
                put(rest.data(), rest.size());
                text_after |= !rest.empty();
                put_block(seq.close, seq.close_size);
                escapes_after |= seq.close_size != 0;
            }
            batch.clear();
            if (sink_ && writer.length() >= piece_ && break_at != std::string::npos && break_at != tried_at) {
                // The lines before the last line feed are done (that one
                // may still be moved after closing sequences): hand them on.
                tried_at = break_at;
                const std::string_view done = std::string_view(output_io).substr(resume_at, break_at - resume_at);
                const std::size_t nl = done.rfind('\n');
                if (nl == std::string_view::npos) continue;
                const std::size_t upto = resume_at + nl;
                // The first line feed written goes out with a later one.
                if (upto == 0 || (!first_line_feed_handed_ && output_io.find('\n') == upto)) continue;
                // Every line feed but the last one goes.
                lines_done = line_feeds - 1;
                writer.finish();
                hand_on(upto);
                // output_io now begins with that line feed and the prefixes.
                resume_at = 1 + prefix.size();
                break_at -= upto;
                break_end -= upto;
                tried_at = std::string::npos;
                writer.resume(expected);
            }
        }
        // A final line feed followed only by sequences goes after them, so
        // the next line does not open in the last token's style.
        if (break_at != std::string::npos && !text_after && escapes_after) {
            writer.erase(break_at, break_end);
            line_feed();
        }
        writer.finish();
        if (written)
            newline_count = std::min(trailing, 2);
        else
            newline_count = std::min(newline_count + trailing, 2);
        // The lines written are the code's, prefixes after its line feeds.
        if (width) note_line(code);
    } catch (const std::exception&) {
        // One block the tokenizer cannot handle comes out plain from the
        // first line not yet handed on; the rest of the document is still
        // highlighted.
        output_io.resize(resume_at);
        if (lines_done > 0) line_cells_ = prefix_width;  // after a line feed handed on
        std::size_t from = 0;
        for (std::size_t n = 0; n < lines_done && from < code.size(); ++n) {
            const std::size_t nl = code.find('\n', from);
            from = nl == std::string_view::npos ? code.size() : nl + 1;
        }
        output(code.substr(from));
    }
}

}  // namespace Sorrel
