// External programs: argument vectors without a shell, exactly the given
// environment, no inherited descriptors, resource limits, and the time
// limit that takes the program's whole process group down.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <print/child_process.hpp>

#include "image_support.hpp"

using namespace ImageTest;
using Sorrel::Pdf::ChildLimits;
using Sorrel::Pdf::run_child;

namespace {

class Child : public ::testing::Test {
protected:
    Util::TempDir work{"child-"};
    ChildLimits limits;

    Sorrel::Pdf::ChildResult sh(const std::string& script, const std::vector<std::string>& env = {}) {
        return run_child("/bin/sh", {"sh", "-c", script}, env, work.path(), limits);
    }
    std::string file(const std::string& name) {
        std::ifstream f(work.path() + "/" + name);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
};

TEST_F(Child, RunsInItsDirectoryWithOnlyTheGivenEnvironment) {
    ::setenv("CHILD_TEST_SECRET", "leak", 1);
    const auto r = sh("pwd > where; env > env; exit 3", {"ONLY=1"});
    ::unsetenv("CHILD_TEST_SECRET");
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exit_status, 3);
    EXPECT_EQ(file("where"), fs::canonical(work.path()).string() + "\n");
    EXPECT_NE(file("env").find("ONLY=1"), std::string::npos);
    EXPECT_EQ(file("env").find("CHILD_TEST_SECRET"), std::string::npos);
}

TEST_F(Child, ArgumentsAreNeverInterpreted) {
    const auto r = run_child("/bin/echo", {"echo", "$(touch pwned)", ";", "touch", "pwned"}, {}, work.path(), limits);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_FALSE(fs::exists(work.path() + "/pwned"));
}

TEST_F(Child, InheritsNoDescriptors) {
    const int fd = ::open("/dev/null", O_RDONLY);  // without close-on-exec
    ASSERT_GE(fd, 3);
    const auto r = sh("[ -e /proc/self/fd/" + std::to_string(fd) + " ] && exit 1; exit 0");
    ::close(fd);
    EXPECT_EQ(r.exit_status, 0);
}

TEST_F(Child, TimeLimitKillsTheWholeGroup) {
    limits.timeout = std::chrono::milliseconds(300);
    // A grandchild that would outlive its parent and write late.
    const auto r = sh("(/bin/sleep 2; echo late > late) & /bin/sleep 30");
    EXPECT_TRUE(r.timed_out);
    EXPECT_FALSE(r.exited);
    ::sleep(3);
    EXPECT_FALSE(fs::exists(work.path() + "/late"));
}

TEST_F(Child, FileSizeLimitStopsRunawayOutput) {
    limits.file_size_bytes = 4096;
    const auto r = sh("/bin/dd if=/dev/zero of=big bs=1024 count=64 2>/dev/null");
    EXPECT_NE(r.exit_status, 0);
    EXPECT_LE(fs::file_size(work.path() + "/big"), 4096u);
}

TEST_F(Child, AProgramThatCannotStartExitsWith127) {
    const auto r = run_child(work.path() + "/missing", {"missing"}, {}, work.path(), limits);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exit_status, 127);
}

TEST(FindProgram, SearchesPathForExecutableRegularFiles) {
    StubConverters stubs;
    stubs.add("tool", "exit 0");
    write_text(stubs.dir() + "/plain", "not executable");
    fs::create_directory(stubs.dir() + "/dir");
    EXPECT_EQ(Sorrel::Pdf::find_program("tool"), stubs.dir() + "/tool");
    EXPECT_EQ(Sorrel::Pdf::find_program("plain"), std::nullopt);
    EXPECT_EQ(Sorrel::Pdf::find_program("dir"), std::nullopt);
    EXPECT_EQ(Sorrel::Pdf::find_program("../tool"), std::nullopt);
    ScopedEnv unset("PATH", std::nullopt);
    EXPECT_EQ(Sorrel::Pdf::find_program("tool"), std::nullopt);
}

}  // namespace
