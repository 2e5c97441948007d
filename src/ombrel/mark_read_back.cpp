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

// The read-back check: a block's written inline text is parsed again and
// compared with the block; when they differ, the writer settles the
// delimiters, drops needless escapes, or takes the formulas, references and
// emphasis from the source text.

namespace Sorrel {

using namespace mark_detail;

namespace {

// What a block's inline content says, for comparing a block with the
// reading of its written text: the nesting of its nodes and their text,
// adjacent text nodes taken as one.
// `targets`: the destinations and titles of links and images count too.
std::string inline_signature(Node& container, bool targets = false) {
    std::string sig, text;
    auto flush = [&] {
        if (text.empty()) return;
        sig += 'T';
        sig += std::to_string(text.size());
        sig += ':';
        sig += text;
        text.clear();
    };
    auto walker = container.walker();
    walker.next();  // the block itself
    while (auto ev = walker.next()) {
        Node* n = ev->node;
        if (n == &container) break;
        if (n->type == T::Text) {
            text += n->text;
            continue;
        }
        flush();
        sig += static_cast<char>('A' + static_cast<int>(n->type));
        sig += ev->entering ? '+' : '-';
        if (ev->entering && (n->type == T::Code || n->type == T::HTMLInline)) {
            sig += std::to_string(n->text.size());
            sig += ':';
            sig += n->text;
        }
        if (targets && ev->entering && (n->type == T::Link || n->type == T::Image)) {
            for (const char* key : {"destination", "title"}) {
                const std::string_view value = n->get_string(key).value_or("");
                sig += std::to_string(value.size());
                sig += ':';
                sig += value;
            }
        }
    }
    flush();
    return sig;
}

// A block's text is written at most this many more times, and only while
// each writing stays small: the search costs a bounded multiple of the
// block's own size, and all searches of one document together at most
// kSearchBytes of written text (each writing counted kRewriteCost bytes
// more, for the work around the text).
constexpr std::size_t kRewriteCost = 256;
constexpr std::size_t kMaxRewrites = 256;
constexpr std::size_t kMaxFurtherRewrites = 768;
constexpr std::size_t kRewriteBytes = std::size_t{4} << 20;
constexpr std::size_t kSearchBytes = std::size_t{16} << 20;

// The sets of `n` positions to flip, fewest first: all of them for a few
// positions, the nearest of them (by count) beyond that.
std::vector<std::vector<std::size_t>> flip_sets(std::size_t n, std::size_t limit) {
    std::vector<std::vector<std::size_t>> sets;
    std::vector<std::size_t> pick;
    for (std::size_t r = 1; r <= n && sets.size() < limit; ++r) {
        pick.resize(r);
        for (std::size_t i = 0; i < r; ++i) pick[i] = i;
        while (sets.size() < limit) {
            sets.push_back(pick);
            // Next combination of r out of n, in lexicographic order.
            std::size_t i = r;
            while (i > 0 && pick[i - 1] == n - r + (i - 1)) --i;
            if (i == 0) break;
            ++pick[i - 1];
            for (std::size_t j = i; j < r; ++j) pick[j] = pick[j - 1] + 1;
        }
    }
    return sets;
}

// The other choice for a delimiter: "*" and "_" for emphasis, one or two
// tildes ('1', '2') for strikethrough.
char other_delimiter(char c) {
    switch (c) {
        case '*':
            return '_';
        case '_':
            return '*';
        case '1':
            return '2';
        default:
            return '1';
    }
}

// Whether a line of `text` holds nothing but "*", "_" and blanks.
bool delimiter_only_line(std::string_view text) {
    for (auto line : Util::split(text, '\n')) {
        if (line.find_first_not_of("*_ \t") == std::string_view::npos) return true;
    }
    return false;
}

}  // namespace

void MarkRenderer::begin_inline_check(const Node& container) {
    checking_ = true;
    mark_ = InlineMark{&container,      in_cell ? cell_text.size() : output_io.size(),
                       line_,           verbatim_.size(),
                       written_,        delimiter_end_,
                       delimiter_char_, newline_count};
    shadow_.clear();
    delimited_.clear();
    chosen_.clear();
    raw_sites_.clear();
    runs_.clear();
    line_indents_ = 0;
}

// Whether every delimiter run of the block can only open (after a blank
// or at the start, before a letter or digit) or only close (after a letter
// or digit, before a blank, the end or a closing punctuation mark). Such
// runs never merge, and each closing run pairs with the nearest open one of
// its character, which is its own: the block reads back as written, and
// needs no second reading.
bool MarkRenderer::runs_stand_apart() const {
    auto ascii_alnum = [](char c) { return is_alnum(c); };
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
    for (const auto& run : runs_) {
        const std::size_t start = run.start;
        std::size_t end = start;
        while (end < shadow_.size() && shadow_[end] == shadow_[start]) ++end;
        const bool has_before = start > 0, has_after = end < shadow_.size();
        const char before = has_before ? shadow_[start - 1] : '\n';
        const char after = has_after ? shadow_[end] : '\n';
        if (run.opening) {
            if (!blank(before) || !ascii_alnum(after)) return false;
        } else {
            if (!ascii_alnum(before)) return false;
            if (!blank(after) && std::string_view(".,;:!?)").find(after) == std::string_view::npos) return false;
        }
    }
    return true;
}

std::string MarkRenderer::read_back(std::string_view text, bool targets, const Node* block_of) {
    if (!reader_) reader_ = std::make_unique<Parser::Inline>(options);
    // The nodes of one reading go together: from an arena of their own,
    // released whole.
    Node::ArenaScope scope;
    auto block = Node::make(T::Paragraph);
    block->text = text;
    reader_->parse(*block);
    if (block_of && text.find("[^") != std::string_view::npos) {
        std::vector<Node*> unbound;
        auto walker = block->walker();
        while (auto ev = walker.next())
            if (ev->entering && ev->node->type == T::Footnote &&
                !footnote_defined(*block_of, ev->node->get_string("title").value_or("")))
                unbound.push_back(ev->node);
        for (Node* ref : unbound) {
            ref->insert_after(Node::make_text("[^" + std::string(ref->get_string("title").value_or("")) + "]"));
            ref->unlink();
        }
    }
    return inline_signature(*block, targets);
}

bool MarkRenderer::footnote_defined(const Node& block, std::string_view label) {
    if (!footnote_labels_) {
        footnote_labels_.emplace();
        const Node* root = &block;
        while (root->parent()) root = root->parent();
        auto walker = const_cast<Node*>(root)->walker();
        while (auto ev = walker.next())
            if (ev->entering && ev->node->type == T::FootnoteDefinition)
                footnote_labels_->emplace(ev->node->get_string("title").value_or(""));
    }
    return footnote_labels_->count(std::string(label)) > 0;
}

bool MarkRenderer::reads_back(const std::string& expected) { return read_back(shadow_) == expected; }

// Takes back what the block's inlines wrote and writes them again with the
// given delimiter characters.
void MarkRenderer::rewrite_inlines(Node& container, const std::vector<char>& chars,
                                   const std::vector<std::pair<const Node*, unsigned char>>& raw) {
    take_back_to_mark();
    line_ = mark_.line;
    verbatim_.resize(mark_.verbatim_size);
    written_ = mark_.written;
    delimiter_end_ = mark_.delimiter_end;
    delimiter_char_ = mark_.delimiter_char;
    newline_count = mark_.newline_count;
    forced_.clear();
    for (std::size_t i = 0; i < chars.size() && i < delimited_.size(); ++i) forced_[delimited_[i]] = chars[i];
    raw_.clear();
    for (const auto& [node, ends] : raw) raw_[node] |= ends;
    const std::vector<const Node*> nodes = delimited_;
    const auto sites = raw_sites_;
    line_indents_ = 0;
    shadow_.clear();
    delimited_.clear();
    chosen_.clear();
    raw_sites_.clear();
    runs_.clear();
    auto walker = container.walker();
    walker.next();
    while (auto ev = walker.next()) {
        if (ev->node == &container) break;
        dispatch(*ev->node, ev->entering);
    }
    forced_.clear();
    raw_.clear();
    delimited_ = nodes;
    raw_sites_ = sites;
}

void MarkRenderer::end_inline_check(Node& container) {
    if (!checking_ || mark_.container != &container) return;
    written_from_source_ = false;
    if (settle_delimiters(container)) underscores_in_formulas(container);
    checking_ = false;
    // (A block written as the source has it stays so: formatting it again
    // writes it the same way, whatever budget is left then.)
    if (written_from_source_) return;
    drop_needless_escapes(container);
    formulas_from_source(container);
}

bool MarkRenderer::settle_delimiters(Node& container) {
    checking_ = false;
    if (delimited_.empty()) return true;
    if (runs_stand_apart()) return true;
    const std::string expected = inline_signature(container);
    if (reads_back(expected)) return true;
    checking_ = true;
    const std::vector<char> first = chosen_;
    const std::size_t size = shadow_.size() + kRewriteCost;
    const std::size_t left = kSearchBytes > searched_ ? kSearchBytes - searched_ : 0;
    const std::size_t tries = std::min({kMaxRewrites, kRewriteBytes / size, left / size});
    // A choice is a set of places to change: the first ones flip the
    // character of an emphasis (or the width of a strikethrough), the rest
    // write a "*" or "_" bare.
    const std::size_t places = first.size() + raw_sites_.size();
    bool found = false;
    // Tries the sets of changes [from, to) of the fewest first in turn.
    auto search = [&](std::size_t from, std::size_t to) {
        const std::vector<std::vector<std::size_t>> sets = flip_sets(places, to);
        for (std::size_t k = from; k < sets.size(); ++k) {
            const auto& flips = sets[k];
            rewrite_changed(container, first, flips);
            searched_ += size;
            // A bare delimiter must not make a line of its own that reads
            // as a thematic break.
            const bool bare = !flips.empty() && flips.back() >= first.size();
            if ((!bare || !delimiter_only_line(shadow_)) && reads_back(expected)) return true;
        }
        return false;
    };
    found = search(0, tries);
    // (The climb may write the block four times as often: only blocks that
    // the search above could not settle get there.)
    if (!found) found = climb(container, expected, first, tries * 4);
    // A block that neither settles is written as the source has it, where
    // that reads the same (one reading more).
    if (!found) {
        checking_ = false;
        if (emphasis_from_source(container)) return false;
        checking_ = true;
    }
    // Deep stacks whose runs touch on every side may need four or five
    // changes at once, which neither found: the search of the fewest
    // changes goes on a while, within what is left to spend.
    if (!found) {
        const std::size_t rest = kSearchBytes > searched_ ? (kSearchBytes - searched_) / size : 0;
        const std::size_t block = kRewriteBytes / size > tries ? kRewriteBytes / size - tries : 0;
        if (const std::size_t further = std::min({kMaxFurtherRewrites, block, rest}); further > 0)
            found = search(tries, tries + further);
    }
    if (!found) rewrite_inlines(container, first, {});
    checking_ = false;
    return false;
}


// Emphasis inside a formula was most likely written with "_" (a subscript
// to TeX): written with "*" it would change the formula for the renderers
// that read it from the source. Such emphasis takes "_" where the block
// then reads back the same (the tree cannot tell which character the input
// used: this is the likelier one).
void MarkRenderer::underscores_in_formulas(Node& container) {
    if (delimited_.empty() || shadow_.find('$') == std::string::npos) return;
    const std::vector<MathRender::Range> spans = shadow_spans();
    if (spans.empty()) return;
    const std::vector<char> first = chosen_;
    std::vector<char> chars = first;
    bool changed = false;
    std::size_t index = 0;
    for (const Run& run : runs_) {
        if (!run.opening) continue;
        const std::size_t k = index++;
        // ("x^*" is a TeX idiom of its own: a star after a caret stays.)
        if (k >= chars.size() || chars[k] != '*' || (run.start > 0 && shadow_[run.start - 1] == '^')) continue;
        const auto span = std::upper_bound(spans.begin(), spans.end(), run.start,
                                           [](std::size_t at, const MathRender::Range& r) { return at < r.begin; });
        if (span != spans.begin() && std::prev(span)->end > run.start) {
            chars[k] = '_';
            changed = true;
        }
    }
    const std::size_t size = shadow_.size() + kRewriteCost;
    if (!changed || searched_ + 2 * size > kSearchBytes) return;
    searched_ += 2 * size;
    const std::string expected = inline_signature(container);
    checking_ = true;
    rewrite_inlines(container, chars, {});
    if (shadow_spans().size() != spans.size() || !reads_back(expected))
        rewrite_inlines(container, first, {});
    checking_ = false;
}

namespace {

// Characters that the math of a formula may hold and that a backslash in
// front of would change for the programs that read formulas from the
// source: the escape goes wherever the block reads the same without it.
bool math_escape(char c) { return c == '_' || c == '*' || c == '[' || c == ']' || c == '~' || c == '<' || c == '!'; }

// Whether an escaped "[" at `at` (its backslash at at - 1) may be written
// bare outside formulas: not where it opens a line (a reference or
// footnote definition, a task box), nor where it could open a footnote
// reference or a reference to the unused definition "[//]: #". Whether a
// bare bracket elsewhere opens a link is for the reading to tell.
bool bracket_may_go_bare(std::string_view text, std::size_t at) {
    if (text[at] == ']') return true;
    std::size_t k = at + 1;
    while (k < text.size() && (text[k] == ' ' || text[k] == '\t' || text[k] == '\n')) ++k;
    return k < text.size() && text[k] != '^' && text[k] != '/' && text[k] != '\\';
}

}  // namespace

// The writer escapes every character that could read as markup in some
// place; inside a formula "$...$" or "$$...$$" such a backslash changes the
// formula for whoever renders it from the source (a "\_" is another TeX
// command), and brackets are escaped where they could never open a link.
// Those escapes go, in groups (each formula, then the brackets outside
// formulas), wherever the block still reads back the same without them.
void MarkRenderer::drop_needless_escapes(Node& container) {
    if (shadow_.find('\\') == std::string::npos) return;
    const bool has_math = shadow_.find('$') != std::string::npos;
    const std::vector<MathRender::Range> spans =
        has_math ? shadow_spans() : std::vector<MathRender::Range>{};
    // The backslashes that may go: those of one formula form a group, and
    // each bracket outside formulas is a group of its own.
    struct Escape {
        std::size_t at;
        std::size_t group;
    };
    std::vector<Escape> escapes;
    std::size_t span = 0;
    for (std::size_t i = 0; i + 1 < shadow_.size(); ++i) {
        if (shadow_[i] != '\\') continue;
        const char c = shadow_[i + 1];
        const bool line_start = i == 0 || shadow_[i - 1] == '\n';
        while (span < spans.size() && spans[span].end <= i) ++span;
        const bool in_math = span < spans.size() && spans[span].begin < i;
        if (!line_start && in_math && math_escape(c))
            escapes.push_back({i, span});
        else if (!line_start && (c == '[' || c == ']') && bracket_may_go_bare(shadow_, i + 1))
            escapes.push_back({i, spans.size() + escapes.size()});
        ++i;  // the escaped character
    }
    if (escapes.empty() || !written_as_shadow()) return;

    const std::string expected = inline_signature(container, true);
    std::vector<bool> dropped(escapes.size(), false);
    auto text_without = [&](const std::vector<bool>& drop) {
        std::string text;
        text.reserve(shadow_.size());
        std::size_t from = 0;
        for (std::size_t k = 0; k < escapes.size(); ++k) {
            if (!drop[k]) continue;
            text.append(shadow_, from, escapes[k].at - from);
            from = escapes[k].at + 1;
        }
        text.append(shadow_, from, std::string::npos);
        return text;
    };
    const std::size_t size = shadow_.size() + kRewriteCost;
    std::size_t tries = std::min(kMaxRewrites, kRewriteBytes / size);
    // Reads `text` back: true when it reads as the block does and holds the
    // same formulas where it held them.
    std::vector<MathRender::Range> now, best_spans;
    auto may_try = [&] { return tries > 0 && searched_ + size <= kSearchBytes; };
    auto fits = [&](const std::string& text) {
        if (!may_try()) return false;
        --tries;
        searched_ += size;
        if (has_math) {
            now = MathRender::math_spans(text);
            if (now.size() != spans.size()) return false;
        }
        return read_back(text, true) == expected;
    };
    std::vector<bool> all(escapes.size(), true);
    std::string best;
    bool any = false;
    if (std::string text = text_without(all); fits(text)) {
        best = std::move(text);
        best_spans = std::move(now);
        any = true;
    } else {
        // One group at a time from the block's start, keeping each that
        // reads the same.
        std::vector<bool> drop(escapes.size(), false);
        // (Each trial writes the whole block: once the budget is spent no
        // group can go, and writing more trials would make a block of many
        // groups cost the square of its size.)
        for (std::size_t k = 0; k < escapes.size() && may_try();) {
            std::size_t end = k;
            while (end < escapes.size() && escapes[end].group == escapes[k].group) ++end;
            std::vector<bool> trial = drop;
            for (std::size_t j = k; j < end; ++j) trial[j] = true;
            std::string candidate = text_without(trial);
            if (fits(candidate)) {
                drop = std::move(trial);
                best = std::move(candidate);
                best_spans = std::move(now);
                any = true;
            }
            k = end;
        }
    }
    if (!any) return;
    rewrite_shadow(std::move(best));
    // (The steps after this one look at the formulas of the new text.)
    if (has_math) note_spans(std::move(best_spans));
}

namespace {

// A row of dashes, colons and pipes, a dash among them: it would make the
// line above it a table's header.
bool delimiter_row_like(std::string_view line) {
    return line.find_first_not_of("|-: \t") == std::string_view::npos && line.find('-') != std::string_view::npos;
}

// Whether a line of a formula starts with nothing that could open a block
// (a heading, list item, quote, fence, HTML, table row, thematic break or
// underline) where the formula is written: the writer guards such starts,
// and a formula taken from the source must need no guard.
bool plain_line_start(std::string_view line) {
    // (A "|" elsewhere opens nothing under a line of text; a footnote
    // definition may open a line of its own, and so may HTML that
    // interrupts a paragraph.)
    if (line.empty() || delimiter_row_like(line) || Parser::opens_footnote_definition(line)) return false;
    const char c = line[0];
    auto blank_at = [&](std::size_t at) { return at >= line.size() || line[at] == ' ' || line[at] == '\t'; };
    // A line of one character and blanks: an underline, or a break when
    // it has three or more of them.
    auto only = [&](char ch) {
        return line.find_first_not_of(std::string{ch, ' ', '\t'}) == std::string_view::npos;
    };
    auto rule = [&](char ch) { return only(ch) && std::count(line.begin(), line.end(), ch) >= 3; };
    switch (c) {
        case '>':
            return false;
        case '<':
            return !interrupting_html().search(line);
        case '-': case '+':
            return !blank_at(1) && !only(c);
        case '*':
            return !blank_at(1) && !rule(c);
        case '_':
            return !rule(c);
        case '=':
            return !only(c);
        case '`':
            return !line.starts_with("```");
        case '~':
            return !line.starts_with("~~~");
        case '#': {
            const std::size_t run = std::min(line.find_first_not_of('#'), line.size());
            return run > 6 || !blank_at(run);
        }
        default:
            break;
    }
    if (c >= '0' && c <= '9') {
        const std::size_t run = std::min(line.find_first_not_of("0123456789"), line.size());
        return run > 9 || run == line.size() || (line[run] != '.' && line[run] != ')') || !blank_at(run + 1);
    }
    return true;
}

// The length of the list item marker that opens `line` ("*", "+", "-",
// or up to nine digits with "." or ")", then a blank, and a task box after
// it), else 0.
std::size_t list_marker_length(std::string_view line) {
    std::size_t n = 0;
    if (!line.empty() && (line[0] == '*' || line[0] == '+' || line[0] == '-')) {
        n = 1;
    } else {
        while (n < line.size() && n < 10 && line[n] >= '0' && line[n] <= '9') ++n;
        if (n == 0 || n > 9 || n >= line.size() || (line[n] != '.' && line[n] != ')')) return 0;
        ++n;
    }
    if (n >= line.size() || (line[n] != ' ' && line[n] != '\t')) return 0;
    // A task item's box goes with its marker.
    std::size_t box = n;
    while (box < line.size() && (line[box] == ' ' || line[box] == '\t')) ++box;
    if (line.substr(box).starts_with("[ ]") || line.substr(box).starts_with("[x]") ||
        line.substr(box).starts_with("[X]")) {
        box += 3;
        if (box < line.size() && (line[box] == ' ' || line[box] == '\t')) return box;
    }
    return n;
}

}  // namespace

void MarkRenderer::note_source(std::string_view source) {
    source_ = {};
    line_starts_.clear();
    if (source.size() >= UINT32_MAX) return;
    source_ = source;
    source_math_ = source.find('$') != std::string_view::npos;
}

// The start of each line of the source, found once a block asks for its
// text there.
void MarkRenderer::find_line_starts() {
    if (!line_starts_.empty() || source_.empty()) return;
    line_starts_.push_back(0);
    Util::ByteScan::Occurrences feeds(source_, '\n');
    for (std::size_t nl = feeds.next(0); nl < source_.size(); nl = feeds.next(nl + 1))
        line_starts_.push_back(static_cast<std::uint32_t>(nl + 1));
}

// The text of source line `line` (from 1), without its line feed.
std::string_view MarkRenderer::source_line(std::int32_t line) const {
    if (line < 1 || static_cast<std::size_t>(line) > line_starts_.size()) return {};
    const std::size_t from = line_starts_[static_cast<std::size_t>(line) - 1];
    std::size_t to = static_cast<std::size_t>(line) < line_starts_.size()
                         ? line_starts_[static_cast<std::size_t>(line)] - 1
                         : source_.size();
    if (to > from && source_[to - 1] == '\r') --to;
    return source_.substr(from, to - from);
}

// The block's text in the source as the reader took it, near enough for
// finding its formulas: the lines of a paragraph or heading from where the
// block starts, each later one without the white space and quote markers
// before it (a paragraph's line cannot start with a marker, which would
// open a quote), or a cell of its row; empty when it cannot be told. A
// heading's text goes without its marker and closing run of "#", or
// without its underline.
std::string MarkRenderer::source_block_text(const Node& container) {
    find_line_starts();
    // The markers of the quotes around the block, at most (a lazy line has
    // fewer), and white space: a ">" beyond them is the line's own text.
    std::size_t quotes = 0;
    for (const Node* n = container.parent(); n; n = n->parent())
        if (n->type == T::BlockQuote || n->type == T::Alert) ++quotes;
    auto strip_prefix = [quotes](std::string_view line) {
        for (std::size_t left = quotes;;) {
            line.remove_prefix(std::min(line.size(), line.find_first_not_of(" \t")));
            if (left == 0 || line.empty() || line[0] != '>') return line;
            line.remove_prefix(1);
            --left;
        }
    };
    std::string text;
    if (in_cell) {
        const Node* row = container.parent();
        const Node* table = row ? row->parent() : nullptr;
        if (!table) return {};
        if (!row_cells_known_) {
            // The delimiter row is the table's second line.
            const auto line =
                table->source_pos.start_line + static_cast<std::int32_t>(row_index_ + (row_index_ > 0 ? 1 : 0));
            std::string_view row_text = strip_prefix(source_line(line));
            row_source_cells_ = Parser::table_cells(row_text);
            // The header row may share its line with the markers of the
            // items it opens: they go while the cells do not fit the table.
            std::size_t columns = 0;
            for (const Node* n = row->first_child(); n; n = n->next()) ++columns;
            while (row_index_ == 0 && row_source_cells_.size() != columns) {
                const std::size_t marker = list_marker_length(row_text);
                if (marker == 0) break;
                row_text = strip_prefix(row_text.substr(marker));
                row_source_cells_ = Parser::table_cells(row_text);
            }
            row_cells_known_ = true;
        }
        if (cell_index_ >= row_source_cells_.size()) return {};
        return Util::replace_all(Util::strip(row_source_cells_[cell_index_]), "\\|", "|");
    }
    const auto& pos = container.source_pos;
    if (pos.end_line < pos.start_line) return {};
    const bool heading = container.type == T::Heading;
    std::int32_t last_line = pos.end_line;
    if (heading && pos.start_line == pos.end_line) {
        // "#" markers: the line is the heading's.
        const std::string_view line = source_line(pos.start_line);
        const auto skip = static_cast<std::size_t>(std::max(pos.start_column - 1, 0));
        if (skip > line.size()) return {};
        const auto heading_text = Parser::atx_heading_text(line.substr(skip));
        if (!heading_text) return {};
        return std::string(*heading_text);
    }
    if (heading) --last_line;  // the underline
    for (std::int32_t line = pos.start_line; line <= last_line; ++line) {
        std::string_view piece = source_line(line);
        if (line == pos.start_line) {
            // The columns before a block are its containers' markers: ASCII.
            const auto skip = static_cast<std::size_t>(std::max(pos.start_column - 1, 0));
            if (skip > piece.size()) return {};
            for (std::size_t i = 0; i < skip; ++i)
                if (static_cast<unsigned char>(piece[i]) >= 0x80) return {};
            piece.remove_prefix(skip);
        } else {
            text += '\n';
        }
        text.append(strip_prefix(piece));
    }
    return text;
}

// The formulas of the block are written as the source has them where they
// read the same there and the whole block reads back the same with them (all
// of them at once, else one at a time from the block's start): renderers
// that read math from the source then see each formula as it was written.
// The formulas are looked for in the block's own text in the source, as they
// are in the written block, so that a second formatting finds what the first
// wrote. Each formula of the written block is matched with the next formula
// there that reads like it; one that none of the next few reads like is left
// as it is.
void MarkRenderer::formulas_from_source(Node& container) {
    if (!source_math_ || source_.empty() || footnote_depth_ > 0 || shadow_.find('$') == std::string::npos) return;
    const std::string block = source_block_text(container);
    if (block == shadow_ || block.find('$') == std::string::npos || block.find('\0') != std::string::npos) return;
    // A row's cells are told apart by where the reader would cut its line
    // once the items' markers are gone: the cell taken must read as the
    // one written.
    if (in_cell) {
        const std::size_t size = block.size() + kRewriteCost;
        if (searched_ + size > kSearchBytes) return;
        searched_ += size;
        if (read_back(block) != inline_signature(container)) return;
    }
    // The source's formulas as they can be written: white space at a line's
    // end is tidied away (where it made a hard break the formula will not
    // read the same), and a line that would need a guard stays as written.
    std::vector<std::string> source_formulas;
    for (const MathRender::Range& span : MathRender::math_spans(block)) {
        const std::string_view formula = std::string_view(block).substr(span.begin, span.end - span.begin);
        std::string text;
        bool usable = true;
        for (std::size_t from = 0; usable;) {
            const std::size_t nl = formula.find('\n', from);
            std::string_view piece = formula.substr(from, nl == std::string_view::npos ? nl : nl - from);
            if (from > 0) usable = plain_line_start(piece);
            if (nl == std::string_view::npos) {
                text.append(piece);
                break;
            }
            const std::size_t end = piece.find_last_not_of(" \t");
            const std::string_view kept = piece.substr(0, end == std::string_view::npos ? 0 : end + 1);
            // (Other white space there would be tidied away too.)
            if (Util::rstrip(kept).size() != kept.size()) usable = false;
            text.append(kept);
            text += '\n';
            from = nl + 1;
        }
        source_formulas.push_back(usable ? std::move(text) : std::string());
    }
    const std::vector<MathRender::Range> spans = shadow_spans();
    if (spans.empty()) return;
    struct Change {
        MathRender::Range span;
        std::size_t index;  // of the span in `spans`
        std::string text;
    };
    std::vector<Change> changes;
    auto written_at = [&](const MathRender::Range& span) {
        return std::string_view(shadow_).substr(span.begin, span.end - span.begin);
    };
    // Whether formula `text` reads as the written one does, by itself.
    auto reads_like = [&](const std::string& text, std::string_view written, std::string& read) {
        const std::size_t size = text.size() + written.size() + kRewriteCost;
        if (searched_ + size > kSearchBytes) return false;
        searched_ += size;
        if (read.empty()) read = read_back(written);
        return read_back(text) == read;
    };
    // As many formulas as written: each goes with its own, and is looked at
    // by itself only when the block does not read the same with all of them.
    const bool one_to_one = source_formulas.size() == spans.size();
    if (one_to_one) {
        for (std::size_t index = 0; index < spans.size(); ++index) {
            if (!source_formulas[index].empty() && source_formulas[index] != written_at(spans[index]))
                changes.push_back({spans[index], index, std::move(source_formulas[index])});
        }
    } else {
        // Candidates further on than this are not looked at: a formula that
        // reads like none of the next few is the block's own.
        constexpr std::size_t kLookAhead = 8;
        std::size_t k = 0;
        for (std::size_t index = 0; index < spans.size(); ++index) {
            const std::string_view written = written_at(spans[index]);
            std::string read;
            for (std::size_t j = k; j < source_formulas.size() && j < k + kLookAhead; ++j) {
                std::string& text = source_formulas[j];
                if (text.empty()) continue;
                if (text != written) {
                    if (!reads_like(text, written, read)) continue;
                    changes.push_back({spans[index], index, std::move(text)});
                }
                k = j + 1;
                break;
            }
        }
    }
    if (changes.empty() || !written_as_shadow()) return;

    std::vector<std::string> expected_formulas;
    for (const MathRender::Range& span : spans) expected_formulas.emplace_back(shadow_, span.begin, span.end - span.begin);
    const std::string expected = inline_signature(container, true);
    auto with = [&](const std::vector<bool>& chosen, std::vector<std::string>& formulas) {
        std::string text;
        std::size_t from = 0;
        for (std::size_t c = 0; c < changes.size(); ++c) {
            if (!chosen[c]) continue;
            const MathRender::Range& span = changes[c].span;
            text.append(shadow_, from, span.begin - from);
            text += changes[c].text;
            from = span.end;
            formulas[changes[c].index] = changes[c].text;
        }
        text.append(shadow_, from, std::string::npos);
        return text;
    };
    std::size_t tries = std::min(kMaxRewrites, kRewriteBytes / (shadow_.size() + kRewriteCost));
    // Whether the block written with the changes `taken` reads back the
    // same and holds the formulas meant, where they were.
    auto fits = [&](const std::vector<bool>& chosen, std::string& text) {
        const std::size_t size = shadow_.size() + kRewriteCost;
        if (tries == 0 || searched_ + size > kSearchBytes) return false;
        --tries;
        searched_ += size;
        std::vector<std::string> formulas = expected_formulas;
        text = with(chosen, formulas);
        const std::vector<MathRender::Range> now = MathRender::math_spans(text);
        if (now.size() != formulas.size()) return false;
        for (std::size_t i = 0; i < now.size(); ++i)
            if (std::string_view(text).substr(now[i].begin, now[i].end - now[i].begin) != formulas[i]) return false;
        return read_back(text, true) == expected;
    };
    std::string best, text;
    bool any = false;
    std::vector<bool> taken(changes.size(), true);
    if (fits(taken, text)) {
        best = std::move(text);
        any = true;
    } else if (changes.size() > 1) {
        std::fill(taken.begin(), taken.end(), false);
        for (std::size_t c = 0; c < changes.size(); ++c) {
            std::string read;
            if (one_to_one && !reads_like(changes[c].text, written_at(changes[c].span), read)) continue;
            taken[c] = true;
            if (fits(taken, text)) {
                best = std::move(text);
                any = true;
            } else {
                taken[c] = false;
            }
        }
    }
    if (any) rewrite_shadow(std::move(best));
}

// The source text of a block with its reference links ("[text]",
// "[text][]", "[text][label]", images too) written inline, where the
// document defines their labels: the written document has no definitions.
// Brackets are matched as plainly as they look (a backslash escapes one);
// what the text then reads as is checked by whoever takes it.
std::string MarkRenderer::inline_references(std::string_view text) {
    if (!references_ || references_->empty() || text.find(']') == std::string_view::npos) return std::string(text);
    auto escaped = [&](std::size_t at) {
        std::size_t backslashes = 0;
        while (at > backslashes && text[at - 1 - backslashes] == '\\') ++backslashes;
        return backslashes % 2 == 1;
    };
    // Where the run of backticks at `at` ends, and past the code span it
    // opens where a run of as many closes one (a code span holds no link).
    auto past_code = [&](std::size_t at) {
        std::size_t run = at;
        while (run < text.size() && text[run] == '`') ++run;
        const std::string_view fence = text.substr(at, run - at);
        for (std::size_t k = text.find(fence, run); k != std::string_view::npos; k = text.find(fence, k + 1)) {
            std::size_t end = k + fence.size();
            if (text[k - 1] == '`') continue;
            if (end < text.size() && text[end] == '`') {
                while (end < text.size() && text[end] == '`') ++end;
                k = end - 1;
                continue;
            }
            return end;
        }
        return run;
    };
    // The "]" that closes the "[" at `open`, or npos: of a link's text
    // (nested pairs and code spans inside, as the reader meets them) or of
    // a label (neither: the reader scans it as it stands).
    auto closing = [&](std::size_t open, bool nested) {
        int depth = 0;
        for (std::size_t k = open; k < text.size(); ++k) {
            if (escaped(k)) continue;
            if (text[k] == '`' && nested) {
                k = past_code(k) - 1;
            } else if (text[k] == '[') {
                if (k > open && !nested) return std::string_view::npos;
                ++depth;
            } else if (text[k] == ']' && --depth == 0) {
                return k;
            }
        }
        return std::string_view::npos;
    };
    auto lookup = [&](std::string_view label) -> const Reference* {
        const auto it = references_->find(Utils::normalize_reference_label(label));
        return it == references_->end() ? nullptr : &it->second;
    };
    // Whether an inline link's destination, title and ")" follow the "("
    // at `open`, as the reader scans them.
    Parser::Inline scanner(options);
    auto inline_tail = [&](std::size_t open) {
        scanner.set_text(text, open + 1);
        scanner.skip_spaces_and_newline();
        if (!scanner.scan_link_destination()) return false;
        scanner.skip_spaces_and_newline();
        const std::size_t at = scanner.pos();
        const auto before = static_cast<unsigned char>(text[at - 1]);
        if ((before >= 0x09 && before <= 0x0D) || before == ' ') scanner.scan_link_title();
        scanner.skip_spaces_and_newline();
        return scanner.pos() < text.size() && text[scanner.pos()] == ')';
    };
    std::string out;
    std::size_t copied = 0, skip_until = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '`' && !escaped(i)) {
            i = past_code(i) - 1;
            continue;
        }
        if (text[i] != '[' || i < skip_until || escaped(i) || (i + 1 < text.size() && text[i + 1] == '^')) continue;
        const std::size_t close = closing(i, true);
        if (close == std::string_view::npos) continue;
        const std::size_t after = close + 1;
        if (after < text.size() && text[after] == '(' && inline_tail(after)) continue;
        std::string_view label = text.substr(i, after - i);  // brackets and all
        std::size_t end = after;  // of what the tail replaces
        // A "[" after it that opens no label leaves a shortcut.
        const std::size_t label_close =
            after < text.size() && text[after] == '[' ? closing(after, false) : std::string_view::npos;
        if (label_close != std::string_view::npos) {
            if (label_close > after + 1) label = text.substr(after, label_close + 1 - after);
            end = label_close + 1;
        }
        const Reference* reference = lookup(label);
        if (!reference) continue;
        out.append(text, copied, after - copied);
        append_link_tail(out, reference->destination, reference->title);
        copied = end;
        skip_until = end;
    }
    out.append(text.substr(std::min(copied, text.size())));
    return out;
}

// A paragraph, heading or table cell whose emphasis no choice of
// delimiters writes so that it reads back the same is written as the
// source has it where that reads the same (the input read so): its lines as
// they stand, less the white space at their ends that tidying takes, each
// later one opening no block, and no control character (written as a
// reference elsewhere). A carriage return inside a line stays: it is white
// space beside a run, which the reference written for it elsewhere is not,
// and the reader keeps it in the line as the input had it.
bool MarkRenderer::emphasis_from_source(Node& container) {
    // Raw HTML that opens a later line went four columns in, which the
    // lines below guard again; raw HTML that opens the block went so after
    // a definition line, which its source text cannot.
    const Node* first = container.first_child();
    if (first && first->type == T::HTMLInline && interrupting_html().match_at(first->text)) return false;
    if (source_.empty() || footnote_depth_ > 0 || !written_as_shadow(line_indents_)) return false;
    std::string source = source_block_text(container);
    // Reference definitions that open a paragraph (or an underlined
    // heading) in the source are none of its text (the reader took them
    // out).
    const bool lines_of_text =
        container.type == T::Paragraph ||
        (container.type == T::Heading && container.source_pos.end_line > container.source_pos.start_line);
    if (lines_of_text && !in_cell && source.starts_with('[')) {
        Parser::Inline scanner(options);
        RefMap references;
        std::size_t taken = 0;
        while (taken < source.size() && source[taken] == '[') {
            const std::int32_t n = scanner.scan_reference_definition(std::string_view(source).substr(taken), references);
            if (n <= 0) break;
            taken += static_cast<std::size_t>(n);
        }
        source.erase(0, taken);
    }
    source = inline_references(source);
    if (source.empty() || source.size() > shadow_.size() * 2 + kRewriteCost) return false;
    // Written after "#", a heading's text would lose a run of "#" at its end
    // after a blank to the closing run (an underlined heading's text comes
    // with one from the source): its last "#" is escaped, which reads the
    // same.
    const bool guard_hashes = container.type == T::Heading && !underlined(container);
    // Each line as tidying leaves it: the reading below tells whether the
    // white space it takes mattered. Two spaces or more before a line end
    // are a hard break that only they can write there (a backslash would
    // touch the run before it): two spaces stay, kept through tidying. A
    // tab or carriage return there is text to the reader, and so is any
    // white space inside a code span; when the lines do not read the same
    // without, the white space at the ends that have some stays as it is.
    const auto lines = Util::split(source, '\n');
    std::vector<std::size_t> kept_ends;  // lines whose end tidying must keep
    bool text_ends = false;
    std::vector<std::size_t> indents;  // where lines got four columns
    auto compose = [&](bool keep_text_ends, std::string& text) {
        text.clear();
        kept_ends.clear();
        indents.clear();
        for (std::size_t k = 0; k < lines.size(); ++k) {
            const std::string_view line = lines[k], kept = Util::rstrip(line);
            if (kept.empty()) return false;
            // A later line that would open a block goes four columns in,
            // where nothing opens under a line of text and the reader takes
            // the white space away again; but a row of dashes and pipes
            // would still make the line above a table's header: its first
            // character is escaped instead (the reader takes "\-", "\|"
            // and "\:" for the character). (The first line opened no block
            // in the source, but a footnote definition is told only where it
            // opens the line: one the source indented was text, and its
            // bracket is escaped.)
            const bool guarded = k > 0 ? !plain_line_start(kept) : Parser::opens_footnote_definition(kept);
            if (k > 0) text += '\n';
            if (guarded && k > 0 && delimiter_row_like(kept)) {
                const std::size_t lead = kept.find_first_not_of(" \t");
                text.append(kept.substr(0, lead));
                text += '\\';
                text.append(kept.substr(lead));
            } else {
                if (guarded && k > 0) indents.push_back(text.size());
                if (guarded) text += k > 0 ? "    " : "\\";
                text.append(kept);
            }
            if (k + 1 == lines.size()) continue;
            const std::string_view end = line.substr(kept.size());
            const bool text_end = !end.empty();
            text_ends = text_ends || text_end;
            if (keep_text_ends && text_end) {
                text.append(end);
                kept_ends.push_back(k);
            } else if (line.size() - line.find_last_not_of(' ') > 2) {
                text += "  ";
                kept_ends.push_back(k);
            }
        }
        char32_t cp = 0;
        for (std::size_t i = 0; i < text.size(); ++i)
            if (text[i] != '\r' && control_at(text, i, cp)) return false;
        if (guard_hashes && text.ends_with('#')) {
            const std::size_t run = text.find_last_not_of('#');
            if (run == std::string::npos || text[run] == ' ' || text[run] == '\t') text.insert(text.size() - 1, "\\");
        }
        // (One reading of about the block's size: it goes on once the
        // search's budget is spent too.)
        searched_ += text.size() + kRewriteCost;
        return true;
    };
    // Read without the four columns, as the reader reads the lines (the
    // inline reading alone keeps white space after a hard break).
    auto reads_same = [&](const std::string& text, const std::string& expected) {
        if (indents.empty()) return read_back(text, true, &container) == expected;
        std::string read;
        std::size_t from = 0;
        for (const std::size_t at : indents) {
            read.append(text, from, at - from);
            from = at + 4;
        }
        read.append(text, from, std::string::npos);
        return read_back(read, true, &container) == expected;
    };
    std::string text;
    if (!compose(false, text)) return false;
    const std::string expected = inline_signature(container, true);
    if (!reads_same(text, expected) && !(text_ends && compose(true, text) && reads_same(text, expected))) return false;
    verbatim_.resize(mark_.verbatim_size);
    rewrite_shadow(std::move(text));
    for (const std::size_t k : kept_ends) mark_verbatim(mark_.line + k, 1);
    written_from_source_ = true;
    return true;
}

// The formula spans of the block's text as written last: the steps that
// look at them in turn find them once while the text stays the same.
std::vector<MathRender::Range> MarkRenderer::shadow_spans() {
    if (spans_[0].known && spans_[0].text == shadow_) return spans_[0].spans;
    if (spans_[1].known && spans_[1].text == shadow_) {
        std::swap(spans_[0], spans_[1]);
        return spans_[0].spans;
    }
    note_spans(MathRender::math_spans(shadow_));
    return spans_[0].spans;
}

// Takes `spans` as those of the text shadow_ holds now.
void MarkRenderer::note_spans(std::vector<MathRender::Range> spans) {
    std::swap(spans_[0], spans_[1]);
    spans_[0].text = shadow_;
    spans_[0].spans = std::move(spans);
    spans_[0].known = true;
}

// Whether the written block is its inline text with the container's prefix
// after each line feed, as written, and `indents` block indentations of
// four columns: only then can it be written again from another text.
bool MarkRenderer::written_as_shadow(std::size_t indents) const {
    std::string_view written = in_cell ? std::string_view(cell_text) : std::string_view(output_io);
    if (mark_.output_size > written.size()) return false;
    written = written.substr(mark_.output_size);
    const std::size_t lines = count_newlines(shadow_);
    return written.size() == shadow_.size() + (in_cell ? 0 : lines * prefixes.joined().size()) + 4 * indents;
}

// Writes the block again as `text`.
void MarkRenderer::rewrite_shadow(std::string text) {
    take_back_to_mark();
    line_ = mark_.line;
    newline_count = mark_.newline_count;
    const std::size_t before = written_;
    written_ = mark_.written;
    shadow_ = std::move(text);
    line_indents_ = 0;
    inline_out(shadow_);
    if (delimiter_end_ == before) delimiter_end_ = written_;
}

// Writes the block with the places `changed` names (in increasing order)
// changed: the first places flip the character of an emphasis (or the
// width of a strikethrough), the rest write a "*" or "_" bare.
void MarkRenderer::rewrite_changed(Node& container, const std::vector<char>& first,
                                   const std::vector<std::size_t>& changed) {
    std::vector<char> chars = first;
    std::vector<std::pair<const Node*, unsigned char>> raw;
    for (std::size_t i : changed) {
        if (i < chars.size())
            chars[i] = other_delimiter(chars[i]);
        else
            raw.push_back(raw_sites_[i - chars.size()]);
    }
    rewrite_inlines(container, chars, raw);
}

// Deep stacks of emphasis whose runs touch can need more changes at once
// than the search above tries. Each change that makes a longer start of
// the block read back as it should is kept, and the places are tried
// again from there, until the block reads back or no change helps (or
// `tries` writings are spent).
bool MarkRenderer::climb(Node& container, const std::string& expected, const std::vector<char>& first,
                         std::size_t tries) {
    auto agreeing = [&](const std::string& read) {
        const auto end = std::mismatch(read.begin(), read.end(), expected.begin(), expected.end());
        return static_cast<std::size_t>(end.first - read.begin());
    };
    const std::size_t places = first.size() + raw_sites_.size();
    const std::size_t size = shadow_.size() + kRewriteCost;
    tries = std::min(tries, (kSearchBytes > searched_ ? kSearchBytes - searched_ : 0) / size);
    std::vector<bool> flipped(places, false);
    rewrite_inlines(container, first, {});
    std::size_t best = agreeing(read_back(shadow_));
    // Writes the block with the places in `flipped` changed: 1 when it
    // reads back, 2 when a longer start of it does (the change is kept),
    // else 0.
    std::vector<std::size_t> changed;
    auto attempt = [&]() {
        changed.clear();
        for (std::size_t k = 0; k < places; ++k)
            if (flipped[k]) changed.push_back(k);
        rewrite_changed(container, first, changed);
        searched_ += size;
        --tries;
        const bool bare = !changed.empty() && changed.back() >= first.size();
        const std::string read = read_back(shadow_);
        if (read == expected && (!bare || !delimiter_only_line(shadow_))) return 1;
        if (const std::size_t agree = agreeing(read); agree > best) {
            best = agree;
            return 2;
        }
        return 0;
    };
    bool improved = true;
    while (improved && tries > 0) {
        improved = false;
        // One place at a time, then two (a pair of runs may have to change
        // together).
        for (std::size_t i = 0; i < places && tries > 0 && !improved; ++i) {
            flipped[i] = !flipped[i];
            const int r = attempt();
            if (r == 1) return true;
            if (r == 2)
                improved = true;
            else
                flipped[i] = !flipped[i];
        }
        for (std::size_t i = 0; i < places && tries > 0 && !improved; ++i)
            for (std::size_t j = i + 1; j < places && tries > 0 && !improved; ++j) {
                flipped[i] = !flipped[i];
                flipped[j] = !flipped[j];
                const int r = attempt();
                if (r == 1) return true;
                if (r == 2) {
                    improved = true;
                } else {
                    flipped[i] = !flipped[i];
                    flipped[j] = !flipped[j];
                }
            }
    }
    return false;
}

}  // namespace Sorrel
