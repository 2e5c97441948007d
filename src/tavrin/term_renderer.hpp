#pragma once
// Sorrel::TermRenderer: a Markdown document tree written as styled terminal
// text. Blocks open with a blank-line rule and indent through the prefix
// stack of the text renderer base; inline text goes to a table cell, to the
// paragraph buffer (wrapped to the width when the paragraph ends) or
// straight to the output; styles nest on a Terminal::StyleStack.
//
//   Sorrel::TermRenderer r(options, styles, code_theme, width, images, links, no_links);
//   std::string text = r.render_raw(document);   // before the final clean-up
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <lorimel/formatter.hpp>
#include <lorimel/lexer.hpp>
#include <lorimel/theme.hpp>
#include <quadra/table.hpp>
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
    // The lexer for code in `language` from now on, in place of the one the
    // registry has (which is looked up once per language otherwise).
    void use_lexer(std::string language, std::shared_ptr<const Lorimel::Lexer> lexer) {
        lexers.insert_or_assign(std::move(language), std::move(lexer));
    }

    // The document's directory, for relative image paths (empty: the
    // current directory).
    std::string base_directory;

private:
    // The address cut to fit what is left of a line; none when it fits as
    // it is. `cells`: the cells it takes, when the caller knows them.
    std::optional<std::string> fit_address(std::string_view address,
                                           std::optional<std::size_t> cells = std::nullopt) const;
    const Terminal::Style& style(std::string_view name) const;
    // The styles the renderer pushes, looked up in the table on first use.
    enum class StyleName : std::uint8_t { BlockQuote, Code, Emphasis, Heading, Link, Strong, Strikethrough };
    static constexpr std::size_t kStyleNames = 7;
    std::array<const Terminal::Style*, kStyleNames> named_styles_{};
    void push_style(StyleName name);
    void output_styled(std::string_view styled) { output(styled); }
    // `cells`: the prefix's width, when the caller knows it.
    void push_prefix(std::string prefix, std::optional<std::int32_t> cells = std::nullopt);
    void pop_prefix();
    // Pushes a block's prefix, then the blank-line rule. True when the
    // output already ended in an empty line, so the rule wrote nothing and
    // the line the block starts on was begun with the prefixes from before
    // the push: complete_begun_line adds the new one to it.
    bool open_prefixed_block(std::string prefix);
    void complete_begun_line();
    bool buffering() const { return in_paragraph && width.has_value(); }
    void inline_out(std::string_view piece);
    // inline_out of the text in the current style, written straight into
    // the cell or paragraph it goes to.
    void inline_styled(std::string_view text);
    // inline_styled, soft hyphens left out where the text is not wrapped
    // by flush_paragraph (which leaves them out itself).
    void inline_unwrapped(std::string_view text);
    void flush_paragraph();
    // Text nodes side by side in a paragraph being wrapped are written in
    // one go, each as text() writes it there: returns the last one written,
    // or nothing when `first` needs text() itself.
    Node* text_run(Node& first);
    // One event of the walk: a run of text nodes taken whole, anything
    // else dispatched.
    void render_event(Node::Walker& walker, Node& node, bool entering);
    // Columns of a thematic break or the line above the footnotes.
    std::size_t rule_length() const;
    // Code or raw HTML as it is shown: tabs expanded, and with a width
    // every line wider than the room left by the prefixes cut into pieces,
    // each piece after the first indented two columns further than the
    // prefixes (not cut when the room is under five cells). A view of
    // `text` itself when that changes nothing (most code), else of
    // `storage`, which then holds the text as shown.
    std::string_view shown_code(std::string_view text, std::string& storage) const;
    const Lorimel::Ansi& code_ansi();
    const Lorimel::Lexer& code_lexer(std::string_view language);
    std::string highlight(std::string_view code, std::string_view language);
    // The code highlighted at the end of `out` (colour on); code the
    // tokenizer cannot handle is appended plain.
    void append_highlighted(std::string& out, std::string_view code, std::string_view language);
    // Outputs a code block highlighted with every line standing on its own
    // (a style open at a line feed closed before it and opened again after
    // it), as close_styles_at_line_ends leaves highlighted code: tokens are
    // written straight into the output, prefixes and all, in one pass. For
    // code without escape characters of its own, colour on.
    void output_highlighted_lines(std::string_view code, std::string_view language);
    std::string draw_image(const std::string& destination);
    void build_table();
    // The room a table has: the width less the margin, none without a width.
    std::optional<std::int32_t> table_room() const;
    // Settings of the tables drawn: the modern border, styled when standard
    // output is a terminal.
    Quadra::TableOptions table_settings();

    Terminal::StyleStack style_stack;
    Terminal::StyleStack dim_;  // the dim style of shortened addresses
    StyleMap styles;
    std::optional<std::string> code_theme;
    std::optional<Lorimel::Ansi> code_formatter;  // in the code theme, loaded on first use
    // The code formatter's sequences by token type id, each in a block of
    // fixed size: most tokens are a few bytes between two sequences, and
    // fixed-size moves copy those without a call per piece. One cache line
    // each, found by a shift.
    struct alignas(64) PackedSequences {
        std::array<char, 32> open{};
        std::array<char, 16> close{};
        std::uint8_t open_size = 0, close_size = 0;
        bool ready = false;
    };
    std::vector<PackedSequences> packed_sequences_;
    std::vector<Lorimel::TokenView> token_batch_;  // the tokenizer's batches, one buffer for all blocks
    const PackedSequences& packed_sequences(Lorimel::TokenType type) {
        const std::size_t id = type.id();
        if (id < packed_sequences_.size() && packed_sequences_[id].ready) return packed_sequences_[id];
        return pack_sequences(type);
    }
    const PackedSequences& pack_sequences(Lorimel::TokenType type);
    std::map<std::string, std::shared_ptr<const Lorimel::Lexer>, std::less<>> lexers;
    // The table being read: its header row makes the columns, one as each
    // cell ends, and every later row is added as a source row (row_cells).
    std::optional<Quadra::Table> table_;
    std::size_t table_rows_seen_ = 0;
    Quadra::Justify cell_justify_ = Quadra::Justify::Left;  // of the cell being read
    std::vector<std::string> row_cells;
    // A table whose header row has more cells than the room could show even
    // without their texts is kept for its records instead (no table of
    // thousands of columns is made only to learn that it cannot fit): its
    // header texts side by side, where each ends, and its body rows.
    // (No member initializers: clang cannot yet tell, inside this class,
    // that an optional of it can be made empty-handed; emplace() zeroes.)
    struct Records {
        std::int32_t room;
        std::string header_text;
        std::vector<std::size_t> header_ends;
        std::vector<std::vector<std::string>> rows;
    };
    std::optional<Records> records_;
    // Tags of inline HTML that table cells draw rather than show: <br> (a
    // new line of the cell) and formatting tags (<b>, <kbd>, <sub>, ...),
    // whose text takes a style or none while the tags are left out.
    struct InlineTag;
    static InlineTag read_inline_tag(std::string_view html);
    // An opening formatting tag counts only together with the tag that
    // closes it among its siblings (paired once per parent): the style it
    // pushes is then popped by that tag, whatever lies between.
    struct OpenTag {
        const Node* closer;
        bool styled;
    };
    std::vector<OpenTag> open_tags_;
    std::unordered_map<const Node*, const Node*> tag_closers_;
    std::unordered_set<const Node*> paired_parents_;
    void cell_format_tag(const Node& node, const InlineTag& tag);
    // A line broken by <br> starts at its first word, as the line after a
    // hard break does: the text right after the tag loses its leading
    // white space.
    const Node* trim_text_ = nullptr;
    void trim_text_after(const Node& node);
    void pair_cell_tags(const Node& parent);
    void end_cell_tags();
    std::optional<std::int32_t> width;
    std::optional<bool> images;
    bool links;
    std::string paragraph_buffer;
    bool in_paragraph = false;
    // Display cells of the output's last line, prefixes included, kept by
    // every write as it goes (with a width: nothing reads them without
    // one). A paragraph wrapped on a line that something else began (a list
    // number) goes on after what it holds.
    std::int32_t line_cells_ = 0;
    // The writes of the text renderer, keeping line_cells_: every write of
    // this renderer goes through these.
    void output(std::string_view s) {
        TextRenderer::output(s);
        if (width) note_line(s);
    }
    void line_feed() {
        TextRenderer::line_feed();
        line_cells_ = prefix_width;
    }
    void blank_line() {
        while (newline_count < 2) line_feed();
    }
    // `written` went out as output() writes it (prefixes after its line
    // feeds).
    void note_line(std::string_view written);
    // Text appended straight to the output from `from` on, prefixes and all.
    void note_appended(std::size_t from);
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
    // The links entered and not yet left, innermost last: the address and
    // whether the text is the address itself.
    struct OpenLink {
        std::string_view destination;
        bool autolink;
    };
    std::vector<OpenLink> open_links_;
    std::optional<std::optional<std::string>> image_tool_;
    // The terminal as the image viewer needs it, asked once per render: a
    // document with hundreds of images would otherwise ask it per image.
    struct ImageTerminal {
        std::pair<int, int> size;  // rows, columns
        bool kitty = false;
    };
    std::optional<ImageTerminal> image_terminal_;
    // Whether standard output is a terminal, asked once per render (tables
    // and images ask it, a document may have hundreds of them).
    std::optional<bool> stdout_terminal_;
    bool stdout_is_terminal();
    static constexpr std::chrono::milliseconds kViewerBudget{20000};
    std::chrono::milliseconds viewer_time{0};
    // Display width of the prefixes; they stop growing at the limit.
    static constexpr std::int32_t kMaxPrefixWidth = 48;
    std::int32_t prefix_width = 2;
    // The width of each prefix pushed through push_prefix, innermost last.
    std::vector<std::int32_t> prefix_widths;
};

}  // namespace Sorrel
