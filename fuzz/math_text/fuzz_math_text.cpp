// Any input to the math pre-pass, the display layout and the inline
// conversion: a clear error at worst, never a crash or a hang.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "math_text/display_math.h"
#include "math_text/inline_math.hpp"
#include "math_text/layout.hpp"
#include "math_text/prepass.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    try {
        MathLayout::draw(input);
    } catch (const MathLayout::Error&) {}
    dezediz_free(dezediz_render_math(input.c_str()));
    MathRender::latex_to_text(input);
    try {
        MathRender::convert_math(input);
    } catch (const std::out_of_range&) {  // a placeholder written in the input
    } catch (const std::invalid_argument&) {}
    return 0;
}
