#include "ombrel/mark_renderer.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <stdexcept>

#include <math_text/prepass.hpp>
#include <sorrel/parser/block.hpp>
#include <sorrel/utils.hpp>
#include <util/byte_scan.hpp>
#include <util/regex.hpp>
#include <util/strings.hpp>
#include <util/utf8.hpp>

#include "ombrel/mark_shared.hpp"

namespace Sorrel {

using namespace mark_detail;

// ---------------------------------------------------------------------------
// Output bookkeeping

void MarkRenderer::out(std::string_view s) {
    if (s.empty()) return;
    if (!started_) {
        started_ = true;
        leading_newline_ = s.front() == '\n';
    }
    if (Util::ByteScan::find(s, '\n') == s.size()) {
        // Most pieces are part of one line: no prefixes go in, and the text
        // written so far no longer ends in a line feed.
        newline_count = 0;
        output_io.append(s);
        return;
    }
    output(s);
    line_ += count_newlines(s);
}

void MarkRenderer::inline_out(std::string_view s) {
    written_ += s.size();
    if (checking_) shadow_.append(s);
    if (!capture(s)) out(s);
}

void MarkRenderer::open_line(int newlines) {
    constexpr std::string_view kLineFeeds = "\n\n\n\n\n\n\n\n";
    while (newlines > 0) {
        const auto n = std::min(static_cast<std::size_t>(newlines), kLineFeeds.size());
        out(kLineFeeds.substr(0, n));
        newlines -= static_cast<int>(n);
    }
}

void MarkRenderer::mark_verbatim(std::size_t first, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) verbatim_.push_back(first + k);
}

std::size_t MarkRenderer::release_output() {
    // Only whole lines go: an HTML block looks at the line it opens on
    // (whether only quote markers are there yet) and moves those markers.
    // The last line feed is looked for only in what was written since the
    // last time (see take_back_to_mark).
    const std::size_t size = output_io.size();
    if (const void* feed = memrchr(output_io.data() + searched_to_, '\n', size - searched_to_))
        last_feed_ = static_cast<std::size_t>(static_cast<const char*>(feed) - output_io.data());
    searched_to_ = size;
    if (last_feed_ == kNoFeed) return 0;
    std::size_t ready = last_feed_ + 1;
    // The block being checked may be taken back to its start and written
    // again when it ends, unless nothing in it could ask for that: only
    // the lines before it go then, once. (A table cell is checked in a
    // buffer of its own.)
    const bool held = checking_ && !in_cell;
    if (held && ready > mark_.output_size && !written_once(*mark_.container)) {
        if (before_block_ == mark_.container) return 0;
        before_block_ = mark_.container;
        const void* feed = memrchr(output_io.data(), '\n', mark_.output_size);
        ready = feed ? static_cast<std::size_t>(static_cast<const char*>(feed) - output_io.data()) + 1 : 0;
    }
    // What stays moves to the front: it waits while it is the larger part
    // (a line of many pieces goes whole at its end).
    if (ready == 0 || ready < size - ready) return 0;
    searched_to_ -= ready;
    last_feed_ = last_feed_ >= ready ? last_feed_ - ready : kNoFeed;
    // (A block handed over in part is never taken back: where it started
    // no longer matters.)
    if (held) mark_.output_size = mark_.output_size > ready ? mark_.output_size - ready : 0;
    return ready;
}

void MarkRenderer::take_back_to_mark() {
    if (in_cell) {
        cell_text.resize(mark_.output_size);
        return;
    }
    output_io.resize(mark_.output_size);
    const std::size_t size = output_io.size();
    if (last_feed_ != kNoFeed && last_feed_ >= size) {
        last_feed_ = kNoFeed;
        searched_to_ = 0;
    } else {
        searched_to_ = std::min(searched_to_, size);
    }
}

// Only emphasis, strong and strikethrough make a block be read back and
// written again with other delimiters, and only escaped brackets and
// formulas ("$") make it be written again without some escapes or with
// formulas from the source: a block of plain text and line breaks whose
// text holds none of "[", "]" and "$" is final as it is written.
bool MarkRenderer::written_once(const Node& container) {
    if (&container == once_block_) return once_;
    once_block_ = &container;
    once_ = true;
    auto walker = const_cast<Node&>(container).walker();
    while (auto ev = walker.next()) {
        const Node& n = *ev->node;
        if (&n == &container) continue;
        if (n.type == T::Text) {
            const std::string_view text = n.text;
            for (const char c : {'[', ']', '$'})
                if (std::memchr(text.data(), c, text.size())) once_ = false;
        } else if (n.type != T::SoftBreak && n.type != T::LineBreak) {
            once_ = false;
        }
        if (!once_) break;
    }
    return once_;
}

const std::vector<std::size_t>& MarkRenderer::verbatim_lines() {
    if (!verbatim_adjusted_) {
        verbatim_adjusted_ = true;
        if (leading_newline_) {
            std::vector<std::size_t> shifted;
            for (std::size_t l : verbatim_)
                if (l > 0) shifted.push_back(l - 1);
            verbatim_ = std::move(shifted);
        }
    }
    return verbatim_;
}

// Every block of an item asks whether its list is tight: the answer for
// the list asked last is kept.
bool MarkRenderer::tight(const Node* list) {
    if (list != tight_list_) {
        tight_list_ = list;
        tight_ = list_is_tight(list);
    }
    return tight_;
}

// How many line feeds go before a block. `base` is what the block asks for
// after a sibling; the block that ended last may owe more (`pending_`).
// The first block of an item, a footnote definition or a block quote goes on
// the line its container opened. Inside a tight list every line feed beyond
// the first would make a blank line, which loosens the list; inside a loose
// list there must be one.
int MarkRenderer::separator(const Node& node, int base) {
    int n = base + pending_;
    pending_ = 0;
    const Node* parent = node.parent();
    if (!node.prev() && parent) {
        switch (parent->type) {
            case T::Item:
            case T::FootnoteDefinition:
            case T::BlockQuote:
            case T::List:
                return 0;
            case T::Alert:
                return 1;
            default:
                return n;
        }
    }
    if (parent && parent->type == T::Item) return tight(parent->parent()) ? 1 : std::max(n, 2);
    if (parent && parent->type == T::List) return tight(parent) ? 1 : std::max(n, 2);
    return n;
}

// ---------------------------------------------------------------------------
// Blocks

namespace {

// Whether the first line of a block would continue an open paragraph above
// it lazily: a paragraph's, a table's or an underlined heading's text, or
// raw HTML of the kind that cannot interrupt a paragraph.
bool opens_with_text(const Node* block) {
    return block && (block->type == T::Paragraph || block->type == T::Table ||
                     (block->type == T::Heading && underlined(*block)) ||
                     (block->type == T::HTMLBlock && block->get_int("html_block_type").value_or(0) == 6));
}

// The block that the next block written after `node` follows: `node`, or
// the item or list that `node` ends.
const Node* last_before_next(const Node& node) {
    const Node* last = &node;
    while (!last->next() && last->parent() && (last->parent()->type == T::Item || last->parent()->type == T::List))
        last = last->parent();
    return last;
}

// Whether the last block that `node` ends with is a paragraph, which the
// next line could continue lazily.
bool ends_in_paragraph(const Node& node) {
    const Node* last = &node;
    while (last->last_child() &&
           (last->type == T::BlockQuote || last->type == T::Alert || last->type == T::List || last->type == T::Item))
        last = last->last_child();
    return last->type == T::Paragraph;
}

}  // namespace

// Whether the block after `node`, a sibling, goes on the next line (no
// blank line between): inside the items of a tight list.
bool MarkRenderer::separator_is_tight(const Node& node) {
    const Node* parent = node.parent();
    if (parent && parent->type == T::Item) return tight(parent->parent());
    return false;
}

void MarkRenderer::block_quote(Node& node, bool entering) {
    if (entering) {
        const int n = separator(node, 2);
        if (n == 0) {
            prefixes.push_back("> ");
            out("> ");
        } else {
            // Right under a table (in a tight item) a quote line with a "|"
            // is one more row unless it opens the whole line: an empty quote
            // line ends the table first.
            const bool under_table =
                n == 1 && node.prev() && node.prev()->type == T::Table && !reparsed_prefix().empty();
            open_line(n - 1);
            // Right under another quote (in a tight item) it would be more
            // of that quote: a definition line keeps them apart.
            if (n == 1 && node.prev() && node.prev()->type == T::BlockQuote) out("\n" + std::string(kInertDefinition));
            prefixes.push_back("> ");
            out("\n");
            if (under_table) out("\n");
        }
    } else {
        // In a tight list the next block goes on the very next line, where
        // a paragraph would continue the quote's last paragraph lazily: an
        // empty quote line ends that paragraph first.
        // (Also at the end of the items and lists it closes.)
        const Node* last = last_before_next(node);
        const Node* next = last->next();
        // (So does the definition line before a quote right under it.)
        const bool lazy = opens_with_text(next) || (next && next->type == T::BlockQuote && last == &node);
        if (lazy && separator_is_tight(*last) && ends_in_paragraph(node)) {
            out("\n");
            // After a list the empty line would end the list's last item
            // with a blank line, which loosens the list around the quote: a
            // definition takes the empty line's place at the end.
            if (node.last_child() && node.last_child()->type != T::Paragraph)
                out("\n" + std::string(kInertDefinition) + "\n");
        }
        prefixes.pop_back();
        pending_ += 1;
    }
}

void MarkRenderer::alert(Node& node, bool entering) {
    if (!entering) {
        prefixes.pop_back();
        return;
    }
    const std::string a(node.get_string("alert").value_or(""));
    const std::string t(node.get_string("title").value_or(""));
    std::string line = "[!" + a + "]";
    if (!t.empty() && t != a) line += " " + t;
    // Right after a quote, only a blank line keeps the two apart.
    const int n = separator(node, needs_blank_line_after(node.prev()) ? 2 : 1);
    if (n == 0) {
        prefixes.push_back("> ");
        out("> " + line);
    } else {
        open_line(n - 1);
        prefixes.push_back("> ");
        out("\n" + line);
    }
}

void MarkRenderer::thematic_break(Node& node, bool entering) {
    if (!entering) return;
    const int n = separator(node, 2);
    open_line(n);
    char c = '-';
    if (n == 1 && node.prev() && node.prev()->type == T::Paragraph) {
        c = '_';  // hyphens right under a paragraph line would underline it
    } else if (n == 0 && node.parent() && node.parent()->type == T::Item && !list_chars_.empty() &&
               list_chars_.back() == '-') {
        c = '*';  // "- ---" would be a break of its own, not an item
    }
    out(std::string(40, c));
    pending_ = 1;
}

void MarkRenderer::code(Node& node, bool entering) {
    if (entering) inline_out(code_span(node.text));
}

void MarkRenderer::code_block(Node& node, bool entering) {
    if (!entering) return;
    const int n = separator(node, 2);
    open_line(n);
    // Right under a table a fence line with a bare "|" is one more row.
    const bool under_table = n == 1 && node.prev() && node.prev()->type == T::Table;
    // The first word as the HTML renderer takes it (split at ASCII white
    // space: other white space, from a reference, belongs to the word).
    std::string_view info = Util::trim_ascii(node.fence_language);
    const std::size_t space = info.find_first_of(" \t\n\v\f\r");
    if (space != std::string_view::npos) info = info.substr(0, space);
    const char fence_char = info.find('`') != std::string_view::npos ? '~' : '`';
    const std::string_view literal = node.text;
    // Longer than any run of the fence character in the content, so no
    // content line can close the block.
    const std::string fence(static_cast<std::size_t>(std::max(3, longest_run(literal, fence_char) + 1)), fence_char);
    std::string opening = fence;
    // An info word that starts with the fence character would lengthen the
    // fence, and the closing fence would then be too short to close it.
    if (!info.empty() && info.front() == fence_char) opening += ' ';
    for (std::size_t i = 0; i < info.size(); ++i) {
        if (const std::size_t k = append_control(opening, info, i)) {
            i += k - 1;
            continue;
        }
        // White space at either end of the word, bare, would be stripped.
        if (const auto d = Util::Utf8::decode(info, i);
            d.valid && d.cp >= 0x80 && (i == 0 || i + d.length == info.size()) && Util::is_unicode_space(d.cp)) {
            opening += numeric_reference(d.cp);
            i += d.length - 1;
            continue;
        }
        if (info[i] == '\\' || (info[i] == '|' && under_table)) opening += '\\';
        append_string_char(opening, info, i);
    }
    out(opening + "\n");
    const std::size_t first = line_;
    out(literal);
    if (!literal.empty() && literal.back() != '\n') out("\n");
    mark_verbatim(first, line_ - first);
    out(fence);
    pending_ = 2;
}

namespace {

// Columns taken by the white space that opens `text` when it is written
// from column `column` on (tabs stop at every fourth column).
std::size_t indent_columns(std::string_view text, std::size_t column) {
    std::size_t at = column;
    for (char c : text) {
        if (c == ' ')
            ++at;
        else if (c == '\t')
            at += 4 - at % 4;
        else
            break;
    }
    return at - column;
}

}  // namespace

void MarkRenderer::html_block(Node& node, bool entering) {
    if (!entering) return;
    const int n = separator(node, 2);
    open_line(n);
    std::string_view literal = node.text;
    const bool ends_line = !literal.empty() && literal.back() == '\n';
    if (ends_line) literal.remove_suffix(1);
    // An item's content column is set by its first line; indented HTML goes
    // on the next line so that its indentation stays content.
    if (n == 0 && opens_below_marker(node)) out("\n");
    // Under quote markers only, the line may open with up to three blanks:
    // where a tab that opens the text would reach four columns after the
    // markers (a code block), they move in until it stays short of that.
    const std::string_view joined = prefixes.joined();
    if (!literal.empty() && (literal.front() == '\t' || literal.front() == ' ') && !in_table_cell() &&
        footnote_depth_ == 0 && !joined.empty() && joined.front() == '>' && std::string_view(output_io).ends_with(joined)) {
        std::size_t shift = 0;
        while (shift < 3 && indent_columns(literal, joined.size() + shift) >= 4) ++shift;
        if (shift > 0 && indent_columns(literal, joined.size() + shift) < 4)
            output_io.insert(output_io.size() - joined.size(), shift, ' ');
    }
    const std::size_t first = line_;
    out(literal);
    mark_verbatim(first, line_ - first + 1);
    pending_ = ends_line ? 1 : 0;
}

bool MarkRenderer::opens_below_marker(const Node& node) {
    if (node.type != T::HTMLBlock || node.prev() || !node.parent() || node.parent()->type != T::Item) return false;
    const std::string_view literal = node.text;
    return !literal.empty() && (literal.front() == ' ' || literal.front() == '\t');
}


// A list's last item takes in every following line indented to its content
// column, also the first line of an HTML block that stood outside the list
// in the input (where the item's content began further in, after a tab or
// more spaces, or after a longer number). The column such an item needs: one
// beyond the block's indentation, or `width` when that is enough.
std::size_t MarkRenderer::content_width(const Node& item, std::size_t width) const {
    if (item.next() || !item.parent()) return width;
    const Node* after = item.parent()->next();
    if (!after || after->type != T::HTMLBlock) return width;
    const std::size_t indent = indent_columns(after->text, prefixes.joined().size());
    return indent >= width ? indent + 1 : width;
}

namespace {

// Whether a table under `node` has a block right under it, in a tight item.
bool holds_table_with_line_under(const Node& node) {
    auto walker = const_cast<Node&>(node).walker();
    while (auto ev = walker.next()) {
        const Node* n = ev->node;
        if (!ev->entering || n->type != T::Table || !n->next()) continue;
        const Node* parent = n->parent();
        if (parent && parent->type == T::Item && list_is_tight(parent->parent())) return true;
    }
    return false;
}

}  // namespace

// An HTML block of a lone tag right under a table (in a tight item) would
// be one more row of it unless its whole line opens with four blanks: the
// item's content column where it does, within what a marker allows, else 0.
//
// Inside a quote in the item, a line right under a table in a tight item
// is a row unless it opens with ">" or with four blanks (before the ">"):
// the item's content column moves to the fourth column where it can.
std::size_t MarkRenderer::width_past_table(const Node& item, std::size_t marker_size) const {
    const std::string_view outer = reparsed_prefix();
    if (!item.first_child() || outer.find_first_not_of(' ') != std::string_view::npos) return 0;
    if (outer.size() + marker_size + 1 < 4 && 4 - outer.size() <= marker_size + 4)
        for (const Node* c = item.first_child(); c; c = c->next())
            if (c->type == T::BlockQuote && holds_table_with_line_under(*c)) return 4 - outer.size();
    if (!list_is_tight(item.parent())) return 0;
    for (const Node* c = item.first_child(); c && c->next(); c = c->next()) {
        const Node* after = c->next();
        if (c->type != T::Table || after->type != T::HTMLBlock || after->get_int("html_block_type").value_or(0) != 6)
            continue;
        const std::size_t have = outer.size() + indent_columns(after->text, outer.size() + marker_size + 1);
        if (have + marker_size + 1 < 4 && 4 - have <= marker_size + 4) return 4 - have;
    }
    return 0;
}

// Whether nothing follows the item's marker on its line: the marker alone
// then sets the content column, whatever spaces come after it.
bool MarkRenderer::opens_blank(const Node& item) {
    const Node* first = item.first_child();
    return !first || opens_below_marker(*first);
}

namespace {

// Whether `line` (up to its end or line feed) may open a block of its own
// (a "_" only as a thematic break).
bool may_open_block(std::string_view line) {
    if (line.empty()) return false;
    if (line[0] == '_') return line.substr(0, line.find('\n')).find_first_not_of("_ \t") == std::string_view::npos;
    return is_digit(line[0]) || std::string_view(">#-*+=`~<|[:").find(line[0]) != std::string_view::npos;
}

// Whether the first line of a paragraph (or underlined heading), written as
// it is, would open an HTML block: it opens with raw HTML that interrupts a
// paragraph, or holds one open or closing tag and nothing else.
bool opens_with_block_html(const Node& block) {
    const Node* first = block.first_child();
    if (!first || first->type != T::HTMLInline) return false;
    if (interrupting_html().match_at(first->text)) return true;
    const std::string_view tag = first->text;
    if (tag.size() < 3 || tag.find('\n') != std::string_view::npos) return false;
    const char c = tag[1] == '/' ? tag[2] : tag[1];
    if (!std::isalpha(static_cast<unsigned char>(c))) return false;
    const Node* next = first->next();
    while (next && next->type == T::Text && next->text.empty()) next = next->next();
    return !next || next->type == T::SoftBreak;
}

}  // namespace

// Whether the first line of a block holds a "|" that no backslash guards:
// a table's, or one in code or raw HTML.
bool MarkRenderer::opens_with_raw_pipe(const Node& block) {
    // A list's first line is its first item's, which may open a list or a
    // quote too.
    const Node* first = &block;
    while ((first->type == T::List || first->type == T::Item || first->type == T::BlockQuote) && first->first_child())
        first = first->first_child();
    if (first->type == T::Table) return true;
    if (!is_inline_parent(first)) return false;
    // (Also inside emphasis or link text, and in a link's title.)
    auto walker = const_cast<Node&>(*first).walker();
    while (auto ev = walker.next()) {
        const Node* c = ev->node;
        if (is_break(c)) return false;
        if (!ev->entering) continue;
        // (A "|" that opens the line is written escaped, and so is every
        // one in a heading's text.)
        const std::size_t from = c->type == T::Text && c->parent() == first && !c->prev() ? 1 : 0;
        if ((c->type == T::Code || c->type == T::HTMLInline || (c->type == T::Text && first->type != T::Heading)) &&
            c->text.find('|', from) != std::string::npos)
            return true;
        if ((c->type == T::Link || c->type == T::Image) &&
            c->get_string("title").value_or("").find('|') != std::string_view::npos)
            return true;
    }
    return false;
}

// The line prefix in force as the reader sees it: a footnote
// definition's body is read again on its own, without its indentation.
std::string_view MarkRenderer::reparsed_prefix() const {
    std::string_view prefix = prefixes.joined();
    prefix.remove_prefix(std::min(prefix.size(), 4 * footnote_depth_));
    return prefix;
}

// A line right under a table is one more row of it unless the whole line,
// container indentation included, opens with four blanks; up to three of
// them beyond an item's content column still start a paragraph (or the
// text of an underlined heading, or a definition line before a table).
// A first line with a "|" that no backslash guards (in code or raw HTML)
// is a row all the same: a definition line goes first and ends the table
// (true when it is written).
bool MarkRenderer::clear_table_above(const Node& node, int newlines) {
    if (newlines != 1 || !node.prev() || node.prev()->type != T::Table) return false;
    const std::string_view indent = reparsed_prefix();
    if (indent.size() < 4 && indent.find_first_not_of(' ') == std::string_view::npos)
        out(std::string(4 - indent.size(), ' '));
    const bool raw_pipe = opens_with_raw_pipe(node);
    if (raw_pipe) out(std::string(kInertDefinition) + "\n");
    return raw_pipe;
}

void MarkRenderer::heading(Node& node, bool entering) {
    if (entering) {
        const int n = separator(node, 2);
        open_line(n);
        const std::int32_t level = std::clamp(node.get_int("level").value_or(1), 1, 6);
        const bool setext = underlined(node);
        setext_.push_back(setext);
        if (setext && !clear_table_above(node, n) && opens_with_block_html(node))
            out(std::string(kInertDefinition) + "\n");
        // A "#" line ends a table above it, unless a bare "|" (in code or
        // raw HTML) makes it one more row.
        if (!setext && n == 1 && node.prev() && node.prev()->type == T::Table && opens_with_raw_pipe(node))
            clear_table_above(node, n);
        if (!setext) out(std::string(static_cast<std::size_t>(level), '#') + " ");
        if (!node.first_child() && !node.text.empty()) write_raw_inline(node);
        begin_inline_check(node);
    } else {
        end_inline_check(node);
        if (!setext_.empty() && setext_.back()) out(node.get_int("level").value_or(1) == 1 ? "\n===" : "\n---");
        if (!setext_.empty()) setext_.pop_back();
        pending_ = 1;
    }
}

void MarkRenderer::paragraph(Node& node, bool entering) {
    if (!entering) {
        end_inline_check(node);
        in_paragraph_ = false;
        return;
    }
    const int n = separator(node, node.prev() ? 2 : 1);
    open_line(n);
    const bool defined = clear_table_above(node, n);
    // A paragraph with nothing in it (its lines held only white space that
    // the reader strips) still sets an item's content column and whether
    // its list is loose: a no-break space stands for it, which the reader
    // strips again. Tidying must keep it, or the line would be blank.
    if (!node.first_child() && Util::strip(node.text).empty()) {
        mark_verbatim(line_, 1);
        out(kNoBreakSpace);
        return;
    }
    if (!defined && opens_with_block_html(node)) out(std::string(kInertDefinition) + "\n");
    in_paragraph_ = true;
    if (!node.first_child() && !node.text.empty()) write_raw_inline(node);
    begin_inline_check(node);
}

// A block whose inline content was never parsed (a tree from the block
// phase alone) keeps its raw text. Its continuation lines are indented so
// that none of them can start a block of its own; the reader drops the
// indentation again.
void MarkRenderer::write_raw_inline(Node& node) {
    std::string_view raw = node.text;
    while (!raw.empty() && raw.back() == '\n') raw.remove_suffix(1);
    if (node.type == T::TableCell)
        inline_out(raw);
    else
        inline_out(Util::replace_all(raw, "\n", "\n    "));
}

char MarkRenderer::list_char(const Node& list) {
    const std::string_view type = list_type(list);
    char c;
    std::string_view choices;
    if (type == "bullet") {
        c = '*';
        choices = "*+-";
    } else if (type == "checkbox") {
        auto b = list.get_string("bullet_char");
        c = b && b->size() == 1 ? b->front() : '-';
        choices = "-*+";
    } else {
        c = '.';
        choices = ".)";
    }
    // Two lists of one kind in a row read back as one list unless their
    // markers differ; so does a list that opens an item of a list with the
    // same marker ("* * *" is a thematic break).
    char avoid1 = 0, avoid2 = 0;
    if (list.prev() && list.prev() == last_list_ && list_type(*last_list_) == type) avoid1 = last_list_char_;
    if (!list.prev() && list.parent() && list.parent()->type == T::Item && !list_chars_.empty())
        avoid2 = list_chars_.back();
    if (c == avoid1 || c == avoid2)
        for (char x : choices)
            if (x != avoid1 && x != avoid2) {
                c = x;
                break;
            }
    return c;
}

void MarkRenderer::list(Node& node, bool entering) {
    if (entering) {
        int base = 1;
        if (const Node* prev = node.prev()) {
            const std::string_view type = list_type(node);
            const bool ordered = type != "bullet" && type != "checkbox";
            const Node* first = node.first_child();
            // An item whose marker line is otherwise empty cannot interrupt
            // a paragraph, whatever follows on the lines below.
            const bool empty_first = !first || !first->first_child() || opens_blank(*first);
            // A list only interrupts a paragraph when it starts at 1 and its
            // first item has content; after another list a blank line keeps
            // the end of the first list's last item apart.
            if (needs_blank_line_after(prev))
                base = 2;
            else if (prev->type == T::Paragraph && ((ordered && node.get_int("start").value_or(1) != 1) || empty_first))
                base = 2;
        }
        const int n = separator(node, base);
        open_line(n);
        under_text_line_ =
            n == 1 && node.prev() && (node.prev()->type == T::Paragraph || node.prev()->type == T::Table);
        if (under_text_line_) list_under_text_ = &node;
        const char c = list_char(node);
        TextRenderer::list(node, true);
        list_chars_.push_back(c);
    } else {
        TextRenderer::list(node, false);
        last_list_ = &node;
        last_list_char_ = list_chars_.empty() ? 0 : list_chars_.back();
        if (!list_chars_.empty()) list_chars_.pop_back();
    }
}

void MarkRenderer::item(Node& node, bool entering) {
    if (!entering) {
        prefixes.pop_back();
        return;
    }
    const int n = separator(node, 1);
    open_line(n);
    const Node* list = node.parent();
    // Right under a table, an item whose first line holds a "|" that no
    // backslash guards is one more row. A definition line on its marker
    // ends the table, unless the list the item opens with could not
    // interrupt that line's paragraph: the definition then goes on a line of
    // its own before the item, which four blanks keep out of the table.
    bool opens_with_row = under_text_line_ && !node.prev() && list && list->prev() &&
                          list->prev()->type == T::Table && node.first_child() &&
                          opens_with_raw_pipe(*node.first_child());
    if (opens_with_row && node.first_child()->type == T::List) {
        const Node& inner = *node.first_child();
        const bool interrupts = inner.first_child() && inner.first_child()->first_child() &&
                                !opens_blank(*inner.first_child()) &&
                                (list_type(inner) == "bullet" || list_type(inner) == "checkbox" ||
                                 inner.get_int("start").value_or(1) == 1);
        const std::string_view outer = reparsed_prefix();
        if (!interrupts && outer.size() < 4 && outer.find_first_not_of(' ') == std::string_view::npos) {
            out(std::string(4 - outer.size(), ' ') + std::string(kInertDefinition) + "\n");
            opens_with_row = false;
        }
    }
    const std::string_view type = list_type(node);
    const char c = list_chars_.empty() ? 0 : list_chars_.back();
    std::string marker;
    if (type == "bullet" || type == "checkbox") {
        marker = std::string(1, c == '*' || c == '+' || c == '-' ? c : '*');
    } else {
        std::int32_t& number = list_number();
        if (number < kMaxListNumber) ++number;
        marker = std::to_string(number) + (c == ')' ? ")" : ".");
    }
    std::size_t width = std::max(content_width(node, marker.size() + 1), width_past_table(node, marker.size()));
    // An HTML block of the item keeps the tab that opens its text, and that
    // tab must stay short of four columns at the item's content column:
    // where the column would stretch it to four (a code block, or a line
    // that the paragraph above continues), the column moves on.
    const std::size_t outer_width = prefixes.joined().size();
    auto stretches_a_tab = [&](std::size_t at) {
        for (const Node* child = node.first_child(); child; child = child->next())
            if (child->type == T::HTMLBlock && indent_columns(child->text, outer_width + at) >= 4) return true;
        return false;
    };
    while (width < marker.size() + 4 && stretches_a_tab(width)) ++width;
    // An empty bullet item cannot take spaces after its marker, and a
    // definition to fill it would be a paragraph that the block below
    // continues: where the item's content column must lie further in (a
    // more deeply indented block follows the list on the next line, in a
    // tight item), its marker moves in. A first item on its parent item's
    // marker line goes on the next line for that, when the parent's
    // content column does not depend on it. (After a blank line the empty
    // item has ended anyway.)
    std::size_t offset = 0;
    // Beside an earlier item (of this list or of a list right above) the
    // marker moves one column at most, which stays short of that item's
    // content column.
    const bool beside_item = node.prev() || (list && list->prev() && list->prev()->type == T::List);
    if (type == "bullet" && !node.first_child() && !under_text_line_ && list && separator_is_tight(*list) &&
        width > marker.size() + 1 && width - marker.size() - 1 <= (beside_item ? 1 : 3)) {
        const bool on_parent_line = n == 0 && !node.prev() && !list->prev();
        // (Nor when that leaves the parent's marker line empty right under
        // a text line, which an empty item cannot interrupt.)
        const Node* parent_item = list->parent();
        const bool parent_under_text = parent_item && parent_item->type == T::Item && !parent_item->prev() &&
                                       parent_item->parent() == list_under_text_;
        if (!on_parent_line ||
            (!parent_under_text && !prefixes.empty() && prefixes.back().size() == parent_marker_width_ + 1)) {
            offset = width - marker.size() - 1;
            if (on_parent_line) out("\n");
        }
    }
    // An empty first item right under a table would be one more row; the
    // definition that usually fills it would be a paragraph that a text
    // line after the list (in a tight item) continues. A line opening with
    // four blanks ends the table instead, where the marker can move in so
    // far, or where the indentation already reaches that far.
    bool blank_enough = false;
    if (offset == 0 && under_text_line_ && !node.prev() && opens_blank(node) && !node.first_child() && list &&
        list->prev() && list->prev()->type == T::Table && opens_with_text(last_before_next(*list)->next())) {
        const std::string_view outer = reparsed_prefix();
        if (!outer.empty() && outer.find_first_not_of(' ') == std::string_view::npos) {
            blank_enough = true;
            if (outer.size() < 4) {
                offset = 4 - outer.size();
                width += offset;
            }
        }
    }
    // A bullet (or a task item, whose box sets no column) whose next line
    // opens HTML that a paragraph cannot hold back (its own content below
    // its marker, or the block after the list when it is empty) keeps a
    // wider content column with a definition on its marker line.
    const Node* first = node.first_child();
    const Node* below = nullptr;
    if (first)
        below = opens_below_marker(*first) ? first : nullptr;
    else if (list && separator_is_tight(*list))
        below = list->next();
    const bool defined = (type == "bullet" || type == "checkbox") && offset == 0 && width > marker.size() + 1 &&
                         width - marker.size() - 1 <= 3 && below && below->type == T::HTMLBlock &&
                         below->get_int("html_block_type").value_or(6) < 6;
    if (width > marker.size() + 1 && opens_blank(node) && offset == 0 && !defined) {
        // Spaces after the marker would not count: a number written with
        // leading zeros is as wide and means the same. A bullet on a blank
        // line is as wide as it was in the input.
        if (type != "bullet" && type != "checkbox") marker.insert(0, width - marker.size() - 1, '0');
        width = marker.size() + 1;
    }
    parent_marker_width_ = marker.size();
    marker.insert(0, offset, ' ');
    // A task item's box belongs to its marker, yet its content column
    // counts only the marker and the spaces after the box.
    if (type == "checkbox") marker += node.get_bool("checked").value_or(false) ? " [x]" : " [ ]";
    marker.append(width - (marker.size() - (type == "checkbox" ? 4 : 0)), ' ');
    prefixes.emplace_back(width, ' ');
    // An empty first item numbered with "." right under a table ends the
    // table by itself (a line that opens with a number and "." opens a
    // block there): a definition in it would be a paragraph that a text
    // line after the list continues.
    const bool ends_table = !blank_enough && offset == 0 && under_text_line_ && !node.prev() && !node.first_child() &&
                            type != "bullet" && type != "checkbox" && c != ')' && list && list->prev() &&
                            list->prev()->type == T::Table && opens_with_text(last_before_next(*list)->next());
    // An empty item cannot interrupt a paragraph or a table: a definition
    // fills it. (A task item's box is content enough.)
    if (defined ||
        (under_text_line_ && !node.prev() && opens_blank(node) && !blank_enough && !ends_table && type != "checkbox"))
        marker += kInertDefinition;
    else if (opens_with_row)
        marker += std::string(kInertDefinition) + "\n";
    under_text_line_ = false;
    out(marker);
}

void MarkRenderer::footnote_definition(Node& node, bool entering) {
    if (entering) {
        open_line(separator(node, 2));
        out("[^" + std::string(node.get_string("title").value_or("")) + "]: ");
        prefixes.emplace_back("    ");
        ++footnote_depth_;
    } else {
        prefixes.pop_back();
        --footnote_depth_;
    }
}

void MarkRenderer::table(Node& node, bool entering) {
    alignments.clear();
    if (entering) {
        const int n = separator(node, 2);
        open_line(n);
        // Right under another table its lines would be rows of that one: a
        // definition line (which ends the other table) keeps them apart.
        clear_table_above(node, n);
        first_row_ = true;
    } else {
        pending_ = 2;
    }
}

void MarkRenderer::table_row(Node& node, bool entering) {
    if (entering) {
        row_cells.clear();
        row_index_ = node.prev() ? row_index_ + 1 : 0;
        row_cells_known_ = false;
        return;
    }
    std::string line = first_row_ ? "|" : "\n|";
    first_row_ = false;
    for (const auto& c : row_cells) line += " " + c + " |";
    if (node.get_bool("heading").value_or(false)) {
        line += "\n|";
        for (std::size_t i = 0; i < row_cells.size(); ++i) {
            const std::string a = i < alignments.size() ? alignments[i] : "";
            line += a == "left" ? ":--- |" : a == "center" ? ":---:|" : a == "right" ? " ---:|" : " --- |";
        }
    }
    out(line);
    row_cells.clear();
}

void MarkRenderer::table_cell(Node& node, bool entering) {
    if (entering) {
        cell_index_ = node.prev() ? cell_index_ + 1 : 0;
        begin_cell(node, alignments);
        if (!node.first_child()) capture(node.text);
        begin_inline_check(node);
    } else {
        end_inline_check(node);
        // The row is cut at every "|" that no backslash guards, before any
        // inline syntax is read, so every "|" of the cell is guarded.
        row_cells.push_back(Util::replace_all(end_cell(), "|", "\\|"));
    }
}

// ---------------------------------------------------------------------------
// Inlines

namespace {

bool word_char(char c) { return is_alnum(c) || static_cast<unsigned char>(c) >= 0x80; }

// "_" only opens and closes emphasis away from letters and digits.
bool underscore_fits(const Node& n) {
    const Node* p = n.prev();
    if (p && p->type == T::Text && !p->text.empty() && word_char(p->text.back())) return false;
    const Node* x = n.next();
    if (x && x->type == T::Text && !x->text.empty() && word_char(x->text.front())) return false;
    return true;
}

// The same for a node whose runs stand next to those of the nodes around it:
// the characters that count are those before the outermost opening run and
// after the outermost closing run it belongs to.
bool underscore_fits_outside(const Node& n) {
    auto delimited = [](const Node* p) {
        return p && (p->type == T::Emphasis || p->type == T::Strong || p->type == T::Strikethrough);
    };
    const Node* first = &n;
    while (!first->prev() && delimited(first->parent())) first = first->parent();
    const Node* last = &n;
    while (!last->next() && delimited(last->parent())) last = last->parent();
    const Node* p = first->prev();
    if (p && p->type == T::Text && !p->text.empty() && word_char(p->text.back())) return false;
    const Node* x = last->next();
    if (x && x->type == T::Text && !x->text.empty() && word_char(x->text.front())) return false;
    return true;
}

const Node* emphasis_ancestor(const Node& n) {
    for (const Node* p = n.parent(); p; p = p->parent()) {
        if (p->type == T::Emphasis) return p;
        if (p->type == T::Paragraph || p->type == T::Heading || p->type == T::TableCell) return nullptr;
    }
    return nullptr;
}

// Whether `node` belongs to a stack of three or more emphasis nodes that
// open at one place (each the first child of the next), every inner one
// ending before its outer one. Such a stack reads back only from one run of
// "*" ("***a*b*c*"): with alternating characters a middle "_" between two
// "*" can both open and close, and pairs wrongly. Deeper stacks than any
// real text are left to the other rules, so the test stays cheap.
bool in_opening_stack(const Node& node) {
    constexpr int kMaxStack = 32;
    const Node* top = &node;
    for (int k = 0;
         k < kMaxStack && top->parent() && top->parent()->type == T::Emphasis && top->parent()->first_child() == top;
         ++k)
        top = top->parent();
    int count = 1;
    for (const Node* n = top->first_child(); n && n->type == T::Emphasis; n = n->first_child()) {
        if (!n->next() || ++count > kMaxStack) return false;
    }
    return count >= 3;
}

}  // namespace

// Emphasis inside emphasis must not use the same delimiter: "*a *b* c*"
// pairs the wrong stars. Outer and inner take "*" and "_" in the order that
// fits the letters around them (those beyond the runs it adjoins: in
// "***:*A***A*" a "_" would leave the strong run after it unable to close
// before the "A"). Emphasis that is the only child of strong emphasis takes
// "_" too: "***x***" reads back as strong inside emphasis.
char MarkRenderer::emphasis_char(const Node& node) {
    if (in_opening_stack(node)) return '*';
    if (const Node* outer = emphasis_ancestor(node)) {
        auto it = emphasis_chars_.find(outer);
        const char used = it == emphasis_chars_.end() ? '*' : it->second;
        return used == '*' && underscore_fits_outside(node) ? '_' : '*';
    }
    const Node* p = node.parent();
    if (p && p->type == T::Strong && p->first_child() == &node && p->last_child() == &node) return '_';
    if (!underscore_fits(node)) return '*';
    // An inner emphasis that cannot take "_" leaves it to this one.
    auto walker = const_cast<Node&>(node).walker();
    walker.next();
    while (auto ev = walker.next())
        if (ev->entering && ev->node->type == T::Emphasis && emphasis_ancestor(*ev->node) == &node &&
            !underscore_fits(*ev->node))
            return '_';
    return '*';
}

// The preferred character unless its opening run would touch the closing
// run of the same character that the previous sibling just wrote: the two
// would merge into one run and pair differently. (Runs of a parent and its
// first or last child may touch: the reader splits those as they were.)
char MarkRenderer::delimiter_for(const Node& node, char preferred) const {
    const Node* prev = node.prev();
    const bool touches = prev && (prev->type == T::Emphasis || prev->type == T::Strong) && written_ == delimiter_end_ &&
                         delimiter_char_ == preferred;
    if (!touches) return preferred;
    const char other = preferred == '_' ? '*' : '_';
    if (other == '_' && !underscore_fits(node)) return preferred;
    // Emphasis inside emphasis keeps to the character its outer one left,
    // unless its runs can only open and close it (see below).
    if (node.type == T::Emphasis && outer_char(node) == other && !closes_with_parent(node)) return preferred;
    return other;
}

namespace {

// (ASCII only: a byte past it may begin a space or a punctuation mark.)
bool starts_with_alnum(const Node* n) {
    return n && n->type == T::Text && !n->text.empty() && is_alnum(n->text.front());
}
bool ends_with_visible(const Node* n) {
    if (!n || n->type != T::Text || n->text.empty()) return false;
    const auto c = static_cast<unsigned char>(n->text.back());
    return c > 0x20 && c < 0x7F;
}

}  // namespace

// Whether an emphasis that follows another one inside an emphasis may take
// its parent's character ("*_a_*b**"): its opening run stands after the
// closing run of its neighbour and before a letter or digit, so it can
// only open; its closing run joins its parent's into one run before a
// space or the end and after a visible character (or before punctuation
// and after a letter or digit), which can only close,
// and closes the inner emphasis first.
bool MarkRenderer::closes_with_parent(const Node& node) {
    const Node* parent = node.parent();
    if (!parent || parent->type != T::Emphasis || parent->last_child() != &node) return false;
    if (!starts_with_alnum(node.first_child()) || !ends_with_visible(node.last_child())) return false;
    const Node* after = parent->next();
    if (!after || after->type == T::SoftBreak || after->type == T::LineBreak) return true;
    if (after->type != T::Text || after->text.empty()) return false;
    // Before punctuation the joined run can only close after a letter or digit.
    const char c = after->text.front() == '\n' || after->text.front() == '\r' ? '&' : after->text.front();
    return is_space(c) ||
           (Utils::is_ascii_punct(static_cast<unsigned char>(c)) && is_alnum(node.last_child()->text.back()));
}

// The delimiter of the emphasis around an emphasis node, or 0.
char MarkRenderer::outer_char(const Node& node) const {
    const Node* outer = emphasis_ancestor(node);
    if (!outer) return 0;
    auto it = emphasis_chars_.find(outer);
    return it == emphasis_chars_.end() ? '*' : it->second;
}

char MarkRenderer::opening_char(const Node& node, char preferred, bool look_ahead) {
    if (!forced_.empty()) {
        if (auto it = forced_.find(&node); it != forced_.end()) return it->second;
    }
    const char c = delimiter_for(node, preferred);
    // A next sibling that can only take "*" would touch this closing run:
    // this one takes "_" when it can. Not before a run that needs a star
    // in front of it: a single closing star is that star ("*a***b*c*d").
    const Node* next = node.next();
    if (c == '*' && next && (next->type == T::Emphasis || next->type == T::Strong) && !underscore_fits(*next) &&
        underscore_fits(node) && !(node.type == T::Emphasis && outer_char(node) == '_') &&
        !(look_ahead && node.type == T::Emphasis && star_joins_run(*next)))
        return '_';
    return c;
}

// Whether `node` is an emphasis that opens with "**" for itself and an
// emphasis inside it that ends before it ("**a*b*"). A literal "*" right
// before such a run was one run of three with it, and only as one reads
// back the same: escaped, the two stars left are too short a run for the
// inner closing "*" to pair with ("\**a*b*" keeps "**a" literal).
bool MarkRenderer::star_joins_run(const Node& node) {
    const Node* inner = node.first_child();
    if (node.type != T::Emphasis || !inner || inner->type != T::Emphasis || !inner->next()) return false;
    const char outer = opening_char(node, emphasis_char(node), false);
    if (outer != '*') return false;
    // The inner character follows from the outer one, which is not yet
    // written: lend it for the look-ahead.
    emphasis_chars_[&node] = outer;
    const char c = opening_char(*inner, emphasis_char(*inner), false);
    emphasis_chars_.erase(&node);
    return c == '*';
}

void MarkRenderer::write_delimiter(const Node& node, bool entering, char preferred) {
    char c;
    if (entering) {
        c = opening_char(node, preferred, true);
        emphasis_chars_[&node] = c;
        if (checking_) {
            delimited_.push_back(&node);
            chosen_.push_back(c);
        }
    } else {
        auto it = emphasis_chars_.find(&node);
        c = it == emphasis_chars_.end() ? preferred : it->second;
        if (it != emphasis_chars_.end()) emphasis_chars_.erase(it);
    }
    if (checking_) runs_.push_back({shadow_.size(), entering});
    inline_out(std::string(node.type == T::Strong ? 2 : 1, c));
    delimiter_end_ = written_;
    delimiter_char_ = c;
}

void MarkRenderer::emphasis(Node& node, bool entering) {
    write_delimiter(node, entering, entering ? emphasis_char(node) : '*');
}

// Strong emphasis that opens or closes together with the strong emphasis
// around it would make one run of four with it ("****"), which reads back
// differently: it takes the other character where it can. Three or more
// levels that open or close together read back only from one run of one
// character ("******"), which they keep.
void MarkRenderer::strong(Node& node, bool entering) {
    auto edge_of_strong = [](const Node* n) {
        const Node* p = n->parent();
        return p && p->type == T::Strong && (p->first_child() == n || p->last_child() == n);
    };
    auto strong_edge_child = [](const Node* n) {
        return (n->first_child() && n->first_child()->type == T::Strong) ||
               (n->last_child() && n->last_child()->type == T::Strong);
    };
    char preferred = '*';
    const Node* parent = node.parent();
    if (entering && edge_of_strong(&node) && !edge_of_strong(parent) && !strong_edge_child(&node)) {
        auto it = emphasis_chars_.find(parent);
        const char outer = it == emphasis_chars_.end() ? '*' : it->second;
        preferred = outer == '_' || !underscore_fits_outside(node) ? '*' : '_';
    }
    write_delimiter(node, entering, preferred);
}

void MarkRenderer::strikethrough(Node& node, bool entering) {
    char width;  // '1' or '2' tildes
    if (entering) {
        // Inside another strikethrough a second "~~" would close the outer
        // one: the inner one takes a single tilde.
        bool nested = false;
        for (const Node* p = node.parent(); p && !is_inline_parent(p) && !nested; p = p->parent())
            nested = p->type == T::Strikethrough;
        width = nested ? '1' : '2';
        if (!forced_.empty()) {
            if (auto it = forced_.find(&node); it != forced_.end()) width = it->second;
        }
        tilde_widths_[&node] = width;
        if (checking_) {
            delimited_.push_back(&node);
            chosen_.push_back(width);
        }
    } else {
        auto it = tilde_widths_.find(&node);
        width = it == tilde_widths_.end() ? '2' : it->second;
        if (it != tilde_widths_.end()) tilde_widths_.erase(it);
    }
    if (checking_) runs_.push_back({shadow_.size(), entering});
    inline_out(width == '1' ? "~" : "~~");
}

void MarkRenderer::footnote(Node& node, bool entering) {
    if (entering) inline_out("[^" + std::string(node.get_string("title").value_or("")) + "]");
}

void MarkRenderer::html_inline(Node& node, bool entering) {
    if (!entering) return;
    // Indented, the line stays a continuation of the paragraph.
    // (So is raw HTML that opens a paragraph, on the line after the
    // definition that paragraph() writes for it.)
    const bool opens_paragraph = !node.prev() && node.parent() &&
                                 (node.parent()->type == T::Paragraph ||
                                  (node.parent()->type == T::Heading && !setext_.empty() && setext_.back()));
    if (!in_table_cell() && (is_break(node.prev()) || opens_paragraph) && interrupting_html().match_at(node.text)) {
        out("    ");
        ++line_indents_;
    }
    // A tag may span lines; white space at the end of its lines is part of it.
    if (!in_table_cell()) mark_verbatim(line_, count_newlines(node.text));
    const std::string_view literal = node.text;
    std::size_t from = 0;  // written up to here
    for (std::size_t nl = literal.find('\n'); nl != std::string_view::npos; nl = literal.find('\n', nl + 1)) {
        // The reader drops the white space that opens each further line of
        // a paragraph: indented, a line of the tag that would open a block
        // (a quote, heading, list item, break, fence, table row, HTML block)
        // stays part of it.
        if (nl + 1 < literal.size() && may_open_block(literal.substr(nl + 1))) {
            inline_out(literal.substr(from, nl + 1 - from));
            // (Block indentation, which the inline reading back never sees.)
            out("    ");
            ++line_indents_;
            from = nl + 1;
        }
    }
    inline_out(literal.substr(from));
}

void MarkRenderer::image(Node& node, bool entering) {
    if (entering) {
        inline_out("![");
    } else {
        scratch_.assign("]");
        append_link_tail(scratch_, node.get_string("destination").value_or(""), node.get_string("title").value_or(""));
        inline_out(scratch_);
    }
}

void MarkRenderer::link(Node& node, bool entering) {
    if (!entering) {
        const OpenLink open = open_links_.back();
        open_links_.pop_back();
        // A link written as <address> holds its text already.
        if (autolink_ == &node) {
            autolink_ = nullptr;
            return;
        }
        scratch_.assign("]");
        append_link_tail(scratch_, open.destination, open.title);
        inline_out(scratch_);
        return;
    }
    const auto destination = node.get_string("destination");
    if (!destination) throw std::runtime_error("link without a destination");
    const std::string_view title = node.get_string("title").value_or("");
    open_links_.push_back({*destination, title});
    const Node* only = node.first_child();
    const bool auto_form = only && only == node.last_child() && only->type == T::Text && title.empty() &&
                           autolink_form(only->text, *destination);
    if (auto_form) {
        scratch_.assign("<");
        scratch_ += only->text;
        scratch_ += '>';
        inline_out(scratch_);
        autolink_ = &node;
    } else {
        inline_out("[");
    }
}

namespace {

// A line between two breaks that holds nothing (the reader left an empty
// text there) would end the paragraph; a reference that reads back as
// nothing keeps it.
bool empty_line_before(const Node& brk) {
    const Node* p = brk.prev();
    while (p && p->type == T::Text && p->text.empty()) p = p->prev();
    // (Also at the very start of a block: its first line would be empty.)
    return p ? is_break(p) : is_inline_parent(brk.parent());
}

}  // namespace

namespace {

// A hard break read from two spaces after a link or image left the empty
// text of those spaces before it. In an image's text (its alternative text)
// that empty text counts where the link ends in a break: the hard break
// after it starts a new line, where it would otherwise join that one.
bool after_empty_text_in_image(const Node& brk) {
    const Node* p = brk.prev();
    if (!p || p->type != T::Text || !p->text.empty() || !p->prev() || p->prev()->type == T::Text) return false;
    const Node* last = p->prev();
    while (Node::is_container(last->type) && last->last_child()) last = last->last_child();
    if (!is_break(last)) return false;
    for (const Node* a = brk.parent(); a && !is_inline_parent(a); a = a->parent())
        if (a->type == T::Image) return true;
    return false;
}

}  // namespace

void MarkRenderer::line_break(Node& node, bool entering) {
    if (!entering) return;
    if (!setext_.empty() && !setext_.back()) {
        inline_out(" ");
    } else if (after_empty_text_in_image(node) && !in_table_cell()) {
        // The same two spaces, kept through the tidying of line ends.
        mark_verbatim(line_, 1);
        inline_out("  \n");
    } else {
        inline_out("\\\n");  // a line of a lone backslash is no blank line
    }
}

void MarkRenderer::soft_break(Node& node, bool entering) {
    if (!entering) return;
    if (!setext_.empty() && !setext_.back())
        inline_out(" ");
    else
        inline_out(empty_line_before(node) ? "&#32;\n" : "\n");
}

void MarkRenderer::text(Node& node, bool entering) {
    if (!entering) return;
    switch (node.type) {
        case T::Document:
            return;
        case T::CustomBlock:
        case T::CustomInLine:
            inline_out(node.text);
            return;
        default:
            break;
    }
    if (autolink_ && node.parent() == autolink_) return;
    const Node* parent = node.parent();
    const Node* prev = node.prev();
    // A run of Text siblings is written as one text: what needs escaping
    // (a "1." at a line start, an "&" before "amp;") may span nodes.
    if (prev && prev->type == T::Text) return;
    const Node* last = &node;
    std::string joined;
    std::string_view literal = node.text;
    if (last->next() && last->next()->type == T::Text) {
        joined = node.text.str();
        while (last->next() && last->next()->type == T::Text) {
            last = last->next();
            joined += last->text;
        }
        literal = joined;
    }
    const Node* next = last->next();
    TextContext ctx;
    ctx.line_start = (!prev && is_inline_parent(parent)) || is_break(prev);
    ctx.in_paragraph = in_paragraph_;
    // (The text of a heading on its "#" line opens no block.)
    ctx.after_hashes = !prev && parent && parent->type == T::Heading && !setext_.empty() && !setext_.back();
    ctx.before_soft_break = next && next->type == T::SoftBreak;
    ctx.line_end = (!next && is_inline_parent(parent)) || ctx.before_soft_break;
    ctx.in_heading = !next && parent && parent->type == T::Heading;
    ctx.before_link = next && (next->type == T::Link || next->type == T::Footnote);
    ctx.after_footnote = prev && prev->type == T::Footnote;
    ctx.opens_link = !prev && parent && (parent->type == T::Link || parent->type == T::Image);
    ctx.in_cell = in_table_cell();
    ctx.star_run_follows = next && !literal.empty() && literal.back() == '*' && star_joins_run(*next);
    // White space right inside the runs of emphasis, strong or
    // strikethrough would keep them from opening or closing: only the
    // reference that the input wrote for it reads back the same.
    auto struck = [](const Node* n) {
        return n && (n->type == T::Emphasis || n->type == T::Strong || n->type == T::Strikethrough);
    };
    const std::size_t back = literal.empty() ? 0 : Util::Utf8::char_start(literal, literal.size() - 1);
    const bool outside_first = struck(prev), outside_last = struck(next);
    if (!literal.empty() && !prev && struck(parent) && space_at(literal, 0)) ctx.first_as_reference = true;
    if (!literal.empty() && !next && struck(parent) && space_at(literal, back)) ctx.last_as_reference = true;
    if (checking_ && !literal.empty()) {
        // Where a bare "*" or "_" would join the run of an emphasis beside it
        // (never a "*" that would open a line as a bullet).
        auto delimited = [](const Node* n) { return n && (n->type == T::Emphasis || n->type == T::Strong); };
        const bool lone_star = literal.front() == '*' && (literal.size() == 1 || literal[1] != '*');
        const bool bullet =
            ctx.line_start && lone_star && (literal.size() == 1 ? !next : literal[1] == ' ' || literal[1] == '\t');
        unsigned char sites = 0;
        if ((literal.front() == '*' || literal.front() == '_') && !bullet &&
            (delimited(prev) || (!prev && delimited(parent))))
            sites |= 1;
        if ((literal.back() == '*' || literal.back() == '_') && (delimited(next) || (!next && delimited(parent))))
            sites |= 2;
        if (sites) raw_sites_.emplace_back(&node, sites);
        // A letter, digit or other non-ASCII character right outside the
        // runs, each end a place of its own. (Inside them such a character
        // reads as well as the reference would.)
        if (outside_first && !space_at(literal, 0) && reference_fits(literal, 0)) raw_sites_.emplace_back(&node, 8);
        if (outside_last && !space_at(literal, back) && reference_fits(literal, back))
            raw_sites_.emplace_back(&node, 16);
        // And where the usual rules wrote a final "*" bare, escaping it.
        if (ctx.star_run_follows) raw_sites_.emplace_back(&node, 4);
        // White space beyond ASCII that opens a line after a break is
        // written as a reference (on a block's first line the reader would
        // strip it), which reads as punctuation beside a delimiter run after
        // it. Bare, where the reader keeps it, it reads as a letter there.
        if (ctx.line_start && is_break(prev)) {
            const auto d = Util::Utf8::decode(literal, 0);
            if (d.valid && Util::is_unicode_space(d.cp) && !space_at(literal, 0) &&
                (d.length == literal.size() ? delimited(next) || (!next && delimited(parent))
                                            : literal[d.length] == '*' || literal[d.length] == '_'))
                raw_sites_.emplace_back(&node, 32);
        }
        if (!raw_.empty()) {
            if (auto it = raw_.find(&node); it != raw_.end()) {
                ctx.raw_first = (it->second & 1) != 0;
                ctx.raw_last = (it->second & 2) != 0;
                if (it->second & 4) ctx.star_run_follows = false;
                ctx.first_as_reference |= (it->second & 8) != 0;
                ctx.last_as_reference |= (it->second & 16) != 0;
                ctx.bare_space_first = (it->second & 32) != 0;
            }
        }
    }
    scratch_.clear();
    append_escaped(scratch_, literal, ctx);
    inline_out(scratch_);
}

}  // namespace Sorrel
