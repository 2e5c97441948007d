#pragma once

#include <atomic>
#include <mutex>
#include <utility>

namespace Util {

// Runs a piece of set-up exactly once, like std::call_once, but without a
// system call on the way: glibc's call_once wakes possible waiters with a
// futex call every time it completes, which a lexer compiling a thousand
// patterns lazily pays a thousand times. An uncontended mutex costs no
// system call. As with call_once, a call that throws leaves it to run again.
class Once {
public:
    template <typename F>
    void run(F&& f) {
        if (done_.load(std::memory_order_acquire)) return;
        std::lock_guard<std::mutex> lock(mutex_);
        if (done_.load(std::memory_order_relaxed)) return;
        std::forward<F>(f)();
        done_.store(true, std::memory_order_release);
    }

private:
    std::atomic<bool> done_{false};
    std::mutex mutex_;
};

}  // namespace Util
