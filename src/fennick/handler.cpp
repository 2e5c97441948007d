/*
 * Implements the chain that each request passes through. Every handler does its own part and calls
 * pass_on to hand the context to the next one; the end of the chain answers 404. InitHandler sets
 * default headers and removes uploaded files, whether the rest of the chain succeeds or fails.
 * HeadRequestHandler swaps the output for HEAD requests, RequestLogHandler logs status, target and
 * time, and ExceptionHandler turns errors that escape into replies. Those replies use registered
 * pages where they exist, and otherwise plain text or the 500 page. Every reply path first checks
 * that the response is neither closed nor has its headers written, and gives up if it is.
 */
#include "fennick/handler.hpp"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <new>

#include "fennick/config.hpp"
#include "fennick/exception_page.hpp"
#include "fennick/exceptions.hpp"
#include "fennick/log.hpp"
#include "fennick/params.hpp"
#include "util/strings.hpp"

namespace Fennick {

// A handler object takes precedence over a callback. With neither, the chain ends in a plain 404,
// unless a reply has already gone out.
void Handler::pass_on(Context& context) {
    if (next) {
        next->call(context);
    } else if (next_proc) {
        next_proc(context);
    } else {
        auto& r = context.response;
        if (r.closed() || r.headers_written()) return;
        r.reset();
        r.set_status(404);
        r.headers().set("Content-Type", "text/plain");
        r.write("404 Not Found\n");
        r.close();
    }
}

std::string http_date_now() { return http_date(std::time(nullptr)); }

// Uses UTC through gmtime_r and fixed English names, so the result does not depend on the locale.
// For example, time 0 gives "Thu, 01 Jan 1970 00:00:00 GMT".
std::string http_date(std::time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday], tm.tm_mday,
                  months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

void InitHandler::call(Context& context) {
    auto& r = context.response;
    if (config().powered_by) r.headers().add("X-Powered-By", "Fennick");
    // Only a default, so a Content-Type set earlier is kept.
    if (!r.headers().has("Content-Type")) r.headers().set("Content-Type", "text/html");
    r.headers().add("Date", http_date_now());
    // Cleanup runs only when parameters were created, so no parameter object is made just to clean
    // it up. A failure while cleaning up is logged, not thrown, so it cannot replace the request's
    // own exception.
    auto cleanup = [&] {
        if (auto* params = context.params_if_created()) {
            try {
                params->remove_uploads();
            } catch (...) {
                Log::error("Failed to clean up uploaded temporary files", std::current_exception());
            }
        }
    };
    try {
        pass_on(context);
    } catch (...) {
        cleanup();
        // The cleanup runs before rethrowing, so uploaded files are removed on failure as well as
        // on success.
        throw;
    }
    cleanup();
}

void HeadRequestHandler::call(Context& context) {
    if (context.request.method == "HEAD") {
        auto& r = context.response;
        // The current output is taken out first, so that its ownership can move into the wrapper
        // that replaces it.
        auto old = r.replace_output(nullptr);
        r.replace_output(std::make_unique<NullIO>(std::move(old), r));
    }
    pass_on(context);
}

// A second call does nothing. Content-Length is set from count_ unless the status carries no body
// or a handler already set the length. The wrapped output is closed last.
void HeadRequestHandler::NullIO::close() {
    if (closed_) return;
    closed_ = true;
    if (!HTTP::Server::bodiless_status(response_.status()) && !response_.headers().has("Content-Length"))
        response_.set_header("Content-Length", std::to_string(count_));
    replaced_->close();
}

std::size_t HeadRequestHandler::NullIO::read(char*, std::size_t) { throw std::logic_error("Not Implemented: read"); }

// Times under 1 ms are shown in microseconds, and values are rounded to two decimals. For example,
// 0.25 ms gives "250.0µs", and 12.3456 ms gives "12.35ms".
std::string RequestLogHandler::elapsed_text(double ms) {
    double value = ms;
    const char* unit = "ms";
    if (ms < 1) {
        value = ms * 1000;
        unit = "\u00b5s";
    }
    value = std::nearbyint(value * 100) / 100;  // ties to even in the default rounding mode
    char buf[64];
    // Shortest form that reads back the same, with at least one decimal.
    auto end = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed).ptr;
    std::string text(buf, end);
    // Whole values such as 3 are shown as "3.0".
    if (text.find('.') == std::string::npos) text += ".0";
    return text + unit;
}

void RequestLogHandler::call(Context& context) {
    auto start = std::chrono::steady_clock::now();
    // The elapsed time is measured when log is called. When the parameters were parsed and the
    // request has a query, the query is replaced by the re-encoded parameters; for example,
    // "/s?q=a%20b" is logged as "/s?q=a+b".
    auto log = [&](int status, std::string_view note) {
        auto elapsed = std::chrono::steady_clock::now() - start;
        double ms = std::chrono::duration<double, std::milli>(elapsed).count();
        std::string target = context.request.target;
        if (auto* params = context.params_if_created(); params && params->query_parsed && context.request.query())
            target = target.substr(0, target.find('?')) + "?" + encode_query(params->query);
        Log::info(std::to_string(status) + " " + context.request.method + " " + target + " " + elapsed_text(ms) +
                  std::string(note));
    };
    try {
        pass_on(context);
    } catch (const HTTP::Server::ClientGone&) {
        // The request still happened and may have cost a long render: it is
        // logged, with 499 when no reply went out at all.
        log(context.response.headers_written() ? context.response.status() : kClientGoneStatus, " (client gone)");
        // Exceptions other than ClientGone pass through without a log line.
        throw;
    }
    log(context.response.status(), "");
}

// Returns false without writing when the response is closed, its headers are written, or no page
// is registered for the status, so that callers can fall back to another reply.
bool call_status_handler(Context& context, const std::exception& error, int status) {
    auto& r = context.response;
    if (r.closed() || r.headers_written()) return false;
    auto& pages = config().error_handlers;
    auto it = pages.find(status);
    if (it == pages.end()) return false;
    if (!r.headers().has("Content-Type")) r.headers().set("Content-Type", "text/html");
    r.set_status(status);
    r.write(it->second(context, error));
    return true;
}

namespace {

void status_reply(Context& context, const std::exception& error, int status) {
    // A registered page takes precedence, and the plain reply is not tried even if that page does
    // not write.
    if (config().error_handlers.count(status)) {
        call_status_handler(context, error, status);
        return;
    }
    auto& r = context.response;
    if (r.closed() || r.headers_written()) return;
    if (!r.headers().has("Content-Type")) r.headers().set("Content-Type", "text/plain");
    r.set_status(status);
    r.write(error.what());
}

// 405 with the methods that the path does have.
void method_not_allowed(Context& context, const Exceptions::MethodNotAllowed& error) {
    auto& r = context.response;
    if (r.closed() || r.headers_written()) return;
    // Allow is set before trying the page, so a custom 405 page carries it too.
    r.headers().set("Allow", error.allowed());
    if (call_status_handler(context, error, 405)) return;
    r.set_status(405);
    r.headers().set("Content-Type", "text/plain; charset=UTF-8");
    r.write(HTTP::reason_phrase(405));
}

}  // namespace

// Nothing happens once headers are written, while a closed stream with no headers written throws.
// The verbose page's policy allows only inline styles and data: images, which is all the page
// uses.
void error_500_page(Context& context, const std::exception& error, bool verbose) {
    auto& r = context.response;
    if (r.headers_written()) return;
    if (r.closed()) throw HTTP::IOError("Closed stream");
    r.headers().set("Content-Type", "text/html");
    r.set_status(500);
    if (verbose) {
        r.headers().set("Content-Security-Policy",
                        "default-src 'none'; style-src 'unsafe-inline'; img-src data:; base-uri 'none'; "
                        "form-action 'none'");
        r.headers().set("X-Content-Type-Options", "nosniff");
        r.write(ExceptionPage(context, error).to_s());
    } else {
        r.write(production_500_page());
    }
}

// The catch order matters: the framework's own types and bad_alloc come before the std::exception
// branch. A RouteNotFound or CustomException with no registered page writes nothing here.
void ExceptionHandler::call(Context& context) {
    try {
        pass_on(context);
    } catch (const Exceptions::RouteNotFound& e) {
        call_status_handler(context, e, 404);
    } catch (const Exceptions::MethodNotAllowed& e) {
        method_not_allowed(context, e);
    } catch (const Exceptions::CustomException& e) {
        // The current response status picks the page.
        call_status_handler(context, e, context.response.status());
    } catch (const Exceptions::PayloadTooLarge& e) {
        status_reply(context, e, 413);
    } catch (const Exceptions::BodyNotStored& e) {
        // A lack of room passes: the client is told when to come back.
        if (!context.response.headers_written()) context.response.headers().set("Retry-After", "10");
        status_reply(context, e, 503);
    } catch (const Exceptions::InvalidQueryRequest& e) {
        status_reply(context, e, 400);
    } catch (const Exceptions::BadRequest& e) {
        status_reply(context, e, 400);
    } catch (const HTTP::Server::ClientGone&) {
        throw;  // nobody left to answer
    } catch (const std::bad_alloc&) {
        // The client may come back once memory is free again.
        Log::error("Out of memory while serving a request", std::current_exception());
        auto& r = context.response;
        if (r.closed() || r.headers_written()) return;
        r.headers().set("Retry-After", "10");
        r.headers().set("Content-Type", "text/plain");
        r.set_status(503);
        r.write(Exceptions::SHORT_OF_MEMORY_REPLY);
    } catch (const std::exception& e) {
        // exception_handlers are tried in order, and the first that accepts renders a 500 with its
        // page. That path is not logged.
        for (auto& [accepts, page] : config().exception_handlers) {
            if (!accepts(e)) continue;
            auto& r = context.response;
            if (r.closed() || r.headers_written()) return;
            if (!r.headers().has("Content-Type")) r.headers().set("Content-Type", "text/html");
            r.set_status(500);
            r.write(page(context, e));
            return;
        }
        Log::error(e.what(), std::current_exception());
        // A registered 500 page takes precedence; otherwise the detailed page is shown in any
        // environment other than "production".
        if (config().error_handlers.count(500)) {
            call_status_handler(context, e, 500);
        } else {
            error_500_page(context, e, config().environment != "production");
        }
    }
}

}  // namespace Fennick
