#include "tavrin/render.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <unordered_set>
#include <utility>
#include <vector>

#include "hyphen/dictionary.hpp"
#include "hyphen/document.hpp"
#include "lorimel/palvet.hpp"
#include "math_text/prepass.hpp"
#include "sorrel/emoji.hpp"
#include "sorrel/entities.hpp"
#include "sorrel/front_matter.hpp"
#include "sorrel/parser/block.hpp"
#include "sorrel/utils.hpp"
#include "tavrin/capabilities.hpp"
#include "util/byte_scan.hpp"
#include "util/regex.hpp"
#include "util/strings.hpp"
#include "util/utf8.hpp"

namespace Tavrin {

namespace {

using Sorrel::Node;
using Terminal::Style;

// The first byte at or after `i` that needs a closer look: a control
// character other than line feed and tab, DEL, or any byte of a multi-byte
// character; the text's size when there is none.
std::size_t next_suspect_byte(std::string_view s, std::size_t i) {
    auto suspect = [](unsigned char c) { return c >= 0x7F || (c < 0x20 && c != '\n' && c != '\t'); };
#if defined(__SSE2__)
    // Sixteen bytes a step: a whole document is scanned before it is parsed.
    const __m128i space = _mm_set1_epi8(0x20), del = _mm_set1_epi8(0x7F);
    const __m128i tab = _mm_set1_epi8('\t'), line_feed = _mm_set1_epi8('\n');
    for (; i + 16 <= s.size(); i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
        // A signed comparison: bytes from 0x80 up are negative, so below
        // the space as well.
        const __m128i low = _mm_cmplt_epi8(v, space);
        const __m128i allowed = _mm_or_si128(_mm_cmpeq_epi8(v, tab), _mm_cmpeq_epi8(v, line_feed));
        const __m128i bad = _mm_or_si128(_mm_andnot_si128(allowed, low), _mm_cmpeq_epi8(v, del));
        if (const int mask = _mm_movemask_epi8(bad)) return i + static_cast<std::size_t>(__builtin_ctz(mask));
    }
#endif
    for (; i < s.size(); ++i)
        if (suspect(static_cast<unsigned char>(s[i]))) return i;
    return s.size();
}

#if defined(__SSE2__)
// How many of the sixteen bytes at `p` (the start of a character), a whole
// number of characters, are printable ASCII, tab, line feed or characters
// of the common forms told by their bytes alone (see needs_visible_controls);
// 0 when the block does not start so. Text of East Asian scripts, a
// character every three bytes, is checked a block at a time.
unsigned plain_characters16(const char* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Bytes compared unsigned: flipped into signed order.
    const __m128i x = _mm_xor_si128(v, _mm_set1_epi8(static_cast<char>(0x80)));
    auto within = [&](unsigned lo, unsigned hi) {
        const __m128i above = _mm_cmpgt_epi8(x, _mm_set1_epi8(static_cast<char>((lo - 1) ^ 0x80)));
        const __m128i below = _mm_cmplt_epi8(x, _mm_set1_epi8(static_cast<char>((hi + 1) ^ 0x80)));
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(above, below)));
    };
    const unsigned tab_or_feed = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n')))));
    const unsigned ascii = within(0x20, 0x7E) | tab_or_feed;
    const unsigned continuation = within(0x80, 0xBF);
    const unsigned lead2 = within(0xC3, 0xDF);
    const unsigned lead3 = within(0xE1, 0xEC) | within(0xEE, 0xEF);
    // The bytes up to the first of any other kind, less a character that
    // runs on past them.
    const unsigned other = ~(ascii | continuation | lead2 | lead3) & 0xFFFFu;
    unsigned n = other ? static_cast<unsigned>(__builtin_ctz(other)) : 16;
    if (n >= 1 && (((lead2 | lead3) >> (n - 1)) & 1u))
        n -= 1;
    else if (n >= 2 && ((lead3 >> (n - 2)) & 1u))
        n -= 2;
    // Every continuation byte where a lead byte calls for one, and nowhere
    // else.
    const unsigned expected = (lead2 << 1) | (lead3 << 1) | (lead3 << 2);
    const unsigned below = (1u << n) - 1;
    return ((continuation ^ expected) & below) == 0 ? n : 0;
}
#endif

// Whether visible_controls would change the text: a control character
// other than line feed and tab, DEL, a C1 control or invalid UTF-8.
bool needs_visible_controls(std::string_view s) {
    for (std::size_t i = next_suspect_byte(s, 0); i < s.size(); i = next_suspect_byte(s, i)) {
        if (static_cast<unsigned char>(s[i]) < 0x80) return true;
        // A run of multi-byte characters (a line of CJK text) is checked
        // here, without a block scan for each character. The common forms
        // are told by their bytes alone: a lead byte from C3 to DF and one
        // continuation byte, or a lead byte from E1 to EC, EE or EF and two,
        // is a valid character from U+00C0 up (neither overlong nor a
        // surrogate, and no C1 control); any other is decoded.
        auto continuation = [&](std::size_t at) {
            return at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80;
        };
        do {
#if defined(__SSE2__)
            if (i + 16 <= s.size()) {
                if (const unsigned n = plain_characters16(s.data() + i)) {
                    i += n;
                    continue;
                }
            }
#endif
            const unsigned char lead = static_cast<unsigned char>(s[i]);
            if (lead >= 0xC3 && lead <= 0xDF && continuation(i + 1)) {
                i += 2;
                continue;
            }
            if (((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) && continuation(i + 1) &&
                continuation(i + 2)) {
                i += 3;
                continue;
            }
            const auto d = Util::Utf8::decode(s, i);
            if (!d.valid || d.cp <= 0x9F) return true;
            i += d.length;
        } while (i < s.size() && static_cast<unsigned char>(s[i]) >= 0x80);
    }
    return false;
}

// Whether the numeric character reference at `amp` ("&#...;") may stand
// for a character visible_controls would change: a C0 control other than
// tab and line feed (NUL included), DEL or a C1 control; also, not to guess
// how a parser reads them, any reference of eight digits or more. The ";"
// is not asked for: info strings, link destinations and titles decode a
// reference without one. Without digits it stays text, whose bytes the
// source scan passed.
bool numeric_reference_may_be_control(std::string_view source, std::size_t amp) {
    std::size_t i = amp + 2;
    const bool hex = i < source.size() && (source[i] == 'x' || source[i] == 'X');
    if (hex) ++i;
    const std::size_t digits = i;
    std::uint32_t value = 0;
    for (; i < source.size() && i - digits < 8; ++i) {
        const char c = source[i];
        const char lower = static_cast<char>(c | 0x20);
        std::uint32_t d = 0;
        if (c >= '0' && c <= '9')
            d = static_cast<std::uint32_t>(c - '0');
        else if (hex && lower >= 'a' && lower <= 'f')
            d = static_cast<std::uint32_t>(lower - 'a' + 10);
        else
            break;
        value = value * (hex ? 16 : 10) + d;
    }
    if (i - digits >= 8) return true;
    if (i == digits) return false;
    return value < 0x20 ? value != '\t' && value != '\n' : value >= 0x7F && value <= 0x9F;
}

// Whether parsing `source` can give the tree a text that visible_controls
// would change: the source holds such a character itself, or a character
// reference could make one (a numeric one for such a character, a name
// whose text holds one, or, with shortcodes read, an emoji if the table ever
// held one). Otherwise the walk over the tree is left out.
bool parse_may_need_visible_controls(std::string_view source, const Sorrel::Options& options) {
    // The table is looked through only when shortcodes are read: the look
    // costs every run a fifth of a million instructions.
    auto emoji_clean = [] {
        static const bool clean =
            std::none_of(Sorrel::EMOJI_TABLE.begin(), Sorrel::EMOJI_TABLE.end(),
                         [](const Sorrel::EmojiEntry& e) { return needs_visible_controls(e.value); });
        return clean;
    };
    if ((options.emoji && !emoji_clean()) || needs_visible_controls(source)) return true;
    // A document uses a few names many times over (&nbsp;, &amp;): each
    // is looked up once.
    std::unordered_set<std::string_view> clean_names;
    auto ascii_alnum = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    for (std::size_t amp = source.find('&'); amp != std::string_view::npos; amp = source.find('&', amp + 1)) {
        if (amp + 1 < source.size() && source[amp + 1] == '#') {
            if (numeric_reference_may_be_control(source, amp)) return true;
            continue;
        }
        std::size_t end = amp + 1;
        while (end < source.size() && ascii_alnum(source[end])) ++end;
        if (end == amp + 1 || end >= source.size() || source[end] != ';') continue;
        const std::string_view name = source.substr(amp + 1, end - amp - 1);
        if (clean_names.contains(name)) continue;
        const auto value = Sorrel::lookup_entity(name);
        if (value && needs_visible_controls(*value)) return true;
        clean_names.insert(name);
    }
    return false;
}

struct HyphenAdapter {
    static bool skipped(const Node& n) {
        switch (n.type) {
            case Node::Type::Code:
            case Node::Type::CodeBlock:
            case Node::Type::HTMLBlock:
            case Node::Type::HTMLInline:
            case Node::Type::TableCell:
            case Node::Type::Link:
            case Node::Type::Image:
                return true;
            default:
                return false;
        }
    }
    static bool is_text(const Node& n) { return n.type == Node::Type::Text; }
    static std::string_view text(const Node& n) { return n.text; }
    static void set_text(Node& n, std::string s) { n.text = std::move(s); }
    static Node* first_child(Node& n) { return n.first_child(); }
    static Node* next_sibling(Node& n) { return n.next(); }
};

// Whether the last character of a line could be white space beyond ASCII:
// those characters (U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F,
// U+205F, U+3000) are C2 A0 or three bytes E1 9A 80, E2 80 xx, E2 81 9F
// and E3 80 80. Lines of East Asian text, and the box lines ending every
// table line (E2 94 xx, E2 95 xx), end otherwise and are not decoded
// backwards.
bool may_end_in_wide_space(std::string_view line) {
    const std::size_t n = line.size();
    auto at = [&](std::size_t back) { return static_cast<unsigned char>(line[n - back]); };
    const unsigned char b = at(1);
    if (b == 0xA0 && n >= 2 && at(2) == 0xC2) return true;
    if (n < 3 || b < 0x80 || b > 0xAF) return false;
    switch (at(3)) {
        case 0xE1:
            return at(2) == 0x9A && b == 0x80;
        case 0xE2:
            return (at(2) == 0x80 && (b <= 0x8A || b == 0xA8 || b == 0xA9 || b == 0xAF)) ||
                   (at(2) == 0x81 && b == 0x9F);
        case 0xE3:
            return at(2) == 0x80 && b == 0x80;
        default:
            return false;
    }
}

// Whether the renderer writes the text nodes side by side in a block just as
// it would write their texts joined: everywhere with colour off, where no
// style writes a sequence; with colour on, only in paragraphs outside
// quotes, alerts and headings, whose text has no style (each text node is
// otherwise wrapped in its style's sequences, and a table cell's own tags
// style the text after them).
bool writes_text_joined(const Node& block) {
    if (!Terminal::color_enabled()) return true;
    if (block.type != Node::Type::Paragraph) return false;
    for (const Node* n = block.parent(); n; n = n->parent())
        if (n->type != Node::Type::Document && n->type != Node::Type::List && n->type != Node::Type::Item) return false;
    return true;
}

}  // namespace

std::string visible_controls(std::string_view text) {
    if (!needs_visible_controls(text)) return std::string(text);
    std::string out;
    out.reserve(text.size() + 16);
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if (c == 0x7F)
                Util::Utf8::append(out, 0x2421);
            else if (c < 0x20 && c != '\n' && c != '\t')
                Util::Utf8::append(out, 0x2400 + c);
            else
                out += static_cast<char>(c);
            ++i;
            continue;
        }
        auto d = Util::Utf8::decode(text, i);
        if (!d.valid || (d.cp >= 0x80 && d.cp <= 0x9F))
            Util::Utf8::append(out, Util::Utf8::kReplacement);
        else
            out.append(text.substr(i, d.length));
        i += d.length;
    }
    return out;
}

void make_controls_visible(Node& root) {
    auto walker = root.walker();
    while (auto event = walker.next()) {
        if (!event->entering) continue;
        Node& n = *event->node;
        if (needs_visible_controls(n.text)) n.text = visible_controls(n.text);
        if (needs_visible_controls(n.fence_language)) n.fence_language = visible_controls(n.fence_language);
        if (const Node::Data* data = n.data_if_any()) {
            // Read in place; only a value that changes is written back.
            std::vector<std::pair<std::string_view, std::string>> changed;
            data->for_each([&](std::string_view key, const Node::Data::Value& value) {
                if (value.kind == Node::Data::Value::Kind::String && needs_visible_controls(value.string))
                    changed.emplace_back(key, visible_controls(value.string));
            });
            for (auto& [key, value] : changed) n.set(key, std::move(value));
        }
    }
}

std::string convert_math(std::string_view markdown, std::size_t room) {
    // Every math span starts with a dollar sign.
    if (markdown.find('$') == std::string_view::npos) return std::string(markdown);
    static constexpr std::string_view open = "\xEE\x80\x80";  // U+E000
    // Searched once here: the pre-pass is told there is none rather than
    // looking through the whole document again.
    if (markdown.find(open) == std::string_view::npos) return MathRender::convert_math_without_openers(markdown, room);
    // Mask the document's own placeholder openers so only the pass's own
    // placeholders are read back; the mask is then taken off again.
    static constexpr std::string_view mask = "\xEE\x80\x80x\xEE\x80\x81";  // U+E000 x U+E001
    std::string masked = Util::replace_all(markdown, open, mask);
    return Util::replace_all(MathRender::convert_math(masked, room), mask, open);
}

Sorrel::TermRenderer::StyleMap style_table(const std::optional<std::string>& theme) {
    using Terminal::NamedColor;
    Sorrel::TermRenderer::StyleMap styles;
    styles["default"] = Style{};
    auto with_fg = [](std::optional<Terminal::Color> fg, std::initializer_list<Style::Flag> flags) {
        Style s;
        s.fg = fg;
        for (auto f : flags) s.set(f);
        return s;
    };
    auto named = [](NamedColor c) { return std::optional<Terminal::Color>(c); };
    std::optional<Terminal::Color> quote, code, heading, link;
    if (theme) {
        Palvet::Theme scheme = Palvet::theme(*theme);
        auto rgb = [&](const char* key) {
            Palvet::Color c = scheme.color(key);
            return std::optional<Terminal::Color>(Terminal::Rgb{c.red, c.green, c.blue});
        };
        quote = rgb("05");
        code = rgb("0B");
        heading = rgb("0D");
        link = rgb("09");
    } else {
        // With colour off nothing is styled: no need to ask the terminal.
        const bool light = Terminal::color_enabled() && Terminal::light_background();
        quote = named(light ? NamedColor::black : NamedColor::light_gray);
        code = named(light ? NamedColor::red : NamedColor::light_red);
        heading = named(light ? NamedColor::blue : NamedColor::cyan);
        link = named(NamedColor::blue);
    }
    styles["block_quote"] = with_fg(quote, {Style::italic});
    styles["code"] = with_fg(code, {Style::italic});
    styles["emphasis"] = with_fg(std::nullopt, {Style::italic});
    styles["heading"] = with_fg(heading, {Style::bold, Style::underline});
    styles["link"] = with_fg(link, {Style::underline});
    styles["strong"] = with_fg(std::nullopt, {Style::bold});
    styles["strikethrough"] = with_fg(std::nullopt, {Style::strikethrough});
    return styles;
}

void hyphenate(Node& document, std::string_view language) {
    Hyphen::hyphenate_tree<HyphenAdapter>(document, Hyphen::Dictionary::for_language(language));
}

namespace {

// Whether a line holds only white space (ASCII or Unicode): such lines at
// the start of the output are dropped.
bool blank_line(std::string_view line) {
    for (std::size_t i = 0; i < line.size();) {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        if (c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r') {
            ++i;
            continue;
        }
        if (c < 0x80) return false;
        const auto d = Util::Utf8::decode(line, i);
        if (!d.valid || !Util::is_unicode_space(d.cp)) return false;
        i += d.length;
    }
    return true;
}

// Whether a line whose last byte is `c` may end in white space that
// trim_line_end takes off: ASCII white space but the line feed, or the last
// byte of a character beyond ASCII that may be white space.
bool may_end_in_white_space(unsigned char c) {
    static constexpr auto ends = [] {
        std::array<bool, 256> t{};
        for (unsigned char k : std::string_view(" \t\r\v\f")) t[k] = true;
        for (std::size_t k = 0x80; k <= 0xAF; ++k) t[k] = true;
        return t;
    }();
    return ends[c];
}

// The line without its trailing white space.
std::string_view trim_line_end(std::string_view line) {
    // ASCII ends are the common case; anything else takes the full test.
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r' || line.back() == '\v' ||
                             line.back() == '\f'))
        line.remove_suffix(1);
    if (!line.empty() && may_end_in_wide_space(line)) line = Util::rstrip(line);
    return line;
}

}  // namespace

std::string_view OutputCleaner::clean(char* data, std::size_t size) {
    if (!first_line_feed_gone_) {
        if (void* nl = std::memchr(data, '\n', size)) {
            const std::size_t at = static_cast<std::size_t>(static_cast<char*>(nl) - data);
            // Mostly the very first byte: skipped rather than moved over.
            if (at == 0) {
                ++data;
            } else {
                std::memmove(data + at, data + at + 1, size - at - 1);
            }
            --size;
            first_line_feed_gone_ = true;
        }
    }
    const std::string_view text(data, size);
    // The kept bytes start at the first of them; kept bytes that follow each
    // other (most lines keep all their bytes and their line feed) are moved
    // down in one piece, and every kept byte moves only towards the front.
    std::size_t begin = std::string_view::npos, write = 0;
    std::size_t run_from = 0, run_to = 0;
    auto keep = [&](std::size_t from, std::size_t to) {
        if (from == to) return;
        if (begin == std::string_view::npos) begin = write = run_from = run_to = from;
        if (from != run_to) {
            if (run_to > run_from && write != run_from) std::memmove(data + write, data + run_from, run_to - run_from);
            write += run_to - run_from;
            run_from = from;
        }
        run_to = to;
    };
    Util::ByteScan::Occurrences feeds(text, '\n');
    std::size_t read = 0;
    // Blank lines at the start of the output are left out.
    while (leading_ && read < size) {
        const std::size_t nl = feeds.next(read);  // the size when there is none
        if (!blank_line(text.substr(read, nl - read))) {
            leading_ = false;
            break;
        }
        read = nl == size ? size : nl + 1;
    }
    // Past them a line loses bytes only when it ends in white space, which
    // its last byte tells: the other lines (most) stay whole in the run of
    // kept bytes, with no closer look. `from`: where that run began.
    std::size_t from = read, line_start = read;
    // The line ending at `nl` (its line feed, or the end of the text).
    auto line_ends = [&](std::size_t nl) {
        if (nl > line_start && may_end_in_white_space(static_cast<unsigned char>(data[nl - 1]))) {
            const std::size_t kept = trim_line_end(text.substr(line_start, nl - line_start)).size();
            if (line_start + kept < nl) {
                keep(from, line_start + kept);
                from = nl;
            }
        }
        line_start = nl + 1;
    };
    // The line feeds of every 64 bytes found at once, each block read once
    // however long the lines are.
    std::size_t i = read;
    auto feeds_at = [&](std::size_t at) { return static_cast<std::uint64_t>(Util::ByteScan::equal_mask(data + at, '\n')); };
    for (; i + 64 <= size; i += 64) {
        // (Written out: the compiler keeps a loop over the four otherwise.)
        std::uint64_t m = feeds_at(i) | feeds_at(i + 16) << 16 | feeds_at(i + 32) << 32 | feeds_at(i + 48) << 48;
        for (; m != 0; m &= m - 1) line_ends(i + static_cast<std::size_t>(__builtin_ctzll(m)));
    }
    for (; i + 16 <= size; i += 16)
        for (unsigned m = Util::ByteScan::equal_mask(data + i, '\n'); m != 0; m &= m - 1)
            line_ends(i + static_cast<std::size_t>(__builtin_ctz(m)));
    for (; i < size; ++i)
        if (data[i] == '\n') line_ends(i);
    line_ends(size);
    keep(from, size);
    if (begin == std::string_view::npos) return {};
    if (run_to > run_from && write != run_from) std::memmove(data + write, data + run_from, run_to - run_from);
    write += run_to - run_from;
    return std::string_view(data + begin, write - begin);
}

std::string clean_up(std::string text) {
    // The text is compacted in place: no second buffer of the document's
    // size is needed.
    OutputCleaner cleaner;
    const std::string_view kept = cleaner.clean(text.data(), text.size());
    if (kept.empty()) return {};
    const std::size_t size = kept.size();
    text.erase(0, static_cast<std::size_t>(kept.data() - text.data()));
    text.resize(size);
    return text;
}

namespace {

// Editors on some systems start a UTF-8 file with a byte order mark; it is
// no text of the document, and left in place it would hide whatever the
// first line is (a heading, a list, a fence) behind one more character.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The rest of a render, once math is converted.
Rendering render_converted(std::string text, const Sorrel::Options& options, const RenderSettings& settings,
                           const OutputSink& sink);

// The columns a code block's lines get at the top of the document: the
// width less the document's margin and the block's own (two each).
std::size_t math_room(const RenderSettings& settings) {
    if (!settings.width || *settings.width <= 0) return 0;
    return static_cast<std::size_t>(std::max(*settings.width - 4, 1));
}

}  // namespace

Rendering render(std::string text, const Sorrel::Options& options, const RenderSettings& settings,
                 const OutputSink& sink) {
    if (text.starts_with(kByteOrderMark)) text.erase(0, kByteOrderMark.size());
    if (text.empty()) return {};
    // A YAML header opening the document is metadata: it shows as the YAML
    // code it is, as every program reads it, not as a rule over a heading.
    if (auto shown = Sorrel::front_matter_as_code(text)) text = std::move(*shown);
    // Only a document with math is rewritten (the original is let go at
    // once); any other is parsed as it is.
    if (text.find('$') != std::string::npos) text = convert_math(text, math_room(settings));
    return render_converted(std::move(text), options, settings, sink);
}

Rendering render(Util::MappedFile file, const Sorrel::Options& options, const RenderSettings& settings,
                 const OutputSink& sink) {
    std::string_view view = file.view();
    if (view.starts_with(kByteOrderMark)) view.remove_prefix(kByteOrderMark.size());
    if (view.empty()) return {};
    const std::optional<std::string> shown = Sorrel::front_matter_as_code(view);
    if (shown) view = *shown;
    std::string text =
        view.find('$') != std::string_view::npos ? convert_math(view, math_room(settings)) : std::string(view);
    // The copy is the document's own: a file changed meanwhile changes
    // nothing that was checked, and its pages leave the process now.
    file = Util::MappedFile();
    return render_converted(std::move(text), options, settings, sink);
}

namespace {

Rendering render_converted(std::string text, const Sorrel::Options& options, const RenderSettings& settings,
                           const OutputSink& sink) {
    Rendering out;
    const std::size_t size = text.size();
    const bool controls = parse_may_need_visible_controls(text, options);

    Sorrel::Parser::Block parser(options);
    // Runs of "*" and the like that can never pair stay in the text around
    // them: a line of them is one node, not two per run.
    parser.inline_parser().fold_unmatched_runs(writes_text_joined);
    out.document = parser.parse(std::move(text));
    if (controls) make_controls_visible(*out.document);

    if (settings.hyphenate && settings.width) hyphenate(*out.document, settings.language);

    out.renderer = std::make_unique<Sorrel::TermRenderer>(options, style_table(settings.theme), settings.code_theme,
                                                          settings.width, settings.images, settings.links,
                                                          settings.no_links);
    Sorrel::TermRenderer& renderer = *out.renderer;
    renderer.base_directory = settings.base_directory;
    // (The clock is read only when timing: its first reading costs a run a
    // page fault.)
    const auto started = options.time ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();
    // The timing line comes before the text, so a timed render is kept whole.
    if (!sink || options.time) {
        std::string raw = renderer.render_raw(*out.document, size);
        if (options.time) {
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
            Sorrel::Utils::print_timing("rendering", ms);
        }
        out.text = clean_up(std::move(raw));
        if (sink) sink(std::exchange(out.text, {}));
        return out;
    }
    OutputCleaner cleaner;
    auto pass_on = [&](char* data, std::size_t n) {
        if (const std::string_view kept = cleaner.clean(data, n); !kept.empty()) sink(kept);
    };
    std::string rest = renderer.render_raw(*out.document, pass_on);
    pass_on(rest.data(), rest.size());
    return out;
}

}  // namespace

std::string render_markdown(std::string_view text, const Sorrel::Options& options, const RenderSettings& settings) {
    return render(std::string(text), options, settings).text;
}

}  // namespace Tavrin
