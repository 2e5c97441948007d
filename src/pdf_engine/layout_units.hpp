#pragma once
// The unit the layout engine lays the document out in.
//
// litehtml 0.6 measures and places everything in whole numbers. Laid out in
// points, every word, space and highlighted token of a line was rounded to a
// whole point: a space of a 10 pt monospace font took 7 pt where its glyphs
// take 6.02, so code columns drifted apart and lines wrapped long before
// they were full. The document is therefore laid out in a unit much finer
// than the point, and everything the layout engine hands over is scaled
// back to points where it meets the PDF: drawing, the break and link walks,
// pagination's inputs. Font widths are whole thousandths of an em, so at a
// whole or half point size a width is an exact number of layout units.
//
// Style sheets speak CSS pixels and absolute units; the layout engine takes
// every length as a whole number of its own pixels. Before parsing, every
// length of a style sheet, a style attribute and the few HTML attributes
// that give lengths is rewritten into layout units: a CSS pixel prints as
// one point (the look the built-in styles were designed with), and pt, pc,
// in, cm, mm and Q print at their true size.
#include <cmath>
#include <string>
#include <string_view>

namespace PdfEngine {

inline constexpr int kUnitsPerPoint = 500;

// Layout units to points.
inline float to_points(double units) { return static_cast<float>(units / kUnitsPerPoint); }

// Points to layout units, rounded to the nearest and kept well inside the
// layout engine's integers.
int to_units(double points);

// Every length of a style sheet (or the declarations of a style attribute)
// rewritten as whole layout pixels; border width keywords get their widths.
// Relative lengths (em, ex, %, viewport units) and plain numbers stay.
std::string scale_css_lengths(std::string_view css);

// The style elements, style attributes and length attributes (width,
// height, border, cellspacing, cellpadding, hspace, vspace) of an HTML text
// rewritten by scale_css_lengths; everything else is copied as it is.
std::string scale_html_lengths(std::string_view html);

}  // namespace PdfEngine
