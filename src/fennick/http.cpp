/*
 * Builds the HTTP reply path and the request helpers behind the per-request record: reason
 * phrases, case-blind header lists, body-stream reading, and the path and query split of a request
 * target. A Response owns its output stream, which starts as a DefaultStream. Writes go through
 * output() to that stream, which buffers the body and drives the Sink through write_head,
 * write_body and finish_with. Response and DefaultStream share the closed_ and headers_written_
 * flags, so status and header setters work only until the first flush or close sends the head.
 * MemorySink records what a Sink receives, for tests.
 */
#include "fennick/http.hpp"

#include <unistd.h>

#include <cerrno>

#include "util/strings.hpp"

namespace HTTP {

// Codes not listed here, such as 306 or 599, fall to the default and get an empty phrase.
std::string_view reason_phrase(int status) {
    switch (status) {
        case 100:
            return "Continue";
        case 101:
            return "Switching Protocols";
        case 102:
            return "Processing";
        case 103:
            return "Early Hints";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 203:
            return "Non-Authoritative Information";
        case 204:
            return "No Content";
        case 205:
            return "Reset Content";
        case 206:
            return "Partial Content";
        case 207:
            return "Multi-Status";
        case 208:
            return "Already Reported";
        case 226:
            return "IM Used";
        case 300:
            return "Multiple Choices";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 305:
            return "Use Proxy";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 402:
            return "Payment Required";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 406:
            return "Not Acceptable";
        case 407:
            return "Proxy Authentication Required";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 411:
            return "Length Required";
        case 412:
            return "Precondition Failed";
        case 413:
            return "Payload Too Large";
        case 414:
            return "URI Too Long";
        case 415:
            return "Unsupported Media Type";
        case 416:
            return "Range Not Satisfiable";
        case 417:
            return "Expectation Failed";
        case 418:
            return "I'm a teapot";
        case 421:
            return "Misdirected Request";
        case 422:
            return "Unprocessable Entity";
        case 423:
            return "Locked";
        case 424:
            return "Failed Dependency";
        case 425:
            return "Too Early";
        case 426:
            return "Upgrade Required";
        case 428:
            return "Precondition Required";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 451:
            return "Unavailable For Legal Reasons";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        case 505:
            return "HTTP Version Not Supported";
        case 506:
            return "Variant Also Negotiates";
        case 507:
            return "Insufficient Storage";
        case 508:
            return "Loop Detected";
        case 510:
            return "Not Extended";
        case 511:
            return "Network Authentication Required";
        default:
            return "";
    }
}

void Headers::add(std::string name, std::string value) { items_.emplace_back(std::move(name), std::move(value)); }

// The first matching line keeps its place but takes the new name spelling and value, and later
// matches are erased. For example, [accept:a, X:1, ACCEPT:b] with set("Accept","c") becomes
// [Accept:c, X:1].
void Headers::set(std::string name, std::string value) {
    bool placed = false;
    for (auto it = items_.begin(); it != items_.end();) {
        if (Util::iequals_ascii(it->first, name)) {
            if (!placed) {
                it->first = name;
                it->second = std::move(value);
                placed = true;
                ++it;
            } else {
                it = items_.erase(it);
            }
        } else {
            ++it;
        }
    }
    // The placed flag means value is moved out at most once: in the loop or here.
    if (!placed) items_.emplace_back(std::move(name), std::move(value));
}

void Headers::remove(std::string_view name) {
    std::erase_if(items_, [&](const auto& item) { return Util::iequals_ascii(item.first, name); });
}

bool Headers::has(std::string_view name) const {
    for (const auto& item : items_)
        if (Util::iequals_ascii(item.first, name)) return true;
    return false;
}

// Values are joined with a bare ",": lines "a" and "b" give "a,b". An absent name gives nullopt,
// while a present empty value gives "".
std::optional<std::string> Headers::get(std::string_view name) const {
    std::optional<std::string> out;
    for (const auto& item : items_) {
        if (!Util::iequals_ascii(item.first, name)) continue;
        if (out) {
            *out += ',';
            *out += item.second;
        } else {
            out = item.second;
        }
    }
    return out;
}

std::vector<std::string> Headers::get_all(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& item : items_)
        if (Util::iequals_ascii(item.first, name)) out.push_back(item.second);
    return out;
}

namespace Server {

bool bodiless_status(int status) { return (status >= 100 && status < 200) || status == 204 || status == 304; }

std::optional<unsigned char> BodyStream::read_byte() {
    char c;
    if (read(&c, 1) == 0) return std::nullopt;
    return static_cast<unsigned char>(c);
}

// Bytes read before the stream runs short stay consumed when IOError is thrown.
void BodyStream::skip(std::uint64_t n) {
    char buf[8192];
    while (n > 0) {
        std::size_t got = read(buf, static_cast<std::size_t>(std::min<std::uint64_t>(n, sizeof buf)));
        if (got == 0) throw IOError("Unexpected end of body");
        n -= got;
    }
}

// At most limit + 1 bytes are ever requested, so a result longer than limit tells the caller the
// body was larger. With limit 10 and a 15-byte body, want is 11, 11 bytes arrive and the loop
// stops. With a 10-byte body, a second read of 1 byte returns 0.
std::string BodyStream::read_all(std::size_t limit) {
    std::string out;
    char buf[16384];
    while (out.size() <= limit) {
        std::size_t want = std::min(sizeof buf, limit + 1 - out.size());
        std::size_t got = read(buf, want);
        if (got == 0) break;
        out.append(buf, got);
    }
    return out;
}

std::size_t StringBodyStream::read(char* buf, std::size_t n) {
    // pos_ never passes data_.size(), so this is 0 at the end and read keeps returning 0.
    std::size_t got = std::min(n, data_.size() - pos_);
    std::copy_n(data_.data() + pos_, got, buf);
    pos_ += got;
    return got;
}

// Buffers the body; the headers go out when the buffer overflows, on an
// explicit flush, or at close (then with a Content-Length).
class Response::DefaultStream : public OutputStream {
public:
    explicit DefaultStream(Response& r) : r_(r) {}

    void write(std::string_view data) override {
        if (r_.closed_) throw IOError("Closed stream");
        // 1xx, 204 and 304 replies end with their head: a body byte would be
        // read by the client as the start of the next reply.
        if (bodiless_status(r_.status_)) return;
        // A body handed over in one write (a page, a rendered document) is
        // kept whole until the reply is closed: it then goes out with its
        // length after the handler has returned, so that a client that reads
        // slowly, or not at all, never holds the handler's thread. A body
        // written in pieces goes out a buffer at a time as it comes.
        const bool whole_so_far = buffer_.empty() && !r_.headers_written_;
        buffer_.append(data);
        if (!whole_so_far && buffer_.size() >= kBufferSize) flush();
    }

    void flush() override {
        if (r_.closed_) return;
        // The first flush fixes the head, so later set_status or set_header calls fail in
        // check_writable.
        if (!r_.headers_written_) send_head();
        if (!buffer_.empty()) {
            r_.sink_.write_body(buffer_, chunked_);
            buffer_.clear();
        }
    }

    void close() override {
        if (r_.closed_) return;
        // If no head was sent yet, the whole body is still in buffer_, so its size is the exact
        // Content-Length. A Content-Length already set by the handler is left as it is.
        if (!r_.headers_written_) {
            if (bodiless_status(r_.status_)) {
                buffer_.clear();
                r_.headers_.remove("Content-Length");
                r_.headers_.remove("Transfer-Encoding");
            } else if (!r_.headers_.has("Content-Length")) {
                r_.headers_.set("Content-Length", std::to_string(buffer_.size()));
            }
            chunked_ = false;
            r_.headers_written_ = true;
            r_.sink_.write_head(r_, false);
        }
        r_.closed_ = true;
        // The buffer is moved out and then cleared explicitly, because a moved-from string is not
        // guaranteed to be empty.
        std::string last = std::move(buffer_);
        buffer_.clear();
        // closed_ is set before this call, so a second close returns early and sends nothing
        // twice.
        r_.sink_.finish_with(last, chunked_);
    }

    void discard() { buffer_.clear(); }

    // Whether the file could be handed to the sink whole (nothing written yet).
    bool finish_with_file(int fd, std::int64_t offset, std::int64_t length) {
        // The sink can take the file only while nothing is buffered and no head has gone out.
        // Otherwise the caller falls back to writing the bytes.
        if (r_.closed_ || r_.headers_written_ || !buffer_.empty()) return false;
        r_.headers_written_ = true;
        r_.sink_.write_head(r_, false);
        // The reply is marked closed before the sink runs, so no write can follow the file. A
        // false return from the sink becomes ClientGone, because the head is already out.
        r_.closed_ = true;
        if (!r_.sink_.finish_with_file(fd, offset, length))
            throw Server::ClientGone("File could not be read while it was sent");
        return true;
    }

private:
    void send_head() {
        if (bodiless_status(r_.status_)) {
            r_.headers_.remove("Content-Length");
            r_.headers_.remove("Transfer-Encoding");
        }
        // A body is chunked only when one is allowed, no Content-Length was given, and the sink
        // accepts chunking. The Transfer-Encoding header is set before write_head so that it
        // appears in the head.
        chunked_ = !bodiless_status(r_.status_) && !r_.headers_.has("Content-Length") && r_.sink_.chunked_allowed();
        if (chunked_) r_.headers_.set("Transfer-Encoding", "chunked");
        r_.headers_written_ = true;
        r_.sink_.write_head(r_, chunked_);
    }

    Response& r_;
    std::string buffer_;
    bool chunked_ = false;
};

Response::Response(Sink& sink) : sink_(sink) {
    // The raw pointer keeps DefaultStream reachable for reset and send_file_body after
    // replace_output has moved ownership elsewhere.
    auto stream = std::make_unique<DefaultStream>(*this);
    default_stream_ = stream.get();
    output_ = std::move(stream);
}

Response::~Response() = default;

void Response::check_writable() const {
    if (closed_) throw IOError("Closed stream");
    if (headers_written_) throw IOError("Headers already sent");
}

void Response::set_status(int status) {
    check_writable();
    if (status < 100 || status > 599)
        throw std::invalid_argument("Invalid HTTP status code: " + std::to_string(status));
    status_ = status;
}

void Response::set_header(std::string name, std::string value) {
    check_writable();
    headers_.set(std::move(name), std::move(value));
}

void Response::add_header(std::string name, std::string value) {
    check_writable();
    headers_.add(std::move(name), std::move(value));
}

std::unique_ptr<OutputStream> Response::replace_output(std::unique_ptr<OutputStream> stream) {
    std::swap(stream, output_);
    return stream;
}

void Response::send_file_body(int fd, std::int64_t offset, std::int64_t length) {
    // The fast path applies only while the default stream is in place. Through a replaced stream,
    // such as a HEAD null stream, the bytes go through write() below so they can be counted.
    if (output_.get() == default_stream_ && default_stream_->finish_with_file(fd, offset, length)) return;
    char buf[32768];
    if (::lseek(fd, offset, SEEK_SET) < 0) throw IOError("Unable to seek");
    while (length > 0) {
        ssize_t n = ::read(fd, buf, static_cast<std::size_t>(std::min<std::int64_t>(length, sizeof buf)));
        // A read interrupted by a signal is retried. A read error or an early end of file ends the
        // reply with ClientGone.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw Server::ClientGone("File could not be read while it was sent");
        write(std::string_view(buf, static_cast<std::size_t>(n)));
        length -= n;
    }
    // The response is closed even if length is 0, so an empty range still finishes the reply.
    close();
}

bool Sink::finish_with_file(int fd, std::int64_t offset, std::int64_t length) {
    char buf[32768];
    if (::lseek(fd, offset, SEEK_SET) < 0) return false;
    while (length > 0) {
        ssize_t n = ::read(fd, buf, static_cast<std::size_t>(std::min<std::int64_t>(length, sizeof buf)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        // The body is sent unchunked here because the reply carries its Content-Length.
        write_body(std::string_view(buf, static_cast<std::size_t>(n)), false);
        length -= n;
    }
    finish(false);
    return true;
}

void Response::reset() {
    // Only DefaultStream's buffer is dropped, along with all headers, including any set by earlier
    // handlers. The status returns to 200.
    check_writable();
    default_stream_->discard();
    headers_.clear();
    status_ = 200;
}

std::string Request::path() const {
    std::string_view t = target;
    if (!t.starts_with('/')) {
        // Absolute form: skip scheme and authority.
        auto scheme = t.find("://");
        if (scheme != std::string_view::npos) {
            auto slash = t.find('/', scheme + 3);
            t = slash == std::string_view::npos ? std::string_view{} : t.substr(slash);
        }
    }
    auto q = t.find('?');
    if (q != std::string_view::npos) t = t.substr(0, q);
    if (Util::trim_ascii(t).empty()) return "/";
    return std::string(t);
}

std::optional<std::string> Request::query() const {
    // The "?" is searched in the whole target: "/a?" gives an empty query, while "/a" gives none.
    auto q = target.find('?');
    if (q == std::string::npos) return std::nullopt;
    return target.substr(q + 1);
}

void MemorySink::write_head(const Response& response, bool is_chunked) {
    // heads counts head writes, so a test can check that the head went out once. The headers are
    // copied as they stood at that moment.
    ++heads;
    status = response.status();
    headers = response.headers();
    chunked = is_chunked;
}

void MemorySink::write_body(std::string_view data, bool) { body.append(data); }

void MemorySink::finish(bool) { finished = true; }

}  // namespace Server
}  // namespace HTTP
