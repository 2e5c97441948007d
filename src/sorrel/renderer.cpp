#include "sorrel/renderer.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iostream>

#include "sorrel/utils.hpp"

namespace Sorrel {

void Renderer::dispatch(Node& node, bool entering) {
    using T = Node::Type;
    switch (node.type) {
        case T::BlockQuote:
            block_quote(node, entering);
            break;
        case T::Alert:
            alert(node, entering);
            break;
        case T::ThematicBreak:
            thematic_break(node, entering);
            break;
        case T::Code:
            code(node, entering);
            break;
        case T::CodeBlock:
            code_block(node, entering);
            break;
        case T::Emphasis:
            emphasis(node, entering);
            break;
        case T::Footnote:
            footnote(node, entering);
            break;
        case T::FootnoteDefinition:
            footnote_definition(node, entering);
            break;
        case T::Heading:
            heading(node, entering);
            break;
        case T::HTMLBlock:
            html_block(node, entering);
            break;
        case T::HTMLInline:
            html_inline(node, entering);
            break;
        case T::Image:
            image(node, entering);
            break;
        case T::Item:
            item(node, entering);
            break;
        case T::LineBreak:
            line_break(node, entering);
            break;
        case T::Link:
            link(node, entering);
            break;
        case T::List:
            list(node, entering);
            break;
        case T::Paragraph:
            paragraph(node, entering);
            break;
        case T::SoftBreak:
            soft_break(node, entering);
            break;
        case T::Strikethrough:
            strikethrough(node, entering);
            break;
        case T::Strong:
            strong(node, entering);
            break;
        case T::Table:
            table(node, entering);
            break;
        case T::TableCell:
            table_cell(node, entering);
            break;
        case T::TableRow:
            table_row(node, entering);
            break;
        default:
            text(node, entering);
            break;  // Text, Document, custom kinds
    }
}

void Renderer::walk(Node& root, const Sink* sink, bool timed) {
    // (The clock is read only when timing: a document rendered a block at a
    // time would otherwise read it for every block.)
    timed = timed && options.time;
    const auto started = timed ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();
    // Without a sink nothing is handed over before the end.
    const std::size_t piece = sink ? kPieceSize : SIZE_MAX;
    auto walker = root.walker();
    while (auto event = walker.next()) {
        // The next node is known before this one is rendered: asking for it
        // now overlaps its load (a cache miss, nearly always: a document's
        // nodes are far more than the cache holds) with the rendering.
        __builtin_prefetch(walker.peek());
        dispatch(*event->node, event->entering);
        if (output_io.size() >= piece) hand_over(*sink, false);
    }
    if (timed) {
        const auto ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started).count();
        std::cout << Utils::timing_message("rendering", static_cast<double>(ns) / 1'000'000.0) << "\n";
    }
}

std::string Renderer::render(Node& document, std::size_t size_hint) {
    output_io.reserve(size_hint);
    walk(document, nullptr);
    if (!output_io.empty() && output_io.front() == '\n') output_io.erase(0, 1);
    return std::move(output_io);
}

void Renderer::hand_over(const Sink& sink, bool all) {
    const std::size_t ready = all ? output_io.size() : std::min(release_output(), output_io.size());
    if (ready == 0) return;
    std::string_view piece(output_io.data(), ready);
    if (!handed_over_ && piece.front() == '\n') piece.remove_prefix(1);
    handed_over_ = true;
    if (!piece.empty()) sink(piece);
    // (The room is kept for the next piece.)
    if (ready == output_io.size())
        output_io.clear();
    else
        output_io.erase(0, ready);
}

void Renderer::render_to(Node& document, const Sink& sink, std::size_t size_hint) {
    handed_over_ = false;
    // A piece is handed over once it has grown past kPieceSize, by at most
    // what one node writes. (Room that is never written to costs no
    // memory.)
    output_io.reserve(std::max(kPieceSize + kPieceSize / 2, size_hint));
    walk(document, &sink);
    hand_over(sink, true);
}

void Renderer::render_block_to(Node& block, const Sink& sink) {
    if (output_io.capacity() < kPieceSize) output_io.reserve(kPieceSize + kPieceSize / 2);
    walk(block, &sink, false);
}

void Renderer::finish_blocks(const Sink& sink) { hand_over(sink, true); }

}  // namespace Sorrel
