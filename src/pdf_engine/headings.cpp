// White space of heading titles as the outline and the heading list show it.
#include <pdf_engine/pdf_container.hpp>

namespace PdfEngine {

std::string collapse_whitespace(const std::string& s) {
    std::string out;
    bool last_space = true;  // drops leading white space
    for (char c : s) {
        bool space = c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
        if (space) {
            if (!last_space) out += ' ';
        } else {
            out += c;
        }
        last_space = space;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

}  // namespace PdfEngine
