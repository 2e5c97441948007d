#pragma once
// The HTTP/1.1 server under the framework: one coroutine per connection on
// the I/O threads, keep-alive, lazy request bodies ("100 Continue" on the
// first read), chunked bodies in and out, and the handler run on a pool of
// worker threads so that blocking work never holds up the I/O threads.
//
// Its own replies: 400 for malformed requests (also Transfer-Encoding with
// Content-Length, chunked bodies on HTTP/1.0, HTTP/1.1 without exactly one
// Host line, and a chunk-size line or trailer section over 60 KiB), 501 for
// a transfer coding other than chunked, 414 for request lines over 8192
// bytes, 431 for header blocks over 16384 bytes, 503 when a connection cap
// is reached or a body cannot be stored, 500 for an error escaping the
// handler. A chunk whose announced size takes the body past the limit marks
// it over the limit at once, as a declared length would. A reply that goes out before the
// request body was read to its end closes the connection, so left-over body
// bytes are never read as a request. A client that stalls past a time limit
// (head, body inactivity, idle keep-alive, quiet WebSocket) is dropped
// without a reply.
//
// No handler thread ever waits for a client to send: the request body (up
// to `max_body_size`) is read on the connection's coroutine before the
// handler runs, and WebSocket sessions run on threads of their own. A body
// over the limit is not read further; reading it in the handler then fails
// with PayloadTooLarge and the connection closes after the reply.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fennick/http.hpp"

namespace Fennick {

class SSL;

struct ServerOptions {
    std::string host = "0.0.0.0";
    std::uint16_t port = 3000;  // 0: any free port
    std::chrono::milliseconds header_timeout{30000};
    std::chrono::milliseconds body_timeout{30000};
    std::chrono::milliseconds idle_timeout{60000};
    // Average bytes a second below which a request body is dropped once
    // body_timeout has passed since it began (0: none).
    std::int32_t min_body_rate = 500;
    // Lowered to what the process's descriptor limit allows (two for each
    // connection, a few dozen kept in reserve).
    std::int32_t max_connections = 1024;
    // Connections one client address (IPv6: one /64) may hold at once; 0:
    // no such cap. Over it, as over max_connections, the answer is 503.
    std::int32_t max_connections_per_address = 0;
    std::int32_t io_threads = 1;
    // Handler threads. A handler waiting for a slow client's body holds one,
    // so there are more than cores. 0: max(16, twice the hardware threads).
    std::int32_t worker_threads = 0;
    std::size_t max_request_line = 8192;
    std::size_t max_header_block = 16384;
    std::int64_t max_body_size = 8388608;
    // A WebSocket peer that sends nothing for this long is disconnected.
    std::chrono::milliseconds websocket_idle_timeout{60000};
    std::int32_t max_websockets = 256;
    // When set, the listener speaks TLS.
    std::shared_ptr<SSL> tls;
};

// Starts up to `wanted` threads running `body`, one after another, and
// stops at the first one the system refuses (thread or memory limits),
// putting its reason in `refused`. `start` makes one thread (injected
// failures in tests); by default a std::thread. A pool made in one piece
// that failed part of the way kept the threads it had made waiting for
// ever, and the process neither served nor ended.
using ThreadStarter = std::function<std::thread(const std::function<void()>&)>;
std::vector<std::thread> start_threads(std::int32_t wanted, const std::function<void()>& body, std::string& refused,
                                       const ThreadStarter& start = {});

class HttpServer {
public:
    using Handler = std::function<void(HTTP::Server::Context&)>;

    HttpServer(ServerOptions options, Handler handler);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds and listens (backlog 128, address reuse); returns the port.
    // Fails with "Could not bind to '<address>': <reason>".
    std::uint16_t bind();
    // "host:port" of the listening socket ("[::1]:port" for IPv6).
    std::string local_address() const;
    // Serves until stop(); binds first when needed.
    void run();
    // Stops accepting; kept-alive connections end after their current
    // request. Safe from any thread (and from a signal-handling thread).
    void stop();
    bool closed() const;
    std::int32_t open_connections() const;
    // Requests whose handler is running, and WebSocket sessions.
    std::int32_t busy() const;
    // Waits until no request is in progress or `limit` has passed; whether
    // everything finished.
    bool drain(std::chrono::milliseconds limit);

    struct Impl;  // implementation detail

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace Fennick
