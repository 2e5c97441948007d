// Allocation failures injected into a request on a real server over
// loopback: the request is answered 503 with a message, and the server goes
// on serving. The handler's thread refuses its next allocations, so the
// framework's own way out (its log line, the error reply) meets them too.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>

#include "demo_harness.hpp"
#include "fennick/server.hpp"

namespace {

// Allocations the thread `refusing` still refuses. The test clears them
// once the request has been answered, when the handler's thread is done
// with it, so that a count not used up does not reach the next request.
std::atomic<int> refusals{0};
std::atomic<std::thread::id> refusing;

}  // namespace

void* operator new(std::size_t size) {
    if (refusals.load() > 0 && std::this_thread::get_id() == refusing.load() && refusals.fetch_sub(1) > 0)
        throw std::bad_alloc();
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}

// The replacement's own pair: what it takes from malloc goes back to free.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using FennickE2E::Client;
using FennickE2E::Reply;

class Server {
public:
    Server() : server_(options(), [](HTTP::Server::Context& c) { handle(c); }) {
        port_ = server_.bind();
        thread_ = std::thread([this] { server_.run(); });
    }
    ~Server() {
        server_.stop();
        thread_.join();
    }
    int port() const { return port_; }

private:
    static Fennick::ServerOptions options() {
        Fennick::ServerOptions o;
        o.host = "127.0.0.1";
        o.port = 0;
        o.worker_threads = 2;
        return o;
    }
    // "/fail/N": an allocation of the handler fails, and the N after it on
    // the same thread; anything else is answered "ok".
    static void handle(HTTP::Server::Context& c) {
        const std::string& target = c.request.target;
        if (target.starts_with("/fail/")) {
            const int after = std::stoi(target.substr(6));
            refusing = std::this_thread::get_id();
            refusals = 1 + after;
            std::string doomed(1000, 'x');
            c.response.write(doomed);
            return;
        }
        c.response.headers().set("Content-Type", "text/plain");
        c.response.write("ok\n");
    }

    Fennick::HttpServer server_;
    int port_ = 0;
    std::thread thread_;
};

TEST(AllocationFailure, TheRequestIs503AndTheServerGoesOn) {
    Server server;
    // How many allocations after the handler's also fail: none (the
    // framework answers as usual), or the next (the framework's way out
    // fails as well, and the connection's own thread answers).
    for (int after : {0, 1}) {
        Client c(server.port());
        c.send("GET /fail/" + std::to_string(after) + " HTTP/1.1\r\nHost: x\r\n\r\n");
        const Reply r = c.reply();
        refusals = 0;
        EXPECT_EQ(r.status, 503) << after << " more refused: " << r.body;
        EXPECT_NE(r.body.find("short of memory"), std::string::npos) << after << " more refused: " << r.body;
        EXPECT_EQ(r.headers.get("Retry-After"), "10") << after << " more refused";
        const Reply next = FennickE2E::get(server.port(), "/");
        EXPECT_EQ(next.status, 200) << "after " << after << " more refused";
        EXPECT_EQ(next.body, "ok\n") << "after " << after << " more refused";
    }
}

}  // namespace
