#include <sorrel/renderer.hpp>

#include <sorrel/utils.hpp>

#include <chrono>
#include <iostream>

namespace Sorrel {

void Renderer::dispatch(Node& n, bool e) {
    using T = Node::Type;
    switch (n.type) {
        case T::BlockQuote: block_quote(n, e); break;
        case T::Alert: alert(n, e); break;
        case T::ThematicBreak: thematic_break(n, e); break;
        case T::Code: code(n, e); break;
        case T::CodeBlock: code_block(n, e); break;
        case T::Emphasis: emphasis(n, e); break;
        case T::Footnote: footnote(n, e); break;
        case T::FootnoteDefinition: footnote_definition(n, e); break;
        case T::Heading: heading(n, e); break;
        case T::HTMLBlock: html_block(n, e); break;
        case T::HTMLInline: html_inline(n, e); break;
        case T::Image: image(n, e); break;
        case T::Item: item(n, e); break;
        case T::LineBreak: line_break(n, e); break;
        case T::Link: link(n, e); break;
        case T::List: list(n, e); break;
        case T::Paragraph: paragraph(n, e); break;
        case T::SoftBreak: soft_break(n, e); break;
        case T::Strikethrough: strikethrough(n, e); break;
        case T::Strong: strong(n, e); break;
        case T::Table: table(n, e); break;
        case T::TableCell: table_cell(n, e); break;
        case T::TableRow: table_row(n, e); break;
        default: text(n, e); break;  // Text, Document and the custom kinds
    }
}

std::string Renderer::render(Node& document) {
    auto start = std::chrono::steady_clock::now();
    Node::Walker walker = document.walker();
    while (auto ev = walker.next()) dispatch(*ev->node, ev->entering);
    if (options_.time) {
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
        std::cout << Utils::timing_message("rendering", static_cast<double>(ns) / 1'000'000.0) << '\n';
    }
    std::string out = std::move(output_io_);
    output_io_.clear();
    if (!out.empty() && out.front() == '\n') out.erase(0, 1);
    return out;
}

}  // namespace Sorrel
