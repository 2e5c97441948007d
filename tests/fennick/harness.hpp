/*
 * Holds one request, response and context in memory so handlers can be driven without sockets.
 * Members are built in declaration order, so the sink exists before the response that writes into
 * it, and both exist before the context.
 */
#pragma once
// An in-memory request/response pair for driving handlers without sockets.
#include <memory>
#include <string>

#include "fennick/http.hpp"

struct Exchange {
    HTTP::Server::MemorySink sink;
    HTTP::Server::Request request;
    std::unique_ptr<HTTP::Server::StringBodyStream> body;
    HTTP::Server::Response response{sink};
    HTTP::Server::Context context{request, response};

    Exchange(std::string method, std::string target) {
        request.method = std::move(method);
        request.target = std::move(target);
    }
    // Owns the body stream and hands the request a raw pointer to it; Content-Length can be left
    // out to test undeclared bodies.
    Exchange& with_body(std::string data, std::string content_type = "", bool declare_length = true) {
        if (declare_length) request.headers.add("Content-Length", std::to_string(data.size()));
        if (!content_type.empty()) request.headers.add("Content-Type", content_type);
        body = std::make_unique<HTTP::Server::StringBodyStream>(std::move(data));
        request.body = body.get();
        return *this;
    }
};
