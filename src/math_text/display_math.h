#ifndef MATH_TEXT_DISPLAY_MATH_H
#define MATH_TEXT_DISPLAY_MATH_H
/* Display math as multi-line Unicode text, callable from C. */

#ifdef __cplusplus
extern "C" {
#endif

/* Draws a TeX formula (NUL-terminated UTF-8, may be NULL) as lines of text
 * separated by line feeds. Returns a newly allocated string that the caller
 * releases with dezediz_free, or NULL when the input is NULL or empty or the
 * formula cannot be drawn (the caller then keeps the source as written). */
char* dezediz_render_math(const char* tex);

/* Releases a string returned by dezediz_render_math; NULL is allowed. */
void dezediz_free(char* text);

#ifdef __cplusplus
}
#endif

#endif
