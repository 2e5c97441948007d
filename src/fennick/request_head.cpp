#include "fennick/request_head.hpp"

#include "util/strings.hpp"

namespace Fennick {

int scan_request_head(std::string_view data, const HeadLimits& limits, std::size_t& skipped) {
    std::size_t start = 0;
    while (start < data.size() && (data[start] == '\r' || data[start] == '\n')) ++start;
    skipped = start;
    data.remove_prefix(start);
    if (data.empty()) return -1;
    std::size_t eol = data.find('\n');
    std::size_t line = eol == std::string_view::npos ? data.size() : eol;
    if (eol != std::string_view::npos && line > 0 && data[eol - 1] == '\r') --line;
    if (line > limits.max_request_line) return 414;
    if (eol == std::string_view::npos) return -1;
    std::string_view rest = data.substr(eol + 1);
    std::size_t stop;
    if (rest.starts_with("\r\n") || rest.starts_with("\n")) {
        stop = 0;  // no header lines at all
    } else {
        std::size_t end = data.find("\n\r\n", eol);
        std::size_t end2 = data.find("\n\n", eol);
        stop = std::min(end, end2);
        stop = stop == std::string_view::npos ? std::string_view::npos : stop - eol;
    }
    std::size_t block = stop == std::string_view::npos ? data.size() - eol : stop;
    if (block > limits.max_header_block + 2) return 431;
    if (stop == std::string_view::npos) return -1;
    // A header line continued on the next (obsolete line folding) is
    // refused rather than unfolded: a proxy in front may read the folded
    // line differently, as a header of its own or as none, and so frame
    // the body differently from us.
    std::string_view lines = data.substr(eol, stop + 1);
    if (lines.find("\n ") != std::string_view::npos || lines.find("\n\t") != std::string_view::npos) return 400;
    return 0;
}

int check_request_head(const HTTP::Server::Request& request) {
    if (request.method.empty() || request.target.empty()) return 400;
    // An HTTP/1.1 request names its host exactly once: with two Host lines
    // we and a proxy in front could each take a different one.
    const std::size_t hosts = request.headers.get_all("Host").size();
    if (hosts > 1 || (hosts == 0 && request.version == "HTTP/1.1")) return 400;
    if (auto te = request.headers.get("Transfer-Encoding")) {
        // Only exactly "chunked" is understood, only on HTTP/1.1, and never
        // together with a length: anything else could make us and a proxy
        // in front disagree on where the body ends.
        if (request.headers.has("Content-Length") || request.version != "HTTP/1.1") return 400;
        if (!Util::iequals_ascii(Util::trim_ascii(*te), "chunked")) return 501;
    }
    return 0;
}

}  // namespace Fennick
