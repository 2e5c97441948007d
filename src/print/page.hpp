#pragma once
// Page sizes and margins as a user types them ("a4", "6x9", "100x200mm";
// "20", "15,20", "20,15,25,15,5"), in millimetres.
#include <print/errors.hpp>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Sorrel::Pdf {

struct PageSize {
    std::string_view name;
    double width_mm;
    double height_mm;
};

// The named sizes, in the order they are offered.
extern const std::vector<PageSize> PAGE_SIZES;

// Top, right, bottom, left and the inner (binding-side) margin, all in
// millimetres; a gutter of -1.0 means none.
struct PageMargins {
    double top = 0.0;
    double right = 0.0;
    double bottom = 0.0;
    double left = 0.0;
    double gutter = -1.0;
    bool operator==(const PageMargins&) const = default;
};

// (width, height) in millimetres; throws Error for an unknown name, a
// malformed custom size or one outside 10-5000 mm per side.
std::pair<double, double> parse_page_size(std::string_view text);

// Margins from 1, 2, 4 or 5 comma-separated numbers; throws Error for a
// value that is not a finite number or a count that is not allowed.
PageMargins parse_margins(std::string_view text);

// Whether margins leave room for content on a page of the size; on one tall
// page (pageless) only the width counts.
bool margins_fit(const PageMargins& margins, double width_mm, double height_mm, bool pageless);

// A length in millimetres as the tools print it: at most four decimals,
// without trailing zeros ("20", "12.7", "0").
std::string mm_text(double mm);

// The refusal of margins that leave no room, quoting them as typed.
std::string margins_no_room_message(std::string_view margin, double width_mm, double height_mm);

// Whether a side margin lies below zero, which would push content off the
// page. A negative gutter is not one: it means that there is no gutter.
bool margins_negative(const PageMargins& margins);

// The refusal of a negative margin, quoting the margins as typed.
std::string margins_negative_message(std::string_view margin);

}  // namespace Sorrel::Pdf
