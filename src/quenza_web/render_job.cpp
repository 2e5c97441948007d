#include "quenza_web/render_job.hpp"

#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "print/errors.hpp"
#include "quenza_web/settings.hpp"
#include "util/strings.hpp"

namespace QuenzaWeb {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

void ResultChannel::send(JobResult result) {
    {
        std::lock_guard lock(mutex_);
        if (message_) return;
        message_ = std::move(result);
    }
    ready_.notify_all();
}

std::optional<JobResult> ResultChannel::receive() {
    std::unique_lock lock(mutex_);
    if (!ready_.wait_until(lock, deadline_, [&] { return message_.has_value(); })) {
        abandoned_ = true;
        return std::nullopt;
    }
    return std::move(message_);
}

bool ResultChannel::abandoned() const {
    std::lock_guard lock(mutex_);
    return abandoned_;
}

std::optional<std::string> explicit_option(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    std::string_view v = Util::strip(*value);
    if (v.empty() || Util::iequals_ascii(v, "auto")) return std::nullopt;
    return std::string(v);
}

std::vector<Sorrel::Pdf::HeadingEntry> parse_heading_list(std::string_view text) {
    std::vector<Sorrel::Pdf::HeadingEntry> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        pos = end == std::string_view::npos ? text.size() : end + 1;
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        std::string_view fields[4];
        std::size_t count = 0, start = 0;
        while (count < 3) {
            std::size_t tab = line.find('\t', start);
            if (tab == std::string_view::npos) break;
            fields[count++] = line.substr(start, tab - start);
            start = tab + 1;
        }
        if (count < 3) continue;
        fields[3] = line.substr(start);
        std::int32_t numbers[3];
        for (int i = 0; i < 3; ++i) {
            auto n = parse_int32(fields[i]);
            if (!n) throw std::runtime_error("invalid heading list field '" + std::string(fields[i]) + "'");
            numbers[i] = *n;
        }
        out.push_back({numbers[0], numbers[1], numbers[2], Util::replace_all(fields[3], "\xC2\xAD", "")});
    }
    return out;
}

std::string make_image_dir() {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    return make_private_dir(temp_root(),
                            "quenza-imgs-" + std::to_string(::getpid()) + "-" + std::to_string(ms) + "-");
}

namespace {

// The child's reply: page count, PDF length, PDF bytes, heading list.
std::string encode(const RenderedPdf& r) {
    std::string out;
    out.reserve(r.pdf.size() + r.heading_list.size() + 16);
    auto put = [&](std::uint64_t v) {
        for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    put(static_cast<std::uint32_t>(r.pages));
    put(r.pdf.size());
    out += r.pdf;
    out += r.heading_list;
    return out;
}

RenderedPdf decode(std::string reply) {
    if (reply.size() < 16) throw std::runtime_error("the renderer process sent a truncated reply");
    auto get = [&](std::size_t at) {
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v |= std::uint64_t(static_cast<unsigned char>(reply[at + i])) << (8 * i);
        return v;
    };
    RenderedPdf r;
    r.pages = static_cast<std::int32_t>(static_cast<std::uint32_t>(get(0)));
    std::uint64_t length = get(8);
    if (length > reply.size() - 16) throw std::runtime_error("the renderer process sent a truncated reply");
    r.heading_list = reply.substr(16 + length);
    reply.resize(16 + length);
    reply.erase(0, 16);
    r.pdf = std::move(reply);
    return r;
}

RenderedPdf render_isolated(RenderService& service, const RenderParams& params, const std::string& dir,
                            SteadyClock::time_point deadline) {
    try {
        return decode(run_isolated([&] { return encode(service.step(params, dir)); }, deadline, service.limits));
    } catch (const IsolatedError& e) {
        // The user's own mistakes keep their type, so they are answered as such.
        if (e.kind() == "Sorrel::Pdf::Error") throw Sorrel::Pdf::Error(e.what());
        throw;
    }
}

}  // namespace

void run_render_job(RenderService& service, const RenderParams& params, const std::shared_ptr<ResultChannel>& channel) {
    JobResult result;
    std::unique_lock lock(service.render_lock, std::defer_lock);
    // A job whose request has given up does nothing: its result would be
    // thrown away, and every job after it would wait for it.
    if (!lock.try_lock_until(channel->deadline()) || channel->abandoned() ||
        SteadyClock::now() >= channel->deadline()) {
        if (lock.owns_lock()) lock.unlock();
        result.error = std::make_exception_ptr(IsolatedTimeout());
        channel->send(std::move(result));
        return;
    }
    const auto start = SteadyClock::now();
    try {
        std::string dir = make_image_dir();
        RenderedPdf rendered;
        try {
            rendered = service.isolate ? render_isolated(service, params, dir, channel->deadline())
                                       : service.step(params, dir);
            parse_heading_list(rendered.heading_list);
        } catch (...) {
            std::error_code ignored;
            fs::remove_all(dir, ignored);
            throw;
        }
        fs::remove_all(dir);
        result.pdf = std::move(rendered.pdf);
        result.seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
        service.last_render_seconds = result.seconds;
    } catch (...) {
        result = JobResult{};
        result.error = std::current_exception();
    }
    lock.unlock();
    channel->send(std::move(result));
}

}  // namespace QuenzaWeb
