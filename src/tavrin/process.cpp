/*
 * Runs a child program with posix_spawn and reports how it ended. The program name is looked up on
 * PATH, standard input comes from the null device, and standard output is either sent into a pipe
 * or discarded. When output is captured, the pipe is read under poll until end-of-file or the
 * deadline; then the child is waited for, and on time-out its whole process group is killed. The
 * small RAII holders release pipe ends and spawn objects on every throw path.
 */
#include "tavrin/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace Tavrin {

namespace {

// Owns one descriptor and closes it in reset or on destruction. Copying is deleted so a descriptor
// is never closed twice.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

struct SpawnActions {
    posix_spawn_file_actions_t actions;
    SpawnActions() { posix_spawn_file_actions_init(&actions); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
};

struct SpawnAttr {
    posix_spawnattr_t attr;
    SpawnAttr() { posix_spawnattr_init(&attr); }
    ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
};

// Retries on EINTR. Returns the wait status, or -1 on any other waitpid error.
int wait_child(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

}  // namespace

// A name holding a slash is checked as it stands. Otherwise each PATH entry is tried in order, and
// an empty entry means the current directory: with PATH "/usr/bin::/bin", "./name" is tried
// second. With no PATH set, nothing is found.
std::optional<std::string> find_executable(const std::string& name) {
    if (name.find('/') != std::string::npos) {
        struct stat st {};
        if (::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(name.c_str(), X_OK) == 0) return name;
        return std::nullopt;
    }
    const char* path = std::getenv("PATH");
    if (!path) return std::nullopt;
    std::string_view rest(path);
    while (true) {
        const std::size_t colon = rest.find(':');
        std::string dir(rest.substr(0, colon));
        if (dir.empty()) dir.push_back('.');
        std::string candidate = dir + "/" + name;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        // The last entry has no colon after it, so the search ends there.
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

RunResult run_process(const std::vector<std::string>& argv, const RunOptions& options) {
    if (argv.empty()) throw ProcessError("Error executing process: '': no program");
    const std::string& program = argv[0];
    auto fail = [&](int err) {
        return ProcessError("Error executing process: '" + program + "': " + std::strerror(err));
    };

    // The resolved path is used only to spawn; the child still gets argv[0] unchanged.
    std::string resolved = program;
    if (program.find('/') == std::string::npos) {
        auto found = find_executable(program);
        if (!found) throw fail(ENOENT);
        resolved = *found;
    }

    Fd out_read, out_write;
    if (options.capture_stdout) {
        int fds[2];
        // O_CLOEXEC keeps the read end out of the child; the copy dup2 makes onto descriptor 1
        // does not carry the flag.
        if (::pipe2(fds, O_CLOEXEC) != 0) throw fail(errno);
        out_read.fd = fds[0];
        out_write.fd = fds[1];
    }

    SpawnActions fa;
    // Standard input is the null device so the child can never read the terminal.
    posix_spawn_file_actions_addopen(&fa.actions, 0, "/dev/null", O_RDONLY, 0);
    if (options.capture_stdout) {
        posix_spawn_file_actions_adddup2(&fa.actions, out_write.fd, 1);
    } else {
        posix_spawn_file_actions_addopen(&fa.actions, 1, "/dev/null", O_WRONLY, 0);
    }
    if (options.stderr_to_null) posix_spawn_file_actions_addopen(&fa.actions, 2, "/dev/null", O_WRONLY, 0);

    SpawnAttr sa;
    // Its own process group, so a time-out kill reaches what it started too.
    short flags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    // POSIX_SPAWN_SETSIGDEF resets SIGPIPE, SIGINT and SIGQUIT to their defaults in the child.
    // This matters while a Pager ignores them, since ignored signals stay ignored across exec. The
    // signal mask is also cleared.
    posix_spawnattr_setflags(&sa.attr, flags);
    posix_spawnattr_setpgroup(&sa.attr, 0);
    sigset_t defaults, empty;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGQUIT);
    posix_spawnattr_setsigdefault(&sa.attr, &defaults);
    sigemptyset(&empty);
    posix_spawnattr_setsigmask(&sa.attr, &empty);

    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, resolved.c_str(), &fa.actions, &sa.attr, args.data(), environ);
    if (rc != 0) throw fail(rc);
    // The parent's write end must be closed here, or read would never see end-of-file after the
    // child exits.
    out_write.reset();

    RunResult result;
    const bool limited = options.timeout.has_value();
    // With no timeout, remaining_ms gives -1 and poll waits without limit; otherwise the time left
    // is clamped at 0.
    const auto deadline = std::chrono::steady_clock::now() + options.timeout.value_or(std::chrono::milliseconds(0));
    auto remaining_ms = [&]() -> int {
        if (!limited) return -1;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        return left.count() < 0 ? 0 : static_cast<int>(left.count());
    };

    if (options.capture_stdout) {
        char buf[8192];
        while (true) {
            pollfd p{out_read.fd, POLLIN, 0};
            const int ms = remaining_ms();
            const int n = ::poll(&p, 1, ms);
            if (n < 0 && errno == EINTR) continue;
            // A poll result of 0 means the deadline passed with no data.
            if (n == 0) {
                result.timed_out = true;
                break;
            }
            const ssize_t got = ::read(out_read.fd, buf, sizeof buf);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            // The size check comes before the append, so output may pass max_output by up to one
            // buffer (8191 bytes). Reading goes on either way, so the child never blocks on a full
            // pipe.
            if (result.output.size() < options.max_output) result.output.append(buf, static_cast<std::size_t>(got));
        }
        out_read.reset();
    }

    // Wait for the end, polling so a time limit can still strike.
    int status = 0;
    while (true) {
        // Both the group (-pid) and the child itself are killed, then the child is reaped.
        if (result.timed_out) {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            status = wait_child(pid);
            break;
        }
        // With a limit, waitpid uses WNOHANG and is polled every 5 ms so the deadline can still
        // strike; without one, it blocks.
        const pid_t w = ::waitpid(pid, &status, limited ? WNOHANG : 0);
        if (w == pid) break;
        if (w < 0 && errno != EINTR) {
            status = -1;
            break;
        }
        if (w == 0) {
            if (remaining_ms() == 0) {
                result.timed_out = true;
                continue;
            }
            ::usleep(5000);
        }
    }
    // A failed wait (-1) or an end by a signal leaves exited false and status -1.
    if (status != -1 && WIFEXITED(status)) {
        result.exited = true;
        result.status = WEXITSTATUS(status);
    }
    return result;
}

// Uses the default options: standard output captured, no time limit.
RunResult run_shell(const std::string& command) {
    RunOptions options;
    return run_process({"/bin/sh", "-c", command}, options);
}

}  // namespace Tavrin
