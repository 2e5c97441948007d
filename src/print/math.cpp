#include <print/math.hpp>

#include <math_text/layout.hpp>
#include <math_text/inline_math.hpp>
#include <math_text/tex_macros.hpp>
#include <math_text/tex_syntax.hpp>
#include <pdf_engine/dezediz.h>
#include <util/regex.hpp>
#include <util/strings.hpp>
#include <util/utf8.hpp>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace Sorrel::Pdf {

namespace {

MathEngine engine{dezediz_math_available, dezediz_math_register};

std::string two_decimals(float value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.2f", static_cast<double>(value));
    return buffer;
}

// The multi-line text rendering of a display formula, or none when the
// layout cannot draw it.
std::optional<std::string> math_text(const std::string& formula) {
    std::string copy;
    try {
        copy = MathLayout::draw(formula);
    } catch (const MathLayout::Error&) {
        return std::nullopt;
    }
    if (Util::strip(copy).empty()) return std::nullopt;
    if (copy.ends_with("\r\n"))
        copy.resize(copy.size() - 2);
    else if (copy.ends_with('\n') || copy.ends_with('\r'))
        copy.pop_back();
    return copy;
}

std::string escape_amp_lt_gt(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out += c;
    }
    return out;
}

}  // namespace

ScopedMathEngine::ScopedMathEngine(MathEngine replacement) : previous_(engine) { engine = replacement; }
ScopedMathEngine::~ScopedMathEngine() { engine = previous_; }

std::string decode_formula(std::string_view formula) {
    std::string s = Util::replace_all(formula, "&lt;", "<");
    s = Util::replace_all(s, "&gt;", ">");
    s = Util::replace_all(s, "&quot;", "\"");
    s = Util::replace_all(s, "&#39;", "'");
    return Util::replace_all(s, "&amp;", "&");
}

namespace {

// The image of a typeset formula given as plain TeX, as math_image.
std::optional<std::string> typeset_image(const std::string& tex, bool display, float max_width, bool* too_wide) {
    if (too_wide) *too_wide = false;
    if (engine.available() != 1) return std::nullopt;
    float width = 0, height = 0, depth = 0;
    int id = engine.register_formula(tex.c_str(), display ? 1 : 0, &width, &height, &depth, MATH_FONT_SIZE, max_width);
    if (id < 0) return std::nullopt;
    // The layout shrinks a formula wider than the text to fit; far wider,
    // it would come out too small to read, and text that wraps serves better.
    if (max_width > 0 && width > max_width * MAX_MATH_SHRINK) {
        if (too_wide) *too_wide = true;
        return std::nullopt;
    }
    std::string w = two_decimals(width), h = two_decimals(height);
    if (display)
        return "<div style=\"text-align:center\"><img class=\"math block\" src=\"math:" + std::to_string(id) +
               "\" style=\"display:inline-block;width:" + w + "px;height:" + h + "px;margin:0.6em 0\"/></div>";
    // The PDF engine sets the formula's baseline on the line by its depth;
    // the margins that the document style gives images would lift it off.
    const std::string d = two_decimals(depth);
    return "<img class=\"math\" src=\"math:" + std::to_string(id) + "\" style=\"width:" + w + "px;height:" + h +
           "px;vertical-align:-" + d + "px;margin:0\"/>";
}

}  // namespace

std::optional<std::string> math_image(std::string_view formula, bool display, float max_width, bool* too_wide) {
    return typeset_image(decode_formula(formula), display, max_width, too_wide);
}

namespace {

// The environments whose rows stand one under the other, aligned at their
// "&" or centred, and can be set one by one.
bool stacks_rows(std::string_view name) {
    static const std::string_view names[] = {"aligned", "align",    "align*",    "gathered", "gather",
                                             "gather*", "split",    "multline",  "multline*", "eqnarray",
                                             "eqnarray*", "alignat", "alignat*", "alignedat", "flalign",
                                             "flalign*"};
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

// A walk over TeX that knows how deep in braces and environments it is.
struct TexDepth {
    int braces = 0, environments = 0;
    bool top() const { return braces == 0 && environments == 0; }
};

// The name of the environment that `s` opens or closes at `at` ("\begin{"
// or "\end{" of `command`), or none.
std::optional<std::string_view> environment_at(std::string_view s, std::size_t at, std::string_view command) {
    if (s.compare(at, command.size(), command) != 0) return std::nullopt;
    // Names are short: the look for the brace stops soon.
    const std::size_t open = at + command.size(), close = s.substr(open, 32).find('}');
    if (close == std::string_view::npos) return std::nullopt;
    return s.substr(open, close);
}

// The rows of a display formula made of rows ("a &= b \\ &= c", alone or
// as the body of one aligning environment), each ready to set on its own;
// empty when the formula is not such a list of two rows or more, or a
// bracket (\left ... \right) or group spans its rows.
std::vector<std::string> formula_rows(std::string_view tex) {
    std::string_view body = Util::strip(tex);
    bool aligning = false;
    if (auto name = environment_at(body, 0, "\\begin{")) {
        const std::string end = "\\end{" + std::string(*name) + "}";
        if (!stacks_rows(*name) || !body.ends_with(end)) return {};
        aligning = true;
        body = body.substr(8 + name->size(), body.size() - (8 + name->size()) - end.size());
        // The column count of alignat and alignedat.
        if ((name->ends_with("at") || name->ends_with("at*")) && body.starts_with('{'))
            body = body.substr(std::min(body.size(), body.find('}') + 1));
    }
    std::vector<std::string> rows;
    TexDepth depth;
    std::size_t start = 0;
    auto take = [&](std::size_t end) {
        std::string_view row = Util::strip(body.substr(start, end - start));
        // An optional space after the row break: "\\[4pt]".
        if (row.starts_with('[') && row.find(']') != std::string_view::npos) row = Util::strip(row.substr(row.find(']') + 1));
        if (!row.empty()) rows.emplace_back(row);
    };
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (c == '{') ++depth.braces;
        if (c == '}' && --depth.braces < 0) return {};
        if (c != '\\') continue;
        if (environment_at(body, i, "\\begin{")) ++depth.environments;
        if (environment_at(body, i, "\\end{") && --depth.environments < 0) return {};
        if (i + 1 < body.size() && body[i + 1] == '\\' && depth.top()) {
            take(i);
            start = i + 2;
        } else if (depth.top() && TexSyntax::command_at(body, i, "newline")) {
            take(i);
            start = i + 8;
        }
        ++i;  // an escaped character or a command's first letter
    }
    if (!depth.top()) return {};
    take(body.size());
    if (rows.size() < 2) return {};
    for (std::string& row : rows) {
        // \\left and \\right, not \\leftarrow or \\rightarrow.
        const auto count = [&](std::string_view name) {
            std::size_t n = 0;
            for (std::size_t at = row.find('\\'); at != std::string::npos; at = row.find('\\', at + 1))
                n += TexSyntax::command_at(row, at, name);
            return n;
        };
        if (count("left") != count("right")) return {};
        if (aligning || row.find('&') != std::string::npos) row = "\\begin{aligned}" + row + "\\end{aligned}";
    }
    return rows;
}

// The formula without its alignment marks: the "&" that are not "\&".
std::string without_alignment_marks(std::string_view tex) {
    std::string out;
    out.reserve(tex.size());
    for (std::size_t i = 0; i < tex.size(); ++i) {
        if (tex[i] == '\\' && i + 1 < tex.size()) {
            out += tex.substr(i, 2);
            ++i;
        } else if (tex[i] != '&') {
            out += tex[i];
        }
    }
    return out;
}

}  // namespace

std::string approximation_html(std::string_view tex, bool display) {
    // The approximation escapes the formula itself, so it takes the formula
    // decoded (else "&lt;" would come out as "&amp;lt;").
    if (!display) return "<span class=\"math\">" + MathRender::latex_to_html(tex) + "</span>";
    // Set as text, a formula's alignment marks would print as "&", and the
    // line breaks its rows end with would be white space: the marks go, and
    // rows end in line breaks (the source's own line ends do not).
    std::string flat = without_alignment_marks(tex);
    std::replace(flat.begin(), flat.end(), '\n', ' ');
    std::replace(flat.begin(), flat.end(), '\r', ' ');
    return "<span class=\"math block\">" + Util::replace_all(MathRender::latex_to_html(flat), "\n", "<br/>") +
           "</span>";
}

std::string formula_html(const std::string& tex, bool display, float max_width) {
    bool too_wide = false;
    if (auto image = typeset_image(tex, display, max_width, &too_wide)) return *image;
    // Rows that are each narrow enough are set one under the other: their
    // alignment is lost, but they are typeset.
    if (display && too_wide) {
        std::vector<std::string> rows = formula_rows(tex);
        if (!rows.empty()) {
            std::string out;
            for (const std::string& row : rows) out += formula_html(row, true, max_width);
            return out;
        }
    }
    // A text drawing of a formula too wide to typeset would be wider still;
    // inline formulas never take one.
    if (display && !too_wide)
        if (auto text = math_text(tex)) return "<pre class=\"math\">" + escape_amp_lt_gt(*text) + "</pre>";
    return approximation_html(tex, display);
}

std::string display_math_html(std::string_view formula, float max_width) {
    return formula_html(decode_formula(Util::strip(formula)), true, max_width);
}

std::string inline_math_html(std::string_view formula, float max_width) {
    return formula_html(decode_formula(formula), false, max_width);
}

std::vector<std::optional<std::string>> prepare_formulas(const std::vector<std::string>& formulas) {
    std::vector<std::optional<std::string>> prepared;
    prepared.reserve(formulas.size());
    TexSyntax::MacroTable macros;
    TexSyntax::Labels labels;
    // The typesetter expands chemistry itself, so that the PDF's text of a
    // formula keeps it as written; references wait for every label.
    const TexSyntax::ExpandOptions user_macros{.chemistry = false, .labels = nullptr};
    for (const std::string& tex : formulas) {
        try {
            std::string expanded = TexSyntax::expand_source(tex, macros, user_macros);
            if (expanded != tex) expanded = std::string(Util::strip(expanded));
            prepared.emplace_back(std::move(expanded));
        } catch (const TexSyntax::Error&) {
            prepared.emplace_back(std::nullopt);
            continue;
        }
        try {
            TexSyntax::collect_labels(*prepared.back(), labels);
        } catch (const TexSyntax::Error&) {
            // A formula the tokenizer refuses labels nothing.
        }
    }
    TexSyntax::MacroTable none;
    const TexSyntax::ExpandOptions references{.chemistry = false, .labels = &labels};
    for (auto& tex : prepared) {
        if (!tex) continue;
        try {
            *tex = TexSyntax::expand_source(*tex, none, references);
        } catch (const TexSyntax::Error&) {
            tex.reset();
        }
    }
    return prepared;
}

}  // namespace Sorrel::Pdf
