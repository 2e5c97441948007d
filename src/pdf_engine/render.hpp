#pragma once
// The engine's C++ interface for other libraries: one HTML document with
// its page settings in, a paginated PDF held in memory out. dezediz.h is the
// C shim over the same road.
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace PdfEngine {

struct PageSetup {
    float width_mm = 210, height_mm = 297;
    float top = 72, right = 72, bottom = 72, left = 72;  // points
    float inner = -1;                                    // binding margin in points; below 0: none
};

struct RenderOptions {
    std::string css;       // user style sheet, may be empty
    std::string base_dir;  // for relative resources; empty: "."
    std::string header, footer;
    std::string page_color;  // "#RRGGBB"; anything else: none
    PageSetup page;
    bool pageless = false;  // one tall page
    bool kdp = false;       // print service: blank document information, no outline, even page count
    bool mirror = false;    // header and footer parts swap sides on even pages
    bool want_headings = false;
};

// Memory from the system allocator, handed over the C interface as it is.
struct FreeDeleter {
    void operator()(void* p) const noexcept { std::free(p); }
};
using MallocBytes = std::unique_ptr<unsigned char[], FreeDeleter>;

struct RenderResult {
    int pages = 0;  // blank pages included
    MallocBytes pdf;
    std::size_t pdf_size = 0;
};

// A failed render; the message is what the caller's error buffer receives.
class RenderError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Renders one document. The formulas registered for it are drawn and their
// ids end here, however the render ends. With `heading_list` given, it
// receives the heading list ("n\tlevel\tpage\ttitle\n" per heading) as soon
// as it is built, so also when saving fails afterwards. Renders must not
// overlap: the font registry and the error state are process-wide. Throws
// RenderError with the message for the user; std::bad_alloc passes.
RenderResult render_document(RenderOptions options, const char* html,
                             std::optional<std::string>* heading_list = nullptr);

}  // namespace PdfEngine
