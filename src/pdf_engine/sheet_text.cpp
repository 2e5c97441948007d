#include <pdf_engine/sheet_text.hpp>

#include <algorithm>

namespace PdfEngine {

SheetText::SheetText(std::string_view css) : written(css) {
    text.reserve(css.size());
    std::size_t from = 0;
    for (std::size_t at = css.find("/*"); at != std::string_view::npos; at = css.find("/*", from)) {
        runs.push_back({text.size(), from});
        text.append(css.substr(from, at - from));
        const std::size_t end = css.find("*/", at + 2);
        from = end == std::string_view::npos ? css.size() : end + 2;
    }
    runs.push_back({text.size(), from});
    text.append(css.substr(from));
}

std::size_t SheetText::written_at(std::size_t read) const {
    auto it =
        std::upper_bound(runs.begin(), runs.end(), read, [](std::size_t r, const Run& run) { return r < run.read; });
    --it;
    return it->written + (read - it->read);
}

}  // namespace PdfEngine
