// Headings of the laid-out document and the heading list handed to the
// caller ("n\tlevel\tpage\ttitle\n" per heading).
#include <pdf_engine/pdf_container.hpp>

#include <cstdlib>
#include <cstring>

namespace PdfEngine {

std::string collapse_whitespace(const std::string& s) {
    std::string out;
    bool last_space = true; // drops leading white space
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

// litehtml 0.6 has no render-item tree: the laid-out element tree is walked
// and get_placement gives an element's content box in document coordinates.
void PdfContainer::collect_headings(const litehtml::element::ptr& el) {
    if (!el) return;
    const char* tag = el->get_tagName();
    if (tag && tag[0] == 'h' && tag[1] >= '1' && tag[1] <= '6' && tag[2] == '\0') {
        std::string title;
        el->get_text(title);
        if (!title.empty()) headings.push_back({tag[1] - '0', title, static_cast<float>(el->get_placement().y)});
    }
    for (std::size_t i = 0, n = el->get_children_count(); i < n; ++i)
        collect_headings(el->get_child(static_cast<int>(i)));
}

std::string heading_list(const std::vector<Heading>& headings, const std::vector<float>& window_tops,
                         const std::vector<float>& window_bottoms, const std::vector<ScaledRegion>& regions) {
    std::string text;
    int n = 0;
    for (const Heading& h : headings) {
        std::string t = collapse_whitespace(h.title);
        if (t.empty()) continue;
        float f = flow_y(regions, h.y);
        int page = 0;
        for (std::size_t i = 0; i < window_tops.size(); ++i) {
            if (window_tops[i] <= f && f < window_bottoms[i]) {
                page = static_cast<int>(i) + 1;
                break;
            }
        }
        text += std::to_string(++n) + "\t" + std::to_string(h.level) + "\t" + std::to_string(page) + "\t" + t + "\n";
    }
    return text;
}

} // namespace PdfEngine
