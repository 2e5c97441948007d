/*
 * Builds the process-wide Config and turns its handler lists into one linked chain. The
 * constructor reads FENNICK_ENV and creates the built-in handlers. build_chain inserts those and
 * the program's handlers into `handlers` in a fixed order, ending with the WebSocket and route
 * handlers. link_chain then points each handler's next at the one after it, and server_options
 * copies the transport settings that the server is created with.
 */
#include "fennick/config.hpp"

#include <cstdlib>
#include <stdexcept>

#include "fennick/routing.hpp"
#include "fennick/server.hpp"
#include "fennick/static_files.hpp"

namespace Fennick {

Config::Config() {
    const char* env = std::getenv("FENNICK_ENV");
    environment = env ? env : "development";
    init_handler = std::make_shared<InitHandler>();
    head_handler = std::make_shared<HeadRequestHandler>();
    filter_handler = std::make_shared<FilterHandler>();
    websocket_handler = std::make_shared<WebSocketHandler>();
    // route_handler gets route_cache_capacity as it stands at construction, so changing that field
    // later does not resize its cache.
    route_handler = std::make_shared<RouteHandler>(route_cache_capacity);
    filter_handlers.push_back(filter_handler);
}

void Config::build_chain() {
    // Repeat calls change nothing.
    if (chain_built) return;
    auto insert = [&](std::shared_ptr<Handler> h, std::int32_t at) {
        // Positions are clamped into range: an index of 99 with five handlers appends at 5, and a
        // negative one inserts at the front.
        at = std::clamp<std::int32_t>(at, 0, static_cast<std::int32_t>(handlers.size()));
        handlers.insert(handlers.begin() + at, std::move(h));
    };
    // Handlers already in `handlers` end up after the built-in ones, since insertion starts at
    // insert_position.
    insert(init_handler, insert_position++);
    if (request_logging) insert(log_handler ? log_handler : std::make_shared<RequestLogHandler>(), insert_position++);
    insert(head_handler, insert_position++);
    if (rescue_errors) {
        if (!exception_handler) exception_handler = std::make_shared<ExceptionHandler>();
        insert(exception_handler, insert_position++);
    }
    if (serve_static) insert(std::make_shared<StaticFileHandler>(public_folder), insert_position++);
    for (auto& [index, handler] : custom_handlers) {
        // A custom handler with its own index still advances insert_position, which shifts where
        // the handlers after it go.
        insert(handler, index ? *index : insert_position);
        ++insert_position;
    }
    // Each filter goes in at the same unchanged position, so later entries of filter_handlers end
    // up in front of earlier ones.
    for (auto& handler : filter_handlers) insert(handler, insert_position);
    chain_built = true;
    // Appended after every insertion, these two always end the chain, WebSocket routes before HTTP
    // routes.
    handlers.push_back(websocket_handler);
    handlers.push_back(route_handler);
}

Handler& Config::link_chain() {
    if (handlers.empty()) throw std::invalid_argument("You must specify at least one HTTP Handler.");
    // The last handler's next is left as it was.
    for (std::size_t i = 0; i + 1 < handlers.size(); ++i) handlers[i]->next = handlers[i + 1].get();
    return *handlers.front();
}

ServerOptions server_options(const Config& c) {
    ServerOptions o;
    o.host = c.bind_host;
    // Narrows without checking; start rejects ports outside 0 to 65535 before calling this.
    o.port = static_cast<std::uint16_t>(c.port);
    o.header_timeout = c.header_timeout;
    o.body_timeout = c.body_timeout;
    o.idle_timeout = c.idle_timeout;
    o.min_body_rate = c.min_body_rate;
    o.max_connections = c.max_connections;
    o.max_connections_per_address = c.max_connections_per_address;
    o.worker_threads = c.worker_threads;
    o.max_body_size = c.max_request_body_size;
    o.websocket_idle_timeout = c.websocket_idle_timeout;
    o.max_websockets = c.max_websockets;
    o.tls = c.tls_context;
    return o;
}

Config& config() {
    // Created on the first call; C++ makes that initialisation thread-safe.
    static Config instance;
    return instance;
}

}  // namespace Fennick
