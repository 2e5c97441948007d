#pragma once
// The block parser: Markdown text in, a Document tree out.
//
//   Sorrel::Options options;
//   options.gfm = true;
//   Sorrel::Parser::Block parser(options);
//   std::unique_ptr<Sorrel::Node> doc = parser.parse(text);
//
// The text is read line by line; every line first continues the open blocks
// it belongs to, then may start new ones, and the rest of it goes to the
// deepest open block. Blocks take their final form when they are closed.
// Then the inline parser turns the text of headings, paragraphs and table
// cells into inline nodes.
#include <sorrel/node.hpp>
#include <sorrel/options.hpp>
#include <sorrel/parser/inline.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace Sorrel {

namespace Parser {
class Block;
}

namespace Rule {

enum class MatchValue { NoMatch = 0, ContainerStarted = 1, LeafStarted = 2 };
enum class ContinueStatus { Continues = 0, Ends = 1, LineDone = 2 };

// What one kind of block does: its start test, its continuation test, what
// it may contain, whether it takes text lines and what closing does to it.
class BlockRule {
public:
    virtual ~BlockRule() = default;
    virtual MatchValue match(Parser::Block& parser, Node& container) const;
    // ("continue" is a keyword.)
    virtual ContinueStatus continue_(Parser::Block& parser, Node& block) const = 0;
    virtual bool can_contain(Node::Type type) const = 0;
    virtual bool accepts_lines() const { return false; }
    virtual void finalize(Parser::Block& parser, Node& block) const;
};

// The rule that serves a kind; throws std::out_of_range for kinds that are
// never open blocks.
const BlockRule& rule_for(Node::Type type);

}  // namespace Rule

namespace Parser {

class Block {
public:
    explicit Block(const Options& options);
    // The parser keeps a reference to its options: a temporary would be
    // gone before the first parse.
    explicit Block(const Options&&) = delete;
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    ~Block();

    // Parses a whole document. A parser parses once.
    std::unique_ptr<Node> parse(std::string_view source);
    // The same, the document taking the text itself instead of a copy.
    std::unique_ptr<Node> parse(std::string&& source);
    std::unique_ptr<Node> parse(const char* source) { return parse(std::string_view(source)); }
    // The same, the document viewing `source` instead of copying it: the
    // caller keeps those bytes, unchanged, for as long as the document lives
    // (a mapped input file of a program that ends with the document).
    std::unique_ptr<Node> parse_borrowed(std::string_view source);
    // After a parse, the whole text read as the document keeps it (or as
    // the caller lends it), valid for as long as the document lives; empty
    // when the document keeps it only in pieces.
    std::string_view kept_source() const {
        return kept_.size() == 1 && kept_.front().from == 0 && kept_.front().bytes.size() == source_.size()
                   ? kept_.front().bytes
                   : std::string_view();
    }
    // Parses a whole document like parse_borrowed, but hands its top-level
    // blocks to `each` one at a time, in order, each complete (inlines
    // parsed), and then destroys it: the next blocks' nodes take its room,
    // so a large document is never held whole. A block goes as soon as it
    // has closed, unless a link in it names a label that a definition
    // further down may yet define: then it waits (and the blocks after it)
    // until that is known, and is read again should the label be defined.
    // A document (the blocks' own, or one of its own for a block read
    // again) is the blocks' parent while `each` runs: a renderer may look up
    // from a block. With footnotes (GFM), the block structure is read whole
    // first, since numbered footnotes gather from the whole document; when
    // it has footnote definitions, everything is.
    using BlockHandler = std::function<void(Node& block)>;
    void parse_borrowed_each(std::string_view source, const BlockHandler& each);
    // The block phase only (footnote bodies are re-parsed the same way).
    std::unique_ptr<Node> parse_blocks_only(std::string_view source);

    // --- services for the block rules ---------------------------------
    const Options& options() const { return options_; }
    Inline& inline_parser() { return inline_parser_; }
    RefMap& refmap() { return refmap_; }
    Node* tip() const { return tip_; }
    // A tip set from outside may not continue the chain of open blocks as
    // the parser last saw it; the chain is read afresh on the next line.
    void set_tip(Node* n) {
        tip_ = n;
        chain_stale_ = true;
    }
    Node* document() const { return document_; }

    std::string_view current_line() const { return current_line_; }
    // The line from next_nonspace on.
    std::string_view rest() const { return current_line_.substr(next_nonspace_); }
    // The byte at next_nonspace, or 0 at the end of the line.
    char peek_nonspace() const { return next_nonspace_ < current_line_.size() ? current_line_[next_nonspace_] : '\0'; }
    char peek_offset() const { return offset_ < current_line_.size() ? current_line_[offset_] : '\0'; }
    std::int32_t line_number() const { return line_number_; }
    std::size_t offset() const { return offset_; }
    std::int32_t column() const { return column_; }
    std::size_t next_nonspace() const { return next_nonspace_; }
    std::int32_t next_nonspace_column() const { return next_nonspace_column_; }
    std::int32_t indent() const { return indent_; }
    bool indented() const { return indented_; }
    bool blank() const { return blank_; }
    bool partially_consumed_tab() const { return partially_consumed_tab_; }
    bool has_unescaped_pipe();
    // The line would continue the open paragraph lazily if no block started
    // on it (it left a container of that paragraph unmatched).
    bool lazy_paragraph_line() const { return !all_closed_ && !blank_ && tip_ && tip_->type == Node::Type::Paragraph; }
    // The rest of the line is a thematic break ("***", "- - -", "___").
    bool thematic_break_at_nonspace();

    void find_next_nonspace() {
        if (scan_from_ <= offset_ && offset_ <= next_nonspace_) {
            // Tab stops are absolute columns, so the end of the run and its
            // column do not depend on where inside the run the scan starts.
            next_nonspace_chars_ = char_offset_ + static_cast<std::int32_t>(next_nonspace_ - offset_);
            indent_ = next_nonspace_column_ - column_;
            indented_ = indent_ >= 4;
            return;
        }
        scan_next_nonspace();
    }
    void advance_offset(std::int32_t count, bool columns) {
        // The usual case, inline (list markers and the spaces after them,
        // indentation): ASCII bytes other than tabs, a column each.
        const std::size_t end = offset_ + static_cast<std::size_t>(count);
        if (count > 0 && end <= current_line_.size()) {
            std::size_t i = offset_;
            while (i < end && current_line_[i] != '\t' && static_cast<unsigned char>(current_line_[i]) < 0x80) ++i;
            if (i == end) {
                offset_ = end;
                char_offset_ += count;
                column_ += count;
                partially_consumed_tab_ = false;
                return;
            }
        }
        advance_offset_through(count, columns);
    }
    void advance_next_nonspace();
    // advance_offset over tabs and characters beyond ASCII.
    void advance_offset_through(std::int32_t count, bool columns);
    void advance_to_end();
    // A literal for `part`, a slice of the current line: a view of the
    // document's copy of the line when there is one, else a copy.
    NodeText line_literal(std::string_view part);
    void restore_position(std::size_t offset, std::int32_t column);
    void close_unmatched_blocks();
    // `position` is a byte offset in the current line.
    Node* add_child(Node::Type type, std::size_t position);
    void add_line();
    void finalize(Node& block, std::int32_t line_number);
    // The columns that continue an open list item: its marker's offset plus
    // its padding. Read from the item's data once while the item is open.
    std::int32_t item_content_indent(const Node& item);
    // What a list item's map is made from: items with equal ones have
    // equal maps.
    struct ItemDataKey {
        char bullet = 0;
        char delimiter = 0;
        signed char checked = -1;
        std::int32_t marker_offset = 0;
        std::int32_t padding = 0;
        std::int32_t start = 0;
        bool operator==(const ItemDataKey&) const = default;
    };
    // The map shared by list items after their list's first whose marker
    // data come to `key`: empty until the first such item fills it.
    Node::DataRef& later_item_data(const ItemDataKey& key) { return later_item_data_.find(key); }
    // The map a new list and its first item start from for markers whose
    // data come to `key`: built once, never handed out (each list gets a
    // copy, which closing the list may change), so it stays as built.
    Node::DataRef& first_item_data(const ItemDataKey& key) { return first_item_data_.find(key); }

    // The kind of marker of `list`, the open block at the tip, as its
    // start test recorded it (0 when unknown): a list's marker data never
    // change while it is open.
    std::uint32_t open_list_kind(const Node& list) {
        const OpenBlock* open = chain_tip(list);
        return open ? open->list_kind : 0;
    }
    void set_open_list_kind(const Node& list, std::uint32_t kind) {
        if (OpenBlock* open = chain_tip(list)) open->list_kind = kind;
    }
    // What item_content_indent will answer for `item`, the open block at
    // the tip, known to its start test (most items go on for a line or two:
    // reading their maps then would cost more than the rest of the line).
    void set_open_item_indent(const Node& item, std::int32_t indent) {
        if (OpenBlock* open = chain_tip(item)) open->item_indent = indent;
    }

    // The map holding only `key` with `value` (a heading's level, an HTML
    // block's kind), one for every block of the document that holds the
    // same: frozen, so that a node written to takes a copy of its own.
    // (`key` is a name the rules spell out, kept as a view.)
    const Node::DataRef& one_entry_data(std::string_view key, std::int32_t value);

    // Takes link reference definitions off the front of a paragraph's text.
    // Returns whether any was taken.
    bool take_reference_definitions(Node& paragraph);
    // Keeps a node that was taken out of the tree alive until the parse
    // ends (rules may still hold pointers to it during the current line).
    void retire(std::unique_ptr<Node> node);
    // The fence of the fenced code block at the tip (only one is ever open):
    // its length and the indentation of its opening line, which its lines
    // lose. Kept here rather than on every node.
    void open_fence(std::int32_t length, std::int32_t offset) {
        fence_length_ = length;
        fence_offset_ = offset;
    }
    std::int32_t fence_length() const { return fence_length_; }
    std::int32_t fence_offset() const { return fence_offset_; }
    void set_last_line_length(std::int32_t n) { last_line_ = LineLength{{}, n, true}; }
    void add_footnote_definition(Node* def) { footnote_definitions_.push_back(def); }
    std::int32_t last_line_length() { return last_line_.count(); }
    std::int32_t line_length_before_last() { return line_before_last_.count(); }

private:
    // `kept`: the document already holds `source` itself.
    void parse_blocks(std::string_view source, bool kept = false);
    // While parse_borrowed_each reads a document without footnotes: hands
    // over the top-level blocks that have closed, in order, those that
    // wait included once they may go (all of them `at_end`).
    void hand_over_closed_blocks(bool at_end);
    // A waiting block's links may now find a definition: its lines read
    // again, in a document of their own, handed over instead of it.
    void hand_over_read_again(Node& block, std::size_t from, std::int32_t from_line);
    std::unique_ptr<Node> parse_open(std::string_view source, bool kept);
    // After the block phase: inlines and footnotes over the whole document,
    // which is then handed out.
    std::unique_ptr<Node> finish_whole();
    void incorporate_line(std::string_view line);
    // Adds the lines from `start` that can only be lines of the open fenced
    // code block or HTML block at the tip, all at once; returns where the
    // first line left for incorporate_line starts (`start` when none was
    // taken).
    std::size_t take_leaf_lines(std::string_view source, std::size_t start);
    void reparse_footnote_bodies(bool inlines);
    void process_inlines();
    // Parses the inlines of every heading, paragraph and table cell under
    // `root`; the reference map is the inline parser's meanwhile.
    void parse_inlines_under(Node& root);
    void process_footnotes();
    void record_line_length();
    static std::unique_ptr<Node> make_document(Node::Arena*& arena);
    void rebuild_chain();
    // find_next_nonspace when the blanks from offset_ on are not known yet.
    void scan_next_nonspace();
    // The rest of the current line from byte `from`, with its line feed, in
    // the document's copy of the source; empty when it cannot be viewed.
    std::string_view kept_line_rest(std::size_t from);
    // Gives the container and every block above it the line's blank flag.
    void set_last_line_blank(Node& container, bool value);

    // One open block of the chain from the document down to the tip, with
    // what its continuation test needs, so that continuing a line walks a
    // flat array instead of the nodes and their attribute maps (a deeply
    // nested list asks every open item on every line).
    struct OpenBlock {
        Node* node;
        const Rule::BlockRule* rule;
        std::int32_t item_indent;    // -1 until asked
        std::uint32_t list_kind = 0;  // a list's kind of marker, 0 unknown
    };

    // The chain's entry for `block` when it is the tip and the chain is
    // current, else null.
    OpenBlock* chain_tip(const Node& block) {
        return !chain_stale_ && !chain_.empty() && chain_.back().node == &block ? &chain_.back() : nullptr;
    }

    const Options& options_;
    // The document's node arena (that of the enclosing parse, for a footnote
    // body parsed on its own); open while this parser makes nodes.
    Node::Arena* arena_ = nullptr;
    std::unique_ptr<Node> document_owner_;
    Node* document_ = nullptr;
    Node* tip_ = nullptr;
    Inline inline_parser_;
    Node* oldtip_ = nullptr;
    Node* last_matched_container_ = nullptr;
    std::string_view current_line_;
    std::string_view source_;  // the text being parsed (the caller's)
    // The document's copy of the source, in pieces of whole lines: where a
    // piece starts in the source, and its bytes.
    struct KeptPiece {
        std::size_t from;
        std::string_view bytes;
    };
    std::vector<KeptPiece> kept_;
    std::size_t kept_at_ = 0;  // the piece that holds the current line
    std::string line_buffer_;  // the line with NUL characters replaced
    bool source_has_nul_ = true;  // else no line needs looking at for NULs
    std::int32_t line_number_ = 0;
    std::size_t offset_ = 0;
    std::int32_t char_offset_ = 0;  // offset_ counted in characters
    std::int32_t next_nonspace_chars_ = 0;
    // The last blank run scanned on this line: [scan_from_, next_nonspace_)
    // holds only blanks, so a later scan starting inside it ends at the same
    // place. Without this, every open container of a deeply nested list
    // rescans the whole indentation on every line.
    std::size_t scan_from_ = SIZE_MAX;
    std::int32_t column_ = 0;
    // The length in characters of a line, counted when a closing block first
    // asks for it: most lines close nothing. An uncounted line is a view into
    // the source, which outlives the block phase.
    struct LineLength {
        std::string_view line;
        std::int32_t length = 0;
        bool counted = true;
        std::int32_t count();
    };
    LineLength last_line_;
    LineLength line_before_last_;
    std::size_t next_nonspace_ = 0;
    std::int32_t next_nonspace_column_ = 0;
    std::int32_t indent_ = 0;
    bool indented_ = false;
    bool blank_ = false;
    bool partially_consumed_tab_ = false;
    bool all_closed_ = true;
    int pipe_state_ = -1;
    char tb_char_ = 0;
    std::size_t tb_suffix_start_ = 0;  // -1 unknown, 0 no unescaped "|" in the line, 1 one
    RefMap refmap_;
    std::vector<OpenBlock> chain_;  // document first, tip last, unless stale
    bool chain_stale_ = true;
    OpenBlock* continuing_ = nullptr;  // the entry whose continuation runs
    // The first blank_depth_ entries of the chain hold blank_value_ as their
    // last_line_blank.
    std::size_t blank_depth_ = 0;
    bool blank_value_ = false;
    std::vector<std::unique_ptr<Node>> retired_;
    // Top-level blocks handed over as they close (see parse_borrowed_each).
    struct Streaming;
    std::unique_ptr<Streaming> streaming_;
    std::size_t line_from_ = 0;       // where the line last read starts in the source
    // That line in the document's kept copy of the source, when its line
    // feed follows it there; else null.
    const char* line_kept_ = nullptr;
    std::size_t next_line_from_ = 0;  // where the first line not read yet starts
    // Where the first line that might close the open block `leaf_block_`
    // (begun on line `leaf_line_`) starts, so that the search for it runs
    // once per block however many of its lines incorporate_line ends up
    // taking.
    const Node* leaf_block_ = nullptr;
    std::int32_t leaf_line_ = 0;
    std::size_t leaf_stop_ = 0;
    int footnote_depth_ = 0;
    std::int32_t fence_length_ = 0;
    std::int32_t fence_offset_ = 0;
    // The footnote definitions the block phase made, in document order.
    std::vector<Node*> footnote_definitions_;
    // A definition body held definitions of its own: references and
    // definitions then also come from the bodies' own parses, and the
    // footnote pass looks for them in the whole tree.
    bool footnotes_nested_ = false;
    bool used_ = false;
    // Maps by item data, the last one found first. A document uses a few
    // markers over and over; numbered items differ in every item, so the
    // table starts over once full rather than grow with them.
    class ItemDataCache {
    public:
        Node::DataRef& find(const ItemDataKey& key) {
            if (last_ < entries_.size() && entries_[last_].first == key) return entries_[last_].second;
            for (std::size_t i = 0; i < entries_.size(); ++i)
                if (entries_[i].first == key) return entries_[last_ = i].second;
            if (entries_.size() >= kMost) entries_.clear();
            last_ = entries_.size();
            return entries_.emplace_back(key, Node::DataRef()).second;
        }

    private:
        static constexpr std::size_t kMost = 32;
        std::vector<std::pair<ItemDataKey, Node::DataRef>> entries_;
        std::size_t last_ = 0;
    };
    // Nothing changes an item's map after the item is made (only the
    // list's, which its first item shares, changes), so every later item
    // with the same marker data, in any list, shares one.
    ItemDataCache later_item_data_;
    ItemDataCache first_item_data_;
    std::vector<std::tuple<std::string_view, std::int32_t, Node::DataRef>> one_entry_data_;
};

// The cells of one table line as the reader cuts it (at each "|" that no
// backslash guards), before stripping; at most `max` of them.
std::vector<std::string_view> table_cells(std::string_view line, std::size_t max = SIZE_MAX);
// The text of an ATX heading as the reader takes it from `line`, which opens
// with the heading's marker of "#": past the marker and the blanks after it,
// without a closing run of "#". Nothing when `line` opens no such heading.
std::optional<std::string_view> atx_heading_text(std::string_view line);
// Whether `line` opens a footnote definition ("[^label]:" and white space
// or the end), which may interrupt a paragraph.
bool opens_footnote_definition(std::string_view line);

}  // namespace Parser
}  // namespace Sorrel
