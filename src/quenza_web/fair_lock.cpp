#include "quenza_web/fair_lock.hpp"

#include <algorithm>

namespace QuenzaWeb {

using SteadyClock = std::chrono::steady_clock;

namespace {

// Whether `a` goes before `b`: the lower round, then the earlier ticket.
template <typename Job>
bool before(const Job& a, const Job& b) {
    return a.round != b.round ? a.round < b.round : a.ticket < b.ticket;
}

}  // namespace

std::uint64_t FairShare::last_round_of(const std::string& client) const {
    auto it = last_round_.find(client);
    return it == last_round_.end() ? 0 : it->second;
}

FairShare::Ticket FairShare::arrive(const std::string& client) {
    const std::uint64_t round = std::max(round_, last_round_of(client) + 1);
    last_round_[client] = round;
    line_.push_back({next_ticket_, round, client});
    return next_ticket_++;
}

void FairShare::leave(Ticket ticket) {
    auto it = std::find_if(line_.begin(), line_.end(), [&](const Job& j) { return j.ticket == ticket; });
    if (it == line_.end()) return;
    const std::string client = std::move(it->client);
    line_.erase(it);
    // The address keeps the rounds of its jobs still waiting (and of the one
    // being served), not those of jobs that left: a client whose requests
    // gave up is not put back for them.
    std::uint64_t last = client == served_ ? round_ : 0;
    for (const Job& j : line_)
        if (j.client == client) last = std::max(last, j.round);
    if (last == 0)
        last_round_.erase(client);
    else
        last_round_[client] = last;
}

std::optional<FairShare::Ticket> FairShare::next() {
    if (line_.empty()) return std::nullopt;
    auto it = std::min_element(line_.begin(), line_.end(), [](const Job& a, const Job& b) { return before(a, b); });
    const Ticket ticket = it->ticket;
    round_ = it->round;
    served_ = std::move(it->client);
    line_.erase(it);
    forget_past_rounds();
    return ticket;
}

std::size_t FairShare::ahead_of(Ticket ticket) const {
    auto me = std::find_if(line_.begin(), line_.end(), [&](const Job& j) { return j.ticket == ticket; });
    if (me == line_.end()) return 0;
    return static_cast<std::size_t>(
        std::count_if(line_.begin(), line_.end(), [&](const Job& j) { return before(j, *me); }));
}

void FairShare::forget_past_rounds() {
    // An address whose last round has passed is given the current one, as if
    // it had never come: the table holds only addresses that wait or were
    // served in this round.
    std::erase_if(last_round_, [&](const auto& entry) { return entry.second < round_; });
}

bool FairLock::try_lock(const std::string& client) {
    std::lock_guard lock(mutex_);
    if (held_ || share_.waiting() > 0) return false;
    share_.arrive(client);
    share_.next();
    held_ = true;
    return true;
}

void FairLock::lock(const std::string& client) { lock_until(client, SteadyClock::time_point::max(), nullptr); }

std::size_t FairLock::waiting() const {
    std::lock_guard lock(mutex_);
    return share_.waiting();
}

void FairLock::unlock() {
    std::lock_guard lock(mutex_);
    pass_on();
}

void FairLock::pass_on() {
    const auto next = share_.next();
    if (!next) {
        held_ = false;
        return;
    }
    Waiter* waiter = waiters_.at(*next);
    waiters_.erase(*next);
    waiter->granted = true;  // the lock stays held: it changes hands
    waiter->turn.notify_one();
}

bool FairLock::lock_until(const std::string& client, SteadyClock::time_point deadline,
                          const std::function<bool()>& give_up, std::chrono::milliseconds check_every,
                          const std::function<void(std::size_t)>& queued) {
    std::unique_lock lock(mutex_);
    const FairShare::Ticket ticket = share_.arrive(client);
    if (!held_) {
        // Free: nobody waits either, since a release hands the lock on.
        share_.next();
        held_ = true;
        return true;
    }
    Waiter me;
    waiters_[ticket] = &me;
    if (queued) {
        const std::size_t ahead = share_.ahead_of(ticket);
        lock.unlock();
        queued(ahead);
        lock.lock();
    }
    for (;;) {
        const auto now = SteadyClock::now();
        const auto until = give_up && deadline - now > check_every ? now + check_every : deadline;
        me.turn.wait_until(lock, until, [&] { return me.granted; });
        if (me.granted) return true;
        bool stop = SteadyClock::now() >= deadline;
        if (!stop && give_up) {
            lock.unlock();  // it may look at a socket: not under the lock
            stop = give_up();
            lock.lock();
        }
        if (!stop) continue;
        if (me.granted) {
            pass_on();  // granted meanwhile: the next one's turn
        } else {
            waiters_.erase(ticket);
            share_.leave(ticket);
        }
        return false;
    }
}

}  // namespace QuenzaWeb
