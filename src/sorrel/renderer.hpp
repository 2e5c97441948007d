#pragma once
// The base of every renderer: walks a document tree and calls one operation
// per node kind. Container kinds get an entering and a leaving call, every
// other kind one entering call (its children, if any, are not visited).
// `text` is also the fallback for Document, CustomBlock and CustomInLine.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include <sorrel/node.hpp>
#include <sorrel/options.hpp>

namespace Sorrel {

class Renderer {
public:
    explicit Renderer(Options opts) : options(std::move(opts)) {}
    virtual ~Renderer() = default;
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // Renders the document once; the result loses one line feed at its very
    // start (text renderers open every block with one).
    // `size_hint`: the bytes to give the output up front (about the
    // expected result's size), so it is not regrown and recopied as it fills.
    std::string render(Node& document, std::size_t size_hint = 0);

    using Sink = std::function<void(std::string_view)>;
    // The output of one rendering, in the pieces it is handed over in.
    static constexpr std::size_t kPieceSize = std::size_t{64} << 10;

    virtual void block_quote(Node& node, bool entering) = 0;
    virtual void alert(Node& node, bool entering) = 0;
    virtual void thematic_break(Node& node, bool entering) = 0;
    virtual void code(Node& node, bool entering) = 0;
    virtual void code_block(Node& node, bool entering) = 0;
    virtual void emphasis(Node& node, bool entering) = 0;
    virtual void footnote(Node& node, bool entering) = 0;
    virtual void footnote_definition(Node& node, bool entering) = 0;
    virtual void heading(Node& node, bool entering) = 0;
    virtual void html_block(Node& node, bool entering) = 0;
    virtual void html_inline(Node& node, bool entering) = 0;
    virtual void image(Node& node, bool entering) = 0;
    virtual void item(Node& node, bool entering) = 0;
    virtual void line_break(Node& node, bool entering) = 0;
    virtual void link(Node& node, bool entering) = 0;
    virtual void list(Node& node, bool entering) = 0;
    virtual void paragraph(Node& node, bool entering) = 0;
    virtual void soft_break(Node& node, bool entering) = 0;
    virtual void strikethrough(Node& node, bool entering) = 0;
    virtual void strong(Node& node, bool entering) = 0;
    virtual void table(Node& node, bool entering) = 0;
    virtual void table_cell(Node& node, bool entering) = 0;
    virtual void table_row(Node& node, bool entering) = 0;
    virtual void text(Node& node, bool entering) = 0;

protected:
    // Calls the operation that belongs to the node's kind.
    void dispatch(Node& node, bool entering) { dispatch_to(*this, node, entering); }
    // The same on `r`: through a renderer of a final class the calls are
    // direct (and may be inlined into the walk).
    template <class R>
    static void dispatch_to(R& r, Node& node, bool entering);
    // Renders the document like `render`, but hands the output to `sink` in
    // pieces of about kPieceSize bytes as it is written, so that it never
    // has to be held whole. Only for renderers that never change or read
    // back what they have handed over (subclasses make it public).
    // `size_hint` as for `render`: the room a piece may need (one that
    // cannot go before it ends may be as large as the whole).
    void render_to(Node& document, const Sink& sink, std::size_t size_hint = 0);
    // The same for a document handed over a top-level block at a time, in
    // order (Parser::Block::parse_borrowed_each): each call renders one
    // block, still under its document, and `finish_blocks` hands over what
    // is left. Together they write what render_to writes for the whole.
    void render_block_to(Node& block, const Sink& sink) { render_block_with(*this, block, sink); }
    void finish_blocks(const Sink& sink);
    // render_block_to through `r` (this renderer, as its own class).
    template <class R>
    void render_block_with(R& r, Node& block, const Sink& sink) {
        if (output_io.capacity() < kPieceSize) output_io.reserve(kPieceSize + kPieceSize / 2);
        walk_with(r, block, &sink);
    }
    // How many bytes at the start of output_io are final and may go to the
    // sink now; they are then taken out of output_io. A renderer that goes
    // back over what it wrote keeps the rest (by default all is final).
    virtual std::size_t release_output() { return output_io.size(); }

    Options options;
    std::string output_io;
    // Subclasses that avoid doubled line feeds record here what they last
    // appended; it starts as "\n".
    std::string last_output = "\n";

private:
    // Walks the document, handing output_io to `sink` (when there is one)
    // whenever it has grown past a piece.
    // `root` may also be one block of a document. Timed when the options
    // ask for it and `timed` is set.
    void walk(Node& root, const Sink* sink, bool timed = true);
    // The walk itself, calling the operations of `r` (this renderer).
    template <class R>
    void walk_with(R& r, Node& root, const Sink* sink) {
        // Without a sink nothing is handed over before the end.
        const std::size_t piece = sink ? kPieceSize : SIZE_MAX;
        auto walker = root.walker();
        while (auto event = walker.next()) {
            // The next node is known before this one is rendered: asking for
            // it now overlaps its load (a cache miss, nearly always: a
            // document's nodes are far more than the cache holds) with the
            // rendering.
            __builtin_prefetch(walker.peek());
            dispatch_to(r, *event->node, event->entering);
            if (output_io.size() >= piece) hand_over(*sink, false);
        }
    }
    // Hands what output_io holds that is final (all of it with `all`) to
    // the sink and takes it out; the first piece loses its leading line
    // feed as `render`'s result does.
    void hand_over(const Sink& sink, bool all);
    bool handed_over_ = false;
};

template <class R>
void Renderer::dispatch_to(R& r, Node& node, bool entering) {
    using T = Node::Type;
    switch (node.type) {
        case T::BlockQuote:
            r.block_quote(node, entering);
            break;
        case T::Alert:
            r.alert(node, entering);
            break;
        case T::ThematicBreak:
            r.thematic_break(node, entering);
            break;
        case T::Code:
            r.code(node, entering);
            break;
        case T::CodeBlock:
            r.code_block(node, entering);
            break;
        case T::Emphasis:
            r.emphasis(node, entering);
            break;
        case T::Footnote:
            r.footnote(node, entering);
            break;
        case T::FootnoteDefinition:
            r.footnote_definition(node, entering);
            break;
        case T::Heading:
            r.heading(node, entering);
            break;
        case T::HTMLBlock:
            r.html_block(node, entering);
            break;
        case T::HTMLInline:
            r.html_inline(node, entering);
            break;
        case T::Image:
            r.image(node, entering);
            break;
        case T::Item:
            r.item(node, entering);
            break;
        case T::LineBreak:
            r.line_break(node, entering);
            break;
        case T::Link:
            r.link(node, entering);
            break;
        case T::List:
            r.list(node, entering);
            break;
        case T::Paragraph:
            r.paragraph(node, entering);
            break;
        case T::SoftBreak:
            r.soft_break(node, entering);
            break;
        case T::Strikethrough:
            r.strikethrough(node, entering);
            break;
        case T::Strong:
            r.strong(node, entering);
            break;
        case T::Table:
            r.table(node, entering);
            break;
        case T::TableCell:
            r.table_cell(node, entering);
            break;
        case T::TableRow:
            r.table_row(node, entering);
            break;
        default:
            r.text(node, entering);
            break;  // Text, Document, custom kinds
    }
}

}  // namespace Sorrel
