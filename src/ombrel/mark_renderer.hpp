#pragma once
// Writes a document tree back as Markdown in one normal form:
//
//   * ATX headings ("# Title"); a heading that spans several lines keeps
//     the underlined form, which is the only one that can hold a line break;
//   * "*" bullets, ordered items numbered from the list's start with ".",
//     task items with their own bullet and " [x] " / " [ ] ";
//   * "*" emphasis, "**" strong, "~~" strikethrough, code spans with as many
//     backticks as their content needs;
//   * every code block fenced, with only the first word of its info string;
//   * thematic breaks as 40 hyphens;
//   * links and images inline, "<address>" only for absolute URIs and e-mail
//     addresses whose text is the address itself;
//   * tables with one space inside each cell border; footnote references as
//     "[^label]" and definitions as "[^label]: body".
//
// The writer changes the form, never what the document says: text that
// would read back as markup is escaped, hard breaks are written as a
// backslash at the line end, code and HTML blocks are copied byte for byte,
// list content is indented by the width of its marker (a list's last item
// starts its content further in when an indented HTML block follows the
// list, so that the block stays outside), and lists that must
// stay apart get markers that keep them apart. A paragraph, heading or cell
// whose emphasis runs touch other runs or punctuation is read back once
// written, and written again with other delimiters until it reads the same.
// The few trees that have no other written form (a paragraph whose first
// line would open an HTML block, an empty item or a table right under a
// line it cannot interrupt) get an unused reference definition, "[//]: #".
//
//   Sorrel::MarkRenderer writer(options);
//   std::string text = writer.render(*document);
//   // writer.verbatim_lines(): lines of `text` whose trailing white space
//   // belongs to the content (code and HTML) and must survive tidying.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <math_text/prepass.hpp>
#include <sorrel/parser/inline.hpp>
#include <sorrel/text_renderer.hpp>

namespace Sorrel {

class MarkRenderer : public TextRenderer {
public:
    using TextRenderer::TextRenderer;

    // Zero-based indices of the lines of the last render's result whose
    // trailing white space is content, in increasing order.
    const std::vector<std::size_t>& verbatim_lines();

    // Renders in pieces (see Renderer::render_to). A block whose inline text
    // may still be written again, and the line being written, are handed
    // over only once they are settled. While it runs, line `k` of the text
    // handed over so far is verbatim when `k + verbatim_offset()` is among
    // `verbatim_so_far()` (every line the handed-over text completes is
    // there already; verbatim_lines() numbers them once rendering is done).
    using Renderer::render_to;
    const std::vector<std::size_t>& verbatim_so_far() const { return verbatim_; }
    std::size_t verbatim_offset() const { return leading_newline_ ? 1 : 0; }

    // The text the document was read from (its blocks' source positions
    // point into it; it must outlive the render): the formulas ("$...$",
    // "$$...$$") of a paragraph, heading or cell are then written as they
    // stand there wherever the block reads back the same, instead of from
    // the tree (which holds "{" for "\{" and cannot tell "*" emphasis from
    // "_"), and so is a paragraph, heading or table cell whose emphasis no
    // choice of delimiters writes so that it reads back the same. Empty:
    // all is written from the tree.
    void note_source(std::string_view source);
    // The document's link reference definitions (they must outlive the
    // render): a block written as the source has it then has its reference
    // links written inline, as the writer writes every link.
    void note_references(const RefMap* references) { references_ = references; }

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
    void list(Node& node, bool entering) override;
    void paragraph(Node& node, bool entering) override;
    void soft_break(Node& node, bool entering) override;
    void strikethrough(Node& node, bool entering) override;
    void strong(Node& node, bool entering) override;
    void table(Node& node, bool entering) override;
    void table_cell(Node& node, bool entering) override;
    void table_row(Node& node, bool entering) override;
    void text(Node& node, bool entering) override;

    // Helpers that tests and the formatter share.
    // The backslash escapes and character references that make `literal`
    // read back as the same text (see text() for what `at_line_start` etc.
    // mean).
    struct TextContext {
        bool line_start = false;          // the text opens a line
        bool line_end = false;            // a line break or the block's end follows
        bool before_soft_break = false;   // a soft break follows (implies line_end)
        bool in_heading = false;          // the closing "#" run of a heading matters
        bool before_link = false;         // a link or footnote reference follows
        bool after_footnote = false;      // a footnote reference precedes
        bool in_paragraph = false;        // a "|" past the line's start is text (see opens_with_raw_pipe)
        bool after_hashes = false;        // the text follows a heading's "#" run on its line
        bool opens_link = false;          // the text opens a link's or image's text ("[^" would open a footnote)
        bool in_cell = false;             // "|" is guarded for the whole cell later
        bool star_run_follows = false;    // a final "*" belongs to the run of "*" after it
        bool raw_first = false;           // the "*" or "_" run that opens the text is written bare
        bool raw_last = false;            // the "*" or "_" run that ends the text is written bare
        bool first_as_reference = false;  // a white space or non-ASCII character that opens the text is a reference
        bool last_as_reference = false;   // and one that ends it
        bool bare_space_first = false;    // white space beyond ASCII that opens the text's line (after a break) is bare
    };
    static std::string escape_text(std::string_view literal, const TextContext& context);
    // The same, appended to `out`.
    static void append_escaped(std::string& out, std::string_view literal, const TextContext& context);
    // A code span that reads back as `literal`.
    static std::string code_span(std::string_view literal);
    // A destination with its encoded characters beyond ASCII written as
    // themselves where that reads back the same and they are visible.
    static std::string readable_destination(std::string_view destination);
    // "(destination "title")" for links and images.
    static std::string link_tail(std::string_view destination, std::string_view title);
    static void append_link_tail(std::string& out, std::string_view destination, std::string_view title);
    // Whether [text](destination) may be written as <destination>.
    static bool autolink_form(std::string_view text, std::string_view destination);

protected:
    std::vector<std::string> alignments;
    std::vector<std::string> row_cells;

protected:
    std::size_t release_output() override;

private:
    // Writes block text, counting lines.
    void out(std::string_view s);
    // Inline text: to the current cell, or out.
    void inline_out(std::string_view s);
    // Line feeds that separate a block from what precedes it.
    int separator(const Node& node, int base);
    void open_line(int newlines);
    void write_raw_inline(Node& node);
    void mark_verbatim(std::size_t first, std::size_t count);
    char list_char(const Node& list);
    // Whether the block goes on the line after its item's marker.
    static bool opens_below_marker(const Node& node);
    // The content column of an item whose marker takes `width` columns
    // with its space.
    std::size_t content_width(const Node& item, std::size_t width) const;
    std::size_t width_past_table(const Node& item, std::size_t marker_size) const;
    // Whether the item's marker line holds nothing else.
    static bool opens_blank(const Node& item);
    static bool opens_with_raw_pipe(const Node& block);
    char emphasis_char(const Node& node);

    // Whether the block's inline text is never taken back and written
    // again once written (see release_output).
    bool written_once(const Node& container);
    const Node* once_block_ = nullptr;  // the block last asked about, and the answer
    bool once_ = false;
    static constexpr std::size_t kNoFeed = SIZE_MAX;
    std::size_t searched_to_ = 0;       // output_io was looked at up to here
    std::size_t last_feed_ = kNoFeed;   // for its last line feed, found here
    const Node* before_block_ = nullptr;  // the checked block whose lines before it went
    // Cuts what was written (the cell's text, or output_io) back to the
    // block's mark, to write the block again; what was looked at in the
    // part cut off is looked at again.
    void take_back_to_mark();

    std::size_t line_ = 0;          // line feeds written so far
    bool started_ = false;          // anything written yet
    bool leading_newline_ = false;  // the text opened with a line feed
    int pending_ = 0;               // line feeds owed by the block that ended last
    std::vector<std::size_t> verbatim_;
    std::string scratch_;  // reused for each piece of inline text, so that none allocates
    bool verbatim_adjusted_ = false;
    // Marker character or ordered delimiter of each open list, and of the
    // list that ended last (so that an adjacent list can differ from it).
    std::vector<char> list_chars_;
    const Node* last_list_ = nullptr;
    bool under_text_line_ = false;         // the list opening now goes right under a paragraph or table line
    const Node* list_under_text_ = nullptr;  // the last list that went right under such a line
    std::size_t parent_marker_width_ = 0;  // the marker last written (without a task box), for the item under it
    char last_list_char_ = 0;
    std::vector<bool> setext_;  // open headings written in the underlined form
    bool first_row_ = true;
    const Node* autolink_ = nullptr;  // link written as <address>: its text is in it
    // The destination and title of each open link, read when it opens.
    struct OpenLink {
        std::string_view destination;
        std::string_view title;
    };
    std::vector<OpenLink> open_links_;
    bool tight(const Node* list);
    bool separator_is_tight(const Node& node);
    bool clear_table_above(const Node& node, int newlines);
    std::string_view reparsed_prefix() const;
    std::size_t footnote_depth_ = 0;  // open footnote definitions
    bool in_paragraph_ = false;       // writing a paragraph's inline text
    const Node* tight_list_ = nullptr;
    bool tight_ = true;
    std::unordered_map<const Node*, char> emphasis_chars_;  // delimiter of each open emphasis or strong
    // Inline bytes written so far, and where the last emphasis delimiter
    // run ended: a delimiter written right after one of the same character
    // would merge with it into one run and pair differently.
    std::size_t written_ = 0;
    std::size_t delimiter_end_ = SIZE_MAX;
    char delimiter_char_ = 0;
    char delimiter_for(const Node& node, char preferred) const;
    char opening_char(const Node& node, char preferred, bool look_ahead);
    static bool closes_with_parent(const Node& node);
    bool star_joins_run(const Node& node);
    char outer_char(const Node& node) const;
    void write_delimiter(const Node& node, bool entering, char preferred);

    // The delimiters chosen above follow rules that fit the common cases;
    // runs that touch can still pair differently when read back. Each block
    // of inline text that holds emphasis is therefore read back as it is
    // written, and when it reads differently, written again with other
    // delimiter characters until it reads the same (or the tries run out,
    // which leaves the first form).
    struct InlineMark {
        const Node* container = nullptr;
        std::size_t output_size = 0;
        std::size_t line = 0;
        std::size_t verbatim_size = 0;
        std::size_t written = 0;
        std::size_t delimiter_end = 0;
        char delimiter_char = 0;
        std::int32_t newline_count = 0;
    };
    void begin_inline_check(const Node& container);
    void end_inline_check(Node& container);
    // Whether the block's first form was kept.
    bool settle_delimiters(Node& container);
    void underscores_in_formulas(Node& container);
    void drop_needless_escapes(Node& container);
    void formulas_from_source(Node& container);
    bool written_as_shadow(std::size_t indents = 0) const;
    std::size_t line_indents_ = 0;  // block indentation the checked block's later lines got
    std::vector<MathRender::Range> shadow_spans();
    // The formula spans of the last two texts shadow_ held that were looked
    // at (a rewrite that is taken back returns to the text before it), most
    // recent first.
    struct KnownSpans {
        std::string text;
        std::vector<MathRender::Range> spans;
        bool known = false;
    };
    KnownSpans spans_[2];
    void note_spans(std::vector<MathRender::Range> spans);
    void rewrite_shadow(std::string text);
    std::string_view source_line(std::int32_t line) const;
    std::string source_block_text(const Node& container);
    std::string_view source_;                 // the text read
    bool source_math_ = false;                // it may hold formulas
    std::vector<std::uint32_t> line_starts_;  // of its lines, once asked for
    void find_line_starts();
    bool emphasis_from_source(Node& container);
    std::string inline_references(std::string_view text);
    const RefMap* references_ = nullptr;
    bool written_from_source_ = false;  // the block being checked was written so
    std::size_t row_index_ = 0;   // of the table row being written
    std::size_t cell_index_ = 0;  // of the cell being written in its row
    std::vector<std::string_view> row_source_cells_;  // the row's cells in the source
    bool row_cells_known_ = false;
    bool reads_back(const std::string& expected);
    // The signature of `text` read as a block's inline content. Given the
    // block it stands for, a footnote reference whose label the document
    // defines no footnote for reads as its text, as the document's reading
    // leaves it (the text is then read as that block's would be).
    std::string read_back(std::string_view text, bool targets = false, const Node* block_of = nullptr);
    bool footnote_defined(const Node& block, std::string_view label);
    std::optional<std::unordered_set<std::string>> footnote_labels_;  // of the document's definitions
    bool climb(Node& container, const std::string& expected, const std::vector<char>& first, std::size_t tries);
    void rewrite_inlines(Node& container, const std::vector<char>& chars,
                         const std::vector<std::pair<const Node*, unsigned char>>& raw);
    void rewrite_changed(Node& container, const std::vector<char>& first, const std::vector<std::size_t>& changed);
    bool checking_ = false;
    InlineMark mark_;
    std::string shadow_;                                  // the block's inline text as the reader will see it
    std::vector<const Node*> delimited_;                  // its emphasis, strong and strikethrough nodes, in order
    std::vector<char> chosen_;                            // the character (or number of tildes) each of them took
    std::unordered_map<const Node*, char> tilde_widths_;  // of each open strikethrough
    std::unordered_map<const Node*, char> forced_;        // characters a rewrite imposes
    // A "*" or "_" at either end of a text next to emphasis may belong to
    // the delimiter run beside it, as it did in the input: the places where
    // a rewrite may write it bare (the text run's first node, with 1 for
    // its first character and 2 for its last, or 4 where the usual rules
    // left a final "*" bare and a rewrite may escape it), and those a
    // rewrite does. White space or a non-ASCII character at either end of
    // such a text (8 first, 16 last) reads differently beside the run than
    // the reference the input may have written for it (which reads as
    // punctuation): a rewrite may write it as a reference. White space
    // beyond ASCII that opens a line after a break, next to a run (32), is
    // written as a reference; a rewrite may write it bare.
    std::vector<std::pair<const Node*, unsigned char>> raw_sites_;
    std::unordered_map<const Node*, unsigned char> raw_;
    std::unique_ptr<Parser::Inline> reader_;
    std::size_t searched_ = 0;  // bytes written by rewrites so far
    struct Run {
        std::size_t start;  // offset in shadow_
        bool opening;
    };
    std::vector<Run> runs_;  // the delimiter runs the block's emphasis wrote
    bool runs_stand_apart() const;
};

}  // namespace Sorrel
