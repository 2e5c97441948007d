// fennick-demo: a small application on the web framework, for trying the
// framework with curl and for the end-to-end tests.
//
//   fennick-demo [--port N] [--bind HOST] [--max-body-size N]
//                [--max-form-field-size N] [--header-timeout MS]
//                [--body-timeout MS] [--idle-timeout MS]
//                [--max-connections N] [--cache-capacity N]
//
// Port 0 picks a free port. The first line on standard output is
// "fennick-demo listening on HOST:PORT".
#include <csignal>
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>

#include "fennick/config.hpp"
#include "fennick/params.hpp"
#include "fennick/routing.hpp"
#include "fennick/server.hpp"

using Fennick::Context;

namespace {

long long number(const char* opt, const char* value) {
    char* end = nullptr;
    long long v = std::strtoll(value, &end, 10);
    if (!*value || *end) throw std::invalid_argument(std::string("invalid number for ") + opt + ": " + value);
    return v;
}

std::string describe_params(Context& c) {
    auto& p = c.request_params();
    std::string out;
    for (const auto& [name, values] : p.read_query_params())
        for (const auto& v : values) out += "query " + name + "=" + v + "\n";
    for (const auto& [name, values] : p.read_body_params())
        for (const auto& v : values) out += "param " + name + "=" + v + "\n";
    auto file_line = [&](const std::string& name, const Fennick::FileUpload& f) {
        struct stat st {};
        ::stat(f.path().c_str(), &st);
        out += "file " + name + " " + f.filename + " " + std::to_string(st.st_size) + "\n";
    };
    for (const auto& [name, f] : p.files) file_line(name, f);
    for (const auto& [name, list] : p.all_files)
        for (const auto& f : list) file_line(name, f);
    return out;
}

void declare_routes() {
    using namespace Fennick;
    declare_get("/", [](Context&) { return "Fennick demo\n"; });
    declare_get("/users/new", [](Context&) { return "new user form\n"; });
    declare_get("/users/:id", [](Context& c) { return "user " + c.request_params().url.get("id") + "\n"; });
    declare_get("/files/*path", [](Context& c) { return "file " + c.request_params().url.get("path") + "\n"; });
    declare_get("/params", [](Context& c) { return describe_params(c); });
    declare_post("/echo", [](Context& c) {
        auto type = c.request.headers.get("Content-Type").value_or("");
        if (type.starts_with("application/x-www-form-urlencoded") || type.starts_with("multipart/form-data"))
            return describe_params(c);
        // Anything else comes back as it was sent, within the body limit.
        c.request_params().check_content_length(c.request.headers);
        if (!c.request.body) return std::string();
        Fennick::ParamParser::LimitedBodyIO io(*c.request.body, config().max_request_body_size);
        c.response.headers().set("Content-Type", type.empty() ? "application/octet-stream" : type);
        char buf[65536];
        while (std::size_t n = io.read(buf, sizeof buf)) c.response.write(std::string_view(buf, n));
        return std::string();
    });
    declare_get("/boom", [](Context&) -> std::string { throw std::runtime_error("boom <script>"); });
    declare_get("/status/:code", [](Context& c) {
        std::string code = c.request_params().url.get("code");
        c.response.set_status(static_cast<int>(number("code", code.c_str())));
        return "status " + code + "\n";
    });
    declare("query", "/search", [](Context& c) {
        std::string body = c.request.body ? c.request.body->read_all(1 << 20) : "";
        return "search " + body + "\n";
    });
    // A reply in pieces: n chunks of 1000 bytes each, flushed one by one.
    declare_get("/stream", [](Context& c) {
        int n = static_cast<int>(number("n", c.request_params().read_query_params().value("n", "5").c_str()));
        for (int i = 0; i < n; ++i) {
            c.response.write(std::string(999, static_cast<char>('a' + i % 26)) + "\n");
            c.response.flush();
        }
    });
    declare_get("/cached", [](Context& c) {
        std::string key = c.request_params().read_query_params().value("key");
        return std::string(config().route_handler->cached(key) ? "yes" : "no") + " " +
               std::to_string(config().route_handler->cache_size()) + "\n";
    });
    // The request's header lines as received.
    declare_get("/headers", [](Context& c) {
        std::string out;
        for (const auto& [name, value] : c.request.headers) out += name + ": " + value + "\n";
        c.response.headers().set("Content-Type", "text/plain");
        return out;
    });
    // Blocking work, as a render would be.
    declare_get("/slow", [](Context& c) {
        auto ms = number("ms", c.request_params().read_query_params().value("ms", "500").c_str());
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return "slept\n";
    });
    declare_get("/private", [](Context&) { return "secret\n"; });

    declare_before_all([](Context& c) { c.response.headers().set("X-Before-All", "1"); });
    declare_after_all([](Context& c) {
        if (!c.response.headers_written() && !c.response.closed()) c.response.headers().set("X-After-All", "1");
    });
    declare_before("get", "/users/:id", [](Context& c) {
        c.response.headers().set("X-User-Filter", c.request_params().url.get("id"));
    });
    declare_before("head", "/users/:id", [](Context& c) { c.response.headers().set("X-Head-Filter", "1"); });
    declare_before("all", "/private", [](Context& c) {
        c.response.set_status(403);
        c.response.write("forbidden by filter\n");
        c.response.close();
    });
    declare_ws("/ws/echo", [](HTTP::Server::WebSocketSession& ws, Context&) {
        while (auto message = ws.receive()) ws.send("echo: " + *message);
    });
}

}  // namespace

int main(int argc, char** argv) {
    auto& config = Fennick::config();
    config.bind_host = "127.0.0.1";
    config.port = 0;
    try {
        for (int i = 1; i < argc; ++i) {
            std::string opt = argv[i];
            if (opt == "-h" || opt == "--help") {
                std::cout << "usage: fennick-demo [--port N] [--bind HOST] [--max-body-size N] "
                             "[--max-form-field-size N] [--header-timeout MS] [--body-timeout MS] "
                             "[--idle-timeout MS] [--max-connections N] [--cache-capacity N]\n";
                return 0;
            }
            if (i + 1 >= argc) throw std::invalid_argument("Missing option: " + opt);
            const char* v = argv[++i];
            if (opt == "--port" || opt == "-p") config.port = static_cast<std::int32_t>(number(argv[i - 1], v));
            else if (opt == "--bind" || opt == "-b") config.bind_host = v;
            else if (opt == "--max-body-size") config.max_request_body_size = static_cast<std::int32_t>(number(argv[i - 1], v));
            else if (opt == "--max-form-field-size") config.max_form_field_size = static_cast<std::int32_t>(number(argv[i - 1], v));
            else if (opt == "--header-timeout") config.header_timeout = std::chrono::milliseconds(number(argv[i - 1], v));
            else if (opt == "--body-timeout") config.body_timeout = std::chrono::milliseconds(number(argv[i - 1], v));
            else if (opt == "--idle-timeout") config.idle_timeout = std::chrono::milliseconds(number(argv[i - 1], v));
            else if (opt == "--max-connections") config.max_connections = static_cast<std::int32_t>(number(argv[i - 1], v));
            else if (opt == "--cache-capacity") {
                config.route_cache_capacity = static_cast<std::int32_t>(number(argv[i - 1], v));
                config.route_handler = std::make_shared<Fennick::RouteHandler>(config.route_cache_capacity);
            } else throw std::invalid_argument("Invalid option: " + opt);
        }
        config.websocket_origins = {"*"};
        declare_routes();
        config.error_handlers[404] = Fennick::not_found_page;
        config.build_chain();
        Fennick::Handler& first = config.link_chain();

        // Signals are taken by a thread of their own, not inside a handler.
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        sigaddset(&set, SIGHUP);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        std::signal(SIGPIPE, SIG_IGN);

        Fennick::HttpServer server(Fennick::server_options(config), [&first](Context& c) { first.call(c); });
        server.bind();
        std::printf("fennick-demo listening on %s\n", server.local_address().c_str());
        std::fflush(stdout);
        std::thread signals([&] {
            int sig = 0;
            sigwait(&set, &sig);
            server.stop();
        });
        signals.detach();
        server.run();
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fennick-demo: %s\n", e.what());
        return 1;
    }
}
