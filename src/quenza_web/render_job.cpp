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

std::optional<JobResult> ResultChannel::receive(const std::function<bool()>& give_up,
                                                std::chrono::milliseconds check_every) {
    std::unique_lock lock(mutex_);
    for (;;) {
        const auto until = give_up ? std::min(deadline_, SteadyClock::now() + check_every) : deadline_;
        if (ready_.wait_until(lock, until, [&] { return message_.has_value(); })) return std::move(message_);
        if (SteadyClock::now() >= deadline_) break;
        lock.unlock();
        const bool stop = give_up();  // may look at a socket: not under the lock
        lock.lock();
        if (stop) {
            given_up_ = true;
            break;
        }
    }
    abandoned_ = true;
    return std::nullopt;
}

bool ResultChannel::abandoned() const {
    std::lock_guard lock(mutex_);
    return abandoned_;
}

bool ResultChannel::given_up() const {
    std::lock_guard lock(mutex_);
    return given_up_;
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
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                  .count();
    return make_private_dir(temp_root(), "quenza-imgs-" + std::to_string(::getpid()) + "-" + std::to_string(ms) + "-");
}

namespace {

// Requests and replies cross to the worker as length-prefixed fields.
class Writer {
public:
    Writer& u64(std::uint64_t v) {
        for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
        return *this;
    }
    Writer& text(std::string_view s) {
        u64(s.size());
        out += s;
        return *this;
    }
    Writer& optional(const std::optional<std::string>& s) {
        u64(s ? 1 : 0);
        return s ? text(*s) : *this;
    }
    std::string out;
};

class Reader {
public:
    explicit Reader(std::string_view in) : in_(in) {}
    std::uint64_t u64() {
        if (in_.size() - pos_ < 8) throw std::runtime_error("the renderer process sent a truncated message");
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v |= std::uint64_t(static_cast<unsigned char>(in_[pos_ + i])) << (8 * i);
        pos_ += 8;
        return v;
    }
    std::string text() {
        std::uint64_t n = u64();
        if (n > in_.size() - pos_) throw std::runtime_error("the renderer process sent a truncated message");
        std::string s(in_.substr(pos_, n));
        pos_ += n;
        return s;
    }
    std::optional<std::string> optional() {
        if (!u64()) return std::nullopt;
        return text();
    }
    bool flag() { return u64() != 0; }

private:
    std::string_view in_;
    std::size_t pos_ = 0;
};

std::string encode_request(const RenderParams& p, const std::string& image_dir) {
    Writer w;
    w.text(image_dir).text(p.markdown).text(p.style).optional(p.theme).optional(p.code_theme).text(p.page_size);
    w.text(p.margin).text(p.header).text(p.footer).u64(p.pageless).u64(p.hyphenate).text(p.language);
    w.optional(p.custom_css);
    return std::move(w.out);
}

std::string run_request(const RenderStep& step, const std::string& request) {
    Reader r(request);
    std::string image_dir = r.text();
    RenderParams p;
    p.markdown = r.text();
    p.style = r.text();
    p.theme = r.optional();
    p.code_theme = r.optional();
    p.page_size = r.text();
    p.margin = r.text();
    p.header = r.text();
    p.footer = r.text();
    p.pageless = r.flag();
    p.hyphenate = r.flag();
    p.language = r.text();
    p.custom_css = r.optional();
    RenderedPdf out = step(p, image_dir);
    Writer w;
    w.u64(static_cast<std::uint32_t>(out.pages)).text(out.pdf).text(out.heading_list);
    return std::move(w.out);
}

RenderedPdf render_isolated(RenderService& service, const RenderParams& params, const std::string& dir,
                            const ResultChannel& channel) {
    if (!service.worker) service.start_worker();
    std::string reply;
    try {
        reply = service.worker->call(encode_request(params, dir), channel.deadline(),
                                     [&channel] { return channel.abandoned(); });
    } catch (const IsolatedError& e) {
        // The user's own mistakes keep their type, so they are answered as such.
        if (e.kind() == USER_ERROR_KIND) throw Sorrel::Pdf::Error(e.what());
        throw;
    }
    Reader r(reply);
    RenderedPdf out;
    out.pages = static_cast<std::int32_t>(static_cast<std::uint32_t>(r.u64()));
    out.pdf = r.text();
    out.heading_list = r.text();
    return out;
}

}  // namespace

void RenderService::start_worker() {
    if (!isolate) return;
    if (!worker)
        worker =
            std::make_unique<Worker>([this](const std::string& request) { return run_request(step, request); }, limits);
    worker->start_now();
}

void run_render_job(RenderService& service, const RenderParams& params, const std::shared_ptr<ResultChannel>& channel) {
    JobResult result;
    std::unique_lock lock(service.render_lock, std::defer_lock);
    // A job whose request has given up (its time ran out or its client
    // left) does nothing: its result would be thrown away, and every job
    // after it would wait for it. While it waits it looks now and then.
    constexpr auto kCheckEvery = std::chrono::milliseconds(200);
    while (!lock.try_lock_until(std::min(channel->deadline(), SteadyClock::now() + kCheckEvery)))
        if (channel->abandoned() || SteadyClock::now() >= channel->deadline()) break;
    if (!lock.owns_lock() || channel->abandoned() || SteadyClock::now() >= channel->deadline()) {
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
            rendered = service.isolate ? render_isolated(service, params, dir, *channel)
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
