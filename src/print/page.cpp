/*
 * Turns page-size and margin text into millimetres, formats millimetres as short text, and checks
 * margins against a page. parse_page_size tries the names of PAGE_SIZES first, then a WxH pattern,
 * and requires each side to lie within 10 to 5000 mm. parse_margins reads comma-separated decimals
 * into a PageMargins. margins_fit and margins_negative are separate checks, each paired with a
 * function that builds its error message. Bad input throws Error, quoting the text that was given.
 */
#include <print/page.hpp>

#include <util/regex.hpp>
#include <util/strings.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace Sorrel::Pdf {

// Width then height in millimetres, portrait. Keys are compared with lower-cased input, so names
// here must stay lower case.
const std::vector<PageSize> PAGE_SIZES = {
    {"a0", 841, 1189}, {"a1", 594, 841}, {"a2", 420, 594},         {"a3", 297, 420},
    {"a4", 210, 297},  {"a5", 148, 210}, {"a6", 105, 148},         {"b0", 1000, 1414},
    {"b1", 707, 1000}, {"b2", 500, 707}, {"b3", 353, 500},         {"b4", 250, 353},
    {"b5", 176, 250},  {"b6", 125, 176}, {"letter", 215.9, 279.4}, {"legal", 215.9, 355.6},
};

namespace {

constexpr double kMinSideMm = 10;
constexpr double kMaxSideMm = 5000;
constexpr double kMmPerInch = 25.4;
// Numbers without a unit below this are inches, from it on millimetres.
constexpr double kInchesBelow = 12;

const Util::Regex& page_size_pattern() {
    static const Util::Regex re(R"(^([0-9]+(?:\.[0-9]+)?)(in|mm)?x([0-9]+(?:\.[0-9]+)?)(in|mm)?$)");
    return re;
}

// The pattern only lets plain decimal numbers through, so strtod reads all
// of the text.
double to_mm(std::string_view number, std::string_view unit) {
    // Example: "6x9" has no units and both numbers are below 12, so it gives 152.4 x 228.6 mm.
    // "100x200" stays 100 x 200 mm. In "6x200", each side is judged on its own: 152.4 x 200 mm.
    double value = std::strtod(std::string(number).c_str(), nullptr);
    if (unit == "in") return value * kMmPerInch;
    if (unit == "mm") return value;
    return value < kInchesBelow ? value * kMmPerInch : value;
}

// A finite decimal number: sign, digits with at most one point (at least one
// digit), an optional exponent. No "inf", "nan", hex or blanks inside.
bool parse_decimal(std::string_view s, double& out) {
    static const Util::Regex number(R"(^[+-]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?$)", Util::kNoUcp);
    if (!number.full_match(s)) return false;
    std::string text(s.front() == '+' ? s.substr(1) : s);
    out = std::strtod(text.c_str(), nullptr);
    // The pattern admits exponents such as 1e999, which strtod turns into infinity; isfinite
    // rejects them here.
    return std::isfinite(out);
}

}  // namespace

std::pair<double, double> parse_page_size(std::string_view text) {
    std::string key = Util::to_lower_ascii(Util::strip(text));
    for (const auto& size : PAGE_SIZES)
        if (size.name == key) return {size.width_mm, size.height_mm};
    // The key is already stripped and lower-cased, so "6X9MM" matches, but blanks inside ("6 x 9")
    // do not.
    auto m = page_size_pattern().search(key);
    if (!m)
        throw Error("unknown page size '" + std::string(text) +
                    "' (expected a name like a4 or letter, or WxH like 6x9 or 100x200mm)");
    double width = to_mm(m->group(1), m->group(2));
    double height = to_mm(m->group(3), m->group(4));
    auto in_range = [](double v) { return v >= kMinSideMm && v <= kMaxSideMm; };
    if (!in_range(width) || !in_range(height)) throw Error("custom page size is out of range (10-5000mm per side)");
    return {width, height};
}

PageMargins parse_margins(std::string_view text) {
    std::vector<double> values;
    // Empty text gives no values and falls to the default branch, which reports a count of 0.
    if (!text.empty()) {
        for (std::string_view piece : Util::split(text, ',')) {
            std::string_view value = Util::strip(piece);
            double v = 0;
            if (!parse_decimal(value, v))
                throw Error("invalid margin '" + std::string(value) + "' in '" + std::string(text) +
                            "' (expected numbers in mm)");
            values.push_back(v);
        }
    }
    PageMargins m;
    switch (values.size()) {
        case 1:
            // The cases follow the CSS order: one value for all sides, two for vertical then
            // horizontal, four for top, right, bottom and left.
            m.top = m.right = m.bottom = m.left = values[0];
            break;
        case 2:
            m.top = m.bottom = values[0];
            m.right = m.left = values[1];
            break;
        case 4:
        case 5:
            m.top = values[0];
            m.right = values[1];
            m.bottom = values[2];
            m.left = values[3];
            // The fifth value is the gutter. With 1, 2 or 4 values the gutter keeps PageMargins'
            // default.
            if (values.size() == 5) m.gutter = values[4];
            break;
        default:
            throw Error("margins need 1, 2, 4 or 5 comma-separated values in mm (got " + std::to_string(values.size()) +
                        ") in '" + std::string(text) + "'");
    }
    return m;
}

std::string mm_text(double mm) {
    char buffer[64];
    // "%.4f" always prints a point, so trimming zeros stops at it. For example, 210 becomes "210"
    // and 152.4 becomes "152.4". A tiny negative such as -0.00001 prints as "-0.0000", trims to
    // "-0", and is returned as "0".
    std::snprintf(buffer, sizeof buffer, "%.4f", mm);
    std::string text = buffer;
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
    return text == "-0" ? "0" : text;
}

bool margins_fit(const PageMargins& m, double width_mm, double height_mm, bool pageless) {
    // The comparisons are strict, so margins that use up the whole page fail. A negative gutter
    // counts as 0. When pageless is true, the height is not checked.
    return m.left + m.right + std::max(m.gutter, 0.0) < width_mm && (pageless || m.top + m.bottom < height_mm);
}

std::string margins_no_room_message(std::string_view margin, double width_mm, double height_mm) {
    auto rounded = [](double v) {
        char buf[64];
        // For example, letter's 215.9 x 279.4 is shown as "216x279".
        std::snprintf(buf, sizeof buf, "%.0f", std::nearbyint(v));
        return std::string(buf);
    };
    return "margins '" + std::string(margin) + "' leave no room on a " + rounded(width_mm) + "x" + rounded(height_mm) +
           " mm page";
}

// The gutter is not checked here.
bool margins_negative(const PageMargins& m) { return m.top < 0 || m.right < 0 || m.bottom < 0 || m.left < 0; }

std::string margins_negative_message(std::string_view margin) {
    return "margins '" + std::string(margin) + "' must not be negative (expected 0 mm or more)";
}

}  // namespace Sorrel::Pdf
