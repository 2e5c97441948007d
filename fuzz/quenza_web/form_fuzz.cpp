// Hostile render forms and engine output through the service's own parsing:
// the input is a form-encoded body, checked field by field as the render
// endpoint does; the same bytes also go through the heading-list reader, the
// trusted-proxy list and the integer settings parser. Only the service's
// typed refusals may come out.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "fennick/params.hpp"
#include "quenza_web/client_address.hpp"
#include "quenza_web/errors.hpp"
#include "quenza_web/render_job.hpp"
#include "quenza_web/service.hpp"
#include "quenza_web/settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    Fennick::ParamMap form;
    Fennick::decode_form(input, form);
    QuenzaWeb::Settings settings;
    try {
        auto params = QuenzaWeb::read_render_params(form, settings);
        if (params.header.size() > 2000 || params.footer.size() > 2000) std::abort();  // 500 characters at most
    } catch (const QuenzaWeb::ParamError&) {}
    try {
        QuenzaWeb::parse_heading_list(input);
    } catch (const std::runtime_error&) {}
    try {
        auto proxies = QuenzaWeb::TrustedProxies::parse(input);
        (void)proxies.contains(input);
    } catch (const std::invalid_argument&) {}
    (void)QuenzaWeb::parse_int32(input);
    return 0;
}
