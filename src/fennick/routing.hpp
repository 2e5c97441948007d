#pragma once
// Routes, filters and the WebSocket routes, each kept in a route tree.
// Declarations happen before the server starts; lookups afterwards need no
// lock except the route cache's own.
#include <concepts>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "arbor/tree.hpp"
#include "fennick/handler.hpp"
#include "fennick/lru_cache.hpp"
#include "fennick/params.hpp"

namespace Fennick {

// A route block yields the body text; one that writes the reply itself
// yields the empty text.
using Block = std::function<std::string(Context&)>;

struct Route {
    Block handler;
    std::string method;
    std::string path;
};

// Wraps a callable returning text (or anything convertible) or nothing.
template <typename F>
Block make_block(F&& f) {
    if constexpr (std::is_void_v<std::invoke_result_t<F&, Context&>>) {
        return [f = std::forward<F>(f)](Context& c) mutable {
            f(c);
            return std::string();
        };
    } else {
        return [f = std::forward<F>(f)](Context& c) mutable { return std::string(f(c)); };
    }
}

using RouteLookup = std::shared_ptr<const Arbor::Result<Route>>;

class RouteHandler : public Handler {
public:
    explicit RouteHandler(std::int32_t cache_capacity = 1024) : route_cache_(cache_capacity) {}

    void call(Context& context) override;
    void register_route(const std::string& method, const std::string& path, Block block);
    void insert_route(const std::string& method, const std::string& path, Route route);
    RouteLookup find_route(const std::string& method, const std::string& path);
    // The methods that have a route for the path, for an Allow header: in
    // byte order, HEAD wherever GET is; empty for a path without routes.
    std::vector<std::string> allowed_methods(const std::string& path) const;

    const Arbor::Tree<Route>& routes() const { return routes_; }
    // A new, empty cache of that capacity (start-up only).
    void set_cache_capacity(std::int32_t capacity) {
        std::lock_guard<std::mutex> lock(cache_mutex_);
        route_cache_ = LRUCache<std::string, RouteLookup>(capacity);
    }
    // For inspection: whether the cache holds a key ("/" + method + path).
    bool cached(const std::string& key);
    std::size_t cache_size();

private:
    LRUCache<std::string, RouteLookup> route_cache_;
    Arbor::Tree<Route> routes_;
    std::set<std::string> methods_;  // every method that has a route
    std::mutex cache_mutex_;
};

class FilterHandler : public Handler {
public:
    struct FilterBlock {
        std::function<void(Context&)> block;
    };
    using FilterList = std::shared_ptr<std::vector<FilterBlock>>;

    void call(Context& context) override;
    // A filter for every path ("before" or "after"; verb upper case or ALL).
    void add_global(const std::string& type, const std::string& verb, std::function<void(Context&)> block);
    // A filter bound to a path (named and glob segments allowed).
    void add_path(const std::string& type, const std::string& verb, const std::string& path,
                  std::function<void(Context&)> block);
    void run_filters(const std::string& verb, const std::string& path, const std::string& type, Context& context);

    static std::string filter_key(const std::string& verb, const std::string& type) { return type + "/" + verb; }
    static std::string filter_tree_key(const std::string& verb, const std::string& path, const std::string& type) {
        return "/" + type + "/" + verb + "/" + path;
    }

private:
    Arbor::Tree<FilterList> filter_tree_;
    std::map<std::string, FilterList> tree_lists_;  // key -> the list held in the tree
    std::map<std::string, std::vector<FilterBlock>> global_filters_;
};

struct WebSocket {
    std::function<void(HTTP::Server::WebSocketSession&, Context&)> block;
    std::string path;
};

class WebSocketHandler : public Handler {
public:
    void call(Context& context) override;
    void add_route(const std::string& path, WebSocket socket);
    Arbor::Result<WebSocket> lookup(const std::string& path) const { return routes_.lookup("/ws" + path); }
    // Scheme://host[:port] in lower case, the port only when not the
    // scheme's default; none for anything that is not an origin.
    static std::optional<std::string> normalize_origin(std::string_view origin);

private:
    void refuse(Context& context, int status);
    Arbor::Tree<WebSocket> routes_;
};

// Route declarations on the process-wide handlers. The path must start
// with "/"; the verb is upper-cased.
void declare_route(const std::string& verb, const std::string& path, Block block);
template <typename F>
void declare_get(const std::string& path, F&& f) {
    declare_route("get", path, make_block(std::forward<F>(f)));
}
template <typename F>
void declare_post(const std::string& path, F&& f) {
    declare_route("post", path, make_block(std::forward<F>(f)));
}
template <typename F>
void declare(const std::string& verb, const std::string& path, F&& f) {
    declare_route(verb, path, make_block(std::forward<F>(f)));
}

void declare_before_all(std::function<void(Context&)> block);
void declare_after_all(std::function<void(Context&)> block);
// Filters for one verb ("all" for every method) and path.
void declare_before(const std::string& verb, const std::string& path, std::function<void(Context&)> block);
void declare_after(const std::string& verb, const std::string& path, std::function<void(Context&)> block);
void declare_ws(const std::string& path, std::function<void(HTTP::Server::WebSocketSession&, Context&)> block);

}  // namespace Fennick
