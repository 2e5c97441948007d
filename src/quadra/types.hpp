#pragma once
// Value types, enumerations, errors and the callable kinds of the table
// library.
#include <chrono>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <memory>
#include <string>
#include <variant>

namespace Quadra {

// A symbolic name (written ":name" in diagnostics).
struct Symbol {
    std::string name;
    friend auto operator<=>(const Symbol&, const Symbol&) = default;
};

struct DateTime {
    std::chrono::system_clock::time_point time;
    friend bool operator==(const DateTime&, const DateTime&) = default;
};

// The value of a cell. std::monostate is nil.
using CellType = std::variant<std::monostate, std::string, std::int8_t, std::int16_t, std::int32_t, std::int64_t,
                              __int128, std::uint8_t, std::uint16_t, std::uint32_t, std::uint64_t, unsigned __int128,
                              float, double, bool, char32_t, Symbol, DateTime>;

bool is_nil(const CellType& v);
bool is_text(const CellType& v);
bool is_integer(const CellType& v);
bool is_float(const CellType& v);
bool is_bool(const CellType& v);

// The key of a column or a group.
using Label = std::variant<std::int32_t, std::string, Symbol>;
std::string label_text(const Label& label);

enum class Justify { Left = 0, Center = 1, Right = 2 };
enum class WrapMode { Rune = 0, Word = 1 };
enum class RowType { Title = 0, SubTitle = 1, Group = 2, Header = 3, Body = 4, Footer = 5 };

// The kinds of rule line.
enum class RuleType {
    BodyBody = 0,
    BodyBottom,
    BodyFiller,
    BodyGroup,
    BodyHeader,
    BodyTitle,
    BodyTop,
    GroupHeader,
    GroupTop,
    HeaderBody,
    HeaderTop,
    SummaryBody,
    SummaryHeader,
    TitleBody,
    TitleBottom,
    TitleGroup,
    TitleHeader,
    TitleTitle,
    TitleTop,
};

// "Quadra::RowType::Body", or "Quadra::RowType[9]" outside the enumeration.
std::string to_string(RowType t);

// Every failure of the library.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    class DuplicateLabel;
    class LabelNotFound;
    class InvalidColumnIndex;
    class GroupEmpty;
    class InvalidBorderDefinition;
    class InvalidValue;
};
class Error::DuplicateLabel : public Error {
    using Error::Error;
};
class Error::LabelNotFound : public Error {
    using Error::Error;
};
class Error::InvalidColumnIndex : public Error {
    using Error::Error;
};
class Error::GroupEmpty : public Error {
    using Error::Error;
};
class Error::InvalidBorderDefinition : public Error {
    using Error::Error;
};
class Error::InvalidValue : public Error {
    using Error::Error;
};

namespace Cell {
// Where a body or header cell sits: the body value of that row and column,
// the row index and the column index.
struct Coords {
    CellType body_value;
    std::int32_t row = 0;
    std::int32_t column = 0;
};
}  // namespace Cell

// Formatters turn a value into text; the kind decides which arguments the
// callable receives. Construct them explicitly from one of the signatures.
//
// Formatters and stylers are copied into every column and every cell of a
// table (tens of thousands in a wide one) and never changed: a copy shares
// the one callable (a count) instead of copying it.
class CellFormatter {
public:
    using Value = std::function<std::string(const CellType&)>;
    using ValueWidth = std::function<std::string(const CellType&, std::int32_t)>;
    using ValueCoords = std::function<std::string(const CellType&, const Cell::Coords&)>;
    using ValueCoordsWidth = std::function<std::string(const CellType&, const Cell::Coords&, std::int32_t)>;

    CellFormatter();
    // Copies share the callable; a moved-from one keeps it too (never empty).
    CellFormatter(const CellFormatter&) = default;
    CellFormatter& operator=(const CellFormatter&) = default;
    CellFormatter(Value f) : fn_(std::make_shared<const Fn>(std::move(f))) {}
    CellFormatter(ValueWidth f) : fn_(std::make_shared<const Fn>(std::move(f))) {}
    CellFormatter(ValueCoords f) : fn_(std::make_shared<const Fn>(std::move(f))) {}
    CellFormatter(ValueCoordsWidth f) : fn_(std::make_shared<const Fn>(std::move(f))) {}

    std::string operator()(const CellType& v, const Cell::Coords& c, std::int32_t width) const;
    // Whether the text may depend on the width it is formatted to.
    bool reads_width() const {
        return std::holds_alternative<ValueWidth>(*fn_) || std::holds_alternative<ValueCoordsWidth>(*fn_);
    }
    // Whether this is the default formatter (a text value formats to itself).
    bool is_default() const { return is_default_; }
    // Whether both are copies of one formatter.
    bool shares(const CellFormatter& other) const { return fn_ == other.fn_; }

private:
    using Fn = std::variant<Value, ValueWidth, ValueCoords, ValueCoordsWidth>;
    static const std::shared_ptr<const Fn>& default_fn();
    std::shared_ptr<const Fn> fn_;
    // Asked for every cell: known without a look at the shared default.
    bool is_default_ = false;
};

class TextFormatter {
public:
    using Value = CellFormatter::Value;
    using ValueWidth = CellFormatter::ValueWidth;

    TextFormatter();
    // Copies share the callable; a moved-from one keeps it too (never empty).
    TextFormatter(const TextFormatter&) = default;
    TextFormatter& operator=(const TextFormatter&) = default;
    TextFormatter(Value f) : fn_(std::make_shared<const Fn>(std::move(f))) {}
    TextFormatter(ValueWidth f) : fn_(std::make_shared<const Fn>(std::move(f))) {}

    std::string operator()(const CellType& v, std::int32_t width) const;

private:
    using Fn = std::variant<Value, ValueWidth>;
    std::shared_ptr<const Fn> fn_;
};

// Stylers decorate text about to be written (only when styling is on).
class CellStyler {
public:
    using Text = std::function<std::string(const std::string&)>;
    using TextLine = std::function<std::string(const std::string&, std::int32_t)>;
    using ValueText = std::function<std::string(const CellType&, const std::string&)>;
    using ValueCoordsText = std::function<std::string(const CellType&, const Cell::Coords&, const std::string&)>;
    using ValueCoordsTextLine =
        std::function<std::string(const CellType&, const Cell::Coords&, const std::string&, std::int32_t)>;

    CellStyler();
    // Copies share the callable; a moved-from one keeps it too (never empty).
    CellStyler(const CellStyler&) = default;
    CellStyler& operator=(const CellStyler&) = default;
    CellStyler(Text f) : fn_(std::make_shared<const Fn>(std::move(f))) {}
    CellStyler(TextLine f) : fn_(std::make_shared<const Fn>(std::move(f))) {}
    CellStyler(ValueText f) : fn_(std::make_shared<const Fn>(std::move(f))) {}
    CellStyler(ValueCoordsText f) : fn_(std::make_shared<const Fn>(std::move(f))) {}
    CellStyler(ValueCoordsTextLine f) : fn_(std::make_shared<const Fn>(std::move(f))) {}

    std::string operator()(const CellType& v, const Cell::Coords& c, const std::string& text, std::int32_t line) const;
    // Whether both are copies of one styler.
    bool shares(const CellStyler& other) const { return fn_ == other.fn_; }

private:
    using Fn = std::variant<Text, TextLine, ValueText, ValueCoordsText, ValueCoordsTextLine>;
    std::shared_ptr<const Fn> fn_;
};

class TextStyler {
public:
    using Text = CellStyler::Text;
    using TextLine = CellStyler::TextLine;

    TextStyler();
    // Copies share the callable; a moved-from one keeps it too (never empty).
    TextStyler(const TextStyler&) = default;
    TextStyler& operator=(const TextStyler&) = default;
    TextStyler(Text f) : fn_(std::make_shared<const Fn>(std::move(f))) {}
    TextStyler(TextLine f) : fn_(std::make_shared<const Fn>(std::move(f))) {}

    std::string operator()(const std::string& text, std::int32_t line) const;

private:
    using Fn = std::variant<Text, TextLine>;
    std::shared_ptr<const Fn> fn_;
};

using BorderStyler = std::function<std::string(const std::string&)>;

// The ordinary text form of a value: text as it is, numbers in decimal
// (floats in their shortest round-trip form), "true"/"false", a character as
// itself, a symbol as its name, a date-time as "YYYY-MM-DD HH:MM:SS UTC",
// nil as the empty text.
std::string DEFAULT_FORMATTER(const CellType& value);
std::string DEFAULT_STYLER(const std::string& text);

}  // namespace Quadra
