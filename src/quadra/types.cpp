/*
 * Holds the value predicates, the text forms of labels, row types and cell values, and the four
 * callable wrappers. Each wrapper holds a shared pointer to a variant of std::function signatures
 * and, when called, visits it so that the stored callable receives only the arguments its
 * signature names. DEFAULT_FORMATTER and DEFAULT_STYLER are the callables that default-built
 * wrappers hold, and each default is built once in a function-local static.
 */
#include "quadra/types.hpp"

#include <charconv>
#include <ctime>

#include "util/utf8.hpp"

namespace Quadra {

namespace {

template <typename... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <typename... F>
Overloaded(F...) -> Overloaded<F...>;

// Digits are produced least significant first and prepended, so 120 gives "0", then "20", then
// "120". The do-while makes zero yield "0" rather than an empty string.
std::string int128_text(unsigned __int128 v, bool negative) {
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
        v /= 10;
    } while (v != 0);
    return negative ? "-" + digits : digits;
}

template <typename Float>
std::string float_text(Float v) {
    char buf[64];
    // std::to_chars without a format gives the shortest text that reads back to the same value.
    // Its output is not null-terminated, so the string is built from the range up to r.ptr.
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

}  // namespace

bool is_nil(const CellType& v) { return std::holds_alternative<std::monostate>(v); }
bool is_text(const CellType& v) { return std::holds_alternative<std::string>(v); }
// Indexes 2 to 11 are int8_t through unsigned __int128 in CellType's declared order, so reordering
// that variant changes this test.
bool is_integer(const CellType& v) { return v.index() >= 2 && v.index() <= 11; }
bool is_float(const CellType& v) { return std::holds_alternative<float>(v) || std::holds_alternative<double>(v); }
bool is_bool(const CellType& v) { return std::holds_alternative<bool>(v); }

std::string label_text(const Label& label) {
    return std::visit(Overloaded{[](std::int32_t i) { return std::to_string(i); },
                                 [](const std::string& s) { return s; }, [](const Symbol& s) { return s.name; }},
                      label);
}

std::string to_string(RowType t) {
    static const char* const kNames[] = {"Title", "SubTitle", "Group", "Header", "Body", "Footer"};
    int v = static_cast<int>(t);
    // Values outside the enumeration are printed by number, so 9 gives "Quadra::RowType[9]".
    if (v < 0 || v > 5) return "Quadra::RowType[" + std::to_string(v) + "]";
    return std::string("Quadra::RowType::") + kNames[v];
}

std::string DEFAULT_FORMATTER(const CellType& value) {
    return std::visit(Overloaded{
                          [](std::monostate) { return std::string(); },
                          [](const std::string& s) { return s; },
                          [](__int128 v) {
                              bool neg = v < 0;
                              // The negation is done in unsigned arithmetic, so even the most
                              // negative __int128 yields its true magnitude without signed
                              // overflow.
                              unsigned __int128 mag =
                                  neg ? -static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
                              return int128_text(mag, neg);
                          },
                          [](unsigned __int128 v) { return int128_text(v, false); },
                          [](float v) { return float_text(v); },
                          [](double v) { return float_text(v); },
                          [](bool v) { return std::string(v ? "true" : "false"); },
                          [](char32_t c) { return Util::Utf8::encode(c); },
                          [](const Symbol& s) { return s.name; },
                          [](const DateTime& d) {
                              std::time_t t = std::chrono::system_clock::to_time_t(d.time);
                              std::tm tm{};
                              // gmtime_r breaks the time down as UTC, matching the "UTC" suffix of
                              // the format.
                              gmtime_r(&t, &tm);
                              char buf[64];
                              std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &tm);
                              return std::string(buf);
                          },
                          [](auto integer) { return std::to_string(+integer); },
                      },
                      value);
}

std::string DEFAULT_STYLER(const std::string& text) { return text; }

// The defaults are made once and shared by every table.
const std::shared_ptr<const CellFormatter::Fn>& CellFormatter::default_fn() {
    // One shared instance lets shares() report true for any two default-built formatters.
    static const auto kDefault = std::make_shared<const Fn>(Value(DEFAULT_FORMATTER));
    return kDefault;
}

// Only this constructor sets is_default_, so a formatter built explicitly from DEFAULT_FORMATTER
// still reports false.
CellFormatter::CellFormatter() : fn_(default_fn()), is_default_(true) {}


std::string CellFormatter::operator()(const CellType& v, const Cell::Coords& c, std::int32_t width) const {
    return std::visit(Overloaded{[&](const Value& f) { return f(v); }, [&](const ValueWidth& f) { return f(v, width); },
                                 [&](const ValueCoords& f) { return f(v, c); },
                                 [&](const ValueCoordsWidth& f) { return f(v, c, width); }},
                      *fn_);
}

TextFormatter::TextFormatter() {
    // This default is separate from CellFormatter's, so the two never share a pointer.
    static const auto kDefault = std::make_shared<const Fn>(Value(DEFAULT_FORMATTER));
    fn_ = kDefault;
}

std::string TextFormatter::operator()(const CellType& v, std::int32_t width) const {
    return std::visit(
        Overloaded{[&](const Value& f) { return f(v); }, [&](const ValueWidth& f) { return f(v, width); }}, *fn_);
}

CellStyler::CellStyler() {
    static const auto kDefault = std::make_shared<const Fn>(Text(DEFAULT_STYLER));
    fn_ = kDefault;
}

// The coordinates and the line number are passed only to the styler kinds whose signature includes
// them; a Text styler sees only the text.
std::string CellStyler::operator()(const CellType& v, const Cell::Coords& c, const std::string& text,
                                   std::int32_t line) const {
    return std::visit(
        Overloaded{[&](const Text& f) { return f(text); }, [&](const TextLine& f) { return f(text, line); },
                   [&](const ValueText& f) { return f(v, text); },
                   [&](const ValueCoordsText& f) { return f(v, c, text); },
                   [&](const ValueCoordsTextLine& f) { return f(v, c, text, line); }},
        *fn_);
}

TextStyler::TextStyler() {
    static const auto kDefault = std::make_shared<const Fn>(Text(DEFAULT_STYLER));
    fn_ = kDefault;
}

std::string TextStyler::operator()(const std::string& text, std::int32_t line) const {
    return std::visit(
        Overloaded{[&](const Text& f) { return f(text); }, [&](const TextLine& f) { return f(text, line); }}, *fn_);
}

}  // namespace Quadra
