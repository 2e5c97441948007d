/*
 * Starts an external program with fork and execve and waits for it under a wall-clock deadline.
 * find_program turns a bare name into a full path from PATH, and run_child is then given that
 * path. run_child builds the C argument and environment arrays before forking, so the child only
 * rearranges descriptors, changes directory, sets rlimits and execs. The parent polls waitpid with
 * growing sleeps and kills the child's process group on timeout and after the child ends.
 */
#include <print/child_process.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace Sorrel::Pdf {

namespace {

// The pointers borrow the strings' buffers, so the source vector must outlive the result; the
// trailing null ends the array as execve requires.
std::vector<char*> c_strings(const std::vector<std::string>& v) {
    std::vector<char*> out;
    out.reserve(v.size() + 1);
    for (const auto& s : v) out.push_back(const_cast<char*>(s.c_str()));
    out.push_back(nullptr);
    return out;
}

// Zero leaves the inherited limit in place. Soft and hard limits are set equal so the program
// cannot raise them again; a failing setrlimit is ignored.
void set_limit(int resource, std::uint64_t value) {
    if (value == 0) return;
    struct rlimit rl;
    rl.rlim_cur = rl.rlim_max = static_cast<rlim_t>(value);
    setrlimit(resource, &rl);
}

}  // namespace

std::optional<std::string> find_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    // A name containing a slash is refused rather than taken as a path.
    if (!path || name.empty() || name.find('/') != std::string::npos) return std::nullopt;
    std::string value(path);
    std::size_t start = 0;
    // The <= also visits an empty entry after a trailing colon: PATH "/bin:" yields "/bin", then
    // "" (skipped), and start ends at 6, past the size of 5.
    while (start <= value.size()) {
        std::size_t end = value.find(':', start);
        if (end == std::string::npos) end = value.size();
        std::string dir = value.substr(start, end - start);
        start = end + 1;
        if (dir.empty()) continue;  // the current directory is never searched
        const std::string candidate = dir + "/" + name;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

ChildResult run_child(const std::string& program, const std::vector<std::string>& argv,
                      const std::vector<std::string>& environment, const std::string& workdir,
                      const ChildLimits& limits) {
    // Everything the child needs is prepared before fork: after it, only
    // async-signal-safe calls are made.
    auto args = c_strings(argv);
    auto env = c_strings(environment);
    // CPU limit in whole seconds, one more than the wall timeout and at least 1: 10000 ms gives
    // 11, 500 ms gives 1.
    const int cpu_seconds = static_cast<int>(std::max<long long>(1, limits.timeout.count() / 1000 + 1));

    const pid_t pid = ::fork();
    if (pid < 0) throw std::system_error(errno, std::generic_category(), "fork");
    if (pid == 0) {
        ::setpgid(0, 0);
        // Exit codes 126 and 127 reach the parent as a normal exit with that status, not as an
        // exception.
        const int null = ::open("/dev/null", O_RDWR);
        if (null < 0) ::_exit(126);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        if (null > 2) ::close(null);
        // No descriptor of the service (sockets, files) reaches the child.
        ::close_range(3, ~0u, 0);
        if (::chdir(workdir.c_str()) != 0) ::_exit(126);
        set_limit(RLIMIT_CPU, static_cast<std::uint64_t>(cpu_seconds));
        set_limit(RLIMIT_AS, limits.address_space_bytes);
        set_limit(RLIMIT_FSIZE, limits.file_size_bytes);
        set_limit(RLIMIT_CORE, 1);  // 1 byte: no core dumps
        ::execve(program.c_str(), args.data(), env.data());
        ::_exit(127);
    }
    ::setpgid(pid, pid);  // also from here, so the group exists before any kill

    ChildResult result;
    const auto deadline = std::chrono::steady_clock::now() + limits.timeout;
    int status = 0;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (r < 0 && errno != EINTR) {
            // Reaped elsewhere (SIGCHLD ignored): the outcome is unknown.
            ::kill(-pid, SIGKILL);
            return result;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            // Reaps the killed child so no zombie remains, retrying when a signal interrupts the
            // wait.
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
            result.timed_out = true;
            return result;
        }
        std::this_thread::sleep_for(pause);
        // Sleeps 1, 2, 4, 8, 16, then 20 ms per poll, so short runs return quickly without
        // spinning on long ones.
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
    // Helpers the converter left behind in its group go with it.
    ::kill(-pid, SIGKILL);
    // A child ended by a signal leaves exited false and exit_status -1.
    if (WIFEXITED(status)) {
        result.exited = true;
        result.exit_status = WEXITSTATUS(status);
    }
    return result;
}

}  // namespace Sorrel::Pdf
