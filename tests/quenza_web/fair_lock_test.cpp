#include "quenza_web/fair_lock.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <deque>
#include <map>
#include <string>

namespace {

// Plays a script against the scheduler: a lower-case letter is a job of
// that client coming into line, an upper-case one makes that client's
// earliest waiting job leave, ">" serves the next job. Blanks only group.
// The result is the clients in the order they were served.
std::string served(const std::string& script) {
    QuenzaWeb::FairShare share;
    std::map<QuenzaWeb::FairShare::Ticket, char> client_of;
    std::map<char, std::deque<QuenzaWeb::FairShare::Ticket>> waiting;
    std::string out;
    for (char c : script) {
        if (std::islower(static_cast<unsigned char>(c))) {
            const auto ticket = share.arrive(std::string(1, c));
            client_of[ticket] = c;
            waiting[c].push_back(ticket);
        } else if (std::isupper(static_cast<unsigned char>(c))) {
            auto& line = waiting[static_cast<char>(std::tolower(static_cast<unsigned char>(c)))];
            share.leave(line.front());
            line.pop_front();
        } else if (c == '>') {
            const auto next = share.next();
            if (!next) {
                out += '-';
                continue;
            }
            const char client = client_of.at(*next);
            out += client;
            std::erase(waiting[client], *next);
        }
    }
    return out;
}

TEST(FairShare, WaitingClientsTakeTurns) {
    const struct {
        const char* script;
        const char* order;
    } cases[] = {
        // One client alone: first come, first served.
        {"aaaa >>>>", "aaaa"},
        // A client rendering with more of its jobs waiting: every other
        // client's first job goes before its second, then one each a round.
        {"a> aaabbc >>>>>>", "abcabaa"},
        {"a> ab >>", "aba"},
        // Within a round, by arrival.
        {"a> bbba >>>>", "abbab"},
        // A client that comes back after a pause joins the current round,
        // behind nobody's backlog but its own turn.
        {"a> aaa > b >>>", "aabaa"},
        // A job that left gives its round back: the client's next job is not
        // put behind it.
        {"a> ab B b >>", "aba"},
        // Served from the current round on, after a quiet spell too.
        {"a> > b> ab >>", "a-bab"},
        // Nobody waits: nothing to serve.
        {">", "-"},
    };
    for (const auto& c : cases) EXPECT_EQ(served(c.script), c.order) << c.script;
}

TEST(FairShare, CountsTheJobsAhead) {
    QuenzaWeb::FairShare share;
    share.arrive("a");
    share.next();  // a renders
    const auto a2 = share.arrive("a");
    const auto b1 = share.arrive("b");
    const auto c1 = share.arrive("c");
    EXPECT_EQ(share.ahead_of(b1), 0u);
    EXPECT_EQ(share.ahead_of(c1), 1u);
    EXPECT_EQ(share.ahead_of(a2), 2u);  // after b and c, though it came first
    EXPECT_EQ(share.waiting(), 3u);
}

}  // namespace
