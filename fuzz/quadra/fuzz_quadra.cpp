// Tables built from arbitrary cell texts (escape sequences, wide and broken
// characters included), settings and room: rendering never fails, and a
// table of printable ASCII has every line exactly as wide as its total width.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "quadra/styled.hpp"
#include "quadra/table.hpp"
#include "util/strings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    std::uint8_t room = data[0], flags = data[1], presetByte = data[2];
    std::string text(reinterpret_cast<const char*>(data + 3), size - 3);
    // Rows are separated by 0x1E, cells by 0x1F; the first row is the header.
    std::vector<std::vector<std::string>> rows;
    for (auto row : Util::split(text, '\x1e')) {
        std::vector<std::string> cells;
        for (auto cell : Util::split(row, '\x1f')) cells.emplace_back(cell);
        rows.push_back(std::move(cells));
    }
    if (rows.size() > 64 || rows.front().size() > 16) return 0;
    std::vector<std::string> header = rows.front();
    rows.erase(rows.begin());
    for (auto& r : rows) r.resize(header.size());

    Quadra::TableOptions o;
    o.border = Quadra::Border(static_cast<Quadra::Border::PreSet>(presetByte % 8));
    o.styling = false;
    o.wrap_mode = (flags & 1) ? Quadra::WrapMode::Rune : Quadra::WrapMode::Word;
    if (flags & 2) o.body_wrap = 1 + (flags >> 5) % 8;
    if (flags & 4) o.header_frequency = (flags >> 4) % 4;
    if (flags & 8) o.row_divider_frequency = 1 + (flags >> 6);
    Quadra::Table t(rows, o);
    for (std::size_t i = 0; i < header.size(); ++i) {
        auto index = static_cast<std::int32_t>(i);
        Quadra::ColumnOptions co;
        co.body_alignment = static_cast<Quadra::Justify>((flags + i) % 3);
        t.add_header_column(
            header[i], [index](const auto& r, std::int32_t) { return Quadra::extract_text(r, index); }, co);
    }
    std::string out = t.render_within(room);

    bool printable = true;
    for (char c : text) printable = printable && ((c >= 0x20 && c < 0x7f) || c == '\x1e' || c == '\x1f');
    // Pieces wider than one-cell columns never occur in printable ASCII, so
    // every line must be exactly the table's width.
    if (printable && !out.empty()) {
        auto total = static_cast<std::size_t>(t.total_width());
        for (auto line : Util::split(out, '\n'))
            if (Quadra::Styled::width(line) != total) std::abort();
    }
    return 0;
}
