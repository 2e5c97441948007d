/*
 * Tests the helper state of TextRenderer through Probe, which exposes its protected members and
 * stubs every operation except `list`. It covers line prefixes after line feeds and the trailing
 * line feed count, capped at two. It also checks that appended_output recounts line feeds for text
 * written directly into output_io. Table cell capture, blank_line and the stack of list numbers
 * are tested as well. Each test uses a fresh Probe, so no state carries over between cases.
 */
#include <gtest/gtest.h>

#include "sorrel/text_renderer.hpp"

using Sorrel::Node;

namespace {

// Exposes the protected state; every operation but `list` writes nothing.
class Probe : public Sorrel::TextRenderer {
public:
    // Default options are enough, because only the helpers are exercised.
    Probe() : TextRenderer(Sorrel::Options{}) {}
    using TextRenderer::appended_output;
    using TextRenderer::begin_cell;
    using TextRenderer::blank_line;
    using TextRenderer::capture;
    using TextRenderer::end_cell;
    using TextRenderer::in_table_cell;
    using TextRenderer::list_number;
    using TextRenderer::list_numbers;
    using TextRenderer::newline_count;
    using TextRenderer::output_io;
    using TextRenderer::prefixes;
// The empty overrides keep all output under the test's control through output().
#define OP(name) \
    void name(Node&, bool) override {}
    OP(block_quote)
    OP(alert) OP(thematic_break) OP(code) OP(code_block) OP(emphasis) OP(footnote) OP(footnote_definition) OP(heading)
        OP(html_block) OP(html_inline) OP(image) OP(item) OP(line_break) OP(link) OP(paragraph) OP(soft_break)
            OP(strikethrough) OP(strong) OP(table) OP(table_cell) OP(table_row) OP(text)
#undef OP
};

}  // namespace

// The prefixes are joined and written after each line feed, never before the first line. So {"> ",
// "   "} turns "a\nb" into "a\n>    b".
TEST(TextRenderer, PrefixesFollowEveryLineFeed) {
    struct Case {
        std::vector<std::string> prefixes;
        std::string in, want;
    } cases[] = {
        {{"> ", "   "}, "a\nb", "a\n>    b"},
        {{"> "}, "\n\n", "\n> \n> "},
        {{}, "a\n\nb\n", "a\n\nb\n"},
    };
    for (const auto& c : cases) {
        Probe p;
        p.prefixes = c.prefixes;
        p.output(c.in);
        EXPECT_EQ(p.output_io, c.want);
    }
}

// The count follows the trailing line feeds across writes. "x\n" then "\n" gives 2, an empty write
// keeps 1, and "a\n\n" then "b" resets it to 0.
TEST(TextRenderer, NewlineCountCapsAtTwoAndAccumulates) {
    struct Case {
        std::vector<std::string> writes;
        int want;
    } cases[] = {
        {{"text\n\n\n"}, 2}, {{"text"}, 0}, {{"x\n", "\n"}, 2}, {{"x\n", ""}, 1}, {{"\n"}, 1}, {{"a\n\n", "b"}, 0},
    };
    for (const auto& c : cases) {
        Probe p;
        p.prefixes = {"  "};  // prefixes never count
        for (const auto& w : c.writes) p.output(w);
        EXPECT_EQ(p.newline_count, c.want) << testing::PrintToString(c.writes);
    }
}

TEST(TextRenderer, TextAppendedDirectlyCountsItsLineFeedsLikeOutput) {
    // A writer that appends to the output itself, the prefixes after each of
    // its line feeds, leaves the same count as output() of the bare text.
    const std::vector<std::string> prefix_sets[] = {{}, {"  "}, {"  ", "\u2502 "}};
    const std::string before[] = {"", "x", "x\n"};
    const std::string texts[] = {"", "a", "a\n", "a\n\n\n", "\n", "\n\n", "a\nb"};
    // Every combination of prefix set, earlier output and new text is checked, 63 in all.
    for (const auto& prefixes : prefix_sets) {
        for (const auto& b : before) {
            for (const auto& t : texts) {
                Probe written, appended;
                written.prefixes = prefixes;
                appended.prefixes = prefixes;
                written.output(b);
                appended.output(b);
                written.output(t);
                // from marks where the directly appended text begins in the output.
                const std::size_t from = appended.output_io.size();
                // The output written by output(), prefixes included, stands in for text appended
                // straight into output_io.
                appended.output_io = written.output_io;
                // Only the bytes from `from` on are recounted. For example, with "x\n" before and
                // an empty text, the count stays 1.
                appended.appended_output(from);
                EXPECT_EQ(appended.newline_count, written.newline_count)
                    << testing::PrintToString(prefixes) << " " << testing::PrintToString(b + "|" + t);
            }
        }
    }
}

// Outside a cell, capture returns false and the caller writes the text. Inside a cell, text is
// held until end_cell returns it, and nothing reaches output_io.
TEST(TextRenderer, CellCaptureHoldsTextUntilTheCellEnds) {
    Probe p;
    std::vector<std::string> alignments;
    Node header(Node::Type::TableCell), body(Node::Type::TableCell);
    header.set("heading", true);
    header.set("align", std::string("right"));
    body.set("align", std::string("left"));
    EXPECT_FALSE(p.capture("outside"));  // the caller writes it
    p.begin_cell(header, alignments);
    EXPECT_TRUE(p.in_table_cell());
    EXPECT_TRUE(p.capture("a "));
    EXPECT_TRUE(p.capture("b"));
    EXPECT_EQ(p.end_cell(), "a b");
    EXPECT_FALSE(p.in_table_cell());
    p.begin_cell(body, alignments);  // every cell starts empty
    EXPECT_EQ(p.end_cell(), "");
    EXPECT_EQ(p.output_io, "");
    // Only the heading cell added its align value. The body cell's "left" was not recorded.
    EXPECT_EQ(alignments, std::vector<std::string>{"right"});  // header cells only
}

// blank_line adds line feeds until there are two at the end. "text" gets two, "text\n" gets one
// and "text\n\n" gets none.
TEST(TextRenderer, BlankLineWritesOnlyTheMissingLineFeeds) {
    for (const char* before : {"text", "text\n", "text\n\n"}) {
        Probe p;
        p.output(before);
        p.blank_line();
        EXPECT_EQ(p.output_io, "text\n\n") << before;
    }
}

// Entering a list pushes its start minus one, so start 3 gives 2 and start 1 gives 0. Leaving pops
// it, which brings back the outer counter.
TEST(TextRenderer, NestedListsKeepTheirOwnCounters) {
    Probe p;
    Node outer(Node::Type::List), inner(Node::Type::List), broken(Node::Type::List);
    outer.set("start", 3);
    inner.set("start", 1);
    p.list(outer, true);
    EXPECT_EQ(p.list_numbers.back(), 2);
    p.list_numbers.back() += 1;  // an ordered item was written
    p.list(inner, true);
    EXPECT_EQ(p.list_numbers.back(), 0);
    p.list(inner, false);
    EXPECT_EQ(p.list_numbers.back(), 3);
    p.list(outer, false);
    EXPECT_TRUE(p.list_numbers.empty());
    // Once the stack is empty, list_number, leaving a list and entering a list with no "start" all
    // throw.
    EXPECT_THROW(p.list_number(), std::runtime_error);  // an item outside a list
    EXPECT_THROW(p.list(broken, true), std::runtime_error);
    EXPECT_THROW(p.list(outer, false), std::runtime_error);
}
