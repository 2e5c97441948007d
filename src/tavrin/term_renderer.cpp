#include "tavrin/term_renderer.hpp"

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

namespace Sorrel {

using namespace term_detail;

namespace term_detail {

// Cells of one code point: the soft hyphen none (it is shown only where a
// word breaks, as "-"); combining marks and format characters none; East
// Asian wide and fullwidth characters and emoji drawn as pictures two;
// everything else one. The tables are those of the Unicode data the build
// reads (Util::Utf8::char_width); the checks before them are the bulk of
// text, answered without a search.
int code_point_width(char32_t cp) {
    if (cp < 0x300) return cp == 0xAD ? 0 : 1;
    if (cp <= 0x36F) return 0;
    // Greek and Cyrillic letters; dashes, quotation marks, bullets and
    // ellipses; box drawing and blocks (borders, bars).
    if (cp < 0x483 || (cp >= 0x2010 && cp <= 0x2029) || (cp >= 0x2500 && cp < 0x25FD)) return 1;
    // CJK ideographs, kana and Hangul syllables.
    if ((cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0x3041 && cp <= 0x3096) || (cp >= 0x30A1 && cp <= 0x30FA) ||
        (cp >= 0xAC00 && cp <= 0xD7A3))
        return 2;
    return Util::Utf8::char_width(cp);
}

}  // namespace term_detail

namespace {

// The alert kinds that have a colour of their own.
std::optional<Terminal::NamedColor> alert_color(std::string_view kind) {
    using C = Terminal::NamedColor;
    if (kind == "note") return C::blue;
    if (kind == "tip") return C::green;
    if (kind == "important") return C::magenta;
    if (kind == "warning") return C::yellow;
    if (kind == "caution") return C::red;
    return std::nullopt;
}

std::string lower(std::string_view s) { return Util::to_lower_ascii(s); }

}  // namespace

TermRenderer::TermRenderer(Options opts, StyleMap styles_, std::optional<std::string> code_theme_,
                           std::optional<std::int32_t> width_, std::optional<bool> images_, bool links_, bool no_links_)
    : TextRenderer(std::move(opts)),
      styles(std::move(styles_)),
      code_theme(std::move(code_theme_)),
      width(width_),
      images(images_),
      links(links_),
      no_links(no_links_) {
    output_io.reserve(64);
    prefixes.push_back("  ");
    prefix_widths.push_back(2);
    style_stack.push(style("default"));
    Terminal::Style dim;
    dim.set(Terminal::Style::dim);
    dim_.push(dim);
}

std::string TermRenderer::render_raw(Node& document, std::size_t size_hint) {
    // Styles and margins make the output about twice the source.
    output_io.reserve(size_hint * 5 / 2);
    auto walker = document.walker();
    while (auto event = walker.next()) render_event(walker, *event->node, event->entering);
    return std::move(output_io);
}

std::string TermRenderer::render_raw(Node& document, const LineSink& sink, std::size_t piece) {
    output_io.reserve(2 * piece);
    sink_ = &sink;
    piece_ = piece;
    constexpr std::size_t none = std::string::npos;
    // Line feeds already found, as offsets into output_io: output_io[0,
    // searched) is never searched again, so a line longer than a piece
    // costs no rescans.
    std::size_t first = none, last = none, searched = 0;
    std::size_t handed_seen = handed_;
    auto walker = document.walker();
    while (auto event = walker.next()) {
        render_event(walker, *event->node, event->entering);
        if (output_io.size() < piece) continue;
        if (output_io.size() < searched || handed_ != handed_seen) {
            // A block took back a prefix or text it had written, or lines
            // were handed on while it wrote: search again.
            first = last = none;
            searched = 0;
            handed_seen = handed_;
        }
        const std::string_view fresh = std::string_view(output_io).substr(searched);
        if (const std::size_t nl = fresh.rfind('\n'); nl != std::string_view::npos) {
            last = searched + nl;
            if (first == none) first = searched + fresh.find('\n');
        }
        searched = output_io.size();
        // The first line feed goes out with a later one, so that no piece
        // ends right before it. The line feed that ends the last whole line
        // stays behind: a block that ends may take its own prefix off the
        // line begun after it (pop_prefix), which it tells by that line feed.
        if (last == none || last == 0 || (!first_line_feed_handed_ && first == last)) continue;
        hand_on(last);
        handed_seen = handed_;
        searched -= last;
        first = last = 0;
    }
    sink_ = nullptr;
    return std::move(output_io);
}

// Inlined into the walks: it runs for every event of the document.
__attribute__((always_inline)) inline void TermRenderer::render_event(Node::Walker& walker, Node& node,
                                                                      bool entering) {
    // (text_run's own first test, here too: text in table cells, the most
    // of it after paragraphs', goes straight to the dispatch.)
    if (entering && node.type == T::Text && !in_cell && buffering()) {
        if (Node* last = text_run(node)) {
            walker.skip_past(last);
            return;
        }
    }
    dispatch(node, entering);
}

void TermRenderer::hand_on(std::size_t upto) {
    (*sink_)(output_io.data(), upto);
    output_io.erase(0, upto);
    handed_ += upto;
    first_line_feed_handed_ = true;
}

void TermRenderer::push_style(StyleName name) {
    static constexpr std::array<std::string_view, kStyleNames> names = {
        "block_quote", "code", "emphasis", "heading", "link", "strong", "strikethrough"};
    const Terminal::Style*& found = named_styles_[static_cast<std::size_t>(name)];
    if (!found) found = &style(names[static_cast<std::size_t>(name)]);
    // The theme's styles stay where they are for the renderer's life.
    style_stack.push_fixed(*found);
}

const Terminal::Style& TermRenderer::style(std::string_view name) const {
    auto it = styles.find(name);
    if (it == styles.end()) throw std::out_of_range("Missing hash key: \"" + std::string(name) + "\"");
    return it->second;
}

std::int32_t TermRenderer::visible_width(std::string_view s) {
    WidthCounter counter;
    counter.feed(s);
    return counter.cells();
}

void TermRenderer::push_prefix(std::string prefix, std::optional<std::int32_t> cells) {
    // Nesting deeper than any real document indents no further: every line
    // feed writes all prefixes, so unbounded ones would let a small hostile
    // document grow the output without limit.
    std::int32_t w = cells ? *cells : visible_width(prefix);
    if (prefix_width + w > kMaxPrefixWidth) {
        prefix.clear();
        w = 0;
    }
    prefix_width += w;
    prefix_widths.push_back(w);
    prefixes.push_back(std::move(prefix));
}

bool TermRenderer::open_prefixed_block(std::string prefix) {
    const bool begun = newline_count >= 2;
    push_prefix(std::move(prefix));
    blank_line();
    return begun;
}

void TermRenderer::complete_begun_line() {
    output_io += prefixes.back();
    line_cells_ += prefix_widths.back();
}

void TermRenderer::note_line(std::string_view written) {
    const void* nl = memrchr(written.data(), '\n', written.size());
    if (!nl) {
        line_cells_ += visible_width(written);
        return;
    }
    const std::size_t after = static_cast<std::size_t>(static_cast<const char*>(nl) - written.data()) + 1;
    line_cells_ = prefix_width + visible_width(written.substr(after));
}

void TermRenderer::note_appended(std::size_t from) {
    if (!width) return;
    const std::string_view added = std::string_view(output_io).substr(from);
    const std::size_t nl = added.rfind('\n');
    line_cells_ = nl == std::string_view::npos ? line_cells_ + visible_width(added) : visible_width(added.substr(nl + 1));
}

void TermRenderer::pop_prefix() {
    if (prefixes.empty()) throw std::out_of_range("Index out of bounds");
    // A line begun inside the block (its content ended with a line feed)
    // that holds nothing but the prefixes belongs to what comes after the
    // block: its own prefix is taken off again, so no bar or indent of the
    // block stands alone on it or before the text written there next.
    const std::string& joined = prefixes.joined();
    const std::size_t own = prefixes.back().size();
    if (newline_count >= 1 && own > 0 && output_io.size() > joined.size() &&
        output_io[output_io.size() - joined.size() - 1] == '\n' && output_io.ends_with(joined)) {
        output_io.resize(output_io.size() - own);
        line_cells_ -= prefix_widths.back();
    }
    prefix_width -= prefix_widths.back();
    prefix_widths.pop_back();
    prefixes.pop_back();
}

void TermRenderer::inline_out(std::string_view piece) {
    if (capture(piece)) return;
    if (buffering())
        paragraph_buffer += piece;
    else
        output(piece);
}

void TermRenderer::inline_styled(std::string_view text) {
    const Terminal::SgrSequences& seq = style_stack.sequences();
    std::string* into = in_cell ? &cell_text : buffering() ? &paragraph_buffer : nullptr;
    if (!into) {
        output(style_stack.apply(text));
        return;
    }
    // Plain text (and every text with colour off) has no sequences.
    if (!seq.open.empty()) *into += seq.open;
    *into += text;
    if (!seq.close.empty()) *into += seq.close;
}

void TermRenderer::flush_paragraph() {
    if (!width || paragraph_buffer.empty()) {
        paragraph_buffer.clear();
        return;
    }
    const std::int32_t room = *width - prefix_width;
    if (*width <= 0 || room <= 0) {
        // Unwrapped, a soft hyphen never marks a break: left out here as
        // the wrapped lines leave it out, not shown by some terminals as a
        // hyphen in the middle of a word.
        if (paragraph_buffer.find("\xC2\xAD") != std::string::npos)
            paragraph_buffer = Hyphen::remove_soft_hyphens(paragraph_buffer);
        output(paragraph_buffer);
        paragraph_buffer.clear();
        return;
    }
    // The first line goes on after what its line already holds beyond the
    // prefixes (a list number too wide for the item's indentation).
    const WrapLayout layout{static_cast<std::size_t>(room), line_cells_ - prefix_width, prefixes.joined()};
    Wrapped wrapped;
    if (sink_) {
        // Handing whole lines on (render_raw with a sink), a long
        // paragraph's lines go as they are done; the first line feed of all
        // goes out with a later one.
        const LineFeedHook hand_lines_on = [this](std::size_t feed) {
            if (output_io.size() < piece_ || feed == 0) return;
            if (first_line_feed_handed_ || output_io.find('\n') < feed) hand_on(feed);
        };
        wrapped = wrap_paragraph(paragraph_buffer, layout, output_io, &hand_lines_on);
    } else {
        wrapped = wrap_paragraph(paragraph_buffer, layout, output_io);
    }
    // As output() counts them: the text written ends in a word.
    if (wrapped.written) newline_count = 0;
    line_cells_ = prefix_width + wrapped.column;
    paragraph_buffer.clear();
}

// --- paragraphs and inline styles ------------------------------------------

void TermRenderer::paragraph(Node& node, bool entering) {
    if (entering) {
        in_paragraph = true;
        paragraph_buffer.clear();
        const Node* parent = node.parent();
        const bool continues_marker = parent && (parent->type == T::Item || parent->type == T::FootnoteDefinition);
        // The first paragraph of an item or footnote stays on the marker's
        // line; later ones are set apart like any other paragraph.
        if (!continues_marker || node.prev()) blank_line();
        // A paragraph whose inline content was never parsed still shows
        // its text.
        if (!node.first_child() && !node.text.empty()) {
            std::string_view raw = node.text;
            while (!raw.empty() && (raw.back() == '\n' || raw.back() == '\r')) raw.remove_suffix(1);
            inline_styled(raw);
        }
    } else {
        in_paragraph = false;
        flush_paragraph();
    }
}

void TermRenderer::soft_break(Node&, bool) {
    if (buffering()) flush_paragraph();
    if (capture(" ")) return;
    if (open_link_.empty()) {
        line_feed();
        return;
    }
    // The link ends with its line, so the margins and bars written after the
    // line feed are no part of it, and goes on after them.
    output("\x1b]8;;\x1b\\\n");
    inline_out("\x1b]8;;" + open_link_ + "\x1b\\");
}

void TermRenderer::line_break(Node& node, bool entering) { soft_break(node, entering); }

void TermRenderer::emphasis(Node&, bool entering) {
    if (entering)
        push_style(StyleName::Emphasis);
    else
        style_stack.pop();
}

void TermRenderer::strong(Node&, bool entering) {
    if (entering)
        push_style(StyleName::Strong);
    else
        style_stack.pop();
}

void TermRenderer::strikethrough(Node&, bool entering) {
    if (entering)
        push_style(StyleName::Strikethrough);
    else
        style_stack.pop();
}

// --- blocks ------------------------------------------------------------------

void TermRenderer::heading(Node& node, bool entering) {
    if (entering) {
        push_style(StyleName::Heading);
        const std::int32_t level = std::clamp(node.get_int("level").value_or(1), 1, 6);
        blank_line();
        // Shown in colour, or with its Markdown marker: never both.
        const bool styled = !style_stack.sequences().open.empty();
        const std::string marker = styled ? "" : std::string(static_cast<std::size_t>(level), '#') + " ";
        if (width) {
            in_paragraph = true;
            paragraph_buffer = marker.empty() ? "" : style_stack.apply(marker);
        } else if (!marker.empty()) {
            output_styled(style_stack.apply(marker));
        }
        if (!node.first_child() && !node.text.empty()) inline_styled(node.text);
    } else {
        in_paragraph = false;
        flush_paragraph();
        line_feed();
        style_stack.pop();
    }
}

std::size_t TermRenderer::rule_length() const {
    // Forty columns, or the room left by the prefixes when that is less (a
    // column at the least), so that a narrow terminal does not wrap it.
    if (!width || *width <= 0) return 40;
    return static_cast<std::size_t>(std::clamp(*width - prefix_width, 1, 40));
}

void TermRenderer::thematic_break(Node&, bool entering) {
    if (!entering) return;
    blank_line();
    output_styled(style_stack.apply(std::string(rule_length(), '-')));
    line_feed();
}

void TermRenderer::item(Node& node, bool entering) {
    if (!entering) {
        pop_prefix();
        return;
    }
    const auto type = node.get_string("type");
    std::string marker;
    if (type && *type == "bullet") {
        marker = "\u2022 ";
    } else if (type && *type == "checkbox") {
        marker = node.get_bool("checked").value_or(false) ? "[x] " : "[ ] ";
    } else {
        if (list_numbers.empty()) list_numbers.push_back(0);
        ++list_numbers.back();
        marker = std::to_string(list_numbers.back()) + ". ";
    }
    // The item starts a new line; where the output already ends in an
    // empty line (the first block of a quote or alert) that line holds it,
    // so the bar is not drawn alone twice.
    if (newline_count < 2) line_feed();
    // Without styles (and always with colour off) the marker is written
    // as it is, not through a styled copy.
    marker += ' ';
    const Terminal::SgrSequences& seq = style_stack.sequences();
    if (seq.open.empty() && seq.close.empty())
        output(marker);
    else
        output_styled(style_stack.apply(marker));
    // Later lines of the item start under its text: a number or a check
    // box is wider than a bullet, and three spaces would leave them a
    // column or two to the left of the first line's words. The marker's
    // characters are one cell each (the bullet three bytes).
    const std::size_t cells = marker.size() - (type && *type == "bullet" ? 2 : 0);
    push_prefix(std::string(cells, ' '), static_cast<std::int32_t>(cells));
}

void TermRenderer::block_quote(Node&, bool entering) {
    if (entering) {
        if (open_prefixed_block("\u2502 ")) complete_begun_line();
        push_style(StyleName::BlockQuote);
    } else {
        pop_prefix();
        style_stack.pop();
        line_feed();
    }
}

void TermRenderer::alert(Node& node, bool entering) {
    if (!entering) {
        pop_prefix();
        style_stack.pop();
        line_feed();
        return;
    }
    const std::string kind = lower(node.get_string("alert").value_or(""));
    std::string bar = "\u2502 ";
    if (auto color = alert_color(kind)) {
        Terminal::Style s;
        s.fg = *color;
        bar = Terminal::sgr_wrap("\u2502", s) + " ";
    }
    if (open_prefixed_block(std::move(bar))) complete_begun_line();
    push_style(StyleName::BlockQuote);
    const std::string title(node.get_string("title").value_or(""));
    // The style ends before the line feed: the bar written after it on the
    // next line is no part of the title.
    if (!title.empty()) {
        // A title wider than the room is wrapped like a paragraph; one that
        // fits keeps its spacing.
        if (width && visible_width(title) > *width - prefix_width) {
            paragraph_buffer = style_stack.apply(title);
            flush_paragraph();
        } else {
            output_styled(style_stack.apply(title));
        }
        line_feed();
    }
}

// --- inline elements ---------------------------------------------------------

void TermRenderer::text(Node& node, bool entering) {
    if (node.type != T::Text) {
        // The document and custom kinds: their own literal, if any, once.
        if (entering && !node.text.empty()) inline_styled(node.text);
        return;
    }
    const Node* parent = node.parent();
    if (parent && parent->type == T::Image) return;
    if (parent && parent->type == T::Link) {
        // The link is the innermost one open.
        const std::string_view dest = open_links_.empty() ? parent->get_string("destination").value_or("")
                                                           : open_links_.back().destination;
        if (node.text == dest) {
            inline_styled("<" + std::string(dest) + ">");
            return;
        }
    }
    std::string_view text = node.text;
    if (&node == trim_text_) {
        trim_text_ = nullptr;
        text.remove_prefix(std::min(text.find_first_not_of(" \t"), text.size()));
    }
    // A soft hyphen only marks where a wrapped line may break, and wrapped
    // lines leave it out. Text that is not wrapped here (no wrap width, a
    // table cell) leaves it out too: terminals differ on whether they show
    // it and on how many cells it takes.
    inline_unwrapped(text);
}

// Most of a paragraph's nodes are text side by side (a text of many
// delimiter runs is little else): written here without an event, a
// dispatch and the checks of text() apiece. In a paragraph being wrapped,
// outside links, images and table cells, with no text waiting to be
// trimmed, text() writes a node's text whole, soft hyphens and all, in the
// current style, which no text node changes.
Node* TermRenderer::text_run(Node& first) {
    if (in_cell || !buffering() || trim_text_) return nullptr;
    const Node* parent = first.parent();
    if (!parent || parent->type == T::Image || parent->type == T::Link) return nullptr;
    const Terminal::SgrSequences& seq = style_stack.sequences();
    const bool plain = seq.open.empty() && seq.close.empty();
    for (Node* n = &first;;) {
        // The nodes of a paragraph are made one after another, and mostly
        // lie so in memory: the walk waits on each next node's load unless
        // the bytes a few nodes on are asked for ahead. (Only a hint: a
        // prefetch of memory that holds no node is harmless.)
        const auto ahead = reinterpret_cast<std::uintptr_t>(n) + 16 * sizeof(Node);
        __builtin_prefetch(reinterpret_cast<const void*>(ahead));
        __builtin_prefetch(reinterpret_cast<const void*>(ahead + 64));
        if (plain) {
            paragraph_buffer += n->text.view();
        } else {
            paragraph_buffer += seq.open;
            paragraph_buffer += n->text.view();
            paragraph_buffer += seq.close;
        }
        Node* next = n->next();
        if (!next || next->type != T::Text) return n;
        n = next;
    }
}

void TermRenderer::inline_unwrapped(std::string_view text) {
    if ((in_cell || !buffering()) && text.find("\xC2\xAD") != std::string_view::npos) {
        inline_styled(Hyphen::remove_soft_hyphens(text));
        return;
    }
    inline_styled(text);
}

namespace {
// A code span or raw HTML right inside an image's description is part of
// the description the image shows (its placeholder), like the text there.
bool in_image_description(const Node& node) { return node.parent() && node.parent()->type == T::Image; }
}  // namespace

void TermRenderer::code(Node& node, bool entering) {
    if (!entering || in_image_description(node)) return;
    push_style(StyleName::Code);
    inline_unwrapped(node.text);
    style_stack.pop();
}

enum class TagRole : std::uint8_t { Other, Break, Format };
enum class TagLook : std::uint8_t { Plain, Strong, Emphasis, Code, Strikethrough };

struct TermRenderer::InlineTag {
    TagRole role = TagRole::Other;
    bool closing = false;       // </b>
    bool self_closing = false;  // <br/>
    TagLook look = TagLook::Plain;
    std::string_view name;  // lower case, from the table below
};

TermRenderer::InlineTag TermRenderer::read_inline_tag(std::string_view html) {
    struct Known {
        std::string_view name;
        TagRole role;
        TagLook look;
    };
    static constexpr std::array<Known, 20> known = {{
        {"br", TagRole::Break, TagLook::Plain},
        {"b", TagRole::Format, TagLook::Strong},
        {"strong", TagRole::Format, TagLook::Strong},
        {"i", TagRole::Format, TagLook::Emphasis},
        {"em", TagRole::Format, TagLook::Emphasis},
        {"code", TagRole::Format, TagLook::Code},
        {"kbd", TagRole::Format, TagLook::Code},
        {"samp", TagRole::Format, TagLook::Code},
        {"tt", TagRole::Format, TagLook::Code},
        {"s", TagRole::Format, TagLook::Strikethrough},
        {"del", TagRole::Format, TagLook::Strikethrough},
        {"strike", TagRole::Format, TagLook::Strikethrough},
        // No style of their own in a terminal: the text alone.
        {"sub", TagRole::Format, TagLook::Plain},
        {"sup", TagRole::Format, TagLook::Plain},
        {"span", TagRole::Format, TagLook::Plain},
        {"u", TagRole::Format, TagLook::Plain},
        {"ins", TagRole::Format, TagLook::Plain},
        {"mark", TagRole::Format, TagLook::Plain},
        {"small", TagRole::Format, TagLook::Plain},
        {"abbr", TagRole::Format, TagLook::Plain},
    }};
    InlineTag tag;
    // Comments, declarations and the like have no name and stay as they are.
    if (html.size() < 3 || html.front() != '<' || html.back() != '>') return tag;
    std::size_t i = 1;
    tag.closing = html[i] == '/';
    if (tag.closing) ++i;
    const std::size_t start = i;
    auto name_char = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
    while (i < html.size() && name_char(html[i])) ++i;
    const std::string_view name = html.substr(start, i - start);
    if (name.empty() || name.size() > 6) return tag;
    // The name ends the tag, or white space (attributes) or "/>" follow it:
    // <b-x> is a tag of another name.
    const char after = html[i];
    if (after != '>' && after != '/' && after != ' ' && after != '\t' && after != '\n' && after != '\r') return tag;
    tag.self_closing = html[html.size() - 2] == '/';
    if (after == '/' && !(tag.self_closing && i == html.size() - 2)) return tag;
    if (tag.closing && tag.self_closing) return tag;
    // </br> is a break, as browsers take it. (A formatting tag that closes
    // itself holds no text: it is left out.)
    for (const Known& k : known)
        if (Util::iequals_ascii(name, k.name)) {
            tag.role = k.role;
            tag.look = k.look;
            tag.name = k.name;
            return tag;
        }
    return tag;
}

void TermRenderer::html_inline(Node& node, bool) {
    if (in_image_description(node)) return;
    const InlineTag tag = read_inline_tag(node.text);
    if (tag.role == TagRole::Break) {
        // A table row is one source line, so <br> is how a cell holds
        // several: each is a line of the cell. (Elsewhere inline HTML shows
        // as it is written.)
        if (in_cell) {
            while (!cell_text.empty() && (cell_text.back() == ' ' || cell_text.back() == '\t')) cell_text.pop_back();
            cell_text += '\n';
            trim_text_after(node);
            return;
        }
    } else if (tag.role == TagRole::Format && in_cell) {
        cell_format_tag(node, tag);
        return;
    }
    // Routed like text, so it keeps its place in a wrapped paragraph: into
    // the cell or the paragraph it goes to, written there at once.
    if (!Terminal::color_enabled()) {
        inline_out(node.text);
        return;
    }
    std::string* into = in_cell ? &cell_text : buffering() ? &paragraph_buffer : nullptr;
    if (into) {
        append_highlighted(*into, node.text, "html");
        return;
    }
    std::string highlighted;
    append_highlighted(highlighted, node.text, "html");
    output(highlighted);
}

void TermRenderer::trim_text_after(const Node& node) {
    const Node* next = node.next();
    if (next && next->type == T::Text && !next->text.empty() &&
        (next->text.front() == ' ' || next->text.front() == '\t'))
        trim_text_ = next;
}

void TermRenderer::cell_format_tag(const Node& node, const InlineTag& tag) {
    if (tag.closing) {
        // Only the closing tag of the innermost open one closes anything; a
        // stray one is left out.
        if (!open_tags_.empty() && open_tags_.back().closer == &node) {
            if (open_tags_.back().styled) style_stack.pop();
            open_tags_.pop_back();
        }
        return;
    }
    if (tag.self_closing || !node.parent()) return;
    if (paired_parents_.insert(node.parent()).second) pair_cell_tags(*node.parent());
    const auto closer = tag_closers_.find(&node);
    // A tag never closed styles nothing: its text is shown plain.
    if (closer == tag_closers_.end()) return;
    bool styled = true;
    switch (tag.look) {
        case TagLook::Strong: push_style(StyleName::Strong); break;
        case TagLook::Emphasis: push_style(StyleName::Emphasis); break;
        case TagLook::Code: push_style(StyleName::Code); break;
        case TagLook::Strikethrough: push_style(StyleName::Strikethrough); break;
        case TagLook::Plain: styled = false; break;
    }
    open_tags_.push_back({closer->second, styled});
}

void TermRenderer::pair_cell_tags(const Node& parent) {
    // Pairs as nested tags pair: a closing tag closes the innermost open
    // tag when it has its name, and nothing otherwise (<b><i>x</b></i>
    // pairs the <i> only). Every Markdown element between two paired tags
    // is then whole, and so is every pair, so a closing tag always finds
    // its opening tag's style on top of the stack.
    std::vector<std::pair<std::string_view, const Node*>> open;
    for (const Node* c = parent.first_child(); c; c = c->next()) {
        if (c->type != T::HTMLInline) continue;
        const InlineTag tag = read_inline_tag(c->text);
        if (tag.role != TagRole::Format || tag.self_closing) continue;
        if (!tag.closing) {
            open.emplace_back(tag.name, c);
        } else if (!open.empty() && open.back().first == tag.name) {
            tag_closers_.emplace(open.back().second, c);
            open.pop_back();
        }
    }
}

void TermRenderer::end_cell_tags() {
    // Every pair closes inside its cell; nothing of one cell's tags is kept
    // for the next.
    for (; !open_tags_.empty(); open_tags_.pop_back())
        if (open_tags_.back().styled) style_stack.pop();
    if (!paired_parents_.empty()) {
        tag_closers_.clear();
        paired_parents_.clear();
    }
}

}  // namespace Sorrel
