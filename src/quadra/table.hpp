#pragma once
// Text tables: rows of values laid out in columns with labels, widths,
// paddings and justification, an optional title, subtitle and footer,
// optional column groups, and a border drawn from a 16-character definition.
//
// Widths are display cells (wide characters take two); escape sequences in
// cell texts take no room and keep their style on every line of a wrapped
// cell, so already-styled text can be laid out directly.
//
//   Quadra::Table t(rows, {.border = Quadra::Border(Quadra::Border::PreSet::Modern)});
//   t.add_header_column("Name", [](const auto& row, auto) { return Quadra::CellType(row[0]); });
//   t.pack(80);
//   std::string text = t.to_s();
#include <concepts>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "quadra/border.hpp"
#include "quadra/cell.hpp"
#include "quadra/types.hpp"

namespace Quadra {

// Title, subtitle or footer.
struct Heading {
    struct Frame {
        std::int32_t breaks_before = 0;
        std::int32_t breaks_after = 0;
    };
    CellType value;  // nil: no heading
    // Present: the heading is enclosed in rules; absent: written outside the
    // frame, a space in place of each vertical line.
    std::optional<Frame> frame;
    Justify alignment = Justify::Center;
    TextFormatter formatter;
    TextStyler styler;
    std::optional<bool> repeated;    // title only: repeat with each repeated header
    std::optional<bool> page_break;  // footer only: a form feed follows the footer
};

// The settings of a table; every field has the default a new table gets.
struct TableOptions {
    Heading title, subtitle, footer;
    Border border{Border::PreSet::AsciiGrid};
    Justify group_alignment = Justify::Center;
    TextFormatter group_formatter;
    TextStyler group_styler;
    std::optional<Justify> header_alignment;
    CellFormatter header_formatter;
    CellStyler header_styler;
    std::optional<Justify> body_alignment;
    CellFormatter body_formatter;
    CellStyler body_styler;
    std::int32_t left_padding = 1;
    std::int32_t right_padding = 1;
    std::string padding_character = " ";
    std::string truncation_indicator = "~";
    std::int32_t width = 12;  // initial width of new columns
    // Unset: body rows only. 0: title, groups and header once at the top and
    // the footer once at the bottom. n > 0: repeated every n rows.
    std::optional<std::int32_t> header_frequency = 0;
    std::optional<std::int32_t> row_divider_frequency;  // a rule before every n-th row
    WrapMode wrap_mode = WrapMode::Word;
    std::optional<std::int32_t> header_wrap;  // most lines of a header (and group) row
    std::optional<std::int32_t> body_wrap;    // most lines of a body row
    bool hide_headers = false;
    bool skip_group_header_rule = false;
    bool skip_last_rule = false;
    // Whether stylers (cell, heading and border) are applied; unset: only
    // when standard output is a terminal.
    std::optional<bool> styling;
};

// Settings of one column; unset fields take the table's.
struct ColumnOptions {
    std::optional<Justify> header_alignment;
    std::optional<CellFormatter> header_formatter;
    std::optional<CellStyler> header_styler;
    std::optional<Justify> body_alignment;
    std::optional<CellFormatter> body_formatter;
    std::optional<CellStyler> body_styler;
    std::optional<std::int32_t> left_padding, right_padding;
    std::optional<std::string> padding_character;
    std::optional<std::int32_t> width;
    std::optional<std::string> truncation_indicator;
    std::optional<WrapMode> wrap_mode;
};

// The settings a column takes from its options or else from the table.
// Most columns of a table have equal ones, and those share one copy: a
// table of tens of thousands of columns keeps a few, not one per column.
struct ColumnSettings {
    std::optional<Justify> header_alignment;
    CellFormatter header_formatter;
    CellStyler header_styler;
    std::optional<Justify> body_alignment;
    CellFormatter body_formatter;
    CellStyler body_styler;
    std::int32_t left_padding = 1, right_padding = 1;
    std::string padding_character = " ";
    std::string truncation_indicator = "~";
    WrapMode wrap_mode = WrapMode::Word;
};

class Column {
public:
    // The column's label: the one it was added under, or, for a column added
    // by its header, the header text, made unique with "#" and a number when
    // an earlier column has it. Made on each call; only a given label that
    // is not the header text is kept (a table of tens of thousands of
    // equally headed columns keeps a number each, not a label).
    Label label() const;
    // Whether the label is the text `text`.
    bool label_is_text(std::string_view text) const;
    // The text shown in the header (the label's text unless the column was
    // added under a made-unique label), kept by the table: columns hold no
    // text of their own and need no clean-up.
    std::string_view header;
    std::int32_t width = 12;
    // The widest grapheme cluster of the column's texts (at least 1), set
    // when the column is measured: fitting never narrows the column below
    // it, so a wide character is never squeezed into one cell.
    std::int32_t min_width = 1;
    std::int32_t index = 0;

private:
    std::uint32_t suffix_ = 0;  // the number a made-unique label ends in

public:
    const ColumnSettings& settings() const { return *settings_; }
    const std::optional<Justify>& header_alignment() const { return settings_->header_alignment; }
    const CellFormatter& header_formatter() const { return settings_->header_formatter; }
    const CellStyler& header_styler() const { return settings_->header_styler; }
    const std::optional<Justify>& body_alignment() const { return settings_->body_alignment; }
    const CellFormatter& body_formatter() const { return settings_->body_formatter; }
    const CellStyler& body_styler() const { return settings_->body_styler; }
    std::int32_t left_padding() const { return settings_->left_padding; }
    std::int32_t right_padding() const { return settings_->right_padding; }
    const std::string& padding_character() const { return settings_->padding_character; }
    const std::string& truncation_indicator() const { return settings_->truncation_indicator; }
    WrapMode wrap_mode() const { return settings_->wrap_mode; }

private:
    friend class TableBase;
    // Owned by the table, or the defaults (blocks of columns are made
    // ahead with them, so they are had without a call).
    static const ColumnSettings kDefaults;
    const ColumnSettings* settings_ = &kDefaults;
    const Label* given_ = nullptr;  // a label other than the header text, kept by the table
};

// Everything that does not depend on the type of a source row.
class TableBase {
public:
    // (Taken as the table's own: a table's options are moved in once, not
    // into a parameter first.)
    explicit TableBase(TableOptions&& options);
    virtual ~TableBase() = default;
    TableBase(TableBase&&) = default;
    TableBase& operator=(TableBase&&) = default;

    const TableOptions& options() const { return options_; }
    std::int32_t row_count() const { return row_count_; }
    // How many columns have been added.
    std::size_t column_count() const { return registry_.size(); }

    // The columns to display, in display order.
    std::vector<Column*> column_list() const;
    // Every registered column, in registry order.
    std::vector<Column*> columns() const;

    // Adds a group spanning the columns added since the previous group.
    // Its cell shows the label's text.
    void add_group(Label label);
    std::size_t group_count() const { return groups_.size(); }
    const Cell::Text& group_cell(std::size_t i) const { return groups_.at(i).cell; }

    // Displays, for the next rendering only, the columns at the given
    // registry positions: in the given order when `reordered` (negative
    // positions count from the end), else in registry order.
    void select_columns(std::vector<std::int32_t> selection, bool reordered);

    // Widths.
    void measure_columns(const std::vector<Column*>& columns);
    std::int32_t total_width() const;
    // The narrowest a table with these options and `columns` columns of the
    // table's own paddings is ever drawn: the border's lines and the
    // paddings, with no room for text (a column of empty texts packs to
    // none). write_if_fits writes no table wider than this in less room, so
    // a caller that knows how many columns it has can tell that a table
    // cannot fit without making it.
    static std::int64_t least_width(const TableOptions& options, std::size_t columns);
    void pack(std::optional<std::int32_t> target = std::nullopt);
    void synchronize_widths();

    // The whole table; no "\n" after its last line.
    std::string to_s();
    // The same appended to `out` (a wide table is written once, where it
    // goes, rather than copied there), every line after the first begun
    // with `line_prefix` (a margin the caller puts after each line feed).
    void write(std::string& out, std::string_view line_prefix = {});
    // The table at its natural width, or, when a line of it is wider than
    // `room` display cells, packed to `room` and rendered again (it is never
    // widened to the room).
    std::string render_within(std::optional<std::int32_t> room);
    // The same appended to `out`, every line after the first begun with
    // `line_prefix` (not counted in the lines' widths).
    void write_within(std::optional<std::int32_t> room, std::string& out, std::string_view line_prefix = {});
    // The same, but a table still wider than `room` once packed to it (every
    // column at its narrowest) is not written: false, and `out` unchanged.
    bool write_if_fits(std::optional<std::int32_t> room, std::string& out, std::string_view line_prefix = {});

protected:
    // Adds a column under a label not yet registered: `given`, or else the
    // header text (`suffix` 0) or the header text, "#" and `suffix`; indexed
    // under `hash` (LabelIndex::hash(label)), or not indexed when made by
    // unique_label.
    Column& register_column(std::optional<Label>&& given, std::size_t suffix, std::optional<std::size_t> hash,
                            std::string_view header, const ColumnOptions& options);
    // Adds a column; Error::DuplicateLabel for a label already registered.
    Column& register_column(Label label, std::string header, const ColumnOptions& options);
    // A label not yet registered, derived from `text`: the text itself with
    // its hash, or the text with "#" and a number. A made label is not
    // indexed: it is taken while the number is below the next one for the
    // text (`*next` becomes number + 1 once the column is added).
    struct FreshLabel {
        std::size_t suffix;  // 0: the text itself
        std::optional<std::size_t> hash;
        std::size_t* next;
        std::size_t number;
    };
    FreshLabel unique_label(const std::string& text) const;
    // Room for `count` more columns (a caller that knows how many it adds).
    void reserve_registry(std::size_t count);
    virtual std::size_t source_count() const = 0;
    virtual CellType extract(const Column& column, std::int32_t row) const = 0;
    // The text cell of a column in a source row where the source keeps it,
    // when the table knows the cell is exactly that text; else nothing (then
    // `extract` gives a copy of the value).
    virtual std::optional<std::string_view> text_in_place(const Column&, std::int32_t) const { return std::nullopt; }

private:
    friend class RowGroup;
    struct Group {
        Label label;
        Cell::Text cell;
        std::vector<std::int32_t> columns;
    };

    void create_group(Label label, CellType value, std::vector<std::int32_t> columns);
    void end_selection();
    std::int32_t group_width(const std::vector<std::int32_t>& indexes) const;
    std::int32_t heading_width() const;
    // Narrows or widens the measured columns to `target` cells.
    static void fit(const std::vector<Column*>& columns, std::int64_t total, std::int32_t target);
    // pack(target) right after pack(): the measurement is kept when measuring
    // again cannot change it (no formatter sees the width it formats to).
    void repack(std::int32_t target);
    // least_width() of the shown columns with their own paddings.
    std::int64_t frame_width() const;
    // write_within and write_if_fits (`only_if_fits`).
    bool write_packed(std::optional<std::int32_t> room, std::string& out, std::string_view line_prefix,
                      bool only_if_fits);
    bool styling() const;
    // Whether the natural rendering ends with a rule exactly as wide as
    // total_width() says.
    bool closing_rule_spans_frame() const;

    // The shared settings equal to those `options` give (made when none is).
    const ColumnSettings* settings_for(const ColumnOptions& options);

    Cell::Data body_cell(const Column& c, std::int32_t row, bool styled) const;
    Cell::Data header_cell(const Column& c, Cell::Coords coords, bool styled) const;
    Cell::Text heading_cell(const Heading& h, RowType type, CellType value, bool styled) const;

    TableOptions options_;
    std::int32_t row_count_ = 0;
    // The columns in registry order. They live side by side in blocks and
    // never move once made: measuring, fitting and drawing walk every column
    // at each step, and a table of tens of thousands of columns scattered
    // one allocation each over the heap missed the cache on every one.
    class ColumnStore {
    public:
        std::size_t size() const { return size_; }
        bool empty() const { return size_ == 0; }
        Column& operator[](std::size_t i) const { return blocks_[i / kBlock][i % kBlock]; }
        Column& back() const { return (*this)[size_ - 1]; }
        // A column with default settings at the end.
        Column& push();
        // Drops the last column.
        void pop();
        void reserve(std::size_t count) { blocks_.reserve((count + kBlock - 1) / kBlock); }

    private:
        static constexpr std::size_t kBlock = 64;
        std::vector<std::unique_ptr<Column[]>> blocks_;
        std::size_t size_ = 0;
    };
    ColumnStore registry_;
    // The columns' header texts and given labels, which never move once
    // kept: texts side by side in blocks, labels one by one.
    class TextStore {
    public:
        std::string_view keep(std::string_view text);

    private:
        static constexpr std::size_t kBlock = 16 << 10;
        std::vector<std::unique_ptr<char[]>> blocks_;
        char* free_ = nullptr;
        std::size_t left_ = 0;
    };
    TextStore header_texts_;
    std::deque<Label> given_labels_;
    // Settings shared by columns; `table_parts`: their callables and texts
    // are the table's; `alignments_only`: everything but the alignments is.
    struct Settings : ColumnSettings {
        bool table_parts = false;
        bool alignments_only = false;
    };
    std::vector<std::unique_ptr<const Settings>> settings_;
    // Which labels are taken: open addressing over (hash, registry position)
    // pairs in one flat array; a label is read from its column only when the
    // hashes agree. A table of tens of thousands of columns looks labels up
    // a few times per column, and with a node per entry every lookup cost a
    // cache miss or two (a third of the run of such a table).
    class LabelIndex {
    public:
        static constexpr std::size_t npos = static_cast<std::size_t>(-1);
        static std::size_t hash(const Label& label);
        // The hash of the text label `text`.
        static std::size_t hash_text(std::string_view text);
        // The registry position of an entry with this hash for which
        // `same(position)` holds, or npos.
        template <class Same>
        std::size_t find(std::size_t h, Same same) const {
            if (slots_.empty()) return npos;
            const std::uint32_t f = fold(h);
            for (std::size_t i = start(f);; i = (i + 1) & (slots_.size() - 1)) {
                const Slot& s = slots_[i];
                if (s.position == kEmpty) return npos;
                if (s.hash == f && same(std::size_t(s.position))) return s.position;
            }
        }
        void insert(std::size_t h, std::size_t position);
        // Room for `count` entries in all without growing again.
        void reserve(std::size_t count);

    private:
        // Eight bytes a slot: the hash folded to 32 bits and the position
        // (kEmpty: a free slot).
        static constexpr std::uint32_t kEmpty = UINT32_MAX;
        struct Slot {
            std::uint32_t hash = 0;
            std::uint32_t position = kEmpty;
        };
        static std::uint32_t fold(std::size_t h) { return static_cast<std::uint32_t>(h ^ (h >> 32)); }
        std::size_t start(std::uint32_t h) const { return (h * 0x9E3779B97F4A7C15ull) >> shift_; }
        void place(Slot slot);
        std::vector<Slot> slots_;  // a power of two, at most half full
        std::size_t count_ = 0;
        int shift_ = 64;
    };
    bool label_taken(const Label& label, std::size_t h) const;
    bool text_label_taken(std::string_view text, std::size_t h) const;
    bool indexed_text_label(std::string_view text, std::size_t h) const;
    // A text of the form of a made label ("#" and a number written without
    // leading zeros at its end): the text before the "#" and the number.
    static std::optional<std::pair<std::string_view, std::size_t>> numbered(std::string_view text);
    bool made_label_taken(std::string_view text) const;
    // How many indexed text labels have the form of a made label.
    std::size_t numbered_labels_ = 0;
    LabelIndex label_index_;
    // Per header text, the first number `unique_label` has not yet found free.
    mutable std::map<std::string, std::size_t, std::less<>> next_suffix_;
    // The entry of next_suffix_ used last (map entries never move).
    mutable std::pair<const std::string, std::size_t>* last_duplicate_ = nullptr;
    bool reordered_ = false;
    std::vector<std::int32_t> selection_;
    // column_list() as of the last change of the registry or the selection:
    // measuring, fitting and drawing ask for it at every step.
    const std::vector<Column*>& shown_columns() const;
    mutable std::vector<Column*> shown_;
    mutable bool shown_valid_ = false;
    std::vector<Group> groups_;
    std::optional<std::vector<Group>> saved_groups_;
    mutable std::optional<bool> styling_now_;  // fixed during one rendering
};

template <typename T>
class BasicTable : public TableBase {
public:
    using Extractor = std::function<CellType(const T&, std::int32_t)>;
    // The cell of a source row (by its index) in a column (by its index).
    using CellExtractor = std::function<CellType(const T&, std::int32_t, std::int32_t)>;

    explicit BasicTable(std::vector<T> sources, TableOptions options = {})
        : TableBase(std::move(options)), sources_(std::move(sources)) {}

    // Adds a column at the end. Throws Error::DuplicateLabel for a label
    // already registered and Error::InvalidValue for bad settings.
    Column& add_column(Label label, Extractor extractor, const ColumnOptions& options = {}) {
        std::string header = label_text(label);
        Column& c = register_column(std::move(label), std::move(header), options);
        own_extractor(c, std::move(extractor));
        return c;
    }
    // Adds a column headed by `header`, which need not differ from the other
    // headers (two empty headers are fine): the label is made unique.
    Column& add_header_column(std::string header, Extractor extractor, const ColumnOptions& options = {}) {
        Column& c = add_header(header, options);
        own_extractor(c, std::move(extractor));
        return c;
    }
    // The same for a column whose cells the table's cell extractor gives
    // (set before): a table of many columns keeps one extractor, not one
    // per column.
    Column& add_header_column(std::string header, const ColumnOptions& options = {}) {
        if (!cell_extractor_) throw std::logic_error("Quadra::Table: a column without an extractor needs a cell extractor");
        return add_header(header, options);
    }
    void set_cell_extractor(CellExtractor extractor) {
        cell_extractor_ = std::move(extractor);
        text_reader_ = nullptr;
    }
    // Where a row of texts keeps the text of a column (by its index).
    using TextReader = std::string_view (*)(const T& row, std::int32_t index);
    // Rows of texts only: the cell of a column is the text `reader` finds in
    // the row. Measuring and drawing then read each text where the row keeps
    // it rather than a copy.
    void set_text_cells(TextReader reader) {
        text_reader_ = reader;
        cell_extractor_ = [reader](const T& row, std::int32_t, std::int32_t index) {
            return CellType(std::string(reader(row, index)));
        };
    }
    // The same for rows of strings: the row's text at the column's index,
    // or empty past the row's end.
    void set_text_cells()
        requires std::same_as<T, std::vector<std::string>>
    {
        set_text_cells([](const T& row, std::int32_t index) -> std::string_view {
            const auto i = static_cast<std::size_t>(index);
            return i < row.size() ? std::string_view(row[i]) : std::string_view();
        });
    }

    // Room for `count` more columns: a caller that knows how many columns it
    // adds spares the registry its growth.
    void reserve_columns(std::size_t count) { reserve_registry(count); }

    const std::vector<T>& sources() const { return sources_; }
    // Adds a source row after the others (a caller that reads its rows one
    // at a time, after the header that makes the columns).
    void add_source(T source) { sources_.push_back(std::move(source)); }

protected:
    std::size_t source_count() const override { return sources_.size(); }
    CellType extract(const Column& column, std::int32_t row) const override {
        const T& source = sources_.at(static_cast<std::size_t>(row));
        const auto i = static_cast<std::size_t>(column.index);
        if (i < extractors_.size() && extractors_[i]) return extractors_[i](source, row);
        return cell_extractor_(source, row, column.index);
    }
    std::optional<std::string_view> text_in_place(const Column& column, std::int32_t row) const override {
        const auto i = static_cast<std::size_t>(column.index);
        if (!text_reader_ || (i < extractors_.size() && extractors_[i])) return std::nullopt;
        return text_reader_(sources_.at(static_cast<std::size_t>(row)), column.index);
    }

private:
    // Takes the header's text (the caller's copy) for the column.
    Column& add_header(std::string& header, const ColumnOptions& options) {
        FreshLabel label = unique_label(header);
        Column& c = register_column(std::nullopt, label.suffix, label.hash, std::move(header), options);
        if (label.next) *label.next = label.number + 1;
        return c;
    }
    // Columns with an extractor of their own find it at their index; the
    // list only grows as far as the last of them.
    void own_extractor(const Column& c, Extractor extractor) {
        extractors_.resize(static_cast<std::size_t>(c.index));
        extractors_.push_back(std::move(extractor));
    }

    std::vector<T> sources_;
    std::vector<Extractor> extractors_;
    CellExtractor cell_extractor_;
    TextReader text_reader_ = nullptr;  // set_text_cells
};

// The table the system uses: rows of strings.
using Table = BasicTable<std::vector<std::string>>;

// The cell of a row at a column index (negative counts from the end) as a
// text value; std::out_of_range "Index out of bounds" outside the row.
CellType extract_text(const std::vector<std::string>& row, std::int32_t index);

}  // namespace Quadra
