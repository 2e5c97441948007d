#pragma once
// A small HTTP server on a loopback port, in the test process: one thread,
// one connection at a time, the answer made by a handler from the request
// head. Serves as an image origin and as a proxy in the download tests.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ImageTest {

// A socket listening on a free port of the loopback address.
inline int listen_on_loopback(int& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd, 16);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
}

class TestServer {
public:
    using Handler = std::function<std::string(const std::string& request_head)>;

    // With a certificate and key file the server speaks TLS.
    explicit TestServer(Handler handler, const std::string& cert = {}, const std::string& key = {})
        : handler_(std::move(handler)) {
        if (!cert.empty()) {
            // TLS writes to a client that gave up must not end the tests.
            ::signal(SIGPIPE, SIG_IGN);
            tls_ = SSL_CTX_new(TLS_server_method());
            SSL_CTX_use_certificate_chain_file(tls_, cert.c_str());
            SSL_CTX_use_PrivateKey_file(tls_, key.c_str(), SSL_FILETYPE_PEM);
        }
        fd_ = listen_on_loopback(port_);
        thread_ = std::thread([this] { run(); });
    }
    ~TestServer() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
        if (tls_) SSL_CTX_free(tls_);
    }
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    int port() const { return port_; }
    std::string origin() const {
        return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
    }
    int connections() const { return connections_; }
    std::vector<std::string> requests() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

    // A complete answer that closes the connection.
    static std::string reply(const std::string& status, const std::string& body, const std::string& headers = "") {
        return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\nConnection: close\r\n" + headers + "\r\n" + body;
    }

private:
    void run() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) continue;
            ++connections_;
            SSL* ssl = nullptr;
            if (tls_) {
                ssl = SSL_new(tls_);
                SSL_set_fd(ssl, c);
                timeval tv{2, 0};
                ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
                if (SSL_accept(ssl) != 1) {
                    SSL_free(ssl);
                    ::close(c);
                    continue;
                }
            }
            auto receive = [&](char* buf, size_t n) -> ssize_t {
                return ssl ? SSL_read(ssl, buf, int(n)) : ::read(c, buf, n);
            };
            auto transmit = [&](const char* buf, size_t n) -> ssize_t {
                return ssl ? SSL_write(ssl, buf, int(n)) : ::send(c, buf, n, MSG_NOSIGNAL);
            };
            std::string head;
            char buf[4096];
            while (head.find("\r\n\r\n") == std::string::npos) {
                pollfd q{c, POLLIN, 0};
                if (!(ssl && SSL_pending(ssl) > 0) && ::poll(&q, 1, 2000) <= 0) break;
                const ssize_t n = receive(buf, sizeof buf);
                if (n <= 0) break;
                head.append(buf, size_t(n));
            }
            if (!head.empty()) {
                std::lock_guard<std::mutex> lock(mutex_);
                requests_.push_back(head);
            }
            const std::string answer = handler_(head);
            size_t done = 0;
            while (done < answer.size()) {
                const ssize_t n = transmit(answer.data() + done, answer.size() - done);
                if (n <= 0) break;
                done += size_t(n);
            }
            if (ssl) {
                SSL_shutdown(ssl);
                SSL_free(ssl);
            }
            ::shutdown(c, SHUT_WR);
            // Let the client read everything before the socket goes.
            pollfd q{c, POLLIN, 0};
            if (::poll(&q, 1, 200) > 0) ::read(c, buf, sizeof buf);
            ::close(c);
        }
    }

    Handler handler_;
    int fd_ = -1;
    int port_ = 0;
    SSL_CTX* tls_ = nullptr;
    std::atomic<int> connections_{0};
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

// An origin that answers every request with the head of a large image and
// then its bytes one at a time, a few milliseconds apart, for as long as the
// client listens: a download that never ends by itself. One connection at
// a time.
class TrickleServer {
public:
    TrickleServer() {
        fd_ = listen_on_loopback(port_);
        thread_ = std::thread([this] { run(); });
    }
    ~TrickleServer() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    TrickleServer(const TrickleServer&) = delete;
    TrickleServer& operator=(const TrickleServer&) = delete;

    int port() const { return port_; }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // Requests whose head arrived.
    int requests() const { return requests_; }

private:
    void run() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) continue;
            std::string head;
            char buf[4096];
            while (head.find("\r\n\r\n") == std::string::npos) {
                pollfd q{c, POLLIN, 0};
                if (::poll(&q, 1, 2000) <= 0) break;
                const ssize_t n = ::read(c, buf, sizeof buf);
                if (n <= 0) break;
                head.append(buf, size_t(n));
            }
            if (!head.empty()) ++requests_;
            const std::string start =
                "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 1000000\r\n\r\n\x89PNG\r\n\x1a\n";
            bool open = ::send(c, start.data(), start.size(), MSG_NOSIGNAL) > 0;
            while (open && !stop_) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                open = ::send(c, "x", 1, MSG_NOSIGNAL) == 1;
            }
            ::close(c);
        }
    }

    int fd_ = -1;
    int port_ = 0;
    std::atomic<int> requests_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace ImageTest
