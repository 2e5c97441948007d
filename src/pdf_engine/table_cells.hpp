#pragma once
// The table cells the container makes (td and th).
#include <pdf_engine/glued_runs.hpp>

#include <litehtml/el_td.h>

#include <memory>
#include <vector>

namespace PdfEngine {

// A table cell with browser limits on its spans: the layout engine builds a
// grid cell for every spanned column and row, so colspan=10000000 in a
// 70-byte table would cost gigabytes. It also holds the line breaks put
// before glued runs in its lines, and tells them the width of each of its
// layouts (RunBreak).
class TableCell final : public litehtml::el_td {
public:
    explicit TableCell(const std::shared_ptr<litehtml::document>& doc) : litehtml::el_td(doc) {}
    void set_attr(const litehtml::tchar_t* name, const litehtml::tchar_t* value) override;
    int render(int x, int y, int max_width, bool second_pass = false) override;

    // The width of its last layout: its column's, once its table is laid
    // out (layout units).
    int laid_out_width() const { return laid_out_width_; }
    // A break just put before a glued run in its lines.
    void hold(const std::shared_ptr<RunBreak>& run_break) { run_breaks_.push_back(run_break); }

private:
    int laid_out_width_ = 0;
    std::vector<std::weak_ptr<RunBreak>> run_breaks_;
};

}  // namespace PdfEngine
