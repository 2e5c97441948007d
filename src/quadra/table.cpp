#include "quadra/table.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "quadra/styled.hpp"
#include "util/regex.hpp"
#include "util/strings.hpp"
#include "util/utf8.hpp"

namespace Quadra {

namespace {

// Pseudo row types of the rule table, after the real ones.
constexpr int kTop = 6, kBottom = 7, kFiller = 8;

std::string rule_key_name(int k) {
    switch (k) {
        case kTop:
            return ":top";
        case kBottom:
            return ":bottom";
        case kFiller:
            return ":filler";
        default:
            return to_string(static_cast<RowType>(k));
    }
}

// The rule between two row types (or the top, bottom or filler), for
// every pair that has one; a table made at compile time, not on first use.
struct RuleEntry {
    int previous, next;
    RuleType rule;
};
constexpr int kRowKinds = kFiller + 1;
constexpr auto kRules = [] {
    using R = RowType;
    auto k = [](R r) { return static_cast<int>(r); };
    constexpr int kNone = -1;
    const RuleEntry entries[] = {
        {k(R::Body), k(R::Body), RuleType::BodyBody},
        {k(R::Body), kBottom, RuleType::BodyBottom},
        {k(R::Body), kFiller, RuleType::BodyFiller},
        {k(R::Body), k(R::Group), RuleType::BodyGroup},
        {k(R::Body), k(R::Header), RuleType::BodyHeader},
        {k(R::Body), k(R::Footer), RuleType::BodyTitle},
        {k(R::Body), k(R::Title), RuleType::BodyTitle},
        {k(R::Body), kTop, RuleType::BodyTop},
        {k(R::Group), k(R::Header), RuleType::GroupHeader},
        {k(R::Group), kTop, RuleType::GroupTop},
        {k(R::Header), k(R::Body), RuleType::HeaderBody},
        {k(R::Header), kTop, RuleType::HeaderTop},
        {k(R::Footer), k(R::Body), RuleType::TitleBody},
        {k(R::Title), k(R::Body), RuleType::TitleBody},
        {k(R::Footer), kBottom, RuleType::TitleBottom},
        {k(R::SubTitle), kBottom, RuleType::TitleBottom},
        {k(R::Title), kBottom, RuleType::TitleBottom},
        {k(R::Footer), k(R::Group), RuleType::TitleGroup},
        {k(R::SubTitle), k(R::Group), RuleType::TitleGroup},
        {k(R::Title), k(R::Group), RuleType::TitleGroup},
        {k(R::Footer), k(R::Header), RuleType::TitleHeader},
        {k(R::SubTitle), k(R::Header), RuleType::TitleHeader},
        {k(R::Title), k(R::Header), RuleType::TitleHeader},
        {k(R::Footer), k(R::Title), RuleType::TitleTitle},
        {k(R::Title), k(R::SubTitle), RuleType::TitleTitle},
        {k(R::Title), k(R::Title), RuleType::TitleTitle},
        {k(R::Footer), kTop, RuleType::TitleTop},
        {k(R::SubTitle), kTop, RuleType::TitleTop},
        {k(R::Title), kTop, RuleType::TitleTop},
    };
    std::array<std::array<int, kRowKinds>, kRowKinds> t{};
    for (auto& row : t) row.fill(kNone);
    for (const RuleEntry& e : entries)
        t[static_cast<std::size_t>(e.previous)][static_cast<std::size_t>(e.next)] = static_cast<int>(e.rule);
    return t;
}();

RuleType rule_for(int previous, int next) {
    if (previous >= 0 && previous < kRowKinds && next >= 0 && next < kRowKinds)
        if (const int rule = kRules[static_cast<std::size_t>(previous)][static_cast<std::size_t>(next)]; rule >= 0)
            return static_cast<RuleType>(rule);
    throw std::out_of_range("Missing hash key: {" + rule_key_name(previous) + ", " + rule_key_name(next) + "}");
}

// How a rule type is drawn: border positions of the left end, fill,
// junction, junction inside a group and right end (kEmpty: nothing,
// kSpace: a single space).
constexpr int kEmpty = -1, kSpace = -2;
struct RuleShape {
    int left, fill, junction, group_junction, right;
};
RuleShape shape_of(RuleType t) {
    switch (t) {
        case RuleType::BodyBody:
            return {3, 15, 4, kEmpty, 5};
        case RuleType::BodyBottom:
            return {6, 12, 7, kEmpty, 8};
        case RuleType::BodyFiller:
            return {9, kSpace, 10, kEmpty, 11};
        case RuleType::BodyGroup:
            return {3, 13, 4, 7, 5};
        case RuleType::BodyHeader:
            return {3, 14, 4, kEmpty, 5};
        case RuleType::BodyTitle:
            return {3, 12, 7, kEmpty, 5};
        case RuleType::BodyTop:
            return {0, 12, 1, kEmpty, 2};
        case RuleType::GroupHeader:
            return {3, 13, 4, 1, 5};
        case RuleType::GroupTop:
            return {0, 12, 1, 12, 2};
        case RuleType::HeaderBody:
            return {3, 14, 4, kEmpty, 5};
        case RuleType::HeaderTop:
            return {0, 12, 1, kEmpty, 2};
        case RuleType::SummaryBody:
            return {3, 12, 4, kEmpty, 5};
        case RuleType::SummaryHeader:
            return {3, 12, 4, kEmpty, 5};
        case RuleType::TitleBody:
            return {3, 12, 1, kEmpty, 5};
        case RuleType::TitleBottom:
            return {6, 12, 12, 12, 8};
        case RuleType::TitleGroup:
            return {3, 12, 1, 12, 5};
        case RuleType::TitleHeader:
            return {3, 12, 1, kEmpty, 5};
        case RuleType::TitleTitle:
            return {3, 12, 12, kEmpty, 5};
        case RuleType::TitleTop:
            return {0, 12, 12, kEmpty, 2};
    }
    throw std::logic_error("Unhandled case: enum value outside of defined enum members");
}

std::string range_text(std::int32_t lo, std::int32_t hi) {
    return std::to_string(lo) + ".." + std::to_string(hi) + ")";
}

// The message prefix stays a literal: a table checks every column it adds,
// and the message is only built for a value out of range.
void check_range(std::int32_t v, std::int32_t lo, std::int32_t hi, const char* prefix) {
    if (v < lo || v > hi) throw Error::InvalidValue(prefix + range_text(lo, hi));
}

void check_optional_range(const std::optional<std::int32_t>& v, std::int32_t lo, std::int32_t hi, const char* prefix) {
    if (v) check_range(*v, lo, hi, prefix);
}

void check_width(std::int32_t width) { check_range(width, 1, 128, "Column width must be in range ("); }

// The checks of a column's settings after its width.
void check_column_layout(std::int32_t left, std::int32_t right, const std::string& padding,
                         const std::string& indicator) {
    check_range(left, 0, 8, "Column padding width must be in range (");
    check_range(right, 0, 8, "Column padding width must be in range (");
    if (Util::Utf8::length(padding) != 1)
        throw Error::InvalidValue("Padding character string must be exactly *one* character");
    if (Util::Utf8::length(indicator) != 1)
        throw Error::InvalidValue("Truncation indicator string  must be exactly *one* character");
}

std::int32_t clamp32(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

// Replaces every "%d" (with an optional field width) of a footer line by
// the page number. Done by hand: the text is never used as a format.
std::string substitute_page(std::string_view line, std::int32_t page) {
    static const Util::Regex kPage(R"(%(\d*)d)");
    if (line.find('%') == std::string_view::npos) return std::string(line);
    std::string number = std::to_string(page);
    return kPage.replace(line, [&](const Util::Match& m) {
        std::size_t field = 0;
        for (char c : m.group(1)) {
            field = field * 10 + static_cast<std::size_t>(c - '0');
            if (field > 1024) break;  // a field width is a small number
        }
        field = std::min<std::size_t>(field, 1024);
        if (number.size() >= field) return number;
        return std::string(field - number.size(), ' ') + number;
    });
}

}  // namespace

CellType extract_text(const std::vector<std::string>& row, std::int32_t index) {
    std::int64_t i = index < 0 ? static_cast<std::int64_t>(row.size()) + index : index;
    if (i < 0 || i >= static_cast<std::int64_t>(row.size())) throw std::out_of_range("Index out of bounds");
    return CellType(row[static_cast<std::size_t>(i)]);
}

// ---------------------------------------------------------------------------
// Construction and columns

TableBase::TableBase(TableOptions&& options) : options_(std::move(options)) {
    const TableOptions& o = options_;
    check_optional_range(o.header_frequency, 0, 64, "header frequency must be nil or in range (");
    check_optional_range(o.row_divider_frequency, 1, 8, "row divider frequency must be nil or in range (");
    check_optional_range(o.header_wrap, 1, 8, "header wrap must be nil or in range (");
    check_optional_range(o.body_wrap, 1, 8, "Body wrap must be nil or in range (");
    check_width(o.width);
    check_column_layout(o.left_padding, o.right_padding, o.padding_character, o.truncation_indicator);
    if (o.footer.repeated || o.subtitle.repeated)
        throw Error::InvalidValue("Assigning a boolean value to 'repeated' makes no sense here");
    if (o.subtitle.page_break || o.title.page_break)
        throw Error::InvalidValue("Assigning a boolean value to 'page_break' makes no sense here");
}

const ColumnSettings Column::kDefaults;

const ColumnSettings* TableBase::settings_for(const ColumnOptions& o) {
    // Options that set no more than the alignments (what tavrin gives every
    // column) are matched by the alignments alone among the settings made
    // from such options.
    const bool alignments_only = !o.header_formatter && !o.header_styler && !o.body_formatter && !o.body_styler &&
                                 !o.padding_character && !o.truncation_indicator && !o.left_padding &&
                                 !o.right_padding && !o.wrap_mode;
    if (alignments_only) {
        const std::optional<Justify> header = o.header_alignment ? o.header_alignment : options_.header_alignment;
        const std::optional<Justify> body = o.body_alignment ? o.body_alignment : options_.body_alignment;
        constexpr std::size_t kRecent = 8;
        for (std::size_t i = settings_.size(); i > 0 && i + kRecent > settings_.size(); --i) {
            const Settings& s = *settings_[i - 1];
            if (s.alignments_only && s.header_alignment == header && s.body_alignment == body) return &s;
        }
    }
    // Chosen by reference (nothing is copied unless new settings are made).
    auto pick = [](const auto& own, const auto& table) -> const auto& { return own ? *own : table; };
    const std::optional<Justify> header_alignment = o.header_alignment ? o.header_alignment : options_.header_alignment;
    const std::optional<Justify> body_alignment = o.body_alignment ? o.body_alignment : options_.body_alignment;
    const CellFormatter& header_formatter = pick(o.header_formatter, options_.header_formatter);
    const CellStyler& header_styler = pick(o.header_styler, options_.header_styler);
    const CellFormatter& body_formatter = pick(o.body_formatter, options_.body_formatter);
    const CellStyler& body_styler = pick(o.body_styler, options_.body_styler);
    const std::int32_t left_padding = o.left_padding.value_or(options_.left_padding);
    const std::int32_t right_padding = o.right_padding.value_or(options_.right_padding);
    const std::string& padding_character = pick(o.padding_character, options_.padding_character);
    const std::string& truncation_indicator = pick(o.truncation_indicator, options_.truncation_indicator);
    const WrapMode wrap_mode = o.wrap_mode.value_or(options_.wrap_mode);
    // Options that name none of the callables and texts take all of them
    // from the table: the settings made from such options compare by their
    // numbers alone (the common case, a column that sets its alignment).
    const bool table_parts = !o.header_formatter && !o.header_styler && !o.body_formatter && !o.body_styler &&
                             !o.padding_character && !o.truncation_indicator;
    auto same = [&](const Settings& s) {
        return s.header_alignment == header_alignment && s.body_alignment == body_alignment &&
               s.left_padding == left_padding && s.right_padding == right_padding && s.wrap_mode == wrap_mode &&
               ((table_parts && s.table_parts) ||
                (s.header_formatter.shares(header_formatter) && s.header_styler.shares(header_styler) &&
                 s.body_formatter.shares(body_formatter) && s.body_styler.shares(body_styler) &&
                 s.padding_character == padding_character && s.truncation_indicator == truncation_indicator));
    };
    // The settings made last are the likeliest: columns come in runs of
    // equal settings, or alternate between a few (the three alignments).
    constexpr std::size_t kRecent = 8;
    for (std::size_t i = settings_.size(); i > 0 && i + kRecent > settings_.size(); --i)
        if (same(*settings_[i - 1])) return settings_[i - 1].get();
    // New settings are checked once, for the first column that has them.
    check_column_layout(left_padding, right_padding, padding_character, truncation_indicator);
    settings_.push_back(std::make_unique<const Settings>(
        Settings{{header_alignment, header_formatter, header_styler, body_alignment, body_formatter, body_styler,
                  left_padding, right_padding, padding_character, truncation_indicator, wrap_mode},
                 table_parts,
                 alignments_only}));
    return settings_.back().get();
}

Label Column::label() const {
    if (given_) return *given_;
    if (suffix_ == 0) return Label(std::string(header));
    return Label(std::string(header) + "#" + std::to_string(suffix_));
}

std::string_view TableBase::TextStore::keep(std::string_view text) {
    if (text.empty()) return {};
    if (text.size() > kBlock / 4) {  // a long text in a block of its own; short ones go on where they were
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(text.size()));
        std::memcpy(blocks_.back().get(), text.data(), text.size());
        return std::string_view(blocks_.back().get(), text.size());
    }
    if (text.size() > left_) {
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(kBlock));
        free_ = blocks_.back().get();
        left_ = kBlock;
    }
    char* at = free_;
    std::memcpy(at, text.data(), text.size());
    free_ += text.size();
    left_ -= text.size();
    return std::string_view(at, text.size());
}

bool Column::label_is_text(std::string_view text) const {
    if (given_) {
        const auto* s = std::get_if<std::string>(given_);
        return s && *s == text;
    }
    if (suffix_ == 0) return text == header;
    if (text.size() <= header.size() || !text.starts_with(header) || text[header.size()] != '#') return false;
    const std::string digits = std::to_string(suffix_);
    return text.substr(header.size() + 1) == digits;
}

Column& TableBase::register_column(Label label, std::string header, const ColumnOptions& o) {
    const std::size_t h = LabelIndex::hash(label);
    if (label_taken(label, h)) throw Error::DuplicateLabel("Column label already used in this table.");
    std::optional<Label> given;
    if (const auto* text = std::get_if<std::string>(&label); !text || *text != header) given = std::move(label);
    return register_column(std::move(given), 0, h, header, o);
}

Column& TableBase::register_column(std::optional<Label>&& given, std::size_t suffix, std::optional<std::size_t> h,
                                   std::string_view header, const ColumnOptions& o) {
    const std::int32_t width = o.width.value_or(options_.width);
    check_width(width);
    if (suffix > UINT32_MAX) throw std::length_error("Quadra::Table: too many columns");
    const ColumnSettings* settings = settings_for(o);
    Column& c = registry_.push();
    shown_valid_ = false;
    try {
        if (given) {
            given_labels_.push_back(std::move(*given));
            c.given_ = &given_labels_.back();
        }
        c.suffix_ = static_cast<std::uint32_t>(suffix);
        c.header = header_texts_.keep(header);
        if (h) {
            label_index_.insert(*h, registry_.size() - 1);
            const std::string* given_text = c.given_ ? std::get_if<std::string>(c.given_) : nullptr;
            if ((given_text || !c.given_) && numbered(given_text ? std::string_view(*given_text) : c.header))
                ++numbered_labels_;
        }
        c.width = width;
        c.settings_ = settings;
        c.index = static_cast<std::int32_t>(registry_.size() - 1);
    } catch (...) {
        registry_.pop();
        throw;
    }
    return c;
}

void TableBase::reserve_registry(std::size_t count) {
    // The label index grows as it goes: labels made for equal headers are
    // not indexed, so a table of them would leave room reserved unused.
    registry_.reserve(registry_.size() + count);
}

std::size_t TableBase::LabelIndex::hash_text(std::string_view text) {
    constexpr std::size_t kText = 1;  // the position of std::string in Label
    return std::hash<std::string_view>{}(text) ^ (kText * 0x9E3779B97F4A7C15ull);
}

std::size_t TableBase::LabelIndex::hash(const Label& label) {
    const std::size_t kind = label.index();
    std::size_t h = 0;
    if (const auto* i = std::get_if<std::int32_t>(&label))
        h = std::hash<std::int32_t>{}(*i);
    else if (const auto* s = std::get_if<std::string>(&label))
        return hash_text(*s);
    else
        h = std::hash<std::string_view>{}(std::get<Symbol>(label).name);
    return h ^ (kind * 0x9E3779B97F4A7C15ull);
}

void TableBase::LabelIndex::insert(std::size_t h, std::size_t position) {
    if (position >= kEmpty) throw std::length_error("Quadra::Table: too many columns");
    if (2 * (count_ + 1) > slots_.size()) reserve(std::max<std::size_t>(8, slots_.size()));
    place(Slot{fold(h), static_cast<std::uint32_t>(position)});
    ++count_;
}

void TableBase::LabelIndex::reserve(std::size_t count) {
    if (count >= kEmpty) throw std::length_error("Quadra::Table: too many columns");
    if (2 * count <= slots_.size()) return;
    std::vector<Slot> old = std::move(slots_);
    const std::size_t size = std::bit_ceil(std::max<std::size_t>(16, 2 * count));
    slots_.assign(size, Slot{});
    shift_ = 64 - std::countr_zero(size);
    for (const Slot& s : old)
        if (s.position != kEmpty) place(s);
}

void TableBase::LabelIndex::place(Slot slot) {
    std::size_t i = start(slot.hash);
    while (slots_[i].position != kEmpty) i = (i + 1) & (slots_.size() - 1);
    slots_[i] = slot;
}

Column& TableBase::ColumnStore::push() {
    if (size_ == blocks_.size() * kBlock) blocks_.push_back(std::make_unique<Column[]>(kBlock));
    return (*this)[size_++];
}

void TableBase::ColumnStore::pop() { (*this)[--size_] = Column(); }

bool TableBase::label_taken(const Label& label, std::size_t h) const {
    if (const auto* text = std::get_if<std::string>(&label)) return text_label_taken(*text, h);
    return label_index_.find(h, [&](std::size_t at) { return registry_[at].label() == label; }) != LabelIndex::npos;
}

bool TableBase::text_label_taken(std::string_view text, std::size_t h) const {
    return indexed_text_label(text, h) || made_label_taken(text);
}

bool TableBase::indexed_text_label(std::string_view text, std::size_t h) const {
    return label_index_.find(h, [&](std::size_t at) {
        return registry_[at].label_is_text(text);
    }) != LabelIndex::npos;
}

std::optional<std::pair<std::string_view, std::size_t>> TableBase::numbered(std::string_view text) {
    const std::size_t mark = text.rfind('#');
    if (mark == std::string_view::npos || mark + 1 == text.size() || text[mark + 1] == '0') return std::nullopt;
    std::size_t n = 0;
    for (char c : text.substr(mark + 1)) {
        if (c < '0' || c > '9' || n > (std::numeric_limits<std::size_t>::max() - 9) / 10) return std::nullopt;
        n = n * 10 + static_cast<std::size_t>(c - '0');
    }
    return std::pair(text.substr(0, mark), n);
}

bool TableBase::made_label_taken(std::string_view text) const {
    if (next_suffix_.empty()) return false;
    const auto number = numbered(text);
    if (!number) return false;
    // Every number from 2 below the next one for the text was made or found
    // taken.
    const auto known = next_suffix_.find(number->first);
    return known != next_suffix_.end() && number->second >= 2 && number->second < known->second;
}

TableBase::FreshLabel TableBase::unique_label(const std::string& text) const {
    // A text met before as a duplicate is known taken (labels are never
    // taken back) without a look-up; equal headers mostly come together.
    if (!last_duplicate_ || last_duplicate_->first != text) {
        auto known = next_suffix_.find(text);
        if (known == next_suffix_.end()) {
            const std::size_t h = LabelIndex::hash_text(text);
            if (!text_label_taken(text, h)) return {0, h, nullptr, 0};
            known = next_suffix_.emplace(text, 2).first;
        }
        last_duplicate_ = &*known;
    }
    // Labels are never taken back, so every number below the last one handed
    // out for this text is still taken: the search goes on from there, and a
    // table of many equal headers costs one look-up per column, not one per
    // earlier duplicate. A made label can only be taken by a label given as
    // it is ("a#2" added by hand or as a header's own text): while none is
    // of that form, no look-up at all.
    std::size_t n = last_duplicate_->second;
    if (numbered_labels_ == 0) return {n, std::nullopt, &last_duplicate_->second, n};
    // The candidates are written into one buffer, the text once; the column
    // keeps only the number.
    constexpr std::size_t kDigits = std::numeric_limits<std::size_t>::digits10 + 1;
    char small[64];
    std::string large;
    char* buffer = small;
    if (text.size() + 1 + kDigits > sizeof small) {
        large.resize(text.size() + 1 + kDigits);
        buffer = large.data();
    }
    text.copy(buffer, text.size());
    buffer[text.size()] = '#';
    char* const digits = buffer + text.size() + 1;
    for (;; ++n) {
        const std::string_view label(buffer,
                                     static_cast<std::size_t>(std::to_chars(digits, digits + kDigits, n).ptr - buffer));
        if (!indexed_text_label(label, LabelIndex::hash_text(label)))
            return {n, std::nullopt, &last_duplicate_->second, n};
    }
}

std::vector<Column*> TableBase::columns() const {
    std::vector<Column*> out;
    out.reserve(registry_.size());
    for (std::size_t i = 0; i < registry_.size(); ++i) out.push_back(&registry_[i]);
    return out;
}

const std::vector<Column*>& TableBase::shown_columns() const {
    if (!shown_valid_) {
        shown_ = column_list();
        shown_valid_ = true;
    }
    return shown_;
}

std::vector<Column*> TableBase::column_list() const {
    if (selection_.empty()) return columns();
    std::vector<Column*> out;
    auto n = static_cast<std::int64_t>(registry_.size());
    if (reordered_) {
        for (std::int32_t s : selection_) {
            std::int64_t i = s < 0 ? n + s : s;
            if (i < 0 || i >= n) throw std::out_of_range("Index out of bounds");
            out.push_back(&registry_[static_cast<std::size_t>(i)]);
        }
    } else {
        for (std::size_t i = 0; i < registry_.size(); ++i)
            if (std::find(selection_.begin(), selection_.end(), registry_[i].index) != selection_.end())
                out.push_back(&registry_[i]);
    }
    return out;
}

void TableBase::select_columns(std::vector<std::int32_t> selection, bool reordered) {
    end_selection();
    if (selection.empty()) return;
    selection_ = std::move(selection);
    reordered_ = reordered;
    shown_valid_ = false;
    // Groups keep only their displayed columns for this rendering.
    saved_groups_ = groups_;
    std::vector<std::int32_t> shown;
    for (Column* c : column_list()) shown.push_back(c->index);
    std::vector<Group> kept;
    for (auto& g : groups_) {
        std::vector<std::int32_t> cols;
        for (std::int32_t i : shown)
            if (std::find(g.columns.begin(), g.columns.end(), i) != g.columns.end()) cols.push_back(i);
        if (cols.empty()) continue;
        g.columns = std::move(cols);
        kept.push_back(std::move(g));
    }
    groups_ = std::move(kept);
    synchronize_widths();
}

void TableBase::end_selection() {
    if (selection_.empty()) return;
    selection_.clear();
    reordered_ = false;
    shown_valid_ = false;
    if (saved_groups_) groups_ = std::move(*saved_groups_);
    saved_groups_.reset();
    synchronize_widths();
}

void TableBase::create_group(Label label, CellType value, std::vector<std::int32_t> columns) {
    for (const auto& g : groups_)
        if (g.label == label) throw Error::DuplicateLabel("Group label already used in this table.");
    if (registry_.empty() || columns.empty()) throw Error::GroupEmpty("Group requires at least one column.");
    check_column_layout(0, 0, options_.padding_character, options_.truncation_indicator);
    Cell::Layout layout;
    layout.left_padding = options_.left_padding;
    layout.right_padding = options_.right_padding;
    layout.padding_character = options_.padding_character;
    layout.alignment = options_.group_alignment;
    layout.truncation_indicator = options_.truncation_indicator;
    layout.wrap_mode = options_.wrap_mode;
    layout.width = group_width(columns);
    groups_.push_back(
        {std::move(label),
         Cell::Text(std::move(value), RowType::Group, layout, options_.group_formatter, options_.group_styler, false),
         std::move(columns)});
}

void TableBase::add_group(Label label) {
    std::int32_t first = 0;
    if (!groups_.empty() && !groups_.back().columns.empty()) first = groups_.back().columns.back() + 1;
    std::vector<std::int32_t> cols;
    for (auto i = first; i < static_cast<std::int32_t>(registry_.size()); ++i) cols.push_back(i);
    CellType value(label_text(label));
    create_group(std::move(label), std::move(value), std::move(cols));
}

// ---------------------------------------------------------------------------
// Widths

std::int32_t TableBase::group_width(const std::vector<std::int32_t>& indexes) const {
    std::vector<Column*> cols;
    for (Column* c : shown_columns())
        if (std::find(indexes.begin(), indexes.end(), c->index) != indexes.end()) cols.push_back(c);
    if (cols.empty()) throw Error::GroupEmpty("Group requires at least one column.");
    std::int64_t w = 0;
    for (Column* c : cols) w += c->left_padding() + c->width + c->right_padding();
    if (!options_.border[10].empty())
        w += static_cast<std::int64_t>(cols.size() - 1) * static_cast<std::int64_t>(options_.border.width(10));
    w -= cols.front()->left_padding() + cols.back()->right_padding();
    return clamp32(w);
}

std::int32_t TableBase::heading_width() const {
    const auto& cols = shown_columns();
    if (cols.empty()) return 0;
    std::int64_t w = 0;
    for (Column* c : cols) w += c->left_padding() + c->width + c->right_padding();
    if (!options_.border[10].empty())
        w += static_cast<std::int64_t>(cols.size() - 1) * static_cast<std::int64_t>(options_.border.width(10));
    w -= cols.front()->left_padding() + cols.back()->right_padding();
    return clamp32(w);
}

void TableBase::measure_columns(const std::vector<Column*>& cols) {
    if (cols.empty()) return;
    std::size_t rows = source_count();
    // The formatted texts only: no cell (with its own copies of the
    // column's settings) is built per measured value, and a text the
    // default formatter leaves as it is is measured where it is.
    auto measure = [](const CellFormatter& format, const CellType& value, const Cell::Coords& coords,
                      std::int32_t width, auto&& use) {
        const auto* text = std::get_if<std::string>(&value);
        if (text && format.is_default()) return use(*text);
        return use(format(value, coords, width));
    };
    auto measure_header = [&](Column* c, const Cell::Coords& coords) {
        auto use = [&](std::string_view text) {
            if (Styled::printable_ascii(text)) {  // one cell a character
                c->width = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
                c->min_width = 1;
                return;
            }
            c->width = Cell::content_width(text);
            c->min_width = std::max(1, Cell::widest_cluster(text));
        };
        if (c->header_formatter().is_default()) return use(c->header);
        use(c->header_formatter()(CellType(std::string(c->header)), coords, c->width));
    };
    if (rows == 0) {
        // Without rows the headers alone decide, so a table that has only a
        // header row is drawn at its natural size.
        for (Column* c : cols) measure_header(c, {CellType(), 0, c->index});
        return;
    }
    for (std::size_t r = 0; r < rows; ++r) {
        auto row = static_cast<std::int32_t>(r);
        for (Column* c : cols) {
            auto use = [&](std::string_view text) {
                if (Styled::printable_ascii(text)) {  // one cell a character, told by one look
                    c->width = std::max(c->width, static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX)));
                    if (!text.empty()) c->min_width = std::max(c->min_width, 1);
                    return;
                }
                c->width = std::max(c->width, Cell::content_width(text));
                c->min_width = std::max(c->min_width, Cell::widest_cluster(text));
            };
            // A text the default formatters show as it is is measured where
            // its row keeps it, with no copy of its value.
            const std::optional<std::string_view> text =
                c->body_formatter().is_default() && (r != 0 || c->header_formatter().is_default())
                    ? text_in_place(*c, row)
                    : std::nullopt;
            if (text) {
                if (r == 0) measure_header(c, {CellType(), row, c->index});
                use(*text);
                continue;
            }
            Cell::Coords coords{extract(*c, row), row, c->index};
            if (r == 0) measure_header(c, coords);
            measure(c->body_formatter(), coords.body_value, coords, c->width, use);
        }
    }
}

namespace {
// The border's lines of a row of `columns` columns.
std::int64_t rules_width(const Border& b, std::size_t columns) {
    std::int64_t w = static_cast<std::int64_t>(b.width(9) + b.width(11));
    if (columns > 0) w += static_cast<std::int64_t>(columns - 1) * static_cast<std::int64_t>(b.width(10));
    return w;
}
}  // namespace

std::int32_t TableBase::total_width() const {
    const auto& cols = shown_columns();
    std::int64_t w = 0;
    for (Column* c : cols) w += c->width;
    return clamp32(w + frame_width());
}

std::int64_t TableBase::frame_width() const {
    const auto& cols = shown_columns();
    std::int64_t w = 0;
    for (Column* c : cols) w += c->left_padding() + c->right_padding();
    return w + rules_width(options_.border, cols.size());
}

std::int64_t TableBase::least_width(const TableOptions& options, std::size_t columns) {
    const std::int64_t padding = std::int64_t(options.left_padding) + options.right_padding;
    return static_cast<std::int64_t>(columns) * padding + rules_width(options.border, columns);
}

void TableBase::pack(std::optional<std::int32_t> target) {
    const auto& cols = shown_columns();
    if (cols.empty()) return;
    measure_columns(cols);
    if (target) fit(cols, total_width(), *target);
    synchronize_widths();
}

void TableBase::repack(std::int32_t target) {
    const auto& cols = shown_columns();
    for (const Column* c : cols)
        if (c->header_formatter().reads_width() || c->body_formatter().reads_width()) return pack(target);
    if (cols.empty()) return;
    fit(cols, total_width(), target);
    synchronize_widths();
}

void TableBase::fit(const std::vector<Column*>& cols, std::int64_t total, std::int32_t target) {
    if (total > target) {
        // Narrowing the widest column (the last of equally wide ones)
        // one cell at a time, never below its widest character, done in
        // one step: columns above a level come down to it (or to their
        // minimum) and the rightmost ones at the level give the rest.
        std::int64_t floor = total;
        for (Column* c : cols) floor -= c->width - std::max(1, c->min_width);
        std::int64_t excess = total - std::max<std::int64_t>(floor, target);
        if (excess <= 0) return;  // every column is at its minimum already
        auto lowest = [](Column* c, std::int64_t level) {
            return std::min<std::int64_t>(c->width, std::max<std::int64_t>(level, c->min_width));
        };
        auto above = [&](std::int64_t level) {
            std::int64_t s = 0;
            for (Column* c : cols) s += c->width - lowest(c, level);
            return s;
        };
        std::int64_t lo = 0, hi = 0;
        for (Column* c : cols) hi = std::max<std::int64_t>(hi, c->width);
        while (lo < hi) {  // smallest level whose cut fits the excess
            std::int64_t mid = (lo + hi) / 2;
            if (above(mid) <= excess)
                hi = mid;
            else
                lo = mid + 1;
        }
        std::int64_t rest = std::max<std::int64_t>(0, excess - above(lo));
        for (Column* c : cols) c->width = static_cast<std::int32_t>(lowest(c, lo));
        for (auto it = cols.rbegin(); it != cols.rend() && rest > 0; ++it)
            if ((*it)->width == lo && (*it)->min_width < lo) {
                --(*it)->width;
                --rest;
            }
    } else {
        // Widening the narrowest column (the last of equally narrow
        // ones), likewise in one step.
        std::int64_t spare = target - total;
        if (spare == 0) return;
        auto below = [&](std::int64_t level) {
            std::int64_t s = 0;
            for (Column* c : cols) s += std::max<std::int64_t>(0, level - c->width);
            return s;
        };
        std::int64_t lo = INT32_MAX, hi;
        for (Column* c : cols) lo = std::min<std::int64_t>(lo, c->width);
        hi = lo + spare;
        while (lo < hi) {  // largest level whose fill fits the spare
            std::int64_t mid = lo + (hi - lo + 1) / 2;
            if (below(mid) <= spare)
                lo = mid;
            else
                hi = mid - 1;
        }
        std::int64_t rest = spare - below(lo);
        for (Column* c : cols) c->width = static_cast<std::int32_t>(std::max<std::int64_t>(c->width, lo));
        for (auto it = cols.rbegin(); it != cols.rend() && rest > 0; ++it)
            if ((*it)->width == lo) {
                ++(*it)->width;
                --rest;
            }
    }
}

void TableBase::synchronize_widths() {
    for (auto& g : groups_) {
        g.cell.layout.width = group_width(g.columns);
        g.cell.forget();
    }
}

// ---------------------------------------------------------------------------
// Rendering

bool TableBase::styling() const {
    // Standard output is asked only when the options leave it open
    // (value_or would ask every time).
    if (!styling_now_) styling_now_ = options_.styling ? *options_.styling : isatty(STDOUT_FILENO) == 1;
    return *styling_now_;
}

Cell::Data TableBase::body_cell(const Column& c, std::int32_t row, bool styled) const {
    CellType value = extract(c, row);
    Cell::Layout l{c.left_padding(),   c.right_padding(),        c.padding_character(),
                   c.body_alignment(), c.truncation_indicator(), c.wrap_mode(),
                   c.width};
    Cell::Coords coords{value, row, c.index};
    return Cell::Data(std::move(value), std::move(coords), std::move(l), c.body_formatter(), c.body_styler(), styled);
}

Cell::Data TableBase::header_cell(const Column& c, Cell::Coords coords, bool styled) const {
    Cell::Layout l{c.left_padding(), c.right_padding(), c.padding_character(), c.header_alignment(), c.truncation_indicator(),
                   c.wrap_mode(),    c.width};
    return Cell::Data(CellType(std::string(c.header)), std::move(coords), std::move(l), c.header_formatter(),
                      c.header_styler(), styled);
}

Cell::Text TableBase::heading_cell(const Heading& h, RowType type, CellType value, bool styled) const {
    const auto& cols = shown_columns();
    Cell::Layout l{cols.front()->left_padding(),
                   cols.back()->right_padding(),
                   options_.padding_character,
                   h.alignment,
                   options_.truncation_indicator,
                   options_.wrap_mode,
                   heading_width()};
    return Cell::Text(std::move(value), type, l, h.formatter, h.styler, styled);
}

// The lines produced for one source row, written straight onto the end of
// the table's text (`out`), after a line feed unless the group is the
// table's first: a wide table's lines are never copied from a text of
// their own.
class RowGroup {
public:
    class PlainRows;
    RowGroup(TableBase& table, std::string& out, std::string_view line_break, bool first,
             std::optional<RowType> previous, bool divider, std::int32_t row, bool last, bool styled,
             PlainRows& plain_header, PlainRows& plain_body)
        : t_(table),
          o_(table.options_),
          out_(out),
          line_break_(line_break),
          previous_(previous),
          divider_(divider),
          row_(row),
          last_(last),
          styled_(styled),
          plain_header_(plain_header),
          plain_body_(plain_body) {
        if (!first) out_ += line_break_;
    }

    void render_rowtype(RowType c);
    void close();
    void add_page_break();
    std::optional<RowType> previous() const { return previous_; }

private:
    const Heading* heading_of(RowType r) const {
        switch (r) {
            case RowType::Title:
                return &o_.title;
            case RowType::SubTitle:
                return &o_.subtitle;
            case RowType::Footer:
                return &o_.footer;
            default:
                return nullptr;
        }
    }
    bool framed(RowType r) const {
        const Heading* h = heading_of(r);
        return h == nullptr || h->frame.has_value();
    }
    std::int32_t breaks_after(RowType r) const {
        const Heading* h = heading_of(r);
        return h && h->frame ? h->frame->breaks_after : 0;
    }
    std::int32_t breaks_before(RowType r) const {
        const Heading* h = heading_of(r);
        return h && h->frame ? h->frame->breaks_before : 0;
    }
    void empty_lines(std::int64_t n) {
        for (std::int64_t i = 0; i < std::min<std::int64_t>(n, 1000); ++i) begin_line();
    }
    // Starts a line of the group (after a line feed unless it is its first).
    void begin_line() {
        if (has_lines_) out_ += line_break_;
        has_lines_ = true;
        last_line_ = out_.size();
    }
    // Appends lines made apart (a row of several lines), each line feed
    // written as the table's line break.
    void append_lines(std::string_view lines) {
        if (line_break_.size() == 1) {
            out_ += lines;
            return;
        }
        for (std::size_t nl = lines.find('\n'); nl != std::string_view::npos; nl = lines.find('\n')) {
            out_ += lines.substr(0, nl);
            out_ += line_break_;
            lines.remove_prefix(nl + 1);
        }
        out_ += lines;
    }
    void add_rule(RuleType type, bool with_groups);
    void fill_page(RowType c);
    std::string lines_of(RowType c);
    // The lines of a row of cells (framed: between the border's vertical
    // lines, else between single spaces, the cells side by side).
    std::string format_row(const std::vector<Cell::Base*>& cells, std::optional<std::int32_t> max_lines,
                           bool framed = true);
    // A row of `count` cells side by side, `height` lines high;
    // `append_part(out, i, k)` writes part k of cell i, and `line_size` is
    // about the bytes of the parts of one line (reserved ahead).
    template <class AppendPart>
    std::string write_row(std::size_t count, std::int64_t height, bool framed, std::size_t line_size,
                          AppendPart append_part);
    // A header or body row (a plain row, when it can be one, is tried first).
    std::string data_row(bool header);
    std::string format_text_row(Cell::Text& cell, bool framed);
    std::string footer_lines();

    TableBase& t_;
    const TableOptions& o_;
    std::string& out_;
    std::string_view line_break_;  // a line feed and the caller's margin
    bool has_lines_ = false;
    std::size_t last_line_ = 0;  // where the group's last line starts in out_
    std::optional<RowType> previous_;
    bool divider_;
    std::int32_t row_;
    bool last_;
    bool styled_;
    PlainRows& plain_header_;
    PlainRows& plain_body_;
};

// Header or body rows drawn in place when unstyled and every cell is one
// plain line of text (see Cell::append_plain_text_line). Whether the columns
// allow that and how long such a line can be are worked out once per
// rendering, not for every row, and each line is written through a pointer
// into a buffer of its own and then appended whole.
class RowGroup::PlainRows {
public:
    PlainRows(const TableBase& t, bool header, bool styled) : t_(t), header_(header) {
        const TableOptions& o = t.options_;
        const auto& cols = t.shown_columns();
        const std::optional<std::int32_t> max_lines = header ? o.header_wrap : o.body_wrap;
        if (styled || cols.empty() || (max_lines && *max_lines < 1)) return;
        const Border& b = o.border;
        // The line is at most this long (its texts take a byte a cell,
        // padding characters their size).
        std::size_t size = b[9].size() + b[11].size() + b[10].size() * cols.size();
        for (const Column* c : cols) {
            if (!(header ? c->header_formatter() : c->body_formatter()).is_default()) return;
            size += c->padding_character().size() *
                    static_cast<std::size_t>(c->left_padding() + c->width + c->right_padding());
        }
        size_ = size;
        usable_ = true;
    }
    // Appends `before` (a line break, or nothing) and the line of row `row`
    // (the header row's for a header) to `out`; false for a row with any
    // other cell (`out` is then as it was).
    bool write(std::int32_t row, std::string& out, std::string_view before = {});

private:
    const TableBase& t_;
    bool header_;
    bool usable_ = false;
    std::size_t size_ = 0;
    std::string line_;  // made as long as the longest line at first use
};

bool RowGroup::PlainRows::write(std::int32_t row, std::string& out, std::string_view before) {
    if (!usable_) return false;
    if (line_.size() < size_ + before.size()) line_.resize(size_ + before.size());
    const auto& cols = t_.shown_columns();
    const Border& b = t_.options_.border;
    const std::string& between = b[10];
    char* const start = line_.data();
    char* p = start;
    // Most pieces are a few bytes (a border character, a short text, a
    // padding character or two): copied in place rather than by a call.
    auto put = [&p](std::string_view s) {
        if (s.size() <= 8) {
            for (char c : s) *p++ = c;
        } else {
            std::memcpy(p, s.data(), s.size());
            p += s.size();
        }
    };
    auto put_repeat = [&p, &put](std::string_view s, std::int64_t n) {
        if (n <= 0) return;
        if (s.size() == 1 && n <= 8) {
            for (std::int64_t i = 0; i < n; ++i) *p++ = s[0];
        } else if (s.size() == 1) {
            std::memset(p, s[0], static_cast<std::size_t>(n));
            p += n;
        } else {
            for (std::int64_t i = 0; i < n; ++i) put(s);
        }
    };
    put(before);
    put(b[9]);
    Cell::PlainLine line;
    CellType value;  // the body value the line's text is part of
    for (std::size_t i = 0; i < cols.size(); ++i) {
        const Column& c = *cols[i];
        const Justify j = (header_ ? c.header_alignment() : c.body_alignment()).value_or(Justify::Left);
        if (header_) {
            if (!Cell::plain_line(c.header, c.width, j, line)) return false;
        } else {
            std::optional<std::string_view> text = t_.text_in_place(c, row);
            if (!text) {
                value = t_.extract(c, row);
                if (const auto* extracted = std::get_if<std::string>(&value)) text = *extracted;
            }
            if (!text || !Cell::plain_line(*text, c.width, j, line)) return false;
        }
        if (i > 0) put(between);
        const std::string& padding = c.padding_character();
        put_repeat(padding, c.left_padding() + line.before);
        put(line.text);
        put_repeat(padding, line.after + c.right_padding());
    }
    put(b[11]);
    out.append(start, static_cast<std::size_t>(p - start));
    return true;
}

void RowGroup::add_rule(RuleType type, bool with_groups) {
    const Border& b = o_.border;
    RuleShape s = shape_of(type);
    auto pos = [&](int p) -> std::string {
        if (p == kEmpty) return "";
        if (p == kSpace) return " ";
        return b[static_cast<std::size_t>(p)];
    };
    std::string fill = pos(s.fill);
    const auto& cols = t_.shown_columns();
    if (fill.empty() || cols.empty()) return;
    auto span = [](const Column* c) { return std::int64_t(c->left_padding()) + c->width + c->right_padding(); };
    if (std::all_of(cols.begin(), cols.end(), [&](const Column* c) { return span(c) <= 0; })) return;
    bool between = !b[10].empty();
    std::string junction = between ? pos(s.junction) : "";
    std::vector<std::string> separators;
    if (with_groups) {
        std::string inside = between ? pos(s.group_junction) : "";
        for (const auto& g : t_.groups_) {
            for (std::size_t i = 0; i + 1 < g.columns.size(); ++i) separators.push_back(inside);
            separators.push_back(junction);
        }
    }
    // The line is drawn in place; an empty one is taken back.
    const std::size_t mark = out_.size();
    const bool had_lines = has_lines_;
    const std::size_t had_last = last_line_;
    begin_line();
    const std::size_t start = out_.size();
    std::string& line = out_;
    line += pos(s.left);
    std::size_t size = line.size() + pos(s.right).size();
    for (const Column* c : cols)
        size += junction.size() + fill.size() * static_cast<std::size_t>(std::max<std::int64_t>(0, span(c)));
    line.reserve(size);
    // Neighbouring columns are mostly equally wide: a run of them is one
    // piece (a junction and the fill) written once and then copied in
    // doubling blocks, not column by column.
    std::string piece;
    for (std::size_t i = 0; i < cols.size();) {
        const std::int64_t width = span(cols[i]);
        std::size_t end = i + 1;
        if (separators.empty())
            while (end < cols.size() && span(cols[end]) == width) ++end;
        if (i > 0) line += i - 1 < separators.size() ? separators[i - 1] : junction;
        Styled::append_repeat(line, fill, width);
        if (end > i + 1) {
            piece.assign(junction);
            Styled::append_repeat(piece, fill, width);
            Styled::append_repeat_text(line, piece, static_cast<std::int64_t>(end - i - 1));
        }
        i = end;
    }
    line += pos(s.right);
    if (line.size() == start) {
        out_.resize(mark);
        has_lines_ = had_lines;
        last_line_ = had_last;
        return;
    }
    if (styled_) {
        const std::string drawn = out_.substr(start);
        out_.resize(start);
        out_ += b.styler()(drawn);
    }
}

void RowGroup::fill_page(RowType c) {
    if (previous_ != RowType::Body || c != RowType::Footer || !o_.header_frequency || *o_.header_frequency == 0 ||
        !last_)
        return;
    std::int32_t hf = *o_.header_frequency;
    std::int32_t r = t_.row_count_ % hf;
    if (r == 0) return;
    for (std::int32_t i = 0; i < hf - r; ++i) add_rule(RuleType::BodyFiller, false);
}

void RowGroup::add_page_break() {
    if (!o_.footer.page_break.value_or(false) || !has_lines_) return;
    if (out_.size() == last_line_ || out_.back() != '\f') out_ += '\f';
}

void RowGroup::render_rowtype(RowType c) {
    std::optional<RowType> p = previous_;
    bool groups = p == RowType::Group || c == RowType::Group;
    std::int32_t breaks = std::max(p ? breaks_after(*p) : 0, breaks_before(c));
    bool p_framed = p && framed(*p);
    bool c_framed = framed(c);
    int pi = p ? static_cast<int>(*p) : -1, ci = static_cast<int>(c);
    if (p_framed && c_framed) {
        fill_page(c);
        if (breaks > 0) {
            add_rule(rule_for(pi, kBottom), groups);
            if (p == RowType::Footer) add_page_break();
            empty_lines(breaks - 1);
            add_rule(rule_for(ci, kTop), groups);
        } else if (p == RowType::Group && c == RowType::Header) {
            if (!o_.skip_group_header_rule) add_rule(RuleType::GroupHeader, groups);
        } else if (p == RowType::Body && c == RowType::Body) {
            if (divider_) add_rule(RuleType::BodyBody, groups);
        } else {
            add_rule(rule_for(pi, ci), groups);
        }
    } else if (p_framed) {
        fill_page(c);
        add_rule(rule_for(pi, kBottom), groups);
        empty_lines(std::int64_t(breaks_after(*p)) - 1);
    } else if (c_framed) {
        empty_lines(std::int64_t(breaks_before(c)) - 1);
        add_rule(rule_for(ci, kTop), groups);
    }
    begin_line();
    // A header or body row of one plain line each cell is drawn in place.
    if (c != RowType::Header && c != RowType::Body) {
        append_lines(lines_of(c));
    } else if (!(c == RowType::Header ? plain_header_ : plain_body_).write(row_, out_)) {
        append_lines(data_row(c == RowType::Header));
    }
    if (c == RowType::Footer && !framed(c)) add_page_break();
    previous_ = c;
}

template <class AppendPart>
std::string RowGroup::write_row(std::size_t count, std::int64_t height, bool framed, std::size_t line_size,
                                AppendPart append_part) {
    // Each line is written straight into the text, part by part: a row of
    // many cells makes no list of parts per cell nor per line.
    const Border& b = o_.border;
    const std::string left = framed ? b.line(9, styled_) : " ";
    const std::string between = framed ? b.line(10, styled_) : "";
    const std::string right = framed ? b.line(11, styled_) : " ";
    std::string out;
    if (count == 0 || height <= 0) return out;
    out.reserve((left.size() + right.size() + between.size() * count + line_size + 1) *
                static_cast<std::size_t>(height));
    for (std::int64_t k = 0; k < height; ++k) {
        if (k > 0) out += '\n';
        out += left;
        for (std::size_t i = 0; i < count; ++i) {
            if (i > 0) out += between;
            append_part(out, i, k);
        }
        out += right;
    }
    return out;
}

namespace {
// About the bytes of a cell's part on one line: its first line and padding.
std::size_t part_size(const std::vector<std::string>& lines, std::string_view padding, std::int32_t left,
                      std::int32_t right) {
    return (lines.empty() ? 0 : lines.front().size()) +
           padding.size() * static_cast<std::size_t>(std::max(0, left) + std::max(0, right));
}
}  // namespace

std::string RowGroup::format_row(const std::vector<Cell::Base*>& cells, std::optional<std::int32_t> max_lines,
                                 bool framed) {
    const std::int64_t height = cells.empty() ? 0 : Cell::row_height(cells, max_lines);
    std::size_t line = 0;
    for (Cell::Base* c : cells)
        line += part_size(c->lines(), c->layout.padding_character, c->layout.left_padding, c->layout.right_padding);
    return write_row(cells.size(), height, framed, line, [&](std::string& out, std::size_t i, std::int64_t k) {
        Cell::append_padded_part(out, *cells[i], k, height);
    });
}

namespace {
// The lines of a row's cells, all in one text: a row of tens of thousands of
// cells makes no list and no text per cell.
class RowLines {
public:
    // The lines of one cell, as a list of texts.
    class Cell {
    public:
        Cell(const RowLines& row, std::size_t first, std::size_t count) : row_(row), first_(first), count_(count) {}
        std::size_t size() const { return count_; }
        std::string_view operator[](std::size_t k) const {
            const Span& s = row_.spans_[first_ + k];
            return std::string_view(row_.text_).substr(s.begin, s.size);
        }

    private:
        const RowLines& row_;
        std::size_t first_, count_;
    };

    explicit RowLines(std::size_t cells) { cells_.reserve(cells + 1); }
    // The text the next line is appended to; end_line() closes it.
    std::string& text() { return text_; }
    void end_line() {
        spans_.push_back({line_start_, text_.size() - line_start_});
        line_start_ = text_.size();
    }
    // Closes the cell whose lines were added since the previous one.
    void end_cell() {
        if (cells_.empty()) cells_.push_back(0);
        cells_.push_back(spans_.size());
    }
    Cell cell(std::size_t i) const { return Cell(*this, cells_[i], cells_[i + 1] - cells_[i]); }
    std::size_t first_line_size(std::size_t i) const {
        return cells_[i + 1] > cells_[i] ? spans_[cells_[i]].size : 0;
    }

private:
    struct Span {
        std::size_t begin, size;
    };
    std::string text_;
    std::size_t line_start_ = 0;
    std::vector<Span> spans_;
    std::vector<std::size_t> cells_;  // cell i: lines cells_[i] .. cells_[i + 1]
};
}  // namespace

std::string RowGroup::data_row(bool header) {
    const auto& cols = t_.shown_columns();
    const bool body_row = row_ < static_cast<std::int32_t>(t_.source_count());
    // A header cell sits where the body cell of its column and row does:
    // only the body value is needed, not the body cell.
    auto cell_of = [&](const Column& col) {
        return header ? t_.header_cell(col, {body_row ? t_.extract(col, row_) : CellType(), row_, col.index}, styled_)
                      : t_.body_cell(col, row_, styled_);
    };
    // Cells are made one at a time and only their lines are kept: a row of
    // tens of thousands of columns never holds all its cells at once.
    RowLines lines(cols.size());
    std::int64_t height = 0;
    std::size_t line = 0;
    for (std::size_t i = 0; i < cols.size(); ++i) {
        const Column* col = cols[i];
        // Unstyled, a text that the default formatter leaves as it is gives
        // its line, or its lines, without a cell being made.
        bool plain = false;
        std::optional<std::vector<std::string>> text_lines;
        if (!styled_ && (header ? col->header_formatter() : col->body_formatter()).is_default()) {
            const Justify j = (header ? col->header_alignment() : col->body_alignment()).value_or(Justify::Left);
            auto lines_of_text = [&](std::string_view text) {
                plain = Cell::append_plain_text_line(lines.text(), text, col->width, j, col->padding_character());
                if (!plain)
                    text_lines = Cell::text_lines(text, {col->width, col->wrap_mode(), j, col->padding_character()});
            };
            if (header) {
                lines_of_text(col->header);
            } else if (const std::optional<std::string_view> text = t_.text_in_place(*col, row_)) {
                lines_of_text(*text);
            } else {
                const CellType value = t_.extract(*col, row_);
                if (const auto* extracted = std::get_if<std::string>(&value)) lines_of_text(*extracted);
            }
        }
        if (plain) {
            lines.end_line();
            height = std::max<std::int64_t>(height, 1);
        } else {
            const std::vector<std::string> own = text_lines ? std::move(*text_lines) : cell_of(*col).take_lines();
            for (const std::string& l : own) {
                lines.text() += l;
                lines.end_line();
            }
            height = std::max<std::int64_t>(height, static_cast<std::int64_t>(own.size()));
        }
        lines.end_cell();
        line += lines.first_line_size(i) +
                col->padding_character().size() *
                    static_cast<std::size_t>(std::max(0, col->left_padding()) + std::max(0, col->right_padding()));
    }
    const std::optional<std::int32_t> max_lines = header ? o_.header_wrap : o_.body_wrap;
    if (max_lines) height = std::min<std::int64_t>(height, *max_lines);
    return write_row(cols.size(), height, true, line, [&](std::string& out, std::size_t i, std::int64_t k) {
        const Column& c = *cols[i];
        Cell::append_part(out, lines.cell(i), {c.padding_character(), c.left_padding(), c.right_padding(), c.width}, k,
                          height, [&](std::int32_t at) { return cell_of(c).indicator(at); });
    });
}

std::string RowGroup::format_text_row(Cell::Text& cell, bool is_framed) {
    return format_row({&cell}, std::nullopt, is_framed);
}

std::string RowGroup::footer_lines() {
    std::int32_t hf = o_.header_frequency.value_or(0);
    std::int32_t page = hf == 0 ? 1 : row_ / hf + 1;
    const std::string& text = std::get<std::string>(o_.footer.value);
    std::vector<std::string> pieces;
    std::string_view rest = text;
    while (!rest.empty()) {
        std::size_t nl = rest.find('\n');
        std::string_view piece = rest.substr(0, nl);
        if (nl != std::string_view::npos && !piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
        pieces.push_back(substitute_page(piece, page));
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
    }
    Cell::Text cell = t_.heading_cell(o_.footer, RowType::Footer, CellType(Util::join(pieces, "\n")), styled_);
    return format_text_row(cell, framed(RowType::Footer));
}

std::string RowGroup::lines_of(RowType c) {
    switch (c) {
        case RowType::Title:
        case RowType::SubTitle: {
            const Heading& h = c == RowType::Title ? o_.title : o_.subtitle;
            Cell::Text cell = t_.heading_cell(h, c, h.value, styled_);
            return format_text_row(cell, framed(c));
        }
        case RowType::Group: {
            std::vector<Cell::Base*> cells;
            for (auto& g : t_.groups_) {
                g.cell.forget();
                g.cell.styling = styled_;
                cells.push_back(&g.cell);
            }
            return format_row(cells, o_.header_wrap);
        }
        case RowType::Header:
            return data_row(true);
        case RowType::Body:
            return data_row(false);
        case RowType::Footer:
            return footer_lines();
    }
    return {};
}

void RowGroup::close() {
    if (previous_ == RowType::Body || previous_ == RowType::Header || previous_ == RowType::Group) {
        add_rule(RuleType::BodyBottom, false);
    } else if (previous_ == RowType::Footer) {
        if (framed(RowType::Footer)) add_rule(RuleType::TitleBottom, false);
        add_page_break();
    }
}

std::string TableBase::to_s() {
    std::string text;
    write(text);
    return text;
}

void TableBase::write(std::string& text, std::string_view line_prefix) {
    std::string line_break = "\n";
    line_break += line_prefix;
    styling_now_.reset();
    bool styled = styling();
    const auto& cols = shown_columns();
    if (!cols.empty() && !groups_.empty()) {
        std::size_t listed = 0;
        for (const auto& g : groups_) listed += g.columns.size();
        if (listed != cols.size()) {
            std::int32_t first = groups_.back().columns.empty() ? 0 : groups_.back().columns.back() + 1;
            std::vector<std::int32_t> rest;
            for (auto i = first; i < static_cast<std::int32_t>(registry_.size()); ++i) rest.push_back(i);
            create_group(Symbol{"dummy_last_group"}, CellType(std::string()), std::move(rest));
        }
    }
    row_count_ = static_cast<std::int32_t>(std::min<std::size_t>(source_count(), INT32_MAX));
    const TableOptions& o = options_;
    // The groups' lines go straight into the one text (no copy per group),
    // given room at once for about the lines of a table whose rows are one
    // line each, as wide as its rules: a wide table's text then grows no
    // buffer it has outgrown, each copied over and new to the process.
    if (!cols.empty()) {
        std::size_t widest = 1;
        for (std::size_t p = 0; p < 16; ++p) widest = std::max(widest, o.border[p].size());
        for (const Column* c : cols) widest = std::max(widest, c->padding_character().size());
        const std::size_t line =
            widest * static_cast<std::size_t>(std::max(0, total_width())) + line_break.size();
        const std::size_t lines = static_cast<std::size_t>(row_count_) + 4;
        constexpr std::size_t kMostAhead = std::size_t(64) << 20;  // more is grown as it comes
        if (line <= kMostAhead / lines) text.reserve(text.size() + line * lines);
    }
    bool first = true;
    std::optional<RowType> memory;
    RowGroup::PlainRows plain_header(*this, true, styled), plain_body(*this, false, styled);
    auto header_time = [&](std::int32_t j) {
        return o.header_frequency && (j == 0 || (*o.header_frequency != 0 && j % *o.header_frequency == 0));
    };
    auto title_time = [&](std::int32_t j) {
        return !is_nil(o.title.value) && o.header_frequency &&
               (j == 0 ||
                (*o.header_frequency != 0 && j % *o.header_frequency == 0 && o.title.repeated.value_or(false)));
    };
    if (!cols.empty() && row_count_ == 0 && o.header_frequency && !o.hide_headers) {
        // A table without rows still shows its headings and header.
        RowGroup g(*this, text, line_break, first, std::nullopt, false, 0, true, styled, plain_header, plain_body);
        if (title_time(0)) {
            g.render_rowtype(RowType::Title);
            if (!is_nil(o.subtitle.value)) g.render_rowtype(RowType::SubTitle);
        }
        if (!groups_.empty()) g.render_rowtype(RowType::Group);
        g.render_rowtype(RowType::Header);
        if (!is_nil(o.footer.value)) g.render_rowtype(RowType::Footer);
        if (o.skip_last_rule)
            g.add_page_break();
        else
            g.close();
        first = false;
    }
    for (std::int32_t j = 0; j < row_count_ && !cols.empty(); ++j) {
        bool divider = o.row_divider_frequency && j > 0 && j % *o.row_divider_frequency == 0 &&
                       (!o.header_frequency || *o.header_frequency <= 0 || j % *o.header_frequency != 0);
        bool last = j == row_count_ - 1;
        const bool headers = !o.hide_headers && header_time(j);
        const bool footer = o.header_frequency && !is_nil(o.footer.value) &&
                            ((*o.header_frequency > 0 && (j + 1) % *o.header_frequency == 0) || last);
        // A body row after another with nothing around it (no title, header,
        // rule, footer or closing rule) is a line break and its own line:
        // drawn plain when it can be, it needs no row group of its own.
        if (!first && !last && memory == RowType::Body && !divider && !headers && !footer && !title_time(j) &&
            plain_body.write(j, text, line_break))
            continue;
        RowGroup g(*this, text, line_break, first, j == 0 ? std::nullopt : memory, divider, j, last, styled,
                   plain_header, plain_body);
        if (title_time(j)) {
            g.render_rowtype(RowType::Title);
            if (!is_nil(o.subtitle.value)) g.render_rowtype(RowType::SubTitle);
        }
        if (!groups_.empty() && headers) g.render_rowtype(RowType::Group);
        if (headers) g.render_rowtype(RowType::Header);
        g.render_rowtype(RowType::Body);
        if (footer) g.render_rowtype(RowType::Footer);
        if (last) {
            if (o.skip_last_rule)
                g.add_page_break();
            else
                g.close();
            memory.reset();
        } else {
            memory = g.previous();
        }
        first = false;
    }
    end_selection();
    styling_now_.reset();
}

bool TableBase::closing_rule_spans_frame() const {
    const TableOptions& o = options_;
    if (o.skip_last_rule || !groups_.empty() || styling()) return false;
    // Without rows only the header (and its closing rule) is drawn.
    if (source_count() == 0 && (!o.header_frequency || o.hide_headers)) return false;
    if (!is_nil(o.title.value) || !is_nil(o.subtitle.value) || !is_nil(o.footer.value)) return false;
    // The closing rule: left corner, fills, junctions and right corner,
    // one cell each where the frame counts the content lines' bars.
    for (std::size_t p : {6, 7, 8, 9, 10, 11, 12})
        if (o.border.width(p) != 1) return false;
    const auto& cols = shown_columns();
    for (const Column* c : cols)
        if (std::int64_t(c->left_padding()) + c->width + c->right_padding() <= 0) return false;
    return !cols.empty();
}

std::string TableBase::render_within(std::optional<std::int32_t> room) {
    std::string text;
    write_within(room, text);
    return text;
}

void TableBase::write_within(std::optional<std::int32_t> room, std::string& out, std::string_view line_prefix) {
    write_packed(room, out, line_prefix, false);
}

bool TableBase::write_if_fits(std::optional<std::int32_t> room, std::string& out, std::string_view line_prefix) {
    return write_packed(room, out, line_prefix, true);
}

bool TableBase::write_packed(std::optional<std::int32_t> room, std::string& out, std::string_view line_prefix,
                             bool only_if_fits) {
    const std::size_t mark = out.size();
    auto too_wide = [&] { return only_if_fits && room && total_width() > *room; };
    // Packing never narrows a column below no width at all: a table whose
    // paddings and rules alone overflow the room cannot fit, and tens of
    // thousands of columns are not measured to learn that.
    if (only_if_fits && room && frame_width() > *room) return false;
    pack();
    // A frame wider than the room means a line that does not fit: the table
    // is packed at once instead of being drawn at its natural width first
    // (and a table that cannot fit is not drawn at all).
    if (room && total_width() > *room && closing_rule_spans_frame()) {
        repack(*room);
        if (too_wide()) return false;
        write(out, line_prefix);
        return true;
    }
    write(out, line_prefix);
    if (room) {
        const std::string_view text = std::string_view(out).substr(mark);
        for (std::size_t start = 0; start <= text.size();) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            // No character takes more cells than it has bytes, so a line of
            // at most `room` bytes fits without being measured.
            const std::string_view line = text.substr(start, end - start);
            if (static_cast<std::int64_t>(line.size()) > *room &&
                static_cast<std::int64_t>(Styled::width(line)) > *room) {
                out.resize(mark);
                pack(room);
                if (too_wide()) return false;
                write(out, line_prefix);
                return true;
            }
            // The next line begins after the margin.
            start = std::min(end + 1 + line_prefix.size(), text.size() + 1);
        }
    }
    if (too_wide()) {
        out.resize(mark);
        return false;
    }
    return true;
}

}  // namespace Quadra
