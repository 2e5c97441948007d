#include "quenza_web/thread_budget.hpp"

#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace QuenzaWeb {

namespace {

constexpr std::size_t kMB = std::size_t(1) << 20;

bool address_space_limited() {
    rlimit as{};
    return ::getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY;
}

// A field of a /proc status file ("Uid:", "Threads:", "CapEff:"); empty
// when absent.
std::string status_field(const std::string& status, const std::string& name) {
    std::istringstream lines(status);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with(name)) return line.substr(name.size());
    return {};
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The process limit does not hold for a real user id of 0, nor for a
// process with CAP_SYS_RESOURCE or CAP_SYS_ADMIN.
bool exempt_from_process_limit() {
    if (::getuid() == 0) return true;
    std::uint64_t caps = 0;
    std::istringstream(status_field(read_file("/proc/self/status"), "CapEff:")) >> std::hex >> caps;
    constexpr int kSysAdmin = 21, kSysResource = 24;
    return (caps >> kSysAdmin & 1) || (caps >> kSysResource & 1);
}

// Threads of every process of the real user `uid`: what the kernel counts
// against the process limit.
std::int64_t tasks_of_user(uid_t uid) {
    std::int64_t tasks = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string status = read_file(it->path() / "status");
        long real = -1, threads = 0;
        std::istringstream(status_field(status, "Uid:")) >> real;
        std::istringstream(status_field(status, "Threads:")) >> threads;
        if (real == static_cast<long>(uid)) tasks += threads;
    }
    return tasks;
}

}  // namespace

void share_allocator_arena_under_address_limit() {
    if (address_space_limited()) ::mallopt(M_ARENA_MAX, 1);
}

std::size_t thread_reservation() {
    std::size_t stack = std::size_t(8) << 20, guard = 0;
    pthread_attr_t attr;
    if (::pthread_getattr_default_np(&attr) == 0) {
        ::pthread_attr_getstacksize(&attr, &stack);
        ::pthread_attr_getguardsize(&attr, &guard);
        ::pthread_attr_destroy(&attr);
    }
    return stack + guard;
}

std::optional<std::int64_t> task_room() {
    rlimit nproc{};
    if (::getrlimit(RLIMIT_NPROC, &nproc) != 0 || nproc.rlim_cur == RLIM_INFINITY || exempt_from_process_limit())
        return std::nullopt;
    const auto limit = static_cast<std::int64_t>(std::min<rlim_t>(nproc.rlim_cur, INT64_MAX));
    return std::max<std::int64_t>(0, limit - tasks_of_user(::getuid()));
}

HandlerThreads handler_threads(std::int32_t max_queue, const IsolationLimits& limits) {
    // Beyond this the threads cost more than a longer queue is worth.
    constexpr std::int64_t kMostForTheQueue = 1024;
    // A place of the queue: its request's handler thread, and its render
    // job's thread.
    constexpr std::int64_t kThreadsPerPlace = 2;
    const std::int64_t cores = std::max(1u, std::thread::hardware_concurrency());
    const std::int64_t framework = std::max<std::int64_t>(16, 2 * cores);
    const std::int64_t queue = std::clamp<std::int64_t>(max_queue, 0, kMostForTheQueue);
    std::int64_t base = framework, for_queue = queue;
    std::string because;

    if (const auto room = address_space_room(limits)) {
        // The render workers inherit the service's mappings, handler
        // stacks and all; the room is what is left beside a render's.
        const auto threads = static_cast<std::int64_t>(*room / thread_reservation());
        const std::int64_t fit = std::max<std::int64_t>(0, threads - base) / kThreadsPerPlace;
        if (fit < for_queue) {
            for_queue = fit;
            because = "the address-space limit (ulimit -v) leaves room for no more, each thread reserving " +
                      std::to_string(thread_reservation() / kMB) + " MB for its stack and a render up to " +
                      std::to_string(limits.max_memory / kMB) + " MB";
        }
    }
    if (const auto tasks = task_room()) {
        // Kept for the rest of the service: the main thread, the log
        // writer, the signal waiter and the error pages' symbolizer; the
        // render workers' spawner, the worker and its spare; an image
        // converter with a thread a core.
        const std::int64_t others = 8 + cores;
        const std::int64_t left = *tasks - others;
        const std::int64_t fit_base = std::clamp<std::int64_t>(left, 1, base);
        const std::int64_t fit = std::max<std::int64_t>(0, left - fit_base) / kThreadsPerPlace;
        if (fit_base < base || fit < for_queue) {
            base = fit_base;
            for_queue = std::min(for_queue, fit);
            because += std::string(because.empty() ? "" : "; ") +
                       "the process limit (ulimit -u) leaves room for no more: it allows " + std::to_string(*tasks) +
                       " more threads and processes of this user, of which the service keeps " +
                       std::to_string(others) + " for its others, and each place takes two";
        }
    }

    HandlerThreads out;
    out.threads = static_cast<std::int32_t>(base + for_queue);
    if (!because.empty())
        out.warning = "making " + std::to_string(out.threads) + (out.threads == 1 ? " handler thread" : " handler threads") +
                      ", fewer than the " +
                      std::to_string(framework + queue) + " that a queue of " + std::to_string(max_queue) +
                      " places would use (" + std::to_string(framework) +
                      " for the service and one for each place), because " + because +
                      "; requests beyond them wait to be read";
    return out;
}

}  // namespace QuenzaWeb
