// The C-linkage interface of the engine: a thin shim over PdfEngine::Engine
// that turns its exceptions into -1 and a message in the caller's buffer and
// hands its results out in buffers of the system allocator.
#include <pdf_engine/dezediz.h>
#include <pdf_engine/engine.hpp>
#include <pdf_engine/errors.hpp>
#include <pdf_engine/font_registry.hpp>
#include <pdf_engine/math_store.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace PdfEngine {
namespace {

// The heading list in a buffer of its own; none when empty or when the
// buffer cannot be had (the list is optional).
void hand_out_headings(const std::optional<std::string>& list, char** out, size_t* out_len) {
    // Nothing is written when either output pointer is null or the list is absent or empty. The
    // caller has already set the outputs to null and 0, so no list reads as a null buffer.
    if (!out || !out_len || !list || list->empty()) return;
    // The copy includes the terminating NUL, but the reported length does not. A list of "Intro"
    // copies 6 bytes and reports 5. If malloc fails, nothing is handed out and the render still
    // succeeds.
    if (auto* buf = static_cast<char*>(std::malloc(list->size() + 1))) {
        std::memcpy(buf, list->c_str(), list->size() + 1);
        *out = buf;
        *out_len = list->size();
    }
}

}  // namespace

// Builds the engine and renders the document. On any exception it still copies the heading list
// out, provided the engine was constructed. RenderError and bad_alloc are rethrown unchanged;
// every other std::exception becomes a RenderError prefixed "render failed: ".
RenderResult render_document(RenderOptions options, const char* html, std::optional<std::string>* heading_list) {
    // This guard runs MathStore's end_render on every exit from the function, whether it returns
    // or throws. Copying is deleted, so only this one object ends the render.
    struct EndOfRender {
        EndOfRender() = default;
        EndOfRender(const EndOfRender&) = delete;
        EndOfRender& operator=(const EndOfRender&) = delete;
        ~EndOfRender() { MathStore::instance().end_render(); }
    } end_of_render;
    // The engine is held in an optional so the catch block can tell whether construction finished
    // before asking it for headings.
    std::optional<Engine> engine;
    try {
        engine.emplace(std::move(options));
        RenderResult result = engine->render(html);
        if (heading_list) *heading_list = engine->heading_list();
        return result;
    } catch (const std::exception& e) {
        if (heading_list && engine) *heading_list = engine->heading_list();
        // A bare throw rethrows the original object, so callers can still catch these two types by
        // their own type.
        if (dynamic_cast<const RenderError*>(&e) || dynamic_cast<const std::bad_alloc*>(&e)) throw;
        throw RenderError(std::string("render failed: ") + e.what());
    }
}

}  // namespace PdfEngine

using namespace PdfEngine;

namespace {

// Returns the page count, or -1 with a message written to err. The headings outputs are filled in
// on both paths.
int render_to_memory(const char* html, const char* css, const char* base_dir, const char* header, const char* footer,
                     const char* page_color, float page_width_mm, float page_height_mm, float margin_top,
                     float margin_right, float margin_bottom, float margin_left, float margin_inner, char* err,
                     int err_len, int pageless, int kdp, int mirror, unsigned char** out_pdf, size_t* out_pdf_len,
                     char** out_headings, size_t* out_headings_len) {
    // Headings are wanted only when both pointers are non-null. They are reset first so that every
    // exit that hands out no list leaves them at null and 0.
    const bool want_headings = out_headings && out_headings_len;
    if (want_headings) {
        *out_headings = nullptr;
        *out_headings_len = 0;
    }
    // The message buffer is cleared before any work starts.
    clear_error(err, err_len);
    std::optional<std::string> headings;
    try {
        // This throw sits inside the try, so a missing PDF output becomes an ordinary error
        // message through the RenderError handler.
        if (!out_pdf || !out_pdf_len) throw RenderError("no output buffer given");
        RenderOptions options;
        // Each null string argument becomes an empty string.
        options.css = css ? css : "";
        options.base_dir = base_dir ? base_dir : "";
        options.header = header ? header : "";
        options.footer = footer ? footer : "";
        options.page_color = page_color ? page_color : "";
        options.page = {page_width_mm, page_height_mm, margin_top,  margin_right,
                        margin_bottom, margin_left,    margin_inner};
        // Any non-zero integer flag counts as true.
        options.pageless = pageless != 0;
        options.kdp = kdp != 0;
        options.mirror = mirror != 0;
        options.want_headings = want_headings;
        RenderResult result = render_document(std::move(options), html, &headings);
        // The heading list goes out before the PDF buffer. The PDF buffer is then released to the
        // caller, who frees it with std::free, as dezediz_render below does.
        hand_out_headings(headings, out_headings, out_headings_len);
        *out_pdf = result.pdf.release();
        *out_pdf_len = result.pdf_size;
        return result.pages;
    } catch (const RenderError& e) {
        write_error(err, err_len, "%s", e.what());
    } catch (const std::bad_alloc&) {
        write_error(err, err_len, "out of memory while rendering");
    } catch (const std::exception& e) {
        write_error(err, err_len, "render failed: %s", e.what());
    } catch (...) {
        write_error(err, err_len, "render failed");
    }
    // A heading list built before saving failed still goes to the caller.
    hand_out_headings(headings, out_headings, out_headings_len);
    return -1;
}

}  // namespace

// The C entry point. It forwards every argument and then ends the formula store's render whatever
// the result was.
extern "C" int dezediz_render_to_memory(const char* html, const char* css, const char* base_dir, const char* header,
                                        const char* footer, const char* page_color, float page_width_mm,
                                        float page_height_mm, float margin_top, float margin_right, float margin_bottom,
                                        float margin_left, float margin_inner, char* err, int err_len, int pageless,
                                        int kdp, int mirror, unsigned char** out_pdf, size_t* out_pdf_len,
                                        char** out_headings, size_t* out_headings_len) {
    int pages = render_to_memory(html, css, base_dir, header, footer, page_color, page_width_mm, page_height_mm,
                                 margin_top, margin_right, margin_bottom, margin_left, margin_inner, err, err_len,
                                 pageless, kdp, mirror, out_pdf, out_pdf_len, out_headings, out_headings_len);
    // The formulas registered for this document end here also when the
    // call failed before it reached the engine.
    MathStore::instance().end_render();
    return pages;
}

// Renders to memory and then writes the bytes to out_path. The PDF buffer is freed on every path
// after a successful render.
extern "C" int dezediz_render(const char* html, const char* css, const char* out_path, const char* base_dir,
                              const char* header, const char* footer, const char* page_color, float page_width_mm,
                              float page_height_mm, float margin_top, float margin_right, float margin_bottom,
                              float margin_left, float margin_inner, char* err, int err_len, int pageless, int kdp,
                              int mirror, char** out_headings, size_t* out_headings_len) {
    unsigned char* pdf = nullptr;
    size_t len = 0;
    int pages = dezediz_render_to_memory(html, css, base_dir, header, footer, page_color, page_width_mm, page_height_mm,
                                         margin_top, margin_right, margin_bottom, margin_left, margin_inner, err,
                                         err_len, pageless, kdp, mirror, &pdf, &len, out_headings, out_headings_len);
    // The error message is already written, and no PDF buffer is held at this point.
    if (pages < 0) return pages;
    // A null out_path becomes an empty path. fopen then fails, and that failure is reported as an
    // open error.
    const char* path = out_path ? out_path : "";
    std::FILE* f = std::fopen(path, "wb");
    if (!f) {
        std::free(pdf);
        write_error(err, err_len, "failed to open %s for writing", path);
        return -1;
    }
    // A zero-length PDF skips fwrite. Written and len are then both 0, so the size check still
    // passes.
    std::size_t written = len ? std::fwrite(pdf, 1, len, f) : 0;
    // fclose's result is checked because buffered bytes can fail to flush when the file is closed.
    bool closed = std::fclose(f) == 0;
    std::free(pdf);
    // Either a partial write or a failed close returns -1, and the page count is dropped.
    if (written != len || !closed) {
        write_error(err, err_len, "short write to %s", path);
        return -1;
    }
    return pages;
}

// Frees buffers handed out by this interface, both the PDF and the heading list. A null buffer is
// allowed.
extern "C" void dezediz_free_buffer(void* buffer) { std::free(buffer); }

// Returns register_font's result. Any exception becomes 0 and a message, so no exception crosses
// the C boundary.
extern "C" int dezediz_register_font(const char* path, char* err, int err_len) {
    try {
        return register_font(path, err, err_len);
    } catch (...) {
        write_error(err, err_len, "'%s' is not a usable TrueType font", path ? path : "");
        return 0;
    }
}

// Same contract as font registration: an exception yields 0 and a message naming the path, or an
// empty name when the path is null.
extern "C" int dezediz_set_emoji_font(const char* path, char* err, int err_len) {
    try {
        return set_emoji_font(path, err, err_len);
    } catch (...) {
        write_error(err, err_len, "'%s' is not a usable TrueType font", path ? path : "");
        return 0;
    }
}
