#pragma once
// Running header and footer lines: a template of up to three "|"-separated
// parts (left, centre, right), with "%p" for the page number and "%t" for
// the number of pages.
#include <pdf_engine/pdf_container.hpp>

#include <hpdf.h>

#include <functional>
#include <string>
#include <vector>

namespace PdfEngine {

enum class Align { left, centre, right };

struct HeaderPart {
    std::string text;
    Align align = Align::centre;
};

// The parts of a template, aligned; mirrored pages swap left and right.
std::vector<HeaderPart> split_header_template(const std::string& tmpl, bool mirror);

// "%p" and "%t" replaced by the page number (index + 1) and the page count.
std::string expand_page_numbers(std::string text, int index, int count);

// The widest each part may be drawn on a line `content` wide, parts kept
// `gap` apart: all of it for one part; two share it; of three the centre
// keeps its place and the sides share the rest when they would run into it.
std::vector<float> header_part_rooms(const std::vector<HeaderPart>& parts, const std::vector<float>& widths,
                                     float content, float gap);

// `text`, or as much of it as fits in `room` followed by `ellipsis`.
std::string fit_text(const std::string& text, float room, const std::function<float(const std::string&)>& width,
                     const std::string& ellipsis);

struct PageLine {
    float page_width = 0, page_height = 0;
    float margin_top = 0, margin_bottom = 0;
    float left = 0, right = 0;  // this page's side margins
    bool mirror = false;        // this page's parts swap sides
    int index = 0;              // 0-based, blank pages counted
    int count = 0;              // all pages, blank ones included
};

// Draws the header (in the top margin) or the footer (in the bottom margin).
void draw_header_footer(PdfContainer& c, HPDF_Page page, const std::string& tmpl, bool is_header, const PageLine& line);

}  // namespace PdfEngine
