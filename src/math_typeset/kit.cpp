/*
 * Validates a resource root, finds and loads the math font, and records both paths in process-wide
 * state. Formula turns UTF-32 TeX into a syntax tree, rewrapping syntax errors as ParseError.
 * TeXRenderBuilder::build refuses to run until init has succeeded, then typesets the tree with the
 * recorded font into a box. TeXRender rounds that box's sizes up to whole units and draws it with
 * the baseline placed below the given top edge.
 */
#include "math_typeset/kit.hpp"

#include <sys/stat.h>

#include <cmath>

#include "math_typeset/typeset.hpp"
#include "util/utf8.hpp"

namespace tex {
namespace {

struct KitState {
    std::string root;
    std::string math_font;
    bool initialized = false;
};

KitState& state() {
    static KitState s;
    return s;
}

bool regular_file(const std::string& path) {
    struct stat st {};
    // stat follows symbolic links, and S_ISREG rejects directories and other non-regular entries.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Where Debian's packages put the math font, after the resource root's own
// copy (an operator can drop a font file there to replace it).
std::string find_math_font(const std::string& root) {
    // The first existing candidate wins, so the root's own copy is preferred over system copies.
    const std::string candidates[] = {
        root + "/fonts/" + MATH_FONT_FILE,
        std::string("/usr/share/fonts/truetype/dejavu/") + MATH_FONT_FILE,
        std::string("/usr/local/share/fonts/") + MATH_FONT_FILE,
    };
    for (const std::string& c : candidates)
        if (regular_file(c)) return c;
    return {};
}

}  // namespace

void LaTeX::init(const std::string& root) {
    if (root.empty() || !regular_file(root + "/" + ROOT_MARKER))
        throw ResourceError("not a math resource directory: " + root);
    std::string font = find_math_font(root);
    if (font.empty()) throw ResourceError(std::string("math font not found: ") + MATH_FONT_FILE);
    // load_font caches failures, so a later init naming the same unreadable font fails again
    // without rereading it.
    auto loaded = MathTypeset::load_font(font);
    if (!loaded) throw ResourceError("math font unreadable: " + font);
    if (!loaded->math.present) throw ResourceError("font has no math table: " + font);
    // The state is written only after every check passes, so a failed init leaves any earlier
    // state in place.
    KitState& s = state();
    s.root = root;
    s.math_font = font;
    s.initialized = true;
}

const std::string& LaTeX::getResRootPath() { return state().root; }

const std::string& LaTeX::mathFontPath() { return state().math_font; }

bool LaTeX::isInitialized() { return state().initialized; }

void Formula::setLaTeX(const std::u32string& latex) {
    try {
        // On a syntax error tree_ keeps its previous value. Other exceptions pass through
        // unchanged.
        tree_ = TexSyntax::parse(Util::Utf8::from_u32(latex));
    } catch (const TexSyntax::Error& e) {
        throw ParseError(e.what());
    }
}

std::shared_ptr<TeXRender> TeXRenderBuilder::build(const Formula& formula) const {
    if (!LaTeX::isInitialized()) throw ResourceError("math kit not initialised");
    // Only STYLE_DISPLAY selects display style, and any other code gives text style.
    auto box = MathTypeset::typeset(formula.tree(), style_ == STYLE_DISPLAY, size_, LaTeX::mathFontPath(), width_);
    return std::make_shared<TeXRender>(std::move(box), fg_);
}

TeXRender::TeXRender(std::shared_ptr<const MathTypeset::Box> box, color fg) : box_(std::move(box)), foreground_(fg) {}

namespace {
// Whole units, rounded up, with a little tolerance so that 12.0000001 is 12.
int whole(double v) { return v <= 0 ? 0 : static_cast<int>(std::ceil(v - 1e-6)); }
}  // namespace

int TeXRender::getWidth() const { return whole(box_->width); }

int TeXRender::getDepth() const { return whole(box_->depth); }

// For example, a height of 9.3 and a depth of 2.1 give 10 + 3 = 13.
int TeXRender::getHeight() const { return whole(box_->height) + getDepth(); }

void TeXRender::draw(Graphics2D& g, int x, int y) const {
    g.setColor(foreground_);
    // The baseline lies the height above it below the top edge.
    MathTypeset::draw(*box_, g, x, y + whole(box_->height));
}

void TeXRender::draw(Graphics2D& g, int x, int y, float visible_top, float visible_bottom) const {
    g.setColor(foreground_);
    const MathTypeset::Band band{visible_top, visible_bottom};
    // The band is passed by pointer, and the plain draw passes none.
    MathTypeset::draw(*box_, g, x, y + whole(box_->height), &band);
}

std::string TeXRender::dump() const { return MathTypeset::dump(*box_); }

}  // namespace tex
