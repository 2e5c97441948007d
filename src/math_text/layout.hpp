#pragma once
// A small TeX math layout engine that draws a formula as lines of Unicode
// text for character terminals: stacked fractions with a bar, raised
// superscripts and lowered subscripts, square roots with an overline, sums
// and integrals with limits, matrices and bracketed groups whose delimiters
// grow with their content, Greek letters and the common operators. Input it
// cannot lay out is an error, never a guess.
#include <stdexcept>
#include <string>
#include <string_view>

#include "math_text/tex_syntax.hpp"

namespace MathLayout {

using Error = TexSyntax::Error;

// The drawing of a formula: lines joined by line feeds, each without
// trailing spaces, the last one followed by a line feed too. Throws Error.
std::string draw(std::string_view tex);

// A C-style interface over draw(), for callers across a C boundary. State is
// process-wide and unguarded: calls must never overlap.
//
// Selects the font of letters; "text" (the only font) draws them as written.
void set_root_font(const char* name);
const std::string& root_font();
// A newly allocated drawing (release it with release()), or null when the
// input is null or cannot be laid out; error_state() then says why.
char* render(const char* tex);
// Non-zero when the last render() failed.
int error_state();
// The message of the last failure ("" after a success).
const char* error_message();
void release(char* text);

}  // namespace MathLayout
