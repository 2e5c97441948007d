#pragma once
// The render job: one accepted request's Markdown turned into PDF bytes,
// one job at a time under the render lock. The job and the request that
// waits for it meet only through the request's result channel.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quenza_web/fair_lock.hpp"
#include "quenza_web/isolated.hpp"
#include "quenza_web/render_params.hpp"

namespace Sorrel::Pdf {

// One heading of a finished PDF (page from 1; 0 when on no page).
struct HeadingEntry {
    std::int32_t number = 0;
    std::int32_t level = 0;
    std::int32_t page = 0;
    std::string title;
    bool operator==(const HeadingEntry&) const = default;
};

}  // namespace Sorrel::Pdf

namespace QuenzaWeb {

// The render step itself (print renderer and PDF engine); `image_dir` is
// the job's private directory for prepared images.
using RenderStep = std::function<RenderedPdf(const RenderParams&, const std::string& image_dir)>;

// What the job hands back: the PDF and the job's own render time, or the
// error that ended it.
struct JobResult {
    std::string pdf;
    double seconds = 0.0;
    std::exception_ptr error;
};

// A one-shot channel with room for one message: the job never waits on it,
// and the request stops listening when its time runs out.
class ResultChannel {
public:
    explicit ResultChannel(std::chrono::steady_clock::time_point deadline) : deadline_(deadline) {}

    void send(JobResult result);
    // The message, or none when the deadline passed first or, asked every
    // `check_every`, `give_up` said so (the client left); in both cases the
    // channel is marked abandoned, so that a job still waiting skips its
    // work and a running one is stopped.
    std::optional<JobResult> receive(const std::function<bool()>& give_up = nullptr,
                                     std::chrono::milliseconds check_every = std::chrono::milliseconds(200));
    // Whether the job's result is wanted no more: the receiver stopped
    // listening, or the request was withdrawn.
    bool abandoned() const;
    // Whether the last receive ended because `give_up` said so.
    bool given_up() const;
    // The request gives its place in the queue up before its render has
    // begun: a receiver still listening gets `answer` (an error) as its
    // message, and the job does not render. False, changing nothing, once
    // the render has begun.
    bool withdraw(std::exception_ptr answer);
    // The job's render begins, unless the request was withdrawn or its
    // receiver has stopped listening (then false, and the job does not
    // render). Decides, together with withdraw, which of the two came first.
    bool begin();
    std::chrono::steady_clock::time_point deadline() const { return deadline_; }
    // Asked by a job whose turn has come after a wait: has the receiver's
    // `give_up` (asked now, by the receiver) still nothing against it? A
    // receiver not yet listening after `patience` counts as still there.
    bool still_wanted(std::chrono::milliseconds patience = std::chrono::milliseconds(50));

private:
    const std::chrono::steady_clock::time_point deadline_;
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::optional<JobResult> message_;
    bool abandoned_ = false;
    bool given_up_ = false;
    bool withdrawn_ = false;
    bool begun_ = false;
    int asked_ = 0;     // questions of still_wanted so far
    int answered_ = 0;  // and the receiver's answers
};

// The process-wide state of the jobs.
struct RenderService {
    RenderStep step;
    // Renders run in a worker process that is killed at the request's
    // deadline; off only where the step is known to end (tests of the
    // in-process path).
    bool isolate = true;
    IsolationLimits limits;
    std::unique_ptr<Worker> worker;  // started on the first isolated render or by start_worker

    // Starts the worker process (start-up, before the server serves).
    void start_worker();
    FairLock render_lock;
    // Says in the log when a render has to wait its turn (and how many go
    // first) and when it begins (the development environment).
    bool log_turns = false;
    // Duration of the most recent successful job, in seconds.
    std::atomic<double> last_render_seconds{0.0};

    // The service is stopping: renders still running or waiting end at
    // once and their requests are answered 503.
    void stop_renders() { closing = true; }
    // Ends the workers and whatever they started, and removes their image
    // directories (the service's exit).
    void end_workers();
    std::atomic<bool> closing{false};
};

// One job: waits for the render lock (at most until the channel's deadline;
// a job whose request has already given up is skipped), renders, cleans up,
// releases the lock and sends exactly one message. `client` is the address
// the lock is shared out by.
void run_render_job(RenderService& service, const RenderParams& params, const std::shared_ptr<ResultChannel>& channel,
                    const std::string& client = {});

// The text stripped; none when absent, empty after stripping, or "auto" in
// any letter case.
std::optional<std::string> explicit_option(const std::optional<std::string>& value);

// The engine's heading list: lines of number, level, page and title
// separated by tabs. Lines with fewer than four fields are skipped; soft
// hyphens are removed from titles. Throws std::runtime_error naming a field
// that is not a number.
std::vector<Sorrel::Pdf::HeadingEntry> parse_heading_list(std::string_view text);

// The private image directory of one job, below TMPDIR.
std::string make_image_dir();

// Removes every image directory the process `pid` made below TMPDIR.
void remove_image_dirs_of(pid_t pid);

// Throws ServerResourcesError when the temporary directory is all but out
// of room or of file entries: renders would fail, or drop their images.
void check_temp_room();

}  // namespace QuenzaWeb
