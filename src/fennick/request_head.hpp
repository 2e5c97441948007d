#pragma once
// Checks on a request head that the server makes before and after the HTTP
// parser has read it, kept apart from the networking code so that they can
// be tested and fuzzed on their own.
#include <cstddef>
#include <string_view>

#include "fennick/http.hpp"

namespace Fennick {

struct HeadLimits {
    std::size_t max_request_line = 8192;
    std::size_t max_header_block = 16384;
};

// Looks at the bytes received so far: 0 when a whole head is there, -1 when
// more are needed, 414 for an over-long request line, 431 for an over-large
// header block (both told as soon as they show), 400 for a whole head with a
// folded header line (one that starts with a space or a tab). Empty lines before the
// request line are skipped; `skipped` says how many bytes they took.
int scan_request_head(std::string_view data, const HeadLimits& limits, std::size_t& skipped);

// What a parsed head may not carry: 0 when it is fine, else the status to
// refuse with. Transfer-Encoding must be exactly "chunked" (else 501), never
// with Content-Length and never on HTTP/1.0 (400); an empty method or
// target, more than one Host line, or none on HTTP/1.1 is 400.
int check_request_head(const HTTP::Server::Request& request);

}  // namespace Fennick
