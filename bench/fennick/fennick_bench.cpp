// Route lookups (tree walk and route cache) and body parameter parsing.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "arbor/tree.hpp"
#include "fennick/params.hpp"
#include "fennick/routing.hpp"

namespace {

// Builds one handler on the first call and returns that same handler afterwards. Each of 50
// sections gets a GET route with an :id parameter and a POST route, and one wildcard route
// follows, for 101 routes in all. The static-local lambda runs exactly once, because C++
// initialises a function-local static once even with concurrent callers.
Fennick::RouteHandler& routes() {
    static Fennick::RouteHandler h;
    static bool filled = [] {
        for (int i = 0; i < 50; ++i) {
            std::string n = std::to_string(i);
            h.register_route("GET", "/section" + n + "/items/:id", [](Fennick::Context&) { return std::string(); });
            h.register_route("POST", "/section" + n + "/items", [](Fennick::Context&) { return std::string(); });
        }
        h.register_route("GET", "/files/*path", [](Fennick::Context&) { return std::string(); });
        return true;
    }();
    (void)filled;
    return h;
}

void BM_TreeLookup(benchmark::State& state) {
    auto& h = routes();
    // The key is written as "/GET" followed by the path, which bypasses find_route. It gives the
    // raw tree-walk time to compare with BM_CachedLookup on the same route; section37 lies well
    // inside the 50 registered sections.
    for (auto _ : state) benchmark::DoNotOptimize(h.routes().lookup("/GET/section37/items/12345"));
}
BENCHMARK(BM_TreeLookup);

void BM_CachedLookup(benchmark::State& state) {
    auto& h = routes();
    // Asks for the same method and path on every iteration, so all calls after the first hit a
    // lookup that has already been made once.
    for (auto _ : state) benchmark::DoNotOptimize(h.find_route("GET", "/section37/items/12345"));
}
BENCHMARK(BM_CachedLookup);

void BM_UrlEncodedBody(benchmark::State& state) {
    std::string body;
    // Builds 200 pairs such as "field7=some+value%21&", each with a '+' and a percent escape to
    // decode. The body ends in '&', so its last piece is empty.
    for (int i = 0; i < 200; ++i) body += "field" + std::to_string(i) + "=some+value%21&";
    for (auto _ : state) {
        // A new map on each iteration keeps fields from an earlier pass out of the result.
        Fennick::ParamMap m;
        Fennick::decode_form(body, m);
        benchmark::DoNotOptimize(m.size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_UrlEncodedBody);

void BM_MultipartFile(benchmark::State& state) {
    // The file part holds 1 MiB (1 << 20 bytes) and is closed by the boundary "B" named in the
    // header below.
    std::string content(1 << 20, 'x');
    std::string body =
        "--B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a\"\r\n\r\n" + content + "\r\n--B--\r\n";
    for (auto _ : state) {
        // The stream, request and parser are all built inside the loop, so their set-up is part of
        // each measured iteration.
        HTTP::Server::StringBodyStream stream(body);
        HTTP::Server::Request req;
        req.headers.add("Content-Type", "multipart/form-data; boundary=B");
        req.body = &stream;
        Fennick::ParamParser p(req, {});
        p.read_body_params();
        benchmark::DoNotOptimize(p.files.size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_MultipartFile);

// What every throw costs with the stack recorded for the error page.
void BM_ThrowAndCatch(benchmark::State& state) {
    for (auto _ : state) {
        try {
            throw std::runtime_error("x");
        } catch (const std::exception& e) {
            benchmark::DoNotOptimize(&e);
        }
    }
}
BENCHMARK(BM_ThrowAndCatch);

}  // namespace
BENCHMARK_MAIN();
