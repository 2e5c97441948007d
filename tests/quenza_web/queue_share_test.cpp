#include "quenza_web/queue_share.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "quenza_web/errors.hpp"

namespace {

using QuenzaWeb::QueueShares;

// A queue with its places held by requests of single-letter addresses, in
// the order they came; an upper-case letter's render has begun (it never
// gives its place up).
struct Queue {
    Queue(std::int32_t count, const std::string& holders) : shares(count) {
        for (char c : holders) {
            begun.push_back(std::isupper(static_cast<unsigned char>(c)) != 0);
            add(std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(c)))));
        }
    }
    // A request of `client` comes: what becomes of it, in words.
    std::string arrive(const std::string& client) {
        gave_up.reset();
        begun.push_back(false);
        try {
            add(client);
        } catch (const QuenzaWeb::QueueFullError& e) {
            EXPECT_STREQ(e.what(), "the renderer is busy, try again shortly");
            begun.pop_back();
            return "busy";
        }
        if (!gave_up) return "a free place";
        return "#" + std::to_string(gave_up->first) + " gives up, its address keeps " + std::to_string(gave_up->second);
    }
    void add(const std::string& client) {
        const std::size_t index = begun.size() - 1;
        places.emplace_back(shares.take(client, [this, index](std::int32_t still_held) {
            if (begun[index]) return false;
            gave_up = {index, still_held};
            return true;
        }));
    }

    QueueShares shares;
    std::vector<bool> begun;
    std::vector<std::optional<QueueShares::Place>> places;  // none: its request has ended
    std::optional<std::pair<std::size_t, std::int32_t>> gave_up;
};

TEST(QueueShares, AFullQueueMakesTheAddressHoldingTheMostGiveUpItsNewestWaitingRequest) {
    const struct {
        std::int32_t places;
        const char* holders;
        const char* newcomer;
        const char* outcome;
    } cases[] = {
        // Any address may use any free place: one address alone fills the queue.
        {8, "", "a", "a free place"},
        {8, "Aaaaaaa", "a", "a free place"},
        {8, "Aaaabbb", "c", "a free place"},
        // Full, and nobody holds more than the newcomer's address.
        {8, "Aaaaaaaa", "a", "busy"},
        {1, "A", "b", "busy"},  // a render under way is never given up
        // Another address: the newest waiting request of the one holding the most.
        {8, "Aaaaaaaa", "b", "#7 gives up, its address keeps 7"},
        {4, "Aaab", "b", "#2 gives up, its address keeps 2"},
        {5, "Abbba", "c", "#3 gives up, its address keeps 2"},
        {5, "Abbbb", "a", "#4 gives up, its address keeps 3"},
        // Of two holding the most, the one whose request came last.
        {4, "Aabb", "c", "#3 gives up, its address keeps 1"},
        {4, "Abba", "c", "#3 gives up, its address keeps 1"},
        // Only while it holds two more than the newcomer's address: with one
        // more, the two would take the place from each other in turn.
        {3, "Aab", "b", "busy"},
        {4, "Aabb", "b", "busy"},
        {6, "Aaabbb", "b", "busy"},
        {5, "Abbba", "a", "busy"},
        {6, "Aaaabb", "b", "#3 gives up, its address keeps 3"},
        // A request whose render has begun keeps its place: the one before it
        // gives its up instead, and with none left the newcomer is refused.
        {4, "aaaA", "b", "#2 gives up, its address keeps 3"},
        {2, "AA", "b", "busy"},
        {4, "bbAA", "c", "#1 gives up, its address keeps 1"},
    };
    for (const auto& c : cases) {
        Queue queue(c.places, c.holders);
        EXPECT_EQ(queue.arrive(c.newcomer), c.outcome)
            << c.places << " places held by \"" << c.holders << "\", newcomer " << c.newcomer;
        EXPECT_EQ(queue.shares.taken(),
                  std::min<std::int32_t>(c.places, static_cast<std::int32_t>(queue.begun.size())));
    }
}

// One address holding the 10 places (one rendering) and 8 others arriving
// one after another: each gets a place, and the first keeps 2.
TEST(QueueShares, EightNewcomersBesideOneAddressHoldingTheQueueAllGetAPlace) {
    Queue queue(10, "Hhhhhhhhhh");
    for (char c = 'p'; c < 'x'; ++c) EXPECT_NE(queue.arrive(std::string(1, c)), "busy") << c;
    EXPECT_EQ(queue.shares.held("h"), 2);
    for (char c = 'p'; c < 'x'; ++c) EXPECT_EQ(queue.shares.held(std::string(1, c)), 1) << c;
    EXPECT_EQ(queue.shares.taken(), 10);
}

// A place given up is the newcomer's: when the request that gave it up
// ends, nothing is given back twice; every place goes back once.
TEST(QueueShares, EveryPlaceGoesBackOnce) {
    Queue queue(3, "Aaa");
    EXPECT_EQ(queue.arrive("b"), "#2 gives up, its address keeps 2");
    EXPECT_EQ(queue.shares.held("a"), 2);
    EXPECT_EQ(queue.shares.held("b"), 1);
    queue.places[2].reset();  // the request that gave up ends
    EXPECT_EQ(queue.shares.taken(), 3);
    EXPECT_EQ(queue.shares.held("a"), 2);
    queue.places[0].reset();  // a's render ends: a free place
    EXPECT_EQ(queue.shares.taken(), 2);
    EXPECT_EQ(queue.arrive("a"), "a free place");
    queue.places.clear();
    EXPECT_EQ(queue.shares.taken(), 0);
    EXPECT_EQ(queue.shares.held("a"), 0);
    EXPECT_EQ(queue.shares.held("b"), 0);
}

}  // namespace
