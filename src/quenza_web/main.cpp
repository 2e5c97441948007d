// quenza-web's top level: reads the settings once, declares the routes,
// hands the framework its port and the "--fontdir" option, and in the
// framework's start-up block registers fonts and warms the renderer up.
#include <pthread.h>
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

// The address space one more thread takes: its stack and guard page.
std::size_t thread_reservation() {
    std::size_t stack = std::size_t(8) << 20, guard = 0;
    pthread_attr_t attr;
    if (::pthread_getattr_default_np(&attr) == 0) {
        ::pthread_attr_getstacksize(&attr, &stack);
        ::pthread_attr_getguardsize(&attr, &guard);
        ::pthread_attr_destroy(&attr);
    }
    return stack + guard;
}

// Each request in the queue keeps a handler thread while it waits for its
// render. The queue's places come on top of the threads the framework
// would have (two a core, at least 16) for everything else: the page, the
// refusals, the next newcomer. Otherwise one address filling a queue as
// large as the pool would keep every other request from being read at all.
// Under an address-space limit, only as many as leave a render its room:
// a thousand stacks took all of it, and the service could not start.
std::int32_t handler_threads(std::int32_t max_queue, const IsolationLimits& limits) {
    // Beyond this the threads cost more than a longer queue is worth.
    constexpr std::int32_t kMostForTheQueue = 1024;
    const auto cores = static_cast<std::int32_t>(std::thread::hardware_concurrency());
    const std::int32_t base = std::max(16, 2 * cores);
    std::int32_t for_queue = std::clamp(max_queue, 0, kMostForTheQueue);
    if (const auto room = address_space_room(limits)) {
        // The framework's own threads are made from the same room.
        const std::size_t threads = *room / thread_reservation();
        const std::size_t fit = std::min<std::size_t>(threads > std::size_t(base) ? threads - base : 0, kMostForTheQueue);
        if (fit < static_cast<std::size_t>(for_queue)) {
            std::fprintf(stderr,
                         "quenza-web: warning: %d handler threads for a queue of %d places (one each, beside %d): "
                         "the address-space limit (ulimit -v) leaves room for no more, each taking %zu MB of stack; "
                         "waiting requests beyond them wait to be read\n",
                         base + static_cast<std::int32_t>(fit), max_queue, base, thread_reservation() >> 20);
            for_queue = static_cast<std::int32_t>(fit);
        }
    }
    return base + for_queue;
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
        config.worker_threads = handler_threads(max_queue, service->renders.limits);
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
