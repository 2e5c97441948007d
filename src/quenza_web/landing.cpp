/*
 * Builds the landing page from its embedded template and serves the embedded script, style sheet
 * and icon. html replaces the template's placeholders one after another with option lists from the
 * print library's styles and page sizes, the theme data files and the code themes. serve_app_js
 * fills the samples in on its first call and keeps the result. Each other handler sets the content
 * type and caching, then returns its asset.
 */
#include "quenza_web/landing.hpp"

#include <algorithm>

#include "lorimel/embed_store.hpp"
#include "lorimel/theme.hpp"
#include "print/page.hpp"
#include "print/styles.hpp"
#include "util/c_quote.hpp"
#include "util/strings.hpp"

namespace QuenzaWeb {

namespace Assets {
extern const std::string_view page_html;
extern const std::string_view app_js;
extern const std::string_view theme_js;
extern const std::string_view pico_css;
extern const std::string_view favicon_svg;
extern const std::string_view sample_feature_tour;
extern const std::string_view sample_book_excerpt;
extern const std::string_view sample_screen_reading;
}  // namespace Assets

namespace {

// Lets a client keep the style sheet and icon without asking again.
constexpr std::string_view kImmutable = "public, max-age=31536000, immutable";

std::string json_string(std::string_view s) { return Util::c_quote(s, {.dialect = Util::QuoteDialect::Json}); }

// The fills run one after another on the growing page, so text put in by an earlier fill is
// searched again by the later ones.
std::string fill(std::string_view templ, std::string_view key, std::string_view value) {
    return Util::replace_all(templ, key, value);
}

}  // namespace

// A function-local static: it is built once, on the first call, and shared by every caller
// afterwards.
const std::vector<Example>& EXAMPLES() {
    static const std::vector<Example> examples = {
        {"Feature tour", "default", false, std::string(Assets::sample_feature_tour)},
        {"Book excerpt", "book", false, std::string(Assets::sample_book_excerpt)},
        {"Screen reading", "dark", true, std::string(Assets::sample_screen_reading)},
    };
    return examples;
}

std::string samples_json(const std::vector<Example>& examples) {
    std::string out = "[";
    for (std::size_t i = 0; i < examples.size(); ++i) {
        const Example& e = examples[i];
        // A comma goes only before items after the first, so an empty list gives "[]".
        if (i) out += ",";
        out += "{\"title\":" + json_string(e.title) + ",\"style\":" + json_string(e.style) +
               ",\"pageless\":" + (e.pageless ? "true" : "false") + ",\"markdown\":" + json_string(e.markdown) + "}";
    }
    out += "]";
    return Util::replace_all(out, "<", "\\u003c");
}

std::vector<std::string> page_theme_names() {
    std::vector<std::string> names;
    for (const auto& file : Palvet::DataFiles::set().files()) {
        std::string_view path = file->path();
        // With no '/', rfind gives npos and npos + 1 wraps to 0, so the whole path is the name.
        std::string_view name = path.substr(path.rfind('/') + 1);
        // Only these two endings count: "a/b.yaml" gives "b", and other files are skipped.
        if (name.ends_with(".yaml"))
            names.emplace_back(name.substr(0, name.size() - 5));
        else if (name.ends_with(".yml"))
            names.emplace_back(name.substr(0, name.size() - 4));
    }
    std::sort(names.begin(), names.end());
    // std::unique drops only neighbours, hence the sort first: "x.yaml" and "x.yml" end as one
    // "x".
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

namespace LandingPage {

std::string html(std::int32_t renders_per_minute) {
    std::string styles;
    const auto& descriptions = Sorrel::Pdf::STYLE_DESCRIPTIONS();
    for (const auto& style : Sorrel::Pdf::STYLES()) {
        std::string description;
        // There is no break, so when several descriptions share a name the last one wins, and a
        // style with none gets an empty description.
        for (const auto& d : descriptions)
            if (d.name == style.name) description = d.text;
        styles += "          <option value=\"" + std::string(style.name) + "\">" + std::string(style.name) +
                  " \xE2\x80\x94 " + description + "</option>\n";
    }
    std::string sizes;
    for (const auto& size : Sorrel::Pdf::PAGE_SIZES) {
        std::string name(size.name);
        // The size named "a4" is the one marked selected.
        sizes +=
            "          <option value=\"" + name + "\"" + (name == "a4" ? " selected" : "") + ">" + name + "</option>\n";
    }
    auto options = [](const std::vector<std::string>& names) {
        std::string out;
        // Each option carries an HTML-escaped value and no text.
        for (const auto& n : names) out += "        <option value=\"" + Util::html_escape(n) + "\"></option>\n";
        return out;
    };
    std::string page = fill(Assets::page_html, "{{STYLE_OPTIONS}}", styles);
    page = fill(page, "{{PAGE_SIZE_OPTIONS}}", sizes);
    page = fill(page, "{{PAGE_THEMES}}", options(page_theme_names()));
    page = fill(page, "{{RENDERS_PER_MINUTE}}", std::to_string(renders_per_minute));
    return fill(page, "{{CODE_THEMES}}", options(Lorimel::theme_names()));
}

std::string render(Fennick::Context& context, std::int32_t renders_per_minute) {
    context.response.headers().set("Content-Type", "text/html; charset=utf-8");
    return html(renders_per_minute);
}

}  // namespace LandingPage

// The script and its samples are built on the first request, and the same text is copied out on
// each one; no-cache makes browsers revalidate.
std::string serve_app_js(Fennick::Context& context) {
    static const std::string script = fill(Assets::app_js, "{{SAMPLES}}", samples_json(EXAMPLES()));
    context.response.headers().set("Content-Type", "text/javascript; charset=utf-8");
    context.response.headers().set("Cache-Control", "no-cache");
    return script;
}

std::string serve_theme_js(Fennick::Context& context) {
    context.response.headers().set("Content-Type", "text/javascript; charset=utf-8");
    context.response.headers().set("Cache-Control", "no-cache");
    return std::string(Assets::theme_js);
}

std::string serve_pico_css(Fennick::Context& context) {
    context.response.headers().set("Content-Type", "text/css; charset=utf-8");
    context.response.headers().set("Cache-Control", std::string(kImmutable));
    return std::string(Assets::pico_css);
}

std::string serve_favicon_svg(Fennick::Context& context) {
    context.response.headers().set("Content-Type", "image/svg+xml");
    context.response.headers().set("Cache-Control", std::string(kImmutable));
    return std::string(Assets::favicon_svg);
}

// Answers with a 302 to the SVG icon and closes the response at once.
void redirect_favicon_ico(Fennick::Context& context) {
    context.response.headers().set("Location", "/favicon.svg");
    context.response.set_status(302);
    context.response.close();
}

}  // namespace QuenzaWeb
