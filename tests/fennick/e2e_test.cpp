// End-to-end tests: a real fennick-demo on 127.0.0.1 (a free port each),
// driven through raw sockets and curl.
#include "demo_harness.hpp"

namespace {

using namespace FennickE2E;

TEST(DemoServer, RouteMatchingAndStatuses) {
    Demo demo;
    ASSERT_NE(demo.port(), 0);
    struct Case {
        const char* target;
        int status;
        const char* body;  // a part of the body
    } cases[] = {
        {"/", 200, "Fennick demo\n"},
        {"/users/42", 200, "user 42\n"},
        {"/users/new", 200, "new user form\n"},
        {"/files/a/b/c.txt", 200, "file a/b/c.txt\n"},
        {"/files", 200, "file \n"},
        {"/users/", 404, "Fennick doesn't know this way."},
        {"/nowhere?x=1", 404, "Fennick doesn't know this way."},
        {"/status/418", 418, "status 418\n"},
        {"/status/202", 202, "status 202\n"},
        {"/boom", 500, "boom &lt;script&gt;"},
        {"/params?a=1&a=2&b=x+y", 200, "query a=1\nquery a=2\nquery b=x y\n"},
    };
    for (const auto& c : cases) {
        Reply r = get(demo.port(), c.target);
        EXPECT_EQ(r.status, c.status) << c.target;
        EXPECT_NE(r.body.find(c.body), std::string::npos) << c.target << ": " << r.body;
        EXPECT_TRUE(r.headers.has("Date")) << c.target;
    }
    // Methods are case-sensitive: a known path with an unknown method is
    // told which methods it has.
    Reply lower = get(demo.port(), "/", "get");
    EXPECT_EQ(lower.status, 405);
    EXPECT_TRUE(lower.headers.get("Allow")) << lower.body;
    EXPECT_EQ(get(demo.port(), "/nowhere", "get").status, 404);
}

TEST(DemoServer, HeaderNamesKeptAsWritten) {
    Demo demo;
    Client c(demo.port());
    c.send("GET /headers HTTP/1.1\r\nhOsT: x\r\nX-MiXeD-Case: a b\r\nx-dup: 1\r\nX-Dup: 2\r\n\r\n");
    Reply r = c.reply();
    EXPECT_EQ(r.body, "hOsT: x\nX-MiXeD-Case: a b\nx-dup: 1\nX-Dup: 2\n");
    EXPECT_EQ(r.headers.get("Content-Type"), "text/plain");
    bool exact = false;
    for (const auto& [name, value] : r.headers) exact |= name == "X-Before-All";
    EXPECT_TRUE(exact);
}

TEST(DemoServer, KeepAliveAndPipelining) {
    Demo demo;
    Client c(demo.port());
    c.send("GET /users/1 HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(c.reply().body, "user 1\n");
    c.send("GET /users/2 HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(c.reply().body, "user 2\n");
    c.send("GET /users/3 HTTP/1.1\r\nHost: x\r\n\r\nGET /files/z HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(c.reply().body, "user 3\n");
    EXPECT_EQ(c.reply().body, "file z\n");
    // HTTP/1.0 closes unless asked to keep alive.
    Client old(demo.port());
    old.send("GET / HTTP/1.0\r\n\r\n");
    Reply r = old.reply();
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(old.closed_by_peer());
}

TEST(DemoServer, HeadHasLengthButNoBody) {
    Demo demo;
    Reply full = get(demo.port(), "/users/77");
    Client c(demo.port());
    c.send("HEAD /users/77 HTTP/1.1\r\nHost: x\r\n\r\n");
    Reply head = c.reply(true);
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.headers.get("Content-Length"), std::to_string(full.body.size()));
    EXPECT_EQ(head.headers.get("X-Head-Filter"), "1");
    EXPECT_EQ(head.headers.get("X-User-Filter"), "77");
    // No body bytes came: the next reply on the same connection is intact.
    c.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(c.reply().body, "Fennick demo\n");
}

TEST(DemoServer, TransportRefusals) {
    Demo demo;
    struct Case {
        const char* name;
        std::string request;
        int status;
    } cases[] = {
        {"long request line", "GET /" + std::string(8200, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", 414},
        {"long line without end", "GET /" + std::string(9000, 'a'), 414},
        {"large header block", "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(16500, 'b') + "\r\n\r\n", 431},
        {"many header lines",
         [] {
             std::string s = "GET / HTTP/1.1\r\n";
             for (int i = 0; i < 1000; ++i) s += "X-H" + std::to_string(i) + ": 0123456789\r\n";
             return s + "\r\n";
         }(),
         431},
        {"garbage", "GARBAGE\r\n\r\n", 400},
        {"bad version", "GET / HTTQ/1.1\r\n\r\n", 400},
        {"space in header name", "GET / HTTP/1.1\r\nHost: x\r\nBad Header: x\r\n\r\n", 400},
        {"no host", "GET / HTTP/1.1\r\nX-A: b\r\n\r\n", 400},
        {"two hosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
        {"transfer-encoding with content-length",
         "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n"
         "Content-Length: 5\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         400},
        {"unknown transfer coding", "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n", 501},
        {"coding list ending in chunked",
         "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", 501},
        {"chunked on HTTP/1.0", "POST /echo HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
        {"chunk line ended by a bare LF",
         "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Type: text/plain\r\n"
         "Transfer-Encoding: chunked\r\n\r\n5\nhello\r\n",
         400},
        {"huge content-length",
         "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Type: text/plain\r\n"
         "Content-Length: 9223372036854775808\r\n\r\nabc",
         413},
        {"bad chunk size",
         "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Type: text/plain\r\n"
         "Transfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n",
         400},
        // Told by the size line, before any of its bytes are awaited.
        {"chunk larger than the body limit",
         "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Type: text/plain\r\n"
         "Transfer-Encoding: chunked\r\n\r\n7fffffffffff\r\nhello",
         413},
        // Chunk lines and trailers are held whole while they are parsed: an
        // endless one is refused instead of growing the server's buffer.
        {"over-long chunk extension",
         "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Type: text/plain\r\n"
         "Transfer-Encoding: chunked\r\n\r\n5;x=" +
             std::string(100000, 'e') + "\r\nhello\r\n0\r\n\r\n",
         400},
        // A trailer field of 64 KiB or more used to stop the whole server.
        {"over-long trailer field",
         "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Type: text/plain\r\n"
         "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\nX-Trailer: " +
             std::string(70000, 't') + "\r\n\r\n",
         400},
        {"trailer that sets a length",
         "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Type: text/plain\r\n"
         "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\nContent-Length: 5\r\n\r\n",
         400},
    };
    for (const auto& c : cases) {
        Client client(demo.port());
        client.send(c.request);
        Reply r = client.reply();
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.headers.get("Connection"), "close") << c.name;
        EXPECT_TRUE(client.closed_by_peer()) << c.name;
    }
    EXPECT_EQ(demo.errors(), "");
    // Within the limits, an 8192-byte request line is served.
    std::string target = "/files/" + std::string(8192 - 7 - 13, 'p');
    EXPECT_EQ(get(demo.port(), target).status, 200);
}

TEST(DemoServer, AnyMethodTokenReachesTheChain) {
    Demo demo;
    Client c(demo.port());
    c.send("QUERY /search HTTP/1.1\r\nHost: x\r\nContent-Type: text/plain\r\nContent-Length: 3\r\n\r\nabc");
    EXPECT_EQ(c.reply().body, "search abc\n");
    c.send("QUERY /search HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc");
    Reply refused = c.reply();
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body, "QUERY request with a body requires a Content-Type header");
    EXPECT_EQ(get(demo.port(), "/", "BREW").status, 405);  // the path is known, the method not
    EXPECT_EQ(get(demo.port(), "/nowhere", "BREW").status, 404);
}

TEST(DemoServer, ChunkedBodyInPieces) {
    Demo demo;
    Client c(demo.port());
    c.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n");
    std::string expected;
    for (int i = 1; i <= 20; ++i) {
        std::string piece(static_cast<std::size_t>(i * 97), static_cast<char>('a' + i));
        char size[16];
        std::snprintf(size, sizeof size, "%zx", piece.size());
        c.send(std::string(size) + ";ext=1\r\n" + piece + "\r\n");
        expected += piece;
    }
    c.send("0\r\nTrailer: x\r\n\r\n");
    Reply r = c.reply();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, expected);
    // The connection stays usable after a fully read chunked body.
    c.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(c.reply().status, 200);
}

TEST(DemoServer, ContinueOnFirstBodyRead) {
    Demo demo;
    Client c(demo.port());
    c.send(
        "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n"
        "Expect: 100-continue\r\n\r\n");
    EXPECT_EQ(c.line(), "HTTP/1.1 100 Continue");
    EXPECT_EQ(c.line(), "");
    c.send("hello");
    Reply r = c.reply();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "hello");
}

TEST(DemoServer, BodyLimit) {
    Demo demo({"--max-body-size", "1000"});
    {
        // Refused on the declared length: no 100 Continue, no body read.
        Client c(demo.port());
        c.send(
            "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
            "Content-Length: 1001\r\nExpect: 100-continue\r\n\r\n");
        Reply r = c.reply();
        EXPECT_EQ(r.status, 413);
        EXPECT_EQ(r.body, "Payload Too Large");
        EXPECT_EQ(r.headers.get("Connection"), "close");
        EXPECT_TRUE(c.closed_by_peer());
    }
    {
        // Without a declared length the count stops it.
        Client c(demo.port());
        c.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n");
        c.send("7d0\r\n" + std::string(2000, 'x') + "\r\n0\r\n\r\n");
        Reply r = c.reply();
        EXPECT_EQ(r.status, 413);
        EXPECT_TRUE(c.closed_by_peer());
    }
    {
        Client c(demo.port());
        std::string body = "a=" + std::string(998, 'y');
        c.send(
            "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
            "Content-Length: 1000\r\n\r\n" +
            body);
        Reply r = c.reply();
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, "param a=" + std::string(998, 'y') + "\n");
    }
}

// A body too large to keep in memory goes to a temporary file under TMPDIR;
// where none can be made, the client is told (503) and the server goes on.
TEST(DemoServer, BodyThatCannotBeStoredIs503) {
    Demo demo({}, {{"TMPDIR", "/nonexistent-fennick-tmp"}});
    ASSERT_NE(demo.port(), 0);
    const std::string big(300000, 'x');
    Client c(demo.port());
    c.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Type: text/plain\r\nContent-Length: " +
           std::to_string(big.size()) + "\r\n\r\n" + big);
    const auto refused = c.reply();
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.headers.get("Retry-After"), "10");  // a lack of room passes
    EXPECT_TRUE(c.closed_by_peer());
    Client small(demo.port());
    small.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nhello");
    EXPECT_EQ(small.reply().body, "hello");
    std::string log = demo.log_holding("Request body not stored");
    EXPECT_NE(log.find("Request body not stored"), std::string::npos) << log;
}

TEST(DemoServer, UnreadBodyIsNeverParsedAsRequest) {
    Demo demo;
    Client c(demo.port());
    // The route does not read the body, which holds a smuggled request: the
    // server has read it as body all the same.
    std::string smuggled = "GET /users/666 HTTP/1.1\r\nHost: x\r\n\r\n";
    c.send("POST /status/201 HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(smuggled.size()) + "\r\n\r\n" +
           smuggled);
    Reply r = c.reply();
    EXPECT_EQ(r.status, 405);  // POST has no route there
    c.send("GET /users/1 HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(c.reply().body, "user 1\n");
    EXPECT_EQ(c.pending().find("user 666"), std::string::npos);
    // A body over the limit that nobody reads is not read either: the
    // connection closes after the reply.
    Client big(demo.port());
    big.send("POST /status/201 HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999\r\n\r\n" + smuggled);
    EXPECT_EQ(big.reply().status, 405);
    EXPECT_TRUE(big.closed_by_peer());
}

TEST(DemoServer, FiltersAndClosingFilter) {
    Demo demo;
    Reply r = get(demo.port(), "/users/5");
    EXPECT_EQ(r.headers.get("X-Before-All"), "1");
    EXPECT_EQ(r.headers.get("X-User-Filter"), "5");
    EXPECT_EQ(r.headers.get("X-After-All"), "1");
    EXPECT_FALSE(get(demo.port(), "/files/x").headers.has("X-User-Filter"));
    Reply closed = get(demo.port(), "/private");
    EXPECT_EQ(closed.status, 403);
    EXPECT_EQ(closed.body, "forbidden by filter\n");
}

TEST(DemoServer, RouteCacheEviction) {
    Demo demo({"--cache-capacity", "2"});
    get(demo.port(), "/users/1");                                             // [users/1]
    EXPECT_EQ(get(demo.port(), "/cached?key=/GET/users/1").body, "yes 2\n");  // [cached, users/1]
    get(demo.port(), "/users/2");                                             // [users/2, cached]: users/1 evicted
    EXPECT_EQ(get(demo.port(), "/cached?key=/GET/users/1").body, "no 2\n");
    EXPECT_EQ(get(demo.port(), "/cached?key=/GET/users/2").body, "yes 2\n");
}

TEST(DemoServer, StreamedReply) {
    Demo demo;
    Reply r = get(demo.port(), "/stream?n=150");
    EXPECT_EQ(r.headers.get("Transfer-Encoding"), "chunked");
    EXPECT_FALSE(r.headers.has("Content-Length"));
    ASSERT_EQ(r.body.size(), 150000u);
    EXPECT_EQ(r.body.substr(149000, 3), "ttt");
}

TEST(DemoServer, Timeouts) {
    Demo demo({"--header-timeout", "300", "--idle-timeout", "300", "--body-timeout", "300"});
    {
        Client c(demo.port());
        c.send("GET / HTTP/1.1\r\nHost:");  // a head that never ends
        EXPECT_TRUE(c.closed_by_peer());
    }
    {
        Client c(demo.port());
        c.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_EQ(c.reply().status, 200);
        EXPECT_TRUE(c.closed_by_peer());  // idle after the reply
    }
    {
        Client c(demo.port());
        c.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Type: text/plain\r\nContent-Length: 100\r\n\r\nabc");
        EXPECT_TRUE(c.closed_by_peer());  // the body stalls
    }
    // The server still serves after dropping stalled clients.
    EXPECT_EQ(get(demo.port(), "/").status, 200);
}

// A loopback connection whose receive buffer is `window` bytes, so that
// how fast a reply is taken is up to the test; -1 when it cannot connect.
// Its receives wait a minute at most (see `receive`).
int connect_with_window(int port, int window) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    timeval limit{60, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// recv on a connection of connect_with_window. A server that neither sends
// nor closes for the connection's time limit fails the test (-1), instead
// of holding the suite until ctest's own time-out.
ssize_t receive(int fd, char* buf, std::size_t size, int flags = 0) {
    const ssize_t n = recv(fd, buf, size, flags);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        ADD_FAILURE() << "the server kept the connection for a minute without sending or closing it";
    return n;
}

// Reads a reply of `size` body bytes from `fd`, `piece` bytes at a time with
// `pause` between pieces, until the body is whole or the server closes;
// everything received.
std::string read_steadily(int fd, std::size_t size, std::size_t piece, std::chrono::milliseconds pause) {
    std::string in;
    std::vector<char> buf(piece);
    for (std::size_t want = piece;;) {
        ssize_t n = receive(fd, buf.data(), want, MSG_WAITALL);
        if (n <= 0) break;
        in.append(buf.data(), static_cast<std::size_t>(n));
        if (static_cast<std::size_t>(n) < want) break;  // the server closed mid-piece
        if (auto end = in.find("\r\n\r\n"); end != std::string::npos) {
            const std::size_t body = in.size() - end - 4;
            if (body >= size) break;
            want = std::min(piece, size - body);
        }
        std::this_thread::sleep_for(pause);  // the client's pace, not a wait for the server
    }
    return in;
}

// A client that reads a large reply slowly but steadily gets all of it: the
// body timeout limits how long it may take nothing, not the whole reply (it
// used to limit the whole of a reply written in one piece, as a rendered
// document is), nor how long the kernel takes to report room in a full send
// buffer (a third of 4 MB, some two seconds at this pace, used to count as
// the client pausing).
TEST(DemoServer, SlowButSteadyReaderGetsTheWholeReply) {
    Demo demo({"--body-timeout", "1000"});
    const std::size_t size = std::size_t(6) << 20;
    // Little buffered on our side, so the pace is ours: 64 KiB every 100 ms.
    const int fd = connect_with_window(demo.port(), 65536);
    ASSERT_GE(fd, 0);
    const std::string request = "GET /bytes?n=" + std::to_string(size) + " HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_EQ(send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
    const std::string in = read_steadily(fd, size, 65536, 100ms);
    close(fd);
    EXPECT_EQ(in.substr(0, 15), "HTTP/1.1 200 OK");
    // Written in one piece, the body goes out whole with its length.
    const auto end = in.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos) << in.substr(0, 300);
    EXPECT_NE(in.substr(0, end).find("Content-Length: " + std::to_string(size)), std::string::npos)
        << in.substr(0, end);
    EXPECT_EQ(in.size() - end - 4, size);
    EXPECT_EQ(demo.log_holding("GET /bytes").find("(client gone)"), std::string::npos) << demo.log();
}

// A client that stops taking a reply is dropped after the body timeout.
// The reply is streamed, so that the handler meets the drop and the log
// says so; then what the kernels still held arrives, and the end, well
// short of the whole reply.
TEST(DemoServer, ReaderThatStopsIsDropped) {
    Demo demo({"--body-timeout", "500"});
    const std::size_t size = std::size_t(16000) * 1000;
    const int fd = connect_with_window(demo.port(), 65536);
    ASSERT_GE(fd, 0);
    const std::string request = "GET /stream?n=16000 HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_EQ(send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
    std::vector<char> buf(65536);
    ASSERT_GT(receive(fd, buf.data(), buf.size(), MSG_WAITALL), 0);
    const std::string log = demo.log_holding("GET /stream");
    EXPECT_NE(log.find("(client gone)"), std::string::npos) << log;
    const std::string rest = read_steadily(fd, size, 65536, 0ms);
    close(fd);
    EXPECT_LT(rest.size(), size / 2);
}

TEST(DemoServer, BodiesTooSlowOnAverageAreDropped) {
    Demo demo({"--body-timeout", "300", "--min-body-rate", "100"});
    const std::string head = "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Type: text/plain\r\nContent-Length: 100\r\n\r\n";
    {
        // A byte every 50 ms is never quiet for the body timeout, but at 20
        // bytes a second the 100 would hold the connection for 5 s.
        Client c(demo.port());
        c.send(head);
        bool closed = false;
        for (int i = 0; i < 100 && !closed; ++i) {
            c.send("x");
            closed = c.closed_by_peer(50ms);
        }
        EXPECT_TRUE(closed);
    }
    // A body at a good pace is read and answered as ever.
    Client c(demo.port());
    c.send(head + std::string(100, 'y'));
    Reply r = c.reply();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, std::string(100, 'y'));
}

// A reader that keeps taking a large reply, but more slowly on average
// than the slowest allowed rate (here 4 MB a second), is dropped once the
// body timeout's worth of waiting has run out, instead of holding the
// connection for the whole reply. (What the kernel had buffered still
// arrives before the close.)
TEST(DemoServer, RepliesTakenTooSlowlyOnAverageAreDropped) {
    Demo demo({"--body-timeout", "2000", "--min-body-rate", "4000000"});
    const int fd = connect_with_window(demo.port(), 16384);
    ASSERT_GE(fd, 0);
    const std::size_t size = std::size_t(16) << 20;
    const std::string request = "GET /bytes?n=" + std::to_string(size) + " HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_EQ(send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
    // 16 KB every 40 ms (the client's pace, not a wait for the server),
    // until the server closes the connection or the whole reply is in.
    std::size_t received = 0;
    bool closed = false;
    std::vector<char> buf(16384);
    while (!closed && received < size) {
        const ssize_t n = receive(fd, buf.data(), buf.size());
        if (n <= 0) closed = true;
        else received += static_cast<std::size_t>(n);
        std::this_thread::sleep_for(40ms);
    }
    close(fd);
    EXPECT_TRUE(closed);
    EXPECT_LT(received, size);
}

TEST(DemoServer, ParallelKeptAliveClients) {
    Demo demo;
    std::vector<std::thread> clients;
    std::vector<int> good(8, 0);
    for (int t = 0; t < 8; ++t) {
        clients.emplace_back([&, t] {
            Client c(demo.port());
            for (int i = 0; i < 25; ++i) {
                std::string id = std::to_string(t * 100 + i);
                std::string body = "a=" + id;
                c.send(
                    "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                    "Content-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body);
                if (c.reply().body == "param a=" + id + "\n") ++good[t];
            }
        });
    }
    for (auto& t : clients) t.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(good[t], 25) << "client " << t;
}

TEST(DemoServer, BlockingHandlersDoNotHoldUpOtherClients) {
    Demo demo;
    Client slow(demo.port());
    slow.send("GET /slow?ms=3000&started=slow HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(demo.made_file("slow"));
    // Served while the slow handler still sleeps on its worker thread.
    EXPECT_EQ(get(demo.port(), "/users/1").body, "user 1\n");
    EXPECT_FALSE(slow.fill(0ms));
    EXPECT_EQ(slow.reply().body, "slept\n");
}

// At the connection cap a new connection takes the place of the one that
// has waited longest for a request head; only when every connection is busy
// with a request is it refused. (Connections that sent nothing, or a head a
// byte at a time, used to keep everybody else out.)
TEST(DemoServer, ConnectionCap) {
    Demo demo({"--max-connections", "2"});
    auto ask = [](Client& c, const std::string& path) {
        c.send("GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n");
        return c.reply();
    };
    {
        Client a(demo.port()), b(demo.port());
        a.send("GET /slow?ms=3000&started=a HTTP/1.1\r\nHost: x\r\n\r\n");
        b.send("GET /slow?ms=3000&started=b HTTP/1.1\r\nHost: x\r\n\r\n");
        ASSERT_TRUE(demo.made_file("a") && demo.made_file("b"));  // both handlers running
        Client c(demo.port());
        EXPECT_EQ(ask(c, "/").status, 503);
        EXPECT_TRUE(c.closed_by_peer());
        EXPECT_EQ(a.reply().body, "slept\n");
        EXPECT_EQ(b.reply().body, "slept\n");
    }
    // One connection that never sends a word and one that sends its head a
    // little at a time: newcomers are served in their place, the one that
    // waited longest first.
    Client quiet(demo.port());
    std::this_thread::sleep_for(100ms);
    Client trickle(demo.port());
    trickle.send("GET / HTTP/1.1\r\nHo");
    std::this_thread::sleep_for(100ms);
    Client d(demo.port());
    EXPECT_EQ(ask(d, "/users/1").body, "user 1\n");
    EXPECT_TRUE(quiet.closed_by_peer());
    Client e(demo.port());
    EXPECT_EQ(ask(e, "/users/2").body, "user 2\n");
    EXPECT_TRUE(trickle.closed_by_peer());
    // d now waits for its next request: it makes room in turn.
    Client f(demo.port());
    EXPECT_EQ(ask(f, "/users/3").body, "user 3\n");
    EXPECT_TRUE(d.closed_by_peer());
    EXPECT_EQ(ask(e, "/users/4").body, "user 4\n");
}

// A client over its own share is refused without costing anybody else a
// quiet connection.
TEST(DemoServer, ClientOverItsShareDoesNotMakeOthersGiveWay) {
    Demo demo({"--max-connections", "2", "--max-connections-per-address", "1"});
    Client other(demo.port(), "127.0.0.2");
    Client mine(demo.port(), "127.0.0.1");
    std::this_thread::sleep_for(100ms);
    Client again(demo.port(), "127.0.0.1");
    again.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(again.reply().status, 503);
    EXPECT_FALSE(other.closed_by_peer(300ms));
    other.send("GET /users/5 HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(other.reply().body, "user 5\n");
}

// One client address cannot take every connection: its third is refused
// while another address is still served, and a closed one makes room.
TEST(DemoServer, ConnectionCapPerAddress) {
    Demo demo({"--max-connections-per-address", "2"});
    auto ask = [](Client& c) {
        c.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
        return c.reply().status;
    };
    auto a = std::make_unique<Client>(demo.port(), "127.0.0.1");
    Client b(demo.port(), "127.0.0.1");
    EXPECT_EQ(ask(*a), 200);
    EXPECT_EQ(ask(b), 200);
    Client c(demo.port(), "127.0.0.1");
    EXPECT_EQ(ask(c), 503);
    EXPECT_TRUE(c.closed_by_peer());
    // A refused client still sending a large body reads its refusal: what
    // it sends is read and dropped for a moment before the socket closes.
    Client sending(demo.port(), "127.0.0.1");
    sending.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Type: text/plain\r\nContent-Length: 4000000\r\n\r\n" +
                 std::string(200000, 'x'));
    EXPECT_EQ(sending.reply().status, 503);
    Client other(demo.port(), "127.0.0.2");
    EXPECT_EQ(ask(other), 200);
    a.reset();
    // The closed connection is counted out once the server has seen it go
    // (asked again until then, for a minute at the most).
    int status = 0;
    for (const auto until = std::chrono::steady_clock::now() + 60s;
         status != 200 && std::chrono::steady_clock::now() < until;) {
        Client d(demo.port(), "127.0.0.1");
        status = ask(d);
        if (status != 200) std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(status, 200);
}

TEST(DemoServer, WebSocketEcho) {
    Demo demo;
    Client c(demo.port());
    c.send(
        "GET /ws/echo HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\nOrigin: http://x\r\n\r\n");
    Reply r = c.reply(true);
    ASSERT_EQ(r.status, 101);
    EXPECT_EQ(r.headers.get("Sec-WebSocket-Accept"), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    // One masked text frame "hi".
    std::string frame = {'\x81', '\x82', '\x01', '\x02', '\x03', '\x04'};
    frame += static_cast<char>('h' ^ 0x01);
    frame += static_cast<char>('i' ^ 0x02);
    c.send(frame);
    std::string head = c.take(2);
    ASSERT_EQ(head.size(), 2u);
    EXPECT_EQ(static_cast<unsigned char>(head[0]), 0x81);
    EXPECT_EQ(c.take(static_cast<unsigned char>(head[1]) & 0x7f), "echo: hi");
    // POST to the WebSocket route is refused.
    Client p(demo.port());
    p.send(
        "POST /ws/echo HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nContent-Length: 0\r\n\r\n");
    Reply refused = p.reply();
    EXPECT_EQ(refused.status, 405);
    EXPECT_EQ(refused.headers.get("Allow"), "GET");
    EXPECT_EQ(refused.body, "Method Not Allowed");
}

class DemoCurl : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_curl()) GTEST_SKIP() << "curl not installed";
    }
};

TEST_F(DemoCurl, LargeBodiesBothWays) {
    Demo demo;
    std::string data = random_bytes(3 * 1024 * 1024, 7);
    fs::path in = demo.dir() / "in.bin";
    std::ofstream(in, std::ios::binary) << data;
    for (const char* extra : {"", "-H 'Transfer-Encoding: chunked'"}) {
        std::string out = sh("curl -s -X POST -H 'Content-Type: application/octet-stream' " + std::string(extra) +
                             " --data-binary @" + in.string() + " " + demo.url("/echo"));
        EXPECT_EQ(out.size(), data.size()) << extra;
        EXPECT_TRUE(out == data) << extra;
    }
}

TEST_F(DemoCurl, MultipartWithSeveralFilesLeavesNoTemporaryFiles) {
    Demo demo;
    fs::path one = demo.dir() / "one.bin", two = demo.dir() / "two.bin";
    std::ofstream(one, std::ios::binary) << random_bytes(3000, 1);
    std::ofstream(two, std::ios::binary) << random_bytes(200000, 2);
    std::string out = sh("curl -s -F a=hello -F 'f[]=@" + one.string() + "' -F 'f[]=@" + two.string() + "' -F 'g=@" +
                         one.string() + "' -F 'g=@" + two.string() + "' " + demo.url("/echo?x=1"));
    EXPECT_EQ(out,
              "query x=1\n"
              "param a=hello\n"
              "file g two.bin 200000\n"
              "file f[] one.bin 3000\n"
              "file f[] two.bin 200000\n");
    EXPECT_EQ(demo.temp_files(), 0u);
}

TEST_F(DemoCurl, FailedUploadLeavesNoTemporaryFiles) {
    Demo demo({"--max-body-size", "50000"});
    fs::path small = demo.dir() / "small.bin", big = demo.dir() / "big.bin";
    std::ofstream(small, std::ios::binary) << random_bytes(1000, 3);
    std::ofstream(big, std::ios::binary) << random_bytes(100000, 4);
    // Chunked, so the limit is only met while the body is copied.
    std::string code = sh("curl -s -o /dev/null -w '%{http_code}' -H 'Transfer-Encoding: chunked' -F 'a=@" +
                          small.string() + "' -F 'b=@" + big.string() + "' " + demo.url("/echo"));
    EXPECT_EQ(code, "413");
    EXPECT_EQ(demo.temp_files(), 0u);
    std::string bad =
        sh("curl -s -w ' %{http_code}' -H 'Content-Type: multipart/form-data; boundary=\"  \"' "
           "--data-binary 'x' " +
           demo.url("/echo"));
    EXPECT_EQ(bad, "Bad Request 400");
    // A file part whose size parameter is no number is a malformed form.
    fs::path part = demo.dir() / "part.txt";
    std::ofstream(part, std::ios::binary)
        << "--b\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a\"; size=lots\r\n\r\nx\r\n--b--\r\n";
    const std::string type = "-H 'Content-Type: multipart/form-data; boundary=b'";
    std::string size = sh("curl -s -w ' %{http_code}' " + type + " --data-binary @" + part.string() + " " +
                          demo.url("/echo"));
    EXPECT_EQ(size, "Bad Request 400");
    EXPECT_EQ(demo.temp_files(), 0u);
}

}  // namespace
