#include "quenza_web/render_job.hpp"

#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "fennick/log.hpp"
#include "print/errors.hpp"
#include "quenza_web/errors.hpp"
#include "quenza_web/render_codec.hpp"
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
        if (ready_.wait_until(lock, until, [&] { return message_.has_value() || asked_ > answered_; })) {
            if (message_) return std::move(message_);
        }
        if (SteadyClock::now() >= deadline_) break;
        const int question = asked_;
        lock.unlock();
        const bool stop = give_up && give_up();  // may look at a socket: not under the lock
        lock.lock();
        answered_ = question;
        ready_.notify_all();
        if (stop) {
            given_up_ = true;
            break;
        }
    }
    abandoned_ = true;
    ready_.notify_all();
    return std::nullopt;
}

bool ResultChannel::still_wanted(std::chrono::milliseconds patience) {
    std::unique_lock lock(mutex_);
    if (abandoned_ || withdrawn_) return false;
    const int question = ++asked_;
    ready_.notify_all();
    ready_.wait_for(lock, patience, [&] { return abandoned_ || withdrawn_ || answered_ >= question; });
    return !abandoned_ && !withdrawn_;
}

bool ResultChannel::abandoned() const {
    std::lock_guard lock(mutex_);
    return abandoned_ || withdrawn_;
}

bool ResultChannel::withdraw(std::exception_ptr answer) {
    {
        std::lock_guard lock(mutex_);
        if (begun_) return false;
        withdrawn_ = true;
        if (!abandoned_ && !message_) message_ = JobResult{{}, 0.0, std::move(answer)};
    }
    ready_.notify_all();
    return true;
}

bool ResultChannel::begin() {
    std::lock_guard lock(mutex_);
    if (abandoned_ || withdrawn_) return false;
    begun_ = true;
    return true;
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

namespace {

const std::string kImageDirPrefix = "quenza-imgs-";

std::string image_dir_prefix(pid_t pid) { return kImageDirPrefix + std::to_string(pid) + "-"; }

}  // namespace

std::string make_image_dir() {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                  .count();
    return make_private_dir(temp_root(), image_dir_prefix(::getpid()) + std::to_string(ms) + "-");
}

void remove_image_dirs_of(pid_t pid) {
    const std::string prefix = image_dir_prefix(pid);
    std::error_code ec;
    for (fs::directory_iterator it(temp_root(), ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code ignored;
        if (it->path().filename().string().starts_with(prefix) && it->is_directory(ignored))
            fs::remove_all(it->path(), ignored);
    }
}

void check_temp_room() {
    // A render writes its prepared images there (megabytes); below this
    // they would be dropped one by one without a word.
    constexpr unsigned long long kMinBytes = 16ull << 20;
    constexpr unsigned long long kMinEntries = 64;
    struct statvfs st {};
    if (::statvfs(temp_root().c_str(), &st) != 0) return;  // a missing directory is told by its creation
    const bool no_space = static_cast<unsigned long long>(st.f_bavail) * st.f_frsize < kMinBytes;
    // File systems without a fixed number of entries report none at all.
    const bool no_entries = st.f_files > 0 && st.f_favail < kMinEntries;
    if (no_space || no_entries) throw no_temp_room_error();
}

namespace {

// The worker's side of a render: one request in, one reply out.
std::string run_request(const RenderStep& step, const std::string& message) {
    const RenderRequest request = decode_request(message);
    return encode_reply(step(request.params, request.image_dir));
}

RenderedPdf render_isolated(RenderService& service, const RenderParams& params, const std::string& dir,
                            const ResultChannel& channel) {
    if (!service.worker) service.start_worker();
    std::string reply;
    try {
        reply = service.worker->call(encode_request(params, dir), channel.deadline(),
                                     [&] { return channel.abandoned() || service.closing; });
    } catch (const IsolatedError& e) {
        // The user's own mistakes keep their type, so they are answered as such.
        if (e.kind() == USER_ERROR_KIND) throw Sorrel::Pdf::Error(e.what());
        throw;
    } catch (const IsolatedOutOfMemory&) {
        throw ServerResourcesError("rendering ran out of memory, try again later or with a smaller document");
    }
    return decode_reply(reply);
}

// "a render for <client> <what>", in the development log.
void log_turn(const std::string& client, const std::string& what) {
    Fennick::Log::write(Fennick::Log::Severity::Debug, "quenza-web",
                        "a render for " + (client.empty() ? std::string("an unknown client") : client) + " " + what);
}

}  // namespace

void RenderService::start_worker() {
    if (!isolate) return;
    if (!worker)
        worker = std::make_unique<Worker>([this](const std::string& request) { return run_request(step, request); },
                                          limits, [service = ::getpid()] { remove_image_dirs_of(service); });
    worker->start_now();
}

void RenderService::end_workers() {
    if (worker) worker->shut_down();
    remove_image_dirs_of(::getpid());
}

namespace {

// The job's part under the render lock, which `turn` holds from the job's
// turn to every way out of here: the result is delivered after the lock is
// handed on, so a delivery never keeps other renders waiting.
JobResult render_in_turn(RenderService& service, const RenderParams& params, ResultChannel& channel,
                         const std::string& client) {
    JobResult result;
    // A job whose request has given up (its time ran out, its client left,
    // or it gave its place in the queue to a newcomer) does nothing: its
    // result would be thrown away, and every job after it would wait for
    // it. While it waits in line it looks now and then (and at once when
    // the lock is asked to recheck), and once more, asking the request
    // itself, when its turn comes.
    if (channel.abandoned()) {
        result.error = std::make_exception_ptr(IsolatedTimeout());
        return result;
    }
    bool waited = false;
    const std::unique_lock turn = service.render_lock.hold_until(
        client, channel.deadline(), [&] { return channel.abandoned() || service.closing; },
        std::chrono::milliseconds(100),
        [&](std::size_t ahead) {
            waited = true;
            if (service.log_turns) log_turn(client, "waits its turn (" + std::to_string(ahead) + " ahead)");
        });
    // begin() last: from there on the request can no longer be withdrawn.
    if (!turn || service.closing || (waited && !channel.still_wanted()) || SteadyClock::now() >= channel.deadline() ||
        !channel.begin()) {
        result.error = service.closing ? std::make_exception_ptr(ShuttingDownError())
                                       : std::make_exception_ptr(IsolatedTimeout());
        return result;
    }
    if (service.log_turns) log_turn(client, "begins");
    const auto start = SteadyClock::now();
    try {
        check_temp_room();
        std::string dir = make_image_dir();
        RenderedPdf rendered;
        try {
            rendered = service.isolate ? render_isolated(service, params, dir, channel) : service.step(params, dir);
            parse_heading_list(rendered.heading_list);
            // Room that ran out during the render cost it its images.
            check_temp_room();
        } catch (...) {
            std::error_code ignored;
            fs::remove_all(dir, ignored);
            throw;
        }
        fs::remove_all(dir);
        result.pdf = std::move(rendered.pdf);
        result.seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
        service.last_render_seconds = result.seconds;
    } catch (const IsolatedCancelled&) {
        result = JobResult{};
        result.error = service.closing ? std::make_exception_ptr(ShuttingDownError()) : std::current_exception();
    } catch (const std::exception& e) {
        result = JobResult{};
        result.error = out_of_room(e) ? std::make_exception_ptr(no_temp_room_error()) : std::current_exception();
    } catch (...) {
        result = JobResult{};
        result.error = std::current_exception();
    }
    return result;
}

}  // namespace

void run_render_job(RenderService& service, const RenderParams& params, const std::shared_ptr<ResultChannel>& channel,
                    const std::string& client) {
    JobResult result;
    try {
        result = render_in_turn(service, params, *channel, client);
    } catch (...) {
        result.error = std::current_exception();  // the request hears of it all the same
    }
    channel->send(std::move(result));
}

}  // namespace QuenzaWeb
