// Hostile requests through the whole handler chain, as the server hands
// them on: initial headers, the request log, HEAD, the exception pages (in
// development mode, with details), static files from a public folder,
// filters and routes with url parameters, a route that reads the body's
// form fields and one that fails with the request's own text in its error.
// The input is the request line ("METHOD TARGET"), header lines up to an
// empty line, and the body. Every request gets a reply with a real status,
// and no error page shows a "<zz" of the request unescaped.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "fennick/config.hpp"
#include "fennick/log.hpp"
#include "fennick/routing.hpp"

namespace {

std::string make_public_folder() {
    char tmpl[] = "/tmp/fuzz-fennick-chain-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    ::setenv("TMPDIR", dir.c_str(), 1);
    std::ofstream(dir + "/index.html") << "<p>index</p>";
    std::ofstream(dir + "/notes.txt") << std::string(3000, 'n');
    return dir;
}

void set_up_once() {
    static bool done = false;
    if (done) return;
    done = true;
    using namespace Fennick;
    Log::set_enabled(false);
    config().public_folder = make_public_folder();
    config().environment = "development";
    config().max_request_body_size = 1 << 14;
    config().max_form_field_size = 1 << 12;
    declare_get("/", [](Context&) { return "home"; });
    declare_get("/users/:id/*", [](Context& c) { return "user " + std::to_string(c.request_params().url.get("id").size()); });
    declare_post("/form", [](Context& c) {
        const auto& body = c.request_params().read_body_params();
        const auto& query = c.request_params().read_query_params();
        return std::to_string(body.size() + query.size());
    });
    declare_get("/fail", [](Context& c) -> std::string { throw std::runtime_error("failed for " + c.request.target); });
    declare_before("get", "/users/:id/*", [](Context& c) { c.response.set_header("X-Seen", "yes"); });
    config().error_handlers[404] = not_found_page;
    config().build_chain();
    config().link_chain();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    set_up_once();
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto next_line = [&input] {
        const std::size_t nl = input.find('\n');
        std::string_view line = input.substr(0, nl);
        input.remove_prefix(nl == std::string_view::npos ? input.size() : nl + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        return line;
    };
    const std::string_view request_line = next_line();
    const std::size_t space = request_line.find(' ');
    if (space == std::string_view::npos || space == 0) return 0;

    HTTP::Server::MemorySink sink;
    HTTP::Server::Request request;
    request.method = std::string(request_line.substr(0, space));
    request.target = std::string(request_line.substr(space + 1));
    request.version = "HTTP/1.1";
    if (request.target.empty() || request.target[0] != '/') return 0;  // the server refuses such targets first
    for (std::string_view line = next_line(); !line.empty(); line = next_line()) {
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) return 0;
        std::string_view value = line.substr(colon + 1);
        while (value.starts_with(' ')) value.remove_prefix(1);
        request.headers.add(std::string(line.substr(0, colon)), std::string(value));
    }
    HTTP::Server::StringBodyStream body{std::string(input)};
    request.body = &body;
    {
        HTTP::Server::Response response(sink);
        HTTP::Server::Context context(request, response);
        Fennick::config().handlers.front()->call(context);
        if (!response.closed()) response.close();
    }
    if (sink.status < 100 || sink.status > 599) std::abort();
    if (sink.body.find("<zz") != std::string::npos) std::abort();
    return 0;
}
