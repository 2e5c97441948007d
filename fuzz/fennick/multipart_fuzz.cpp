// Hostile request bodies through the parameter parser: the first line is
// the Content-Type, the rest the body. Uploads go to a private directory
// and must all be gone when the parser is.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>

#include "fennick/params.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::string dir = [] {
        char tmpl[] = "/tmp/fuzz-fennick-XXXXXX";
        std::string d = mkdtemp(tmpl);
        setenv("TMPDIR", d.c_str(), 1);
        return d;
    }();
    std::string input(reinterpret_cast<const char*>(data), size);
    auto nl = input.find('\n');
    std::string type = nl == std::string::npos ? input : input.substr(0, nl);
    std::string body = nl == std::string::npos ? "" : input.substr(nl + 1);

    HTTP::Server::StringBodyStream stream(body);
    HTTP::Server::Request request;
    request.method = "POST";
    request.target = "/x?" + type;
    request.headers.add("Content-Type", type);
    request.body = &stream;
    {
        Fennick::ParamParser parser(request, {});
        parser.max_request_body_size = 1 << 16;
        parser.max_form_field_size = 1 << 12;
        try {
            parser.read_query_params();
            parser.read_body_params();
        } catch (const std::exception&) {}
    }
    if (!std::filesystem::is_empty(dir)) abort();  // a temporary file was left behind
    return 0;
}
