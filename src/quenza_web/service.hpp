#pragma once
// The service's process-wide objects, made once at start-up and shared by
// every request task, and the render endpoint POST "/render".
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fennick/handler.hpp"
#include "fennick/params.hpp"
#include "quenza_web/queue_share.hpp"
#include "quenza_web/rate_limiter.hpp"
#include "quenza_web/render_job.hpp"
#include "quenza_web/settings.hpp"

namespace QuenzaWeb {

using Headers = std::vector<std::pair<std::string, std::string>>;

// X-Content-Type-Options, Content-Security-Policy (scripts only from the
// service's own files, no framing), Referrer-Policy, and under TLS
// Strict-Transport-Security.
Headers security_headers(bool tls);

struct Service {
    Service(Settings settings, std::string no_local_images_dir, RenderStep step);

    const Settings settings;
    // Base directory of every render: private and empty, so that a
    // relative image path of a document finds nothing.
    const std::string no_local_images_dir;
    RateLimiter rate_limiter;
    RenderService renders;
    std::atomic<std::int32_t> in_flight{0};
    // The queue's places, by address: a full queue makes the address
    // holding the most give one up to a newcomer.
    QueueShares queue_shares;
    // Set before the server accepts connections, only read afterwards.
    Headers security_headers;
    void set_tls(bool tls) { security_headers = QuenzaWeb::security_headers(tls); }
};

void security_headers_filter(const Service& service, Fennick::Context& context);

// POST "/render": rate limit, form fields, queue limit, render job within
// the time limit; writes its own reply.
void handle_render(Service& service, Fennick::Context& context);

// The form fields in their order, each checked; throws ParamError with the
// message the user sees.
RenderParams read_render_params(const Fennick::ParamMap& form, const Settings& settings);

// The body's text fields, plus the content of each file part whose name no
// text field has: curl's "-F markdown=@doc.md" sends the document as a file.
Fennick::ParamMap form_with_file_fields(const Fennick::ParamParser& params);

bool truthy_param(const std::string* value);
std::string margins_no_room_message(std::string_view margin, double width_mm, double height_mm);
std::string render_timeout_message(std::chrono::seconds timeout);
// The 429 of the rate limit: the playground's text, then the wait and the
// limit for clients of the API.
std::string rate_limited_message(std::int32_t retry_after, std::int32_t limit);
std::string request_too_large_message(std::int64_t limit_bytes);
// The shortest decimal that reads back to the same double, always with a
// fractional part ("30.0", "0.42").
std::string shortest_decimal(double value);
// Seconds rounded to hundredths (halves to even), for X-Render-Time.
std::string render_time_text(double seconds);

inline constexpr std::string_view RATE_LIMITED_MESSAGE =
    "too many renders from your address \xE2\x80\x94 wait a few seconds, or use the Download button to keep the "
    "last PDF";
// The body of every internal failure; the details go to the log only.
inline constexpr std::string_view INTERNAL_ERROR_MESSAGE = "rendering failed: internal error";
// The render worker died during the render (killed from outside, say).
inline constexpr std::string_view WORKER_LOST_MESSAGE = "the renderer stopped unexpectedly, try again in a moment";

}  // namespace QuenzaWeb
