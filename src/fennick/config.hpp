#pragma once
// The framework's one settings record and its process-wide tables. Written
// by start-up code before the server accepts connections, only read after.
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fennick/handler.hpp"

namespace Fennick {

class RouteHandler;
class FilterHandler;
class WebSocketHandler;

using ErrorPage = std::function<std::string(Context&, const std::exception&)>;

class SSL;
class HttpServer;
class OptionParser;

struct Config {
    Config();

    // Set by "--ssl": the server then listens with TLS.
    std::shared_ptr<SSL> tls_context;
    // Created by `run` when none is set.
    std::shared_ptr<HttpServer> server;
    std::optional<std::map<std::string, bool>> serve_static =
        std::map<std::string, bool>{{"dir_listing", false}, {"gzip", true}, {"dir_index", false}};
    bool powered_by = false;
    std::int32_t route_cache_capacity = 1024;
    std::int32_t max_request_body_size = 8388608;
    std::int32_t max_form_field_size = 8388608;
    std::int32_t max_ranges = 16;
    std::vector<std::string> websocket_origins;
    std::string application_name = "Fennick";
    std::string bind_host = "0.0.0.0";
    std::int32_t port = 3000;
    std::string environment;  // FENNICK_ENV, else "development"
    std::string public_folder = "./public";
    bool request_logging = true;
    std::shared_ptr<Handler> log_handler;
    std::shared_ptr<Handler> exception_handler;
    bool rescue_errors = true;
    bool chain_built = false;
    bool running = false;
    bool log_shutdown = true;
    std::chrono::milliseconds shutdown_wait{0};
    std::int32_t insert_position = 0;
    // On SIGINT, SIGHUP or SIGTERM, when requests are still in progress as
    // the grace for them nears its end: the program ends its own long work
    // (renders, say), so that those requests can still be answered.
    std::function<void()> on_grace_ending;
    // On those signals, last before the program exits: what the program
    // started outside itself (child processes, temporary files) ends with it.
    std::function<void()> before_exit;
    // Adds a program's own command-line options after the framework's.
    std::function<void(OptionParser&)> extra_cli_options;

    // Transport limits: a stalled client is dropped after these.
    std::chrono::milliseconds header_timeout{30000};  // whole request head
    std::chrono::milliseconds body_timeout{30000};    // inactivity while reading or writing a body
    std::chrono::milliseconds idle_timeout{60000};    // kept-alive connection between requests
    // After the first body_timeout of a request body, it must keep arriving
    // at this many bytes a second on average (0: no such floor), so that a
    // client dripping a byte now and then cannot hold a connection for hours.
    std::int32_t min_body_rate = 500;
    std::int32_t max_connections = 1024;
    // Connections one client address may hold at once (IPv6: one /64), so
    // that a single client cannot take every connection; 0: no such cap
    // (behind a reverse proxy every connection comes from the proxy).
    std::int32_t max_connections_per_address = 0;
    // A WebSocket peer quiet for this long is disconnected; sessions beyond
    // the cap are refused with 503.
    std::chrono::milliseconds websocket_idle_timeout{60000};
    std::int32_t max_websockets = 256;
    // Handler threads. A handler waiting for a slow client's body holds one,
    // so there are more than cores. 0: max(16, twice the hardware threads).
    std::int32_t worker_threads = 0;

    // The chain and the handlers waiting to be put into it.
    std::vector<std::shared_ptr<Handler>> handlers;
    std::vector<std::pair<std::optional<std::int32_t>, std::shared_ptr<Handler>>> custom_handlers;
    std::vector<std::shared_ptr<Handler>> filter_handlers;
    std::map<std::int32_t, ErrorPage> error_handlers;
    // Tested in registration order: the first whose test accepts the error.
    std::vector<std::pair<std::function<bool(const std::exception&)>, ErrorPage>> exception_handlers;

    // The process-wide handler instances.
    std::shared_ptr<InitHandler> init_handler;
    std::shared_ptr<HeadRequestHandler> head_handler;
    std::shared_ptr<FilterHandler> filter_handler;
    std::shared_ptr<WebSocketHandler> websocket_handler;
    std::shared_ptr<RouteHandler> route_handler;

    void build_chain();
    // Links `handlers` and returns the first one.
    Handler& link_chain();
};

// The process-wide configuration, created on first use.
Config& config();

struct ServerOptions;
// The server settings of a configuration (bind host, port, time limits,
// connection cap, worker threads).
ServerOptions server_options(const Config& config);

}  // namespace Fennick
