#pragma once
// The base of every renderer: walks a document tree and calls one operation
// per node kind; the subclass decides what each writes.
#include <sorrel/node.hpp>
#include <sorrel/options.hpp>

#include <string>

namespace Sorrel {

class Renderer {
public:
    explicit Renderer(const Options& options) : options_(options) {}
    virtual ~Renderer() = default;
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // Walks the document and returns what the operations wrote, less one
    // line feed at its very start. Called once per renderer.
    std::string render(Node& document);

    // One operation per kind. Containers get an entering and a leaving call;
    // other kinds one entering call. `text` also receives Document,
    // CustomBlock and CustomInLine.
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
    const Options& options() const { return options_; }
    std::string& output_io() { return output_io_; }
    // The last piece written, for subclasses that avoid doubled line feeds.
    std::string last_output = "\n";

private:
    void dispatch(Node& node, bool entering);

    const Options& options_;
    std::string output_io_;
};

}  // namespace Sorrel
