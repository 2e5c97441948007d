#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace Util {

// Runs a piece of set-up exactly once, like std::call_once, but without a
// system call on the way: glibc's call_once wakes possible waiters with a
// futex call every time it completes, which a lexer compiling a thousand
// patterns lazily pays a thousand times. Here a call that finds the set-up
// running marks it as waited for and sleeps on a lock and condition shared
// by every Once (another thread running the same set-up is rare); only a
// set-up marked so wakes them when it ends. As with call_once, a call that
// throws leaves it to run again.
//
// One word: a lexer keeps several for each of its rules (facts, pattern,
// actions), and a mutex each made a rule's set-up state most of its size.
class Once {
public:
    template <typename F>
    void run(F&& f) {
        if (done()) return;
        if (!claim()) return;
        try {
            std::forward<F>(f)();
        } catch (...) {
            finish(kIdle);
            throw;
        }
        finish(kDone);
    }
    // Whether the set-up has run: what it made may then be read.
    bool done() const { return state_.load(std::memory_order_acquire) == kDone; }

private:
    // kWaited: running, and another call waits for it.
    enum : int { kIdle, kRunning, kWaited, kDone };
    struct Waiting {
        std::mutex lock;
        std::condition_variable changed;
    };
    static Waiting& waiting() {
        static Waiting w;
        return w;
    }
    // True when this call is to run the set-up; false once another call
    // has run it (waiting while one runs it).
    bool claim() {
        for (;;) {
            int seen = kIdle;
            if (state_.compare_exchange_strong(seen, kRunning, std::memory_order_acquire)) return true;
            if (seen == kDone) return false;
            Waiting& w = waiting();
            std::unique_lock lock(w.lock);
            // Read and marked under the lock, so the call that runs it wakes
            // this one only once it sleeps (or has seen the end). Woken, it
            // goes round again rather than sleeping on: the set-up may have
            // thrown and been claimed anew by a run that no one has marked.
            seen = state_.load(std::memory_order_acquire);
            if (seen == kRunning && !state_.compare_exchange_strong(seen, kWaited, std::memory_order_acquire))
                continue;
            if (seen == kRunning || seen == kWaited) w.changed.wait(lock);
        }
    }
    void finish(int state) {
        if (state_.exchange(state, std::memory_order_acq_rel) != kWaited) return;
        Waiting& w = waiting();
        // (Taken before waking them: a waiter that marked the set-up is
        // then asleep, or sees the end before it sleeps.)
        { const std::lock_guard lock(w.lock); }
        w.changed.notify_all();
    }
    std::atomic<int> state_{kIdle};
};

}  // namespace Util
