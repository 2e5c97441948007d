/*
 * Renders Value variants as text in two forms: the plain form used inside pattern text (value_text
 * and append_value_text) and the typed form returned by describe. The two forms share double_text
 * for floating-point values and list_text for string lists. The plain form wraps list items in
 * bare double quotes with no escaping. describe escapes strings and list items through
 * Util::c_quote with upper-case hex. double_text always gives a fractional part, so a double never
 * reads back as an integer.
 */
#include "parley/value.hpp"

#include <charconv>
#include <cmath>

#include "util/c_quote.hpp"

namespace Parley {

namespace {

// C-style escaping with upper-case hex digits, used only by describe's typed forms.
std::string quoted(std::string_view s) { return Util::c_quote(s, {.upper_hex = true}); }

// With escape false each item is wrapped in quotes as it stands, so a quote or newline inside an
// item is written raw. An empty list gives "[]".
std::string list_text(const StringList& list, bool escape) {
    std::string out = "[";
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i) out += ", ";
        out += escape ? quoted(list[i]) : "\"" + list[i] + "\"";
    }
    return out + "]";
}

}  // namespace

// Example: to_chars gives "2" for 2.0, which becomes "2.0". For 1e20 it gives "1e+20"; the
// mantissa "1" becomes "1.0" and the exponent is put back, giving "1.0e+20".
std::string double_text(double d) {
    if (std::isnan(d)) return ".nan";
    if (std::isinf(d)) return d > 0 ? ".inf" : "-.inf";
    char buf[64];
    // The shortest round-trip form of a double is far shorter than 64 bytes, so the result code is
    // not checked.
    auto res = std::to_chars(buf, buf + sizeof buf, d);
    std::string s(buf, res.ptr);
    std::size_t e = s.find('e');
    std::string mantissa = e == std::string::npos ? s : s.substr(0, e);
    // Only the mantissa is searched for '.', so ".0" goes before the exponent and not after it.
    if (mantissa.find('.') == std::string::npos) mantissa += ".0";
    return e == std::string::npos ? mantissa : mantissa + s.substr(e);
}

void append_value_text(std::string& out, const Value& v) {
    // Appended in place: the written forms of patterns are made many times
    // while a usage text is read, at every program start.
    struct Visitor {
        std::string& out;
        // None appends nothing, so its plain form is the empty string.
        void operator()(std::monostate) const {}
        void operator()(bool b) const { out += b ? "true" : "false"; }
        void operator()(std::int32_t i) const { append_integer(i); }
        void operator()(std::int64_t i) const { append_integer(i); }
        void operator()(double d) const { out += double_text(d); }
        void operator()(const std::string& s) const { out += s; }
        void operator()(const StringList& l) const { out += list_text(l, false); }
        // Both integer widths are widened to int64. The 24-byte buffer holds the 20 characters of
        // the most negative int64.
        void append_integer(std::int64_t i) const {
            char buf[24];
            const auto res = std::to_chars(buf, buf + sizeof buf, i);
            out.append(buf, res.ptr);
        }
    };
    std::visit(Visitor{out}, v);
}

std::string value_text(const Value& v) {
    std::string out;
    append_value_text(out, v);
    return out;
}

std::string describe(const Value& v) {
    struct Visitor {
        std::string operator()(std::monostate) const { return "none"; }
        std::string operator()(bool b) const { return b ? "bool:true" : "bool:false"; }
        std::string operator()(std::int32_t i) const { return "i32:" + std::to_string(i); }
        std::string operator()(std::int64_t i) const { return "i64:" + std::to_string(i); }
        std::string operator()(double d) const { return "f64:" + double_text(d); }
        std::string operator()(const std::string& s) const { return "str:" + quoted(s); }
        std::string operator()(const StringList& l) const { return "list:" + list_text(l, true); }
    };
    return std::visit(Visitor{}, v);
}

}  // namespace Parley
