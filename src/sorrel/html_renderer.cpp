/*
 * Writes HTML for each node kind of a Sorrel tree. Each node method gets the node and whether it
 * is being entered or left, and appends to the output through a few primitives. Those primitives
 * keep last_was_newline_ so that newline() never doubles a line end, and disable_tag_ counts the
 * images that are open: inside one, tags are dropped and the children write only their escaped
 * text into the alt attribute. Node data is read through require helpers that throw on a missing
 * key or on a value of the wrong kind. Caches keyed by node or data pointers save repeated
 * lookups.
 */
#include <sorrel/html_renderer.hpp>

#include <util/byte_scan.hpp>
#include <sorrel/utils.hpp>
#include <util/uri.hpp>
#include <util/utf8.hpp>

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Sorrel {

namespace Rule {
// All four schemes are anchored: a destination that merely mentions
// "data:" somewhere in its query is not a data URL.
const Util::Regex UNSAFE_PROTOCOL("^(?:javascript|vbscript|file|data):", Util::kCaseless);
// This one is anchored and caseless too, so "DATA:image/PNG" counts but a destination that merely
// contains it later does not.
const Util::Regex SAFE_DATA_PROTOCOL("^data:image/(?:png|gif|jpeg|webp)", Util::kCaseless);

// A destination is unsafe when it opens with one of the four schemes and is not an image data URL.
// For example, "JavaScript:x" and "data:text/html,..." are unsafe, while
// "data:image/png;base64,..." is not.
bool potentially_unsafe(std::string_view destination) {
    return UNSAFE_PROTOCOL.contains(destination) && !SAFE_DATA_PROTOCOL.contains(destination);
}
}  // namespace Rule

const std::array<std::string_view, 6> HTMLRenderer::HEADINGS = {"h1", "h2", "h3", "h4", "h5", "h6"};
const std::array<HTMLRenderer::Escape, 4> HTMLRenderer::ESCAPES = {
    {{'&', "&amp;"}, {'"', "&quot;"}, {'<', "&lt;"}, {'>', "&gt;"}}};

namespace {

using T = Node::Type;
using Attribute = HTMLRenderer::Attribute;

// A fixed handful of attributes with room for the one value that has to be
// built (the source position); filled in place, never copied.
struct AttrList {
    // add and flag write to items[count] directly, so a list takes at most six entries.
    std::array<Attribute, 6> items;
    std::size_t count = 0;
    // pos owns the source-position text so that the attribute view, which only refers to it, stays
    // valid as long as the list does.
    std::string pos;
    void add(std::string_view key, std::string_view value) { items[count++] = {key, value, true}; }
    void flag(std::string_view key) { items[count++] = {key, {}, false}; }
    std::span<const Attribute> view() const { return {items.data(), count}; }
};

// Nothing is added when source positions are off, so the list stays empty and tag takes its
// bare-name fast path.
void add_node_attrs(AttrList& a, const Options& options, const Node& node) {
    if (!options.source_pos) return;
    a.pos = HTMLRenderer::source_pos_value(node);
    a.add("data-source-pos", a.pos);
}

// --- node data --------------------------------------------------------

// Values are read where the map keeps them, without a copy. Inline, so
// that the keys, all literals, are looked up by their numbers.
using Value = Node::Data::Value;

// A Value that tests false raises a KeyError naming the key.
[[gnu::always_inline]] inline Value require(const Node& node, std::string_view key) {
    Value v = node.value(key);
    if (!v) throw KeyError("Missing hash key: \"" + std::string(key) + "\"");
    return v;
}

// Only an Int value passes: a String holding digits is still a TypeError.
[[gnu::always_inline]] inline std::int32_t require_int(const Node& node, std::string_view key) {
    Value v = require(node, key);
    if (v.kind == Value::Kind::Int) return v.integer;
    throw TypeError("node data \"" + std::string(key) + "\" must be an Int32");
}

[[gnu::always_inline]] inline std::string_view require_string(const Node& node, std::string_view key) {
    Value v = require(node, key);
    if (v.kind == Value::Kind::String) return v.string;
    throw TypeError("node data \"" + std::string(key) + "\" must be a String");
}

// Every value but Bool false counts as true.
bool truthy(const Value& v) { return v.kind != Value::Kind::Bool || v.boolean; }

// Any kind that is neither String nor Int is read as Bool.
std::string as_text(const Value& v) {
    if (v.kind == Value::Kind::String) return std::string(v.string);
    if (v.kind == Value::Kind::Int) return std::to_string(v.integer);
    return v.boolean ? "true" : "false";
}

// The value as text without a copy when it already is one; other kinds are
// printed into `scratch`.
std::string_view text_of(const Value& v, std::string& scratch) {
    // The returned view refers to scratch for non-String values, so scratch must outlive it.
    if (v.kind == Value::Kind::String) return v.string;
    scratch = as_text(v);
    return scratch;
}

// (A number or flag never reads as one of the words compared against.)
bool text_equals(const Value& v, std::string_view expected) {
    // A String compares without allocating; an Int or Bool is compared through its printed text,
    // so Int 5 reads as "5".
    if (v.kind == Value::Kind::String) return v.string == expected;
    std::string scratch;
    return text_of(v, scratch) == expected;
}

// --- percent-encoding ---------------------------------------------------

// A heading's anchor keeps what a path would.
constexpr Util::PercentKeep SLUG_KEEP("-./_~");

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The first whitespace-separated word of a code block's info string.
std::string_view info_language(std::string_view info) {
    // For the info string "  rust ignore" this gives "rust"; a blank info string gives an empty
    // view.
    std::size_t b = 0;
    while (b < info.size() && is_space(info[b])) ++b;
    std::size_t e = b;
    while (e < info.size() && !is_space(info[e])) ++e;
    return info.substr(b, e - b);
}

// The code of a block without its one final line end.
std::string_view without_final_line_end(std::string_view code) {
    // "\r\n" is tested first so that both of its bytes go. Only one line end is removed, so
    // "a\n\n" becomes "a\n".
    if (code.ends_with("\r\n")) return code.substr(0, code.size() - 2);
    if (code.ends_with('\n') || code.ends_with('\r')) return code.substr(0, code.size() - 1);
    return code;
}

// One table lookup per byte: this loop sees every byte of text in the
// document, so it must not test four characters one after another.
constexpr std::array<const char*, 256> kEscapeFor = [] {
    // Every other byte maps to null, which the scalar loop reads as "copy as is".
    std::array<const char*, 256> a{};
    a[static_cast<unsigned char>('&')] = "&amp;";
    a[static_cast<unsigned char>('"')] = "&quot;";
    a[static_cast<unsigned char>('<')] = "&lt;";
    a[static_cast<unsigned char>('>')] = "&gt;";
    return a;
}();

#if defined(__SSE2__)
// Bit k set where byte k of the sixteen at `p` is escaped: "&" and "\"" are
// one bit apart, and so are "<" and ">".
unsigned escaped_bytes(const char* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Setting bit 2 turns '"' (0x22) into '&' (0x26) and leaves '&' as it is. Setting bit 1 turns
    // '<' (0x3C) into '>' (0x3E). No other byte value lands on either target, so two compares find
    // all four characters.
    const __m128i amp_quot = _mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(4)), _mm_set1_epi8('&'));
    const __m128i lt_gt = _mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(2)), _mm_set1_epi8('>'));
    // movemask takes the top bit of each compare byte, giving one bit per input byte.
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(amp_quot, lt_gt)));
}
#endif

void append_escaped(std::string& out, std::string_view s) {
    const char* data = s.data();
    const std::size_t n = s.size();
    std::size_t run = 0;
#if defined(__SSE2__)
    // The bytes to escape are found from bit masks, sixteen bytes at a
    // time, the last block overlapping the one before it: most texts are
    // short, and a loop over their last bytes would stop at every one.
    auto escape_at = [&](std::size_t i) {
        // entity[1] gives the length without strlen: 'q' only in "&quot;" (6), 'a' only in "&amp;"
        // (5), and "&lt;" and "&gt;" are both 4.
        const char* entity = kEscapeFor[static_cast<unsigned char>(data[i])];
        // run marks where the current stretch of unescaped bytes starts, and that stretch is
        // copied in one append.
        out.append(data + run, i - run);
        out.append(entity, entity[1] == 'q' ? 6 : entity[1] == 'a' ? 5 : 4);
        run = i + 1;
    };
    if (n >= 16) {
        std::size_t i = 0;
        for (; i + 16 <= n; i += 16)
            for (unsigned m = escaped_bytes(data + i); m; m &= m - 1)
                escape_at(i + static_cast<std::size_t>(__builtin_ctz(m)));
        if (i < n) {
            // For n = 20, the loop covers bytes 0..15 and leaves i = 16. The last block starts at
            // byte 4, skip = 12, and shifting away 12 bits leaves bit k for byte 16 + k = i + k.
            const std::size_t skip = 16 - (n - i);  // bytes of the last block already seen
            for (unsigned m = escaped_bytes(data + n - 16) >> skip; m; m &= m - 1)
                escape_at(i + static_cast<std::size_t>(__builtin_ctz(m)));
        }
        // The tail after the last escaped byte, or the whole text when none was escaped.
        out.append(data + run, n - run);
        return;
    }
    if (n > 0) {
        // A short text is tested as one block, copied out first: the bytes
        // after it are not its own to read. (Zero bytes are never escaped.)
        char block[16] = {};
        // n is below 16 here, so the copy fits the block, and bit k is byte k of s because the
        // block starts at data[0].
        std::memcpy(block, data, n);
        for (unsigned m = escaped_bytes(block); m; m &= m - 1) escape_at(static_cast<std::size_t>(__builtin_ctz(m)));
        out.append(data + run, n - run);
        return;
    }
#endif
    // Scalar path: the set scan moves i forward, then up to sixteen bytes from there are checked
    // through the table before the next scan.
    static const Util::ByteScan::Set<4> kEscaped{'&', '"', '<', '>'};
    for (std::size_t i = 0; i < n;) {
        i = kEscaped.skip(data, i, n);
        for (const std::size_t end = std::min(n, i + 16); i < end; ++i) {
            const char* entity = kEscapeFor[static_cast<unsigned char>(data[i])];
            if (!entity) [[likely]]
                continue;
            out.append(data + run, i - run);
            // append without a length measures the entity with strlen.
            out.append(entity);
            run = i + 1;
        }
    }
    out.append(data + run, n - run);
}

}  // namespace

// --- writing primitives ---------------------------------------------------

void HTMLRenderer::literal(std::string_view s) {
    out().append(s);
    // Only a write of exactly "\n" counts as ending a line; text that merely ends in a line feed
    // leaves the flag false.
    last_was_newline_ = s == "\n";
}

void HTMLRenderer::escape(std::string_view s) {
    append_escaped(out(), s);
    last_was_newline_ = s == "\n";
}

void HTMLRenderer::newline() {
    // A line feed is added only when the last write did not already end a line, so block methods
    // can call this freely.
    if (!last_was_newline_) out().push_back('\n');
    last_was_newline_ = true;
}

void HTMLRenderer::markup(std::string_view s) {
    // Inside an image, tags are dropped so that the alt text holds only text.
    if (disable_tag_ > 0) return;
    out().append(s);
    last_was_newline_ = false;
}

void HTMLRenderer::markup_line(std::string_view s) {
    // Inside an image, the tag is dropped but the line end it carried is still honoured.
    if (disable_tag_ > 0) {
        newline();
        return;
    }
    out().append(s);
    last_was_newline_ = true;
}

// Without source positions the prebuilt markup is written; with them, the tag is rebuilt through
// tag with a data-source-pos attribute.
void HTMLRenderer::open_tag(std::string_view markup_text, std::string_view name, const Node& node) {
    if (!opts().source_pos) {
        markup(markup_text);
        return;
    }
    AttrList a;
    add_node_attrs(a, opts(), node);
    tag(name, a.view());
}

// line_markup opens with a line feed, as in "\n<p>". When the last write already ended a line,
// that feed is dropped. With source positions, or inside an image, the slower path goes through
// newline and open_tag instead.
void HTMLRenderer::open_block_tag(std::string_view line_markup, std::string_view name, const Node& node) {
    if (!opts().source_pos && disable_tag_ == 0) {
        out().append(last_was_newline_ ? line_markup.substr(1) : line_markup);
        last_was_newline_ = false;
        return;
    }
    newline();
    open_tag(line_markup.substr(1), name, node);
}

void HTMLRenderer::tag(std::string_view name, std::span<const Attribute> attributes, bool self_closing, bool end_tag) {
    if (disable_tag_ > 0) return;
    std::string& out = this->out();
    // The 16-byte name limit keeps '<', '/', the name, " /" and '>' (21 bytes at most) within buf.
    if (attributes.empty() && name.size() <= 16) {
        // Most tags are a bare name: one append instead of four.
        char buf[24];
        std::size_t n = 0;
        buf[n++] = '<';
        if (end_tag) buf[n++] = '/';
        std::memcpy(buf + n, name.data(), name.size());
        n += name.size();
        if (self_closing) {
            buf[n++] = ' ';
            buf[n++] = '/';
        }
        buf[n++] = '>';
        out.append(buf, n);
        last_was_newline_ = false;
        return;
    }
    out.push_back('<');
    if (end_tag) out.push_back('/');
    out.append(name);
    // Values are appended verbatim inside double quotes; alert and the footnote methods escape or
    // percent-encode theirs before passing them in.
    for (const Attribute& a : attributes) {
        out.push_back(' ');
        out.append(a.key);
        if (a.has_value) {
            out.append("=\"");
            out.append(a.value);
            out.push_back('"');
        }
    }
    if (self_closing) out.append(" /");
    out.push_back('>');
    last_was_newline_ = false;
}

std::string HTMLRenderer::escape_html(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    append_escaped(out, s);
    return out;
}

// Characters outside KEEP and the unreserved set are percent-encoded, so the label can serve in
// both an id and an href fragment.
std::string HTMLRenderer::encode_label(std::string_view label) {
    static constexpr Util::PercentKeep KEEP("-._~/()*!$',;:&=+@");
    return Util::percent_encode(label, KEEP);
}

// Destinations that carry a scheme, and any destination when no base URL is set, pass through
// unchanged; only relative references are joined to the base.
std::string HTMLRenderer::resolve_uri(std::string_view destination) const {
    if (!opts().base_url || Util::has_uri_scheme(destination)) return std::string(destination);
    return Util::resolve_uri_reference(*opts().base_url, destination);
}

std::string HTMLRenderer::source_pos_value(const Node& node) {
    const auto& p = node.source_pos;
    return std::to_string(p.start_line) + ":" + std::to_string(p.start_column) + "-" + std::to_string(p.end_line) +
           ":" + std::to_string(p.end_column);
}

// --- blocks ---------------------------------------------------------------

void HTMLRenderer::text(Node& node, bool) { escape(node.text); }

// The parent is the item and the grandparent is the list. The cached tightness is used only for
// the list now open; any other list is asked through its "tight" key.
void HTMLRenderer::paragraph(Node& node, bool entering) {
    Node* parent = node.parent();
    Node* grandparent = parent ? parent->parent() : nullptr;
    // The text of a tight list's items stands directly in the li element.
    if (grandparent && grandparent->type == T::List &&
        (grandparent == open_list_ ? open_list_tight_ : truthy(require(*grandparent, "tight"))))
        return;
    if (entering) {
        open_block_tag("\n<p>", "p", node);
        return;
    }
    if (parent && parent->type == T::FootnoteDefinition) {
        // The back-references follow the definition's last paragraph only; any later sibling
        // paragraph means this one is not the last.
        bool last = true;
        for (Node* s = node.next(); s && last; s = s->next()) last = s->type != T::Paragraph;
        if (last) {
            literal(" ");
            footnote_backrefs(*parent);
        }
    }
    markup_line("</p>\n");
}

void HTMLRenderer::heading(Node& node, bool entering) {
    // A level outside 1..6 is a RenderError, not a clamp; levels 1..6 map to indexes 0..5 of the
    // tag tables.
    std::int32_t level = require_int(node, "level");
    if (level < 1 || level > 6) throw RenderError("heading level out of range: " + std::to_string(level));
    const auto at = static_cast<std::size_t>(level - 1);
    if (!entering) {
        static constexpr std::array<std::string_view, 6> kClose = {"</h1>\n", "</h2>\n", "</h3>\n",
                                                                    "</h4>\n", "</h5>\n", "</h6>\n"};
        markup_line(kClose[at]);
        return;
    }
    static constexpr std::array<std::string_view, 6> kOpen = {"\n<h1>", "\n<h2>", "\n<h3>",
                                                               "\n<h4>", "\n<h5>", "\n<h6>"};
    open_block_tag(kOpen[at], HEADINGS[at], node);
    if (opts().toc) {
        // An empty heading ("#" alone) still gets its anchor, with an empty
        // name, rather than failing the whole document.
        Node* first = node.first_child();
        // Only the first child's text feeds the slug, so the words after an inline element such as
        // emphasis do not reach the anchor.
        std::string slug =
            Util::percent_encode(first ? std::string_view(first->text) : std::string_view(), SLUG_KEEP);
        std::string anchor;
        anchor.reserve(2 * slug.size() + 64);
        anchor.append("<a id=\"anchor-").append(slug).append("\" class=\"anchor\" href=\"#anchor-");
        anchor.append(slug).append("\"></a>");
        literal(anchor);
    }
}

void HTMLRenderer::block_quote(Node& node, bool entering) {
    if (entering) {
        open_block_tag("\n<blockquote>", "blockquote", node);
        // The line end after the opening tag puts the quote's first child on its own line.
        newline();
    } else {
        newline();
        markup_line("</blockquote>\n");
    }
}

void HTMLRenderer::alert(Node& node, bool entering) {
    newline();
    if (!entering) {
        tag("div", {}, false, true);
        newline();
        return;
    }
    // The alert value may be of any kind; it is lowered and escaped into the class, so "NOTE"
    // gives class "alert alert-note".
    std::string kind = as_text(require(node, "alert"));
    std::string title(require_string(node, "title"));
    std::string cls = "alert alert-" + escape_html(Util::Utf8::to_lower(kind));
    const Attribute div[] = {{"class", cls}};
    tag("div", div);
    const Attribute p[] = {{"class", "alert-title"}};
    tag("p", p);
    escape(title);
    tag("p", {}, false, true);
    newline();
}

void HTMLRenderer::thematic_break(Node& node, bool) {
    newline();
    AttrList a;
    add_node_attrs(a, opts(), node);
    // Self-closing, giving "<hr />", or "<hr data-source-pos=\"...\" />" with positions on.
    tag("hr", a.view(), true);
    newline();
}

void HTMLRenderer::list(Node& node, bool entering) {
    // On leaving, the kind cached at entry is reused, unless another list was entered or left in
    // between and changed kind_list_; in that case the "type" key is asked again.
    const bool ordered =
        !entering && &node == kind_list_ ? kind_list_ordered_ : text_equals(require(node, "type"), "ordered");
    kind_list_ = entering ? &node : nullptr;
    kind_list_ordered_ = ordered;
    // The checkbox cache is cleared here so that it never spans two lists.
    item_map_ = nullptr;
    if (!entering) {
        // open_list_ is cleared on leaving, so after a nested list closes, the outer list's
        // paragraphs ask their own list's key again.
        open_list_ = nullptr;
        newline();
        markup_line(ordered ? "</ol>\n" : "</ul>\n");
        return;
    }
    // (Without the key, each paragraph asks and fails as it would have.)
    const Value tight = node.value("tight");
    open_list_ = tight ? &node : nullptr;
    open_list_tight_ = tight && truthy(tight);
    std::int32_t start = require_int(node, "start");
    // Any start other than 1, even on a bullet list, is written as an attribute, so start 3 gives
    // <ol start="3">.
    if (start == 1) {
        open_block_tag(ordered ? "\n<ol>" : "\n<ul>", ordered ? "ol" : "ul", node);
    } else {
        newline();
        AttrList a;
        add_node_attrs(a, opts(), node);
        const std::string start_text = std::to_string(start);
        a.add("start", start_text);
        tag(ordered ? "ol" : "ul", a.view());
    }
    newline();
}

void HTMLRenderer::item(Node& node, bool entering) {
    if (!entering) {
        markup_line("</li>\n");
        return;
    }
    open_tag("<li>", "li", node);
    const Node::Data* map = node.data_if_any();
    bool with_box;
    // Items of the list just entered that share one data map (the same pointer) reuse the checkbox
    // decision instead of asking the "type" key again.
    if (map && map == item_map_ && node.parent() == kind_list_) {
        with_box = item_map_box_;
    } else {
        with_box = text_equals(require(node, "type"), "checkbox");
        if (node.parent() == kind_list_) {
            item_map_ = map;
            item_map_box_ = with_box;
        }
    }
    if (with_box) {
        AttrList box;
        const Value checked = node.value("checked");
        // The attributes come in the order checked, disabled, type, giving <input checked=""
        // disabled="" type="checkbox"> followed by a space.
        if (checked && truthy(checked)) box.add("checked", "");
        box.add("disabled", "");
        box.add("type", "checkbox");
        tag("input", box.view());
        literal(" ");
    }
}

// Uses the renderer's own formatter, which may be null; in that case every block is written as
// plain code.
void HTMLRenderer::code_block(Node& node, bool entering) { code_block(node, entering, code_formatter_); }

void HTMLRenderer::code_block(Node& node, bool, CodeFormatter* formatter) {
    std::string_view language = info_language(node.fence_language);
    newline();
    // The formatter gets the code without its final line end, and its result is written unescaped,
    // so the result must carry its own markup and escaping.
    if (!language.empty() && formatter) {
        literal(formatter->format(language, without_final_line_end(node.text)));
    } else {
        // Plain code: escaped, its final line end kept. A language that no
        // formatter highlights is named in a class for client-side tools.
        if (language.empty() && !opts().prettyprint && !opts().source_pos) {
            // (Most blocks: both tags bare.)
            markup("<pre><code>");
        } else if (!language.empty() && !opts().source_pos && disable_tag_ == 0) {
            // (Most of the others: the language's class only, written in place.)
            std::string& o = out();
            // This path bypasses markup and tag, which are what drop tags inside images, so it is
            // taken only when disable_tag_ is zero.
            o.append("<pre><code class=\"language-");
            append_escaped(o, language);
            o.append("\">");
            last_was_newline_ = false;
        } else {
            // The prettyprint class goes on pre only for blocks without a language; a language
            // goes on code as a class.
            if (language.empty() && opts().prettyprint) {
                const Attribute pre[] = {{"class", "prettyprint"}};
                tag("pre", pre);
            } else {
                markup("<pre>");
            }
            AttrList a;
            std::string cls;
            if (!language.empty()) {
                cls = "language-" + escape_html(language);
                a.add("class", cls);
            }
            add_node_attrs(a, opts(), node);
            tag("code", a.view());
        }
        escape(node.text);
        markup("</code></pre>");
    }
    newline();
}

void HTMLRenderer::html_block(Node& node, bool) {
    newline();
    // In safe mode the block's HTML is replaced by a comment; otherwise it is written unescaped.
    literal(opts().safe ? std::string_view("<!-- raw HTML omitted -->") : std::string_view(node.text));
    newline();
}

// --- tables ----------------------------------------------------------------

void HTMLRenderer::table(Node& node, bool entering) {
    newline();
    // Maps may have changed since the last table was written.
    cell_tag_.data = nullptr;
    if (entering) {
        AttrList a;
        add_node_attrs(a, opts(), node);
        tag("table", a.view());
    } else {
        // has_body tells whether the header row opened a tbody, which only the table's end can
        // close.
        if (truthy(require(node, "has_body"))) {
            tag("tbody", {}, false, true);
            newline();
        }
        tag("table", {}, false, true);
    }
    newline();
}

void HTMLRenderer::table_row(Node& node, bool entering) {
    newline();
    // A heading row is wrapped in thead. On leaving it, the row's own has_body decides whether
    // tbody opens, and table closes that tbody later.
    bool header = truthy(require(node, "heading"));
    if (entering) {
        if (header) {
            tag("thead");
            newline();
        }
        AttrList a;
        add_node_attrs(a, opts(), node);
        tag("tr", a.view());
        return;
    }
    tag("tr", {}, false, true);
    newline();
    if (header) {
        tag("thead", {}, false, true);
        newline();
        const Value has_body = require(node, "has_body");
        if (truthy(has_body)) {
            tag("tbody");
            newline();
        }
    }
}

void HTMLRenderer::table_cell(Node& node, bool entering) {
    const Node::Data* data = node.data_if_any();
    // The opening tag is cached per data map: cells that share one map, by pointer, reuse it.
    // Holding shared_data keeps that map alive, so its address cannot be taken by another map
    // while cached, and table clears the cache at each table's start and end.
    if (!data || data != cell_tag_.data.get()) {
        const bool heading = truthy(require(node, "heading"));
        std::string scratch;
        std::string_view align = text_of(require(node, "align"), scratch);
        cell_tag_.heading = heading;
        cell_tag_.open = heading ? "<th" : "<td";
        // align is written as it stands, so "center" gives <td align="center">.
        if (!align.empty()) {
            cell_tag_.open += " align=\"";
            cell_tag_.open += align;
            cell_tag_.open += '"';
        }
        cell_tag_.open += '>';
        cell_tag_.data = node.shared_data();
    }
    std::string_view name = cell_tag_.heading ? "th" : "td";
    if (!entering) {
        tag(name, {}, false, true);
        newline();
        return;
    }
    newline();
    // Inside an image, only the line end is written; the closing tag is dropped by tag as well.
    if (disable_tag_ > 0) return;
    out().append(cell_tag_.open);
    last_was_newline_ = false;
}

// --- footnotes -------------------------------------------------------------

void HTMLRenderer::footnote(Node& node, bool) {
    // The first reference gets id fnref-LABEL and later ones get fnref-LABEL-2, fnref-LABEL-3 and
    // so on, which are the hrefs footnote_backrefs writes.
    std::string label = encode_label(as_text(require(node, "title")));
    std::int32_t number = require_int(node, "number");
    std::int32_t index = require_int(node, "ref_index");
    const Attribute sup[] = {{"class", "footnote-ref"}};
    tag("sup", sup);
    std::string href = "#fn-" + label;
    std::string id = "fnref-" + label;
    if (index != 1) id += "-" + std::to_string(index);
    AttrList a;
    a.add("href", href);
    a.add("id", id);
    a.flag("data-footnote-ref");
    tag("a", a.view());
    escape(std::to_string(number));
    tag("a", {}, false, true);
    tag("sup", {}, false, true);
}

void HTMLRenderer::footnote_definition(Node& node, bool entering) {
    if (entering) {
        // The definitions stand together at the end of the document: the
        // first one opens the section (also when nothing precedes it).
        Node* prev = node.prev();
        if (!prev || prev->type != T::FootnoteDefinition) {
            newline();
            AttrList s;
            s.add("class", "footnotes");
            s.flag("data-footnotes");
            tag("section", s.view());
            newline();
            tag("ol");
        }
        newline();
        // The id fn-LABEL is the target of the "#fn-" href that each reference writes.
        std::string id = "fn-" + encode_label(as_text(require(node, "title")));
        const Attribute li[] = {{"id", id}};
        tag("li", li);
        newline();
        return;
    }
    bool has_paragraph = false;
    // A definition without a paragraph gets its back-references here, before the li closes;
    // otherwise paragraph wrote them after the last paragraph.
    for (Node* c = node.first_child(); c && !has_paragraph; c = c->next()) has_paragraph = c->type == T::Paragraph;
    if (!has_paragraph) {
        footnote_backrefs(node);
        newline();
    }
    tag("li", {}, false, true);
    Node* parent = node.parent();
    if (!parent) throw NilError("Sorrel::Node#parent cannot be nil");
    if (!parent->last_child()) throw NilError("Sorrel::Node#last_child cannot be nil");
    // Only the parent's last child closes the list and the section, so the definitions must be the
    // parent's final children for the section to close.
    if (parent->last_child() == &node) {
        newline();
        tag("ol", {}, false, true);
        newline();
        tag("section", {}, false, true);
        newline();
    }
}

void HTMLRenderer::footnote_backrefs(const Node& definition) {
    std::int32_t number = require_int(definition, "number");
    std::int32_t count = require_int(definition, "ref_count");
    // A count below 1 writes no back-reference.
    if (count < 1) return;
    std::string label = encode_label(as_text(require(definition, "title")));
    // With number 2 and count 3, the hrefs are #fnref-L, #fnref-L-2 and #fnref-L-3 and the idx
    // values are 2, 2-2 and 2-3. The second and third links also carry a superscript 2 and 3.
    for (std::int32_t i = 1; i <= count; ++i) {
        if (i > 1) literal(" ");
        std::string href = "#fnref-" + label;
        std::string idx = std::to_string(number);
        if (i > 1) {
            href += "-" + std::to_string(i);
            idx += "-" + std::to_string(i);
        }
        std::string aria = "Back to reference " + idx;
        AttrList a;
        a.add("href", href);
        a.add("class", "footnote-backref");
        a.flag("data-footnote-backref");
        a.add("data-footnote-backref-idx", idx);
        a.add("aria-label", aria);
        tag("a", a.view());
        literal("\u21a9");
        if (i > 1) {
            const Attribute sup[] = {{"class", "footnote-ref"}};
            tag("sup", sup);
            literal(std::to_string(i));
            tag("sup", {}, false, true);
        }
        tag("a", {}, false, true);
    }
}

// --- inlines ---------------------------------------------------------------

void HTMLRenderer::code(Node& node, bool) {
    markup("<code>");
    escape(node.text);
    markup("</code>");
}

void HTMLRenderer::html_inline(Node& node, bool) {
    literal(opts().safe ? std::string_view("<!-- raw HTML omitted -->") : std::string_view(node.text));
}

// A soft break writes exactly "\n", so it counts as a line end for newline().
void HTMLRenderer::soft_break(Node&, bool) { literal("\n"); }

void HTMLRenderer::line_break(Node&, bool) { markup_line("<br />\n"); }

void HTMLRenderer::strikethrough(Node&, bool entering) { markup(entering ? "<del>" : "</del>"); }

void HTMLRenderer::emphasis(Node& node, bool entering) {
    if (entering) {
        // Strong elements inside the emphasis are counted afresh.
        node.set("strong_stack", strong_stack_);
        strong_stack_ = 0;
        markup("<em>");
    } else {
        markup("</em>");
        strong_stack_ = require_int(node, "strong_stack");
    }
}

void HTMLRenderer::strong(Node&, bool entering) {
    // Under gfm, directly nested strong emphasis makes one element.
    if (!entering && opts().gfm) --strong_stack_;
    // With gfm, for strong nested directly in strong: the outer one opens at 0 and goes to 1, the
    // inner one goes from 1 to 2 and writes nothing, leaving the inner drops to 1 and writes
    // nothing, and leaving the outer drops to 0 and writes </strong>. Without gfm the count stays
    // 0 and every strong is written.
    if (strong_stack_ == 0) markup(entering ? "<strong>" : "</strong>");
    if (entering && opts().gfm) ++strong_stack_;
}

void HTMLRenderer::link(Node& node, bool entering) {
    if (!entering) {
        markup("</a>");
        return;
    }
    // Written in place: a document has thousands of links, and building
    // the escaped address and title as attribute values first copies each
    // of them twice more.
    std::string_view destination = require_string(node, "destination");
    std::string_view title = require_string(node, "title");
    // Both keys are read before this test, so a missing key throws even inside an image, where
    // nothing is written.
    if (disable_tag_ > 0) return;
    std::string& o = out();
    o.append("<a");
    if (opts().source_pos) o.append(" data-source-pos=\"").append(source_pos_value(node)).push_back('"');
    // In safe mode an unsafe destination drops the href attribute entirely; the a element is still
    // written.
    if (!(opts().safe && Rule::potentially_unsafe(destination))) {
        o.append(" href=\"");
        append_uri(destination);
        o.push_back('"');
    }
    if (!title.empty()) {
        o.append(" title=\"");
        append_escaped(o, title);
        o.push_back('"');
    }
    o.push_back('>');
    last_was_newline_ = false;
}

// A relative destination with a base URL is resolved first. Either way the address is HTML-escaped
// here, not percent-encoded.
void HTMLRenderer::append_uri(std::string_view destination) {
    if (!opts().base_url || Util::has_uri_scheme(destination))
        append_escaped(out(), destination);
    else
        append_escaped(out(), resolve_uri(destination));
}

// Entering writes src and opens the alt attribute; disable_tag_ then rises, so the children write
// only escaped text into alt. A nested image raises the count again and writes nothing. Leaving
// the outermost image adds the title and closes the tag.
void HTMLRenderer::image(Node& node, bool entering) {
    if (entering) {
        if (disable_tag_ == 0) {
            std::string_view destination = require_string(node, "destination");
            out().append("<img src=\"");
            // In safe mode an unsafe destination leaves src empty rather than dropping the
            // attribute.
            if (!(opts().safe && Rule::potentially_unsafe(destination))) append_uri(destination);
            out().append("\" alt=\"");
            last_was_newline_ = false;
        }
        ++disable_tag_;
        return;
    }
    --disable_tag_;
    if (disable_tag_ == 0) {
        // The title is required only when the outermost image closes; a nested image's title is
        // never read.
        std::string_view title = require_string(node, "title");
        if (!title.empty()) {
            out().append("\" title=\"");
            append_escaped(out(), title);
        }
        literal("\" />");
    }
}

}  // namespace Sorrel
