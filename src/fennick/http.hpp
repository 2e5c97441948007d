#pragma once
// The per-request record shared by the HTTP server and the framework:
// request (method, target, headers, lazily read body), response (status,
// headers, buffered or streamed output) and the framework's per-request
// extensions. Nothing here depends on the networking library; the server
// plugs in through BodyStream and Sink, and tests plug in memory versions.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "arbor/tree.hpp"

namespace Fennick {
struct Route;
struct WebSocket;
class ParamParser;
}  // namespace Fennick

namespace HTTP {

// Reason phrase of a status code ("" for codes without one).
std::string_view reason_phrase(int status);

// Stream failures on a response: "Closed stream", "Headers already sent".
class IOError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Header lines in arrival (or insertion) order, names kept as written and
// compared without regard to case.
class Headers {
public:
    void add(std::string name, std::string value);
    // Replaces every line of that name by one (at the first one's place).
    void set(std::string name, std::string value);
    void remove(std::string_view name);
    bool has(std::string_view name) const;
    // All values of a name joined with "," (none when absent).
    std::optional<std::string> get(std::string_view name) const;
    std::vector<std::string> get_all(std::string_view name) const;
    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    void clear() { items_.clear(); }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

private:
    std::vector<std::pair<std::string, std::string>> items_;
};

namespace Server {

// The client went away or stalled past a time limit while its body was read
// or its reply written; the request cannot be answered any more.
class ClientGone : public IOError {
public:
    using IOError::IOError;
};

// A readable byte stream (the request body). read returns 0 at the end.
class BodyStream {
public:
    virtual ~BodyStream() = default;
    virtual std::size_t read(char* buf, std::size_t n) = 0;
    std::optional<unsigned char> read_byte();
    // Skips n bytes; fails when the stream ends first.
    void skip(std::uint64_t n);
    // Reads everything into a string (at most `limit` bytes; returns the
    // bytes read, which may be `limit` + 1 to show there was more).
    std::string read_all(std::size_t limit);
};

// A body held in memory (tests, and bodies that are already known).
class StringBodyStream : public BodyStream {
public:
    explicit StringBodyStream(std::string data) : data_(std::move(data)) {}
    std::size_t read(char* buf, std::size_t n) override;
    std::size_t consumed() const { return pos_; }

private:
    std::string data_;
    std::size_t pos_ = 0;
};

class Response;

// Statuses whose replies never carry a body (1xx, 204, 304).
bool bodiless_status(int status);

// Where a response goes: the server's connection, or memory in tests.
class Sink {
public:
    virtual ~Sink() = default;
    // Status line and header lines. `chunked`: a chunked body follows.
    virtual void write_head(const Response& response, bool chunked) = 0;
    virtual void write_body(std::string_view data, bool chunked) = 0;
    // End of the body (the final chunk when chunked).
    virtual void finish(bool chunked) = 0;
    // The last piece of the body and its end. A server may send it after
    // the handler has returned, so that the handler never waits for a
    // client that reads slowly.
    virtual void finish_with(std::string_view data, bool chunked) {
        if (!data.empty()) write_body(data, chunked);
        finish(chunked);
    }
    // The whole body: `length` bytes of the open file `fd` from `offset`
    // (the reply has its Content-Length). A server may send them after the
    // handler has returned; the sink keeps its own descriptor. False when
    // the file could not be read (nothing of the body was sent then).
    virtual bool finish_with_file(int fd, std::int64_t offset, std::int64_t length);
    // Whether the client can take a chunked body (HTTP/1.1).
    virtual bool chunked_allowed() const { return true; }
    // Whether the client has closed its side or the connection broke, so
    // that a reply would reach nobody. Cheap: no waiting.
    virtual bool peer_gone() const { return false; }
};

// The response's output: the default stream buffers and sends through the
// sink; the HEAD handling puts a counting null stream in its place.
class OutputStream {
public:
    virtual ~OutputStream() = default;
    virtual void write(std::string_view data) = 0;
    virtual void flush() = 0;
    virtual void close() = 0;
};

class Response {
public:
    // Bodies are buffered up to this size before the headers go out and
    // the rest is streamed; a body given in one write is kept whole and
    // sent with its length once the response is closed.
    static constexpr std::size_t kBufferSize = 64 * 1024;

    explicit Response(Sink& sink);
    ~Response();
    Response(const Response&) = delete;
    Response& operator=(const Response&) = delete;

    int status() const { return status_; }
    // Fails for codes outside 100-599, which no client can read.
    void set_status(int status);
    Headers& headers() { return headers_; }
    const Headers& headers() const { return headers_; }
    // Checked header changes: fail once the headers went out.
    void set_header(std::string name, std::string value);
    void add_header(std::string name, std::string value);

    void write(std::string_view data) { output().write(data); }
    // The body from an open file, then closed: the server may send it after
    // the handler has returned, so the handler never waits for a slow
    // reader. Set Content-Length first. Through a replaced output stream
    // (HEAD) or after the headers went out, the bytes are written instead.
    void send_file_body(int fd, std::int64_t offset, std::int64_t length);
    void flush() { output().flush(); }
    void close() { output().close(); }
    bool closed() const { return closed_; }
    bool headers_written() const { return headers_written_; }
    // Whether the client has left (see Sink::peer_gone): long work for it
    // can stop.
    bool client_gone() const { return sink_.peer_gone(); }

    OutputStream& output() { return *output_; }
    // Puts a new output stream in place and returns the old one.
    std::unique_ptr<OutputStream> replace_output(std::unique_ptr<OutputStream> stream);
    // Drops buffered output and headers that were not sent yet, for a
    // fresh reply (an error page). Fails once the headers went out.
    void reset();

private:
    class DefaultStream;
    friend class DefaultStream;
    void check_writable() const;

    Sink& sink_;
    int status_ = 200;
    Headers headers_;
    bool closed_ = false;
    bool headers_written_ = false;
    DefaultStream* default_stream_ = nullptr;  // owned through output_ or by whoever replaced it
    std::unique_ptr<OutputStream> output_;
};

class Request {
public:
    std::string method = "GET";
    std::string target = "/";
    std::string version = "HTTP/1.1";
    Headers headers;
    BodyStream* body = nullptr;  // none for requests without a body
    std::string remote_address;

    // Path of the target as received (no query, not decoded); "/" when it
    // is empty or blank.
    std::string path() const;
    // The query after "?", when the target has one.
    std::optional<std::string> query() const;
};

// What a WebSocket route talks to once the handshake is done.
class WebSocketSession {
public:
    virtual ~WebSocketSession() = default;
    // The next text or binary message; none when the peer closed.
    virtual std::optional<std::string> receive() = 0;
    virtual void send(std::string_view message, bool binary = false) = 0;
    virtual void close() = 0;
};

// Offered by a server that can take a connection over to WebSocket.
class Upgrader {
public:
    virtual ~Upgrader() = default;
    // Performs the handshake for the current request; the response is then
    // taken over by the session.
    virtual std::unique_ptr<WebSocketSession> accept_websocket() = 0;
    // Performs the handshake and has `block` talk to the session. A server
    // may run the block after the handler has returned, on a thread of its
    // own, so that a quiet peer never holds a handler thread; the context
    // stays alive until the block ends. False when the server takes no
    // more sessions (nothing was sent then).
    virtual bool start_websocket(std::function<void(WebSocketSession&)> block) {
        auto session = accept_websocket();
        block(*session);
        session->close();
        return true;
    }
};

class Context {
public:
    Context(Request& request, Response& response);
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    Request& request;
    Response& response;
    Upgrader* upgrader = nullptr;

    // Framework extensions, filled on first use.
    const Arbor::Result<Fennick::Route>& route_lookup();
    void set_route_lookup(std::shared_ptr<const Arbor::Result<Fennick::Route>> lookup);
    const Arbor::Result<Fennick::WebSocket>& ws_route_lookup();
    Fennick::ParamParser& request_params();
    Fennick::ParamParser* params_if_created() { return params_.get(); }

private:
    std::shared_ptr<const Arbor::Result<Fennick::Route>> route_lookup_;
    std::unique_ptr<Arbor::Result<Fennick::WebSocket>> ws_route_lookup_;
    std::unique_ptr<Fennick::ParamParser> params_;
};

// A sink that keeps everything in memory (tests, tools).
class MemorySink : public Sink {
public:
    void write_head(const Response& response, bool chunked) override;
    void write_body(std::string_view data, bool chunked) override;
    void finish(bool chunked) override;
    bool peer_gone() const override { return gone; }

    int status = 0;
    Headers headers;
    std::string body;
    bool chunked = false;
    bool finished = false;
    int heads = 0;
    std::atomic<bool> gone{false};  // set by a test: the client has left
};

}  // namespace Server
}  // namespace HTTP
