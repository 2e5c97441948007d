#include "tavrin/term_renderer.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "hyphen/soft_wrap.hpp"
#include "lorimel/formatter.hpp"
#include "tavrin/capabilities.hpp"
#include "tavrin/highlight.hpp"
#include "tavrin/image_viewer.hpp"
#include "tavrin/process.hpp"
#include "quadra/table.hpp"
#include "util/byte_scan.hpp"
#include "util/regex.hpp"
#include "util/strings.hpp"
#include "util/utf8.hpp"

#include "tavrin/term_shared.hpp"

// Tables: the cells gathered while the walk passes them, drawn by quadra.

namespace Sorrel {

using namespace term_detail;

// --- tables ---------------------------------------------------------------

namespace {

// A table too wide for the room even with every column at its narrowest,
// shown as one record per body row: a two-column table of header and cell,
// records set apart by rules; a header row alone, as the list of its
// headers. `header(c)` is the header text of column c (of `columns`). The
// records go at the end of `out`, a margin after each line feed, and view
// their texts where the table being shown keeps them: a record of thousands
// of fields is no copy of them, nor a list of its own per field.
template <class HeaderAt>
void write_records(Quadra::TableOptions settings, std::size_t columns, HeaderAt header,
                   const std::vector<std::vector<std::string>>& rows, std::int32_t room, std::string& out,
                   std::string_view margin) {
    settings.hide_headers = true;
    if (rows.empty()) {
        // A column of empty cells beside the headers would say nothing, and
        // an empty header says nothing either.
        std::vector<std::string_view> names;
        names.reserve(columns);
        for (std::size_t c = 0; c < columns; ++c)
            if (const std::string_view name = header(c); !name.empty()) names.push_back(name);
        Quadra::BasicTable<std::string_view> t(std::move(names), std::move(settings));
        t.set_text_cells([](const std::string_view& name, std::int32_t) { return name; });
        t.add_header_column("");
        t.write_within(room, out, margin);
        return;
    }
    // Between records an empty row, drawn as a rule once the table is laid
    // out; a header and cell both empty say nothing and are left out, so no
    // other row is empty.
    struct Field {
        std::string_view header, cell;
    };
    std::vector<Field> fields;
    fields.reserve(rows.size() * (columns + 1));
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (r > 0) fields.emplace_back();
        for (std::size_t c = 0; c < columns; ++c) {
            const std::string_view value = c < rows[r].size() ? rows[r][c] : std::string_view();
            const std::string_view name = header(c);
            if (name.empty() && value.empty()) continue;
            fields.push_back({name, value});
        }
    }
    Quadra::BasicTable<Field> t(std::move(fields), std::move(settings));
    t.set_text_cells([](const Field& f, std::int32_t index) { return index == 0 ? f.header : f.cell; });
    t.add_header_column("");
    t.add_header_column("");
    // One record has no empty rows between records to draw as rules: its
    // lines are the table's as they are.
    if (rows.size() == 1) return t.write_within(room, out, margin);
    const std::string text = t.render_within(room);
    const Quadra::Border border(Quadra::Border::PreSet::Modern);
    const std::string& bar = border[9];
    out.reserve(out.size() + text.size());
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string_view line = std::string_view(text).substr(start, end - start);
        const std::size_t second = line.find(bar, bar.size());
        const std::string_view key =
            second == std::string_view::npos ? std::string_view() : line.substr(bar.size(), second - bar.size());
        const std::string_view value = second == std::string_view::npos
                                           ? std::string_view()
                                           : line.substr(second + bar.size(), line.size() - second - 2 * bar.size());
        if (!key.empty() && key.find_first_not_of(' ') == std::string_view::npos && line.ends_with(bar) &&
            value.find_first_not_of(' ') == std::string_view::npos) {
            // ├───┼───┤ as wide as the cells it stands for.
            out += border[3];
            for (std::int32_t i = TermRenderer::visible_width(key); i > 0; --i) out += border[12];
            out += border[4];
            for (std::int32_t i = TermRenderer::visible_width(value); i > 0; --i) out += border[12];
            out += border[5];
        } else {
            out += line;
        }
        if (end < text.size()) {
            out += '\n';
            out += margin;
        }
        start = end + 1;
    }
}

}  // namespace

void TermRenderer::table(Node&, bool entering) {
    if (entering) {
        table_.reset();
        records_.reset();
        table_rows_seen_ = 0;
        blank_line();
        return;
    }
    build_table();  // as table_row and table_cell built it
    table_.reset();
    records_.reset();
    table_rows_seen_ = 0;
}

std::optional<std::int32_t> TermRenderer::table_room() const {
    if (!width) return std::nullopt;
    return *width - visible_width(prefixes.joined());
}

Quadra::TableOptions TermRenderer::table_settings() {
    Quadra::TableOptions settings;
    settings.border = Quadra::Border(Quadra::Border::PreSet::Modern);
    settings.styling = stdout_is_terminal();  // what the table would ask, asked once
    return settings;
}

void TermRenderer::table_row(Node& node, bool entering) {
    if (entering) {
        row_cells.clear();
        if (table_rows_seen_ == 0) {
            Quadra::TableOptions settings = table_settings();
            std::size_t columns = 0;
            for (const Node* cell = node.first_child(); cell; cell = cell->next()) ++columns;
            if (const std::optional<std::int32_t> room = table_room();
                room && Quadra::Table::least_width(settings, columns) > *room) {
                // (Moved in: clang 14 does not see a nested type with member
                // initializers as default-constructible inside its class.)
                records_.emplace(Records{});
                records_->room = *room;
                records_->header_ends.reserve(columns);
                return;
            }
            // The header row: its cells become the columns as they end, so a
            // wide table never holds its header texts twice.
            table_.emplace(std::vector<std::vector<std::string>>(), std::move(settings));
            // A row shorter than the header shows empty cells rather than
            // ending the run; equal header texts are fine.
            table_->set_text_cells();
        } else {
            // Room for a body row's cells at once (mostly as many as the
            // header's): a wide row would otherwise move its texts each time
            // the list grows.
            row_cells.reserve(records_ ? records_->header_ends.size() : table_->column_count());
        }
    } else {
        if (table_rows_seen_ > 0) {
            if (records_)
                records_->rows.push_back(std::move(row_cells));
            else
                table_->add_source(std::move(row_cells));
        }
        row_cells.clear();
        ++table_rows_seen_;
    }
}

void TermRenderer::table_cell(Node& node, bool entering) {
    if (entering) {
        const auto align = begin_cell(node);
        cell_justify_ = !align                ? Quadra::Justify::Left
                        : *align == "center" ? Quadra::Justify::Center
                        : *align == "right"  ? Quadra::Justify::Right
                                             : Quadra::Justify::Left;
        return;
    }
    end_cell_tags();
    std::string t = end_cell();
    // (Inline HTML writes into the cell itself, or draws as nothing.)
    if (t.empty() && node.first_child() && node.first_child()->type != T::HTMLInline)
        t = style_stack.apply(node.first_child()->text);
    // Cells whose inline content was never parsed still show their text.
    if (t.empty() && !node.first_child()) t = style_stack.apply(node.text);
    // A cell is one line of its column: a tab in it would move the rest of
    // the row to the terminal's next tab stop, past the column's border.
    std::replace(t.begin(), t.end(), '\t', ' ');
    // Most cells begin and end with a printable ASCII character, which no
    // stripping removes: the wide-sense look at both ends is left out.
    auto kept_edge = [](char c) { return c > ' ' && static_cast<unsigned char>(c) < 0x80; };
    if (t.empty() || !kept_edge(t.front()) || !kept_edge(t.back())) {
        const std::string_view stripped = Util::strip(t);
        if (stripped.size() != t.size()) t = std::string(stripped);
    }
    if (table_rows_seen_ > 0) return row_cells.push_back(std::move(t));
    if (records_) {
        records_->header_text += t;
        records_->header_ends.push_back(records_->header_text.size());
        return;
    }
    // A header cell: a column with its alignment, header and body alike.
    Quadra::ColumnOptions column;
    column.header_alignment = cell_justify_;
    column.body_alignment = cell_justify_;
    table_->add_header_column(std::move(t), column);
}

void TermRenderer::build_table() {
    // Tables and records are drawn straight into the output, the prefixes
    // after each of their line feeds as output() would put them: a wide one
    // is never held twice.
    const std::string& prefix = prefixes.joined();
    const std::size_t from = output_io.size();
    if (records_) {
        const std::string_view text = records_->header_text;
        const std::vector<std::size_t>& ends = records_->header_ends;
        auto header = [&](std::size_t c) { return text.substr(c ? ends[c - 1] : 0, ends[c] - (c ? ends[c - 1] : 0)); };
        write_records(table_settings(), ends.size(), header, records_->rows, records_->room, output_io, prefix);
        appended_output(from);
        note_appended(from);
        return;
    }
    if (!table_) return;
    Quadra::Table& t = *table_;
    const std::optional<std::int32_t> room = table_room();
    if (!t.write_if_fits(room, output_io, prefix)) {
        // Packed to the room, the columns stop at their narrowest: a table
        // still wider would run past the edge of the terminal, and lines cut
        // there scatter its cells. One record per row reads instead, by the
        // columns' own headers.
        const std::vector<Quadra::Column*> columns = t.column_list();
        auto header = [&](std::size_t c) { return columns[c]->header; };
        write_records(table_settings(), columns.size(), header, t.sources(), *room, output_io, prefix);
    }
    appended_output(from);
    note_appended(from);
}

}  // namespace Sorrel
