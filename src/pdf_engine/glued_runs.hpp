#pragma once
// Lines that break where the text has no space.
//
// The layout engine breaks a line between any two pieces it places, and the
// pieces of differently styled text are different pieces even without a
// space between them: "*intercept*)." could end a line at "intercept" and
// start the next with ")."; "(`code`" could leave "(" alone at a line end.
// It also ignores white-space: nowrap on inline elements, so a style sheet
// cannot keep them together either. After a layout, each such break is
// moved to the last place before it where the text may break (a space, a
// soft hyphen, a break the engine made inside a long word or between
// ideographs) by a forced line break there, and the block is laid out
// again. A run without such a place that is wider than its line keeps its
// break. Blocks whose width follows their content (inline blocks, floats,
// positioned boxes) are left as they are: a forced break would change the
// width they are given. Table cells are not: their breaks hold only at the
// width the cell had when they were put there (RunBreak).
#include <litehtml/litehtml.h>
// The library's element headers need its main header first.
#include <litehtml/el_break.h>

#include <memory>

namespace PdfEngine {

class DocumentCheck;

// The line break put before a glued run, told apart from the document's
// own. One in a table cell holds only while the cell is laid out no wider
// than when it was put there: the table measures a cell's widest line by
// laying it out as wide as the table may grow, and a break met there would
// narrow the column that the run did not fit in, and with it the table.
// Wider than that, the break is not there at all.
class RunBreak final : public litehtml::el_break {
public:
    // `widest`: the widest layout of its cell it holds in (layout units).
    RunBreak(const std::shared_ptr<litehtml::document>& doc, int widest);
    bool is_break() const override { return holds_; }
    litehtml::style_display get_display() const override;
    // Told by its cell before each layout, with the width laid out to.
    void lay_out_at(int width) { holds_ = width <= widest_; }

private:
    int widest_;
    bool holds_ = true;
};

// Moves the breaks inside glued runs of every block to the start of their
// runs, in place, laying each block it changes out again where it stands,
// while `check` admits the breaks as elements. Returns whether a block
// changed its height (or holds positioned boxes): the document then needs
// laying out again.
bool keep_glued_runs_together(const litehtml::element::ptr& root, DocumentCheck& check);

// The number of line breaks under `root` that fall where the text has no
// space (what keep_glued_runs_together could not mend, or before it ran).
int count_glued_breaks(const litehtml::element::ptr& root);

// The number of those moved breaks that came out earlier than needed: a
// later layout gave their block more room (debugging).
int count_early_breaks(const litehtml::element::ptr& root);

}  // namespace PdfEngine
