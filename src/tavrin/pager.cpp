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
#include <utility>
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

Pager::Pager(const std::string& pager) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, &saved_pipe_action_);
    ::sigaction(SIGINT, &ignore, &saved_interrupt_action_);
    ::sigaction(SIGQUIT, &ignore, &saved_quit_action_);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        const int error = errno;
        restore_signals();
        throw ProcessError("Error executing process: '/bin/sh': " + std::string(std::strerror(error)));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The pager takes the signals as they were (ignored ones stay ignored
    // across exec otherwise).
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    if (saved_interrupt_action_.sa_handler != SIG_IGN) sigaddset(&defaults, SIGINT);
    if (saved_quit_action_.sa_handler != SIG_IGN) sigaddset(&defaults, SIGQUIT);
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
    const int rc = ::posix_spawn(&pid_, "/bin/sh", &actions, &attr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(fds[0]);
    if (rc != 0) {
        ::close(fds[1]);
        restore_signals();
        throw ProcessError("Error executing process: '/bin/sh': " + std::string(std::strerror(rc)));
    }
    fd_ = fds[1];
}

Pager::~Pager() {
    finish();
    restore_signals();
}

void Pager::restore_signals() {
    ::sigaction(SIGPIPE, &saved_pipe_action_, nullptr);
    ::sigaction(SIGINT, &saved_interrupt_action_, nullptr);
    ::sigaction(SIGQUIT, &saved_quit_action_, nullptr);
}

bool Pager::write(std::string_view text) {
    while (!broken_ && !text.empty()) {
        const ssize_t n = ::write(fd_, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            // The user quit the pager early, or it never read at all.
            broken_ = true;
            break;
        }
        taken_ = true;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return !broken_;
}

bool Pager::finish() {
    if (pid_ < 0) return shown_;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
    pid_ = -1;
    // A pager that failed (a status other than 0: it did not start, or gave
    // up) has not shown the text; one ended by a signal was interrupted by
    // the user, who has seen what they wanted.
    const bool failed = WIFEXITED(status) && WEXITSTATUS(status) != 0;
    shown_ = !(failed || (broken_ && !taken_));
    return shown_;
}

PagedOutput::PagedOutput(std::string pager, std::size_t rows, Direct direct)
    : command_(std::move(pager)), rows_(rows), direct_(std::move(direct)) {}

void PagedOutput::write(std::string_view piece) {
    if (piece.empty()) return;
    if (to_direct_) return write_direct(piece);
    if (!to_pager_) {
        for (char c : piece) lines_ += c == '\n';
        // Lines as count_lines counts them: a last piece without a line
        // feed counts too. More text never makes fewer lines, so once the
        // text has more lines than the terminal has rows, the whole text
        // will too.
        if (lines_ + (piece.back() != '\n') <= rows_) {
            held_.append(piece);
            return;
        }
        start_pager();
        // (A pager that took nothing of what was held has been given up.)
        if (to_direct_) return write_direct(piece);
    }
    // The replay copy, while the text is short enough to keep.
    if (replayable_ && held_.size() + piece.size() <= kReplayLimit) {
        held_.append(piece);
    } else if (replayable_) {
        replayable_ = false;
        std::string().swap(held_);
    }
    if (!pager_->write(piece)) pager_stopped();
}

void PagedOutput::start_pager() {
    std::fflush(stdout);
    pager_.emplace(command_);
    to_pager_ = true;
    // What is held goes first; it is also the start of the replay copy.
    if (held_.size() > kReplayLimit) replayable_ = false;
    const bool reading = pager_->write(held_);
    if (!replayable_) std::string().swap(held_);
    if (!reading) pager_stopped();
}

void PagedOutput::pager_stopped() {
    const bool shown = pager_->finish();
    pager_.reset();
    to_pager_ = false;
    if (shown || !replayable_) throw PagerQuit{};
    // The pager never showed the text: it is shown here instead, and the
    // rest follows it.
    to_direct_ = true;
    write_direct(std::exchange(held_, {}));
}

void PagedOutput::finish() {
    if (to_pager_) {
        const bool shown = pager_->finish();
        pager_.reset();
        to_pager_ = false;
        if (shown || !replayable_) return;
        to_direct_ = true;
    }
    write_direct(std::exchange(held_, {}));
    if (!any_direct_ || last_ != '\n') direct_("\n");
}

void PagedOutput::write_direct(std::string_view text) {
    if (text.empty()) return;
    direct_(text);
    last_ = text.back();
    any_direct_ = true;
}

}  // namespace Tavrin
