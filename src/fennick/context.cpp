// The framework's extensions of the server context.
#include "fennick/config.hpp"
#include "fennick/http.hpp"
#include "fennick/params.hpp"
#include "fennick/routing.hpp"

namespace HTTP::Server {

Context::Context(Request& req, Response& res) : request(req), response(res) {}

Context::~Context() = default;

// Looks the route up once per context and caches it; a result installed earlier by
// set_route_lookup is returned instead.
const Arbor::Result<Fennick::Route>& Context::route_lookup() {
    if (!route_lookup_) route_lookup_ = Fennick::config().route_handler->find_route(request.method, request.path());
    return *route_lookup_;
}

void Context::set_route_lookup(std::shared_ptr<const Arbor::Result<Fennick::Route>> lookup) {
    route_lookup_ = std::move(lookup);
}

const Arbor::Result<Fennick::WebSocket>& Context::ws_route_lookup() {
    if (!ws_route_lookup_)
        ws_route_lookup_ = std::make_unique<Arbor::Result<Fennick::WebSocket>>(
            Fennick::config().websocket_handler->lookup(request.path()));
    return *ws_route_lookup_;
}

// Built once, from the WebSocket route's parameters when the path matches a WebSocket route and
// otherwise from the HTTP route's, so the WebSocket lookup is always made first.
Fennick::ParamParser& Context::request_params() {
    if (!params_) {
        const auto& ws = ws_route_lookup();
        params_ = std::make_unique<Fennick::ParamParser>(request, ws.found() ? ws.params : route_lookup().params);
    }
    return *params_;
}

}  // namespace HTTP::Server
