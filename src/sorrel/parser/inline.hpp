#pragma once
// The inline parser: turns the raw text of headings, paragraphs and table
// cells into inline nodes, and scans link syntax for both parser phases.
#include <sorrel/node.hpp>
#include <sorrel/options.hpp>
#include <sorrel/parser/ref_map.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Sorrel {

namespace Parser {

// The length of the autolink "<scheme:address>" or "<local@domain>" that
// begins `s`, or 0.
std::size_t uri_autolink(std::string_view s);
std::size_t email_autolink(std::string_view s);

class Inline {
public:
    explicit Inline(const Options& options) : options_(options) {}
    // (It keeps a reference to its options, as the block parser does.)
    explicit Inline(const Options&&) = delete;

    // Replaces the node's literal text by inline children.
    void parse(Node& node);

    // One run of "*", "_", "~" or a quote on the delimiter stack.
    // (Fields ordered so that an entry packs into 24 bytes: a text of
    // nothing but delimiter runs keeps one entry per run, and each page of
    // the stack is a fresh page the text touches. Of the run's first
    // length only what the rule of three reads is kept: its remainder
    // by 3.)
    struct Delimiter {
        Node* node;
        std::int32_t num_delims;
        int previous;  // index into the stack storage, -1 for none
        int next;
        char ch;
        bool can_open;
        bool can_close;
        std::uint8_t orig_mod3;
    };
    static_assert(sizeof(void*) != 8 || sizeof(Delimiter) == 24);
    // An opening "[", "![" or "[^" that waits for its "]".
    struct Bracket {
        Node* node;
        int previous;
        int previous_delimiter;
        std::size_t index;
        bool image;
        bool active;
        bool bracket_after;
        bool footnote;
        bool after_plain;  // the node before `node` is plain text (see append_plain)
    };

    // Link syntax. `scan_reference_definition` makes `text` the text it is
    // given; the other scanners read `text` from `pos` and move `pos` on.
    std::int32_t scan_reference_definition(std::string_view text, RefMap& refmap);
    std::optional<std::string> scan_link_destination();
    // The same as written, without its angle brackets (a slice of `text`).
    std::optional<std::string_view> scan_raw_link_destination();
    std::optional<std::string> scan_link_title();
    // Byte length of a link label (brackets included) at `pos`, or 0. Labels
    // are bounded: 1,001 characters at most with the brackets.
    std::size_t scan_link_label() const;
    void skip_spaces_and_newline();
    bool skip_to_line_end();

    std::string_view text() const { return text_; }
    // The footnote references this parser has made, in document order (a
    // reference never contains another, so each is made after those before
    // it): the footnote pass visits these instead of the whole tree.
    const std::vector<Node*>& footnotes_made() const { return footnotes_made_; }
    // Forgets them (their block has been dealt with and is gone).
    void forget_footnotes_made() { footnotes_made_.clear(); }
    // Appends to `into` the normalised label of every link reference that
    // is looked up and not found, from now on (null: none are kept).
    void record_misses(std::vector<std::string>* into) { misses_ = into; }
    // While misses are recorded: the ends of the labels that text not read
    // yet may define (null while not known: then any label may be).
    void set_later_labels(const LabelEnds* ends) { later_labels_ = ends; }
    // Looks in the outer maps before its own: for a part of a document read
    // again on its own, whose definitions the document already holds
    // (where an earlier one of the same label counts).
    void look_outside_first() { outside_first_ = true; }
    std::size_t pos() const { return pos_; }
    void set_text(std::string_view text, std::size_t pos = 0) {
        text_ = text;
        text_kept_ = false;
        pos_ = pos;
    }
    void set_pos(std::size_t pos) { pos_ = pos; }
    // Drops what earlier title scans remembered; call before scanning a
    // text that may have changed. (Most texts hold no title: the memos are
    // only reset when one was scanned.)
    void forget_scans() {
        if (!titles_scanned_) return;
        for (auto& s : title_scans_) s = TitleScan{};
        titles_scanned_ = false;
    }
    RefMap& refmap() { return refmap_; }
    // For a caller that only writes the tree out as HTML, where a line end
    // and the text around it come out the same whether they are one text
    // node or several: soft line ends then stay in the text, and the pieces
    // of plain text that unmatched brackets leave join the text beside
    // them. The tree holds far fewer nodes; its shape is no longer the one
    // other renderers and tools expect (off by default).
    void join_text(bool on) { join_text_ = on; }
    // For a renderer that writes text nodes side by side just as it writes
    // their texts joined, in the blocks `where` accepts (an empty test: in
    // none): a delimiter run that is never matched nor looked at (one after
    // the last run that could close, or one that can only close with none
    // before it waiting) joins the plain text before it, and the plain text
    // after it joins in turn, so a line of such runs is one node, not two
    // per run. A run that a later "]" may
    // take into a link's text stays apart: renderers read a link's text
    // node by node.
    using BlockTest = std::function<bool(const Node& block)>;
    void fold_unmatched_runs(BlockTest where) { fold_where_ = std::move(where); }

    // A bare link candidate with trailing punctuation and unbalanced closing
    // parentheses taken off, or "" when its host is not a valid domain.
    static std::string trim_autolink(std::string_view candidate);
    void set_refmap(RefMap map) { refmap_ = std::move(map); }
    // Definitions of the documents around this one (a footnote body is
    // parsed on its own, yet its links name the document's definitions),
    // looked in after its own, innermost last.
    void set_outer_refmaps(std::vector<const RefMap*> maps) { outer_refmaps_ = std::move(maps); }
    const std::vector<const RefMap*>& outer_refmaps() const { return outer_refmaps_; }

private:
    bool dispatch(Node& block);
    bool parse_text(Node& block);
    void single_character(Node& block);
    void line_break(Node& block);
    // Whether the line end at `at` stays in the plain text around it when
    // text is joined: a soft one with no spaces to drop before it (`spaced`
    // tells) or after it is one byte of the text's own, which the plain text
    // can grow over; and text follows it.
    bool line_end_joins(std::size_t at, bool spaced) const {
        return join_text_ && !spaced && at + 1 < text_.size() && text_[at + 1] != ' ' && text_[at + 1] != '\0';
    }
    void backslash(Node& block);
    void code_span(Node& block);
    bool handle_delimiters(char c, Node& block);
    // Whether a run at `pos_` that gets no entry joins the plain text
    // before it (see fold_unmatched_runs).
    bool folds_unmatched_run(const Node& block);
    // Whether the caller asks for the fold in the block (asked once a block).
    bool folds_in(const Node& block);
    void reserve_delimiters();
    // Where the runs begin after which none can close (see
    // reserve_delimiters); the text's size when the last run may close.
    std::size_t closers_end() const;
    void open_bracket(Node& block);
    void bang(Node& block);
    void close_bracket(Node& block);
    void angle_bracket(Node& block);
    void entity(Node& block);
    void shortcode(Node& block);
    // Bare www., http(s)://, ftp://, xmpp: and mailto: links and e-mail
    // addresses at `pos`: appends what it found and moves `pos` past it.
    bool autolink(Node& block);
    // Whether a text run must end at `p` because a bare URL starts there.
    bool url_starts_at(std::size_t p);
    // End of the bare-URL match at `p` (just after the "://" scheme at
    // `domain`), or 0; `path` tells whether the match has a path.
    std::size_t url_match_end(std::size_t domain, std::size_t& domain_end, bool& path);
    // First byte at or after `i` that no link path may hold.
    std::size_t path_end(std::size_t i);
    std::size_t email_match_end(std::size_t p);
    // A link to `prefix` followed by `address` (normalised), without a
    // title, holding `text`.
    static std::unique_ptr<Node> link_node(std::string_view prefix, std::string_view address, NodeText text);
    // A literal for a new node: a view when `s` lies in kept text.
    NodeText literal_of(std::string_view s) const {
        // Slices of kept text are viewed rather than copied.
        const bool kept =
            text_kept_ && s.data() >= text_.data() && s.data() + s.size() <= text_.data() + text_.size();
        return kept ? NodeText::borrowed(s) : NodeText(s);
    }
    Node* append_text(Node& block, std::string_view literal);
    // Plain text (runs and single characters that start nothing) joins the
    // plain text node before it: a long line of letters that each might
    // have started a construct stays one node, not one node per byte.
    void append_plain(Node& block, std::string_view literal);
    // A "]" that closes nothing: `opener`, when there is one, is given up.
    void unmatched_close(Node& block, const Bracket* opener);
    // Joins the text nodes from `first` on that are slices of the text,
    // each just after the one before, into `first`, which becomes the plain
    // text that later plain text joins.
    void join_plain_from(Node* first);
    // A literal of plain text (see join_text) made into its own node, or
    // joined to the plain text before it when text is joined.
    void append_piece(Node& block, std::string_view literal) {
        if (join_text_)
            append_plain(block, literal);
        else
            append_text(block, literal);
    }
    void process_emphasis(int bottom);
    // Where runs fold: the runs left unmatched at the block's level join
    // the text beside them once emphasis is done.
    void fold_unpaired_entries(Node& block);
    void remove_delimiter(int index);
    void pop_bracket();

    // End (byte offset of the closing delimiter) of a title opened at `open`.
    std::optional<std::size_t> title_end(std::size_t open, char close);

    const Options& options_;
    std::string_view text_;
    std::size_t pos_ = 0;
    RefMap refmap_;
    std::vector<const RefMap*> outer_refmaps_;
    const Reference* find_reference(const std::string& label) const;
    // Whether the raw label (brackets included) may name a definition that
    // is known or (while misses are recorded) may yet come: when not, it
    // need not be normalised and looked up.
    bool may_be_defined(std::string_view raw) const;
    const LabelEnds* later_labels_ = nullptr;

    // A title that never closes makes every later title scan over the same
    // text reach the same stop; remembering the last scan per delimiter keeps
    // many such titles in one paragraph linear.
    struct TitleScan {
        const char* text_end = nullptr;
        const char* from = nullptr;  // where the scan began (the opener)
        const char* stop = nullptr;  // first hard closer, NUL or end
        bool stop_closes = false;
        const char* last_soft = nullptr;  // last closer after an odd run of backslashes
    };
    TitleScan title_scans_[3];
    bool titles_scanned_ = false;

    std::string owned_text_;
    bool text_kept_ = false;  // text_ lies in text the document keeps
    bool join_text_ = false;
    BlockTest fold_where_;
    // Whether fold_where_ accepts the block being parsed (see folds_in).
    enum class Fold : std::uint8_t { Unasked, Yes, No };
    Fold fold_ = Fold::Unasked;
    // The last "]" of the text, found on the first run that could fold
    // while a bracket is open (npos: none; SIZE_MAX - 1: not looked for).
    static constexpr std::size_t kNotLooked = SIZE_MAX - 1;
    std::size_t last_close_bracket_ = kNotLooked;
    // The bytes that end a plain text run under the switches (set by parse).
    const std::array<bool, 256>* stop_bytes_ = nullptr;
    Node* plain_tail_ = nullptr;  // last node made by append_plain
    std::vector<Delimiter> delimiters_;
    int delimiter_top_ = -1;
    // Whether a run that can close was pushed since the stack was last
    // emptied whole (false: no entry on it can close).
    bool closer_pushed_ = false;
    // Where the runs that no entry is kept for begin (see reserve_delimiters):
    // from here on no run can close. npos: every run gets an entry.
    std::size_t no_closer_from_ = std::string_view::npos;
    // Whether no_closer_from_ is known for the text (a short one's is
    // looked for only where its runs fold, on its first run).
    bool closers_found_ = true;
    std::vector<Bracket> brackets_;
    int bracket_top_ = -1;
    // The backtick runs of the text (start and length, in order), listed on
    // the first code span opener of a text, so each opener finds its closer
    // without rescanning the rest of the text. A text with few runs looks
    // through the list; one with many also has their starts by run length.
    struct BacktickRun {
        std::size_t at;
        std::size_t length;
    };
    std::vector<BacktickRun> backtick_list_;
    std::unordered_map<std::size_t, std::vector<std::size_t>> backtick_runs_;
    bool backtick_runs_built_ = false;
    // Forgets the runs of the last text, if any were listed. Clearing the map
    // costs its bucket count, which a text of many run lengths leaves large:
    // a map that grew is given up rather than cleared for every later text.
    void forget_backtick_runs();
    // Takes the block's literal as the text to parse.
    void take_text(Node& block);
    // The first run of `length` backticks that starts at or after `from`:
    // its start, or npos.
    std::size_t backtick_closer(std::size_t from, std::size_t length);
    // Earliest position after which an HTML construct's terminator is
    // known to be absent ("-->", "?>", ">").
    std::size_t no_comment_end_from_ = SIZE_MAX;
    std::size_t no_pi_end_from_ = SIZE_MAX;
    std::vector<Node*> footnotes_made_;
    std::vector<std::string>* misses_ = nullptr;
    bool outside_first_ = false;
    // Extended autolinks. Scans that many start positions share are
    // remembered, so that hostile text stays linear: the path that ends
    // at one stop, the last byte before it that may end a URL, and the
    // local part and domain of an e-mail address.
    bool has_at_ = false;
    std::size_t path_from_ = SIZE_MAX, path_stop_ = 0;
    std::size_t url_last_stop_ = SIZE_MAX, url_last_end_ = 0;
    std::size_t local_from_ = SIZE_MAX, local_end_ = 0;
    std::size_t email_at_ = SIZE_MAX, email_end_ = 0;
    bool gt_known_ = false;
    std::size_t next_gt_ = 0;  // first ">" at or after the last "<" looked at
};

}  // namespace Parser
}  // namespace Sorrel
