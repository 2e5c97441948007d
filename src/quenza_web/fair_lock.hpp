#pragma once
// The render lock: one render at a time, handed on fairly between client
// addresses. One client that posts slow documents again and again would
// otherwise make everybody after it wait for all of them; here each waiting
// address has its turn in a round, one job per address and round, and one
// address's jobs keep the order they came in.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace QuenzaWeb {

// Which waiting job goes next, without any waiting of its own (the lock
// below does that). A job that comes gets a round: the round after the last
// one its address has been given, but never a round that has already passed.
// The job of the lowest round goes first, the earliest among equals. So
// waiting addresses take turns, an address that comes back after a pause
// joins the current round, and one that waits with many jobs gets one of
// them served per round.
class FairShare {
public:
    using Ticket = std::uint64_t;

    // A job of `client` comes into line.
    Ticket arrive(const std::string& client);
    // A waiting job leaves the line without its turn.
    void leave(Ticket ticket);
    // The job whose turn it is, taken out of the line; none when nobody waits.
    std::optional<Ticket> next();
    std::size_t waiting() const { return line_.size(); }
    // How many waiting jobs go before `ticket`.
    std::size_t ahead_of(Ticket ticket) const;

private:
    struct Job {
        Ticket ticket;
        std::uint64_t round;
        std::string client;
    };
    // The highest round a client's jobs have been given (waiting or served);
    // a client not here is given the current round.
    std::uint64_t last_round_of(const std::string& client) const;
    void forget_past_rounds();

    std::vector<Job> line_;  // a few dozen jobs at most: searched in full
    std::unordered_map<std::string, std::uint64_t> last_round_;
    std::uint64_t round_ = 0;  // the round of the job served last
    std::string served_;       // and its client
    Ticket next_ticket_ = 0;
};

class FairLock {
public:
    // Waits for the turn of a job of `client` until `deadline`, asking
    // `give_up` every `check_every`; false (and out of the line) when the time
    // ran out or `give_up` said so. `queued`, when given, is told once, with
    // how many jobs go first, when the job has to wait.
    bool lock_until(const std::string& client, std::chrono::steady_clock::time_point deadline,
                    const std::function<bool()>& give_up,
                    std::chrono::milliseconds check_every = std::chrono::milliseconds(100),
                    const std::function<void(std::size_t ahead)>& queued = nullptr);
    // The lock at once when it is free and nobody waits.
    bool try_lock(const std::string& client = {});
    void lock(const std::string& client = {});
    void unlock();
    // How many wait in line.
    std::size_t waiting() const;

private:
    struct Waiter {
        std::condition_variable turn;
        bool granted = false;
    };
    void pass_on();

    mutable std::mutex mutex_;
    FairShare share_;
    std::unordered_map<FairShare::Ticket, Waiter*> waiters_;
    bool held_ = false;
};

}  // namespace QuenzaWeb
