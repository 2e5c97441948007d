// The typeset-math exports: registration and size queries for the print
// renderer and the document container, and drawing as vector paths inside
// an ActualText span that carries the TeX source.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "math_typeset/typeset.hpp"
#include "pdf_engine/dezediz.h"
#include "pdf_engine/document_budget.hpp"
#include "pdf_engine/hpdf_layer.hpp"
#include "pdf_engine/math_graphics.hpp"
#include "pdf_engine/math_resources.hpp"
#include "pdf_engine/math_store.hpp"

namespace PdfEngine {

MathStore& MathStore::instance() {
    static MathStore store;
    return store;
}

MathBudget MathBudget::from_environment() {
    MathBudget b;
    b.render_boxes = environment_value("DEZEDIZ_MAX_MATH_BOXES", b.render_boxes);
    return b;
}

int MathStore::add(const std::string& key, const std::string& source, bool display, float size, float line_width,
                   float* out_width, float* out_height, float* out_depth) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto it = current_ids_.find(key); it != current_ids_.end()) {
        const StoredFormula& f = *current_[static_cast<std::size_t>(it->second)];
        *out_width = f.width;
        *out_height = f.height;
        *out_depth = f.depth;
        return it->second;
    }
    if (current_.empty()) budget_ = MathBudget::from_environment();
    std::shared_ptr<const StoredFormula> formula;
    bool fresh = false;
    if (auto it = cache_.find(key); it != cache_.end()) {
        formula = it->second;
    } else {
        auto made = std::make_shared<StoredFormula>();
        try {
            tex::Formula f;
            f.setLaTeX(decode_formula(source));
            // Formulas are set at their natural width and never broken into
            // lines; only a display formula with an equation number spans
            // the text width, to set the number at its right end.
            tex::TeXRenderBuilder builder;
            builder.setStyle(display ? tex::STYLE_DISPLAY : tex::STYLE_TEXT)
                .setTextSize(size)
                .setWidth(line_width)
                .setColor(tex::BLACK);
            made->render = builder.build(f);
        } catch (const std::exception&) {
            return -1;
        }
        if (!made->render || made->render->getWidth() <= 0) return -1;
        made->source = source;
        made->width = static_cast<float>(made->render->getWidth());
        made->height = static_cast<float>(made->render->getHeight());
        made->depth = static_cast<float>(made->render->getDepth());
        made->text_size = size;
        made->boxes = MathTypeset::count_boxes(made->render->box());
        formula = made;
        fresh = true;
    }
    if (formula->boxes > budget_.render_boxes - std::min(current_boxes_, budget_.render_boxes)) {
        if (!over_budget_)
            std::fprintf(stderr,
                         "quenza: the document's formulas exceed what one document may typeset (%zu laid-out "
                         "boxes); the rest are set as text\n",
                         budget_.render_boxes);
        over_budget_ = true;
        return -1;
    }
    if (fresh) remember(key, formula);
    int id = static_cast<int>(current_.size());
    current_.push_back(formula);
    current_ids_.emplace(key, id);
    current_boxes_ += formula->boxes;
    *out_width = formula->width;
    *out_height = formula->height;
    *out_depth = formula->depth;
    return id;
}

void MathStore::remember(const std::string& key, const std::shared_ptr<const StoredFormula>& formula) {
    auto full = [&] {
        return cache_.size() >= budget_.cache_formulas || formula->boxes > budget_.cache_boxes - cache_boxes_;
    };
    if (full() && !cache_trimmed_) {
        // Room is made once per render, by dropping what the current render
        // does not use (its own formulas stay, so that its ids stay valid);
        // after that a full cache takes nothing more until the next render.
        cache_trimmed_ = true;
        std::map<std::string, std::shared_ptr<const StoredFormula>> kept;
        std::size_t kept_boxes = 0;
        for (auto& [k, v] : current_ids_) {
            auto it = cache_.find(k);
            if (it == cache_.end()) continue;
            kept_boxes += it->second->boxes;
            kept.insert(cache_.extract(it));
        }
        cache_.swap(kept);
        cache_boxes_ = kept_boxes;
    }
    if (full()) return;
    cache_.emplace(key, formula);
    cache_boxes_ += formula->boxes;
}

std::shared_ptr<const StoredFormula> MathStore::find(int id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (id < 0 || static_cast<std::size_t>(id) >= current_.size()) return nullptr;
    return current_[static_cast<std::size_t>(id)];
}

void MathStore::end_render() {
    std::lock_guard<std::mutex> lock(mutex_);
    current_.clear();
    current_ids_.clear();
    current_boxes_ = 0;
    cache_trimmed_ = false;
    over_budget_ = false;
}

std::size_t MathStore::cached() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return cache_.size();
}

std::size_t MathStore::render_boxes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return current_boxes_;
}

std::u32string decode_formula(std::string_view s) {
    std::u32string out;
    for (std::size_t i = 0; i < s.size();) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        int extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
        if (extra < 0) {  // a stray continuation byte or 0xF8..0xFF
            ++i;
            continue;
        }
        char32_t cp = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
        bool ok = i + static_cast<std::size_t>(extra) < s.size();
        for (int k = 1; ok && k <= extra; ++k) {
            unsigned char c = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
            if ((c & 0xC0) != 0x80)
                ok = false;
            else
                cp = cp << 6 | (c & 0x3F);
        }
        if (!ok) {
            ++i;
            continue;
        }
        out += cp;
        i += static_cast<std::size_t>(extra) + 1;
    }
    return out;
}

std::optional<int> parse_math_id(std::string_view src) {
    constexpr std::string_view prefix = "math:";
    if (src.substr(0, prefix.size()) != prefix) return std::nullopt;
    std::string_view digits = src.substr(prefix.size());
    if (digits.empty() || digits.size() > 9) return std::nullopt;
    int id = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        id = id * 10 + (c - '0');
    }
    return id;
}

namespace {

// "12", "10.5": what a standard stream writes for a float by default.
std::string key_number(float v) {
    std::ostringstream out;
    out << v;
    return out.str();
}

}  // namespace

}  // namespace PdfEngine

using namespace PdfEngine;

extern "C" {

int dezediz_math_available(void) { return math_available() ? 1 : 0; }

int dezediz_math_register(const char* latex, int display, float* out_width, float* out_height, float* out_depth,
                          float text_size, float width) {
    if (!latex || !*latex || !out_width || !out_height || !out_depth) return -1;
    if (!math_available()) return -1;
    if (!(text_size > 0) || !std::isfinite(text_size)) text_size = 12;
    if (!(width > 0) || !std::isfinite(width)) width = 468;
    std::string key = key_number(text_size) + "|" + key_number(width) + "|" + (display ? "D" : "T") + "|" + latex;
    return MathStore::instance().add(key, latex, display != 0, text_size, width, out_width, out_height, out_depth);
}

int dezediz_math_size(int id, float* out_width, float* out_height) {
    if (!out_width || !out_height) return -1;
    auto f = MathStore::instance().find(id);
    if (!f) return -1;
    *out_width = f->width;
    *out_height = f->height;
    return 0;
}

void dezediz_math_draw(HPDF_Page page, HPDF_Font carrier_font, int id, float x, float top, float width) {
    PdfEngine::draw_formula(page, carrier_font, id, x, top, width, 0);
}
}

namespace PdfEngine {

void draw_formula(HPDF_Page page, HPDF_Font carrier_font, int id, float x, float top, float width, uint32_t rgb,
                  GlyphForms* forms, const PageBand* visible) {
    // The formula is held here for the whole drawing, whatever the store does.
    auto f = MathStore::instance().find(id);
    if (!f || !page || !(width > 0) || !std::isfinite(width) || !std::isfinite(x) || !std::isfinite(top)) return;
    const float scale = width / f->width;
    if (std::getenv("DEZEDIZ_DEBUG"))
        std::fprintf(stderr, "math draw id=%d x=%.1f top=%.1f w=%.1f scale=%.4f\n", id, x, top, width, scale);
    // The band in the formula's own units (y down from its top edge),
    // widened by a little room for ink that strays past its boxes.
    float band_top = 0, band_bottom = 0;
    const bool culled = visible && std::isfinite(scale) && scale > 0;
    if (culled) {
        const float room = 2 * f->text_size;
        band_top = (top - visible->high) / scale - room;
        band_bottom = (top - visible->low) / scale + room;
        if (band_bottom < 0 || band_top > f->height) return;
    }
    // The source goes with the page that shows the formula's top edge (a
    // point of tolerance for the rounding of page cuts); the pages it runs
    // on to draw only its ink.
    constexpr float kEdge = 1;
    const bool with_source = !culled || (top > visible->low + kEdge && top <= visible->high + kEdge);
    if (with_source) HPDF_Page_BeginActualText(page, f->source.c_str());
    if (with_source && carrier_font) {
        // An invisible character at the baseline gives text extraction a
        // place for the span's text.
        HPDF_Page_SetFontAndSize(page, carrier_font, 1);
        HPDF_Page_BeginText(page);
        HPDF_Page_SetTextRenderingMode(page, HPDF_INVISIBLE);
        // On the baseline, or at the page's cut when the baseline lies on a
        // later page (text off the page is no text to a reader).
        float baseline = top - (f->height - f->depth) * scale;
        if (culled) baseline = std::max(baseline, visible->low);
        HPDF_Page_TextOut(page, x, baseline, "x");
        HPDF_Page_SetTextRenderingMode(page, HPDF_FILL);
        HPDF_Page_EndText(page);
    }
    const float base[6] = {scale, 0, 0, -scale, x, top};
    Graphics2D_hpdf g(page, base);
    g.forms = forms;
    g.ink = 0xFF000000u | (rgb & 0xFFFFFFu);
    if (culled)
        f->render->draw(g, 0, 0, band_top, band_bottom);
    else
        f->render->draw(g, 0, 0);
    if (with_source) HPDF_Page_EndActualText(page);
}

}  // namespace PdfEngine
