// Handler threads are started one by one, and a refusal of the system
// part of the way leaves a server with those it could make, never one
// whose threads wait for a pool that was not made.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "fennick/server.hpp"

namespace {

TEST(HandlerThreads, StartedUntilTheSystemRefusesOne) {
    struct Case {
        std::int32_t wanted;
        int refused_from;  // the number of the first thread refused; -1: none
        std::size_t made;
    } cases[] = {
        {8, -1, 8},
        {8, 3, 3},
        {8, 0, 0},
        {0, -1, 0},
    };
    for (const Case& c : cases) {
        std::atomic<int> ran{0};
        int asked = 0;
        std::string refused;
        const Fennick::ThreadStarter start = [&](const std::function<void()>& body) {
            if (c.refused_from >= 0 && asked++ >= c.refused_from)
                throw std::system_error(EAGAIN, std::generic_category(), "pthread_create");
            return std::thread(body);
        };
        std::vector<std::thread> threads = Fennick::start_threads(c.wanted, [&] { ++ran; }, refused, start);
        EXPECT_EQ(threads.size(), c.made) << c.wanted << " wanted, refused from " << c.refused_from;
        for (std::thread& t : threads) t.join();
        EXPECT_EQ(ran.load(), static_cast<int>(c.made));
        EXPECT_EQ(refused.empty(), c.refused_from < 0) << refused;
        if (c.refused_from >= 0) {
            EXPECT_NE(refused.find("pthread_create"), std::string::npos) << refused;
        }
    }
}

}  // namespace
