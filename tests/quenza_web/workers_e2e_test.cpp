// The real quenza-web on 127.0.0.1 under the faults of its render workers
// and of their machine, and with clients that share the one render lock.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_server.hpp"

namespace {

using namespace E2E;

// The processes whose parent is `parent`, found in /proc (a process's own
// list of children is kept per thread, and the service has many).
std::vector<pid_t> children_of(pid_t parent) {
    std::vector<pid_t> out;
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = slurp(it->path() / "stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 2));
        std::string state;
        pid_t ppid = 0;
        fields >> state >> ppid;
        if (ppid == parent && state != "Z") out.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    return out;
}

bool gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string fields;
    if (!std::getline(stat, fields)) return true;
    const auto close = fields.rfind(')');
    return close != std::string::npos && fields.compare(close, 4, ") Z ") == 0;
}

// Clock ticks of CPU time process `pid` has used; 0 when it is gone.
long cpu_ticks(pid_t pid) {
    const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 13; ++i) fields >> field;  // state to cmajflt
    fields >> utime >> stime;
    return utime + stime;
}

// The render workers of a service: the children of its spawner, which is
// its one child. Empty until both are there.
std::vector<pid_t> workers_of(const Server& s) {
    const auto spawner = children_of(s.pid());
    return spawner.size() == 1 ? children_of(spawner.front()) : std::vector<pid_t>{};
}

// Kills every render worker (the one that serves and the spare kept ready
// beside it) and waits until they are gone; how many there were.
std::size_t kill_workers(const Server& s) {
    std::vector<pid_t> workers;
    EXPECT_TRUE(eventually([&] { return (workers = workers_of(s)).size() >= 2; }));
    for (pid_t pid : workers) ::kill(pid, SIGKILL);
    for (pid_t pid : workers) EXPECT_TRUE(eventually([&] { return gone(pid); })) << pid;
    return workers.size();
}

// Workers killed while idle cost the next render nothing: it goes to a fresh
// worker, though the spare was killed too (it used to be 500, every time).
TEST(QuenzaWebWorkers, IdleWorkersKilledAreReplacedUnnoticed) {
    Server s;
    ASSERT_NE(s.port(), 0) << s.err_log();
    for (int round = 0; round < 3; ++round) {
        ASSERT_GE(kill_workers(s), 2u);
        Reply r = s.curl("-d markdown=after");
        EXPECT_EQ(r.status, 200) << "round " << round << ": " << ::testing::PrintToString(r.body);
    }
    EXPECT_EQ(s.err_log(), "");
}

// A worker killed while it renders: the render is answered 503 with
// Retry-After (not 500), it is logged, and the next render is served.
TEST(QuenzaWebWorkers, ABusyWorkerKilledIs503WithRetryAfter) {
    Server s(Env{{"QUENZA_WEB_MAX_RENDER_SECONDS", "120"}, {"QUENZA_WEB_MAX_MARKDOWN_KB", "4096"}});
    ASSERT_NE(s.port(), 0) << s.err_log();
    const fs::path heavy = heavy_document(s.dir());
    Reply killed;
    std::thread render([&] { killed = s.curl("-F " + quote("markdown=<" + heavy.string())); });
    // A worker is well into the render once it has used a third of a second
    // of CPU time (reading the request takes next to none, and a worker
    // killed before it began would not count: the render would go on).
    const bool started = eventually([&] {
        for (pid_t pid : workers_of(s))
            if (cpu_ticks(pid) >= ::sysconf(_SC_CLK_TCK) / 3) return true;
        return false;
    });
    if (started) kill_workers(s);
    render.join();
    ASSERT_TRUE(started);
    EXPECT_EQ(killed.status, 503) << ::testing::PrintToString(killed.body);
    EXPECT_EQ(killed.header("retry-after"), "5");
    EXPECT_EQ(killed.body, "the renderer stopped unexpectedly, try again in a moment\n");
    EXPECT_NE(s.err_log().find("quenza-web: render failed: QuenzaWeb::IsolatedWorkerLost: "), std::string::npos)
        << s.err_log();
    Reply next = s.curl("-d markdown=next");
    EXPECT_EQ(next.status, 200) << ::testing::PrintToString(next.body);
}

// Under an address-space limit the service says at start-up that renders
// may not fit; a render that cannot have its thread is answered 503 with
// Retry-After (it used to be 500, "Resource temporarily unavailable"), and
// renders are served again once there is room.
TEST(QuenzaWebWorkers, AnAddressSpaceLimitIsToldAndItsRefusalsAre503) {
    Server s(Env{}, {}, rlim_t(1536) << 20);
    ASSERT_NE(s.port(), 0) << s.err_log();
    EXPECT_NE(s.err_log().find("quenza-web: warning: the address-space limit (ulimit -v) of 1536 MB leaves "),
              std::string::npos)
        << s.err_log();

    // No room for one more thread's stack (before any render thread has
    // ended, whose stack would be reused).
    rlimit before{};
    ASSERT_EQ(::prlimit(s.pid(), RLIMIT_AS, nullptr, &before), 0);
    rlimit tight = before;
    std::size_t size_kb = 0;
    std::istringstream status(slurp("/proc/" + std::to_string(s.pid()) + "/status"));
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmSize:")) size_kb = std::stoul(line.substr(7));
    ASSERT_GT(size_kb, 0u);
    tight.rlim_cur = (size_kb + 1024) << 10;
    ASSERT_EQ(::prlimit(s.pid(), RLIMIT_AS, &tight, nullptr), 0);
    Reply refused = s.curl("-d markdown=cramped");
    ASSERT_EQ(::prlimit(s.pid(), RLIMIT_AS, &before, nullptr), 0);
    EXPECT_EQ(refused.status, 503) << ::testing::PrintToString(refused.body);
    EXPECT_EQ(refused.header("retry-after"), "30");
    EXPECT_EQ(refused.body, "the server is short of memory or processes right now, try again later\n");
    Reply again = s.curl("-d markdown=roomy");
    EXPECT_EQ(again.status, 200) << ::testing::PrintToString(again.body);
}

// A queue of a thousand places wants a thousand handler threads, whose
// stacks took the whole of a 3 GB address space: the service started as a
// process that neither served nor ended. It makes those that leave a render
// its room, says so, and serves.
TEST(QuenzaWebWorkers, ALargeQueueUnderAnAddressSpaceLimitStartsWithTheThreadsThatFit) {
    Server s(Env{{"QUENZA_WEB_MAX_QUEUE", "1000"}}, {}, rlim_t(3000000) << 10);
    ASSERT_NE(s.port(), 0) << s.err_log();
    EXPECT_NE(s.err_log().find(" that a queue of 1000 places would use ("), std::string::npos) << s.err_log();
    EXPECT_NE(s.err_log().find("because the address-space limit (ulimit -v) leaves room for no more"),
              std::string::npos)
        << s.err_log();
    Reply rendered = s.curl("-d markdown=served");
    EXPECT_EQ(rendered.status, 200) << ::testing::PrintToString(rendered.body);
}

// An ordinary document of `size` bytes: headings, paragraphs, lists, code
// and tables.
fs::path ordinary_document(const fs::path& dir, std::size_t size) {
    const fs::path p = dir / "ordinary.md";
    std::ofstream out(p);
    const char* words[] = {"the", "report", "of", "measured", "and", "values", "with", "some", "*notes*", "`code`"};
    unsigned seed = 11;
    auto word = [&] {
        seed = seed * 1103515245u + 12345u;
        return words[(seed >> 16) % 10];
    };
    std::size_t written = 0;
    for (int section = 1; written < size; ++section) {
        std::string text = "## Section " + std::to_string(section) + "\n\n";
        for (int paragraph = 0; paragraph < 4; ++paragraph) {
            for (int i = 0; i < 80; ++i) text += std::string(word()) + (i == 79 ? ".\n\n" : " ");
        }
        for (int item = 0; item < 4; ++item) text += std::string("- ") + word() + " " + word() + " " + word() + "\n";
        text += "\n```c\nint f(int x) { return x * " + std::to_string(section) + "; }\n```\n\n";
        text += "| a | b |\n|---|---|\n| " + std::string(word()) + " | " + std::to_string(section) + " |\n\n";
        text.resize(std::min(text.size(), size - written));
        out << text;
        written += text.size();
    }
    return p;
}

// Three rounds of fifty 354 KB documents at once, with the queue at 100
// under a 3 GB address-space limit: every request gets an answer (a PDF, or
// 503 or 429 with a message), and the service renders afterwards. The
// handler threads' allocator arenas used to take the address space the
// sizing left, and an allocation failure on the way out of a request ended
// the process: the clients' connections were reset, then refused. (Renders
// are given two seconds: what is tested is that each request is answered,
// not how many renders fit.)
TEST(QuenzaWebWorkers, ManyLargeDocumentsUnderAnAddressSpaceLimitAreEachAnswered) {
    Server s(Env{{"QUENZA_WEB_MAX_QUEUE", "100"},
                 {"QUENZA_WEB_MAX_RENDERS_PER_MINUTE", "1000"},
                 {"QUENZA_WEB_MAX_RENDER_SECONDS", "2"}},
             {}, rlim_t(3000000) << 10);
    ASSERT_NE(s.port(), 0) << s.err_log();
    const fs::path document = ordinary_document(s.dir(), 354 * 1024);
    constexpr int kClients = 50;
    for (int round = 1; round <= 3 && !s.exited(); ++round) {
        const fs::path replies = s.dir() / ("round" + std::to_string(round));
        fs::create_directory(replies);
        // Each client's status, then its body; curl's own limit keeps a
        // server that never answers from holding the test.
        const std::string one = "curl -s --max-time 300 -o " + quote((replies / "body").string()) +
                                "$i -w '%{http_code}' -F " + quote("markdown=<" + document.string()) + " " +
                                quote(s.url("/render")) + " > " + quote((replies / "status").string()) + "$i";
        shell("i=0; while [ $i -lt " + std::to_string(kClients) + " ]; do i=$((i+1)); " + one + " & done; wait");
        std::map<int, int> statuses;
        for (int i = 1; i <= kClients; ++i) {
            const int status = std::atoi(slurp(replies / ("status" + std::to_string(i))).c_str());
            const Body body = slurp(replies / ("body" + std::to_string(i)));
            ++statuses[status];
            if (status == 200) {
                EXPECT_TRUE(body.starts_with("%PDF-")) << round << "/" << i << ": " << ::testing::PrintToString(body);
            } else {
                EXPECT_TRUE(status == 503 || status == 429)
                    << round << "/" << i << ": " << status << " " << ::testing::PrintToString(body);
                EXPECT_TRUE(body.size() > 1 && body.ends_with("\n"))
                    << round << "/" << i << ": " << ::testing::PrintToString(body);
            }
        }
        std::string seen;
        for (const auto& [status, count] : statuses) seen += " " + std::to_string(count) + "x" + std::to_string(status);
        std::printf("round %d:%s\n", round, seen.c_str());
    }
    ASSERT_FALSE(s.exited()) << s.err_log();
    Reply after = s.curl("-d markdown=after");
    EXPECT_EQ(after.status, 200) << ::testing::PrintToString(after.body) << "\n" << s.err_log();
}

// A process limit (ulimit -u) far below what a large queue wants: the
// service starts the handler threads it leaves room for (and for its render
// workers, its log and its render jobs), says so, and renders. It used to
// end at start-up with "Unhandled exception: Resource temporarily
// unavailable": the handler threads took every thread the limit allowed,
// and the log's own could not be made.
TEST(QuenzaWebWorkers, AProcessLimitStartsWithTheThreadsItLeavesRoomFor) {
    if (::geteuid() != 0 && ::getuid() != 0)
        GTEST_SKIP() << "needs root, to run the service under a user id of its own: the process limit counts every "
                        "thread of the user on the machine, and none of root's";
    struct Case {
        rlim_t processes;
        const char* queue;
    } cases[] = {{60, "100"}, {500, "1000"}};
    for (const Case& c : cases) {
        Server s(Env{{"QUENZA_WEB_MAX_QUEUE", c.queue}}, {}, std::nullopt,
                 ProcessLimit{c.processes, Testing::unused_uid()});
        ASSERT_NE(s.port(), 0) << "ulimit -u " << c.processes << ": " << s.err_log();
        EXPECT_NE(s.err_log().find("because the process limit (ulimit -u) leaves room for no more"), std::string::npos)
            << s.err_log();
        Reply rendered = s.curl("-d markdown=served");
        EXPECT_EQ(rendered.status, 200) << "ulimit -u " << c.processes << ": " << ::testing::PrintToString(rendered.body)
                                        << "\n" << s.err_log();
    }
}

// The render lock is shared out by client address: a light client's render
// goes before the second render of a heavy client that was already waiting
// (first come, first served made it wait for both heavy renders). The
// development log tells when each render waits and begins.
TEST(QuenzaWebFairShare, ALightClientGoesBeforeAHeavyClientsSecondRender) {
    Server s(Env{{"FENNICK_ENV", "development"},
                 {"QUENZA_WEB_MAX_RENDER_SECONDS", "300"},
                 {"QUENZA_WEB_MAX_MARKDOWN_KB", "4096"}});
    ASSERT_NE(s.port(), 0) << s.err_log();
    const fs::path heavy = heavy_document(s.dir());
    const std::string heavy_form = "-F " + quote("markdown=<" + heavy.string());
    const auto logged = [&](const std::string& line) {
        return eventually([&] { return s.out_log().find(line) != std::string::npos; });
    };
    auto post = [&](const std::string& from, const std::string& form) {
        const Reply r = s.curl("--interface " + from + " " + form);
        EXPECT_EQ(r.status, 200) << from << ": " << ::testing::PrintToString(r.body);
    };
    std::thread first([&] { post("127.0.0.2", heavy_form); });
    const bool started = logged("a render for 127.0.0.2 begins");
    std::thread second([&] { post("127.0.0.2", heavy_form); });
    const bool queued = started && logged("a render for 127.0.0.2 waits its turn (0 ahead)");
    if (queued) post("127.0.0.3", "-d markdown=light");
    first.join();
    second.join();
    ASSERT_TRUE(queued) << s.out_log();
    // The renders in the order they began.
    std::vector<std::string> begun;
    std::istringstream log(s.out_log());
    for (std::string line; std::getline(log, line);)
        if (const auto at = line.find("a render for "); at != std::string::npos && line.ends_with(" begins"))
            begun.push_back(line.substr(at + 13, line.size() - at - 13 - 7));
    EXPECT_EQ(begun, (std::vector<std::string>{"127.0.0.2", "127.0.0.3", "127.0.0.2"})) << s.out_log();
}

}  // namespace
