#pragma once
// The render lock: one render at a time, shared out between client
// addresses by render time. Equal turns are not enough: an address that
// sends only slow documents would hold the renderer most of the time, and a
// light user would wait behind one of its renders after another. Here the
// waiting address that has used the least render time lately goes next, so
// a light user waits at most for the render under way and for those of
// addresses that have had less than it.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace QuenzaWeb {

// Which waiting job goes next, without any waiting of its own (the lock
// below does that): the job of the address whose renders took the least
// time in the last minute, the earliest among equals. One address's jobs
// keep the order they came in. A render is counted when it ends, whole, for
// a minute from its end.
class FairShare {
public:
    using Ticket = std::uint64_t;
    using Clock = std::chrono::steady_clock;
    // How long a render counts against its address.
    static constexpr std::chrono::seconds kMemory{60};

    // A job of `client` comes into line.
    Ticket arrive(const std::string& client);
    // A waiting job leaves the line without its turn.
    void leave(Ticket ticket);
    // The job whose turn it is at `now`, taken out of the line; its render
    // begins (and the one before it, if still under way, has ended). None
    // when nobody waits.
    std::optional<Ticket> next(Clock::time_point now);
    // The render that began last has ended at `now`: its time counts
    // against its address.
    void finished(Clock::time_point now);
    std::size_t waiting() const { return line_.size(); }
    // How many waiting jobs go before `ticket` if the turn were decided at `now`.
    std::size_t ahead_of(Ticket ticket, Clock::time_point now) const;
    // The render time of `client` that counts at `now`.
    Clock::duration used(const std::string& client, Clock::time_point now) const;

private:
    struct Job {
        Ticket ticket;
        std::string client;
    };
    struct Render {
        Clock::time_point end;
        Clock::duration took;
    };
    struct Running {
        std::string client;
        Clock::time_point since;
    };
    // Whether `a` goes before `b`, with their addresses' render times.
    static bool before(const Job& a, Clock::duration a_used, const Job& b, Clock::duration b_used);
    void forget_before(Clock::time_point now);

    std::vector<Job> line_;  // a few dozen jobs at most: searched in full
    // Each address's renders of the last minute, oldest first (at most as
    // many as the rate limit lets it start in a minute).
    std::unordered_map<std::string, std::deque<Render>> renders_;
    std::optional<Running> running_;
    Ticket next_ticket_ = 0;
};

class FairLock {
public:
    // Waits for the turn of a job of `client` until `deadline`, asking
    // `give_up` every `check_every`; false (and out of the line) when the time
    // ran out or `give_up` said so. `queued`, when given, is told once, with
    // how many jobs go first, when the job has to wait. When a callback
    // throws, the job leaves the line (or hands on a turn given meanwhile)
    // and the exception goes on.
    bool lock_until(const std::string& client, std::chrono::steady_clock::time_point deadline,
                    const std::function<bool()>& give_up,
                    std::chrono::milliseconds check_every = std::chrono::milliseconds(100),
                    const std::function<void(std::size_t ahead)>& queued = nullptr);
    // The same, with the turn held by a guard that hands it on when it goes
    // out of scope, on every way out; the guard owns nothing when the wait
    // ended without the turn.
    std::unique_lock<FairLock> hold_until(const std::string& client, std::chrono::steady_clock::time_point deadline,
                                          const std::function<bool()>& give_up,
                                          std::chrono::milliseconds check_every = std::chrono::milliseconds(100),
                                          const std::function<void(std::size_t ahead)>& queued = nullptr);
    // The lock at once when it is free and nobody waits.
    bool try_lock(const std::string& client = {});
    void lock(const std::string& client = {});
    void unlock();
    // How many wait in line.
    std::size_t waiting() const;
    // Every waiter asks its `give_up` now rather than at its next check: one
    // of them is wanted no more, and leaves the line at once.
    void recheck();

private:
    struct Waiter {
        std::condition_variable turn;
        bool granted = false;
    };
    // Called with `mutex_` held.
    void pass_on();

    mutable std::mutex mutex_;
    FairShare share_;
    std::unordered_map<FairShare::Ticket, Waiter*> waiters_;
    bool held_ = false;
    std::uint64_t rechecks_ = 0;  // how often recheck was called
};

}  // namespace QuenzaWeb
