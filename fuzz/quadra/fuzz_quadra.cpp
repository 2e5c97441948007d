// Tables built from arbitrary cell texts (escape sequences, wide and broken
// characters included), settings and room: rendering never fails, and a
// table of printable ASCII has every line exactly as wide as its total width.
// Columns read their cells through their own extractor or the table's, and
// a header starting with "!" is added under its text as a label of its own
// (which may collide with a label made for an equal header).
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
    const bool shared = presetByte & 8;
    if (shared)
        t.set_cell_extractor([](const auto& r, std::int32_t, std::int32_t column) {
            return Quadra::extract_text(r, column);
        });
    for (std::size_t i = 0; i < header.size(); ++i) {
        auto index = static_cast<std::int32_t>(i);
        Quadra::ColumnOptions co;
        // Only some columns set an alignment, so equal settings are shared.
        if ((presetByte >> 4) & (1u << (i % 4))) co.body_alignment = static_cast<Quadra::Justify>((flags + i) % 3);
        if ((presetByte & 64) && i % 3 == 2) co.width = 1 + static_cast<std::int32_t>(flags % 7);
        auto own = [index](const auto& r, std::int32_t) { return Quadra::extract_text(r, index); };
        try {
            if (!header[i].empty() && header[i][0] == '!')
                t.add_column(Quadra::Label(header[i].substr(1)), own, co);
            else if (shared && i % 2 == 0)
                t.add_header_column(header[i], co);
            else
                t.add_header_column(header[i], own, co);
        } catch (const Quadra::Error::DuplicateLabel&) {
            // An explicit label may be taken; the rest of the table stands.
        } catch (const Quadra::Error&) {
            return 0;
        }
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
