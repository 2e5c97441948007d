// Hostile multipart render posts through the service's own reading of them:
// the first line is the Content-Type, the rest the body. File parts stand
// for the text fields they are named after; a field's text never outgrows
// the request, a text field is never replaced by a file of its name, only
// the service's typed refusals come out, and no upload is left behind.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include "fennick/exceptions.hpp"
#include "fennick/params.hpp"
#include "quenza_web/errors.hpp"
#include "quenza_web/service.hpp"
#include "quenza_web/settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string dir = [] {
        char tmpl[] = "/tmp/fuzz-quenza-upload-XXXXXX";
        std::string d = mkdtemp(tmpl);
        setenv("TMPDIR", d.c_str(), 1);
        return d;
    }();
    const std::string input(reinterpret_cast<const char*>(data), size);
    const auto nl = input.find('\n');
    const std::string type = nl == std::string::npos ? input : input.substr(0, nl);
    const std::string body = nl == std::string::npos ? "" : input.substr(nl + 1);

    HTTP::Server::StringBodyStream stream(body);
    HTTP::Server::Request request;
    request.method = "POST";
    request.target = "/render";
    request.headers.add("Content-Type", type);
    request.body = &stream;
    {
        Fennick::ParamParser parser(request, {});
        parser.max_request_body_size = 1 << 14;
        parser.max_form_field_size = 1 << 12;
        try {
            parser.read_body_params();
            const Fennick::ParamMap form = QuenzaWeb::form_with_file_fields(parser);
            for (const auto& [name, value] : form)
                if (value.size() > static_cast<std::size_t>(parser.max_request_body_size)) std::abort();
            for (const auto& [name, value] : parser.body)
                if (*form.get(name) != *parser.body.get(name)) std::abort();
            for (const auto& [name, upload] : parser.files)
                if (!form.has(name)) std::abort();
            QuenzaWeb::Settings settings;
            (void)QuenzaWeb::read_render_params(form, settings);
        } catch (const Fennick::Exceptions::PayloadTooLarge&) {
        } catch (const Fennick::Exceptions::BadRequest&) {
        } catch (const QuenzaWeb::ParamError&) {
        }
    }
    if (!std::filesystem::is_empty(dir)) std::abort();  // a temporary file was left behind
    return 0;
}
