// The real quenza-web on 127.0.0.1 with clients of several loopback
// addresses sharing its render queue.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e_server.hpp"

namespace {

using namespace E2E;

const std::string kBusy = "the renderer is busy, try again shortly\n";

bool gave_up_its_place(const std::string& body) {
    return body.starts_with("your address already has ") &&
           body.ends_with(" in the queue, its share for now; try again when one has finished\n");
}

// Posts sent all at once, each from its own loopback address with its own
// curl arguments; their replies land in files named after `name`.
class Burst {
public:
    Burst(const Server& s, std::string name, std::vector<std::pair<std::string, std::string>> posts)
        : s_(s), name_(std::move(name)), count_(posts.size()) {
        for (std::size_t i = 0; i < posts.size(); ++i)
            command_ += "curl -s -o " + quote(file("body", i)) + " -w '%{http_code}' --interface " + posts[i].first +
                        " " + posts[i].second + " " + quote(s.url("/render")) + " > " + quote(file("status", i)) +
                        " & ";
        command_ += "wait";
    }
    // Sends them and waits for every reply.
    void run() const { shell(command_); }
    // The replies so far, in the order of the posts (status 0: none yet).
    std::vector<std::pair<int, std::string>> replies() const {
        std::vector<std::pair<int, std::string>> out;
        for (std::size_t i = 0; i < count_; ++i) {
            const std::string status = slurp(file("status", i));
            out.emplace_back(status.empty() ? 0 : std::stoi(status), status.empty() ? "" : slurp(file("body", i)));
        }
        return out;
    }
    // How many replies so far had this status and a body `body_fits` accepts.
    template <typename F>
    int count(int status, F body_fits) const {
        int n = 0;
        for (const auto& [code, body] : replies()) n += code == status && body_fits(body);
        return n;
    }

private:
    fs::path file(const char* what, std::size_t i) const { return s_.dir() / (name_ + "-" + what + std::to_string(i)); }
    const Server& s_;
    std::string name_;
    std::size_t count_;
    std::string command_;
};

std::vector<std::pair<std::string, std::string>> posts(const std::string& address, const std::string& form, int n) {
    return std::vector<std::pair<std::string, std::string>>(static_cast<std::size_t>(n), {address, form});
}

// One address alone may use every place of the queue (a script converting
// a folder): beside its render under way, as many more as the queue holds
// are all served. (An address alone used to get half of them.)
TEST(QuenzaWebQueue, OneAddressAloneMayFillTheQueue) {
    Server s(Env{{"QUENZA_WEB_MAX_RENDER_SECONDS", "300"}, {"QUENZA_WEB_MAX_MARKDOWN_KB", "4096"}});
    ASSERT_NE(s.port(), 0) << s.err_log();
    const fs::path heavy = heavy_document(s.dir());
    Burst first(s, "first", posts("127.0.0.2", "-F " + quote("markdown=<" + heavy.string()), 1));
    std::thread running([&] { first.run(); });
    ASSERT_TRUE(render_started(s));
    Burst rest(s, "rest", posts("127.0.0.2", "-d markdown=one+line", 7));  // the default queue holds 8
    rest.run();
    running.join();
    EXPECT_EQ(first.replies()[0].first, 200) << first.replies()[0].second;
    for (const auto& [status, body] : rest.replies()) EXPECT_EQ(status, 200) << body;
}

// One address holding 50 connections, each posting a slow table, beside 8
// users of other addresses arriving at the same moment, with a queue of 10:
// the first address fills the queue (its other 40 posts are told the
// renderer is busy), each newcomer takes the place of one of its waiting
// renders (answered with its share), and all 8 are served. (The first
// address used to keep its places, and some newcomers were refused.)
TEST(QuenzaWebQueue, NewcomersTakeThePlacesOfTheAddressHoldingTheQueue) {
    Server s(Env{{"QUENZA_WEB_MAX_RENDER_SECONDS", "300"},
                 {"QUENZA_WEB_MAX_MARKDOWN_KB", "4096"},
                 {"QUENZA_WEB_MAX_QUEUE", "10"},
                 {"QUENZA_WEB_MAX_RENDERS_PER_MINUTE", "1000"}});
    ASSERT_NE(s.port(), 0) << s.err_log();
    const fs::path heavy = heavy_document(s.dir());
    constexpr int kHeavy = 50, kPlaces = 10, kNewcomers = 8;
    Burst heavy_posts(s, "heavy", posts("127.0.0.2", "-F " + quote("markdown=<" + heavy.string()), kHeavy));
    std::thread heavy_client([&] { heavy_posts.run(); });
    auto busy = [](const std::string& body) { return body == kBusy; };
    // Every heavy post beyond the places is answered at once.
    const bool full = eventually([&] { return heavy_posts.count(429, busy) == kHeavy - kPlaces; });
    std::vector<std::pair<std::string, std::string>> newcomers;
    for (int user = 11; user < 11 + kNewcomers; ++user)
        newcomers.emplace_back("127.0.0." + std::to_string(user), "-d markdown=one+line");
    Burst light(s, "light", newcomers);
    light.run();
    for (const auto& [status, body] : light.replies()) EXPECT_EQ(status, 200) << ::testing::PrintToString(body);
    heavy_client.join();
    EXPECT_TRUE(full);
    const auto any = [](const std::string&) { return true; };
    EXPECT_EQ(heavy_posts.count(429, busy), kHeavy - kPlaces);
    // The heavy renders that kept their places were served, and those that
    // gave them up were told so; no more of them than there were newcomers.
    const int gave_up = heavy_posts.count(429, gave_up_its_place);
    EXPECT_LE(gave_up, kNewcomers);
    EXPECT_EQ(heavy_posts.count(200, any) + gave_up, kPlaces);
}

}  // namespace
