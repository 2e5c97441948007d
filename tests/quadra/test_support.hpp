#pragma once
// Small helpers shared by the table tests.
#include <string>
#include <vector>

#include "quadra/table.hpp"

namespace QuadraTest {

using Rows = std::vector<std::vector<std::string>>;

// Joins lines with "\n" so expected tables read one line per row.
inline std::string lines(std::initializer_list<std::string> ls) {
    std::string out;
    for (const auto& l : ls) {
        if (!out.empty()) out += '\n';
        out += l;
    }
    return out;
}

// Options with stylers off (tests never depend on whether stdout is a tty).
inline Quadra::TableOptions plain(Quadra::Border::PreSet preset) {
    Quadra::TableOptions o;
    o.border = Quadra::Border(preset);
    o.styling = false;
    return o;
}

// A table over rows of strings with one column per header, all left-aligned
// unless `align` says otherwise, packed to `target` (none: natural width).
inline std::string render(const std::vector<std::string>& headers, Rows rows, Quadra::TableOptions options,
                          std::optional<int> target = std::nullopt, std::vector<Quadra::Justify> align = {}) {
    Quadra::Table t(std::move(rows), std::move(options));
    for (std::size_t i = 0; i < headers.size(); ++i) {
        Quadra::ColumnOptions co;
        Quadra::Justify j = i < align.size() ? align[i] : Quadra::Justify::Left;
        co.header_alignment = j;
        co.body_alignment = j;
        auto index = static_cast<std::int32_t>(i);
        t.add_header_column(
            headers[i],
            [index](const std::vector<std::string>& row, std::int32_t) { return Quadra::extract_text(row, index); },
            co);
    }
    t.pack(target);
    return t.to_s();
}

}  // namespace QuadraTest
