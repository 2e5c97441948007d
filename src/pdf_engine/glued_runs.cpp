#include <pdf_engine/glued_runs.hpp>

#include <pdf_engine/document_budget.hpp>
#include <pdf_engine/line_breaks.hpp>
#include <pdf_engine/table_cells.hpp>

#include <util/utf8.hpp>

#include <litehtml/el_break.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace PdfEngine {
namespace {

// The boxes a block laid its content out in are a protected member; a
// pointer to member taken through a derived class reads them without
// changing the library.
struct BoxAccess : litehtml::html_tag {
    static const litehtml::box::vector& boxes(const litehtml::html_tag& t) { return t.*(&BoxAccess::m_boxes); }
};

// Whether a box's width follows its content: it is measured with its lines
// unbroken, so a break forced into them would change the width it gets.
bool sized_by_content(const litehtml::element& el) {
    switch (el.get_display()) {
        case litehtml::display_inline_block:
        case litehtml::display_inline_table:
        case litehtml::display_table_cell:
        case litehtml::display_table_caption:
            return true;
        default:
            break;
    }
    const litehtml::element_position position = el.get_element_position();
    return el.get_float() != litehtml::float_none || position == litehtml::element_position_absolute ||
           position == litehtml::element_position_fixed;
}

// One piece a block sets on its lines (a word, a space, an image or other
// inline box), in the order of the text, and the line it was set on.
struct Piece {
    litehtml::element* el;
    std::optional<std::size_t> line;
};

// The pieces of the text that flows through `block`'s lines, in order: its
// inline elements are walked into, anything else is one piece. A block
// inside breaks the flow (an empty piece stands for it). `positioned` is set
// when the text holds boxes placed apart from it (absolute, fixed).
std::vector<Piece> flow_of(litehtml::html_tag& block, bool* positioned = nullptr) {
    // The pieces on the lines, in the order of the text.
    std::vector<Piece> placed;
    std::size_t line = 0;
    litehtml::elements_vector on_line;
    for (const litehtml::box::ptr& box : BoxAccess::boxes(block)) {
        if (box->get_type() != litehtml::box_line) continue;
        on_line.clear();
        box->get_elements(on_line);
        for (const litehtml::element::ptr& el : on_line) placed.push_back({el.get(), line});
        ++line;
    }
    if (line < 2) return {};
    std::vector<Piece> flow;
    flow.reserve(placed.size());
    std::size_t next = 0;
    std::vector<litehtml::element*> pending;
    const litehtml::elements_vector& top = block.children();
    for (auto it = top.rbegin(); it != top.rend(); ++it) pending.push_back(it->get());
    while (!pending.empty()) {
        litehtml::element* el = pending.back();
        pending.pop_back();
        // Most pieces are on a line: they are taken without asking their
        // style, which the engine looks up by name.
        if (next < placed.size() && placed[next].el == el) {
            flow.push_back(placed[next++]);
            continue;
        }
        if (el->get_display() == litehtml::display_none || el->get_float() != litehtml::float_none) continue;
        if (el->get_element_position() == litehtml::element_position_absolute ||
            el->get_element_position() == litehtml::element_position_fixed) {
            if (positioned) *positioned = true;
            continue;
        }
        if (el->is_white_space()) {
            flow.push_back({el, std::nullopt});
        } else if (auto* tag = dynamic_cast<litehtml::html_tag*>(el);
                   tag && el->get_display() == litehtml::display_inline) {
            const litehtml::elements_vector& children = tag->children();
            for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back(it->get());
        } else {
            flow.push_back({nullptr, std::nullopt});
        }
    }
    // Lines holding pieces the walk did not meet in order are not read.
    if (next != placed.size()) return {};
    return flow;
}

litehtml::tstring text_of(litehtml::element& el) {
    litehtml::tstring text;
    el.get_text(text);
    return text;
}

// A space between words. Text that keeps its spaces (pre-wrap) does not
// count them as white space, but a line may still break at them.
bool is_space(litehtml::element& el) {
    if (el.is_white_space()) return true;
    const litehtml::tstring text = text_of(el);
    return !text.empty() && text.find_first_not_of(" \t\n\r\f") == litehtml::tstring::npos;
}

char32_t last_char(std::string_view text) {
    std::size_t at = text.size();
    while (at > 0 && (static_cast<unsigned char>(text[at - 1]) & 0xC0) == 0x80) --at;
    if (at == 0) return 0;
    const Util::Utf8::Decoded d = Util::Utf8::decode(text, at - 1);
    return d.valid ? d.cp : 0;
}

char32_t first_char(std::string_view text) {
    if (text.empty()) return 0;
    const Util::Utf8::Decoded d = Util::Utf8::decode(text, 0);
    return d.valid ? d.cp : 0;
}

// Whether no line may break between two neighbouring pieces: neither is a
// space or a line break, the first does not end where a word may break, and
// they do not meet between ideographs, where lines break without spaces.
bool glued(const Piece& a, const Piece& b) {
    if (!a.el || !b.el || !a.line || !b.line) return false;
    if (a.el->is_break() || b.el->is_break() || is_space(*a.el) || is_space(*b.el)) return false;
    const litehtml::tstring before = text_of(*a.el);
    return !continues_word(before) && !ideographic_break(last_char(before), first_char(text_of(*b.el)));
}

// A run is followed this far at most, so that text glued without end
// (thousands of elements without a space) costs no more than its length.
constexpr std::size_t kMaxRunPieces = 256;

// Breaks moved in one block per layout of the document at most.
constexpr int kBlockRounds = 8;

// The room a piece takes on its line: with the sides (padding, border,
// margin) of the inline elements it begins or ends.
long placed_width(litehtml::element& el) {
    return el.width() + el.get_inline_shift_left() + el.get_inline_shift_right();
}

// The glued run around the break between flow[at - 1] and flow[at], as
// [first, last]; none when it is wider than a line and cannot be moved whole.
struct Run {
    std::size_t first, last;
};

std::optional<Run> run_around(const std::vector<Piece>& flow, std::size_t at, int line_width) {
    Run run{at - 1, at};
    long width = placed_width(*flow[at - 1].el) + placed_width(*flow[at].el);
    auto fits = [&] { return width <= line_width && run.last - run.first < kMaxRunPieces; };
    while (fits() && run.first > 0 && glued(flow[run.first - 1], flow[run.first]))
        width += placed_width(*flow[--run.first].el);
    while (fits() && run.last + 1 < flow.size() && glued(flow[run.last], flow[run.last + 1]))
        width += placed_width(*flow[++run.last].el);
    if (!fits()) return std::nullopt;
    return run;
}

// Whether a line break before the run moves it: it does not start a line.
bool movable(const std::vector<Piece>& flow, const Run& run) {
    return run.first > 0 && flow[run.first - 1].line == flow[run.first].line;
}

// The breaks inside glued runs of `block`'s lines, in order: the index in
// the flow of the piece after each.
std::vector<std::size_t> glued_breaks(const std::vector<Piece>& flow) {
    std::vector<std::size_t> at;
    for (std::size_t i = 1; i < flow.size(); ++i)
        if (flow[i - 1].line != flow[i].line && glued(flow[i - 1], flow[i])) at.push_back(i);
    return at;
}

// Puts a line break before `el`, outside the inline elements `el` begins
// (so that their left padding and border stay with their text); in a table
// cell, one that holds at the cell's present width.
void break_before(litehtml::element::ptr el, const litehtml::html_tag& block, TableCell* cell) {
    litehtml::element::ptr parent = el->parent();
    auto first_child = [](const litehtml::element::ptr& of, const litehtml::element::ptr& child) {
        auto* tag = dynamic_cast<litehtml::html_tag*>(of.get());
        return tag && !tag->children().empty() && tag->children().front() == child;
    };
    while (parent && parent.get() != &block && parent->parent() && first_child(parent, el)) {
        el = parent;
        parent = el->parent();
    }
    auto* parent_tag = parent ? dynamic_cast<litehtml::html_tag*>(parent.get()) : nullptr;
    if (!parent_tag) return;
    litehtml::elements_vector& siblings = parent_tag->children();
    const auto at = std::find(siblings.begin(), siblings.end(), el);
    if (at == siblings.end()) return;
    auto line_break = std::make_shared<RunBreak>(el->get_document(), cell ? cell->laid_out_width() : INT_MAX);
    if (cell) cell->hold(line_break);
    line_break->set_tagName("br");
    // As the document's own line breaks are set (the engine's style sheet).
    line_break->add_style("display: block", "");
    line_break->parent(parent);
    siblings.insert(at, line_break);
    line_break->parse_styles(false);
}

// Calls `visit` with every block laid out in lines whose width does not
// follow its content, or follows it as a table cell's does, and the table
// cell it is in (none outside tables).
template <typename Visit>
void for_each_line_block(const litehtml::element::ptr& root, bool content_sized_too, Visit&& visit) {
    struct Pending {
        litehtml::element* el;
        bool content_sized;
        TableCell* cell;
    };
    std::vector<Pending> pending{{root.get(), false, nullptr}};
    while (!pending.empty()) {
        const Pending item = pending.back();
        pending.pop_back();
        auto* tag = dynamic_cast<litehtml::html_tag*>(item.el);
        if (!tag || tag->get_display() == litehtml::display_none) continue;
        bool content_sized = item.content_sized;
        TableCell* cell = item.cell;
        if (sized_by_content(*tag)) {
            cell = dynamic_cast<TableCell*>(tag);
            if (!cell) content_sized = true;
        }
        if (!content_sized || content_sized_too) visit(*tag, cell);
        // Words and spaces hold nothing to visit.
        for (const litehtml::element::ptr& child : tag->children())
            if (child->get_children_count() > 0) pending.push_back({child.get(), content_sized, cell});
    }
}

}  // namespace

RunBreak::RunBreak(const std::shared_ptr<litehtml::document>& doc, int widest)
    : litehtml::el_break(doc), widest_(widest) {}

litehtml::style_display RunBreak::get_display() const {
    return holds_ ? litehtml::el_break::get_display() : litehtml::display_none;
}

bool keep_glued_runs_together(const litehtml::element::ptr& root, DocumentCheck& check) {
    if (!root) return false;
    bool changed = false;
    for_each_line_block(root, false, [&](litehtml::html_tag& block, TableCell* cell) {
        // A moved break changes every line after it: the block is laid out
        // again on its own, where it stands, before its next break is looked
        // for.
        for (int round = 0; round < kBlockRounds; ++round) {
            bool positioned = false;
            const std::vector<Piece> flow = flow_of(block, &positioned);
            std::optional<Run> moved;
            for (std::size_t at : glued_breaks(flow)) {
                moved = run_around(flow, at, block.get_position().width);
                if (moved && movable(flow, *moved)) break;
                moved.reset();
            }
            // Elements the engine makes itself share the document's
            // budget; past it the breaks stay where they are.
            if (!moved || !check.admit_elements(1)) return;
            break_before(flow[moved->first].el->shared_from_this(), block, cell);
            const litehtml::position at = block.get_position();
            block.render(at.x - block.content_margins_left(), at.y - block.content_margins_top(),
                         at.width + block.content_margins_left() + block.content_margins_right());
            // Unless the block grew or shrank, or holds boxes placed apart
            // from its text, the rest of the document stays where it is.
            if (block.get_position().height != at.height || positioned) changed = true;
        }
    });
    return changed;
}

int count_early_breaks(const litehtml::element::ptr& root) {
    int count = 0;
    if (root)
        for_each_line_block(root, true, [&](litehtml::html_tag& block, TableCell*) {
            const litehtml::box* before = nullptr;
            bool after_run_break = false;
            int space_after = 0;
            litehtml::elements_vector els;
            for (const litehtml::box::ptr& box : BoxAccess::boxes(block)) {
                els.clear();
                box->get_elements(els);
                if (box->get_type() != litehtml::box_line) {
                    after_run_break = els.size() == 1 && dynamic_cast<RunBreak*>(els[0].get());
                    continue;
                }
                if (after_run_break && before) {
                    long run = space_after;
                    for (const auto& el : els) {
                        if (is_space(*el)) break;
                        run += placed_width(*el);
                    }
                    if (before->right() + run <= block.get_position().width) ++count;
                }
                after_run_break = false;
                before = box.get();
                space_after = !els.empty() && is_space(*els.back()) ? els.back()->width() : 0;
            }
        });
    return count;
}

int count_glued_breaks(const litehtml::element::ptr& root) {
    int count = 0;
    if (root)
        for_each_line_block(root, true, [&](litehtml::html_tag& block, TableCell*) {
            count += static_cast<int>(glued_breaks(flow_of(block)).size());
        });
    return count;
}

}  // namespace PdfEngine
