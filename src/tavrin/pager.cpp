#include "tavrin/pager.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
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

bool runs_less(std::string_view program, std::string_view search_path) {
    namespace fs = std::filesystem;
    if (program.empty()) return false;
    std::error_code ec;
    auto is_less = [&](const fs::path& candidate) {
        const fs::path real = fs::canonical(candidate, ec);
        return !ec && real.filename() == "less" && fs::is_regular_file(real, ec) &&
               ::access(real.c_str(), X_OK) == 0;
    };
    if (program.find('/') != std::string_view::npos) return is_less(fs::path(program));
    // As the shell finds it: the first executable of that name on the path.
    for (std::size_t start = 0; start <= search_path.size();) {
        std::size_t end = search_path.find(':', start);
        if (end == std::string_view::npos) end = search_path.size();
        const std::string_view dir = search_path.substr(start, end - start);
        const fs::path candidate = fs::path(dir.empty() ? "." : std::string(dir)) / std::string(program);
        if (::access(candidate.c_str(), X_OK) == 0 && fs::is_regular_file(candidate, ec)) return is_less(candidate);
        start = end + 1;
    }
    return false;
}

std::string pager_command_line(std::string_view pager, std::string_view search_path) {
    std::string command = pager_command(pager);
    // The program word: up to the first blank, and only plain path
    // characters (a quoted or computed program is left alone).
    const std::size_t begin = command.find_first_not_of(" \t");
    if (begin == std::string::npos) return command;
    std::size_t end = command.find_first_of(" \t", begin);
    if (end == std::string::npos) end = command.size();
    const std::string_view program = std::string_view(command).substr(begin, end - begin);
    const bool plain = std::all_of(program.begin(), program.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("/._+-", c) != nullptr;
    });
    if (plain && runs_less(program, search_path)) command.insert(end, " -R");
    return command;
}

namespace {
// SIGPIPE ignored for as long as it lives, so a pager that quits early gives
// EPIPE instead of ending the program.
class IgnorePipeSignal {
public:
    IgnorePipeSignal() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGPIPE, &ignore, &saved_);
    }
    ~IgnorePipeSignal() { ::sigaction(SIGPIPE, &saved_, nullptr); }
    IgnorePipeSignal(const IgnorePipeSignal&) = delete;
    IgnorePipeSignal& operator=(const IgnorePipeSignal&) = delete;

private:
    struct sigaction saved_ {};
};
}  // namespace

std::vector<std::string> pager_environment(char** env) {
    std::vector<std::string> out;
    bool has_less = false;
    for (char** e = env; e && *e; ++e) {
        out.emplace_back(*e);
        has_less = has_less || out.back().starts_with("LESS=");
    }
    // The text is coloured: less shows raw escape codes unless told to pass
    // them through. A LESS the user set is theirs and stays as it is.
    if (!has_less) out.emplace_back("LESS=R");
    return out;
}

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

    const char* search_path = std::getenv("PATH");
    const std::string command = pager_command_line(pager, search_path ? search_path : "/usr/bin:/bin");
    std::vector<char*> argv = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"),
                               const_cast<char*>(command.c_str()), const_cast<char*>("sh"), nullptr};
    const std::vector<std::string> env_strings = pager_environment(environ);
    std::vector<char*> env;
    env.reserve(env_strings.size() + 1);
    for (const std::string& e : env_strings) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, "/bin/sh", &actions, &attr, argv.data(), env.data());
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
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    // A pager that failed (a status other than 0: it did not start, or gave
    // up) has not shown the text; one ended by a signal was interrupted by
    // the user, who has seen what they wanted.
    const bool failed = WIFEXITED(status) && WEXITSTATUS(status) != 0;
    return !(failed || broke_at_once);
}

}  // namespace Tavrin
