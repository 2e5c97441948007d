/*
 * Sends requests to declared routes, filters and WebSocket routes, each kept in a route tree under
 * a key that starts with the method, the filter kind or "ws". RouteHandler finds the route for a
 * method and path (HEAD falling back to GET), caches hits, and runs the route's block.
 * FilterHandler runs before and after filters around pass_on, nested in a fixed order.
 * WebSocketHandler checks the method, the origin and capacity, then hands the connection to the
 * upgrader. The declare_ functions check the path, upper-case the verb and register on the
 * process-wide handlers from config().
 */
#include "fennick/routing.hpp"

#include "fennick/config.hpp"
#include "fennick/exceptions.hpp"
#include "util/strings.hpp"

namespace Fennick {

void RouteHandler::register_route(const std::string& method, const std::string& path, Block block) {
    insert_route(method, path, Route{std::move(block), method, path});
    // A HEAD lookup that fell back to GET was cached under the HEAD key. Without this erase, that
    // cached entry would keep hiding the new HEAD route.
    if (method == "HEAD") {
        std::lock_guard<std::mutex> lock(cache_mutex_);
        route_cache_.erase("/HEAD" + path);
    }
}

void RouteHandler::insert_route(const std::string& method, const std::string& path, Route route) {
    routes_.insert("/" + method + path, std::move(route));
    methods_.insert(method);
}

// Tries every method that has any route, each as a whole tree lookup. For a path with GET and POST
// routes this yields "GET", "HEAD", "POST", since std::set keeps them in byte order.
std::vector<std::string> RouteHandler::allowed_methods(const std::string& path) const {
    std::set<std::string> allowed;
    for (const auto& method : methods_)
        if (routes_.lookup("/" + method + path).found()) allowed.insert(method);
    if (allowed.count("GET")) allowed.insert("HEAD");  // answered by the GET route
    return {allowed.begin(), allowed.end()};
}

RouteLookup RouteHandler::find_route(const std::string& method, const std::string& path) {
    const std::string key = "/" + method + path;
    {
        std::lock_guard<std::mutex> lock(cache_mutex_);
        // The tree lookup below runs outside the lock. Routes are only declared before the server
        // starts, so only the cache needs the mutex.
        if (auto hit = route_cache_.get(key)) return *hit;
    }
    auto result = std::make_shared<Arbor::Result<Route>>(routes_.lookup(key));
    // The result is still stored under the HEAD key, so the next HEAD request for the path gets
    // the GET route straight from the cache.
    if (!result->found() && method == "HEAD")
        result = std::make_shared<Arbor::Result<Route>>(routes_.lookup("/GET" + path));
    // Misses are never cached, so every request for an unknown path repeats the tree lookups but
    // adds nothing to the cache.
    if (result->found()) {
        std::lock_guard<std::mutex> lock(cache_mutex_);
        route_cache_.put(key, result);
    }
    return result;
}

bool RouteHandler::cached(const std::string& key) {
    std::lock_guard<std::mutex> lock(cache_mutex_);
    return route_cache_.contains(key);
}

std::size_t RouteHandler::cache_size() {
    std::lock_guard<std::mutex> lock(cache_mutex_);
    return route_cache_.size();
}

namespace {

// A QUERY request that carries a body must say what the body is.
bool query_without_type(const HTTP::Server::Request& req) {
    auto type = req.headers.get("Content-Type");
    if (type && !Util::trim_ascii(*type).empty()) return false;
    if (auto te = req.headers.get("Transfer-Encoding");
        te && Util::to_lower_ascii(*te).find("chunked") != std::string::npos)
        return true;
    auto cl = req.headers.get("Content-Length");
    long long n = 0;
    // The order decides the result: a non-blank Content-Type accepts the request at once, and
    // chunked counts as a body. "Content-Length: 0" accepts the request, while an unparsable
    // length falls through to whether a body was stored.
    if (cl && Util::parse_int(*cl, n)) return n > 0;
    return req.body != nullptr;
}

}  // namespace

void RouteHandler::call(Context& context) {
    const auto& lookup = context.route_lookup();
    if (!lookup.found()) {
        // A path that exists for other methods is not "not found": the
        // client used the wrong method and is told which ones there are.
        const std::string path = context.request.path();
        const auto allowed = allowed_methods(path);
        // Example: DELETE on a path with only GET and POST routes gets MethodNotAllowed with "GET,
        // HEAD, POST".
        if (allowed.empty()) throw Exceptions::RouteNotFound(context.request.method, path);
        throw Exceptions::MethodNotAllowed(context.request.method, path, Util::join(allowed, ", "));
    }
    // A before filter may already have answered, for example with a redirect; the route block is
    // then skipped.
    if (context.response.closed()) return;
    if (context.request.method == "QUERY" && query_without_type(context.request))
        throw Exceptions::InvalidQueryRequest();
    std::string text = lookup.get().handler(context);
    // When the block left a status that has a configured error handler, its returned text is
    // dropped and the error handler answers.
    if (config().error_handlers.count(context.response.status()))
        throw Exceptions::CustomException(context.response.status());
    if (!text.empty()) context.response.write(text);
}

void FilterHandler::add_global(const std::string& type, const std::string& verb, std::function<void(Context&)> block) {
    global_filters_[filter_key(verb, type)].push_back(FilterBlock{std::move(block)});
}

void FilterHandler::add_path(const std::string& type, const std::string& verb, const std::string& path,
                             std::function<void(Context&)> block) {
    std::string key = filter_tree_key(verb, path, type);
    // The same list object is kept in tree_lists_ and in the tree. Later filters for the same key
    // are appended to that shared list instead of being inserted into the tree again.
    auto it = tree_lists_.find(key);
    if (it == tree_lists_.end()) {
        auto list = std::make_shared<std::vector<FilterBlock>>();
        filter_tree_.insert(key, list);
        it = tree_lists_.emplace(key, list).first;
    }
    it->second->push_back(FilterBlock{std::move(block)});
}

void FilterHandler::run_filters(const std::string& verb, const std::string& path, const std::string& type,
                                Context& context) {
    // Global filters for the verb run before the path-bound ones.
    if (auto it = global_filters_.find(filter_key(verb, type)); it != global_filters_.end())
        for (auto& f : it->second) f.block(context);
    auto result = filter_tree_.lookup(filter_tree_key(verb, path, type));
    if (result.found())
        for (auto& f : *result.get()) f.block(context);
}

void FilterHandler::call(Context& context) {
    const std::string path = context.request.path();
    const auto& lookup = context.route_lookup();
    if (!lookup.found()) {
        // An unmatched path runs the ALL before filters only when a 404 error handler will answer
        // it.
        if (config().error_handlers.count(404)) run_filters("ALL", path, "before", context);
        pass_on(context);
        return;
    }
    const std::string& m = context.request.method;
    std::string r = m;
    if (m == "HEAD") {
        auto found = config().route_handler->find_route(m, path);
        // Example: HEAD /x with only a GET route gives r = "GET". The before filters then run ALL,
        // HEAD, GET, and the after filters GET, HEAD, ALL, nested around the handler.
        if (found->found()) r = found->get().method;
    }
    run_filters("ALL", path, "before", context);
    run_filters(m, path, "before", context);
    if (r != m) run_filters(r, path, "before", context);
    // A before filter that set a status with a configured error handler (say 401) stops the
    // request before any later handler runs.
    if (config().error_handlers.count(context.response.status()))
        throw Exceptions::CustomException(context.response.status());
    pass_on(context);
    if (r != m) run_filters(r, path, "after", context);
    run_filters(m, path, "after", context);
    run_filters("ALL", path, "after", context);
}

void WebSocketHandler::add_route(const std::string& path, WebSocket socket) {
    routes_.insert("/ws" + path, std::move(socket));
}

std::optional<std::string> WebSocketHandler::normalize_origin(std::string_view origin) {
    std::string_view o = Util::trim_ascii(origin);
    if (o.empty()) return std::nullopt;
    if (o == "null") return std::string("null");
    auto sep = o.find("://");
    // "://" is required with a non-empty scheme, so "example.com" and "://x" are not origins.
    if (sep == std::string_view::npos || sep == 0) return std::nullopt;
    std::string scheme = Util::to_lower_ascii(o.substr(0, sep));
    std::string_view rest = o.substr(sep + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
    std::string_view host = rest, port;
    if (rest.starts_with('[')) {
        auto close = rest.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = rest.substr(0, close + 1);
        if (close + 1 < rest.size() && rest[close + 1] == ':') port = rest.substr(close + 2);
    } else if (auto colon = rest.rfind(':'); colon != std::string_view::npos) {
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
    }
    if (host.empty()) return std::nullopt;
    std::string out = scheme + "://" + Util::to_lower_ascii(host);
    static const std::map<std::string, std::string> defaults = {
        {"http", "80"}, {"https", "443"}, {"ws", "80"}, {"wss", "443"}, {"ftp", "21"}};
    if (!port.empty()) {
        auto d = defaults.find(scheme);
        if (d == defaults.end() || d->second != port) out += ":" + std::string(port);
    }
    return out;
}

void WebSocketHandler::refuse(Context& context, int status) {
    auto& r = context.response;
    if (r.closed()) return;
    // The status can no longer change once the head has gone out.
    if (r.headers_written()) throw HTTP::IOError("Headers already sent");
    r.set_status(status);
    r.headers().set("Connection", "close");
    r.headers().set("Content-Type", "text/plain; charset=UTF-8");
    r.write(HTTP::reason_phrase(status));
}

void WebSocketHandler::call(Context& context) {
    const auto& lookup = context.ws_route_lookup();
    const auto& h = context.request.headers;
    auto upgrade = h.get("Upgrade");
    auto connection = h.get("Connection");
    // Connection is matched as a substring, so "keep-alive, Upgrade" counts as an upgrade.
    // Anything that is not an upgrade to a known WebSocket path goes on down the chain.
    bool is_upgrade = lookup.found() && upgrade && Util::iequals_ascii(*upgrade, "websocket") && connection &&
                      Util::to_lower_ascii(*connection).find("upgrade") != std::string::npos;
    if (!is_upgrade) {
        pass_on(context);
        return;
    }
    if (context.request.method != "GET") {
        context.response.headers().set("Allow", "GET");
        refuse(context, 405);
        return;
    }
    const auto& origins = config().websocket_origins;
    bool accepted = std::find(origins.begin(), origins.end(), "*") != origins.end();
    if (!accepted) {
        auto origin = h.get("Origin");
        auto normal = origin ? normalize_origin(*origin) : std::nullopt;
        if (!normal) return refuse(context, 403);
        if (!origins.empty()) {
            for (const auto& entry : origins)
                if (normalize_origin(entry) == normal) accepted = true;
        } else if (*normal != "null") {
            auto host = h.get("Host");
            if (!host || host->empty()) return refuse(context, 403);
            std::string scheme = normal->substr(0, normal->find("://"));
            accepted = normalize_origin(scheme + "://" + *host) == normal;
        }
        if (!accepted) return refuse(context, 403);
    }
    // 426 when the connection offers no way to upgrade.
    if (!context.upgrader) return refuse(context, 426);
    const auto& block = lookup.get().block;
    if (!context.upgrader->start_websocket(
            [&block, &context](HTTP::Server::WebSocketSession& session) { block(session, context); }))
        return refuse(context, 503);
    // For the request log: the handshake's reply went out on its own.
    context.response.set_status(101);
}

namespace {

void check_path(const std::string& verb, const std::string& path) {
    if (path.empty() || path[0] != '/') throw Exceptions::InvalidPathStartException(verb, path);
}

}  // namespace

void declare_route(const std::string& verb, const std::string& path, Block block) {
    check_path(verb, path);
    config().route_handler->register_route(Util::to_upper_ascii(verb), path, std::move(block));
}

static void ensure_filter_handler() {
    auto& c = config();
    // The handler is pushed into the chain only once, however many filters are declared.
    for (auto& h : c.filter_handlers)
        if (h == c.filter_handler) return;
    c.filter_handlers.push_back(c.filter_handler);
}

void declare_before_all(std::function<void(Context&)> block) {
    ensure_filter_handler();
    config().filter_handler->add_global("before", "ALL", std::move(block));
}

void declare_after_all(std::function<void(Context&)> block) {
    ensure_filter_handler();
    config().filter_handler->add_global("after", "ALL", std::move(block));
}

void declare_before(const std::string& verb, const std::string& path, std::function<void(Context&)> block) {
    check_path(verb, path);
    ensure_filter_handler();
    // The verb is upper-cased, so "all" becomes the "ALL" that run_filters looks up for every
    // method.
    config().filter_handler->add_path("before", Util::to_upper_ascii(verb), path, std::move(block));
}

void declare_after(const std::string& verb, const std::string& path, std::function<void(Context&)> block) {
    check_path(verb, path);
    ensure_filter_handler();
    config().filter_handler->add_path("after", Util::to_upper_ascii(verb), path, std::move(block));
}

void declare_ws(const std::string& path, std::function<void(HTTP::Server::WebSocketSession&, Context&)> block) {
    // "ws" stands in for the verb only in the error message for a bad path.
    check_path("ws", path);
    config().websocket_handler->add_route(path, WebSocket{std::move(block), path});
}

}  // namespace Fennick
