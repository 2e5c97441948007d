// Whole tables: presets, rules, headings, groups, alignment, fitting to a
// width, wide characters and styled cells.
#include <gtest/gtest.h>

#include "quadra/styled.hpp"
#include "test_support.hpp"
#include "util/strings.hpp"

using namespace QuadraTest;
using Quadra::Border;
using J = Quadra::Justify;
using P = Border::PreSet;

namespace {

Quadra::TableOptions with(P preset, std::function<void(Quadra::TableOptions&)> set) {
    auto o = plain(preset);
    set(o);
    return o;
}

std::string column_text(std::string text) { return text; }

}  // namespace

TEST(Render, EveryPreset) {
    struct Case {
        P preset;
        std::string expected;
    } cases[] = {
        {P::AsciiGrid,
         lines({"+---+-----+", "| a | bb  |", "+---+-----+", "| x | yyy |", "|   |     |", "+---+-----+"})},
        {P::AsciiRules, lines({"--- -----", " a   bb  ", "--- -----", " x   yyy ", "         ", "--- -----"})},
        {P::ModernRules, lines({"─── ─────", " a   bb  ", "─── ─────", " x   yyy ", "         ", "─── ─────"})},
        {P::MarkdownPipes, lines({"| a | bb  |", "|---|-----|", "| x | yyy |", "|   |     |"})},
        {P::Modern, lines({"┌───┬─────┐", "│ a │ bb  │", "├───┼─────┤", "│ x │ yyy │", "│   │     │", "└───┴─────┘"})},
        {P::Rounded, lines({"╭───┬─────╮", "│ a : bb  │", "├---┼-----┤", "│ x : yyy │", "│   :     │", "╰───┴─────╯"})},
        {P::NoBorder, lines({" a  bb  ", " x  yyy ", "        "})},
        {P::Spaces, lines({"           ", "  a   bb   ", "           ", "  x   yyy  ", "           ", "           "})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(render({"a", "bb"}, {{"x", "yyy"}, {"", ""}}, plain(c.preset)), c.expected)
            << Border::definition(c.preset);
}

TEST(Render, RowsRulesAndRepeatedHeaders) {
    Rows five{{"0"}, {"1"}, {"2"}, {"3"}, {"4"}};
    struct Case {
        const char* name;
        Quadra::TableOptions options;
        Rows rows;
        std::string expected;
    } cases[] = {
        {"no header",
         with(P::Modern, [](auto& o) { o.header_frequency.reset(); }),
         {{"x"}, {"z"}},
         lines({"┌───┐", "│ x │", "│ z │", "└───┘"})},
        {"header every 2 rows, divider every row",
         with(P::Modern,
              [](auto& o) {
                  o.header_frequency = 2;
                  o.row_divider_frequency = 1;
              }),
         five,
         lines({"┌───┐", "│ h │", "├───┤", "│ 0 │", "├───┤", "│ 1 │", "├───┤", "│ h │", "├───┤", "│ 2 │", "├───┤",
                "│ 3 │", "├───┤", "│ h │", "├───┤", "│ 4 │", "└───┘"})},
        {"divider every 2 rows", with(P::Modern, [](auto& o) { o.row_divider_frequency = 2; }), five,
         lines({"┌───┐", "│ h │", "├───┤", "│ 0 │", "│ 1 │", "├───┤", "│ 2 │", "│ 3 │", "├───┤", "│ 4 │", "└───┘"})},
        {"hidden headers",
         with(P::Modern, [](auto& o) { o.hide_headers = true; }),
         {{"x"}},
         lines({"┌───┐", "│ x │", "└───┘"})},
        {"no closing rule",
         with(P::Modern, [](auto& o) { o.skip_last_rule = true; }),
         {{"x"}},
         lines({"┌───┐", "│ h │", "├───┤", "│ x │"})},
        {"no rows", plain(P::Modern), {}, lines({"┌───┐", "│ h │", "└───┘"})},
        {"no rows, no header", with(P::Modern, [](auto& o) { o.hide_headers = true; }), {}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(render({"h"}, c.rows, c.options), c.expected) << c.name;
}

TEST(Render, HeadingsAndFooters) {
    using Frame = Quadra::Heading::Frame;
    struct Case {
        const char* name;
        Quadra::TableOptions options;
        Rows rows;
        std::string expected;
    } cases[] = {
        {"framed title, loose subtitle",
         with(P::Modern,
              [](auto& o) {
                  o.title.value = std::string("Title");
                  o.title.frame = Frame{};
                  o.subtitle.value = std::string("sub");
              }),
         {{"0", "1"}},
         lines({"┌───────────┐", "│   Title   │", "└───────────┘", "     sub     ", "┌─────┬─────┐", "│ col │ two │",
                "├─────┼─────┤", "│ 0   │ 1   │", "└─────┴─────┘"})},
        {"loose title",
         with(P::Modern, [](auto& o) { o.title.value = std::string("Title"); }),
         {{"0", "1"}},
         lines({"    Title    ", "┌─────┬─────┐", "│ col │ two │", "├─────┼─────┤", "│ 0   │ 1   │", "└─────┴─────┘"})},
        {"framed title with blank lines after",
         with(P::Modern,
              [](auto& o) {
                  o.title.value = std::string("T");
                  o.title.frame = Frame{0, 2};
                  o.title.alignment = J::Left;
              }),
         {{"0", "1"}},
         lines({"┌───────────┐", "│ T         │", "└───────────┘", "", "┌─────┬─────┐", "│ col │ two │",
                "├─────┼─────┤", "│ 0   │ 1   │", "└─────┴─────┘"})},
        {"framed footer with page numbers and filler",
         with(P::Modern,
              [](auto& o) {
                  o.header_frequency = 2;
                  o.footer.value = std::string("p%d");
                  o.footer.frame = Frame{};
              }),
         {{"0", "a"}, {"1", "b"}, {"2", "c"}},
         lines({"┌─────┬─────┐", "│ col │ two │", "├─────┼─────┤", "│ 0   │ a   │", "│ 1   │ b   │", "├─────┴─────┤",
                "│     p1    │", "├─────┬─────┤", "│ col │ two │", "├─────┼─────┤", "│ 2   │ c   │", "│     │     │",
                "├─────┴─────┤", "│     p2    │", "└───────────┘"})},
        {"loose footer: '%' by hand, field width, CR LF, page break",
         with(P::Modern,
              [](auto& o) {
                  o.footer.value = std::string("100% %s %3d%%\r\nend\n");
                  o.footer.page_break = true;
              }),
         {{"0", "1"}},
         lines({"┌─────┬─────┐", "│ col │ two │", "├─────┼─────┤", "│ 0   │ 1   │", "└─────┴─────┘", "     100%    ",
                "   %s   1%%  ", "     end     \f"})},
    };
    for (const auto& c : cases) EXPECT_EQ(render({"col", "two"}, c.rows, c.options), c.expected) << c.name;
}

TEST(Render, Groups) {
    Quadra::Table t({{"1", "2", "3", "4"}}, plain(P::Modern));
    for (std::int32_t i = 0; i < 4; ++i)
        t.add_column("c" + std::to_string(i), [i](const auto& r, std::int32_t) { return Quadra::extract_text(r, i); });
    // Groups take the columns added since the previous group; the columns
    // after the last group get an automatic group with an empty cell.
    Quadra::Table g({{"1", "2", "3", "4"}}, plain(P::Modern));
    for (std::int32_t i = 0; i < 4; ++i) {
        g.add_column("c" + std::to_string(i), [i](const auto& r, std::int32_t) { return Quadra::extract_text(r, i); });
        if (i == 1) g.add_group("Pair");
    }
    g.pack();
    EXPECT_EQ(g.to_s(),
              lines({"┌─────────┬─────────┐", "│   Pair  │         │", "├────┬────┼────┬────┤", "│ c0 │ c1 │ c2 │ c3 │",
                     "├────┼────┼────┼────┤", "│ 1  │ 2  │ 3  │ 4  │", "└────┴────┴────┴────┘"}));
    EXPECT_EQ(g.group_count(), 2u);
    EXPECT_THROW(g.add_group("Pair"), Quadra::Error::DuplicateLabel);
    Quadra::Table empty({}, plain(P::Modern));
    EXPECT_THROW(empty.add_group("G"), Quadra::Error::GroupEmpty);
}

TEST(Render, AlignmentOfHeaderAndBody) {
    struct Case {
        J align;
        std::string expected;
    } cases[] = {
        {J::Left, lines({"┌────────┐", "│ head   │", "│ x      │", "│ abcdef │"})},
        {J::Center, lines({"┌────────┐", "│  head  │", "│    x   │", "│ abcdef │"})},
        {J::Right, lines({"┌────────┐", "│   head │", "│      x │", "│ abcdef │"})},
    };
    for (const auto& c : cases) {
        auto o = with(P::Modern, [](auto& options) { options.header_frequency.reset(); });
        // Header shown as a first body row keeps the test about alignment.
        EXPECT_EQ(render({"h"}, {{"head"}, {"x"}, {"abcdef"}}, o, std::nullopt, {c.align}).substr(0, c.expected.size()),
                  c.expected);
    }
}

TEST(Render, PackedToTheRoom) {
    Rows rows = {{"Widget", "A small widget used for testing tables", "3"},
                 {"日本語", "Wide characters 🎉 take two cells", "12"}};
    std::vector<J> align{J::Center, J::Left, J::Right};
    struct Case {
        std::optional<int> target;
        std::string expected;
    } cases[] = {
        {std::nullopt, lines({"┌────────┬────────────────────────────────────────┬─────┐",
                              "│  Name  │ Description                            │ Qty │",
                              "├────────┼────────────────────────────────────────┼─────┤",
                              "│ Widget │ A small widget used for testing tables │   3 │",
                              "│ 日本語 │ Wide characters 🎉 take two cells      │  12 │",
                              "└────────┴────────────────────────────────────────┴─────┘"})},
        {20, lines({"┌──────┬─────┬─────┐", "│ Name │ Des │ Qty │", "│      │ cri │     │", "│      │ pti │     │",
                    "│      │ on  │     │", "├──────┼─────┼─────┤", "│ Widg │ A   │   3 │", "│  et  │ sma │     │",
                    "│      │ ll  │     │", "│      │ wid │     │", "│      │ get │     │", "│      │ use │     │",
                    "│      │ d   │     │", "│      │ for │     │", "│      │ tes │     │", "│      │ tin │     │",
                    "│      │ g   │     │", "│      │ tab │     │", "│      │ les │     │", "│ 日本 │ Wid │  12 │",
                    "│  語  │ e   │     │", "│      │ cha │     │", "│      │ rac │     │", "│      │ ter │     │",
                    "│      │ s   │     │", "│      │ 🎉  │     │",  "│      │ tak │     │", "│      │ e   │     │",
                    "│      │ two │     │", "│      │ cel │     │", "│      │ ls  │     │", "└──────┴─────┴─────┘"})},
        {40, lines({"┌────────┬───────────────────────┬─────┐", "│  Name  │ Description           │ Qty │",
                    "├────────┼───────────────────────┼─────┤", "│ Widget │ A small widget used   │   3 │",
                    "│        │ for testing tables    │     │", "│ 日本語 │ Wide characters 🎉    │  12 │",
                    "│        │ take two cells        │     │", "└────────┴───────────────────────┴─────┘"})},
        {80, lines({"┌──────────────────┬────────────────────────────────────────┬──────────────────┐",
                    "│       Name       │ Description                            │              Qty │",
                    "├──────────────────┼────────────────────────────────────────┼──────────────────┤",
                    "│      Widget      │ A small widget used for testing tables │                3 │",
                    "│      日本語      │ Wide characters 🎉 take two cells      │               12 │",
                    "└──────────────────┴────────────────────────────────────────┴──────────────────┘"})},
        {120, lines({"┌──────────────────────────────────────┬────────────────────────────────────────┬"
                     "──────────────────────────────────────┐",
                     "│                 Name                 │ Description                            │"
                     "                                  Qty │",
                     "├──────────────────────────────────────┼────────────────────────────────────────┼"
                     "──────────────────────────────────────┤",
                     "│                Widget                │ A small widget used for testing tables │"
                     "                                    3 │",
                     "│                日本語                │ Wide characters 🎉 take two cells      │"
                     "                                   12 │",
                     "└──────────────────────────────────────┴────────────────────────────────────────┴"
                     "──────────────────────────────────────┘"})},
    };
    for (const auto& c : cases) {
        std::string text = render({"Name", "Description", "Qty"}, rows, plain(P::Modern), c.target, align);
        EXPECT_EQ(text, c.expected) << "target " << c.target.value_or(0);
        if (!c.target) continue;
        for (auto line : Util::split(text, '\n'))
            EXPECT_EQ(Quadra::Styled::width(line), static_cast<std::size_t>(*c.target));
    }
}

TEST(Render, WiderThanTheRoomStopsAtOneCharacterPerColumn) {
    // The columns need at least 3 + 3 + 4 cells (the last holds two-cell
    // characters, which are never squeezed into one cell); at 8 the table
    // stops there and every character stands on its own line.
    EXPECT_EQ(render({"ab", "c", "日"}, {{"xy", "z", "本"}}, plain(P::Modern), 8),
              lines({"┌───┬───┬────┐", "│ a │ c │ 日 │", "│ b │   │    │", "├───┼───┼────┤", "│ x │ z │ 本 │",
                     "│ y │   │    │", "└───┴───┴────┘"}));
    // Narrowing skips a column that is down to its widest character.
    EXPECT_EQ(
        render({"日本語", "abc"}, {{"日", "x"}}, plain(P::Modern), 9),
        lines({"┌────┬───┐", "│ 日 │ a │", "│ 本 │ b │", "│ 語 │ c │", "├────┼───┤", "│ 日 │ x │", "└────┴───┘"}));
}

TEST(Render, RowsCutToBodyWrapShowTheIndicator) {
    auto o = with(P::Modern, [](auto& options) { options.body_wrap = 2; });
    EXPECT_EQ(render({"a", "b"}, {{"one two three four", "x"}}, o, 14),
              lines({"┌────────┬───┐", "│ a      │ b │", "├────────┼───┤", "│ one    │ x │", "│ two   ~│   │",
                     "└────────┴───┘"}));
}

TEST(Render, CutCellsStyleTheirIndicatorWhenStylingIsOn) {
    // Header and body rows cut to one line: the indicator goes through the
    // cell's styler like its text.
    auto o = with(P::Modern, [](auto& options) {
        options.body_wrap = 1;
        options.header_wrap = 1;
        options.styling = true;
        options.body_styler =
            Quadra::CellStyler(Quadra::CellStyler::Text([](const std::string& s) { return "[" + s + "]"; }));
        options.header_styler =
            Quadra::CellStyler(Quadra::CellStyler::Text([](const std::string& s) { return "<" + s + ">"; }));
    });
    EXPECT_EQ(render({"h i", "b"}, {{"one two", "x"}}, o, 10),
              lines({"┌────┬───┐", "│ <h> <~>│ <b> │", "├────┼───┤", "│ [on][~]│ [x] │", "└────┴───┘"}));
}

TEST(Render, PlainTextCellsMatchFormattedOnes) {
    // Unstyled text under the default formatter is laid out without making
    // cells; a formatter of its own (the same text) goes through the cells.
    // Both must draw the same table: fitting, wrapped, blank, padded,
    // non-ASCII and control-character texts, in every justification.
    // Rows of plain texts only (long ones, kept outside the value) and rows
    // that turn out not to be plain at a later cell.
    const Rows rows = {{"a", "  b  ", "cc dd ee ff", ""},
                       {"a long plain text", "another long one", "and a third text", "the last long text"},
                       {"   ", "日本", "x\ty", "a very long word"},
                       {"é", "\x1b[1mb\x1b[22m", "z", "  q"},
                       {"p", "q", "r", "日本"}};
    const std::vector<std::string> headers = {"h1", " head two ", "", "日"};
    auto identity = Quadra::CellFormatter(Quadra::CellFormatter::Value([](const Quadra::CellType& v) {
        return Quadra::DEFAULT_FORMATTER(v);
    }));
    // Rows with rules, repeated headers or footers between them, or none.
    const std::function<void(Quadra::TableOptions&)> around[] = {
        [](auto&) {},
        [](auto& o) { o.row_divider_frequency = 2; },
        [](auto& o) { o.header_frequency = 2; },
        [](auto& o) {
            o.header_frequency = 3;
            o.footer.value = Quadra::CellType(std::string("page %d"));
        },
    };
    for (const auto& set : around)
        for (J j : {J::Left, J::Center, J::Right})
            for (std::optional<int> target : {std::optional<int>(), std::optional<int>(24), std::optional<int>(60)}) {
                std::vector<J> align(headers.size(), j);
                auto own = with(P::Modern, set);
                own.header_formatter = identity;
                own.body_formatter = identity;
                EXPECT_EQ(render(headers, rows, with(P::Modern, set), target, align),
                          render(headers, rows, own, target, align))
                    << static_cast<int>(j) << " " << target.value_or(0);
            }
}

TEST(Render, StyledCellsKeepTheBordersInLine) {
    const std::string b = "\x1b[1m", nb = "\x1b[22m";
    // A bold phrase in a narrow column: every line is bold on its own and the
    // borders line up as for plain text.
    std::string text = render({"h", "n"}, {{b + "bold words" + nb, "1"}, {"plain", "2"}}, plain(P::Modern), 13);
    EXPECT_EQ(text, lines({"┌───────┬───┐", "│ h     │ n │", "├───────┼───┤", "│ " + b + "bold" + nb + "  │ 1 │",
                           "│ " + b + "words" + nb + " │   │", "│ plain │ 2 │", "└───────┴───┘"}));
}

// A line of a cell is drawn after the padding or border before it, and the
// table's lines are measured whole: an emoji selector at the start of a cell
// widens that character there, and the cell must be measured so too, or its
// row's border moves. Joined and tinted emoji count alike, styled or not.
TEST(Render, CellsBeginningWithASelectorKeepTheBordersInLine) {
    const std::string b = "\x1b[1m", nb = "\x1b[22m", sel = "\uFE0F";
    const std::string cells[] = {sel + "x",          "x" + sel,        b + sel + "x" + nb, b + " " + sel + "x" + nb,
                                 "a\n" + sel + "x", sel,              "\U0001F468\u200D\U0001F469",
                                 b + "\U0001F468\u200D\U0001F469" + nb, b + "\U0001F44D\U0001F3FD" + nb,
                                 "aaaa " + sel + "bb"};
    for (const std::string& cell : cells)
        for (const P preset : {P::Modern, P::MarkdownPipes, P::NoBorder})
            for (const std::optional<int> target : {std::optional<int>(), std::optional<int>(11)}) {
                const std::string text = render({"h", "k"}, {{cell, "y"}, {"zzzzz", "y"}}, plain(preset), target);
                const auto rows = Util::split(text, '\n');
                for (const auto& row : rows)
                    EXPECT_EQ(Quadra::Styled::width(row), Quadra::Styled::width(rows.front()))
                        << cell << " preset " << static_cast<int>(preset) << "\n" << text;
            }
    EXPECT_EQ(render({"h"}, {{sel + "x"}}, plain(P::Modern)),
              lines({"┌────┐", "│ h  │", "├────┤", "│ " + sel + "x │", "└────┘"}));
    EXPECT_EQ(Quadra::Styled::cell_line_width(sel + "x"), 2u);
    EXPECT_EQ(Quadra::Styled::cell_line_width(b + sel + nb), 1u);
    EXPECT_EQ(Quadra::Styled::width(sel + "x"), 1u);  // alone, it widens nothing
}

// Packed narrow, a column stops at its widest cluster, and every line of
// its cells must then fit it as drawn: a selector that opens a cell line
// widens the padding before it, also where a line break or wrapping puts
// it first, and where malformed UTF-8 before it is drawn as U+FFFD. Marks,
// joined emoji and wide characters at a wrap point keep the borders in
// line too. The lines are measured as a terminal draws them.
TEST(Render, NarrowColumnsHoldTheirCellsAsDrawn) {
    const std::string b = "\x1b[1m", nb = "\x1b[22m", sel = "\uFE0F";
    const std::string cells[] = {
        sel + "\u4E2D",                         // selector before a wide character
        sel + "ab cd",                          // before a word
        b + sel + "\u4E2D" + nb,                // styled
        "x\n" + sel + "\u4E2D",                 // opening the cell's second line
        "\xFF" + sel,                           // after a malformed byte
        "\u0301ab \u0301\u4E2D",                // marks first
        "\U0001F468\u200D\U0001F469 \U0001F44D\U0001F3FD z",  // joined and tinted emoji
        "a\u4E2Db\u4E2D\u4E2Dc",                // wide characters at the wrap points
        sel + sel + "xy",                       // two selectors
        "\U0001F469\U0001F44D\U0001F3FD\U0001F468\u200D\U0001F469\U0001F44D",  // a run of emoji
    };
    for (const J justify : {J::Left, J::Right})
        for (const P preset : {P::Modern, P::MarkdownPipes}) {
            const std::vector<std::string> headers = {"h", "k"};
            const Rows rows = {{cells[0], cells[1]}, {cells[2], cells[3]}, {cells[4], cells[5]},
                               {cells[6], cells[7]}, {cells[8], cells[9]}};
            // Every column at its narrowest: the least width the table packs to.
            const std::string narrowest = render(headers, rows, plain(preset), 1, {justify, justify});
            const std::size_t least = Quadra::Styled::width(Util::split(narrowest, '\n').front());
            for (int target = 1; target <= 24; ++target) {
                const std::string text = render(headers, rows, plain(preset), target, {justify, justify});
                const auto lines = Util::split(text, '\n');
                const std::size_t drawn = Quadra::Styled::width(lines.front());
                EXPECT_LE(drawn, std::max<std::size_t>(least, static_cast<std::size_t>(target))) << text;
                for (const auto& line : lines)
                    EXPECT_EQ(Quadra::Styled::width(line), drawn) << "target " << target << "\n" << text;
            }
        }
    // A selector opening a cell is a cluster of its own, one cell wide
    // there: at the narrowest it takes a line of its own.
    EXPECT_EQ(render({"h"}, {{sel + "\u4E2D"}}, plain(P::Modern), 1),
              lines({"┌────┐", "│ h  │", "├────┤", "│ " + sel + "  │", "│ \u4E2D │", "└────┘"}));
    EXPECT_EQ(render({"h"}, {{sel + "ab"}}, plain(P::Modern), 1),
              lines({"┌───┐", "│ h │", "├───┤", "│ " + sel + " │", "│ a │", "│ b │", "└───┘"}));
    // A run of emoji is cut between them, as it is drawn; those joined by
    // U+200D stay together.
    EXPECT_EQ(render({"h"}, {{cells[9]}}, plain(P::Modern), 1),
              lines({"┌────┐", "│ h  │", "├────┤", "│ \U0001F469 │", "│ \U0001F44D\U0001F3FD │",
                     "│ \U0001F468\u200D\U0001F469 │", "│ \U0001F44D │", "└────┘"}));
    EXPECT_EQ(render({"h"}, {{sel + "ab"}}, plain(P::Modern), 6),
              lines({"┌────┐", "│ h  │", "├────┤", "│ " + sel + "a │", "│ b  │", "└────┘"}));
}

TEST(Render, StylersRunOnlyWhenStylingIsOn) {
    auto styled = [](bool on) {
        Quadra::TableOptions o;
        o.border = Border(P::Modern, [](const std::string& s) { return "<" + s + ">"; });
        o.styling = on;
        o.body_styler =
            Quadra::CellStyler(Quadra::CellStyler::Text([](const std::string& s) { return "[" + s + "]"; }));
        return render({"h"}, {{"x"}}, o);
    };
    EXPECT_EQ(styled(false), lines({"┌───┐", "│ h │", "├───┤", "│ x │", "└───┘"}));
    EXPECT_EQ(styled(true), lines({"<┌───┐>", "<│> h <│>", "<├───┤>", "<│> [x] <│>", "<└───┘>"}));
}

TEST(Render, ColumnSelectionLastsOneRendering) {
    Quadra::Table t({{"1", "2", "3"}}, plain(P::MarkdownPipes));
    for (std::int32_t i = 0; i < 3; ++i)
        t.add_column(column_text("c" + std::to_string(i)),
                     [i](const auto& r, std::int32_t) { return Quadra::extract_text(r, i); });
    t.pack();
    t.select_columns({-1, 0}, true);
    EXPECT_EQ(t.to_s(), lines({"| c2 | c0 |", "|----|----|", "| 3  | 1  |"}));
    t.select_columns({2, 0}, false);
    EXPECT_EQ(t.to_s(), lines({"| c0 | c2 |", "|----|----|", "| 1  | 3  |"}));
    EXPECT_EQ(t.to_s(), lines({"| c0 | c1 | c2 |", "|----|----|----|", "| 1  | 2  | 3  |"}));
}

TEST(Render, RenderWithinNarrowsOnlyWhatDoesNotFit) {
    auto build = [] {
        auto t = std::make_unique<Quadra::Table>(Rows{{"alpha beta", "x"}}, plain(P::Modern));
        for (std::int32_t i = 0; i < 2; ++i)
            t->add_header_column(i == 0 ? "name" : "v",
                                 [i](const auto& r, std::int32_t) { return Quadra::extract_text(r, i); });
        return t;
    };
    const std::string natural = lines(
        {"┌────────────┬───┐", "│ name       │ v │", "├────────────┼───┤", "│ alpha beta │ x │", "└────────────┴───┘"});
    EXPECT_EQ(build()->render_within(std::nullopt), natural);
    EXPECT_EQ(build()->render_within(18), natural);
    EXPECT_EQ(build()->render_within(80), natural);  // never widened
    EXPECT_EQ(build()->render_within(14), lines({"┌────────┬───┐", "│ name   │ v │", "├────────┼───┤", "│ alpha  │ x │",
                                                 "│ beta   │   │", "└────────┴───┘"}));
}

TEST(Render, RenderWithinPacksTooWideTablesLikeDrawingThemFirst) {
    // The frame's width decides without drawing the natural table; the
    // result must be what drawing it and checking every line gives.
    const Rows bodies[] = {
        {{"alpha beta gamma", "x"}, {"", "\u65E5\u672C\u8A9E \u65E5\u672C"}},
        {{"a", ""}, {"\u26A0\uFE0F wide", "multi\nline cell"}},
        {{"", ""}},
        {},  // a header row alone
    };
    const P presets[] = {P::Modern, P::AsciiGrid, P::Rounded, P::MarkdownPipes, P::NoBorder, P::Spaces};
    const std::function<void(Quadra::TableOptions&)> headers[] = {
        [](auto&) {},
        [](auto& o) { o.hide_headers = true; },
        [](auto& o) { o.header_frequency.reset(); },
        // A text that depends on the width it is formatted to.
        [](auto& o) {
            o.body_formatter =
                Quadra::CellFormatter(Quadra::CellFormatter::ValueWidth([](const Quadra::CellType& v, std::int32_t w) {
                    return Quadra::DEFAULT_FORMATTER(v) + std::string(static_cast<std::size_t>(w % 3), '+');
                }));
        },
    };
    for (const Rows& body : bodies) {
        for (const auto& header : headers) {
            for (P preset : presets) {
                auto build = [&] {
                    auto t = std::make_unique<Quadra::Table>(body, with(preset, header));
                    for (std::int32_t i = 0; i < 2; ++i)
                        t->add_header_column(i == 0 ? "name" : "",
                                             [i](const auto& r, std::int32_t) { return Quadra::extract_text(r, i); });
                    return t;
                };
                for (int room = 1; room <= 40; ++room) {
                    auto reference = build();
                    reference->pack();
                    std::string expected = reference->to_s();
                    for (const auto& line : Util::split(expected, '\n'))
                        if (static_cast<int>(Quadra::Styled::width(line)) > room) {
                            reference->pack(room);
                            expected = reference->to_s();
                            break;
                        }
                    EXPECT_EQ(build()->render_within(room), expected) << "room " << room;
                    // Written after other text with a margin after each line
                    // feed, which the widths leave out.
                    std::string out = "before";
                    auto drawn = build();
                    drawn->write_within(room, out, "│ ");
                    EXPECT_EQ(out, "before" + Util::replace_all(expected, "\n", "\n│ ")) << "room " << room;
                    // Only a table that fits the room once packed is
                    // written, and then the same; else nothing at all.
                    const bool fits = drawn->total_width() <= room;
                    std::string only = "before";
                    EXPECT_EQ(build()->write_if_fits(room, only, "│ "), fits) << "room " << room;
                    EXPECT_EQ(only, fits ? out : "before") << "room " << room;
                }
            }
        }
    }
}

// Paddings and rules alone: no table of that many columns packs narrower,
// and one whose texts are all empty packs to exactly that, so a table
// written only if it fits is refused below it without being measured.
TEST(Render, LeastWidthIsWhatColumnsWithoutTextPackTo) {
    for (P preset : {P::Modern, P::AsciiGrid, P::MarkdownPipes, P::NoBorder, P::Spaces}) {
        for (std::size_t n : {1, 2, 7}) {
            const auto options = with(preset, [](auto& o) { o.left_padding = 2; });
            const std::int64_t least = Quadra::Table::least_width(options, n);
            auto build = [&](std::string text) {
                auto t = std::make_unique<Quadra::Table>(Rows{{}}, options);
                for (std::size_t i = 0; i < n; ++i)
                    t->add_header_column(text, [text](const auto&, std::int32_t) { return Quadra::CellType(text); });
                return t;
            };
            const auto room = static_cast<std::int32_t>(least);
            std::string out = "before";
            EXPECT_FALSE(build("")->write_if_fits(room - 1, out)) << Border::definition(preset) << " " << n;
            EXPECT_FALSE(build("wide text")->write_if_fits(room, out)) << Border::definition(preset) << " " << n;
            EXPECT_EQ(out, "before");
            auto empty = build("");
            EXPECT_TRUE(empty->write_if_fits(room, out)) << Border::definition(preset) << " " << n;
            EXPECT_EQ(empty->total_width(), least);
        }
    }
}

TEST(Render, MalformedTextIsShownAsReplacementCharacters) {
    EXPECT_EQ(render({"h"}, {{"a\xff"}}, plain(P::Modern)),
              lines({"┌────┐", "│ h  │", "├────┤", "│ a\uFFFD │", "└────┘"}));
}
