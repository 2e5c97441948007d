#include <pdf_engine/errors.hpp>
#include <pdf_engine/pagination.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <set>

namespace PdfEngine {
namespace {

constexpr float kMaxPagelessHeight = 14400.0f;  // the largest page a PDF may declare
constexpr float kMinPagelessWidth = 4.0f;
constexpr float kGlueGap = 4.0f;      // candidates closer than this after a heading stay with it
constexpr float kAtomicSlack = 2.0f;  // a box may hang this far below a cut
// The bottom edge of a box a page keeps below its content area, at most, and
// at most this share of the bottom margin.
constexpr float kMaxSliver = 12.0f;
constexpr float kSliverMarginShare = 0.4f;
// The cut above a row lies up to a point below the band's edges (the
// candidate above a row is the point after its top).
constexpr float kHeadGlue = 1.5f;
// Rows reaching less than this below a cut are only the table's last edge:
// no page repeats the header rows for them.
constexpr float kHeadMinRest = 4.0f;
// Header rows taller than this share of a page are not repeated: the pages
// after them would hold little else.
constexpr float kHeadMaxShare = 0.5f;

// The header band of a table and the end of its rows, in flow coordinates.
struct Head {
    int index = -1;  // in the input's table heads
    float top = 0, bottom = 0, rows_bottom = 0;
};

struct ForcedBreak {
    float y = 0;
    bool recto = false;
    bool verso = false;
};

class Paginator {
public:
    explicit Paginator(const PaginationInput& in) : in_(in), regions_(*in.regions) {
        for (int32_t c : in.breaks->break_candidates) candidates_.push_back(flow_y(regions_, static_cast<float>(c)));
        if (candidates_.empty() || candidates_.front() > 0) candidates_.insert(candidates_.begin(), 0.0f);
        // flow_y is monotonic, so the candidates stay sorted; equal values
        // (a cut inside a shrunk table) are harmless.
        for (int32_t h : in.breaks->heading_tops) heading_tops_.insert(flow_y(regions_, static_cast<float>(h)));
        heading_count_ = heading_tops_.size();
        glued_.assign(candidates_.size(), false);
        for (std::size_t i = 1; i < candidates_.size(); ++i)
            glued_[i] = heading_tops_.count(candidates_[i - 1]) != 0 ||
                        (glued_[i - 1] && candidates_[i] - candidates_[i - 1] < kGlueGap);
        collect_heads();
        for (const Range& r : *in.atomic_ranges)
            atomic_.push_back({flow_y(regions_, r.top), flow_y(regions_, r.bottom)});
        std::sort(atomic_.begin(), atomic_.end(), [](const Range& a, const Range& b) {
            return a.top < b.top || (a.top == b.top && a.bottom < b.bottom);
        });
        glue_headings_to_text();
        for (const auto& [y, kind] : in.breaks->forced_breaks)
            forced_.push_back({flow_y(regions_, static_cast<float>(y)),
                               kind == PageBreakKind::before_recto || kind == PageBreakKind::after_recto,
                               kind == PageBreakKind::before_verso || kind == PageBreakKind::after_verso});
        flow_height_ = flow_y(regions_, in.document_height);
        // Text lines show too, also those inside boxes the walk does not
        // enter (table cells).
        float first = in.breaks->content_top;
        for (const Range& r : *in.atomic_ranges) first = std::min(first, r.top);
        if (first < in.document_height) content_start_ = flow_y(regions_, first);
        content_end_ = flow_height_;
        if (in.breaks->content_bottom >= 0)
            content_end_ = std::min(flow_height_, flow_y(regions_, in.breaks->content_bottom));
    }

    Pagination run() {
        Pagination out;
        if (in_.pageless) {
            flow_height_ = std::max(flow_height_, 1.0f);
            trace_totals();
            out.windows.push_back({0, flow_height_, false});
            out.page_height = in_.margin_top + flow_height_ + in_.margin_bottom;
            if (out.page_height > kMaxPagelessHeight) {
                out.scale = kMaxPagelessHeight / out.page_height;
                // The quotient may round up, and the PDF library refuses a
                // page even a fraction of a point over the largest height.
                while (out.page_height * out.scale > kMaxPagelessHeight)
                    out.scale = std::nextafter(out.scale, 0.0f);
                if (in_.page_width * out.scale < kMinPagelessWidth)
                    throw PaginationError(
                        "document too long for pageless mode (would scale below the minimum page width)");
            }
            if (out.page_height > kBandHeight) out.band_cuts = band_cuts();
        } else {
            trace_totals();
            out.page_height = in_.margin_top + in_.content_height + in_.margin_bottom;
            paged(out.windows);
            if (in_.kdp && out.windows.size() % 2 == 1) {
                float b = out.windows.back().bottom;
                out.windows.push_back({b, b, true});
            }
        }
        if (debug_enabled())
            for (const PageWindow& w : out.windows) {
                std::fprintf(stderr, "window %.1f..%.1f\n", double(w.top), double(w.bottom));
                if (w.head >= 0)
                    std::fprintf(stderr, "  table head %.1f..%.1f repeated\n", double(w.head_top),
                                 double(w.head_bottom));
            }
        if (debug_enabled())
            for (float cut : out.band_cuts) std::fprintf(stderr, "  band cut %.1f\n", double(cut));
        return out;
    }

private:
    void trace_totals() const {
        if (debug_enabled())
            std::fprintf(stderr,
                         "total_height=%.1f flow_height=%.1f content_height=%.1f candidates=%zu headings=%zu "
                         "wide_tables=%zu\n",
                         double(in_.document_height), double(flow_height_), double(in_.content_height),
                         candidates_.size(), heading_count_, regions_.size());
    }

    // The tables whose header rows a page may repeat, top to bottom. Tables
    // that overlap another (side by side) repeat nothing: one header above
    // both would belong to neither. A cut never leaves header rows at the
    // bottom of a page: the candidates from their top to the first body row
    // are glued, like those below a heading.
    void collect_heads() {
        if (!in_.table_heads) return;
        const float tallest = in_.content_height * kHeadMaxShare;
        std::vector<Head> heads;
        for (std::size_t i = 0; i < in_.table_heads->size(); ++i) {
            const TableHead& t = (*in_.table_heads)[i];
            Head h{static_cast<int>(i), flow_y(regions_, t.top), flow_y(regions_, t.bottom),
                   flow_y(regions_, t.rows_bottom)};
            if (h.bottom > h.top && h.bottom - h.top <= tallest && h.rows_bottom > h.bottom) heads.push_back(h);
        }
        std::sort(heads.begin(), heads.end(), [](const Head& a, const Head& b) { return a.top < b.top; });
        for (std::size_t i = 0; i < heads.size(); ++i) {
            const bool after_previous = i == 0 || heads[i - 1].rows_bottom <= heads[i].top;
            const bool before_next = i + 1 == heads.size() || heads[i].rows_bottom <= heads[i + 1].top;
            if (after_previous && before_next) heads_.push_back(heads[i]);
        }
        for (const Head& h : heads_) {
            auto first = std::upper_bound(candidates_.begin(), candidates_.end(), h.top);
            auto end = std::upper_bound(first, candidates_.end(), h.bottom + kHeadGlue);
            for (auto it = first; it != end; ++it) glued_[static_cast<std::size_t>(it - candidates_.begin())] = true;
        }
    }

    // What follows a heading may open with boxes that hold no text (an
    // empty paragraph, a formula or an image, with their margins): a cut
    // among them would still leave the heading alone at the page bottom. The
    // candidates after a heading stay glued up to the top of the first
    // atomic box below it (a text line, a formula, an image), and so do
    // those inside that box: the cut would move up out of it, to its top.
    void glue_headings_to_text() {
        for (const auto& [top, bottom] : in_.breaks->heading_bottoms) {
            const float ht = flow_y(regions_, static_cast<float>(top));
            const float hb = flow_y(regions_, static_cast<float>(bottom));
            auto line = std::lower_bound(atomic_.begin(), atomic_.end(), hb,
                                         [](const Range& r, float y) { return r.top < y; });
            if (line == atomic_.end()) continue;
            auto first = std::upper_bound(candidates_.begin(), candidates_.end(), ht);
            auto end = std::max(std::upper_bound(first, candidates_.end(), line->top),
                                std::lower_bound(first, candidates_.end(), line->bottom - kAtomicSlack));
            for (auto it = first; it != end; ++it) glued_[static_cast<std::size_t>(it - candidates_.begin())] = true;
        }
    }

    // The table whose header rows begin the page that starts at `cut`: the
    // cut lies below its header and above the end of its rows.
    const Head* head_at(float cut) const {
        auto it = std::partition_point(heads_.begin(), heads_.end(), [cut](const Head& h) { return h.bottom <= cut; });
        if (it == heads_.begin()) return nullptr;
        --it;
        return cut < it->rows_bottom - kHeadMinRest ? &*it : nullptr;
    }

    static PageWindow window(float top, float bottom, const Head* head) {
        PageWindow w{top, bottom, false};
        if (head) {
            w.head = head->index;
            w.head_top = head->top;
            w.head_bottom = head->bottom;
        }
        return w;
    }

    void append(std::vector<PageWindow>& windows, PageWindow w) const {
        if (windows.size() >= kMaxPages) {
            char message[96];
            std::snprintf(message, sizeof message, "document needs more than %zu pages", kMaxPages);
            throw PaginationError(message);
        }
        windows.push_back(w);
    }

    void paged(std::vector<PageWindow>& windows) {
        const float ch = in_.content_height;
        // A document always has a page, even one whose flow came out empty.
        if (!(flow_height_ > 0)) flow_height_ = 1.0f;
        if (!(ch > 0)) throw PaginationError("page content height must be above 0");
        float start = 0;
        std::size_t next = 0;
        const Head* head = nullptr;  // header rows repeated at the top of the page
        while (true) {
            const float room = ch - (head ? head->bottom - head->top : 0.0f);
            // Breaks at or above the start of the page are spent; so are
            // breaks above the first content, which would leave page 1 empty.
            const float spent = windows.empty() ? std::max(start, content_start_) : start;
            while (next < forced_.size() && forced_[next].y <= spent) ++next;
            float cut;
            if (next < forced_.size() && forced_[next].y <= start + room) {
                const ForcedBreak& fb = forced_[next++];
                cut = snap(start, fb.y);
                append(windows, window(start, cut, head));
                if ((fb.recto && windows.size() % 2 == 1) || (fb.verso && windows.size() % 2 == 0))
                    append(windows, {fb.y, fb.y, true});
            } else {
                float limit = start + room;
                if (limit >= flow_height_ || limit >= content_end_) {
                    append(windows, window(start, std::min(limit, flow_height_), head));
                    return;
                }
                float chosen = choose_cut(start, limit);
                cut = take_sliver(start, snap(start, chosen));
                if (cut != chosen && debug_enabled())
                    std::fprintf(stderr, "page cut moved %.1f -> %.1f\n", double(chosen), double(cut));
                append(windows, window(start, cut, head));
            }
            start = cut;
            head = head_at(cut);
            // Only margins below: no page of their own.
            if (!(flow_height_ > cut) || !(content_end_ > cut)) return;
        }
    }

    // The highest candidate in (start, limit] that does not strand a heading.
    float choose_cut(float start, float limit) const {
        auto end = std::upper_bound(candidates_.begin(), candidates_.end(), limit);
        std::ptrdiff_t i = (end - candidates_.begin()) - 1;
        for (; i >= 0 && candidates_[static_cast<std::size_t>(i)] > start; --i) {
            const float c = candidates_[static_cast<std::size_t>(i)];
            if (glued_[static_cast<std::size_t>(i)]) continue;
            // What starts there and offers no cut within a whole page (a
            // long code block, a tall row) is cut between its lines wherever
            // it begins: moved to the next page it would leave the rest of
            // this one empty and be cut all the same.
            auto next = std::upper_bound(candidates_.begin(), candidates_.end(), c);
            const float block_end = next == candidates_.end() ? flow_height_ : *next;
            if (block_end - c > in_.content_height) return limit;
            return c;
        }
        // No candidate, or every one would leave a heading at the bottom of
        // the page (the heading starts the page and what follows it is
        // taller than the rest of it): cut where the page ends, so that the
        // heading keeps the start of what follows.
        return limit;
    }

    // A cut right below the last line of a box would leave only the box's
    // bottom edge (padding, border) to start the next page, a sliver of
    // frame without text: the page keeps it, reaching a little into its
    // bottom margin.
    float take_sliver(float start, float cut) const {
        if (!(cut > start)) return cut;
        const float slack = std::min(kMaxSliver, kSliverMarginShare * in_.margin_bottom);
        auto content = std::lower_bound(atomic_.begin(), atomic_.end(), cut,
                                        [](const Range& r, float y) { return r.top < y; });
        const float next_content = content == atomic_.end() ? flow_height_ : content->top;
        auto it = std::upper_bound(candidates_.begin(), candidates_.end(), cut);
        float taken = cut;
        for (; it != candidates_.end() && *it <= next_content && *it - cut <= slack; ++it) taken = *it;
        // Forced breaks and headings keep their place.
        for (const ForcedBreak& fb : forced_)
            if (fb.y > cut && fb.y <= taken) return cut;
        auto heading = heading_tops_.lower_bound(cut);
        if (heading != heading_tops_.end() && *heading < taken) return cut;
        return taken;
    }

    // The cuts between the bands of a tall pageless page: as low as a band
    // reaches, moved up out of every atomic box (text lines above all) that
    // a band can hold whole. A box taller than a band is cut where the band
    // ends; the lines inside it are atomic boxes of their own. Every band
    // is at least half as tall as it may be (boxes overlapping in a chain
    // cannot make a band per line).
    std::vector<float> band_cuts() const {
        std::vector<float> cuts;
        for (float start = 0; flow_height_ - start > kBandHeight;) {
            const float limit = start + kBandHeight;
            float cut = snap(start, limit, 0.0f, kBandHeight);
            if (cut - start < kBandHeight / 2) cut = limit;
            cuts.push_back(cut);
            start = cut;
        }
        return cuts;
    }

    // Moves a cut up to the top of any atomic box that starts on this page,
    // hangs more than the slack below the cut and is no taller than
    // `tallest`, until none does. Walking the boxes above the cut from the
    // lowest top upward reaches the same cut as restarting from the top
    // after every move.
    float snap(float start, float cut, float slack = kAtomicSlack,
               float tallest = std::numeric_limits<float>::infinity()) const {
        auto first =
            std::upper_bound(atomic_.begin(), atomic_.end(), start, [](float s, const Range& r) { return s < r.top; });
        auto it = std::lower_bound(first, atomic_.end(), cut, [](const Range& r, float c) { return r.top < c; });
        while (it != first) {
            --it;
            if (it->top < cut && it->bottom > cut + slack && it->bottom - it->top <= tallest) cut = it->top;
        }
        return cut;
    }

    const PaginationInput& in_;
    const std::vector<ScaledRegion>& regions_;
    std::vector<float> candidates_;
    std::vector<bool> glued_;
    std::set<float> heading_tops_;
    std::size_t heading_count_ = 0;
    std::vector<Range> atomic_;
    std::vector<Head> heads_;  // top to bottom, none overlapping another
    std::vector<ForcedBreak> forced_;
    float flow_height_ = 0;
    float content_start_ = 0;  // flow position of the first content
    float content_end_ = 0;    // flow position below which only margins follow
};

}  // namespace

Pagination paginate(const PaginationInput& in) { return Paginator(in).run(); }

WindowLookup::WindowLookup(const std::vector<PageWindow>& windows) : windows_(windows) {
    for (std::size_t i = 0; i < windows.size(); ++i)
        if (!windows[i].blank) content_.push_back(static_cast<int>(i));
}

int WindowLookup::window_of(float f) const {
    // The windows that are not blank follow each other down the flow.
    auto it = std::upper_bound(content_.begin(), content_.end(), f,
                               [this](float v, int i) { return v < windows_[static_cast<std::size_t>(i)].top; });
    if (it == content_.begin()) return -1;
    const PageWindow& w = windows_[static_cast<std::size_t>(*(it - 1))];
    return w.top <= f && f < w.bottom ? *(it - 1) : -1;
}

}  // namespace PdfEngine
