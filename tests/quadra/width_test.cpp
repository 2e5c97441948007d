// Column widths: autosizing, total width and fitting to a target.
#include <gtest/gtest.h>

#include <random>

#include "test_support.hpp"

using namespace QuadraTest;
using Quadra::Border;

namespace {

// A table whose column i holds the cells rows[r][i] under headers[i].
struct Fixture {
    // Built in the initializer list so that `plain(preset)` turns styling off before any column is
    // added.
    Quadra::Table table;
    Fixture(std::vector<std::string> headers, Rows rows, Border::PreSet preset = Border::PreSet::Modern)
        : table(std::move(rows), plain(preset)) {
        // Column i reads cell i of each row through `extract_text`, with default column options.
        // `index` is captured by value because the lambda outlives the loop.
        for (std::size_t i = 0; i < headers.size(); ++i) {
            auto index = static_cast<std::int32_t>(i);
            table.add_header_column(headers[i],
                                    [index](const auto& r, std::int32_t) { return Quadra::extract_text(r, index); });
        }
    }
    // Reads `width` from each column in `table.columns()` order. The values are only meaningful
    // after `pack`.
    std::vector<std::int32_t> widths() const {
        std::vector<std::int32_t> w;
        for (auto* c : table.columns()) w.push_back(c->width);
        return w;
    }
};

using Widths = std::vector<std::int32_t>;

}  // namespace

// Each case builds a fresh table, so widths never carry over between cases.
TEST(Widths, AutosizeToTheWidestHeaderOrCell) {
    struct Case {
        std::vector<std::string> headers;
        Rows rows;
        Widths expected;
    } cases[] = {
        {{"abc"}, {{"de"}, {"fghij"}}, {5}},
        {{""}, {{""}, {""}}, {0}},
        {{""}, {{"\n"}}, {1}},
        {{"h"}, {{"ab\nabcd\nx"}}, {4}},
        // Display cells: wide characters take two, escapes none.
        {{"日本"}, {{"x"}}, {4}},
        {{"e"}, {{"\U0001F600!"}}, {3}},
        {{"a"}, {{"\x1b[1mbold\x1b[22m"}}, {4}},
        {{"a", "b"}, {{"1", "22"}, {"333", ""}}, {3, 2}},
    };
    // A cell of several lines is as wide as its widest line: "ab\nabcd\nx" gives 4.
    for (const auto& c : cases) {
        Fixture f(c.headers, c.rows);
        f.table.pack();
        EXPECT_EQ(f.widths(), c.expected);
    }
}

TEST(Widths, TableWithoutRowsIsSizedByItsHeaders) {
    Fixture f({"abc", "d"}, {});
    f.table.pack();
    EXPECT_EQ(f.widths(), (Widths{3, 1}));
}

// The single row of empty cells leaves the headers' 5, 4 and 2 cells as the column widths, so only
// the border preset changes the total.
TEST(Widths, TotalWidthCountsPaddingsAndVerticalLines) {
    struct Case {
        Border::PreSet preset;
        std::int32_t total;
    } cases[] = {
        {Border::PreSet::Modern, 21},         // 11 + 6 + 4
        {Border::PreSet::MarkdownPipes, 21},  // "|" everywhere
        {Border::PreSet::AsciiRules, 19},     // only the space between columns
        {Border::PreSet::NoBorder, 17},
    };
    for (const auto& c : cases) {
        Fixture f({"aaaaa", "bbbb", "cc"}, {{"", "", ""}}, c.preset);
        f.table.pack();
        EXPECT_EQ(f.table.total_width(), c.total);
    }
}

TEST(Widths, PackNarrowsTheWidestAndWidensTheNarrowest) {
    struct Case {
        std::vector<std::string> headers;  // natural widths of the columns
        std::int32_t target;
        Widths expected;
    } cases[] = {
        // 3, 5, 3 (total 21): the last of equally narrow columns first.
        {{"aaa", "bbbbb", "ccc"}, 21, {3, 5, 3}},
        {{"aaa", "bbbbb", "ccc"}, 22, {3, 5, 4}},
        {{"aaa", "bbbbb", "ccc"}, 23, {4, 5, 4}},
        {{"aaa", "bbbbb", "ccc"}, 30, {6, 7, 7}},
        // 6, 6, 2 (total 24): the last of equally wide columns first.
        {{"aaaaaa", "bbbbbb", "cc"}, 23, {6, 5, 2}},
        {{"aaaaaa", "bbbbbb", "cc"}, 22, {5, 5, 2}},
        {{"aaaaaa", "bbbbbb", "cc"}, 21, {5, 4, 2}},
        // Below the floor (every column 1 wide) shrinking stops there.
        {{"aaaaaa", "bbbbbb", "cc"}, 5, {1, 1, 1}},
        {{"aaaaaa", "bbbbbb", "cc"}, -3, {1, 1, 1}},
    };
    // Every case has one row of empty cells, so the natural widths come from the headers alone.
    for (const auto& c : cases) {
        Fixture f(c.headers, {{"", "", ""}});
        f.table.pack(c.target);
        EXPECT_EQ(f.widths(), c.expected) << "target " << c.target;
        // Only targets the table can reach must match the total. With Modern borders, three
        // columns of width 1 still take 3 + 6 + 4 = 13 cells, so targets 5 and -3 stay above it.
        if (c.target >= 10) {
            EXPECT_EQ(f.table.total_width(), c.target);
        }
    }
}

// This is a reference model: it replays the fitting one cell at a time on random headers and
// compares the result with `pack(target)`.
TEST(Widths, PackMatchesOneCellAtATime) {
    // The fitting is computed in one step; it must agree with narrowing the
    // widest column (never below its widest character) or widening the
    // narrowest one, one cell at a time.
    std::mt19937 rng(7);
    for (int round = 0; round < 300; ++round) {
        std::size_t n = 1 + rng() % 6;
        std::vector<std::string> headers;
        Widths natural, least;
        for (std::size_t i = 0; i < n; ++i) {
            bool wide = rng() % 3 == 0;
            std::size_t chars = rng() % 7;
            std::string h;
            for (std::size_t k = 0; k < chars; ++k) h += wide ? "日" : "x";
            headers.push_back(h);
            // The natural width counts two cells per wide character, so three "日" give 6.
            natural.push_back(static_cast<std::int32_t>(chars * (wide ? 2 : 1)));
            // A column cannot shrink below its widest character. That is 2 for a non-empty wide
            // header, and 1 otherwise, even for an empty header.
            least.push_back(wide && chars > 0 ? 2 : 1);
        }
        Fixture f(headers, {Rows::value_type(n, "")});
        f.table.pack();
        ASSERT_EQ(f.widths(), natural);
        std::int32_t total = f.table.total_width();
        auto target = static_cast<std::int32_t>(rng() % 80);
        Widths w = natural;
        // `floor` is the total once every column is at its least width, the smallest total
        // shrinking can reach.
        std::int32_t floor = total;
        for (std::size_t i = 0; i < n; ++i) floor -= w[i] - least[i];
        if (total > target) {
            // Shrinking stops at whichever is larger, the floor or the target. Because of `>=`,
            // the last of the equally widest shrinkable columns loses each cell.
            for (std::int32_t k = 0; k < total - std::max(floor, target); ++k) {
                std::optional<std::size_t> best;
                for (std::size_t i = 0; i < n; ++i)
                    if (w[i] > least[i] && (!best || w[i] >= w[*best])) best = i;
                if (best) --w[*best];
            }
        } else {
            // Widening has no ceiling. Because of `<=`, the last of the equally narrowest columns
            // gains each cell. For natural widths {3, 5, 3} and target 22, one step gives {3, 5,
            // 4}.
            for (std::int32_t k = 0; k < target - total; ++k) {
                std::size_t best = 0;
                for (std::size_t i = 0; i < n; ++i)
                    if (w[i] <= w[best]) best = i;
                ++w[best];
            }
        }
        f.table.pack(target);
        ASSERT_EQ(f.widths(), w) << "round " << round << " target " << target;
    }
}
