#include "quenza_web/isolated.hpp"

#include <cxxabi.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <system_error>
#include <typeinfo>

#include "print/errors.hpp"

namespace QuenzaWeb {

namespace {

constexpr char kOk = 'P';
constexpr char kError = 'E';

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void put_u64(std::string& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

std::uint64_t get_u64(const std::string& in, std::size_t& pos) {
    if (in.size() - pos < 8) throw std::runtime_error("the renderer process sent a truncated reply");
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= std::uint64_t(static_cast<unsigned char>(in[pos + i])) << (8 * i);
    pos += 8;
    return v;
}

std::string get_text(const std::string& in, std::size_t& pos) {
    std::uint64_t n = get_u64(in, pos);
    if (n > in.size() - pos) throw std::runtime_error("the renderer process sent a truncated reply");
    std::string s = in.substr(pos, n);
    pos += n;
    return s;
}

[[noreturn]] void child_main(int fd, const std::function<std::string()>& work, const IsolationLimits& limits) {
    // The cap comes on top of what the child inherited (thread stacks and
    // allocator arenas reserve much address space that is never used).
    std::size_t inherited = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        unsigned long pages = 0;
        if (std::fscanf(f, "%lu", &pages) == 1) inherited = pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        std::fclose(f);
    }
    rlim_t cap = static_cast<rlim_t>(inherited + limits.max_memory);
    rlimit as{cap, cap};
    ::setrlimit(RLIMIT_AS, &as);
    std::string reply;
    try {
        std::string out = work();
        reply.push_back(kOk);
        reply += out;
    } catch (const std::exception& e) {
        reply.assign(1, kError);
        std::string kind = dynamic_cast<const Sorrel::Pdf::Error*>(&e) ? "Sorrel::Pdf::Error" : current_exception_kind();
        std::string message = e.what();
        put_u64(reply, kind.size());
        reply += kind;
        put_u64(reply, message.size());
        reply += message;
    } catch (...) {
        reply.assign(1, kError);
        put_u64(reply, 7);
        reply += "unknown";
        put_u64(reply, 0);
    }
    bool ok = write_all(fd, reply.data(), reply.size());
    // No destructors or exit handlers: they belong to the parent.
    ::_exit(ok ? 0 : 3);
}

// Kills and reaps the child when the parent leaves early.
struct ChildGuard {
    pid_t pid;
    bool reaped = false;
    int wait_status = 0;
    void reap(bool kill_first) {
        if (reaped) return;
        if (kill_first) ::kill(pid, SIGKILL);
        while (::waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {}
        reaped = true;
    }
    ~ChildGuard() { reap(true); }
};

}  // namespace

std::string current_exception_kind() {
    try {
        throw;
    } catch (const std::exception& e) {
        int status = 0;
        std::unique_ptr<char, decltype(&std::free)> name(
            abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status), &std::free);
        return status == 0 && name ? name.get() : typeid(e).name();
    } catch (...) {
        return "unknown";
    }
}

std::string run_isolated(const std::function<std::string()>& work, std::chrono::steady_clock::time_point deadline,
                         const IsolationLimits& limits) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    pid_t pid = ::fork();
    if (pid < 0) {
        int err = errno;
        ::close(fds[0]);
        ::close(fds[1]);
        throw std::system_error(err, std::generic_category(), "fork");
    }
    if (pid == 0) {
        ::close(fds[0]);
        child_main(fds[1], work, limits);
    }
    ::close(fds[1]);
    ChildGuard child{pid};
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } reader{fds[0]};

    std::string reply;
    char buf[65536];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) throw IsolatedTimeout();
        pollfd p{fds[0], POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count() + 1, 60000)));
        if (r < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "poll");
        }
        if (r == 0) continue;
        ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "read");
        }
        if (n == 0) break;
        if (reply.size() + static_cast<std::size_t>(n) > limits.max_output + 64)
            throw std::runtime_error("the renderer produced more than " + std::to_string(limits.max_output) +
                                     " bytes");
        reply.append(buf, static_cast<std::size_t>(n));
    }
    child.reap(false);
    if (reply.empty()) {
        if (WIFSIGNALED(child.wait_status))
            throw std::runtime_error("the renderer process was ended by signal " +
                                     std::to_string(WTERMSIG(child.wait_status)));
        throw std::runtime_error("the renderer process ended without a reply (status " +
                                 std::to_string(WEXITSTATUS(child.wait_status)) + ")");
    }
    if (reply[0] == kOk) {
        reply.erase(0, 1);
        return reply;
    }
    std::size_t pos = 1;
    std::string kind = get_text(reply, pos);
    std::string message = get_text(reply, pos);
    throw IsolatedError(std::move(kind), message);
}

}  // namespace QuenzaWeb
