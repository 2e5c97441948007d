#pragma once
// Errors of the web framework. Those that leave a route are turned into
// replies by the exception handler: RouteNotFound and CustomException into
// the registered status pages, MethodNotAllowed into 405, PayloadTooLarge
// into 413, InvalidQueryRequest and BadRequest into 400, BodyNotStored into
// 503 with Retry-After. An allocation failure (std::bad_alloc) is answered
// 503 with Retry-After and SHORT_OF_MEMORY_REPLY.
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

namespace Fennick::Exceptions {

// The body of the 503 for a request that met an allocation failure: the
// server's passing shortage, not a fault of the request.
inline constexpr std::string_view SHORT_OF_MEMORY_REPLY =
    "503 Service Unavailable: the server is short of memory right now, try again later\n";

class Base : public std::runtime_error {
public:
    explicit Base(const std::string& message, std::exception_ptr cause = nullptr)
        : std::runtime_error(message), cause_(std::move(cause)) {}
    std::exception_ptr cause() const { return cause_; }

private:
    std::exception_ptr cause_;
};

class RouteNotFound : public Base {
public:
    RouteNotFound(const std::string& method, const std::string& path)
        : Base("Requested path: '" + method + ":" + path + "' was not found.") {}
};

// Raised when the path has routes, but none for the request's method;
// `allowed` lists the methods that it has, for the Allow header.
class MethodNotAllowed : public Base {
public:
    MethodNotAllowed(const std::string& method, const std::string& path, std::string allowed)
        : Base("Method " + method + " is not allowed for '" + path + "' (allowed: " + allowed + ")"),
          allowed_(std::move(allowed)) {}
    const std::string& allowed() const { return allowed_; }

private:
    std::string allowed_;
};

// Raised when the reply's status has a registered error page.
class CustomException : public Base {
public:
    explicit CustomException(int status) : Base("Rendered error with " + std::to_string(status)), status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

class PayloadTooLarge : public Base {
public:
    PayloadTooLarge() : Base("Payload Too Large") {}
};

// The request body could not be kept for reading (no temporary file, a
// full disk): raised when the handler reads it, with the failure as its
// cause, so that the handler can answer it in its own words.
class BodyNotStored : public Base {
public:
    explicit BodyNotStored(std::exception_ptr cause) : Base("Service Unavailable", std::move(cause)) {}
};

class InvalidQueryRequest : public Base {
public:
    InvalidQueryRequest() : Base("QUERY request with a body requires a Content-Type header") {}
};

class BadRequest : public Base {
public:
    explicit BadRequest(std::exception_ptr cause = nullptr) : Base("Bad Request", std::move(cause)) {}
};

class InvalidPathStartException : public Base {
public:
    InvalidPathStartException(const std::string& verb, const std::string& path)
        : Base("Route declaration " + verb + " \"" + path + "\" needs to start with '/', should be " + verb + " \"/" +
               path + "\"") {}
};

// Malformed form-data and multipart bodies; replaced by BadRequest before
// they leave the parameter parser.
class FormDataError : public Base {
public:
    using Base::Base;
};

}  // namespace Fennick::Exceptions
