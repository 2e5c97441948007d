#pragma once
// The HTML renderer: a document tree in, an HTML fragment out (the elements
// of the blocks and inlines, no document head).
//
//   Sorrel::Parser::Block parser(options);
//   auto doc = parser.parse(markdown);
//   std::string html = Sorrel::HTMLRenderer(options).render(*doc);
//
// The operations trust the parser's node data: a key that an operation
// needs and does not find, or a value of the wrong kind, stops the rendering
// with a RenderError.
#include <sorrel/renderer.hpp>
#include <util/regex.hpp>

#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace Sorrel {

namespace Rule {
// A destination is potentially unsafe when it matches the first pattern and
// not the second (both ignore case).
extern const Util::Regex UNSAFE_PROTOCOL;
extern const Util::Regex SAFE_DATA_PROTOCOL;
bool potentially_unsafe(std::string_view destination);
}  // namespace Rule

class RenderError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// A data key that an operation reads is missing.
class KeyError : public RenderError {
public:
    using RenderError::RenderError;
};
// A data value of another kind than the operation expects.
class TypeError : public RenderError {
public:
    using RenderError::RenderError;
};
// A node link that an operation follows is missing.
class NilError : public RenderError {
public:
    using RenderError::RenderError;
};

// Turns the code of a block with a language into HTML (a syntax
// highlighter's HTML output). The renderer writes what it returns as it is.
class CodeFormatter {
public:
    virtual ~CodeFormatter() = default;
    // `code` has lost its one final line end; may throw (an unknown
    // language fails the rendering).
    virtual std::string format(std::string_view language, std::string_view code) = 0;
};

class HTMLRenderer final : public Renderer {
public:
    explicit HTMLRenderer(Options opts) : Renderer(std::move(opts)) {}

    // Tag names by heading level minus 1.
    static const std::array<std::string_view, 6> HEADINGS;
    struct Escape {
        char character;
        std::string_view entity;
    };
    // &, ", < and >; the single quote stays.
    static const std::array<Escape, 4> ESCAPES;

    // The formatter for code blocks with a language (borrowed; none by
    // default: then the code is written escaped, with a "language-" class).
    void set_code_formatter(CodeFormatter* formatter) { code_formatter_ = formatter; }
    // Room for this many bytes of output (HTML is usually a little longer
    // than its Markdown); saves the buffer's regrowth on large documents.
    void reserve(std::size_t bytes) { out().reserve(bytes); }
    // Renders the document a piece at a time (see Renderer::render_to): what
    // `render` returns, handed to `sink` in order.
    using Renderer::render_to;
    using Renderer::finish_blocks;
    // (Calls the operations below directly rather than through the base.)
    void render_block_to(Node& block, const Sink& sink) { render_block_with(*this, block, sink); }

    void block_quote(Node& node, bool entering) override;
    void alert(Node& node, bool entering) override;
    void thematic_break(Node& node, bool entering) override;
    void code(Node& node, bool entering) override;
    void code_block(Node& node, bool entering) override;
    void code_block(Node& node, bool entering, CodeFormatter* formatter);
    void emphasis(Node& node, bool entering) override;
    void footnote(Node& node, bool entering) override;
    void footnote_definition(Node& node, bool entering) override;
    void heading(Node& node, bool entering) override;
    void html_block(Node& node, bool entering) override;
    void html_inline(Node& node, bool entering) override;
    void image(Node& node, bool entering) override;
    void item(Node& node, bool entering) override;
    void line_break(Node& node, bool entering) override;
    void link(Node& node, bool entering) override;
    void list(Node& node, bool entering) override;
    void paragraph(Node& node, bool entering) override;
    void soft_break(Node& node, bool entering) override;
    void strikethrough(Node& node, bool entering) override;
    void strong(Node& node, bool entering) override;
    void table(Node& node, bool entering) override;
    void table_cell(Node& node, bool entering) override;
    void table_row(Node& node, bool entering) override;
    void text(Node& node, bool entering) override;

    // --- writing primitives -------------------------------------------
    struct Attribute {
        std::string_view key;
        std::string_view value;
        bool has_value = true;
    };
    // Writes a text unchanged.
    void literal(std::string_view s);
    // Writes a text with the characters of ESCAPES replaced.
    void escape(std::string_view s);
    // A line feed, unless the last piece written was exactly one.
    void newline();
    // Markup written as it stands (nothing inside an image's alt text);
    // `markup_line` for markup that ends with a line feed.
    void markup(std::string_view s);
    void markup_line(std::string_view s);
    // A block's opening tag: `markup_text` ("<p>"), or the tag named `name`
    // with the node's source position when the options ask for it.
    void open_tag(std::string_view markup_text, std::string_view name, const Node& node);
    // The same on a line of its own: `line_markup` is the markup after a
    // line feed ("\n<p>"), which goes out unless one was just written.
    void open_block_tag(std::string_view line_markup, std::string_view name, const Node& node);
    // "<name k="v" k2>" ("</name>" for an end tag, " />" when self-closing);
    // attribute values go out as given. Writes nothing inside an image's
    // alt text.
    void tag(std::string_view name, std::span<const Attribute> attributes = {}, bool self_closing = false,
             bool end_tag = false);

    // `s` with the characters of ESCAPES replaced.
    static std::string escape_html(std::string_view s);
    // A footnote label percent-encoded for ids and fragments.
    static std::string encode_label(std::string_view label);
    // A destination, resolved against `base_url` when that is set and the
    // destination has no scheme.
    std::string resolve_uri(std::string_view destination) const;
    // The "data-source-pos" value of a node ("3:1-5:12").
    static std::string source_pos_value(const Node& node);

private:
    // The base's buffer and switches, reached through these two only.
    std::string& out() { return output_io; }
    const Options& opts() const { return options; }

    // A destination, resolved like resolve_uri, written escaped.
    void append_uri(std::string_view destination);
    // Back-references from a footnote definition to its references.
    void footnote_backrefs(const Node& definition);

    bool last_was_newline_ = true;   // last_output == "\n"
    // The list entered last, while the walk is inside it and no list nested
    // in it has been left, and whether it is tight: its paragraphs ask.
    const Node* open_list_ = nullptr;
    bool open_list_tight_ = false;
    // The list entered last and its kind, until it or a list in it is left;
    // and the map of an item of that list read last and whether it makes a
    // checkbox. (An item nearly always shares the map of the one before it,
    // which lives as long as the list does.)
    const Node* kind_list_ = nullptr;
    bool kind_list_ordered_ = false;
    const Node::Data* item_map_ = nullptr;
    bool item_map_box_ = false;
    std::int32_t disable_tag_ = 0;   // > 0 while an image's alt text is written
    std::int32_t strong_stack_ = 0;  // strong elements open under gfm since the nearest emphasis
    CodeFormatter* code_formatter_ = nullptr;
    // The cells of a table share a few attribute maps (one per kind of row
    // and alignment): the opening tag is built once per map and reused while
    // the next cell holds the same one. Held, so its address is not reused.
    struct CellTag {
        Node::DataRef data;
        bool heading = false;
        std::string open;
    } cell_tag_;
};

}  // namespace Sorrel
