// The only translation unit that sees the networking library.
#include <utility>  // must precede the Asio headers with this compiler and library version

#include "fennick/server.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <new>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <openssl/ssl.h>

#include "fennick/client_network.hpp"
#include "fennick/exceptions.hpp"
#include "fennick/log.hpp"
#include "fennick/params.hpp"
#include "fennick/request_head.hpp"
#include "fennick/tls.hpp"
#include "util/file.hpp"
#include "util/strings.hpp"

namespace Fennick {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;
template <typename T = void>
using awaitable = asio::awaitable<T>;

namespace {

// `body_text`: the body, instead of the status line's words.
std::string simple_reply(int status, bool close = true, std::string_view body_text = {}) {
    std::string body = body_text.empty() ? std::to_string(status) + " " + std::string(HTTP::reason_phrase(status)) + "\n"
                                         : std::string(body_text);
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(HTTP::reason_phrase(status)) +
                      "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    // Refusals for want of room (connections, temporary files) pass: the
    // client is told when to come back rather than to give up.
    if (status == 503) out += "Retry-After: 10\r\n";
    if (close) out += "Connection: close\r\n";
    return out + "\r\n" + body;
}

bool has_token(const std::string& list, std::string_view token) {
    for (auto part : Util::split(list, ','))
        if (Util::iequals_ascii(Util::trim_ascii(part), token)) return true;
    return false;
}

// An unnamed temporary file under TMPDIR (where the operator put room for
// uploads; the C library's own would always be in /tmp), open for reading
// and writing.
std::FILE* anonymous_temp_file() {
    auto named = TempFile::create();
    ::unlink(named->path().c_str());
    int fd = ::fcntl(named->fd(), F_DUPFD_CLOEXEC, 0);
    std::FILE* file = fd < 0 ? nullptr : ::fdopen(fd, "w+b");
    if (!file) {
        if (fd >= 0) ::close(fd);
        throw std::runtime_error("Cannot create a temporary file for the request body");
    }
    return file;
}

// The connections the process can hold. Each may need a second descriptor
// (a request body kept in a file, a file being sent), and the process keeps
// some of its own (the log, the listening socket, worker processes); past
// its descriptor limit it could accept nobody, not even to refuse them. The
// soft limit is raised to the hard one first.
std::int32_t connection_cap(std::int32_t wanted) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return wanted;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    if (limit.rlim_cur == RLIM_INFINITY) return wanted;
    constexpr rlim_t kReserved = 64;
    const rlim_t room = limit.rlim_cur > kReserved + 2 ? (limit.rlim_cur - kReserved) / 2 : 1;
    return static_cast<std::int32_t>(std::min<rlim_t>(static_cast<rlim_t>(std::max(wanted, 1)), room));
}

// Reply bytes a connection's kernel holds unsent before writing waits for
// the client; writing goes on once less than half of it is left.
constexpr int kUnsentLowWater = 128 * 1024;

// Failures of accept that repeat until a descriptor or memory is freed.
bool out_of_resources(const error_code& ec) {
    namespace errc = boost::system::errc;
    return ec == errc::too_many_files_open || ec == errc::too_many_files_open_in_system ||
           ec == errc::not_enough_memory || ec == errc::no_buffer_space;
}

}  // namespace

// The request body, read whole by the connection before the handler runs:
// in memory up to kMemoryLimit, beyond that in an unnamed temporary file, so
// that many large uploads at once do not exhaust memory.
class BufferedBody : public HTTP::Server::BodyStream {
public:
    static constexpr std::size_t kMemoryLimit = 256 * 1024;

    ~BufferedBody() override {
        if (spill_) std::fclose(spill_);
    }

    void append(const char* data, std::size_t n) {
        if (!spill_ && memory_.size() + n > kMemoryLimit) {
            spill_ = anonymous_temp_file();
            write_spill(memory_.data(), memory_.size());
            memory_.clear();
            memory_.shrink_to_fit();
        }
        if (spill_)
            write_spill(data, n);
        else
            memory_.append(data, n);
        size_ += n;
    }
    void finish() {
        if (!spill_) return;
        // What the file's buffer still holds may not fit on the disk either.
        if (std::fflush(spill_) != 0) throw_write_error();
        std::rewind(spill_);
    }
    std::uint64_t size() const { return size_; }
    // Reads then fail with PayloadTooLarge: the body was not read to its end.
    void mark_over_limit() { over_limit_ = true; }
    // Reads then fail with Exceptions::BodyNotStored and `why` as its cause.
    void mark_not_stored(std::exception_ptr why) { not_stored_ = std::move(why); }

    std::size_t read(char* buf, std::size_t n) override {
        if (over_limit_) throw Exceptions::PayloadTooLarge();
        if (not_stored_) throw Exceptions::BodyNotStored(not_stored_);
        if (spill_) return std::fread(buf, 1, n, spill_);
        std::size_t got = std::min(n, memory_.size() - pos_);
        std::copy_n(memory_.data() + pos_, got, buf);
        pos_ += got;
        return got;
    }

private:
    void write_spill(const char* data, std::size_t n) {
        if (std::fwrite(data, 1, n, spill_) != n) throw_write_error();
    }
    // With the system's reason, so that a full disk is known as one.
    [[noreturn]] static void throw_write_error() {
        throw std::system_error(errno, std::generic_category(), "Cannot write the request body to a temporary file");
    }

    std::string memory_;
    std::size_t pos_ = 0;
    std::FILE* spill_ = nullptr;
    std::uint64_t size_ = 0;
    bool over_limit_ = false;
    std::exception_ptr not_stored_;
};

struct ConnectionBase {
    virtual ~ConnectionBase() = default;
    // Ends a connection that waits for its next request, or a WebSocket.
    virtual void cancel_quiet() = 0;
    // Ends the connection if it still waits for a request head (its first,
    // its next, or the rest of one that is arriving).
    virtual void shed() = 0;

    // Since when the connection has waited for a request head (steady clock
    // ticks; 0 while it reads a body, runs a handler or writes a reply).
    std::atomic<std::int64_t> quiet_since{0};
    std::atomic<bool> shedding{false};  // picked to make room during this wait
};

// Marks a connection as waiting for a request head while it lives.
struct QuietSpan {
    ConnectionBase& c;
    explicit QuietSpan(ConnectionBase& conn) : c(conn) {
        c.shedding = false;
        c.quiet_since = std::max<std::int64_t>(1, std::chrono::steady_clock::now().time_since_epoch().count());
    }
    ~QuietSpan() { c.quiet_since = 0; }
    QuietSpan(const QuietSpan&) = delete;
    QuietSpan& operator=(const QuietSpan&) = delete;
};

struct HttpServer::Impl {
    ServerOptions options;
    HttpServer::Handler handler;
    asio::io_context ioc;
    // Handler jobs run on threads of their own, apart from the I/O loop.
    struct Workers {
        asio::io_context jobs;
        asio::executor_work_guard<asio::io_context::executor_type> guard{jobs.get_executor()};
        std::vector<std::thread> threads;
        Workers() = default;
        Workers(const Workers&) = delete;
        Workers& operator=(const Workers&) = delete;
        ~Workers() { join(); }
        // The threads end once the jobs given to them are done.
        void join() {
            guard.reset();
            for (std::thread& t : threads)
                if (t.joinable()) t.join();
        }
    } workers;
    std::optional<asio::ssl::context> tls;
    tcp::acceptor acceptor{ioc};
    std::atomic<bool> closed{false};
    std::atomic<std::int32_t> connections{0};
    std::atomic<std::int32_t> busy{0};
    std::atomic<std::int32_t> websockets{0};
    std::mutex live_mutex;
    std::set<ConnectionBase*> live;
    // Open connections by client address, when they are capped.
    std::mutex per_address_mutex;
    std::unordered_map<std::string, std::int32_t> per_address;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard;

    Impl(ServerOptions o, HttpServer::Handler h) : options(std::move(o)), handler(std::move(h)) {
        options.max_connections = connection_cap(options.max_connections);
        if (options.tls) {
            // The context stays owned by the SSL object; asio takes a reference of its own.
            SSL_CTX_up_ref(options.tls->native());
            tls.emplace(options.tls->native());
        }
        const std::int32_t wanted =
            options.worker_threads > 0 ? options.worker_threads
                                       : std::max(16, 2 * static_cast<int>(std::thread::hardware_concurrency()));
        std::string refused;
        workers.threads = start_threads(wanted, [this] { run_jobs(); }, refused);
        if (workers.threads.empty()) throw std::runtime_error("Could not start a handler thread: " + refused);
        if (static_cast<std::int32_t>(workers.threads.size()) < wanted)
            Log::write(Log::Severity::Warn, "http.server",
                       "Serving with " + std::to_string(workers.threads.size()) + " of the " +
                           std::to_string(wanted) + " handler threads wanted: the system refused more (" + refused +
                           ")");
    }

    awaitable<void> accept_loop();
    // Takes one connection in; false once the server is closed.
    awaitable<bool> accept_one();

    // A handler thread's loop. An exception that escapes a handler job ends
    // that job only, not the thread and with it the program.
    void run_jobs() {
        for (;;) {
            try {
                workers.jobs.run();
                return;
            } catch (const std::exception& e) {
                Log::write(Log::Severity::Error, "http.server", std::string("Error in a handler thread: ") + e.what());
            }
        }
    }

    // At the connection cap, the connection that has waited longest for a
    // request head makes room for a new one: clients that open connections
    // and send nothing, or a head a byte at a time, cannot keep everybody
    // else out. False when every connection is busy with a request.
    bool shed_quietest() {
        std::lock_guard<std::mutex> lock(live_mutex);
        ConnectionBase* oldest = nullptr;
        std::int64_t oldest_since = 0;
        for (ConnectionBase* c : live) {
            const std::int64_t since = c->quiet_since.load();
            if (since == 0 || c->shedding) continue;
            if (!oldest || since < oldest_since) {
                oldest = c;
                oldest_since = since;
            }
        }
        if (!oldest) return false;
        oldest->shedding = true;
        oldest->shed();
        return true;
    }

    // Counts a new connection of `client` against the per-address cap;
    // false when it is over.
    bool admit(const std::string& client) {
        if (options.max_connections_per_address <= 0) return true;
        std::lock_guard<std::mutex> lock(per_address_mutex);
        std::int32_t& open = per_address[client];
        if (open >= options.max_connections_per_address) return false;
        ++open;
        return true;
    }
    void release(const std::string& client) {
        if (options.max_connections_per_address <= 0) return;
        std::lock_guard<std::mutex> lock(per_address_mutex);
        auto it = per_address.find(client);
        if (it != per_address.end() && --it->second <= 0) per_address.erase(it);
    }
};

namespace {

// The key a client's connections are counted under: its IPv4 address, or
// the /64 network of an IPv6 address (one host usually has a whole /64).
std::string client_key(const tcp::socket& socket) {
    error_code ec;
    auto endpoint = socket.remote_endpoint(ec);
    if (ec) return "";
    return client_network(endpoint.address().to_string());
}

// Closing a socket that still has unread input makes the kernel reset the
// connection, and a client still sending its request (the reply refused it)
// may then lose the reply before reading it. So what the client still sends
// is read and dropped until it closes its side, for `limit` and `most`
// bytes at most.
awaitable<void> drop_unread_input(beast::tcp_stream& stream, std::chrono::steady_clock::duration limit,
                                  std::size_t most) {
    std::array<char, 16384> sink;
    std::size_t dropped = 0;
    stream.expires_after(limit);
    while (dropped < most) {
        error_code ec;
        const std::size_t n =
            co_await stream.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) break;
        dropped += n;
    }
}

// Refusals still reading what their clients send (see above); past this
// many, a refused socket is closed at once.
std::atomic<std::int32_t> lingering_refusals{0};
constexpr std::int32_t kMaxLingeringRefusals = 64;

// A short refusal instead of a silent drop, its client's input dropped for
// a moment (a second, 256 KiB at most) after the reply.
awaitable<void> refuse(beast::tcp_stream stream) {
    const std::string reply = simple_reply(503);
    error_code ec, ignored;
    co_await asio::async_write(stream, asio::buffer(reply), asio::redirect_error(asio::use_awaitable, ec));
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    struct Lingering {
        const bool allowed = lingering_refusals.fetch_add(1) < kMaxLingeringRefusals;
        ~Lingering() { lingering_refusals.fetch_sub(1); }
    } lingering;
    if (!ec && lingering.allowed) co_await drop_unread_input(stream, std::chrono::seconds(1), 256u << 10);
    stream.socket().close(ignored);
}

void refuse_connection(tcp::socket socket) {
    auto executor = socket.get_executor();
    asio::co_spawn(executor, refuse(beast::tcp_stream(std::move(socket))), asio::detached);
}

}  // namespace

template <typename Stream>
constexpr bool kIsTls = !std::is_same_v<Stream, beast::tcp_stream>;

// One client connection; its coroutine owns the socket. While the handler
// runs on a worker thread the coroutine waits, and the handler's reply
// writes are carried out on the connection's strand.
template <typename Stream>
struct Connection : ConnectionBase, HTTP::Server::Sink, HTTP::Server::Upgrader {
    HttpServer::Impl& server;
    Stream stream;
    beast::flat_buffer buffer;
    std::optional<http::request_parser<http::buffer_body>> parser;
    bool keep_alive = true;
    bool close_after = false;  // decided when the reply's head goes out
    bool refused_early = false;  // answered before the request was read whole
    bool is_head = false;
    bool http11 = true;
    bool dead = false;              // the socket cannot be used any more
    bool upgraded = false;          // taken over by a WebSocket session
    bool sent = false;              // bytes of the current request's reply have gone out
    bool answer_short_of_memory = false;  // the handler's thread could not answer: 503 from here
    std::atomic<bool> idle{false};  // waiting for the next request
    std::string pending;            // head not yet sent
    std::unique_ptr<beast::websocket::stream<Stream&>> ws;
    // A reply body to send from a file once the handler has returned.
    std::optional<Util::FileDescriptor> file_body;
    std::int64_t file_offset = 0;
    std::int64_t file_length = 0;
    // A WebSocket block waiting to run once the handler has returned.
    std::function<void(HTTP::Server::WebSocketSession&)> ws_block;

    template <typename... Args>
    Connection(HttpServer::Impl& s, Args&&... args) : server(s), stream(std::forward<Args>(args)...) {
        std::lock_guard<std::mutex> lock(server.live_mutex);
        server.live.insert(this);
    }
    ~Connection() override {
        server.release(client);
        std::lock_guard<std::mutex> lock(server.live_mutex);
        server.live.erase(this);
        server.connections.fetch_sub(1);
    }

    std::string client;  // counted under this key against the per-address cap

    beast::tcp_stream& tcp() { return beast::get_lowest_layer(stream); }

    void cancel_quiet() override {
        asio::post(stream.get_executor(), [this] {
            std::lock_guard<std::mutex> lock(server.live_mutex);
            if (!server.live.count(this)) return;
            if (idle) tcp().cancel();
            if (upgraded) tcp().socket().close();
        });
    }

    void shed() override {
        asio::post(stream.get_executor(), [this] {
            std::lock_guard<std::mutex> lock(server.live_mutex);
            if (!server.live.count(this)) return;
            // A head that came meanwhile is served: the server is then over
            // its cap by one until a connection ends.
            if (quiet_since.load() != 0) tcp().cancel();
        });
    }

    // Runs `op` (a coroutine factory) on the strand and waits for it; for
    // the handler's thread only.
    template <typename T, typename F>
    T on_strand(F op) {
        // Shared, so the strand's side may finish with it after the waiting
        // thread has moved on.
        auto promise = std::make_shared<std::promise<T>>();
        auto future = promise->get_future();
        asio::co_spawn(
            stream.get_executor(),
            [promise, &op]() -> awaitable<void> {
                try {
                    if constexpr (std::is_void_v<T>) {
                        co_await op();
                        promise->set_value();
                    } else {
                        promise->set_value(co_await op());
                    }
                } catch (...) {
                    promise->set_exception(std::current_exception());
                }
            },
            asio::detached);
        return future.get();
    }

    // Time this connection has spent waiting for its client to take reply
    // bytes, and the bytes it took.
    std::chrono::steady_clock::duration write_waited{};
    std::uint64_t write_taken = 0;

    // The time by which the client must next have taken some of the reply:
    // within the body timeout, and, once the client has kept us waiting that
    // long in all, no later than the slowest allowed average rate permits.
    // Only waiting on the client counts, not a handler that produces slowly.
    std::chrono::steady_clock::time_point write_deadline(std::chrono::steady_clock::time_point now) const {
        const auto& o = server.options;
        auto deadline = now + o.body_timeout;
        if (o.min_body_rate > 0) {
            const auto earned = std::chrono::milliseconds(static_cast<std::int64_t>(
                std::min<std::uint64_t>(write_taken, std::uint64_t(1) << 40) * 1000 /
                static_cast<std::uint64_t>(o.min_body_rate)));
            deadline = std::min(deadline, now + o.body_timeout + earned - write_waited);
        }
        return deadline;
    }

    // Writes `left`, counting the wait. The client is judged by its
    // progress: each write returns as soon as the kernel has taken some
    // bytes, which (with the small unsent threshold set on every socket,
    // kUnsentLowWater) is as soon as the client has taken some of what was
    // queued, so the deadline runs from the last time it did. (Waiting for a
    // full piece, or for a large send buffer to drain by a third before the
    // kernel reports room, counted a slow but steady reader as stalled.)
    awaitable<error_code> write_piece(asio::const_buffer left) {
        error_code ec;
        while (left.size() > 0 && !ec) {
            const auto began = std::chrono::steady_clock::now();
            tcp().expires_at(write_deadline(began));
            const std::size_t wrote =
                co_await stream.async_write_some(left, asio::redirect_error(asio::use_awaitable, ec));
            write_waited += std::chrono::steady_clock::now() - began;
            write_taken += wrote;
            left += wrote;
        }
        co_return ec;
    }

    // Writes `data` within the write deadlines: a slow reader that keeps
    // taking bytes gets the whole reply however long it is, and one that
    // stops taking them, or takes them too slowly on average, is dropped.
    awaitable<error_code> write_paced(std::string_view data) { return write_piece(asio::buffer(data)); }

    awaitable<void> write_raw(std::string data) {
        sent = true;
        error_code ec = co_await write_paced(data);
        if (ec) {
            dead = true;
            throw HTTP::Server::ClientGone("Client gone: " + ec.message());
        }
    }

    // The time by which the next piece of a request body must arrive: within
    // the body timeout, and, once that much time has passed since the body
    // began, no later than the slowest allowed average rate permits.
    std::chrono::steady_clock::time_point body_read_deadline(std::chrono::steady_clock::time_point started,
                                                             std::uint64_t received) const {
        const auto& o = server.options;
        auto deadline = std::chrono::steady_clock::now() + o.body_timeout;
        if (o.min_body_rate > 0) {
            const auto earned = std::chrono::milliseconds(
                static_cast<std::int64_t>(std::min<std::uint64_t>(received, std::uint64_t(1) << 40) * 1000 /
                                          static_cast<std::uint64_t>(o.min_body_rate)));
            deadline = std::min(deadline, started + o.body_timeout + earned);
        }
        return deadline;
    }

    // A chunk that would take the body past the limit is refused by its size
    // line, before a client can make us wait for its bytes. (The parser
    // keeps a reference: it lives as long as the connection.)
    struct ChunkLimit {
        std::uint64_t limit = 0;
        std::uint64_t announced = 0;
        void operator()(std::uint64_t size, beast::string_view, error_code& ec) {
            if (size > limit - announced)
                ec = http::error::body_limit;
            else
                announced += size;
        }
    } chunk_limit;

    // Bytes of the stream held at once while a body is read. A chunk-size
    // line with its extensions, and the trailer section, must fit: neither
    // can grow without bound, and no trailer field reaches the length at
    // which the parser stops with an exception instead of an error code.
    static constexpr std::size_t kBodyStreamWindow = 60 * 1024;

    // Reads the request body on the coroutine. 0 when the handler may run
    // (the body complete, or marked over the limit), -1 to just close, or a
    // status to refuse with.
    awaitable<int> read_body(BufferedBody& body, bool expects_continue) {
        if (parser->is_done()) co_return 0;
        const std::uint64_t limit = static_cast<std::uint64_t>(std::max<std::int64_t>(server.options.max_body_size, 0));
        if (auto declared = parser->content_length(); declared && *declared > limit) {
            body.mark_over_limit();  // refused without reading it, and no 100 Continue
            co_return 0;
        }
        chunk_limit = ChunkLimit{limit, 0};
        parser->on_chunk_header(chunk_limit);
        buffer.max_size(std::max(kBodyStreamWindow, buffer.size()));
        struct WindowReset {
            beast::flat_buffer& b;
            ~WindowReset() { b.max_size(std::numeric_limits<std::size_t>::max()); }
        } window_reset{buffer};
        if (expects_continue) {
            error_code ec;
            std::string line = "HTTP/1.1 100 Continue\r\n\r\n";
            tcp().expires_after(server.options.body_timeout);
            co_await asio::async_write(stream, asio::buffer(line), asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return -1;
        }
        std::vector<char> chunk(65536);
        const auto started = std::chrono::steady_clock::now();
        while (!parser->is_done()) {
            auto& b = parser->get().body();
            b.data = chunk.data();
            b.size = chunk.size();
            b.more = true;
            error_code ec;
            tcp().expires_at(body_read_deadline(started, body.size()));
            co_await http::async_read_some(stream, buffer, *parser, asio::redirect_error(asio::use_awaitable, ec));
            std::size_t got = chunk.size() - parser->get().body().size;
            if (ec == http::error::need_buffer) ec = {};
            if (ec == http::error::body_limit) {
                body.mark_over_limit();
                co_return 0;
            }
            if (ec) {
                if (ec == beast::error::timeout || ec == http::error::partial_message || ec == asio::error::eof ||
                    ec == asio::error::connection_reset || ec == asio::error::operation_aborted ||
                    ec == asio::ssl::error::stream_truncated)
                    co_return -1;
                co_return 400;
            }
            if (body.size() + got > limit) {
                body.mark_over_limit();
                co_return 0;
            }
            if (!store(body, [&] { body.append(chunk.data(), got); })) co_return 0;
        }
        store(body, [&] { body.finish(); });
        co_return 0;
    }

    // No room for the body (no temporary file, a full disk): the rest is not
    // read, and the handler hears of it when it reads the body, so that it
    // can tell its client in its own words; the server goes on.
    template <typename Step>
    static bool store(BufferedBody& body, Step step) {
        try {
            step();
            return true;
        } catch (const std::exception& e) {
            Log::write(Log::Severity::Error, "http.server", std::string("Request body not stored: ") + e.what());
            body.mark_not_stored(std::current_exception());
            return false;
        }
    }

    // ---- Sink: the reply.
    bool chunked_allowed() const override { return http11; }

    // The peer's end of the stream or a broken connection, without reading:
    // the request was read whole, so nothing more is expected of a client
    // that still waits for its reply.
    bool peer_gone() const override {
        if (dead) return true;
        auto& socket = beast::get_lowest_layer(const_cast<Connection*>(this)->stream).socket();
        pollfd p{socket.native_handle(), POLLRDHUP, 0};
        return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
    }

    void write_head(const HTTP::Server::Response& r, bool chunked) override {
        if (upgraded) return;
        // A reply before the body was read to its end leaves bytes that must
        // not be read as the next request.
        if (!parser->is_done() || server.closed.load() ||
            (!chunked && !http11 && !HTTP::Server::bodiless_status(r.status()) && !r.headers().has("Content-Length")))
            close_after = true;
        if (auto c = r.headers().get("Connection"); c && has_token(*c, "close")) close_after = true;
        if (!keep_alive) close_after = true;
        std::string head =
            "HTTP/1.1 " + std::to_string(r.status()) + " " + std::string(HTTP::reason_phrase(r.status())) + "\r\n";
        for (const auto& [name, value] : r.headers()) {
            if (Util::iequals_ascii(name, "Connection")) continue;
            // Header text never splits the reply (no CR or LF from a handler).
            if (name.find_first_of("\r\n") != std::string::npos || value.find_first_of("\r\n") != std::string::npos)
                continue;
            head += name;
            head += ": ";
            head += value;
            head += "\r\n";
        }
        if (close_after)
            head += "Connection: close\r\n";
        else if (!http11)
            head += "Connection: keep-alive\r\n";
        head += "\r\n";
        pending = std::move(head);
    }

    void write_body(std::string_view data, bool chunked) override {
        if (upgraded) return;
        std::string out = std::move(pending);
        pending.clear();
        if (!is_head && !data.empty()) {
            if (chunked) {
                char size[32];
                std::snprintf(size, sizeof size, "%zx\r\n", data.size());
                out += size;
                out.append(data);
                out += "\r\n";
            } else {
                out.append(data);
            }
        }
        if (!out.empty()) on_strand<void>([&]() -> awaitable<void> { co_await write_raw(std::move(out)); });
    }

    void finish(bool chunked) override {
        if (upgraded) return;
        std::string out = std::move(pending);
        pending.clear();
        if (chunked && !is_head) out += "0\r\n\r\n";
        if (!out.empty()) on_strand<void>([&]() -> awaitable<void> { co_await write_raw(std::move(out)); });
    }

    // The reply's end is written by the connection's coroutine once the
    // handler has returned.
    void finish_with(std::string_view data, bool chunked) override {
        if (upgraded) return;
        if (!is_head && !data.empty()) {
            if (chunked) {
                char size[32];
                std::snprintf(size, sizeof size, "%zx\r\n", data.size());
                pending += size;
                pending.append(data);
                pending += "\r\n";
            } else {
                pending.append(data);
            }
        }
        if (chunked && !is_head) pending += "0\r\n\r\n";
    }

    // A file body, sent by the coroutine after the handler has returned.
    bool finish_with_file(int fd, std::int64_t offset, std::int64_t length) override {
        if (upgraded || is_head) return true;
        if (length <= static_cast<std::int64_t>(HTTP::Server::Response::kBufferSize)) {
            // Small: read now and sent with the head in one write.
            std::size_t at = pending.size();
            pending.resize(at + static_cast<std::size_t>(length));
            if (::lseek(fd, offset, SEEK_SET) < 0) return false;
            std::size_t got = 0;
            while (got < static_cast<std::size_t>(length)) {
                ssize_t n = ::read(fd, pending.data() + at + got, static_cast<std::size_t>(length) - got);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) return false;
                got += static_cast<std::size_t>(n);
            }
            return true;
        }
        int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (copy < 0) return false;
        file_body.emplace(copy);
        file_offset = offset;
        file_length = length;
        return true;
    }

    awaitable<void> send_file_body() {
        const int file = file_body->get();
        std::vector<char> piece(32768);
        std::int64_t left = file_length;
        if (::lseek(file, file_offset, SEEK_SET) < 0) left = -1;
        while (left > 0) {
            ssize_t n =
                ::read(file, piece.data(),
                       static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(piece.size()))));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;  // the file shrank: the reply cannot be completed
            if (co_await write_piece(asio::buffer(piece.data(), static_cast<std::size_t>(n))))
                break;
            left -= n;
        }
        if (left != 0) dead = true;
    }

    // ---- Upgrader
    struct Session : HTTP::Server::WebSocketSession {
        Connection& c;
        explicit Session(Connection& conn) : c(conn) {}
        std::optional<std::string> receive() override {
            return c.template on_strand<std::optional<std::string>>([&]() -> awaitable<std::optional<std::string>> {
                beast::flat_buffer b;
                b.max_size(static_cast<std::size_t>(std::max<std::int64_t>(c.server.options.max_body_size, 1)));
                error_code ec;
                co_await c.ws->async_read(b, asio::redirect_error(asio::use_awaitable, ec));
                if (ec) co_return std::nullopt;
                co_return beast::buffers_to_string(b.data());
            });
        }
        void send(std::string_view message, bool binary) override {
            c.template on_strand<void>([&]() -> awaitable<void> {
                c.ws->binary(binary);
                error_code ec;
                co_await c.ws->async_write(asio::buffer(message), asio::redirect_error(asio::use_awaitable, ec));
                if (ec) throw HTTP::Server::ClientGone("WebSocket closed: " + ec.message());
            });
        }
        void close() override {
            c.template on_strand<void>([&]() -> awaitable<void> {
                error_code ec;
                if (c.ws->is_open())
                    co_await c.ws->async_close(beast::websocket::close_code::normal,
                                               asio::redirect_error(asio::use_awaitable, ec));
            });
        }
    };

    std::unique_ptr<HTTP::Server::WebSocketSession> accept_websocket() override {
        on_strand<void>([&]() -> awaitable<void> {
            tcp().expires_never();
            ws = std::make_unique<beast::websocket::stream<Stream&>>(stream);
            beast::websocket::stream_base::timeout limits{};
            limits.handshake_timeout = server.options.header_timeout;
            limits.idle_timeout = server.options.websocket_idle_timeout;
            limits.keep_alive_pings = false;
            ws->set_option(limits);
            ws->read_message_max(static_cast<std::uint64_t>(std::max<std::int64_t>(server.options.max_body_size, 1)));
            error_code ec;
            co_await ws->async_accept(parser->get(), asio::redirect_error(asio::use_awaitable, ec));
            if (ec) {
                dead = true;
                throw HTTP::Server::ClientGone("WebSocket handshake failed: " + ec.message());
            }
        });
        upgraded = true;
        close_after = true;
        return std::make_unique<Session>(*this);
    }

    bool start_websocket(std::function<void(HTTP::Server::WebSocketSession&)> block) override {
        if (server.websockets.fetch_add(1) >= server.options.max_websockets) {
            server.websockets.fetch_sub(1);
            return false;
        }
        try {
            accept_websocket();
        } catch (...) {
            server.websockets.fetch_sub(1);
            throw;
        }
        ws_block = std::move(block);
        return true;
    }

    // ---- the connection's coroutine
    awaitable<void> send_and_close(int status, std::string_view body = {}) {
        refused_early = true;
        sent = true;
        error_code ec;
        tcp().expires_after(std::chrono::seconds(5));
        std::string reply = simple_reply(status, true, body);
        co_await asio::async_write(stream, asio::buffer(reply), asio::redirect_error(asio::use_awaitable, ec));
        tcp().socket().shutdown(tcp::socket::shutdown_send, ec);
    }

    // Reads until the end of the request head; 0 when the head is complete,
    // else the status to refuse with (-1: just close).
    awaitable<int> read_head(bool first) {
        const auto& o = server.options;
        QuietSpan quiet(*this);
        if (buffer.size() == 0) {
            idle = !first;
            if (server.closed.load()) co_return -1;
            tcp().expires_after(first ? o.header_timeout : o.idle_timeout);
            error_code ec;
            std::size_t n =
                co_await stream.async_read_some(buffer.prepare(16384), asio::redirect_error(asio::use_awaitable, ec));
            idle = false;
            if (ec) co_return -1;
            buffer.commit(n);
        }
        tcp().expires_after(o.header_timeout);
        HeadLimits limits{o.max_request_line, o.max_header_block};
        while (true) {
            std::string_view data(static_cast<const char*>(buffer.data().data()), buffer.size());
            std::size_t skipped = 0;
            int scan = scan_request_head(data, limits, skipped);
            if (scan >= 0) co_return scan;
            // Empty lines before a request line are dropped as they come.
            if (skipped == data.size()) buffer.consume(skipped);
            error_code ec;
            std::size_t n =
                co_await stream.async_read_some(buffer.prepare(16384), asio::redirect_error(asio::use_awaitable, ec));
            // A stalled head is dropped (the stream has closed the socket).
            if (ec) co_return -1;
            buffer.commit(n);
        }
    }

    // Serves the connection. An allocation failure on the way (reading a
    // request, or answering one whose handler could not) is answered 503
    // when no reply has begun, and the connection ends; the server goes on.
    awaitable<void> run() {
        bool out_of_memory = false;
        try {
            co_await serve();
        } catch (const std::bad_alloc&) {
            out_of_memory = true;
        }
        if (!out_of_memory) co_return;
        Log::write(Log::Severity::Error, "http.server", "Out of memory while serving a connection");
        error_code ec;
        if (!dead && !upgraded && !sent) {
            pending.clear();
            co_await send_and_close(503, Exceptions::SHORT_OF_MEMORY_REPLY);
            co_await drop_unread_input(tcp(), std::chrono::seconds(2), 8u << 20);
        }
        tcp().socket().close(ec);
    }

    awaitable<void> serve() {
        if constexpr (kIsTls<Stream>) {
            error_code ec;
            tcp().expires_after(server.options.header_timeout);
            QuietSpan quiet(*this);
            co_await stream.async_handshake(asio::ssl::stream_base::server,
                                            asio::redirect_error(asio::use_awaitable, ec));
            if (ec) {
                tcp().socket().close(ec);
                co_return;
            }
        }
        bool first = true;
        while (!dead) {
            int refused = co_await read_head(first);
            first = false;
            if (refused < 0) break;
            if (refused > 0) {
                co_await send_and_close(refused);
                break;
            }
            parser.emplace();
            parser->header_limit(
                static_cast<std::uint32_t>(server.options.max_request_line + server.options.max_header_block + 64));
            parser->body_limit(std::numeric_limits<std::uint64_t>::max());
            parser->eager(false);
            error_code ec;
            std::size_t used = parser->put(buffer.data(), ec);
            if (ec || !parser->is_header_done()) {
                co_await send_and_close(400);
                break;
            }
            buffer.consume(used);

            auto& msg = parser->get();
            HTTP::Server::Request request;
            request.method = std::string(msg.method_string());
            request.target = std::string(msg.target());
            http11 = msg.version() >= 11;
            request.version = msg.version() >= 11 ? "HTTP/1.1" : "HTTP/1.0";
            for (const auto& field : msg)
                request.headers.add(std::string(field.name_string()), std::string(field.value()));
            if (int refused_head = check_request_head(request)) {
                co_await send_and_close(refused_head);
                break;
            }
            keep_alive = msg.keep_alive();
            auto expect = request.headers.get("Expect");
            bool expects_continue = http11 && expect && Util::iequals_ascii(Util::trim_ascii(*expect), "100-continue");
            close_after = false;
            is_head = request.method == "HEAD";
            pending.clear();
            sent = false;

            BufferedBody body;
            int body_state = co_await read_body(body, expects_continue);
            if (body_state < 0) break;
            if (body_state > 0) {
                co_await send_and_close(body_state);
                break;
            }
            request.body = parser->is_done() && body.size() == 0 ? nullptr : &body;
            error_code rec;
            auto remote = tcp().socket().remote_endpoint(rec);
            if (!rec) request.remote_address = remote.address().to_string();

            HTTP::Server::Response response(*this);
            HTTP::Server::Context context(request, response);
            context.upgrader = this;

            co_await run_handler(context);
            if (answer_short_of_memory) throw std::bad_alloc();
            if (!dead && !upgraded && !pending.empty()) {
                std::string tail = std::move(pending);
                pending.clear();
                if (co_await write_paced(tail)) dead = true;
            }
            if (file_body && !dead) co_await send_file_body();
            file_body.reset();
            if (dead || upgraded || close_after || !parser->is_done() || server.closed.load()) break;
        }
        error_code ec;
        if (!dead && !upgraded) {
            tcp().socket().shutdown(tcp::socket::shutdown_send, ec);
            if (refused_early || (parser && !parser->is_done()))
                co_await drop_unread_input(tcp(), std::chrono::seconds(2), 8u << 20);
        }
        tcp().socket().close(ec);
    }

    // The handler on a worker thread; resumes here when it is done.
    void handle(HTTP::Server::Context& context) {
        auto& response = context.response;
        try {
            server.handler(context);
            if (!response.closed() && !upgraded) response.close();
        } catch (const HTTP::Server::ClientGone&) {
            dead = true;
        } catch (...) {
            // An allocation failure is the server's passing shortage, not a
            // fault of the handler: 503, and the client may come back.
            bool out_of_memory = false;
            try {
                throw;
            } catch (const std::bad_alloc&) {
                out_of_memory = true;
            } catch (...) {
            }
            Log::write(Log::Severity::Error, "http.server", "Unhandled exception on HTTP::Handler",
                       std::current_exception());
            try {
                if (upgraded) {
                    // nothing to answer on
                } else if (!response.closed() && !response.headers_written()) {
                    response.reset();
                    response.set_status(out_of_memory ? 503 : 500);
                    response.headers().set("Content-Type", "text/plain");
                    if (out_of_memory) response.headers().set("Retry-After", "10");
                    response.write(out_of_memory ? Exceptions::SHORT_OF_MEMORY_REPLY
                                                 : std::string_view("500 Internal Server Error\n"));
                    response.close();
                } else {
                    dead = true;  // a half-sent reply cannot be completed
                }
            } catch (...) {
                // Short of memory for the answer too: the connection's
                // coroutine answers on its own thread, unless part of a
                // reply went out already.
                if (upgraded || sent) {
                    dead = true;
                } else {
                    answer_short_of_memory = true;
                }
            }
        }
    }

    // A WebSocket block on a thread of its own; the connection's coroutine
    // resumes when it ends.
    template <typename Done, typename Work>
    void run_session(Done done, Work work) {
        auto block = std::move(ws_block);
        ws_block = nullptr;
        std::thread([this, block = std::move(block), done = std::move(done), work = std::move(work)]() mutable {
            try {
                Session session(*this);
                try {
                    block(session);
                } catch (const HTTP::Server::ClientGone&) {
                } catch (...) {
                    Log::write(Log::Severity::Error, "http.server", "Unhandled exception in WebSocket session",
                               std::current_exception());
                }
                session.close();
            } catch (...) {}
            server.websockets.fetch_sub(1);
            auto ex = asio::get_associated_executor(done);
            asio::post(ex, std::move(done));
            work.reset();
        }).detach();
    }

    awaitable<void> run_handler(HTTP::Server::Context& context) {
        server.busy.fetch_add(1);
        co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
            [this, &context](auto done) {
                asio::post(server.workers.jobs, [this, &context, done = std::move(done),
                                             work = asio::make_work_guard(server.ioc)]() mutable {
                    handle(context);
                    if (ws_block) {
                        run_session(std::move(done), std::move(work));
                        return;
                    }
                    auto ex = asio::get_associated_executor(done);
                    asio::post(ex, std::move(done));
                });
            },
            asio::use_awaitable);
        server.busy.fetch_sub(1);
    }
};

template <typename Stream, typename... Args>
void start_connection(HttpServer::Impl& server, std::string client, Args&&... args) {
    std::shared_ptr<Connection<Stream>> conn;
    try {
        conn = std::make_shared<Connection<Stream>>(server, std::forward<Args>(args)...);
    } catch (const std::bad_alloc&) {
        // Counted by the accept loop, but no connection came to give it
        // back (a connection that was made gives it back as it ends).
        server.connections.fetch_sub(1);
        server.release(client);
        throw;
    }
    conn->client = std::move(client);
    asio::co_spawn(
        conn->stream.get_executor(),
        [conn]() -> awaitable<void> {
            try {
                co_await conn->run();
            } catch (const std::exception& e) {
                Log::write(Log::Severity::Error, "http.server", std::string("Connection error: ") + e.what());
            }
        },
        asio::detached);
}

awaitable<void> HttpServer::Impl::accept_loop() {
    while (!closed.load()) {
        // An allocation failure while a connection is taken in ends that
        // connection only (its socket closes); the loop, which all the
        // server's clients need, goes on after a moment.
        bool out_of_memory = false;
        try {
            if (!co_await accept_one()) break;
        } catch (const std::bad_alloc&) {
            out_of_memory = true;
        }
        if (out_of_memory) {
            Log::write(Log::Severity::Error, "http.server", "Out of memory while accepting a connection");
            error_code ec;
            asio::steady_timer pause(ioc, std::chrono::milliseconds(50));
            co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        }
    }
}

awaitable<bool> HttpServer::Impl::accept_one() {
    error_code ec;
    tcp::socket socket =
        co_await acceptor.async_accept(asio::make_strand(ioc), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
        if (closed.load() || ec == asio::error::operation_aborted) co_return false;
        if (out_of_resources(ec)) {
            // Retrying at once would spin on the same error while the
            // waiting clients get no answer: a quiet connection makes
            // room, and the loop waits a moment.
            shed_quietest();
            asio::steady_timer pause(ioc, std::chrono::milliseconds(50));
            co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        }
        co_return true;
    }
    // A client over its own share is refused before anybody else's
    // quiet connection is given up for it.
    std::string client = client_key(socket);
    if (!admit(client)) {
        refuse_connection(std::move(socket));
        co_return true;
    }
    if (connections.fetch_add(1) >= options.max_connections && !shed_quietest()) {
        connections.fetch_sub(1);
        release(client);
        refuse_connection(std::move(socket));
        co_return true;
    }
    socket.set_option(tcp::no_delay(true), ec);
    // The kernel reports the socket writable once little of what it
    // holds is still unsent, that is once the client has taken some of
    // it: the write deadlines measure the client's progress.
    ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_NOTSENT_LOWAT, &kUnsentLowWater, sizeof kUnsentLowWater);
    if (tls)
        start_connection<beast::ssl_stream<beast::tcp_stream>>(*this, std::move(client), std::move(socket), *tls);
    else
        start_connection<beast::tcp_stream>(*this, std::move(client), std::move(socket));
    co_return true;
}

namespace {

// Runs the I/O loop until it runs out of work. An exception that escapes a
// completion handler (a library limit met by some client's bytes) ends
// that handler's work only: it is logged and the loop goes on serving.
void run_io(asio::io_context& ioc) {
    for (;;) {
        try {
            ioc.run();
            return;
        } catch (const std::exception& e) {
            Log::write(Log::Severity::Error, "http.server", std::string("Error in the I/O loop: ") + e.what());
        }
    }
}

}  // namespace

HttpServer::HttpServer(ServerOptions options, Handler handler)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(handler))) {}

HttpServer::~HttpServer() {
    stop();
    impl_->workers.join();
}

std::uint16_t HttpServer::bind() {
    auto& i = *impl_;
    if (i.acceptor.is_open()) return i.acceptor.local_endpoint().port();
    std::string address = i.options.host + ":" + std::to_string(i.options.port);
    try {
        tcp::resolver resolver(i.ioc);
        auto results = resolver.resolve(i.options.host, std::to_string(i.options.port),
                                        tcp::resolver::passive | tcp::resolver::numeric_service);
        tcp::endpoint ep = results.begin()->endpoint();
        i.acceptor.open(ep.protocol());
        i.acceptor.set_option(tcp::acceptor::reuse_address(true));
        i.acceptor.bind(ep);
        i.acceptor.listen(128);
    } catch (const boost::system::system_error& e) {
        error_code ignored;
        i.acceptor.close(ignored);
        throw std::runtime_error("Could not bind to '" + address + "': " + e.code().message());
    }
    return i.acceptor.local_endpoint().port();
}

std::string HttpServer::local_address() const {
    error_code ec;
    auto ep = impl_->acceptor.local_endpoint(ec);
    if (ec) return "";
    std::string host = ep.address().to_string();
    if (ep.address().is_v6()) host = "[" + host + "]";
    return host + ":" + std::to_string(ep.port());
}

void HttpServer::run() {
    auto& i = *impl_;
    bind();
    i.guard.emplace(i.ioc.get_executor());
    asio::co_spawn(i.ioc, i.accept_loop(), asio::detached);
    std::vector<std::thread> extra;
    for (int n = 1; n < i.options.io_threads; ++n) extra.emplace_back([&] { run_io(i.ioc); });
    run_io(i.ioc);
    for (auto& t : extra) t.join();
}

void HttpServer::stop() {
    auto& i = *impl_;
    if (i.closed.exchange(true)) return;
    asio::post(i.ioc, [&i] {
        error_code ec;
        i.acceptor.close(ec);
        // Connections waiting for their next request end now; busy ones
        // end after their current reply.
        std::lock_guard<std::mutex> lock(i.live_mutex);
        for (ConnectionBase* c : i.live) c->cancel_quiet();
        i.guard.reset();
    });
}

bool HttpServer::closed() const { return impl_->closed.load(); }

std::int32_t HttpServer::busy() const { return impl_->busy.load(); }

bool HttpServer::drain(std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (impl_->busy.load() > 0) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::int32_t HttpServer::open_connections() const { return impl_->connections.load(); }

std::vector<std::thread> start_threads(std::int32_t wanted, const std::function<void()>& body, std::string& refused,
                                       const ThreadStarter& start) {
    std::vector<std::thread> threads;
    threads.reserve(static_cast<std::size_t>(std::max(wanted, 0)));
    for (std::int32_t n = 0; n < wanted; ++n) {
        try {
            threads.push_back(start ? start(body) : std::thread(body));
        } catch (const std::system_error& e) {
            refused = e.what();
            break;
        }
    }
    return threads;
}

}  // namespace Fennick
