/* C-linkage interface of the PDF engine: HTML with CSS in, paginated PDF out.
 *
 * Text is NUL-terminated UTF-8; page sizes are millimetres, margins points.
 * Functions that take an error buffer clear it on entry (when err is not NULL
 * and err_len > 0) and write at most err_len - 1 bytes of a message and a 0 on
 * failure. Buffers handed out belong to the caller, who releases them with
 * dezediz_free_buffer. Calls must not overlap: the font registry and the
 * error state are process-wide. */
#ifndef DEZEDIZ_H
#define DEZEDIZ_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Renders into memory. Returns the page count, or -1 with a message. */
int dezediz_render_to_memory(const char* html, const char* css, const char* base_dir, const char* header,
                             const char* footer, const char* page_color, float page_width_mm, float page_height_mm,
                             float margin_top, float margin_right, float margin_bottom, float margin_left,
                             float margin_inner, char* err, int err_len, int pageless, int kdp, int mirror,
                             unsigned char** out_pdf, size_t* out_pdf_len, char** out_headings,
                             size_t* out_headings_len);

/* Renders like dezediz_render_to_memory and writes the PDF to out_path. */
int dezediz_render(const char* html, const char* css, const char* out_path, const char* base_dir, const char* header,
                   const char* footer, const char* page_color, float page_width_mm, float page_height_mm,
                   float margin_top, float margin_right, float margin_bottom, float margin_left, float margin_inner,
                   char* err, int err_len, int pageless, int kdp, int mirror, char** out_headings,
                   size_t* out_headings_len);

/* Releases a buffer handed out by the engine; NULL is accepted. */
void dezediz_free_buffer(void* buffer);

/* 1 when the file is a usable TrueType font (now registered), else 0. */
int dezediz_register_font(const char* path, char* err, int err_len);

/* Chooses the emoji/symbol font; NULL or "" clears the choice. 1 or 0. */
int dezediz_set_emoji_font(const char* path, char* err, int err_len);

/* Typeset math. 1 when formulas can be typeset in this process, else 0. */
int dezediz_math_available(void);

/* Typesets a TeX formula (no delimiters) in display (non-zero) or text
 * style and stores it; writes its width, height and depth in points and
 * returns its id, or returns -1 when it cannot be typeset. A text size or
 * width of 0 or less means 12 and 468. */
int dezediz_math_register(const char* latex, int display, float* out_width, float* out_height, float* out_depth,
                          float text_size, float width);

/* Width and height of a formula registered for the coming render: 0, or -1
 * for an unknown id. Ids name only the formulas registered since the last
 * render ended. */
int dezediz_math_size(int id, float* out_width, float* out_height);

/* Draws a registered formula as vector paths on a PDF page (an HPDF_Page)
 * with its top-left corner at (x, top) in page coordinates, scaled to width,
 * inside an ActualText span holding its TeX source; carrier_font (an
 * HPDF_Font, may be NULL) writes an invisible character for that span.
 * Unknown ids, a NULL page, a width of 0 or less and coordinates that are
 * not finite draw nothing. */
struct _HPDF_Dict_Rec;
void dezediz_math_draw(struct _HPDF_Dict_Rec* page, struct _HPDF_Dict_Rec* carrier_font, int id, float x, float top,
                       float width);

#ifdef __cplusplus
}
#endif

#endif
