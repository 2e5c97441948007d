// quenza-web's top level: reads the settings once, declares the routes,
// parses the command line, registers fonts, warms the renderer up and
// serves until SIGINT, SIGHUP or SIGTERM.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <thread>

#include "fennick/config.hpp"
#include "fennick/log.hpp"
#include "fennick/server.hpp"
#include "print/images.hpp"
#include "quenza_web/errors.hpp"
#include "quenza_web/landing.hpp"
#include "quenza_web/pdf_render.hpp"
#include "quenza_web/startup.hpp"

namespace QuenzaWeb {

namespace {

constexpr const char* kUsage =
    "Usage: quenza-web [options]\n"
    "    -b HOST, --bind HOST             Host to bind (defaults to {HOST})\n"
    "    -p PORT, --port PORT             Port to listen for connections (defaults to {PORT})\n"
    "    -h, --help                       Shows this help\n"
    "    --fontdir DIR                    Directory of .ttf fonts to register (recursive)\n";

struct CommandLine {
    std::optional<std::string> fontdir;
    bool help = false;
};

CommandLine parse_command_line(int argc, char** argv, Fennick::Config& config, std::optional<std::string> fontdir) {
    CommandLine cl;
    cl.fontdir = std::move(fontdir);
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--") break;
        std::optional<std::string> inline_value;
        if (arg.starts_with("--")) {
            if (auto eq = arg.find('='); eq != std::string::npos) {
                inline_value = arg.substr(eq + 1);
                arg.resize(eq);
            }
        }
        auto value = [&]() -> std::string {
            if (inline_value) return *inline_value;
            if (i + 1 >= argc) throw SettingsError("Missing option: " + arg);
            return argv[++i];
        };
        if (arg == "-h" || arg == "--help") {
            cl.help = true;
        } else if (arg == "-b" || arg == "--bind") {
            config.bind_host = value();
        } else if (arg == "-p" || arg == "--port") {
            std::string v = value();
            auto port = parse_int32(v);
            if (!port) throw SettingsError("Invalid Int32: \"" + v + "\"");
            config.port = *port;
        } else if (arg == "--fontdir") {
            cl.fontdir = value();
        } else if (arg.starts_with("-")) {
            throw SettingsError("Invalid option: " + arg);
        }
    }
    if (config.port < 0 || config.port > 65535)
        throw SettingsError("port " + std::to_string(config.port) + " is out of range (0-65535)");
    return cl;
}

// One small render in the service process itself before it serves: the
// engine's font registry gains the system's fonts and the shared tables are
// built once, and every isolated render inherits them.
void warm_up(Service& service) {
    RenderParams params;
    params.markdown = "# Warm-up\n\nSome *text*, `code` and $x^2$.\n\n```c\nint main(void) { return 0; }\n```\n";
    auto dir = make_image_dir();
    try {
        service.renders.step(params, dir);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quenza-web: warm-up render failed: %s\n", e.what());
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

}  // namespace

int main(int argc, char** argv) {
    std::unique_ptr<Service> service;
    std::string no_local_images_dir;
    try {
        Settings settings = Settings::from_environment();
        auto& config = Fennick::config();
        config.application_name = "quenza-web";
        // Anonymous users never see backtraces unless a developer asks.
        if (!std::getenv("FENNICK_ENV")) config.environment = "production";

        no_local_images_dir = make_private_dir(temp_root(), "quenza-web-no-local-images-");
        Sorrel::Pdf::fetch_remote_images = settings.fetch_remote_images;

        // The body must be able to carry the largest document the settings
        // allow, form-encoded (up to three bytes per byte) with its CSS.
        const std::int64_t needed = std::int64_t(settings.max_markdown_bytes) * 3 + 4 * 65536 * 3;
        const auto capped = static_cast<std::int32_t>(std::min<std::int64_t>(needed, std::numeric_limits<std::int32_t>::max()));
        config.max_request_body_size = std::max(config.max_request_body_size, capped);
        config.max_form_field_size = std::max(config.max_form_field_size, capped);

        auto fontdir = settings.fontdir;
        service = std::make_unique<Service>(std::move(settings), no_local_images_dir,
                                            pdf_render_step(no_local_images_dir));
        declare_service(*service);
        config.port = env_int("PORT", 3000);

        CommandLine cl = parse_command_line(argc, argv, config, std::move(fontdir));
        if (cl.help) {
            std::string usage = kUsage;
            usage.replace(usage.find("{HOST}"), 6, config.bind_host);
            usage.replace(usage.find("{PORT}"), 6, std::to_string(config.port));
            std::cout << usage;
            std::filesystem::remove(no_local_images_dir);
            return 0;
        }
        if (cl.fontdir) register_fonts(*cl.fontdir);
        warm_up(*service);

        config.error_handlers[404] = Fennick::not_found_page;
        config.build_chain();
        Fennick::Handler& first = config.link_chain();

        // Signals are taken by a thread of their own, not inside a handler.
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        sigaddset(&set, SIGHUP);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        ::signal(SIGPIPE, SIG_IGN);

        Fennick::HttpServer server(Fennick::server_options(config), [&first](Fennick::Context& c) { first.call(c); });
        server.bind();
        Fennick::Log::info("[" + config.environment + "] " + config.application_name + " is ready to lead at http://" +
                           server.local_address());
        std::thread signals([&] {
            int sig = 0;
            sigwait(&set, &sig);
            Fennick::Log::info(config.application_name + " is going to take a rest!");
            server.stop();
        });
        signals.detach();
        server.run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quenza-web: %s\n", e.what());
        if (!no_local_images_dir.empty()) {
            std::error_code ignored;
            std::filesystem::remove(no_local_images_dir, ignored);
        }
        return 1;
    }
    std::error_code ignored;
    std::filesystem::remove(no_local_images_dir, ignored);
    return 0;
}

}  // namespace QuenzaWeb
