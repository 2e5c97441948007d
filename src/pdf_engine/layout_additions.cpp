#include <pdf_engine/layout_additions.hpp>

#include <pdf_engine/layout_units.hpp>
#include <pdf_engine/list_items.hpp>
#include <pdf_engine/pdf_container.hpp>

#include <litehtml/el_text.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <span>
#include <map>
#include <optional>
#include <tuple>
#include <unordered_map>

namespace PdfEngine {
namespace {

constexpr float kUnbounded = std::numeric_limits<float>::infinity();
constexpr float kEpsilon = 0.0001f;
// How far a child may start above a sibling before it and still count in
// the running extents: more than a line (words of one line in different
// fonts start at different heights), far less than a page.
constexpr float kRiserSlack = 100.0f * kUnitsPerPoint;

// The drawing lists the library keeps on every tag element: the positioned
// descendants of its stacking context and, for tables, the cell grid. They
// are protected members; a pointer to member taken through a derived class
// reads them without changing the library.
struct TagAccess : litehtml::html_tag {
    static litehtml::elements_vector& positioned(litehtml::html_tag& tag) { return tag.*(&TagAccess::m_positioned); }
    static litehtml::table_grid* grid(const litehtml::html_tag& tag) { return (tag.*(&TagAccess::m_grid)).get(); }
    static litehtml::uint_ptr& font(litehtml::html_tag& tag) { return tag.*(&TagAccess::m_font); }
    static litehtml::font_metrics& font_metrics(litehtml::html_tag& tag) { return tag.*(&TagAccess::m_font_metrics); }
    static bool line_height_declared(litehtml::html_tag& tag) { return tag.*(&TagAccess::m_lh_predefined); }
    static int& line_height(litehtml::html_tag& tag) { return tag.*(&TagAccess::m_line_height); }
    static const litehtml::box::vector& boxes(const litehtml::html_tag& tag) { return tag.*(&TagAccess::m_boxes); }
    static litehtml::css_margins& css_padding(litehtml::html_tag& tag) { return tag.*(&TagAccess::m_css_padding); }
    static litehtml::css_margins& css_margins(litehtml::html_tag& tag) { return tag.*(&TagAccess::m_css_margins); }
    static litehtml::css_borders& css_borders(litehtml::html_tag& tag) { return tag.*(&TagAccess::m_css_borders); }
    static const litehtml::css_length& css_max_width(const litehtml::html_tag& tag) {
        return tag.*(&TagAccess::m_css_max_width);
    }
    static litehtml::list_style_type list_type(const litehtml::html_tag& tag) {
        return tag.*(&TagAccess::m_list_style_type);
    }
    static litehtml::list_style_position list_position(const litehtml::html_tag& tag) {
        return tag.*(&TagAccess::m_list_style_position);
    }
};

litehtml::html_tag* as_tag(litehtml::element& el) { return dynamic_cast<litehtml::html_tag*>(&el); }
const litehtml::html_tag* as_tag(const litehtml::element& el) { return dynamic_cast<const litehtml::html_tag*>(&el); }

const litehtml::elements_vector* children_of(const litehtml::element& el) {
    const litehtml::html_tag* tag = as_tag(el);
    return tag ? &const_cast<litehtml::html_tag*>(tag)->children() : nullptr;
}

bool is_fixed(const litehtml::element& el) { return el.get_element_position() == litehtml::element_position_fixed; }

litehtml::table_grid* table_grid_of(const litehtml::element& el) {
    // The display first: it rules out nearly every element without the
    // cost of a cast.
    litehtml::style_display d = el.get_display();
    if (d != litehtml::display_table && d != litehtml::display_inline_table) return nullptr;
    const litehtml::html_tag* tag = as_tag(el);
    return tag ? TagAccess::grid(*tag) : nullptr;
}

// Content-box position of an element (its position is not const in 0.6).
const litehtml::position& pos_of(const litehtml::element& el) {
    return const_cast<litehtml::element&>(el).get_position();
}

class Drawer {
public:
    Drawer(const LayoutIndex& index, litehtml::uint_ptr hdc, litehtml::document_container* container,
           float content_width, bool skip_fixed)
        : index_(index), hdc_(hdc), container_(container), content_width_(content_width), skip_fixed_(skip_fixed) {}

    // `el` and what it holds, in painting order. The positioned boxes inside
    // are listed on the element that makes their stacking context; when `el`
    // is drawn on its own (a table's header rows again), that may be one of
    // its ancestors, whose lists `outer` adds.
    void stacking_context(litehtml::element& el, int x, int y, const litehtml::position* clip, bool with_positioned,
                          const litehtml::element* outer = nullptr) {
        if (!is_shown(el)) return;
        std::vector<int> zs;
        if (with_positioned) {
            if (litehtml::html_tag* tag = as_tag(el))
                for (const auto& p : TagAccess::positioned(*tag)) zs.push_back(p->get_zindex());
            for (const litehtml::element* a = outer; a; a = a->parent().get())
                if (litehtml::html_tag* tag = as_tag(const_cast<litehtml::element&>(*a)))
                    for (const auto& p : TagAccess::positioned(*tag)) zs.push_back(p->get_zindex());
            std::sort(zs.begin(), zs.end());
            zs.erase(std::unique(zs.begin(), zs.end()), zs.end());
        }
        for (int z : zs)
            if (z < 0) children(el, x, y, clip, DrawPass::Positioned, z);
        children(el, x, y, clip, DrawPass::Block, 0);
        children(el, x, y, clip, DrawPass::Floats, 0);
        children(el, x, y, clip, DrawPass::Inlines, 0);
        for (int z : zs)
            if (z >= 0) children(el, x, y, clip, DrawPass::Positioned, z);
    }

    void fixed(litehtml::element& root, const litehtml::position* clip) {
        if (!is_shown(root)) return;
        litehtml::html_tag* tag = as_tag(root);
        if (!tag) return;
        std::vector<int> zs;
        for (const auto& p : TagAccess::positioned(*tag)) zs.push_back(p->get_zindex());
        std::sort(zs.begin(), zs.end());
        zs.erase(std::unique(zs.begin(), zs.end()), zs.end());
        for (int z : zs) children(root, 0, 0, clip, DrawPass::Fixed, z);
    }

    void children(litehtml::element& r, int x, int y, const litehtml::position* clip, DrawPass pass, int z) {
        if (table_grid_of(r)) {
            table_children(r, x, y, clip, pass, z);
            return;
        }
        const litehtml::elements_vector* kids = children_of(r);
        if (!kids) return;
        const litehtml::position& rp = pos_of(r);
        const int px = rp.x + x, py = rp.y + y;
        const bool clipped = r.get_overflow() > litehtml::overflow_visible;
        if (clipped && r.get_display() != litehtml::display_inline)
            container_->set_clip(litehtml::position(px, py, rp.width, rp.height), litehtml::border_radiuses(), true,
                                 true);

        std::size_t first = 0, end = kids->size();
        std::span<const std::uint32_t> risers;
        if (clip && kids->size() >= LayoutIndex::kIndexedChildren) {
            std::tie(first, end) = index_.children_between(&r, kids->size(), static_cast<float>(clip->y - py),
                                                           static_cast<float>(clip->y + clip->height - py));
            risers = index_.risers(&r);
        }
        // In painting order: the children near the clip, and the few that
        // rise above their siblings before them wherever they stand.
        std::size_t k = 0;
        for (; k < risers.size() && risers[k] < first; ++k) child(*(*kids)[risers[k]], px, py, clip, pass, z);
        for (std::size_t i = first; i < end; ++i) child(*(*kids)[i], px, py, clip, pass, z);
        for (; k < risers.size(); ++k)
            if (risers[k] >= end) child(*(*kids)[risers[k]], px, py, clip, pass, z);
        if (clipped) container_->del_clip();
    }

private:
    // One child of a container at (px, py): skipped when its subtree lies
    // wholly outside the clip, else drawn in the given pass.
    void child(litehtml::element& c, int px, int py, const litehtml::position* clip, DrawPass pass, int z) {
        if (!is_shown(c)) return;
        const bool fixed = is_fixed(c);
        const float ctop = static_cast<float>(pos_of(c).y + py);
        if (clip && !fixed) {
            // Whole subtrees above or below the clip are not visited
            // (the layout index has already left out the runs of
            // children that lie above or below it).
            const auto [rise, reach] = index_.extent(&c);
            if (static_cast<float>(clip->y) - (ctop + reach) >= kEpsilon) return;
            if (ctop + rise - static_cast<float>(clip->y + clip->height) >= kEpsilon) return;
        }
        const bool floats = c.get_float() != litehtml::float_none;
        const bool positioned = c.is_positioned();
        bool descend = true;
        switch (pass) {
            case DrawPass::Block:
                if (!c.is_inline_box() && !floats && !positioned) c.draw(hdc_, px, py, clip);
                break;
            case DrawPass::Floats:
                if (floats && !positioned) {
                    c.draw(hdc_, px, py, clip);
                    stacking_context(c, px, py, clip, false);
                    descend = false;
                }
                break;
            case DrawPass::Inlines:
                if (c.is_inline_box() && !floats && !positioned && !paints_nothing(c)) {
                    c.draw(hdc_, px, py, clip);
                    if (c.get_display() == litehtml::display_inline_block) {
                        stacking_context(c, px, py, clip, false);
                        descend = false;
                    }
                }
                break;
            case DrawPass::Positioned:
                if (positioned) {
                    if (c.get_zindex() == z) {
                        if (fixed) {
                            // Fixed boxes have a pass of their own on every
                            // page; drawing them here too would double them
                            // on the first.
                            if (!skip_fixed_) {
                                c.draw(hdc_, 0, 0, nullptr);
                                stacking_context(c, 0, 0, nullptr, true);
                            }
                        } else {
                            c.draw(hdc_, px, py, clip);
                            stacking_context(c, px, py, clip, true);
                        }
                    }
                } else {
                    children(c, px, py, clip, pass, z);
                }
                descend = false;
                break;
            case DrawPass::Fixed:
                if (positioned) {
                    if (fixed && c.get_zindex() == z) {
                        c.draw(hdc_, 0, 0, clip);
                        stacking_context(c, 0, 0, clip, true);
                    }
                } else {
                    children(c, px, py, clip, pass, z);
                }
                descend = false;
                break;
            case DrawPass::Root:
                break;
        }
        if (descend && !floats && c.get_display() != litehtml::display_inline_block && !positioned)
            children(c, px, py, clip, pass, z);
    }

    void table_children(litehtml::element& t, int x, int y, const litehtml::position* clip, DrawPass pass, int z) {
        litehtml::table_grid* grid = table_grid_of(t);
        const litehtml::position& tp = pos_of(t);
        const int px = tp.x + x, py = tp.y + y;
        litehtml::position border_box(
            px - t.padding_left() - t.border_left(), py - t.padding_top() - t.border_top(),
            tp.width + t.padding_left() + t.padding_right() + t.border_left() + t.border_right(),
            tp.height + t.padding_top() + t.padding_bottom() + t.border_top() + t.border_bottom());
        // A table too wide for the page is clipped like an overflowing one:
        // the container shrinks such a clip to the room left.
        const float room = content_width_ - static_cast<float>(border_box.x);
        const bool too_wide = room > kUnitsPerPoint && static_cast<float>(border_box.width) > room + kUnitsPerPoint;
        const bool clipped = too_wide || t.get_overflow() > litehtml::overflow_visible;
        if (clipped) container_->set_clip(border_box, litehtml::border_radiuses(), true, true);
        for (const auto& caption : grid->captions()) {
            if (!is_shown(*caption)) continue;
            if (pass == DrawPass::Block) caption->draw(hdc_, px, py, clip);
            children(*caption, px, py, clip, pass, z);
        }
        int first = clip ? index_.first_row_reaching(&t, static_cast<float>(clip->y - py)) : 0;
        for (int r = first; r < grid->rows_count(); ++r) {
            const litehtml::table_row& row = grid->row(r);
            // Rows are laid out top to bottom: the rest lies below the clip.
            if (clip && static_cast<float>(row.top + py - (clip->y + clip->height)) >= kEpsilon) break;
            if (!row.el_row || !is_shown(*row.el_row)) continue;
            if (pass == DrawPass::Block) row.el_row->draw_background(hdc_, px, py, clip);
            for (int c = 0; c < grid->cols_count(); ++c) {
                litehtml::table_cell* cell = grid->cell(c, r);
                if (!cell || !cell->el || !is_shown(*cell->el)) continue;
                if (pass == DrawPass::Block) cell->el->draw(hdc_, px, py, clip);
                children(*cell->el, px, py, clip, pass, z);
            }
        }
        if (clipped) container_->del_clip();
    }

    const LayoutIndex& index_;
    litehtml::uint_ptr hdc_;
    litehtml::document_container* container_;
    float content_width_;
    bool skip_fixed_;
};

}  // namespace

bool is_shown(const litehtml::element& el) { return el.is_visible(); }

bool paints_nothing(litehtml::element& el) {
    // The library draws an inline element by collecting the boxes of all its
    // lines, whatever it has to paint in them: for a code element of a long
    // block that is its whole text on every page. Without a background or a
    // border there is nothing to paint but its children, drawn one by one.
    if (el.get_display() != litehtml::display_inline || is_text_element(el) || el.get_children_count() == 0)
        return false;
    if (el.border_top() > 0 || el.border_bottom() > 0 || el.border_left() > 0 || el.border_right() > 0) return false;
    const litehtml::background* bg = el.get_background(true);
    return !bg || (bg->m_color.alpha == 0 && bg->m_image.empty());
}

bool is_text_element(const litehtml::element& el) { return dynamic_cast<const litehtml::el_text*>(&el) != nullptr; }

LayoutIndex::LayoutIndex(const litehtml::element::ptr& root) {
    if (!root) return;
    build(root);
    std::sort(extents_.begin(), extents_.end(),
              [](const auto& a, const auto& b) { return std::less<const litehtml::element*>()(a.first, b.first); });
}

namespace {

// An element's own {rise, reach}: its box with padding, border and margins.
std::pair<float, float> own_extent(const litehtml::element& el) {
    const litehtml::position& p = pos_of(el);
    const float reach = std::max(
        static_cast<float>(p.height + el.padding_bottom() + el.border_bottom() + std::max(el.margin_bottom(), 0)),
        0.0f);
    const float rise =
        std::min(-static_cast<float>(el.padding_top() + el.border_top() + std::max(el.margin_top(), 0)), 0.0f);
    return {rise, reach};
}

// Words and spaces, most of a document's elements, hold nothing: their
// extent is their own box, worked out when asked rather than kept.
bool is_word(const litehtml::element& el) { return el.get_children_count() == 0 && is_text_element(el); }

}  // namespace

std::pair<float, float> LayoutIndex::build(const litehtml::element::ptr& el) {
    const litehtml::position& p = pos_of(*el);
    auto [rise, reach] = own_extent(*el);
    if (is_word(*el)) return {rise, reach};
    // An inline element (a span round text) has no box of its own: it sits
    // at its block's origin, and its extent is only that of what it holds.
    // Counted from the origin, every such span of a long paragraph seemed to
    // reach up to the paragraph's top, and each page visited all the
    // children after the first of them (20,000 formulas set as text: 46
    // pages took 7.7 s).
    const bool boxless = p.width == 0 && p.height == 0 && el->get_display() == litehtml::display_inline &&
                         el->get_children_count() > 0 && !is_fixed(*el);
    if (boxless) {
        reach = -kUnbounded;
        rise = kUnbounded;
    }
    Extents info;
    // Most elements are words and spaces, which hold nothing.
    if (const litehtml::elements_vector* kids = el->get_children_count() > 0 ? children_of(*el) : nullptr) {
        const bool indexed = kids->size() >= LayoutIndex::kIndexedChildren;
        if (indexed) {
            info.prefix_bottom.reserve(kids->size());
            info.suffix_top.reserve(kids->size());
        }
        float running = -kUnbounded;
        // The highest top among the children kept in the running extents:
        // in normal flow each child starts no higher than the ones before.
        float last_top = -kUnbounded;
        for (std::size_t i = 0; i < kids->size(); ++i) {
            const litehtml::element::ptr& kid = (*kids)[i];
            auto [kid_rise, kid_reach] = build(kid);
            const litehtml::position& kp = pos_of(*kid);
            const float y = static_cast<float>(kp.y);
            float top = y + kid_rise, below = y + kid_reach;
            // White space between blocks that text beside them put on a
            // line of its own is left at the origin with a box, above the
            // siblings before it: it shows nothing there either.
            const bool stray_space =
                indexed && kid->is_white_space() && kid->get_children_count() == 0 && below <= running;
            if ((kp.width == 0 && kp.height == 0 && kid->get_children_count() == 0 && !is_fixed(*kid)) ||
                stray_space) {
                // An empty leaf (a collapsed space, the line break ending a
                // block) shows nothing and stays at the origin: counted, it
                // would make every earlier sibling look as if it reached up
                // to the top, and a page would visit them all.
                if (indexed) {
                    info.prefix_bottom.push_back(running);
                    info.suffix_top.push_back(kUnbounded);
                }
                continue;
            }
            if (indexed && top < last_top - kRiserSlack && !is_fixed(*kid) && kid_rise != -kUnbounded) {
                // A child that rises above siblings before it (a formatting
                // element the parser reopened round the blocks after an
                // unclosed tag, holding a space left at the origin): counted,
                // it would make every earlier sibling look as if it reached
                // down into every later page, and each page would visit them
                // all. It is visited on every page on its own instead.
                reach = std::max(reach, below);
                rise = std::min(rise, top);
                info.risers.push_back(static_cast<std::uint32_t>(i));
                info.prefix_bottom.push_back(running);
                info.suffix_top.push_back(kUnbounded);
                continue;
            }
            if (is_fixed(*kid) || kid_rise == -kUnbounded) {
                // Fixed boxes are placed against the page, not the parent:
                // neither they nor the subtrees holding them may be skipped.
                running = kUnbounded;
                top = -kUnbounded;
                rise = -kUnbounded;
                reach = kUnbounded;
            } else {
                reach = std::max(reach, below);
                rise = std::min(rise, top);
                running = std::max(running, below);
                last_top = std::max(last_top, top);
            }
            if (indexed) {
                info.prefix_bottom.push_back(running);
                info.suffix_top.push_back(top);
            }
        }
        for (std::size_t i = info.suffix_top.size(); i-- > 1;)
            info.suffix_top[i - 1] = std::min(info.suffix_top[i - 1], info.suffix_top[i]);
    }
    if (litehtml::table_grid* grid = table_grid_of(*el);
        grid && grid->rows_count() >= static_cast<int>(LayoutIndex::kIndexedChildren)) {
        float running = -kUnbounded;
        for (int r = 0; r < grid->rows_count(); ++r) {
            float below = static_cast<float>(grid->row(r).bottom);
            for (int c = 0; c < grid->cols_count(); ++c) {
                litehtml::table_cell* cell = grid->cell(c, r);
                if (cell && cell->el)
                    below =
                        std::max(below, static_cast<float>(pos_of(*cell->el).y) + LayoutIndex::reach(cell->el.get()));
            }
            running = std::max(running, below);
            info.row_prefix.push_back(running);
        }
    }
    if (rise > reach) rise = reach = 0;  // a boxless element holding nothing that shows
    if (!info.prefix_bottom.empty() || !info.row_prefix.empty()) extents_.emplace_back(el.get(), std::move(info));
    insert(Slot{el.get(), reach, rise});
    return {rise, reach};
}

namespace {

// Slot of an element pointer in a table of 2^bits slots: the pointer's
// significant bits spread by a Fibonacci multiplier, the top bits kept.
std::size_t home_slot(const litehtml::element* el, std::size_t mask) {
    const auto key = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(el));
    return static_cast<std::size_t>(((key >> 4) * 0x9E3779B97F4A7C15ull) >> 32) & mask;
}

}  // namespace

void LayoutIndex::insert(const Slot& slot) {
    if ((used_ + 1) * 2 > slots_.size()) {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(std::max<std::size_t>(64, old.size() * 2), Slot{});
        used_ = 0;
        for (const Slot& s : old)
            if (s.el) insert(s);
    }
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = home_slot(slot.el, mask);; i = (i + 1) & mask) {
        if (!slots_[i].el) {
            slots_[i] = slot;
            ++used_;
            return;
        }
        if (slots_[i].el == slot.el) {
            slots_[i] = slot;
            return;
        }
    }
}

const LayoutIndex::Slot* LayoutIndex::find(const litehtml::element* el) const {
    if (slots_.empty() || !el) return nullptr;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = home_slot(el, mask);; i = (i + 1) & mask) {
        if (slots_[i].el == el) return &slots_[i];
        if (!slots_[i].el) return nullptr;
    }
}

const LayoutIndex::Extents* LayoutIndex::extents_of(const litehtml::element* el) const {
    auto it = std::lower_bound(extents_.begin(), extents_.end(), el,
                               [](const auto& entry, const litehtml::element* key) {
                                   return std::less<const litehtml::element*>()(entry.first, key);
                               });
    return it != extents_.end() && it->first == el ? &it->second : nullptr;
}

std::pair<float, float> LayoutIndex::extent(const litehtml::element* el) const {
    if (const Slot* info = find(el)) return {info->rise, info->reach};
    if (el && !slots_.empty() && is_word(*el)) return own_extent(*el);
    return {-kUnbounded, kUnbounded};
}

float LayoutIndex::reach(const litehtml::element* el) const { return extent(el).second; }

float LayoutIndex::rise(const litehtml::element* el) const { return extent(el).first; }

std::pair<std::size_t, std::size_t> LayoutIndex::children_between(const litehtml::element* parent, std::size_t count,
                                                                  float top, float bottom) const {
    const Extents* info = extents_of(parent);
    if (!info || info->prefix_bottom.size() != count) return {0, count};
    const auto& pb = info->prefix_bottom;
    const auto& st = info->suffix_top;
    auto first = static_cast<std::size_t>(std::lower_bound(pb.begin(), pb.end(), top - kEpsilon) - pb.begin());
    auto end = static_cast<std::size_t>(std::upper_bound(st.begin(), st.end(), bottom + kEpsilon) - st.begin());
    return {first, std::max(first, end)};
}

std::span<const std::uint32_t> LayoutIndex::risers(const litehtml::element* parent) const {
    const Extents* info = extents_of(parent);
    if (!info) return {};
    return info->risers;
}

int LayoutIndex::first_row_reaching(const litehtml::element* table, float y) const {
    const Extents* info = extents_of(table);
    if (!info || info->row_prefix.empty()) return 0;
    const std::vector<float>& prefix = info->row_prefix;
    return static_cast<int>(std::lower_bound(prefix.begin(), prefix.end(), y - kEpsilon) - prefix.begin());
}

void draw_document(litehtml::document& doc, const LayoutIndex& index, litehtml::uint_ptr hdc,
                   const litehtml::position* clip, float content_width) {
    litehtml::position::vector fixed_boxes;
    doc.get_fixed_boxes(fixed_boxes);
    litehtml::element::ptr root = doc.root();
    if (!root) return;
    root->draw(hdc, 0, 0, clip);
    Drawer(index, hdc, doc.container(), content_width, !fixed_boxes.empty()).stacking_context(*root, 0, 0, clip, true);
}

void draw_element(litehtml::document& doc, const LayoutIndex& index, litehtml::uint_ptr hdc, litehtml::element& el,
                  int x, int y, const litehtml::position* clip, float content_width) {
    if (!is_shown(el)) return;
    el.draw(hdc, x, y, clip);
    Drawer(index, hdc, doc.container(), content_width, true)
        .stacking_context(el, x, y, clip, true, el.parent().get());
}

void draw_fixed(litehtml::document& doc, const LayoutIndex& index, litehtml::uint_ptr hdc,
                const litehtml::position* clip, float content_width) {
    litehtml::element::ptr root = doc.root();
    if (!root) return;
    Drawer(index, hdc, doc.container(), content_width, false).fixed(*root, clip);
}

bool for_inline_boxes(const litehtml::element& el, const InlineBoxCallback& callback) {
    litehtml::style_display d = el.get_display();
    if (is_text_element(el) || (d != litehtml::display_inline && d != litehtml::display_table_row)) return false;
    if (!callback) throw std::bad_function_call();
    litehtml::position::vector boxes;
    const_cast<litehtml::element&>(el).get_inline_boxes(boxes);
    for (std::size_t i = 0; i < boxes.size(); ++i)
        if (!callback(boxes[i], i == 0, i + 1 == boxes.size())) break;
    return true;
}

std::vector<litehtml::position> row_boxes(const litehtml::element& table) {
    std::vector<litehtml::position> out;
    litehtml::table_grid* grid = table_grid_of(table);
    if (!grid) return out;
    const litehtml::position& tp = pos_of(table);
    for (int r = 0; r < grid->rows_count(); ++r) {
        const litehtml::table_row& row = grid->row(r);
        // The grid keeps the outer edges of a row's cells; the row's box is
        // the band of their content, inside the first cell's padding and
        // border.
        int above = 0, below = 0;
        for (int c = 0; c < grid->cols_count(); ++c) {
            const litehtml::table_cell* cell = grid->cell(c, r);
            if (!cell || !cell->el) continue;
            above = cell->el->padding_top() + cell->el->border_top();
            below = cell->el->padding_bottom() + cell->el->border_bottom();
            break;
        }
        out.emplace_back(0, row.top + above, tp.width, std::max(row.height - above - below, 0));
    }
    return out;
}

namespace {

std::string_view tag_name(const litehtml::element& el) {
    const char* t = el.get_tagName();
    return t ? std::string_view(t) : std::string_view();
}

bool in_table_head(const litehtml::element& row) {
    litehtml::element::ptr group = row.parent();
    return group && (tag_name(*group) == "thead" || group->get_display() == litehtml::display_table_header_group);
}

bool only_header_cells(const litehtml::element& row) {
    std::size_t cells = 0;
    for (std::size_t i = 0, n = row.get_children_count(); i < n; ++i) {
        litehtml::element::ptr c = row.get_child(static_cast<int>(i));
        if (c->get_display() != litehtml::display_table_cell) continue;
        if (tag_name(*c) != "th") return false;
        ++cells;
    }
    return cells > 0;
}

}  // namespace

int header_row_count(const litehtml::element& table) {
    litehtml::table_grid* grid = table_grid_of(table);
    if (!grid) return 0;
    const int rows = grid->rows_count();
    int head = 0;
    while (head < rows && grid->row(head).el_row && in_table_head(*grid->row(head).el_row)) ++head;
    if (head == 0 && rows > 0 && grid->row(0).el_row && only_header_cells(*grid->row(0).el_row)) head = 1;
    return head < rows ? head : 0;
}

bool has_caption(const litehtml::element& table) {
    litehtml::table_grid* grid = table_grid_of(table);
    return grid && !grid->captions().empty();
}

std::vector<int> line_tops(const litehtml::element& el) {
    std::vector<int> tops;
    const litehtml::html_tag* tag = as_tag(el);
    if (!tag || is_text_element(el)) return tops;
    for (const auto& box : TagAccess::boxes(*tag))
        if (box && box->get_type() == litehtml::box_line && !box->is_empty() && box->height() > 0)
            tops.push_back(box->top());
    return tops;
}

bool has_custom_value(const litehtml::element& el, const char* property, std::string_view ident) {
    const litehtml::html_tag* tag = as_tag(el);
    if (!tag) return false;
    // The element's own declaration only: page breaks are not inherited, so
    // a break asked for before a section is not repeated before every
    // paragraph nested in it.
    const char* value = tag->get_style_property(property, false, nullptr);
    if (!value) return false;
    std::string_view v(value);
    std::size_t b = 0;
    while (b < v.size() && std::isspace(static_cast<unsigned char>(v[b]))) ++b;
    std::size_t e = b;
    while (e < v.size() && !std::isspace(static_cast<unsigned char>(v[e]))) ++e;
    return v.substr(b, e - b) == ident;
}

void apply_numeric_font_weights(const litehtml::element::ptr& root, const FontAtWeight& font_at_weight) {
    if (!root) return;
    // The weights the library reads as 400 although they say otherwise.
    static const std::unordered_map<std::string_view, int> misread = {{"100", 100}, {"200", 200}, {"300", 300},
                                                                      {"500", 500}, {"600", 600}, {"700", 700}};
    // An explicit stack: documents nest deeper than the call stack allows.
    std::vector<litehtml::element*> pending{root.get()};
    while (!pending.empty()) {
        litehtml::element* el = pending.back();
        pending.pop_back();
        litehtml::html_tag* tag = as_tag(*el);
        if (!tag) continue;
        const char* declared = tag->get_style_property("font-weight", true, "normal");
        auto weight = misread.find(declared ? std::string_view(declared) : std::string_view());
        if (weight != misread.end()) {
            litehtml::font_metrics fm;
            const litehtml::uint_ptr font = font_at_weight(TagAccess::font(*tag), weight->second, &fm);
            if (font != TagAccess::font(*tag)) {
                TagAccess::font(*tag) = font;
                TagAccess::font_metrics(*tag) = fm;
                if (!TagAccess::line_height_declared(*tag)) TagAccess::line_height(*tag) = fm.height;
                for (const auto& child : tag->children())
                    if (is_text_element(*child)) child->parse_styles(true);
            }
        }
        for (const auto& child : tag->children()) pending.push_back(child.get());
    }
}

void fit_list_markers(const litehtml::element::ptr& root, const MarkerWidth& marker_width) {
    if (!root) return;
    std::vector<litehtml::element*> pending{root.get()};
    while (!pending.empty()) {
        litehtml::element* el = pending.back();
        pending.pop_back();
        litehtml::html_tag* list = as_tag(*el);
        if (!list) continue;
        // Numbered as the items number themselves (list_items.hpp).
        const ListNumbering numbering = list_numbering(*list);
        long number = std::clamp(numbering.first, -1000000000L, 1000000000L);
        float needed = 0;
        for (const auto& child : list->children()) {
            pending.push_back(child.get());
            litehtml::html_tag* item = as_tag(*child);
            if (!item) continue;
            if (item->get_display() == litehtml::display_list_item &&
                TagAccess::list_type(*item) >= litehtml::list_style_type_armenian &&
                TagAccess::list_position(*item) == litehtml::list_style_position_outside) {
                const litehtml::uint_ptr font = item->get_font();
                needed = std::max(needed, marker_width(list_marker_text(TagAccess::list_type(*item),
                                                                        static_cast<int>(number)),
                                                       font) +
                                              marker_width(" ", font));
            }
            if (std::string_view(item->get_tagName()) == "li") number += numbering.step;
        }
        litehtml::css_length& padding = TagAccess::css_padding(*list).left;
        // A padding in percent depends on the width; it is left as written.
        if (needed > 0 && !padding.is_predefined() && (padding.units() == litehtml::css_units_px || padding.units() == litehtml::css_units_none) &&
            padding.val() < needed)
            padding.set_value(std::ceil(needed), litehtml::css_units_px);
    }
}

namespace {

// Whether the layout engine gives an element the width of its parent's
// content box less its own margins, borders and padding: a block or list
// item in the normal flow whose width is left to the layout.
bool fills_parent_width(litehtml::html_tag& tag) {
    const litehtml::style_display display = tag.get_display();
    if (display != litehtml::display_block && display != litehtml::display_list_item) return false;
    if (tag.get_float() != litehtml::float_none) return false;
    const litehtml::element_position position = tag.get_element_position();
    if (position != litehtml::element_position_static && position != litehtml::element_position_relative)
        return false;
    return tag.get_css_width().is_predefined() && TagAccess::css_max_width(tag).is_predefined();
}

// Takes up to `need` layout units off an element's horizontal margins,
// borders and padding, as laid out: the right side first (its text loses
// no look of its own there), then the left margin, the border (a quote's
// bar) and last the padding, so that text never ends up against a bar.
// Returns what was taken.
int narrow_indent(litehtml::html_tag& tag, int need) {
    const litehtml::margins margin = tag.get_margins(), padding = tag.get_paddings(), border = tag.get_borders();
    litehtml::css_margins& css_margin = TagAccess::css_margins(tag);
    litehtml::css_margins& css_padding = TagAccess::css_padding(tag);
    litehtml::css_borders& css_border = TagAccess::css_borders(tag);
    const std::pair<litehtml::css_length*, int> sides[] = {
        {&css_margin.right, margin.right},       {&css_padding.right, padding.right},
        {&css_border.right.width, border.right}, {&css_margin.left, margin.left},
        {&css_border.left.width, border.left},   {&css_padding.left, padding.left},
    };
    int taken = 0;
    for (const auto& [length, laid_out] : sides) {
        if (taken >= need) break;
        if (laid_out <= 0) continue;
        const int cut = std::min(laid_out, need - taken);
        length->set_value(static_cast<float>(laid_out - cut), litehtml::css_units_px);
        taken += cut;
    }
    return taken;
}

// The horizontal margins, borders and padding of an element, as laid out:
// what it takes off the width its parent gives it.
int indent_of(const litehtml::element& el) {
    const litehtml::margins m = el.get_margins(), p = el.get_paddings(), b = el.get_borders();
    return m.left + m.right + p.left + p.right + b.left + b.right;
}

// Whether the walks over the blocks go into a child: an inline element's
// content lies in the lines of the block around it, which is measured in
// its place.
litehtml::html_tag* walked(const litehtml::element::ptr& child) {
    litehtml::html_tag* el = as_tag(*child);
    return el && is_shown(*el) && el->get_display() != litehtml::display_inline ? el : nullptr;
}

// Walks the elements below `start` that the walks over the blocks go into
// (walked()), parents before their children, without recursion (documents
// nest deeper than the call stack allows): `visit(el, parent)` gives the
// entry to go into `el` with, or none to leave it. An entry names its
// element as `el`.
template <typename Entry, typename Visit>
void walk_blocks(const Entry& start, Visit visit) {
    std::vector<Entry> pending{start};
    while (!pending.empty()) {
        const Entry parent = pending.back();
        pending.pop_back();
        for (const auto& child : parent.el->children())
            if (litehtml::html_tag* el = walked(child))
                if (std::optional<Entry> next = visit(*el, parent)) pending.push_back(*next);
    }
}

// The narrowest content that indents may leave inside a box whose width is
// its own (a table cell, a float, a box of a given width): a quarter of
// that width, and never more than the page allows. Such a box was made
// narrow by its author or its table, not by nesting; judged against the
// page, a code block in a cell a few words wide lost its padding and a
// list there its bullets' room.
int width_root_floor(int width, int page_floor) { return std::min(page_floor, width / 4); }

// Where nesting is deep in a document laid out to `width`: in a block whose
// content, as first laid out, is narrower than its width root allows.
struct DeepNesting {
    bool found = false;
    // The blocks that hold, where nesting is deep, a box that does not get
    // narrower with its container (a table at its narrowest): each with the
    // outer width of the widest such box inside it, within its width root.
    std::unordered_map<const litehtml::element*, int> kept;
};

DeepNesting find_deep_nesting(const litehtml::element::ptr& root, int width, int min_width) {
    // Blocks that fill their parent, parents before their children.
    struct Block {
        const litehtml::element* el;
        int parent;  // in `blocks`; -1 at a width root
        int kept;    // the outer width of the widest box inside that does not narrow
    };
    std::vector<Block> blocks;
    struct Pending {
        litehtml::html_tag* el;
        int width;  // of its content
        int floor;  // the narrowest content its width root allows
        int block;  // in `blocks`; -1 for a width root
        bool deep;
    };
    DeepNesting deep;
    litehtml::html_tag* top = as_tag(*root);
    if (!top) return deep;
    const Pending start{top, width - root->content_margins_width(), min_width, -1, false};
    walk_blocks(start, [&](litehtml::html_tag& el, const Pending& parent) -> std::optional<Pending> {
        if (fills_parent_width(el)) {
            const int inner = parent.width - indent_of(el);
            const bool too_narrow = inner < std::min(parent.floor, parent.width);
            deep.found = deep.found || too_narrow;
            blocks.push_back({&el, parent.block, 0});
            return Pending{&el, inner, parent.floor, static_cast<int>(blocks.size()) - 1, parent.deep || too_narrow};
        }
        const int own = el.get_position().width;
        if (parent.deep && parent.block >= 0) {
            int& kept = blocks[static_cast<std::size_t>(parent.block)].kept;
            kept = std::max(kept, own + el.content_margins_width());
        }
        return Pending{&el, own, width_root_floor(own, min_width), -1, false};
    });
    // Children after their parents: backwards, each passes what it keeps on.
    for (std::size_t i = blocks.size(); i-- > 0;) {
        const Block& b = blocks[i];
        if (b.kept <= 0) continue;
        deep.kept.emplace(b.el, b.kept);
        if (b.parent >= 0) {
            int& outer = blocks[static_cast<std::size_t>(b.parent)].kept;
            outer = std::max(outer, b.kept);
        }
    }
    return deep;
}

}  // namespace

bool keep_text_width(const litehtml::element::ptr& root, int width, int min_width) {
    if (!root) return false;
    // Documents that do not nest that deep are left as they are.
    const DeepNesting deep = find_deep_nesting(root, width, min_width);
    if (!deep.found) return false;
    // An element whose content width the next layout will give it: `width`;
    // `floor`: the narrowest content its width root allows; `as_laid_out`:
    // its descendants will be laid out as wide as they are now, so those
    // that do not fill their parent can be taken as they are.
    struct Pending {
        litehtml::html_tag* el;
        int width;
        int floor;
        bool as_laid_out;
    };
    bool changed = false;
    // The root's content is laid out to the width it was given (its own box
    // may have grown to take in what overflows).
    litehtml::html_tag* top = as_tag(*root);
    if (!top) return false;
    const Pending start{top, width - root->content_margins_width(), min_width, true};
    walk_blocks(start, [&](litehtml::html_tag& el, const Pending& parent) -> std::optional<Pending> {
        if (fills_parent_width(el)) {
            int inner = parent.width - indent_of(el);
            // Never narrower than the minimum, nor than the parent where
            // that is narrower still. A table deep in quotes keeps its
            // width too: the levels around it stop indenting early enough
            // for it, else its last columns would reach past the page's
            // edge and be cut off.
            const auto keep = deep.kept.find(&el);
            const int floor = std::min(
                keep == deep.kept.end() ? parent.floor : std::max(parent.floor, keep->second), parent.width);
            if (inner < floor) {
                inner += narrow_indent(el, floor - inner);
                changed = true;
            }
            return Pending{&el, inner, parent.floor, parent.as_laid_out && inner == el.get_position().width};
        }
        // Tables, cells, floats, boxes of a given width: their own width,
        // as long as nothing around them changes it.
        if (!parent.as_laid_out) return std::nullopt;
        const int own = el.get_position().width;
        return Pending{&el, own, width_root_floor(own, min_width), true};
    });
    return changed;
}

}  // namespace PdfEngine
