// POST "/render": one form post in, one PDF (or one plain-text message) out.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <stdexcept>
#include <thread>

#include "fennick/exceptions.hpp"
#include "fennick/routing.hpp"
#include "lorimel/theme.hpp"
#include "print/errors.hpp"
#include "print/page.hpp"
#include "print/styles.hpp"
#include "quenza_web/client_address.hpp"
#include "quenza_web/errors.hpp"
#include "quenza_web/isolated.hpp"
#include "quenza_web/service.hpp"
#include "util/file.hpp"
#include "util/strings.hpp"
#include "util/utf8.hpp"

namespace QuenzaWeb {

namespace {

constexpr std::size_t kMaxCustomCss = 65536;
constexpr std::size_t kMaxTextChars = 500;

std::string cut_chars(std::string_view s, std::size_t max_chars) {
    std::size_t pos = 0;
    for (std::size_t n = 0; n < max_chars && pos < s.size(); ++n) pos += Util::Utf8::decode(s, pos).length;
    return std::string(s.substr(0, pos));
}

std::string stripped(std::string_view s) { return std::string(Util::strip(s)); }

// A field whose value a refusal may quote. Messages travel as C strings, so
// a NUL would end the message there: it is written as "\0" instead (no
// name, size or margin holds one, so the value is refused either way).
std::string quotable(const Fennick::ParamMap& form, const std::string& name, const std::string& fallback = "") {
    return Util::replace_all(form.value(name, fallback), std::string_view("\0", 1), "\\0");
}

std::optional<std::string> none_if_empty(std::string s) {
    if (s.empty()) return std::nullopt;
    return s;
}

void reply_text(Fennick::Context& context, int status, std::string_view body,
                const std::optional<std::string>& retry_after = std::nullopt) {
    auto& r = context.response;
    r.set_status(status);
    if (retry_after) r.headers().set("Retry-After", *retry_after);
    r.headers().set("Content-Type", "text/plain; charset=utf-8");
    // Messages quote the client's own values, which need not be UTF-8: the
    // reply stays what its header says. The line feed ends the message as a
    // line, so that it stands on its own in a terminal (curl prints it and
    // the shell prompt would follow on the same line).
    std::string text = Util::Utf8::sanitize(body);
    if (!text.ends_with('\n')) text += '\n';
    r.write(text);
    r.close();
}

// The request's unit of the in-flight count, given back exactly once.
// Which requests may wait is the queue's places' to say (QueueShares); the
// count tells how many requests are between their admission and reply.
class InFlightUnit {
public:
    explicit InFlightUnit(std::atomic<std::int32_t>& counter) : counter_(counter) { counter_.fetch_add(1); }
    ~InFlightUnit() { counter_.fetch_sub(1); }
    InFlightUnit(const InFlightUnit&) = delete;
    InFlightUnit& operator=(const InFlightUnit&) = delete;

private:
    std::atomic<std::int32_t>& counter_;
};

// A body in a content coding would be read as a garbled form ("a 'markdown'
// field is required" for a document that was sent); it is refused by name.
std::optional<std::string> unsupported_coding(const HTTP::Server::Request& request) {
    auto coding = request.headers.get("Content-Encoding");
    if (!coding) return std::nullopt;
    std::string_view value = Util::strip(*coding);
    if (value.empty() || Util::iequals_ascii(value, "identity")) return std::nullopt;
    return std::string(value);
}

// Media types compare without regard to case, but the framework reads a
// form only under its lower-case name: a form type spelt otherwise is handed
// on in lower case, so that its fields are read.
void lower_case_form_type(HTTP::Server::Request& request) {
    const auto type = request.headers.get("Content-Type");
    if (!type) return;
    const std::size_t semicolon = type->find(';');
    const std::string named = Util::to_lower_ascii(Util::strip(std::string_view(*type).substr(0, semicolon)));
    if ((named == "application/x-www-form-urlencoded" || named == "multipart/form-data") && !type->starts_with(named))
        request.headers.set("Content-Type", named + (semicolon == std::string::npos ? "" : type->substr(semicolon)));
}

}  // namespace

Fennick::ParamMap form_with_file_fields(const Fennick::ParamParser& params) {
    Fennick::ParamMap form = params.body;
    for (const auto& [name, upload] : params.files) {
        if (form.has(name)) continue;
        Util::FileDescriptor fd(::open(upload.path().c_str(), O_RDONLY | O_CLOEXEC));
        if (fd.get() < 0) throw std::system_error(errno, std::generic_category(), "reading the uploaded '" + name + "'");
        std::string content;
        bool over = false;
        if (int err = Util::read_all(fd.get(), content, static_cast<std::size_t>(params.max_request_body_size), over))
            throw std::system_error(err, std::generic_category(), "reading the uploaded '" + name + "'");
        if (over) throw Fennick::Exceptions::PayloadTooLarge();
        form.add(name, std::move(content));
    }
    return form;
}

bool truthy_param(const std::string* value) {
    if (!value) return false;
    std::string v = Util::to_lower_ascii(*value);
    return v == "1" || v == "true" || v == "on" || v == "yes";
}

std::string shortest_decimal(double value) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    std::string s = ec == std::errc() ? std::string(buf, end) : std::to_string(value);
    if (s.find('.') == std::string::npos && std::isfinite(value)) s += ".0";
    return s;
}

std::string render_time_text(double seconds) { return shortest_decimal(std::nearbyint(seconds * 100.0) / 100.0); }

std::string render_timeout_message(std::chrono::seconds timeout) {
    return "rendering took longer than " + shortest_decimal(static_cast<double>(timeout.count())) + " seconds";
}

std::string margins_no_room_message(std::string_view margin, double width_mm, double height_mm) {
    return Sorrel::Pdf::margins_no_room_message(margin, width_mm, height_mm);
}

std::string rate_limited_message(std::int32_t retry_after, std::int32_t limit) {
    // The playground's reader and a script's author both meet this reply:
    // each is told what to do, and the script's author what the limit is.
    return std::string(RATE_LIMITED_MESSAGE) + " (API clients: retry after " + std::to_string(retry_after) +
           " s, as the Retry-After header says; the limit is " + std::to_string(limit) +
           " renders a minute per address)";
}

std::string request_too_large_message(std::int64_t limit_bytes) {
    // In the unit the markdown limit is given in (KB), so that the two can
    // be compared. A limit that is no whole number of KB (a small one set
    // by hand) is written rounded down to hundredths: a body of that size
    // passes.
    std::string kb = std::to_string(limit_bytes / 1024);
    if (limit_bytes % 1024 != 0) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.2f", std::floor(static_cast<double>(limit_bytes) * 100.0 / 1024.0) / 100.0);
        kb = buf;
    }
    return "the request is too large (limit: " + kb + " KB)";
}

RenderParams read_render_params(const Fennick::ParamMap& form, const Settings& settings) {
    RenderParams p;
    const std::string* markdown = form.get("markdown");
    if (!markdown) throw ParamError("a 'markdown' field is required");
    if (markdown->size() > static_cast<std::size_t>(settings.max_markdown_bytes))
        throw ParamError("markdown is too large (limit: " + std::to_string(settings.max_markdown_kb) + " KB)");
    p.markdown = *markdown;

    p.style = quotable(form, "style", "default");
    if (!Sorrel::Pdf::style_css(p.style)) {
        std::string names;
        for (const auto& style : Sorrel::Pdf::STYLES()) names += (names.empty() ? "" : ", ") + std::string(style.name);
        throw ParamError("unknown style '" + p.style + "' (the styles are " + names + ")");
    }

    p.page_size = quotable(form, "page_size", "a4");
    std::pair<double, double> page;
    try {
        page = Sorrel::Pdf::parse_page_size(p.page_size);
    } catch (const Sorrel::Pdf::Error& e) {
        throw ParamError(e.what());
    }

    p.pageless = truthy_param(form.get("pageless"));

    p.margin = stripped(quotable(form, "margin", "20"));
    Sorrel::Pdf::PageMargins m;
    try {
        m = Sorrel::Pdf::parse_margins(p.margin);
    } catch (const Sorrel::Pdf::Error& e) {
        throw ParamError(e.what());
    }
    if (Sorrel::Pdf::margins_negative(m)) throw ParamError(Sorrel::Pdf::margins_negative_message(p.margin));
    const auto [width, height] = page;
    if (!Sorrel::Pdf::margins_fit(m, width, height, p.pageless))
        throw ParamError(margins_no_room_message(p.margin, width, height));

    p.language = quotable(form, "language", "en");
    if (std::find(LANGUAGES.begin(), LANGUAGES.end(), p.language) == LANGUAGES.end())
        throw ParamError("unknown hyphenation language '" + p.language + "' (the languages are " +
                         Util::join(LANGUAGES, ", ") + ")");

    p.theme = none_if_empty(cut_chars(Util::strip(quotable(form, "theme")), kMaxTextChars));
    // Loaded here as well as by the renderer: a name it cannot load is
    // refused before the request waits for (or takes) the render lock.
    if (p.theme) {
        try {
            Sorrel::Pdf::theme_css(*p.theme);
        } catch (const Sorrel::Pdf::Error& e) {
            throw ParamError(e.what());
        }
    }

    std::string code_theme = stripped(cut_chars(Util::strip(quotable(form, "code_theme")), kMaxTextChars));
    if (!code_theme.empty() && !Util::iequals_ascii(code_theme, "auto")) {
        const auto names = Lorimel::theme_names();
        if (!std::binary_search(names.begin(), names.end(), code_theme))
            throw ParamError("unknown code theme '" + code_theme +
                             "' (the names are listed under Code theme on the playground page, GET /)");
        p.code_theme = code_theme;
    }

    p.header = cut_chars(Util::strip(form.value("header")), kMaxTextChars);
    p.footer = cut_chars(Util::strip(form.value("footer")), kMaxTextChars);
    p.hyphenate = truthy_param(form.get("hyphenate"));

    std::string css = form.value("custom_css");
    if (css.size() > kMaxCustomCss)
        throw ParamError("custom CSS is too large (limit: " + std::to_string(kMaxCustomCss / 1024) + " KB)");
    p.custom_css = none_if_empty(std::move(css));
    return p;
}

void handle_render(Service& service, Fennick::Context& context) {
    const std::string address = client_address(context.request, service.settings.trusted_proxies);
    if (!service.rate_limiter.allow(address)) {
        const std::int32_t retry = service.rate_limiter.retry_after(address);
        reply_text(context, 429, rate_limited_message(retry, service.settings.max_renders_per_minute),
                   std::to_string(retry));
        return;
    }
    try {
        if (auto coding = unsupported_coding(context.request)) {
            reply_text(context, 415,
                       "request bodies in the content coding '" + *coding + "' are not accepted; send the form as it is");
            return;
        }
        lower_case_form_type(context.request);
        // The body's fields are read where they are; only file parts make a
        // copy with their content (a body may be megabytes, and many
        // requests are read at once).
        Fennick::ParamMap with_files;
        const Fennick::ParamMap* form = nullptr;
        try {
            auto& request_params = context.request_params();
            request_params.read_body_params();
            form = &request_params.body;
            if (!request_params.files.empty()) {
                with_files = form_with_file_fields(request_params);
                form = &with_files;
            }
        } catch (const Fennick::Exceptions::PayloadTooLarge&) {
            throw ParamError(request_too_large_message(context.request_params().max_request_body_size));
        } catch (const Fennick::Exceptions::BadRequest&) {
            throw ParamError("the form data could not be read");
        } catch (const Fennick::Exceptions::BodyNotStored& e) {
            // Told as the same failure of an upload's file would be.
            std::rethrow_exception(e.cause());
        }
        RenderParams params = read_render_params(*form, service.settings);

        JobResult result;
        {
            InFlightUnit unit(service.in_flight);
            auto channel =
                std::make_shared<ResultChannel>(std::chrono::steady_clock::now() + service.settings.render_timeout);
            // The queue's places (QueueShares): a free one, or one that the
            // address holding the most gives up while this request's render
            // has not begun. Then this request is answered at once with its
            // address's share, and its job leaves the render lock's line.
            const auto place = service.queue_shares.take(address, [&service, channel](std::int32_t still_held) {
                if (!channel->withdraw(std::make_exception_ptr(QueueShareError(still_held)))) return false;
                service.renders.render_lock.recheck();
                return true;
            });
            std::thread([&service, params = std::move(params), channel, address] {
                run_render_job(service.renders, params, channel, address);
            }).detach();
            // A client that leaves stops its render: nobody would read it,
            // and the requests behind it wait for the render lock.
            auto message = channel->receive([&context] { return context.response.client_gone(); });
            if (!message && channel->given_up()) throw HTTP::Server::ClientGone("Client gone while its render ran");
            if (!message) throw RenderTimeoutError(render_timeout_message(service.settings.render_timeout));
            result = std::move(*message);
        }
        if (result.error) std::rethrow_exception(result.error);

        auto& r = context.response;
        r.headers().set("Content-Type", "application/pdf");
        r.headers().set("Content-Disposition", "inline; filename=\"quenza.pdf\"");
        r.headers().set("X-Render-Time", render_time_text(result.seconds));
        r.write(result.pdf);
        r.close();
    } catch (const ParamError& e) {
        reply_text(context, 422, *e.what() ? e.what() : "could not render this document");
    } catch (const Sorrel::Pdf::Error& e) {
        reply_text(context, 422, *e.what() ? e.what() : "could not render this document");
    } catch (const QueueFullError& e) {
        reply_text(context, 429, e.what(), "5");
    } catch (const RenderTimeoutError& e) {
        reply_text(context, 503, e.what(), "10");
    } catch (const ServerResourcesError& e) {
        reply_text(context, 503, e.what(), "30");
    } catch (const ShuttingDownError& e) {
        reply_text(context, 503, e.what(), "5");
    } catch (const IsolatedTimeout&) {
        reply_text(context, 503, render_timeout_message(service.settings.render_timeout), "10");
    } catch (const HTTP::Server::ClientGone&) {
        throw;  // nobody to answer; the framework ends the connection
    } catch (const std::exception& e) {
        // An upload's temporary file is written before any render: its
        // directory may be full as well.
        if (out_of_room(e)) {
            reply_text(context, 503, no_temp_room_error().what(), "30");
            return;
        }
        const auto* isolated = dynamic_cast<const IsolatedError*>(&e);
        std::string kind = isolated ? isolated->kind() : current_exception_kind();
        std::fprintf(stderr, "quenza-web: render failed: %s: %s\n", kind.c_str(), e.what());
        // Neither is the document's fault, and both pass: a worker killed
        // from outside (its successor is ready), or a system without a thread
        // or a process to spare just now.
        if (dynamic_cast<const IsolatedWorkerLost*>(&e))
            reply_text(context, 503, WORKER_LOST_MESSAGE, "5");
        else if (short_of_resources(e))
            reply_text(context, 503, SHORT_OF_RESOURCES_MESSAGE, "30");
        else
            reply_text(context, 500, INTERNAL_ERROR_MESSAGE);
    }
}

}  // namespace QuenzaWeb
