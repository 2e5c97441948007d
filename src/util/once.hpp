#pragma once

#include <atomic>
#include <utility>

namespace Util {

// Runs a piece of set-up exactly once, like std::call_once, but without a
// system call on the way: glibc's call_once wakes possible waiters with a
// futex call every time it completes, which a lexer compiling a thousand
// patterns lazily pays a thousand times. Waking here costs a system call
// only when another thread waits. As with call_once, a call that throws
// leaves it to run again.
//
// One word: a lexer keeps several for each of its rules (facts, pattern,
// actions), and a mutex each made a rule's set-up state most of its size.
class Once {
public:
    template <typename F>
    void run(F&& f) {
        if (state_.load(std::memory_order_acquire) == kDone) return;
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
    enum : int { kIdle, kRunning, kDone };
    // True when this call is to run the set-up; false once another call
    // has run it (waiting while one runs it).
    bool claim() {
        for (;;) {
            int seen = kIdle;
            if (state_.compare_exchange_strong(seen, kRunning, std::memory_order_acquire)) return true;
            if (seen == kDone) return false;
            state_.wait(kRunning, std::memory_order_acquire);
        }
    }
    void finish(int state) {
        state_.store(state, std::memory_order_release);
        state_.notify_all();
    }
    std::atomic<int> state_{kIdle};
};

}  // namespace Util
