#pragma once
// Renders run in a worker process that can be stopped. A render of a
// hostile document may run for ever or grow without bound; in the worker it
// is killed at its deadline (the render lock is free again at once) and its
// memory is capped without touching the service's own. The worker serves
// one request after another and keeps its warm caches between them; after
// a kill, a crash, an internal error or a request that left it bloated it
// is replaced.
//
// Workers are not forked from the service: a fork of a large process with
// many threads costs milliseconds of page-table copying and stalls its
// threads meanwhile, and a client that leaves mid-render costs one. A small
// spawner process, forked once when the first worker is wanted, forks them
// instead and always has the next one ready: replacing a worker costs the
// service one message. The spawner is the parent of the workers and of
// whatever they leave behind (image converters): it kills a worker with its
// programs when asked, and all of them when the service's end of its socket
// closes, however the service ended.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

namespace QuenzaWeb {

// The work did not end by its deadline and was stopped.
class IsolatedTimeout : public std::runtime_error {
public:
    IsolatedTimeout() : std::runtime_error("the render was stopped at its deadline") {}
};

// The work was stopped because nobody waits for it any more.
class IsolatedCancelled : public std::runtime_error {
public:
    IsolatedCancelled() : std::runtime_error("the render was stopped: nobody waits for it") {}
};

// The work ran out of the memory a worker may use; the worker is replaced.
class IsolatedOutOfMemory : public std::runtime_error {
public:
    IsolatedOutOfMemory() : std::runtime_error("the render ran out of memory") {}
};

// The worker died while it worked on the request (killed from outside, or
// crashed); it is replaced. A worker that died before it began the request
// costs nothing: the request goes once more to a fresh worker.
class IsolatedWorkerLost : public std::runtime_error {
public:
    IsolatedWorkerLost() : std::runtime_error("the renderer process ended without a reply") {}
};

// An error the work raised in the worker, carried back by kind and message.
class IsolatedError : public std::runtime_error {
public:
    IsolatedError(std::string kind, const std::string& message) : std::runtime_error(message), kind_(std::move(kind)) {}
    const std::string& kind() const { return kind_; }

private:
    std::string kind_;
};

struct IsolationLimits {
    std::size_t max_output = std::size_t(256) << 20;  // bytes handed back by one request
    std::size_t max_memory = std::size_t(2) << 30;    // address space of the worker, beyond what it inherits
    // Private memory a worker may keep after a request; past it the worker
    // is replaced (the allocator rarely hands a large peak back).
    std::size_t max_resident = std::size_t(512) << 20;
    int max_uses = 500;  // requests before the worker is replaced
};

// The error kind that marks the user's own mistakes; the worker stays.
inline constexpr const char* USER_ERROR_KIND = "Sorrel::Pdf::Error";

class Spawner;

class Worker {
public:
    // `work` turns one request into one reply, in a worker process.
    using Work = std::function<std::string(const std::string& request)>;

    // `clean_up` runs in the spawner once every worker has ended with the
    // service, to remove what they leave behind.
    Worker(Work work, IsolationLimits limits = {}, std::function<void()> clean_up = nullptr);
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // One request; the reply, or IsolatedError for an error the work
    // raised, IsolatedOutOfMemory when it ran out of memory, IsolatedTimeout
    // past `deadline` or IsolatedCancelled once `cancelled` (asked a few
    // times a second) says so (the worker is killed in both cases), or
    // IsolatedWorkerLost when the worker died on it. Not for concurrent use.
    std::string call(const std::string& request, std::chrono::steady_clock::time_point deadline,
                     const std::function<bool()>& cancelled = nullptr);

    // Starts the spawner and its first worker now rather than on the first
    // call: a process forked while few threads run inherits no lock that
    // another thread held at the moment of the fork.
    void start_now();

    // Ends the spawner, every worker and what they started, and waits a few
    // seconds at most for it (the service's exit). May be called from any
    // thread, also while a call runs (which then fails); later calls fail.
    void shut_down();

    // The current worker's process id, or -1 when none runs (tests).
    pid_t pid() const { return pid_; }

private:
    std::string call_once(const std::string& request, std::chrono::steady_clock::time_point deadline,
                          const std::function<bool()>& cancelled);
    void take(std::chrono::steady_clock::time_point deadline);
    void stop();
    Spawner& spawner();
    // The spawner as it stands, or none (shutting down, stopping a worker).
    std::shared_ptr<Spawner> current_spawner();

    Work work_;
    IsolationLimits limits_;
    std::function<void()> clean_up_;
    std::mutex spawner_mutex_;
    std::shared_ptr<Spawner> spawner_;
    pid_t pid_ = -1;
    int socket_ = -1;
    int uses_ = 0;
};

// A warning for the operator when the process's address-space limit
// (ulimit -v) leaves renders less than `limits` gives them: renders that
// do not fit, and threads that cannot be made, are refused (503) one by
// one. None when the limit is high enough or there is none.
std::optional<std::string> address_space_warning(const IsolationLimits& limits);

// The address space that the process's limit (ulimit -v) leaves beside
// what is in use and what a render may take (`limits`); none when there is
// no limit. Every thread's stack takes its share of it, in the render
// workers too, which inherit the service's mappings.
std::optional<std::size_t> address_space_room(const IsolationLimits& limits);

// The demangled type name of the exception being handled, for messages.
std::string current_exception_kind();

}  // namespace QuenzaWeb
