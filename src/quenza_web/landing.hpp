#pragma once
// The playground: the landing page, its script, its style sheet and icon,
// all held in the program.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fennick/handler.hpp"

namespace QuenzaWeb {

struct Example {
    std::string title;
    std::string style;
    bool pageless = false;
    std::string markdown;
};

// The three sample documents, in the order the page offers them.
const std::vector<Example>& EXAMPLES();

// The samples as a JSON array with every "<" written as "\u003c", so that
// no sample can end a script element.
std::string samples_json(const std::vector<Example>& examples);

// The base16 scheme names offered as page themes (".yaml" and ".yml" files,
// each name once, sorted).
std::vector<std::string> page_theme_names();

namespace LandingPage {
// GET "/": the page, built on every request. It names the service's
// allowance of renders a minute, which the page's auto-render keeps within.
std::string render(Fennick::Context& context, std::int32_t renders_per_minute);
// The page text itself.
std::string html(std::int32_t renders_per_minute = 30);
}  // namespace LandingPage

// GET "/app.js": the page's script with the samples.
std::string serve_app_js(Fennick::Context& context);
// GET "/theme.js": applies the stored light or dark choice early.
std::string serve_theme_js(Fennick::Context& context);
std::string serve_pico_css(Fennick::Context& context);
std::string serve_favicon_svg(Fennick::Context& context);
void redirect_favicon_ico(Fennick::Context& context);

}  // namespace QuenzaWeb
