// Hostile request heads and bodies through the server's parsing path: the
// head scan with its limits, the HTTP parser with the body read in pieces as
// the connection does, the head checks, and then the static-file handler's
// readings of the target and of the Range, If-None-Match and
// Accept-Encoding headers.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>

#include "fennick/request_head.hpp"
#include "fennick/static_files.hpp"
#include "util/path.hpp"
#include "util/uri.hpp"

namespace http = boost::beast::http;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    Fennick::HeadLimits limits{512, 1024};
    std::size_t skipped = 0;
    if (Fennick::scan_request_head(input, limits, skipped) != 0) return 0;

    http::request_parser<http::buffer_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(limits.max_request_line + limits.max_header_block + 64));
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    parser.eager(false);
    boost::system::error_code ec;
    std::string_view rest = input.substr(skipped);
    std::size_t used = parser.put(boost::asio::buffer(rest.data(), rest.size()), ec);
    if (ec || !parser.is_header_done()) return 0;
    rest.remove_prefix(used);

    HTTP::Server::Request request;
    const auto& msg = parser.get();
    request.method = std::string(msg.method_string());
    request.target = std::string(msg.target());
    request.version = msg.version() >= 11 ? "HTTP/1.1" : "HTTP/1.0";
    for (const auto& field : msg) request.headers.add(std::string(field.name_string()), std::string(field.value()));
    if (Fennick::check_request_head(request) != 0) return 0;

    // The body in small pieces, as it arrives on a socket.
    char piece[7];
    std::size_t body_bytes = 0;
    while (!parser.is_done() && !rest.empty()) {
        auto& body = parser.get().body();
        body.data = piece;
        body.size = sizeof piece;
        body.more = true;
        std::size_t n = parser.put(boost::asio::buffer(rest.data(), std::min<std::size_t>(rest.size(), 5)), ec);
        if (ec == http::error::need_buffer) ec = {};
        if (ec) break;
        body_bytes += sizeof piece - parser.get().body().size;
        if (n == 0 && parser.get().body().size == sizeof piece) break;  // needs more than we have
        rest.remove_prefix(n);
    }
    (void)body_bytes;

    using namespace Fennick::StaticFiles;
    std::string decoded = Util::percent_decode(request.path());
    std::string normal = Util::normalize_path(decoded, Util::TrailingSlash::keep);
    if (normal.empty() || normal[0] != '/' || normal.find("/../") != std::string::npos || normal.ends_with("/..") ||
        normal.find("//") != std::string::npos)
        __builtin_trap();  // a path that could climb out of the public folder
    percent_encode(normal);
    content_type_for(normal);
    if (auto range = request.headers.get("Range")) {
        std::int64_t total = 0;
        for (auto [first, last] : parse_ranges(*range, 1000, 16)) {
            if (!(0 <= first && first < last && last < 1000)) __builtin_trap();
            total += last - first + 1;
        }
        if (total > 1000) __builtin_trap();
    }
    if (auto tags = request.headers.get("If-None-Match")) parse_etags(*tags);
    accepts_word(request.headers.get("Accept-Encoding"), "gzip");
    return 0;
}
