#include <gtest/gtest.h>

#include "sorrel/renderer.hpp"

using Sorrel::Node;
using T = Node::Type;

namespace {

// Records every call as "op+" / "op-" and writes what the test asks.
class Recorder : public Sorrel::Renderer {
public:
    using Renderer::Renderer;
    std::vector<std::string> calls;
    std::string emit;

#define OP(name) \
    void name(Node&, bool entering) override { calls.push_back(std::string(#name) + (entering ? "+" : "-")); }
    OP(block_quote)
    OP(alert) OP(thematic_break) OP(code) OP(code_block) OP(emphasis) OP(footnote) OP(footnote_definition) OP(heading)
        OP(html_block) OP(html_inline) OP(image) OP(item) OP(line_break) OP(link) OP(list) OP(paragraph) OP(soft_break)
            OP(strikethrough) OP(strong) OP(table) OP(table_cell) OP(table_row)
#undef OP
                void text(Node& n, bool entering) override {
        calls.push_back(std::string(Node::type_name(n.type)) + (entering ? "+" : "-"));
        if (entering && n.type == T::Document) output_io += emit;
    }
};

}  // namespace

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
