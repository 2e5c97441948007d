// Where pages are cut, on synthetic break data.
#include <pdf_engine/pagination.hpp>

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace PdfEngine;

namespace {

struct Doc {
    BreakData breaks;
    std::vector<Range> atomic;
    std::vector<ScaledRegion> regions;
    std::vector<TableHead> heads;
    float height = 0;
    float content_height = 100;
    bool pageless = false, kdp = false;
    float page_width = 200;
};

Pagination cut(Doc& d) {
    keep_scaled_regions(d.regions);
    PaginationInput in;
    in.breaks = &d.breaks;
    in.atomic_ranges = &d.atomic;
    in.regions = &d.regions;
    in.table_heads = &d.heads;
    in.content_height = d.content_height;
    in.page_width = d.page_width;
    in.margin_top = 10;
    in.margin_bottom = 10;
    in.document_height = d.height;
    in.pageless = d.pageless;
    in.kdp = d.kdp;
    return paginate(in);
}

// "0-100 100-200 [250]" (blank windows in brackets); a window that repeats
// the header rows of a table ends in "h" and the band's flow extent.
std::string show(const Pagination& p) {
    std::string out;
    auto num = [](float v) {
        std::string s = std::to_string(v);
        s.erase(s.find_last_not_of('0') + 1);
        if (s.back() == '.') s.pop_back();
        return s;
    };
    for (const PageWindow& w : p.windows) {
        if (!out.empty()) out += ' ';
        out += w.blank ? "[" + num(w.top) + "]" : num(w.top) + "-" + num(w.bottom);
        if (w.head >= 0) out += "h" + num(w.head_top) + "-" + num(w.head_bottom);
    }
    return out;
}

}  // namespace

TEST(Pagination, CutsAtCandidatesClearOfHeadings) {
    struct Case {
        const char* name;
        std::set<int32_t> candidates, headings;
        float height;
        const char* expected;
    } cases[] = {
        {"no candidates: one content height per page", {}, {}, 250, "0-100 100-200 200-250"},
        {"the highest candidate that fits", {30, 90, 130}, {}, 200, "0-90 90-130 130-200"},
        {"a heading that would end the page moves to the next", {50, 80, 90, 150}, {80}, 160, "0-80 80-160"},
        {"candidates closer than 4 pt after a heading stay glued", {50, 80, 82, 85, 88, 150}, {80}, 160, "0-80 80-160"},
        {"the chain of glue ends at a gap of 4 pt", {50, 80, 82, 95, 150}, {80}, 160, "0-95 95-160"},
        // The heading starts page 2 and what follows it is taller than the
        // rest of the page: it keeps the start of that, cut at the page end.
        {"a heading is never left alone at a page bottom", {10, 12, 300}, {10}, 300, "0-10 10-110 110-210 210-300"},
    };
    for (const Case& c : cases) {
        Doc d;
        d.breaks.break_candidates = c.candidates;
        d.breaks.heading_tops = c.headings;
        d.height = c.height;
        EXPECT_EQ(show(cut(d)), c.expected) << c.name;
    }
}

// A heading followed by boxes without text (an empty paragraph, then a
// formula drawn as an image) keeps them and the first text line with it.
TEST(Pagination, HeadingsKeepTheirFirstTextLine) {
    struct Case {
        const char* name;
        std::vector<Range> lines;
        const char* expected;
    } cases[] = {
        {"text right below the heading: the glue ends at a 4 pt gap", {{93, 99}}, "0-98 98-160"},
        {"text below a box without text: cut above the heading", {{82, 90}, {105, 117}}, "0-80 80-160"},
        {"no text follows: the old glue only", {{82, 90}}, "0-98 98-160"},
        // A cut inside the box would move up to its top, right below the
        // heading.
        {"a formula right below the heading, cut inside it", {{93, 120}}, "0-80 80-160"},
        {"a formula ending right below the last cut that fits", {{93, 97}}, "0-98 98-160"},
    };
    for (const Case& c : cases) {
        Doc d;
        d.breaks.break_candidates = {50, 80, 92, 98, 150};
        d.breaks.heading_tops = {80};
        d.breaks.heading_bottoms = {{80, 91}};
        d.atomic = c.lines;
        d.height = 160;
        EXPECT_EQ(show(cut(d)), c.expected) << c.name;
    }
}

// A block without cuts of its own (a code block, a tall row) that would not
// fit on a page even by itself starts where it is and is cut between its
// lines; one that fits on the next page moves there whole.
TEST(Pagination, BlocksTallerThanAPageStartWhereTheyAre) {
    struct Case {
        const char* name;
        std::set<int32_t> candidates;
        float height;
        const char* expected;
    } cases[] = {
        {"taller than a page", {30, 330}, 400, "0-100 100-200 200-300 300-400"},
        {"fits on the next page", {30, 120}, 200, "0-30 30-120 120-200"},
    };
    for (const Case& c : cases) {
        Doc d;
        d.breaks.break_candidates = c.candidates;
        for (float y = 30; y < *c.candidates.rbegin(); y += 10) d.atomic.push_back({y, y + 10});
        d.height = c.height;
        EXPECT_EQ(show(cut(d)), c.expected) << c.name;
    }
}

// A cut right below a box's last line takes the box's bottom edge along
// (into the bottom margin, at most 40% of it), so that the next page does
// not start with a sliver of frame; not past a heading or a forced break.
TEST(Pagination, BottomEdgesOfBoxesStayWithTheirText) {
    struct Case {
        const char* name;
        std::set<int32_t> headings;
        std::map<int32_t, PageBreakKind> forced;
        const char* expected;
    } cases[] = {
        {"the edge goes with the last line", {}, {}, "0-102 102-190"},
        {"not past a heading", {101}, {}, "0-98 98-190"},
        {"not past a forced break", {}, {{102, PageBreakKind::before}}, "0-98 98-102 102-190"},
    };
    for (const Case& c : cases) {
        Doc d;
        d.breaks.break_candidates = {50, 88, 98, 101, 102, 106, 110};
        d.breaks.heading_tops = c.headings;
        d.breaks.forced_breaks = c.forced;
        d.atomic = {{78, 88}, {88, 98}, {110, 120}};
        d.height = 190;
        EXPECT_EQ(show(cut(d)), c.expected) << c.name;
    }
}

TEST(Pagination, CutsMoveOutOfTextLines) {
    struct Case {
        const char* name;
        std::vector<Range> atomic;
        const char* expected;
    } cases[] = {
        {"a line across the cut moves it to the line's top", {{90, 110}}, "0-90 90-190 190-250"},
        {"a line hanging 2 pt or less below stays cut", {{95, 101}}, "0-100 100-200 200-250"},
        {"moves repeat while a line still hangs below", {{60, 95}, {90, 110}}, "0-60 60-160 160-250"},
        {"a box taller than a page at the page top is cut where the page ends", {{0, 250}}, "0-100 100-200 200-250"},
    };
    for (const Case& c : cases) {
        Doc d;
        d.atomic = c.atomic;
        d.height = 250;
        EXPECT_EQ(show(cut(d)), c.expected) << c.name;
    }
}

TEST(Pagination, ForcedBreaksAndBlankPages) {
    using K = PageBreakKind;
    struct Case {
        const char* name;
        std::map<int32_t, PageBreakKind> forced;
        float height;
        bool kdp;
        const char* expected;
    } cases[] = {
        {"a break at the very top makes no empty page", {{0, K::before}}, 150, false, "0-100 100-150"},
        {"a break ends the page early", {{50, K::before}}, 150, false, "0-50 50-150"},
        {"recto after page 1: blank page 2", {{50, K::before_recto}}, 150, false, "0-50 [50] 50-150"},
        {"recto after page 2: nothing", {{50, K::after}, {120, K::before_recto}}, 200, false, "0-50 50-120 120-200"},
        {"verso after page 2: blank page 3",
         {{50, K::after}, {120, K::before_verso}},
         200,
         false,
         "0-50 50-120 [120] 120-200"},
        {"verso after page 1: nothing", {{50, K::after_verso}}, 150, false, "0-50 50-150"},
        {"a break after the last element adds no page", {{150, K::after}}, 150, false, "0-100 100-150"},
        {"a recto break at the end after page 2 adds nothing",
         {{50, K::after}, {120, K::after_recto}},
         120,
         false,
         "0-50 50-120"},
        {"a verso break after the last element on page 1", {{80, K::after_verso}}, 80, false, "0-80"},
        {"the print service wants an even page count", {}, 250, true, "0-100 100-200 200-250 [250]"},
        {"an even count stays", {}, 150, true, "0-100 100-150"},
    };
    for (const Case& c : cases) {
        Doc d;
        d.breaks.forced_breaks = c.forced;
        d.height = c.height;
        d.kdp = c.kdp;
        EXPECT_EQ(show(cut(d)), c.expected) << c.name;
    }
    Doc last;
    last.breaks.forced_breaks = {{80, K::after_recto}};
    last.height = 80;
    EXPECT_EQ(show(cut(last)), "0-80 [80]") << "recto after page 1 at the end";
}

TEST(Pagination, MarginsMakeNoPageOfTheirOwn) {
    using K = PageBreakKind;
    Doc d;
    d.height = 212;  // the last box ends at 204, the body's margin follows
    d.breaks.content_bottom = 204;
    d.breaks.forced_breaks = {{204, K::after}};
    EXPECT_EQ(show(cut(d)), "0-100 100-200 200-204");
    d.breaks.forced_breaks = {{204, K::after_verso}};
    EXPECT_EQ(show(cut(d)), "0-100 100-200 200-204");
    d.breaks.forced_breaks = {{204, K::after_recto}};
    EXPECT_EQ(show(cut(d)), "0-100 100-200 200-204 [204]");
    // A break above the first content (the body's top padding, say) makes
    // no empty first page.
    d.breaks.content_top = 20;
    d.breaks.forced_breaks = {{12, K::before_recto}, {150, K::before}};
    EXPECT_EQ(show(cut(d)), "0-100 100-150 150-212");
    d.breaks.content_top = 10;
    d.breaks.forced_breaks = {{12, K::before}};
    EXPECT_EQ(show(cut(d)), "0-12 12-112 112-212");
    d.breaks.content_top = std::numeric_limits<float>::infinity();
    d.breaks.forced_breaks.clear();
    d.height = 302;
    d.breaks.content_bottom = 250;
    EXPECT_EQ(show(cut(d)), "0-100 100-200 200-300");
}

TEST(Pagination, PagelessIsOneTallPage) {
    Doc d;
    d.pageless = true;
    d.kdp = true;
    d.height = 500;
    Pagination p = cut(d);
    EXPECT_EQ(show(p), "0-500");
    EXPECT_FLOAT_EQ(p.page_height, 520);
    EXPECT_FLOAT_EQ(p.scale, 1.0f);

    Doc tall;
    tall.pageless = true;
    tall.height = 300 * 72;  // 300 inches
    p = cut(tall);
    EXPECT_FLOAT_EQ(p.page_height * p.scale, 14400.0f);
    // Many heights' scales round up in single precision: the page the PDF
    // library is given must not exceed its largest height by any fraction.
    for (float h = 14400; h < 40000; h += 7.3f) {
        Doc t = tall;
        t.height = h;
        Pagination q = cut(t);
        ASSERT_LE(q.page_height * q.scale, 14400.0f) << h;
    }

    Doc narrow = tall;
    narrow.page_width = 5;
    EXPECT_THROW(
        {
            try {
                cut(narrow);
            } catch (const PaginationError& e) {
                EXPECT_STREQ(e.what(),
                             "document too long for pageless mode (would scale below the minimum page width)");
                throw;
            }
        },
        PaginationError);
}

TEST(Pagination, TallPagelessPagesAreDrawnInBands) {
    // A band holds at most kBandHeight of flow, and no cut falls inside a
    // box a band can hold whole (a text line); a box taller than a band is
    // cut where the band ends.
    struct Case {
        const char* what;
        float height;
        std::vector<Range> atomic;
        std::vector<float> cuts;
    } cases[] = {
        {"a page inside the reach of its numbers", kBandHeight - 30, {}, {}},
        {"no boxes: whole bands", 2.5f * kBandHeight, {}, {kBandHeight, 2 * kBandHeight}},
        {"a line across the band's end moves the cut to its top",
         1.5f * kBandHeight,
         {{kBandHeight - 10, kBandHeight + 3}},
         {kBandHeight - 10}},
        {"a line reaching the band's end does not",
         1.5f * kBandHeight,
         {{kBandHeight - 12, kBandHeight}},
         {kBandHeight}},
        {"nested boxes: the outermost top",
         1.5f * kBandHeight,
         {{kBandHeight - 40, kBandHeight + 40}, {kBandHeight - 5, kBandHeight + 5}},
         {kBandHeight - 40}},
        {"a box taller than a band is cut at the band's end, its lines are not",
         2.5f * kBandHeight,
         {{100, 2 * kBandHeight}, {kBandHeight - 8, kBandHeight + 6}},
         {kBandHeight - 8, 2 * kBandHeight - 8}},
        {"boxes overlapping in a chain leave half a band at least",
         1.5f * kBandHeight,
         {{10, kBandHeight / 3 + 1}, {kBandHeight / 3, 2 * kBandHeight / 3 + 1},
          {2 * kBandHeight / 3, kBandHeight + 1}},
         {kBandHeight}},
    };
    for (const Case& c : cases) {
        Doc d;
        d.pageless = true;
        d.height = c.height;
        d.atomic = c.atomic;
        const Pagination p = cut(d);
        EXPECT_EQ(show(p), "0-" + std::to_string(static_cast<int>(c.height))) << c.what;
        EXPECT_EQ(p.band_cuts, c.cuts) << c.what;
    }
    Doc paged;
    paged.height = 3 * kBandHeight;
    EXPECT_TRUE(cut(paged).band_cuts.empty()) << "pages are drawn whole";
}

TEST(Pagination, RunawayDocumentsAreRefused) {
    Doc d;
    d.height = 2.0e6f;
    d.content_height = 36;
    EXPECT_THROW(cut(d), PaginationError);
}

TEST(Pagination, ShrunkTablesTakeLessFlow) {
    Doc d;
    // A table from 100 to 300 drawn at half size, an overlapping one that is
    // dropped, and one that does not shrink.
    d.regions = {{100, 200, 0.5f, 0}, {150, 50, 0.5f, 0}, {400, 20, 1.0f, 0}};
    d.height = 400;
    Pagination p = cut(d);
    ASSERT_EQ(d.regions.size(), 1u);
    EXPECT_EQ(show(p), "0-100 100-200 200-300");
    EXPECT_FLOAT_EQ(flow_y(d.regions, 50), 50);
    EXPECT_FLOAT_EQ(flow_y(d.regions, 200), 150);
    EXPECT_FLOAT_EQ(flow_y(d.regions, 350), 250);
    for (float y : {0.0f, 99.0f, 100.0f, 150.0f, 299.0f, 300.0f, 390.0f})
        EXPECT_FLOAT_EQ(document_y(d.regions, flow_y(d.regions, y)), y) << y;
}

TEST(Pagination, WindowLookupSkipsBlankPages) {
    std::vector<PageWindow> windows = {{0, 50, false}, {50, 50, true}, {50, 150, false}};
    WindowLookup lookup(windows);
    EXPECT_EQ(lookup.window_of(0), 0);
    EXPECT_EQ(lookup.window_of(49.9f), 0);
    EXPECT_EQ(lookup.window_of(50), 2);
    EXPECT_EQ(lookup.window_of(150), -1);
    EXPECT_EQ(lookup.window_of(-1), -1);
}

// A table from `top` to `bottom` whose header band ends at `head_bottom`,
// with a row every 10 pt below it: the candidates the break walk makes (the
// table's edges and the point below every row's top).
void add_table(Doc& d, float top, float head_bottom, float bottom) {
    d.breaks.break_candidates.insert(static_cast<int32_t>(top));
    for (float row = head_bottom - 1; row < bottom; row += 10)
        d.breaks.break_candidates.insert(static_cast<int32_t>(row) + 1);
    d.breaks.break_candidates.insert(static_cast<int32_t>(bottom));
    d.heads.push_back({top, head_bottom, bottom, nullptr, 0, 0});
}

TEST(Pagination, ContinuedTablesRepeatTheirHeaderRows) {
    using K = PageBreakKind;
    struct Case {
        const char* name;
        std::vector<std::array<float, 3>> tables;  // top, header band bottom, bottom
        std::map<int32_t, PageBreakKind> forced;
        std::vector<ScaledRegion> regions;
        float height;
        const char* expected;
    } cases[] = {
        {"every page after the first holds the header and that much less of the rows",
         {{20, 31, 300}},
         {},
         {},
         310,
         "0-91 91-171h20-31 171-251h20-31 251-310h20-31"},
        {"header rows never end a page: they move on with the first row",
         {{85, 96, 200}},
         {},
         {},
         200,
         "0-85 85-176 176-200h85-96"},
        {"a page starting above the first body row repeats nothing",
         {{50, 91, 200}},
         {},
         {},
         200,
         "0-50 50-141 141-200h50-91"},
        {"header rows taller than half a page are not repeated",
         {{20, 81, 300}},
         {},
         {},
         300,
         "0-91 91-191 191-291 291-300"},
        {"only the table's last edge left: no header", {{20, 31, 103}}, {{100, K::before}}, {}, 150, "0-100 100-150"},
        {"a table beside another repeats nothing",
         {{20, 31, 300}, {40, 51, 200}},
         {},
         {},
         300,
         "0-91 91-191 191-291 291-300"},
        {"after a forced break inside the table too",
         {{20, 31, 300}},
         {{61, K::before}},
         {},
         300,
         "0-61 61-141h20-31 141-221h20-31 221-300h20-31"},
        // The table from 0 to 400 is drawn at half size: its header band
        // (0 to 20) takes 10 pt of flow.
        {"a shrunk table's header takes its shrunk height",
         {{0, 21, 400}},
         {},
         {{0, 400, 0.5f, 0}},
         400,
         "0-95.5 95.5-180.5h0-10.5 180.5-200h0-10.5"},
    };
    for (const Case& c : cases) {
        Doc d;
        for (const auto& [top, head_bottom, bottom] : c.tables) add_table(d, top, head_bottom, bottom);
        d.breaks.forced_breaks = c.forced;
        d.regions = c.regions;
        d.height = c.height;
        EXPECT_EQ(show(cut(d)), c.expected) << c.name;
    }
    Doc pageless;
    add_table(pageless, 20, 31, 300);
    pageless.pageless = true;
    pageless.height = 300;
    EXPECT_EQ(show(cut(pageless)), "0-300");
}
