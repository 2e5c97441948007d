/*
 * Tests routing: the LRU cache, the route handler's caching of lookups, route declaration checks,
 * and the full handler chain built from the process-wide configuration. The Chain fixture declares
 * its routes and filters once per process, builds and links the chain, and each test then sends an
 * Exchange to the first handler and reads the status, headers and body the sink received. A shared
 * trace records which filters and routes ran and in what order. Further tests cover the
 * end-of-chain handler, WebSocket origin normalisation and request-log formatting.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "fennick/config.hpp"
#include "fennick/exceptions.hpp"
#include "fennick/lru_cache.hpp"
#include "fennick/log.hpp"
#include "fennick/routing.hpp"
#include "harness.hpp"
#include "util/regex.hpp"

namespace {

using namespace Fennick;

TEST(LRUCache, EvictsLeastRecentlyUsed) {
    // Capacity 3: get and put both make a key the most recent, and inserting past capacity drops
    // the least recent.
    LRUCache<std::string, int> cache(3);
    cache.put("a", 1);
    cache.put("b", 2);
    cache.put("c", 3);
    EXPECT_EQ(cache.get("a"), 1);  // a becomes the most recent
    cache.put("d", 4);             // evicts b, the least recently used
    EXPECT_FALSE(cache.contains("b"));
    EXPECT_TRUE(cache.contains("a"));
    EXPECT_EQ(cache.size(), 3u);
    cache.put("c", 30);  // update moves c to the front
    cache.put("e", 5);   // evicts a
    EXPECT_FALSE(cache.contains("a"));
    EXPECT_EQ(cache.get("c"), 30);
    cache.erase("c");
    // Erasing a key that is absent changes nothing.
    cache.erase("zz");
    std::vector<std::string> order;
    // Keys are visited from most to least recent, so with a and c gone only e then d remain.
    cache.each_key([&](const std::string& k) { order.push_back(k); });
    EXPECT_EQ(order, (std::vector<std::string>{"e", "d"}));
}

TEST(RouteHandler, CacheKeepsFoundLookupsOnly) {
    // Cache of 2 entries. Lookups are cached under /METHOD followed by the path; misses are not
    // cached, and HEAD falls back to a GET route.
    RouteHandler routes(2);
    routes.register_route("GET", "/a", [](Context&) { return std::string("a"); });
    routes.register_route("GET", "/b", [](Context&) { return std::string("b"); });
    routes.register_route("POST", "/render", [](Context&) { return std::string("r"); });

    auto head = routes.find_route("HEAD", "/a");  // served by the GET route
    ASSERT_TRUE(head->found());
    EXPECT_EQ(head->get().method, "GET");
    EXPECT_TRUE(routes.cached("/HEAD/a"));
    // A repeat lookup returns the very same shared result from the cache.
    EXPECT_EQ(routes.find_route("HEAD", "/a"), head);  // the same shared result

    EXPECT_FALSE(routes.find_route("GET", "/missing")->found());
    EXPECT_FALSE(routes.cached("/GET/missing"));
    // Methods match case-sensitively, so lowercase get finds nothing.
    EXPECT_FALSE(routes.find_route("get", "/a")->found());

    EXPECT_TRUE(routes.find_route("GET", "/b")->found());
    // A trailing slash still matches /render but is cached under its own key.
    EXPECT_TRUE(routes.find_route("POST", "/render/")->found());
    EXPECT_TRUE(routes.cached("/POST/render/"));  // evicts /HEAD/a, the least recently used
    EXPECT_FALSE(routes.cached("/HEAD/a"));
    EXPECT_EQ(routes.cache_size(), 2u);

    // Declaring a HEAD route drops a cached GET answer for HEAD.
    routes.find_route("HEAD", "/b");
    EXPECT_TRUE(routes.cached("/HEAD/b"));
    routes.register_route("HEAD", "/b", [](Context&) { return std::string(); });
    EXPECT_FALSE(routes.cached("/HEAD/b"));
    // A fresh lookup now resolves to the declared HEAD route instead of falling back to GET.
    EXPECT_EQ(routes.find_route("HEAD", "/b")->get().method, "HEAD");
}

TEST(Declarations, PathMustStartWithSlash) {
    try {
        // A path without a leading slash is refused at declaration, and the message shows the
        // corrected declaration.
        declare_get("favicon.ico", [](Context&) { return ""; });
        FAIL();
    } catch (const Exceptions::InvalidPathStartException& e) {
        EXPECT_STREQ(e.what(),
                     "Route declaration get \"favicon.ico\" needs to start with '/', should be get \"/favicon.ico\"");
    }
}

// The chain of the process-wide configuration, with a few routes and
// filters that record what ran.
class Chain : public ::testing::Test {
protected:
    static std::vector<std::string>& trace() {
        // Function-local static, so it exists before any declared lambda pushes to it and is
        // shared by all Chain tests.
        static std::vector<std::string> t;
        return t;
    }
    static void SetUpTestSuite() {
        static bool done = false;
        // Routes go into the process-wide configuration, so the flag stops a second setup from
        // declaring them twice.
        if (done) return;
        done = true;
        Log::set_enabled(false);
        declare_get("/t/hello", [](Context&) { return "hello"; });
        declare_get("/t/users/:id", [](Context& c) {
            trace().push_back("route " + c.request_params().url.get("id"));
            return "user";
        });
        // Returns no text and sets 204, a status that carries no body.
        declare_get("/t/nothing", [](Context& c) { c.response.set_status(204); });
        declare_get("/t/self", [](Context& c) {
            c.response.write("written");
            c.response.close();
        });
        declare_get("/t/status/:code", [](Context& c) {
            c.response.set_status(std::stoi(c.request_params().url.get("code")));
            return "text of route";
        });
        // The angle brackets in the message let the test check that the 500 page escapes them.
        declare_get("/t/fail", [](Context&) -> std::string { throw std::runtime_error("went <wrong>"); });
        // Method names given in lowercase are declared in upper case, as the PUT in the Allow
        // header and the QUERY requests show.
        declare("query", "/t/q", [](Context&) { return "q"; });
        declare_post("/t/form", [](Context&) { return "posted"; });
        declare("put", "/t/users/:id", [](Context&) { return "put"; });
        declare_before_all([](Context& c) { trace().push_back("before ALL " + c.request.method); });
        declare_after_all([](Context&) { trace().push_back("after ALL"); });
        declare_before("get", "/t/users/:id", [](Context&) { trace().push_back("before GET"); });
        declare_after("get", "/t/users/:id", [](Context&) { trace().push_back("after GET"); });
        // HEAD has its own filters on this path, which run outside the GET route's filters when
        // HEAD falls back to GET.
        declare_before("head", "/t/users/:id", [](Context&) { trace().push_back("before HEAD"); });
        declare_after("head", "/t/users/:id", [](Context&) { trace().push_back("after HEAD"); });
        // This filter closes the response, so the route declared next must not run.
        declare_before("all", "/t/closed", [](Context& c) {
            c.response.write("closed by filter");
            c.response.close();
        });
        declare_get("/t/closed", [](Context&) {
            trace().push_back("closed route ran");
            return "route";
        });
        // Registering a 404 page gives unknown paths the Fennick not-found text and replaces route
        // text for status 404.
        config().error_handlers[404] = not_found_page;
        // Builds config().handlers from the declarations above and links them, so each handler can
        // pass to the next; run starts at the first.
        config().build_chain();
        config().link_chain();
    }
    void SetUp() override { trace().clear(); }
    static void run(Exchange& e) {
        // A response no handler closed is closed here, so the sink holds the final status, headers
        // and body.
        config().handlers.front()->call(e.context);
        if (!e.response.closed()) e.response.close();
    }
};

TEST_F(Chain, HandlerOrder) {
    std::vector<std::string> names;
    for (auto& h : config().handlers) {
        // typeid names are implementation-specific, so each is checked by substring.
        std::string n = typeid(*h).name();
        names.push_back(n);
    }
    const char* expected[] = {"InitHandler",       "RequestLogHandler", "HeadRequestHandler", "ExceptionHandler",
                              "StaticFileHandler", "FilterHandler",     "WebSocketHandler",   "RouteHandler"};
    ASSERT_EQ(names.size(), std::size(expected));
    for (std::size_t i = 0; i < names.size(); ++i)
        EXPECT_NE(names[i].find(expected[i]), std::string::npos) << i << ": " << names[i];
}

TEST_F(Chain, DefaultHeadersAndBody) {
    Exchange e("GET", "/t/hello");
    run(e);
    // A returned string becomes a 200 text/html body with its length and a Date in GMT, with no
    // X-Powered-By header.
    EXPECT_EQ(e.sink.status, 200);
    EXPECT_EQ(e.sink.body, "hello");
    EXPECT_EQ(e.sink.headers.get("Content-Type"), "text/html");
    EXPECT_EQ(e.sink.headers.get("Content-Length"), "5");
    ASSERT_TRUE(e.sink.headers.get("Date"));
    EXPECT_TRUE(e.sink.headers.get("Date")->ends_with(" GMT"));
    EXPECT_FALSE(e.sink.headers.has("X-Powered-By"));
}

TEST_F(Chain, FiltersRunAroundRouteInOrder) {
    Exchange e("GET", "/t/users/9");
    run(e);
    // Before filters for all paths run first and after filters for all paths last, wrapping the
    // method's own filters around the route.
    EXPECT_EQ(trace(), (std::vector<std::string>{"before ALL GET", "before GET", "route 9", "after GET", "after ALL"}));
}

TEST_F(Chain, HeadUsesGetRouteAndItsFilters) {
    Exchange e("HEAD", "/t/users/3");
    run(e);
    // The HEAD filters wrap the GET filters, which wrap the route.
    EXPECT_EQ(trace(), (std::vector<std::string>{"before ALL HEAD", "before HEAD", "before GET", "route 3", "after GET",
                                                 "after HEAD", "after ALL"}));
    EXPECT_EQ(e.sink.body, "");
    EXPECT_EQ(e.sink.headers.get("Content-Length"), "4");  // what GET would send
    // The HEAD fallback is cached under the HEAD key.
    EXPECT_TRUE(config().route_handler->cached("/HEAD/t/users/3"));
}

TEST_F(Chain, HeadOfBodilessStatusHasNoLength) {
    Exchange e("HEAD", "/t/nothing");
    run(e);
    EXPECT_EQ(e.sink.status, 204);
    // A 204 gets no Content-Length even for HEAD.
    EXPECT_FALSE(e.sink.headers.has("Content-Length"));
}

TEST_F(Chain, UnknownPathGetsNotFoundPageWithoutFilters) {
    Exchange e("GET", "/t/missing");
    run(e);
    // The registered 404 page is sent, not the route chain's plain end.
    EXPECT_EQ(e.sink.status, 404);
    EXPECT_NE(e.sink.body.find("Fennick doesn't know this way."), std::string::npos);
    // With a 404 page the before filters of ALL run, the after filters not.
    EXPECT_EQ(trace(), (std::vector<std::string>{"before ALL GET"}));
}

// A path that has routes, but not for the method used: 405 naming the
// methods it has, never the not-found page.
TEST_F(Chain, WrongMethodOnKnownPathIs405WithAllow) {
    struct Case {
        const char* method;
        const char* target;
        int status;
        const char* allow;
    } cases[] = {
        {"PUT", "/t/form", 405, "POST"},
        {"OPTIONS", "/t/form", 405, "POST"},
        {"GET", "/t/form", 405, "POST"},
        {"HEAD", "/t/form", 405, "POST"},
        {"get", "/t/form", 405, "POST"},  // methods are case-sensitive
        {"POST", "/t/hello", 405, "GET, HEAD"},
        {"DELETE", "/t/users/7", 405, "GET, HEAD, PUT"},
        {"DELETE", "/t/missing", 404, nullptr},
        {"POST", "/t/form", 200, nullptr},
    };
    for (const auto& c : cases) {
        // Cleared per case because the fixture clears it only once per test.
        trace().clear();
        Exchange e(c.method, c.target);
        run(e);
        EXPECT_EQ(e.sink.status, c.status) << c.method << " " << c.target;
        if (!c.allow) {
            EXPECT_FALSE(e.sink.headers.has("Allow")) << c.method << " " << c.target;
            continue;
        }
        EXPECT_EQ(e.sink.headers.get("Allow"), c.allow) << c.method << " " << c.target;
        EXPECT_EQ(e.sink.headers.get("Content-Type"), "text/plain; charset=UTF-8");
        // HEAD gets the length of the reply but no body.
        EXPECT_EQ(e.sink.body, std::string(c.method) == "HEAD" ? "" : "Method Not Allowed") << c.method;
        // 18 is the length of Method Not Allowed, sent even when HEAD gets no body.
        EXPECT_EQ(e.sink.headers.get("Content-Length"), "18") << c.method;
        // Filters for every path run, as for the not-found page.
        EXPECT_EQ(trace(), (std::vector<std::string>{std::string("before ALL ") + c.method})) << c.method;
    }
}

TEST_F(Chain, StatusWithErrorPageReplacesRouteText) {
    Exchange e("GET", "/t/status/404");
    run(e);
    // Status 404 has an error page, so the route's text is replaced; 202 has none, so the text is
    // kept.
    EXPECT_EQ(e.sink.status, 404);
    EXPECT_EQ(e.sink.body.find("text of route"), std::string::npos);
    Exchange ok("GET", "/t/status/202");
    run(ok);
    EXPECT_EQ(ok.sink.status, 202);
    EXPECT_EQ(ok.sink.body, "text of route");
}

TEST_F(Chain, RouteWritingItselfAndFilterClosing) {
    Exchange e("GET", "/t/self");
    run(e);
    EXPECT_EQ(e.sink.body, "written");
    Exchange f("GET", "/t/closed");
    run(f);
    EXPECT_EQ(f.sink.body, "closed by filter");
    // No trace entry from the route, so the filter's close stopped the chain before it.
    EXPECT_TRUE(std::find(trace().begin(), trace().end(), "closed route ran") == trace().end());
}

TEST_F(Chain, ErrorInRouteGives500) {
    Exchange e("GET", "/t/fail");
    run(e);
    EXPECT_EQ(e.sink.status, 500);
    // The exception message appears HTML-escaped in the 500 body, with nosniff set.
    EXPECT_NE(e.sink.body.find("went &lt;wrong&gt;"), std::string::npos);
    EXPECT_EQ(e.sink.headers.get("X-Content-Type-Options"), "nosniff");
}

TEST_F(Chain, QueryWithBodyNeedsContentType) {
    // A QUERY with a body needs a non-blank Content-Type: a declared length of 5, a blank type or
    // chunked transfer get 400, while length 0 or text/plain pass.
    struct Case {
        std::vector<std::pair<std::string, std::string>> headers;
        bool body;
        int status;
    } cases[] = {
        {{{"Content-Length", "5"}}, true, 400},
        {{{"Content-Length", "5"}, {"Content-Type", "   "}}, true, 400},
        {{{"Transfer-Encoding", "Chunked"}}, true, 400},
        {{{"Content-Length", "0"}}, false, 200},
        {{{"Content-Length", "5"}, {"Content-Type", "text/plain"}}, true, 200},
    };
    for (const auto& c : cases) {
        Exchange e("QUERY", "/t/q");
        for (auto& [k, v] : c.headers) e.request.headers.add(k, v);
        // No type and no length are added here, so only the case's own headers are sent.
        if (c.body) e.with_body("hello", "", false);
        run(e);
        EXPECT_EQ(e.sink.status, c.status);
        if (c.status == 400) {
            EXPECT_EQ(e.sink.body, "QUERY request with a body requires a Content-Type header");
        }
    }
}

TEST(HandlerInterface, EndOfChainIsPlain404) {
    // A bare Handler at the end of the chain discards what was written and answers a plain-text
    // 404.
    Handler last;
    Exchange e("GET", "/");
    e.response.write("dropped");
    last.pass_on(e.context);
    EXPECT_EQ(e.sink.status, 404);
    EXPECT_EQ(e.sink.body, "404 Not Found\n");
    EXPECT_EQ(e.sink.headers.get("Content-Type"), "text/plain");
}

TEST(WebSocketOrigin, Normalisation) {
    // Scheme and host are lowercased, spaces trimmed and ports 80 and 443 dropped; other ports
    // stay, null passes through, and empty or scheme-less input gives no value.
    EXPECT_EQ(WebSocketHandler::normalize_origin("HTTP://Example.COM:80"), "http://example.com");
    EXPECT_EQ(WebSocketHandler::normalize_origin(" https://a.b:443 "), "https://a.b");
    EXPECT_EQ(WebSocketHandler::normalize_origin("https://a.b:8443"), "https://a.b:8443");
    EXPECT_EQ(WebSocketHandler::normalize_origin("null"), "null");
    EXPECT_FALSE(WebSocketHandler::normalize_origin(""));
    EXPECT_FALSE(WebSocketHandler::normalize_origin("example.com"));
}

TEST(RequestLog, LineFormat) {
    // Microsecond UTC timestamp, then the severity padded so INFO and ERROR line up, then the
    // logger name and message.
    Util::Regex line(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z   INFO - fennick: 200 GET / 1\.25ms$)");
    EXPECT_TRUE(line.full_match(Log::format(Log::Severity::Info, "fennick", "200 GET / 1.25ms")));
    std::string err =
        Log::format(Log::Severity::Error, "fennick", "bad", std::make_exception_ptr(std::runtime_error("bad")));
    EXPECT_NE(err.find("  ERROR - fennick: bad\nbad ("), std::string::npos) << err;
}

TEST(RequestLog, ElapsedText) {
    struct Case {
        double ms;
        const char* text;
    } cases[] = {{0.9, "900.0\u00b5s"},    {1.0, "1.0ms"},           {0.0049, "4.9\u00b5s"},
                 {1234.5678, "1234.57ms"}, {120000.0, "120000.0ms"}, {1.25, "1.25ms"}};
    // Below 1 ms the time shows in microseconds with one decimal, otherwise in milliseconds with
    // one or two; 0.9 gives 900.0µs and 1234.5678 gives 1234.57ms.
    for (const auto& c : cases) EXPECT_EQ(RequestLogHandler::elapsed_text(c.ms), c.text) << c.ms;
}

}  // namespace
