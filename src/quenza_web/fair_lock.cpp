/*
 * Implements the render lock: FairShare keeps the line of waiting jobs and each address's recent
 * render times, and FairLock guards it with one mutex and gives each waiter its own condition
 * variable. A job arrives with a ticket; a release asks FairShare::next for the waiting job whose
 * address used the least render time lately and hands the lock straight to it, so held_ stays true
 * while anyone waits. Each grant goes through next, which first charges the render before it to
 * its address. A waiter that leaves without its turn is taken out of the line by the Leave guard.
 */
#include "quenza_web/fair_lock.hpp"

#include <algorithm>
#include <utility>

namespace QuenzaWeb {

using SteadyClock = std::chrono::steady_clock;

FairShare::Ticket FairShare::arrive(const std::string& client) {
    line_.push_back({next_ticket_, client});
    // Tickets rise by one per arrival, so a smaller ticket means an earlier job: the tie-break in
    // before.
    return next_ticket_++;
}

void FairShare::leave(Ticket ticket) {
    std::erase_if(line_, [&](const Job& j) { return j.ticket == ticket; });
}

FairShare::Clock::duration FairShare::used(const std::string& client, Clock::time_point now) const {
    Clock::duration total{};
    if (auto it = renders_.find(client); it != renders_.end())
        for (const Render& r : it->second)
            if (now - r.end < kMemory) total += r.took;
    return total;
}

bool FairShare::before(const Job& a, Clock::duration a_used, const Job& b, Clock::duration b_used) {
    // Less used time goes first, then the earlier ticket: if A has used 3 s and B none, B's job
    // goes first even when it came later.
    return a_used != b_used ? a_used < b_used : a.ticket < b.ticket;
}

std::optional<FairShare::Ticket> FairShare::next(Clock::time_point now) {
    // The render under way ends here, so its time is charged before the next job is chosen.
    if (running_) finished(now);
    forget_before(now);
    if (line_.empty()) return std::nullopt;
    auto best = line_.begin();
    Clock::duration best_used = used(best->client, now);
    for (auto it = std::next(line_.begin()); it != line_.end(); ++it) {
        // Jobs of the best job's own address reuse its total rather than summing its renders
        // again.
        const Clock::duration u = it->client == best->client ? best_used : used(it->client, now);
        if (before(*it, u, *best, best_used)) {
            best = it;
            best_used = u;
        }
    }
    const Ticket ticket = best->ticket;
    running_ = Running{std::move(best->client), now};
    line_.erase(best);
    return ticket;
}

void FairShare::finished(Clock::time_point now) {
    if (!running_) return;
    // Clamped at zero so that a render never lowers its address's total.
    renders_[running_->client].push_back({now, std::max(now - running_->since, Clock::duration::zero())});
    running_.reset();
    forget_before(now);
}

void FairShare::forget_before(Clock::time_point now) {
    // Renders end in time order, so each address's list is oldest first.
    for (auto it = renders_.begin(); it != renders_.end();) {
        auto& renders = it->second;
        while (!renders.empty() && now - renders.front().end >= kMemory) renders.pop_front();
        // Addresses left with no counted render are dropped, so the map holds only addresses of
        // the last minute.
        it = renders.empty() ? renders_.erase(it) : std::next(it);
    }
}

std::size_t FairShare::ahead_of(Ticket ticket, Clock::time_point now) const {
    auto me = std::find_if(line_.begin(), line_.end(), [&](const Job& j) { return j.ticket == ticket; });
    // A ticket no longer in line, granted or gone, has nobody ahead.
    if (me == line_.end()) return 0;
    const Clock::duration my_used = used(me->client, now);
    return static_cast<std::size_t>(std::count_if(
        line_.begin(), line_.end(), [&](const Job& j) { return before(j, used(j.client, now), *me, my_used); }));
}

bool FairLock::try_lock(const std::string& client) {
    std::lock_guard lock(mutex_);
    // Refused while anyone waits, so try_lock never goes before the line.
    if (held_ || share_.waiting() > 0) return false;
    share_.arrive(client);
    share_.next(SteadyClock::now());
    held_ = true;
    return true;
}

void FairLock::lock(const std::string& client) { lock_until(client, SteadyClock::time_point::max(), nullptr); }

std::size_t FairLock::waiting() const {
    std::lock_guard lock(mutex_);
    return share_.waiting();
}

void FairLock::recheck() {
    std::lock_guard lock(mutex_);
    ++rechecks_;
    // Each waiter wakes, sees rechecks_ changed and asks its give_up.
    for (const auto& [ticket, waiter] : waiters_) waiter->turn.notify_one();
}

void FairLock::unlock() {
    std::lock_guard lock(mutex_);
    pass_on();
}

void FairLock::pass_on() {
    const auto next = share_.next(SteadyClock::now());  // the render that held it has ended
    if (!next) {
        held_ = false;
        return;
    }
    // Tickets of try_lock and of a free lock leave the line at once, so every ticket in line has a
    // waiter here.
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
        share_.next(SteadyClock::now());
        held_ = true;
        return true;
    }
    Waiter me;
    // The map holds the address of a stack object, so each way out must erase it: pass_on or Leave
    // does.
    waiters_[ticket] = &me;
    // Every way out without the turn, a callback's exception included, takes
    // the job out of the line: a waiter left there would be handed the lock
    // after it is gone. A turn given meanwhile is handed on.
    struct Leave {
        FairLock& fair;
        std::unique_lock<std::mutex>& lock;
        Waiter& me;
        FairShare::Ticket ticket;
        bool keep = false;
        ~Leave() {
            if (keep) return;
            if (!lock.owns_lock()) lock.lock();
            // A turn given between the last wake and this exit would leave the lock held by
            // nobody; it is handed on instead.
            if (me.granted) {
                fair.pass_on();
            } else {
                fair.waiters_.erase(ticket);
                fair.share_.leave(ticket);
            }
        }
    } leave{*this, lock, me, ticket};
    if (queued) {
        const std::size_t ahead = share_.ahead_of(ticket, SteadyClock::now());
        // The callback runs without the mutex, since it may be slow or call back into the lock.
        lock.unlock();
        queued(ahead);
        lock.lock();
    }
    for (std::uint64_t seen = rechecks_;;) {
        const auto now = SteadyClock::now();
        // With give_up the wait lasts at most check_every: a deadline 30 s off with 100 ms checks
        // wakes every 100 ms.
        const auto until = give_up && deadline - now > check_every ? now + check_every : deadline;
        me.turn.wait_until(lock, until, [&] { return me.granted || (give_up && rechecks_ != seen); });
        if (me.granted) {
            leave.keep = true;
            return true;
        }
        // Noting the count here makes one recheck cause one extra check only.
        seen = rechecks_;
        if (SteadyClock::now() >= deadline) return false;
        if (!give_up) continue;
        lock.unlock();  // it may look at a socket: not under the lock
        const bool stop = give_up();
        lock.lock();
        if (stop) return false;
    }
}

std::unique_lock<FairLock> FairLock::hold_until(const std::string& client, SteadyClock::time_point deadline,
                                                const std::function<bool()>& give_up,
                                                std::chrono::milliseconds check_every,
                                                const std::function<void(std::size_t)>& queued) {
    // adopt_lock takes over the turn already held, and the guard's unlock hands it on; defer_lock
    // owns nothing.
    if (lock_until(client, deadline, give_up, check_every, queued)) return std::unique_lock(*this, std::adopt_lock);
    return std::unique_lock<FairLock>(*this, std::defer_lock);
}

}  // namespace QuenzaWeb
