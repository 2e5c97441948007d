#pragma once
// The error of everything a user can correct in a print render: page size,
// margins, style, theme, code theme, hyphenation language, and the PDF
// engine's refusal of the document.
#include <stdexcept>
#include <string>

namespace Sorrel::Pdf {

class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace Sorrel::Pdf
