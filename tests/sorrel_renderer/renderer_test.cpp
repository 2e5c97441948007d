/*
 * Tests the walk in Sorrel::Renderer, and how it removes a leading line feed, splits output into
 * pieces and reports timing. Recorder overrides every operation to log a call and, on request, to
 * write fixed strings into output_io. Tests compare its log and output against the base class
 * results. The walk test shows that the Document node and Text nodes both reach `text`. Childless
 * kinds get only an entering call, and their children are never visited.
 */
#include <gtest/gtest.h>

#include "sorrel/renderer.hpp"

using Sorrel::Node;
using T = Node::Type;

namespace {

// Records every call as "op+" / "op-" and writes what the test asks.
class Recorder : public Sorrel::Renderer {
public:
    using Renderer::Renderer;
    using Renderer::render_to;
    // Ordered log of calls: each entry is the operation name plus "+" for entering or "-" for
    // leaving.
    std::vector<std::string> calls;
    std::string emit;       // written when the document is entered
    std::string emit_text;  // written for every Text node

// Each generated override only logs. It writes nothing, so all output comes from `text`.
#define OP(name) \
    void name(Node&, bool entering) override { calls.push_back(std::string(#name) + (entering ? "+" : "-")); }
    OP(block_quote)
    OP(alert) OP(thematic_break) OP(code) OP(code_block) OP(emphasis) OP(footnote) OP(footnote_definition) OP(heading)
        OP(html_block) OP(html_inline) OP(image) OP(item) OP(line_break) OP(link) OP(list) OP(paragraph) OP(soft_break)
            OP(strikethrough) OP(strong) OP(table) OP(table_cell) OP(table_row)
#undef OP
                void text(Node& n, bool entering) override {
        // type_name is used because this one override receives both Document and Text nodes.
        calls.push_back(std::string(Node::type_name(n.type)) + (entering ? "+" : "-"));
        // Writing only on entering the Document puts emit once at the very start of the output.
        if (entering && n.type == T::Document) output_io += emit;
        // There is no check on entering, because the walk gives Text nodes only an entering call.
        if (n.type == T::Text) output_io += emit_text;
    }
};

}  // namespace

// The expected log has no "code-", no "Text-" and nothing for "hidden". The code node is entered,
// but its child is skipped.
TEST(Renderer, WalkCallsOneOperationPerKind) {
    Node doc(T::Document);
    auto para = Node::make(T::Paragraph);
    para->append_child(Node::make_text("a"));
    auto code = Node::make(T::Code);
    code->append_child(Node::make_text("hidden"));  // leaf kinds keep children unvisited
    para->append_child(std::move(code));
    doc.append_child(std::move(para));
    doc.append_child(Node::make(T::Paragraph));
    Recorder r{Sorrel::Options{}};
    r.render(doc);
    EXPECT_EQ(r.calls, (std::vector<std::string>{"Document+", "paragraph+", "Text+", "code+", "paragraph-",
                                                 "paragraph+", "paragraph-", "Document-"}));
}

// Only one line feed goes. For example, "\n\nabc" yields "\nabc", and empty output stays empty.
TEST(Renderer, RemovesOneLeadingLineFeedOnly) {
    struct Case {
        std::string out, want;
    } cases[] = {{"", ""}, {"\n\nabc", "\nabc"}, {"abc\ndef", "abc\ndef"}, {"\nx", "x"}};
    for (const auto& c : cases) {
        Node doc(T::Document);
        Recorder r{Sorrel::Options{}};
        r.emit = c.out;
        EXPECT_EQ(r.render(doc), c.want);
    }
}

TEST(Renderer, RenderToHandsOverWhatRenderReturnsInPieces) {
    // Small outputs arrive as one piece (none when empty) that lost its
    // leading line feed; a large one arrives in several pieces whose first
    // only lost it, each handed over once it has grown past a piece.
    struct Case {
        std::string emit, emit_text;
        int texts;
    } cases[] = {{"", "", 0},       {"\n\nabc", "", 0},          {"\nx", "", 0},
                 {"\n", "\n", 3}, {"\nhead", "line\n", 100000}, {"", std::string(70000, 'w'), 3}};
    for (const auto& c : cases) {
        Node doc(T::Document);
        for (int i = 0; i < c.texts; ++i) doc.append_child(Node::make_text("t"));
        Recorder whole{Sorrel::Options{}}, streamed{Sorrel::Options{}};
        whole.emit = streamed.emit = c.emit;
        whole.emit_text = streamed.emit_text = c.emit_text;
        std::vector<std::string> pieces;
        streamed.render_to(doc, [&](std::string_view piece) { pieces.emplace_back(piece); });
        std::string joined;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            EXPECT_FALSE(pieces[i].empty());
            // Every piece but the last must reach kPieceSize. The first piece is credited one byte
            // for the line feed removed from it.
            if (i + 1 < pieces.size()) {
                EXPECT_GE(pieces[i].size() + (i == 0 ? 1 : 0), Sorrel::Renderer::kPieceSize);
            }
            // A piece is handed over once it grows past the size, so it can overshoot by at most
            // one write of emit or emit_text.
            EXPECT_LT(pieces[i].size(), Sorrel::Renderer::kPieceSize + c.emit.size() + c.emit_text.size());
            joined += pieces[i];
        }
        const std::string want = whole.render(doc);
        EXPECT_EQ(joined, want) << c.texts;
        // Splitting must happen exactly when the whole output is larger than one piece plus one
        // Text write.
        EXPECT_EQ(pieces.size() > 1, want.size() > Sorrel::Renderer::kPieceSize + c.emit_text.size()) << c.texts;
    }
}

// With Options::time set, the rendered string is returned unchanged. A line beginning "rendering:
// " and ending "ms\n" goes to stdout.
TEST(Renderer, TimingLineGoesToStandardOutput) {
    Node doc(T::Document);
    Sorrel::Options o;
    o.time = true;
    Recorder r{o};
    r.emit = "x";
    testing::internal::CaptureStdout();
    EXPECT_EQ(r.render(doc), "x");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("rendering: ", 0), 0u) << out;
    EXPECT_EQ(out.substr(out.size() - 3), "ms\n");
}
