// The real quenza-web on 127.0.0.1 with clients of several loopback
// addresses sharing its render queue.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>

#include "e2e_server.hpp"

namespace {

using namespace E2E;

// One address holding 50 connections, each posting a slow table, beside 8
// users of other addresses sending one line each: the heavy address holds
// its share of the default 8 places (4, the rest of its posts are refused
// at once), and every light user is served. (The heavy address used to
// take all 8 places, and the light users were told the renderer was busy.)
TEST(QuenzaWebQueue, OneAddressDoesNotFillTheQueue) {
    Server s(Env{{"QUENZA_WEB_MAX_RENDER_SECONDS", "300"},
                 {"QUENZA_WEB_MAX_MARKDOWN_KB", "4096"},
                 {"QUENZA_WEB_MAX_RENDERS_PER_MINUTE", "1000"}});
    ASSERT_NE(s.port(), 0) << s.err_log();
    const fs::path heavy = heavy_document(s.dir());
    constexpr int kHeavy = 50;
    constexpr int kHeavyShare = 4;
    std::string command;
    for (int i = 0; i < kHeavy; ++i) {
        const std::string n = std::to_string(i);
        command += "curl -s -o " + quote(s.dir() / ("heavy-body" + n)) + " -w '%{http_code}' --interface 127.0.0.2 -F " +
                   quote("markdown=<" + heavy.string()) + " " + quote(s.url("/render")) + " > " +
                   quote(s.dir() / ("heavy-status" + n)) + " & ";
    }
    std::thread heavy_client([&] { shell(command + "wait"); });
    auto heavy_statuses = [&] {
        std::map<std::string, int> count;
        for (int i = 0; i < kHeavy; ++i)
            if (const std::string status = slurp(s.dir() / ("heavy-status" + std::to_string(i))); !status.empty())
                ++count[status];
        return count;
    };
    // Every heavy post beyond the address's share is answered at once.
    const bool refused = eventually([&] { return heavy_statuses()["429"] == kHeavy - kHeavyShare; });
    for (int user = 11; user <= 18; ++user) {
        const Reply r = s.curl("--interface 127.0.0." + std::to_string(user) + " -d markdown=one+line");
        EXPECT_EQ(r.status, 200) << "user " << user << ": " << ::testing::PrintToString(r.body);
    }
    heavy_client.join();
    EXPECT_TRUE(refused) << ::testing::PrintToString(heavy_statuses());
    EXPECT_EQ(heavy_statuses(), (std::map<std::string, int>{{"200", kHeavyShare}, {"429", kHeavy - kHeavyShare}}));
}

}  // namespace
