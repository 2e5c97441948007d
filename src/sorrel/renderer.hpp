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
    void dispatch(Node& node, bool entering);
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
    void render_block_to(Node& block, const Sink& sink);
    void finish_blocks(const Sink& sink);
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
    // Hands what output_io holds that is final (all of it with `all`) to
    // the sink and takes it out; the first piece loses its leading line
    // feed as `render`'s result does.
    void hand_over(const Sink& sink, bool all);
    bool handed_over_ = false;
};

}  // namespace Sorrel
