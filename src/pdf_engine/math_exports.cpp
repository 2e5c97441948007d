// Typeset math is not built into the engine yet: formulas are reported as
// unavailable, so callers fall back to their text rendering.
#include <pdf_engine/dezediz.h>

extern "C" {

int dezediz_math_available(void) { return 0; }

int dezediz_math_register(const char*, int, float*, float*, float*, float, float) { return -1; }

int dezediz_math_size(int, float*, float*) { return -1; }

}
