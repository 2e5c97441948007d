#include "quenza_web/service.hpp"

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <limits>
#include <memory>
#include <thread>

#include "fennick/config.hpp"
#include "fennick/log.hpp"
#include "fennick/routing.hpp"
#include "fennick/server.hpp"
#include "pdf_engine/dezediz.h"
#include "print/errors.hpp"
#include "print/images.hpp"
#include "quenza_web/errors.hpp"
#include "quenza_web/landing.hpp"
#include "quenza_web/pdf_render.hpp"
#include "quenza_web/startup.hpp"

namespace QuenzaWeb {

namespace fs = std::filesystem;

Service::Service(Settings s, std::string dir, RenderStep step)
    : settings(std::move(s)),
      no_local_images_dir(std::move(dir)),
      rate_limiter(settings.max_renders_per_minute),
      queue_shares(settings.max_queue),
      security_headers(QuenzaWeb::security_headers(settings.tls)) {
    renders.step = std::move(step);
}

Headers security_headers(bool tls) {
    // The playground shows its PDFs in embeds of the browser's viewer
    // (object-src), from addresses its own script made (blob:).
    Headers h = {
        {"X-Content-Type-Options", "nosniff"},
        {"Content-Security-Policy",
         "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self'; img-src 'self' data:; "
         "frame-src blob:; object-src blob:; base-uri 'self'; form-action 'self'; frame-ancestors 'none'"},
        {"Referrer-Policy", "no-referrer"},
    };
    if (tls) h.emplace_back("Strict-Transport-Security", "max-age=31536000");
    return h;
}

void security_headers_filter(const Service& service, Fennick::Context& context) {
    if (context.response.headers_written()) return;
    for (const auto& [name, value] : service.security_headers) context.response.headers().set(name, value);
}

void declare_service(Service& service) {
    using namespace Fennick;
    declare_before_all([&service](Context& c) { security_headers_filter(service, c); });
    // Every plain-text reply of the service ends with a line feed (a shell
    // prompt after curl then starts on a line of its own); the framework's
    // own 405 text has none.
    config().error_handlers[405] = [](Context& c, const std::exception&) {
        c.response.headers().set("Content-Type", "text/plain; charset=UTF-8");
        return std::string("Method Not Allowed\n");
    };
    declare_get("/pico.css", serve_pico_css);
    declare_get("/favicon.svg", serve_favicon_svg);
    declare_get("/favicon.ico", redirect_favicon_ico);
    declare_get("/", [&service](Context& c) {
        return LandingPage::render(c, service.settings.max_renders_per_minute);
    });
    declare_get("/app.js", serve_app_js);
    declare_get("/theme.js", serve_theme_js);
    declare_post("/render", [&service](Context& c) { handle_render(service, c); });
}

void register_fonts(const std::string& fontdir) {
    std::error_code ec;
    fs::path dir = fs::absolute(fontdir.empty() ? fs::path(".") : fs::path(fontdir), ec);
    if (fontdir.empty()) dir = fs::current_path();
    if (ec || !fs::is_directory(dir, ec))
        throw Sorrel::Pdf::Error("font directory '" + dir.string() + "' does not exist");
    std::vector<std::string> fonts;
    auto hidden = [](const fs::path& p) { return p.filename().string().starts_with("."); };
    // Directory links are not followed: a link loop would never end.
    fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
    for (const auto end = fs::recursive_directory_iterator(); !ec && it != end; it.increment(ec)) {
        if (hidden(it->path())) {
            // A name starting with "." is not matched, and neither is anything below it.
            if (it->is_directory(ec)) it.disable_recursion_pending();
            continue;
        }
        const std::string name = it->path().filename().string();
        if (name.size() > 4 && name.ends_with(".ttf") && it->is_regular_file(ec)) fonts.push_back(it->path().string());
    }
    std::sort(fonts.begin(), fonts.end());
    for (const auto& font : fonts) {
        char error[512] = {};
        // A font the engine refuses is skipped, once, here: the others still serve.
        if (!dezediz_register_font(font.c_str(), error, sizeof error))
            std::cerr << "quenza-web: font skipped: " << error << "\n";
    }
}

}  // namespace QuenzaWeb
