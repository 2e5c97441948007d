// quenza-web's top level: reads the settings once, declares the routes,
// hands the framework its port and the "--fontdir" option, and in the
// framework's start-up block registers fonts and warms the renderer up.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include "fennick/cli.hpp"
#include "fennick/config.hpp"
#include "print/images.hpp"
#include "quenza_web/errors.hpp"
#include "quenza_web/pdf_render.hpp"
#include "quenza_web/startup.hpp"
#include "quenza_web/thread_budget.hpp"

namespace QuenzaWeb {

namespace {

// A browser opens six connections to a host, a few more with several tabs.
constexpr std::int32_t kMaxConnectionsPerClient = 64;

// One small render in the service process itself before it serves: the
// engine's font registry gains the system's fonts and the shared tables are
// built once, and every render worker inherits them.
void warm_up(Service& service) {
    RenderParams params;
    params.markdown = "# Warm-up\n\nSome *text*, `code` and $x^2$.\n\n```c\nint main(void) { return 0; }\n```\n";
    try {
        auto dir = make_image_dir();
        try {
            service.renders.step(params, dir);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "quenza-web: warm-up render failed: %s\n", e.what());
        }
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quenza-web: warm-up render failed: %s\n", e.what());
    }
}

}  // namespace

std::string no_local_images_dir() {
    const std::string root = temp_root();
    // A TMPDIR that does not exist yet is made, with its missing parents,
    // each with mode 0777 less the umask, as `mkdir -p` would: the
    // service's own folders below it are private anyway. What cannot be
    // made is told by the private folder's creation below.
    std::error_code ignored;
    std::filesystem::create_directories(root, ignored);
    const std::string path = root + "/quenza-web-no-local-images-" + std::to_string(::geteuid());
    // A directory of this user only, reused across starts; one that anybody
    // else could have made or filled is never trusted.
    if (::mkdir(path.c_str(), 0700) == 0) return path;
    struct stat st {};
    if (errno == EEXIST && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
        (st.st_mode & 077) == 0) {
        std::error_code ec;
        if (std::filesystem::is_empty(path, ec) && !ec) return path;
    }
    return make_private_dir(root, "quenza-web-no-local-images-");
}

int main(int argc, char** argv) {
    // Before any thread is made: arenas are given out as threads first allocate.
    share_allocator_arena_under_address_limit();
    try {
        Settings settings = Settings::from_environment();
        auto& config = Fennick::config();
        config.application_name = "quenza-web";
        // Anonymous users never see backtraces unless a developer asks.
        if (!std::getenv("FENNICK_ENV")) config.environment = "production";

        const std::string images_dir = no_local_images_dir();
        Sorrel::Pdf::fetch_remote_images = settings.fetch_remote_images;
        // The byte cap of one downloaded image (overflow stops start-up).
        Sorrel::Pdf::set_max_image_megabytes(env_int("QUENZA_MAX_IMAGE_MB", 8));

        // A body carries at most the largest document the settings allow,
        // form-encoded (up to three bytes per byte), with its custom CSS and
        // the short fields; nothing larger is read into memory.
        const std::int64_t needed = std::int64_t(settings.max_markdown_bytes) * 3 + 4 * 65536 * 3;
        config.max_request_body_size =
            static_cast<std::int32_t>(std::min<std::int64_t>(needed, std::numeric_limits<std::int32_t>::max()));
        config.max_form_field_size = config.max_request_body_size;
        // One client may not hold every connection. Behind trusted proxies
        // the peers are the proxies, which carry everybody's connections.
        if (settings.trusted_proxies.empty()) config.max_connections_per_address = kMaxConnectionsPerClient;
        const std::int32_t max_queue = settings.max_queue;
        std::optional<std::string> fontdir = settings.fontdir;
        static std::unique_ptr<Service> service =
            std::make_unique<Service>(std::move(settings), images_dir, pdf_render_step(images_dir));
        const HandlerThreads threads = handler_threads(max_queue, service->renders.limits);
        if (threads.warning) std::fprintf(stderr, "quenza-web: warning: %s\n", threads.warning->c_str());
        config.worker_threads = threads.threads;
        declare_service(*service);
        config.port = env_int("PORT", 3000);
        config.extra_cli_options = [&fontdir](Fennick::OptionParser& parser) {
            parser.on("", "--fontdir DIR", "Directory of .ttf fonts to register (recursive)",
                      [&fontdir](const std::string& dir) { fontdir = dir; });
        };
        // On SIGTERM: renders still running near the end of the grace are
        // stopped and answered; then the workers, whatever they started and
        // their files go with the service.
        config.on_grace_ending = [] { service->renders.stop_renders(); };
        config.before_exit = [] { service->renders.end_workers(); };
        Fennick::run(argc, argv, [&fontdir](Fennick::Config& c) {
            service->set_tls(c.tls_context != nullptr);
            if (fontdir) register_fonts(*fontdir);
            warm_up(*service);
            service->renders.start_worker();
            service->renders.log_turns = c.environment == "development";
            if (auto warning = address_space_warning(service->renders.limits))
                std::fprintf(stderr, "quenza-web: warning: %s\n", warning->c_str());
        });
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quenza-web: %s\n", e.what());
        return 1;
    }
}

}  // namespace QuenzaWeb
