#include "tavrin/pager.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "tavrin/process.hpp"

extern char** environ;

namespace Tavrin {

std::size_t count_lines(std::string_view text) {
    if (text.empty()) return 0;
    std::size_t n = 0;
    for (char c : text) n += c == '\n';
    if (text.back() != '\n') ++n;
    return n;
}

std::string pager_command(std::string_view pager) {
    if (pager.find(' ') != std::string_view::npos) return std::string(pager);
    return std::string(pager) + " \"${@}\"";
}

namespace {
// SIGPIPE ignored for as long as it lives, so a pager that quits early gives
// EPIPE instead of ending the program.
class IgnorePipeSignal {
public:
    IgnorePipeSignal() {
        struct sigaction ignore{};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGPIPE, &ignore, &saved_);
    }
    ~IgnorePipeSignal() { ::sigaction(SIGPIPE, &saved_, nullptr); }
    IgnorePipeSignal(const IgnorePipeSignal&) = delete;
    IgnorePipeSignal& operator=(const IgnorePipeSignal&) = delete;

private:
    struct sigaction saved_{};
};
}  // namespace

bool write_through_pager(const std::string& pager, std::string_view text) {
    IgnorePipeSignal ignore;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw ProcessError("Error executing process: '/bin/sh': " + std::string(std::strerror(errno)));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

    const std::string command = pager_command(pager);
    std::vector<char*> argv = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"),
                               const_cast<char*>(command.c_str()), const_cast<char*>("sh"), nullptr};
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, "/bin/sh", &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(fds[0]);
    if (rc != 0) {
        ::close(fds[1]);
        throw ProcessError("Error executing process: '/bin/sh': " + std::string(std::strerror(rc)));
    }

    std::size_t written = 0;
    bool broke_at_once = false;
    while (written < text.size()) {
        const ssize_t n = ::write(fds[1], text.data() + written, text.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            // The user quit the pager early, or it never read at all.
            broke_at_once = written == 0;
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    ::close(fds[1]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const bool not_run = WIFEXITED(status) && (WEXITSTATUS(status) == 126 || WEXITSTATUS(status) == 127);
    return !(not_run || broke_at_once);
}

}  // namespace Tavrin
