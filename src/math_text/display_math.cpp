/*
 * Puts the math layout's renderer behind a C interface: each call copies the input into a buffer
 * from malloc, renders it, and copies the drawing into memory that callers release with
 * dezediz_free. The root font is set once, by the first call with non-empty input.
 */
#include "math_text/display_math.h"

#include <cstdlib>
#include <cstring>

#include "math_text/layout.hpp"

namespace {
// Process-wide, unguarded: calls never overlap (one rendering thread, or the
// print service's global render lock).
bool root_font_set = false;

// Copies the terminating NUL too; returns null when allocation fails.
char* copy_string(const char* s) {
    std::size_t n = std::strlen(s) + 1;
    char* out = static_cast<char*>(std::malloc(n));
    if (out) std::memcpy(out, s, n);
    return out;
}
}  // namespace

extern "C" char* dezediz_render_math(const char* tex) {
    if (!tex || !*tex) return nullptr;
    if (!root_font_set) {
        MathLayout::set_root_font("text");
        root_font_set = true;
    }
    char* copy = copy_string(tex);
    if (!copy) return nullptr;
    char* drawn = MathLayout::render(copy);
    std::free(copy);
    if (!drawn) return nullptr;
    // A drawing made while the layout reports an error is not returned, but it is still released
    // to the layout.
    char* result = MathLayout::error_state() != 0 ? nullptr : copy_string(drawn);
    MathLayout::release(drawn);
    return result;
}

extern "C" void dezediz_free(char* text) { std::free(text); }
