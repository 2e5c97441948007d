#pragma once
// Sorrel::TermRenderer: a Markdown document tree written as styled terminal
// text. Blocks open with a blank-line rule and indent through the prefix
// stack of the text renderer base; inline text goes to a table cell, to the
// paragraph buffer (wrapped to the width when the paragraph ends) or
// straight to the output; styles nest on a Terminal::StyleStack.
//
//   Sorrel::TermRenderer r(options, styles, code_theme, width, images, links, no_links);
//   std::string text = r.render_raw(document);   // before the final clean-up
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <lorimel/formatter.hpp>
#include <lorimel/lexer.hpp>
#include <lorimel/theme.hpp>
#include <tavrin/style.hpp>
#include <sorrel/text_renderer.hpp>

namespace Sorrel {

class TermRenderer : public TextRenderer {
public:
    using StyleMap = std::map<std::string, Terminal::Style, std::less<>>;

    TermRenderer(Options options, StyleMap styles, std::optional<std::string> code_theme,
                 std::optional<std::int32_t> width, std::optional<bool> images, bool links, bool no_links);

    // Walks the document and returns everything written, unchanged.
    // `size_hint`: the length of the source, to size the output once.
    std::string render_raw(Node& document, std::size_t size_hint = 0);

    // The same, handing whole lines to `sink` as they are done, so that the
    // output is never held whole: every piece ends right before a line feed
    // (the line it ends is complete) and the first line feed written is in
    // the first piece. The sink may change the piece's bytes in place. What
    // is left at the end is returned. Pieces are handed on once the output
    // holds `piece` bytes (64 KiB: one write each, and the output's pages
    // are reused).
    using LineSink = std::function<void(char* data, std::size_t size)>;
    std::string render_raw(Node& document, const LineSink& sink, std::size_t piece = std::size_t(64) << 10);

    // Display cells of terminal text: SGR/cursor sequences and OSC 8
    // brackets take none, soft hyphens and combining marks none, wide
    // characters two.
    static std::int32_t visible_width(std::string_view text);

    void block_quote(Node& node, bool entering) override;
    void alert(Node& node, bool entering) override;
    void thematic_break(Node& node, bool entering) override;
    void code(Node& node, bool entering) override;
    void code_block(Node& node, bool entering) override;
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
    void paragraph(Node& node, bool entering) override;
    void soft_break(Node& node, bool entering) override;
    void strikethrough(Node& node, bool entering) override;
    void strong(Node& node, bool entering) override;
    void table(Node& node, bool entering) override;
    void table_cell(Node& node, bool entering) override;
    void table_row(Node& node, bool entering) override;
    void text(Node& node, bool entering) override;

    bool hyperlinks_supported();
    // The literal texts of the node's direct children.
    static std::string plain_text(const Node& node);
    // Whether plain_text(node) equals `text`, without making it.
    static bool children_text_is(const Node& node, std::string_view text);
    static std::optional<std::string> find_image_tool();

    // The document's directory, for relative image paths (empty: the
    // current directory).
    std::string base_directory;

private:
    // The address cut to fit what is left of a line; none when it fits as
    // it is. `ascii`: the address is known to be printable ASCII.
    std::optional<std::string> fit_address(std::string_view address, bool ascii = false) const;
    const Terminal::Style& style(std::string_view name) const;
    void push_style(std::string_view name) { style_stack.push(style(name)); }
    void output_styled(std::string_view styled) { output(styled); }
    void push_prefix(std::string prefix);
    void pop_prefix();
    bool buffering() const { return in_paragraph && width.has_value(); }
    void inline_out(std::string_view piece);
    // inline_out of the text in the current style, written straight into
    // the cell or paragraph it goes to.
    void inline_styled(std::string_view text);
    void flush_paragraph();
    const Lorimel::Ansi& code_ansi();
    const Lorimel::Lexer& code_lexer(std::string_view language);
    std::string highlight(std::string_view code, std::string_view language);
    // A code block highlighted with every line standing on its own (a
    // style open at a line feed closed before it and opened again after
    // it), as close_styles_at_line_ends leaves highlighted code, in one
    // pass. For code without escape characters of its own, colour on.
    std::string highlight_lines(std::string_view code, std::string_view language);
    std::string draw_image(const std::string& destination);
    void build_table();

    Terminal::StyleStack style_stack;
    StyleMap styles;
    std::optional<std::string> code_theme;
    std::optional<Lorimel::Ansi> code_formatter;  // in the code theme, loaded on first use
    std::map<std::string, std::shared_ptr<const Lorimel::Lexer>, std::less<>> lexers;
    std::vector<std::vector<std::string>> table_rows;
    std::vector<std::string> column_alignments;
    std::vector<std::string> row_cells;
    std::optional<std::int32_t> width;
    std::optional<bool> images;
    bool links;
    std::string paragraph_buffer;
    bool in_paragraph = false;
    // Handing on whole lines (render_raw with a sink): bytes handed on so
    // far, and whether the first line feed has gone with them.
    const LineSink* sink_ = nullptr;
    std::size_t piece_ = 0;
    std::size_t handed_ = 0;
    bool first_line_feed_handed_ = false;
    // Hands output_io[0, upto) on; output_io[upto] is a line feed, kept.
    void hand_on(std::size_t upto);
    bool image_line_end = true;
    bool no_links;
    std::optional<bool> hyperlinks_;
    // The address of the hyperlink being written, empty outside one: a line
    // break inside the link closes it and opens it again after the margins.
    std::string open_link_;
    std::optional<std::optional<std::string>> image_tool_;
    static constexpr std::chrono::milliseconds kViewerBudget{20000};
    std::chrono::milliseconds viewer_time{0};
    // Display width of the prefixes; they stop growing at the limit.
    static constexpr std::int32_t kMaxPrefixWidth = 48;
    std::int32_t prefix_width = 2;
    // The width of each prefix pushed through push_prefix, innermost last.
    std::vector<std::int32_t> prefix_widths;
};

}  // namespace Sorrel
