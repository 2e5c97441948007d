// fennick-bench-reference PORT FILE [THREADS]: (port 0: any free one, printed
// as "listening on PORT") the smallest useful HTTP/1.1
// server on the same networking library, for the load comparison in
// bench/fennick/wrk.sh. It answers every request with the one file, read
// once at start, and keeps connections alive; nothing else.
#include <utility>  // must precede the Asio headers with this compiler and library version

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Serves one connection until it ends. The flat_buffer is kept across requests, so bytes of a
// following request that were already read stay available. Each request gets the file's body. The
// loop stops on any read or write error, or when the request did not ask to keep the connection
// alive. body refers to main's string, which lives as long as the io_context runs.
asio::awaitable<void> serve(tcp::socket socket, const std::string& body) {
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    while (true) {
        http::request<http::empty_body> request;
        boost::system::error_code ec;
        // redirect_error puts failures, including the client closing, into ec instead of throwing
        // out of the coroutine.
        co_await http::async_read(stream, buffer, request, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) break;
        // Answering in the request's own HTTP version lets a 1.0 client get a 1.0 reply.
        http::response<http::string_body> reply{http::status::ok, request.version()};
        reply.set(http::field::content_type, "text/plain");
        reply.keep_alive(request.keep_alive());
        reply.body() = body;
        // Sets Content-Length from the body's size, which keep-alive clients need to find where
        // the reply ends.
        reply.prepare_payload();
        co_await http::async_write(stream, reply, asio::redirect_error(asio::use_awaitable, ec));
        if (ec || !request.keep_alive()) break;
    }
    boost::system::error_code ignored;
    // Errors from shutdown are ignored; the socket closes when stream is destroyed.
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
}

// Accepts forever. Each socket gets its own strand, so one connection's handlers never run at the
// same time on two pool threads, while separate connections spread across the threads.
asio::awaitable<void> listen(tcp::acceptor& acceptor, const std::string& body) {
    while (true) {
        tcp::socket socket =
            co_await acceptor.async_accept(asio::make_strand(acceptor.get_executor()), asio::use_awaitable);
        // Turns off Nagle's algorithm so that small replies are sent at once.
        socket.set_option(tcp::no_delay(true));
        auto ex = socket.get_executor();
        // Detached: an error inside serve ends only that connection.
        asio::co_spawn(ex, serve(std::move(socket), body), asio::detached);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: fennick-bench-reference PORT FILE [THREADS]\n");
        return 1;
    }
    std::ifstream in(argv[2], std::ios::binary);
    std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Defaults to 2 threads. The same number is passed to the io_context as its concurrency hint.
    int threads = argc > 3 ? std::atoi(argv[3]) : 2;
    asio::io_context ioc(threads);
    // Binds to loopback only. Port 0 lets the OS pick a port, which is read back from
    // local_endpoint below.
    tcp::acceptor acceptor(ioc, {asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(std::atoi(argv[1]))});
    std::printf("listening on %u\n", static_cast<unsigned>(acceptor.local_endpoint().port()));
    // The flush lets a script reading through a pipe see the port line while the server runs.
    std::fflush(stdout);
    asio::co_spawn(ioc, listen(acceptor, body), asio::detached);
    std::vector<std::thread> pool;
    // The main thread is one of the workers, so the pool adds threads - 1 more threads, all
    // running the same io_context.
    for (int i = 1; i < threads; ++i) pool.emplace_back([&ioc] { ioc.run(); });
    ioc.run();
    for (auto& t : pool) t.join();
}
