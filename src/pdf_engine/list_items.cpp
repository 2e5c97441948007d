#include <pdf_engine/list_items.hpp>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace PdfEngine {
namespace {

thread_local std::size_t numbering_visits = 0;
thread_local bool drawing_marker = false;

bool is_item(const litehtml::element& el) {
    const char* name = el.get_tagName();
    return name && std::strcmp(name, "li") == 0;
}

class NumberedItem final : public litehtml::html_tag {
public:
    using litehtml::html_tag::html_tag;

    int render(int x, int y, int max_width, bool second_pass) override {
        // Only items drawn with a numbered marker carry a number, set once,
        // before their first layout, where the library sets it.
        if (!numbered_ && m_list_style_type >= litehtml::list_style_type_armenian) {
            if (!number_) number_siblings();
            if (number_) set_attr("list_index", std::to_string(*number_).c_str());
            numbered_ = true;
        }
        return litehtml::html_tag::render(x, y, max_width, second_pass);
    }

    void draw(litehtml::uint_ptr hdc, int x, int y, const litehtml::position* clip) override {
        drawing_marker = true;
        struct Reset {
            ~Reset() { drawing_marker = false; }
        } reset;
        litehtml::html_tag::draw(hdc, x, y, clip);
    }

private:
    // Numbers every item of this item's list as the library numbers one:
    // the list's "start" (read as a C int), then one more for every "li"
    // child before, whatever the children's display or marker type. The
    // count runs in unsigned arithmetic so that a start near the largest int
    // wraps as the library's does instead of overflowing.
    void number_siblings() {
        const litehtml::element::ptr list = parent();
        if (!list) return;
        // Only tags hold children.
        auto* tag = dynamic_cast<litehtml::html_tag*>(list.get());
        if (!tag) return;
        const ListNumbering numbering = list_numbering(*tag);
        unsigned number = static_cast<unsigned>(static_cast<int>(numbering.first));
        const unsigned step = static_cast<unsigned>(static_cast<int>(numbering.step));
        for (const litehtml::element::ptr& child : tag->children()) {
            ++numbering_visits;
            if (auto* item = dynamic_cast<NumberedItem*>(child.get())) item->number_ = static_cast<int>(number);
            if (is_item(*child)) number += step;
        }
    }

    std::optional<int> number_;
    bool numbered_ = false;
};

}  // namespace

ListNumbering list_numbering(litehtml::html_tag& list) {
    ListNumbering numbering;
    const char* start = list.get_attr("start");
    if (start) numbering.first = std::strtol(start, nullptr, 10);
    if (!list.get_attr("reversed")) return numbering;
    numbering.step = -1;
    if (start) return numbering;
    numbering.first = 0;
    for (const litehtml::element::ptr& child : list.children()) {
        ++numbering_visits;
        if (is_item(*child)) ++numbering.first;
    }
    return numbering;
}

std::shared_ptr<litehtml::element> make_list_item(const std::shared_ptr<litehtml::document>& doc) {
    return std::make_shared<NumberedItem>(doc);
}

bool drawing_list_marker() { return drawing_marker; }

int text_top_in_line(int top, int line_height, int text_height) {
    if (line_height <= text_height) return top;
    return top + line_height - (line_height - text_height) / 2 - text_height;
}

std::size_t list_numbering_visits() { return numbering_visits; }

}  // namespace PdfEngine
