// Tables built from arbitrary cell texts (escape sequences, wide and broken
// characters included), settings and room: rendering never fails, and a
// table of printable ASCII has every line exactly as wide as its total width.
// Columns read their cells through their own extractor or the table's, and
// a header starting with "!" is added under its text as a label of its own
// (which may collide with a label made for an equal header).
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <utility>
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
    const std::vector<std::string> header = rows.front();
    rows.erase(rows.begin());
    // Rows read in place keep their own lengths (a short row reads empty
    // cells); the others are cut or filled to the header.
    const bool in_place = presetByte & 128;
    if (!in_place)
        for (auto& r : rows) r.resize(header.size());

    // The same table twice: once rendered within the room, once written
    // only if it fits, after a margin of the caller's.
    auto make = [&]() -> std::optional<Quadra::Table> {
        Quadra::TableOptions o;
        o.border = Quadra::Border(static_cast<Quadra::Border::PreSet>(presetByte % 8));
        o.styling = false;
        o.wrap_mode = (flags & 1) ? Quadra::WrapMode::Rune : Quadra::WrapMode::Word;
        if (flags & 2) o.body_wrap = 1 + (flags >> 5) % 8;
        if (flags & 4) o.header_frequency = (flags >> 4) % 4;
        if (flags & 8) o.row_divider_frequency = 1 + (flags >> 6);
        std::optional<Quadra::Table> made(std::in_place, rows, o);
        Quadra::Table& t = *made;
        const bool shared = !in_place && (presetByte & 8);
        if (in_place)
            t.set_text_cells();
        else if (shared)
            t.set_cell_extractor([](const auto& r, std::int32_t, std::int32_t column) {
                return Quadra::extract_text(r, column);
            });
        for (std::size_t i = 0; i < header.size(); ++i) {
            auto index = static_cast<std::int32_t>(i);
            Quadra::ColumnOptions co;
            // Only some columns set an alignment, so equal settings are shared.
            if ((presetByte >> 4) & (1u << (i % 4))) co.body_alignment = static_cast<Quadra::Justify>((flags + i) % 3);
            if ((presetByte & 64) && i % 3 == 2) co.width = 1 + static_cast<std::int32_t>(flags % 7);
            // Rows read in place may be short: past a row's end its cell is empty.
            auto own = [index](const auto& r, std::int32_t) {
                return static_cast<std::size_t>(index) < r.size() ? Quadra::extract_text(r, index)
                                                                   : Quadra::CellType(std::string());
            };
            try {
                if (!header[i].empty() && header[i][0] == '!')
                    t.add_column(Quadra::Label(header[i].substr(1)), own, co);
                else if (in_place || (shared && i % 2 == 0))
                    t.add_header_column(header[i], co);
                else
                    t.add_header_column(header[i], own, co);
            } catch (const Quadra::Error::DuplicateLabel&) {
                // An explicit label may be taken; the rest of the table stands.
            } catch (const Quadra::Error&) {
                return std::nullopt;
            }
        }
        return made;
    };
    auto t = make();
    if (!t) return 0;
    std::string out = t->render_within(room);

    bool printable = true;
    for (char c : text) printable = printable && ((c >= 0x20 && c < 0x7f) || c == '\x1e' || c == '\x1f');
    // Pieces wider than one-cell columns never occur in printable ASCII, so
    // every line must be exactly the table's width.
    if (printable && !out.empty()) {
        auto total = static_cast<std::size_t>(t->total_width());
        for (auto line : Util::split(out, '\n'))
            if (Quadra::Styled::width(line) != total) std::abort();
    }

    // Written only if it fits: then the lines drawn within the room with the
    // margin after each line feed, else nothing at all.
    auto again = make();
    const std::string kept = "before\n";
    std::string written = kept;
    const bool fits = again->write_if_fits(room, written, "  ");
    if (!fits) {
        if (written != kept) std::abort();
        if (printable && !out.empty())
            if (static_cast<std::int32_t>(t->total_width()) <= room) std::abort();
        return 0;
    }
    std::string expected = kept;
    for (char c : out) {
        expected += c;
        if (c == '\n') expected += "  ";
    }
    if (written != expected) std::abort();
    if (printable)
        for (auto line : Util::split(out, '\n'))
            if (Quadra::Styled::width(line) > room) std::abort();
    return 0;
}
