#pragma once
// The handler chain: every request's context is passed from handler to
// handler; each may work before and after passing on, answer and stop, or
// pass on untouched. Handler objects are shared by all requests and keep no
// per-request state.
#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "fennick/http.hpp"

namespace Fennick {

using Context = HTTP::Server::Context;

class Handler {
public:
    virtual ~Handler() = default;
    virtual void call(Context& context) { pass_on(context); }

    // To the next handler, or the final procedure; at the end of the chain
    // a plain-text 404.
    void pass_on(Context& context);

    Handler* next = nullptr;
    std::function<void(Context&)> next_proc;
};

// First in the chain: default headers, and removal of every temporary
// upload file once the rest of the chain is done, whatever happened.
class InitHandler : public Handler {
public:
    void call(Context& context) override;
};

// A HEAD request's body goes into a counting null stream, so the reply
// carries the GET route's headers and Content-Length without the body.
class HeadRequestHandler : public Handler {
public:
    void call(Context& context) override;

    class NullIO : public HTTP::Server::OutputStream {
    public:
        NullIO(std::unique_ptr<HTTP::Server::OutputStream> replaced, HTTP::Server::Response& response)
            : replaced_(std::move(replaced)), response_(response) {}
        void write(std::string_view data) override { count_ += static_cast<std::int64_t>(data.size()); }
        void flush() override {}
        void close() override;
        // Reading a response stream is not possible.
        std::size_t read(char*, std::size_t);

    private:
        std::unique_ptr<HTTP::Server::OutputStream> replaced_;
        std::int64_t count_ = 0;
        HTTP::Server::Response& response_;
        bool closed_ = false;
    };
};

// One line per request: status, method, target and the elapsed time.
class RequestLogHandler : public Handler {
public:
    // Logged for a request whose client left before any reply went out
    // (never sent: there is nobody to send it to).
    static constexpr int kClientGoneStatus = 499;

    void call(Context& context) override;
    static std::string elapsed_text(double milliseconds);
};

// Turns errors of the later handlers into replies.
class ExceptionHandler : public Handler {
public:
    void call(Context& context) override;
};

// Writes the page registered for a status; whether it wrote.
bool call_status_handler(Context& context, const std::exception& error, int status);
// The 500 reply when no handler applies (detailed unless `verbose` is off).
void error_500_page(Context& context, const std::exception& error, bool verbose);
// The page registered for 404 by default.
std::string not_found_page(Context& context, const std::exception& error);
// The fixed 500 page of the "production" environment.
std::string production_500_page();

// IMF-fixdate of the current time ("Sun, 06 Nov 1994 08:49:37 GMT").
std::string http_date_now();
std::string http_date(std::time_t seconds_since_epoch);

}  // namespace Fennick
