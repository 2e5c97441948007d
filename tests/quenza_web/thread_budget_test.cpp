// The handler-thread sizing against the real thing: what threads that
// allocate take of the address space on this machine, and how many the
// system lets a user under a process limit start.
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "other_user.hpp"
#include "quenza_web/thread_budget.hpp"

namespace {

using QuenzaWeb::share_allocator_arena_under_address_limit;
using QuenzaWeb::task_room;
using QuenzaWeb::thread_reservation;

std::size_t address_space() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    statm >> pages;
    return pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// Threads that each allocate and hold it until `release`: each takes its
// arena, if the C library gives it one, as a handler thread reading a
// request does.
class Holders {
public:
    // Starts up to `wanted`; stops at the first the system refuses.
    explicit Holders(int wanted) {
        for (int i = 0; i < wanted; ++i) {
            try {
                threads_.emplace_back([this] {
                    void* volatile held = std::malloc(64);
                    std::unique_lock lock(mutex_);
                    ++ready_;
                    changed_.notify_all();
                    changed_.wait(lock, [this] { return released_; });
                    std::free(held);
                });
            } catch (const std::system_error&) {
                break;
            }
        }
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return ready_ == static_cast<int>(threads_.size()); });
    }
    ~Holders() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
        for (auto& t : threads_) t.join();
    }
    int count() const { return static_cast<int>(threads_.size()); }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int ready_ = 0;
    bool released_ = false;
    std::vector<std::thread> threads_;
};

// Run in a process of its own by the test below, under the limits it sets
// (the C library takes its default thread stack from ulimit -s as the
// process starts).
TEST(ThreadBudgetProbe, ThreadsTakeWhatIsCounted) {
    if (!std::getenv("QUENZA_THREAD_PROBE")) GTEST_SKIP() << "run by ThreadBudget.ThreadsTakeWhatIsCounted";
    share_allocator_arena_under_address_limit();
    const std::size_t counted = thread_reservation();
    constexpr int kThreads = 48;
    const std::size_t before = address_space();
    Holders holders(kThreads);
    ASSERT_EQ(holders.count(), kThreads);
    const std::size_t taken = address_space() - before;
    std::printf("counted %zu bytes a thread, %d threads took %zu\n", counted, kThreads, taken);
    // Beside the threads' own: the allocator's bookkeeping for them, a few
    // pages.
    EXPECT_LE(taken, kThreads * counted + (std::size_t(2) << 20));
    EXPECT_GE(taken, kThreads * counted);
}

// What a thread reserves under an address-space limit: its stack as the
// stack limit makes it (the library's own default when that is unlimited),
// and no arena of its own (64 MB each, which the sizing did not count).
TEST(ThreadBudget, ThreadsTakeWhatIsCounted) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    for (const char* stack : {"", "ulimit -s unlimited;", "ulimit -s 1024;"}) {
        const std::string command = std::string("ulimit -v 16000000; ") + stack +
                                    " QUENZA_THREAD_PROBE=1 exec '" + self +
                                    "' --gtest_filter=ThreadBudgetProbe.ThreadsTakeWhatIsCounted 2>&1";
        FILE* p = ::popen(command.c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string out;
        char buf[4096];
        while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        const int status = ::pclose(p);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << stack << "\n" << out;
        EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << stack << "\n" << out;
    }
}

// The room the sizing sees under a process limit is the number of threads
// the system then lets the process start: the limit counts every thread
// of the user, and not at all for root. Run in a child as a user of its
// own, which the test can take only as root.
TEST(ThreadBudget, TaskRoomIsWhatTheSystemLets) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to run under a user id of its own: the process limit counts every thread of "
                        "the user on the machine";
    struct Case {
        rlim_t limit;
        bool own_user;
        bool room;  // whether the sizing sees a limit at all
    } cases[] = {
        {40, true, true},
        {40, false, false},  // root: not held to it
    };
    const uid_t uid = Testing::unused_uid();
    for (const Case& c : cases) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            rlimit limit{c.limit, c.limit};
            if (::setrlimit(RLIMIT_NPROC, &limit) != 0) ::_exit(3);
            if (c.own_user && (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 ||
                               ::setresuid(uid, uid, uid) != 0))
                ::_exit(4);
            const auto room = task_room();
            // Beyond the limit, where there is one: the system says where it ends.
            Holders holders(room ? static_cast<int>(*room) + 10 : 60);
            const long out[2] = {room ? static_cast<long>(*room) : -1, holders.count()};
            ::_exit(::write(fds[1], out, sizeof out) == sizeof out ? 0 : 5);
        }
        ::close(fds[1]);
        long got[2] = {-2, -2};
        const bool read = ::read(fds[0], got, sizeof got) == sizeof got;
        ::close(fds[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(read && WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        if (c.room) {
            EXPECT_EQ(got[0], got[1]) << "limit " << c.limit << ": room seen, threads started";
            EXPECT_GT(got[0], 0);
        } else {
            EXPECT_EQ(got[0], -1) << "limit " << c.limit << (c.own_user ? "" : " as root");
            EXPECT_EQ(got[1], 60);
        }
    }
}

}  // namespace
