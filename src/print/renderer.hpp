#pragma once
// The print renderer: one Markdown document (or a finished HTML document) in,
// the single HTML document the PDF engine lays out out, together with the
// page size, the margins and the page colour.
//
//   Sorrel::Pdf::Renderer r;
//   r.options.gfm = true;
//   r.style = "book";
//   std::vector<std::string> temp_files;
//   auto result = r.render(markdown, image_dir, temp_files);
//   // ... print result.html, then remove every file in temp_files
//
// Every problem a user can correct (style, theme, code theme, page size,
// margins, hyphenation language) is raised as Sorrel::Pdf::Error.
#include <print/errors.hpp>
#include <print/images.hpp>
#include <print/page.hpp>
#include <sorrel/options.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Sorrel::Pdf {

// What the PDF engine needs of one print rendering. Margins stay in
// millimetres; the caller converts them to points for the engine.
struct RenderResult {
    std::string html;  // the complete document, CSS inside
    double width_mm = 0.0;
    double height_mm = 0.0;
    double margin_top = 0.0;
    double margin_right = 0.0;
    double margin_bottom = 0.0;
    double margin_left = 0.0;
    double margin_gutter = -1.0;  // inner (binding) margin; -1.0 for none
    std::string background;       // page colour, "" for none
};

// Markdown with its math spans (outside code) held behind placeholders, so
// that parsing leaves them whole: underscores, asterisks and backslashes of
// TeX are no emphasis or escapes. Each span comes back as the HTML text the
// renderer would have written for it as it stands, where render_math then
// finds it.
struct ProtectedMath {
    std::string markdown;
    std::vector<std::string> spans;
    bool held = false;  // false: the Markdown is the source as it stands

    // The rendered HTML with every span back in place.
    std::string restore(std::string html) const;
};
ProtectedMath protect_math(const std::string& markdown);

// The settings of one print rendering, filled by the caller and read by
// render(); render() keeps no state between calls.
struct Renderer {
    Sorrel::Options options;                // the web service turns on gfm only
    std::string style = "default";          // a document style name
    std::optional<std::string> theme;       // base16 scheme colouring the document
    std::optional<std::string> code_theme;  // code theme of highlighted code
    std::string page_size = "a4";           // page size text
    double margin_mm = 20.0;                // all four sides when margins is absent
    std::optional<std::string> margins;     // margin list text ("20", "20 15", ...)
    bool kdp = false;                       // print-service page-break rule
    bool mirror = false;                    // for the PDF engine only
    std::string base_dir = ".";             // local image paths resolve here
    std::string header;                     // running header, for the PDF engine only
    std::string footer;                     // running footer, for the PDF engine only
    bool html_input = false;                // source is a finished HTML document
    bool pageless = false;                  // one tall page, for the PDF engine only
    bool hyphenate = false;                 // soft hyphens in the body text
    std::string language = "en";            // hyphenation language
    std::vector<std::string> extra_css;     // appended after the style's CSS
    ImagePolicy image_policy;               // what image preparation may read and spend

    // The whole rendering. image_dir is an existing directory private to this
    // render; every file written into it is appended to temp_files, which the
    // caller removes once the PDF is made. For the PDF engine alone
    // (`for_layout`), the line ends between blocks are left out
    // (drop_newlines_between_blocks); print HTML for readers keeps them.
    RenderResult render(const std::string& source, const std::string& image_dir, std::vector<std::string>& temp_files,
                        bool for_layout = false) const;

    // --- the steps, public for tests and tools -------------------------
    // The code theme name this render uses (explicit, else the theme when it
    // loads as a code theme, else "friendly").
    std::string code_theme_name() const;
    // The document CSS of the style, palette, page colour, kdp rule and
    // extra CSS.
    std::string document_css() const;
    // The page colour of the document CSS ("" when none).
    static std::string page_background(std::string_view css);
    // The margins: the margin list when given, else margin_mm on all sides
    // and no gutter. Throws Error for a bad list.
    PageMargins page_margins() const;
    // Page width minus left and right margins, in points.
    static float content_width(double width_mm, double margin_left, double margin_right);
    // Formulas of the body (outside tags, code and pre) made into print HTML.
    static std::string render_math(const std::string& body, float content_width);
    // Soft hyphens at the dictionary's break points outside tags, raw-text
    // elements, character references and math spans.
    static std::string hyphenate_html(const std::string& body, const std::string& language);
    // The text of the first heading, tags removed; "Untitled" without one.
    static std::string document_title(const std::string& body);
    // The body without the line ends that stand alone between two block
    // tags (</li>\n<li>, <tr>\n<td>) outside <pre>: each is a text node
    // the layout engine makes an element of and then lays out as nothing.
    // A body that could make such a line end show (white-space or display
    // set in it, a <style> element, preformatting elements other than <pre>)
    // is returned as it is.
    static std::string drop_newlines_between_blocks(const std::string& body);
};

}  // namespace Sorrel::Pdf
