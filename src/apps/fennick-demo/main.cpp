// fennick-demo: a small application on the web framework, for trying the
// framework with curl and for the end-to-end tests. It takes the framework's
// options (-b, -p, -s, --ssl-key-file, --ssl-cert-file, -h) and its own
// (--public DIR and the limits; see --help). It binds 127.0.0.1 and any free
// port by default. Its log, the start-up line first and then one line per
// request, goes to standard output.
#include <csignal>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>

#include "fennick/cli.hpp"
#include "fennick/config.hpp"
#include "fennick/params.hpp"
#include "fennick/routing.hpp"
#include "fennick/server.hpp"

using Fennick::Context;

namespace {

// Parses the whole of value in base 10; an empty value or any trailing character throws
// invalid_argument naming the option. For example, "12x" throws and "-5" gives -5.
long long number(const char* opt, const char* value) {
    char* end = nullptr;
    long long v = std::strtoll(value, &end, 10);
    if (!*value || *end) throw std::invalid_argument(std::string("invalid number for ") + opt + ": " + value);
    return v;
}

// Builds one line for each query value, then each body parameter, then each upload, in that order.
// Upload sizes come from stat on the stored path.
std::string describe_params(Context& c) {
    auto& p = c.request_params();
    std::string out;
    for (const auto& [name, values] : p.read_query_params())
        for (const auto& v : values) out += "query " + name + "=" + v + "\n";
    for (const auto& [name, values] : p.read_body_params())
        for (const auto& v : values) out += "param " + name + "=" + v + "\n";
    auto file_line = [&](const std::string& name, const Fennick::FileUpload& f) {
        // Zero-initialised, so an upload whose path cannot be stat'ed is reported with size 0.
        struct stat st {};
        ::stat(f.path().c_str(), &st);
        out += "file " + name + " " + f.filename + " " + std::to_string(st.st_size) + "\n";
    };
    // Single uploads and lists of uploads under one name are both listed, each with the same line
    // format.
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
    // Form bodies are described through the parameter parser; any other body is copied back to the
    // client.
    declare_post("/echo", [](Context& c) {
        auto type = c.request.headers.get("Content-Type").value_or("");
        if (type.starts_with("application/x-www-form-urlencoded") || type.starts_with("multipart/form-data"))
            return describe_params(c);
        // Anything else comes back as it was sent, within the body limit.
        c.request_params().check_content_length(c.request.headers);
        if (!c.request.body) return std::string();
        // Reads through a limiter capped at max_request_body_size, so the echo never copies more
        // than the configured limit.
        Fennick::ParamParser::LimitedBodyIO io(*c.request.body, config().max_request_body_size);
        c.response.headers().set("Content-Type", type.empty() ? "application/octet-stream" : type);
        // Copies in 64 KiB pieces until read returns 0.
        char buf[65536];
        while (std::size_t n = io.read(buf, sizeof buf)) c.response.write(std::string_view(buf, n));
        return std::string();
    });
    // Throws a runtime_error whose message contains markup; what the client receives depends on
    // the framework's error handling.
    declare_get("/boom", [](Context&) -> std::string { throw std::runtime_error("boom <script>"); });
    declare_get("/status/:code", [](Context& c) {
        std::string code = c.request_params().url.get("code");
        // The code comes from the URL, so /status/404 replies 404 with "status 404", while
        // /status/abc throws invalid_argument from number.
        c.response.set_status(static_cast<int>(number("code", code.c_str())));
        return "status " + code + "\n";
    });
    // A route for the custom method "query"; at most 1 MiB (1 << 20 bytes) of the body is read,
    // and a request without a body gives "search ".
    declare("query", "/search", [](Context& c) {
        std::string body = c.request.body ? c.request.body->read_all(1 << 20) : "";
        return "search " + body + "\n";
    });
    // A reply in pieces: n chunks of 1000 bytes each, flushed one by one.
    declare_get("/stream", [](Context& c) {
        // n defaults to 5. Each chunk is 999 copies of one letter plus a newline, 1000 bytes, with
        // the letter cycling through a–z (i = 27 gives 'b'); n of zero or below writes nothing.
        int n = static_cast<int>(number("n", c.request_params().read_query_params().value("n", "5").c_str()));
        for (int i = 0; i < n; ++i) {
            c.response.write(std::string(999, static_cast<char>('a' + i % 26)) + "\n");
            c.response.flush();
        }
    });
    declare_get("/cached", [](Context& c) {
        // Reports whether the route handler's cache holds key, and how many entries the cache has.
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
    // Blocking work, as a render would be. With started=NAME it first makes
    // the empty file NAME in TMPDIR, so that a test can tell the handler
    // runs (NAME: letters, digits, "-" and "_" only).
    declare_get("/slow", [](Context& c) {
        auto query = c.request_params().read_query_params();
        // The sleep defaults to 500 ms. The name check rejects "/" and ".", so the marker file can
        // only be created directly in the temporary folder.
        auto ms = number("ms", query.value("ms", "500").c_str());
        if (std::string name = query.value("started"); !name.empty()) {
            if (!std::all_of(name.begin(), name.end(), [](char ch) {
                    return std::isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '_';
                }))
                throw std::invalid_argument("invalid name for started: " + name);
            const char* tmp = std::getenv("TMPDIR");
            // The temporary stream creates or truncates the file and closes it at once. An unset
            // or empty TMPDIR falls back to /tmp.
            std::ofstream(std::string(tmp && *tmp ? tmp : "/tmp") + "/" + name);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return "slept\n";
    });
    // A large reply written in one piece, as a rendered document is.
    declare_get("/bytes", [](Context& c) {
        auto n = number("n", c.request_params().read_query_params().value("n", "1000").c_str());
        // Clamped to between 0 and 2^28 bytes (268,435,456), so n=-3 gives an empty body.
        return std::string(static_cast<std::size_t>(std::clamp<long long>(n, 0, 1LL << 28)), 'b');
    });
    declare_get("/private", [](Context&) { return "secret\n"; });

    // The before-all hook sets this header on every routed response.
    declare_before_all([](Context& c) { c.response.headers().set("X-Before-All", "1"); });
    declare_after_all([](Context& c) {
        // The header is added only while headers are unsent and the response is open, since a
        // header set after that would never reach the client.
        if (!c.response.headers_written() && !c.response.closed()) c.response.headers().set("X-After-All", "1");
    });
    declare_before("get", "/users/:id",
                   [](Context& c) { c.response.headers().set("X-User-Filter", c.request_params().url.get("id")); });
    declare_before("head", "/users/:id", [](Context& c) { c.response.headers().set("X-Head-Filter", "1"); });
    // The filter sets 403, writes its own body and closes the response, for every method.
    declare_before("all", "/private", [](Context& c) {
        c.response.set_status(403);
        c.response.write("forbidden by filter\n");
        c.response.close();
    });
    // Echoes each message until receive returns an empty result.
    declare_ws("/ws/echo", [](HTTP::Server::WebSocketSession& ws, Context&) {
        while (auto message = ws.receive()) ws.send("echo: " + *message);
    });
}

}  // namespace

int main(int argc, char** argv) {
    auto& config = Fennick::config();
    // Port 0 leaves the choice of port to the operating system.
    config.bind_host = "127.0.0.1";
    config.port = 0;
    config.websocket_origins = {"*"};
    // Adds the demo's own options to the framework's parser; each callback writes straight into
    // the shared config.
    config.extra_cli_options = [&config](Fennick::OptionParser& parser) {
        // Wraps number so that a bad value throws with the option's name. Results are narrowed to
        // int32 by the setters below.
        auto int_option = [&parser](const char* name, const char* summary, auto set) {
            parser.on("", std::string(name) + " N", summary,
                      [set, name](const std::string& v) { set(number(name, v.c_str())); });
        };
        parser.on("", "--public DIR", "Folder of static files (defaults to ./public)",
                  [&config](const std::string& v) { config.public_folder = v; });
        parser.on("", "--dir-listing", "Lists directories of the public folder",
                  [&config](const std::string&) { (*config.serve_static)["dir_listing"] = true; });
        parser.on("", "--dir-index", "Serves index.html of directories of the public folder",
                  [&config](const std::string&) { (*config.serve_static)["dir_index"] = true; });
        int_option("--max-body-size", "Largest request body in bytes",
                   [&config](long long v) { config.max_request_body_size = static_cast<std::int32_t>(v); });
        int_option("--max-form-field-size", "Largest form field in bytes",
                   [&config](long long v) { config.max_form_field_size = static_cast<std::int32_t>(v); });
        int_option("--header-timeout", "Time limit of a request head in ms",
                   [&config](long long v) { config.header_timeout = std::chrono::milliseconds(v); });
        int_option("--body-timeout", "Time limit between body bytes in ms",
                   [&config](long long v) { config.body_timeout = std::chrono::milliseconds(v); });
        int_option("--min-body-rate", "Slowest average request body in bytes a second (0: any)",
                   [&config](long long v) { config.min_body_rate = static_cast<std::int32_t>(v); });
        int_option("--idle-timeout", "Time limit of an idle kept-alive connection in ms",
                   [&config](long long v) { config.idle_timeout = std::chrono::milliseconds(v); });
        int_option("--websocket-idle-timeout", "Time limit of a quiet WebSocket in ms",
                   [&config](long long v) { config.websocket_idle_timeout = std::chrono::milliseconds(v); });
        int_option("--max-connections", "Most connections at once",
                   [&config](long long v) { config.max_connections = static_cast<std::int32_t>(v); });
        int_option("--max-connections-per-address", "Most connections of one client address at once (0: any)",
                   [&config](long long v) { config.max_connections_per_address = static_cast<std::int32_t>(v); });
        int_option("--worker-threads", "Handler threads (0: automatic)",
                   [&config](long long v) { config.worker_threads = static_cast<std::int32_t>(v); });
        // The capacity is also pushed to the route handler, which already exists, so the new size
        // takes effect there.
        int_option("--cache-capacity", "Entries of the route cache", [&config](long long v) {
            config.route_cache_capacity = static_cast<std::int32_t>(v);
            config.route_handler->set_cache_capacity(config.route_cache_capacity);
        });
    };
    // A route declaration error ends the program with status 1 before the server starts.
    try {
        declare_routes();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fennick-demo: %s\n", e.what());
        return 1;
    }
    Fennick::run(argc, argv);
    return 0;
}
