#include "quenza_web/isolated.hpp"

#include <cxxabi.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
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

using SteadyClock = std::chrono::steady_clock;
constexpr char kOk = 'P';
constexpr char kError = 'E';
constexpr int kWorkerFd = 3;

void put_u64(std::string& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

std::uint64_t get_u64(const char* p) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= std::uint64_t(static_cast<unsigned char>(p[i])) << (8 * i);
    return v;
}

// A frame: its length in 8 bytes, then the bytes.
std::string frame(const std::string& payload) {
    std::string out;
    out.reserve(payload.size() + 8);
    put_u64(out, payload.size());
    out += payload;
    return out;
}

// Blocking I/O of the worker itself: its parent is its only peer.
bool send_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool recv_all(int fd, char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::recv(fd, data, size, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void cap_memory(std::size_t extra) {
    // The cap comes on top of what the worker inherited (thread stacks and
    // allocator arenas reserve much address space that is never used).
    std::size_t inherited = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        unsigned long pages = 0;
        if (std::fscanf(f, "%lu", &pages) == 1) inherited = pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        std::fclose(f);
    }
    rlim_t cap = static_cast<rlim_t>(inherited + extra);
    rlimit as{cap, cap};
    ::setrlimit(RLIMIT_AS, &as);
}

[[noreturn]] void worker_main(int fd, const Worker::Work& work, const IsolationLimits& limits) {
    // Holds none of the service's connections or sockets: a connection the
    // service closes must really close. The worker ends when its socket
    // does, that is with the service (a parent-death signal would come with
    // the end of the thread that started it, not of the service).
    if (fd != kWorkerFd) {
        ::dup2(fd, kWorkerFd);
        fd = kWorkerFd;
    }
    ::close_range(kWorkerFd + 1, ~0U, 0);
    ::signal(SIGPIPE, SIG_IGN);
    sigset_t none;
    sigemptyset(&none);
    ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
    cap_memory(limits.max_memory);

    for (;;) {
        char head[8];
        if (!recv_all(fd, head, sizeof head)) ::_exit(0);
        std::uint64_t size = get_u64(head);
        std::string request;
        try {
            request.resize(size);
        } catch (...) {
            ::_exit(4);
        }
        if (!recv_all(fd, request.data(), size)) ::_exit(0);
        std::string reply;
        try {
            std::string out = work(request);
            reply.reserve(out.size() + 1);
            reply.push_back(kOk);
            reply += out;
        } catch (const std::exception& e) {
            reply.assign(1, kError);
            std::string kind = dynamic_cast<const Sorrel::Pdf::Error*>(&e) ? USER_ERROR_KIND : current_exception_kind();
            put_u64(reply, kind.size());
            reply += kind;
            reply += e.what();
        } catch (...) {
            reply.assign(1, kError);
            put_u64(reply, 7);
            reply += "unknown";
        }
        std::string out = frame(reply);
        reply = std::string();
        if (!send_all(fd, out.data(), out.size())) ::_exit(0);
    }
}

// Waits until the socket is ready for `events`, the deadline passes or
// `cancelled` says so.
void wait_ready(int fd, short events, SteadyClock::time_point deadline, const std::function<bool()>& cancelled) {
    constexpr long long kCheckEveryMs = 100;
    for (;;) {
        if (cancelled && cancelled()) throw IsolatedCancelled();
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
        if (left.count() <= 0) throw IsolatedTimeout();
        pollfd p{fd, events, 0};
        int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count() + 1, cancelled ? kCheckEveryMs : 60000)));
        if (r < 0 && errno != EINTR) throw std::system_error(errno, std::generic_category(), "poll");
        if (r > 0) return;
    }
}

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

Worker::Worker(Work work, IsolationLimits limits) : work_(std::move(work)), limits_(limits) {}

Worker::~Worker() { stop(); }

void Worker::start() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        throw std::system_error(errno, std::generic_category(), "socketpair");
    pid_t pid = ::fork();
    if (pid < 0) {
        int err = errno;
        ::close(fds[0]);
        ::close(fds[1]);
        throw std::system_error(err, std::generic_category(), "fork");
    }
    if (pid == 0) worker_main(fds[1], work_, limits_);
    ::close(fds[1]);
    pid_ = pid;
    socket_ = fds[0];
    uses_ = 0;
}

void Worker::stop() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
    }
    if (socket_ >= 0) ::close(socket_);
    pid_ = -1;
    socket_ = -1;
}

std::string Worker::call(const std::string& request, SteadyClock::time_point deadline,
                         const std::function<bool()>& cancelled) {
    // A worker that ended while idle (killed from outside, say) is reaped
    // and replaced, rather than failing the request sent to it.
    if (pid_ > 0) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            stop();
        }
    }
    if (pid_ < 0 || uses_ >= limits_.max_uses) {
        stop();
        start();
    }
    ++uses_;
    // Whatever goes wrong below leaves the worker in an unknown state: it is
    // replaced, unless the reply arrives whole.
    struct Replace {
        Worker& w;
        bool keep = false;
        ~Replace() {
            if (!keep) w.stop();
        }
    } replace{*this};

    const std::string out = frame(request);
    for (std::size_t sent = 0; sent < out.size();) {
        wait_ready(socket_, POLLOUT, deadline, cancelled);
        ssize_t n = ::send(socket_, out.data() + sent, out.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            throw std::runtime_error("the renderer process ended (" + std::string(std::strerror(errno)) + ")");
        }
        sent += static_cast<std::size_t>(n);
    }

    std::string reply;
    std::uint64_t expected = 0;
    bool have_length = false;
    char buf[65536];
    while (!have_length || reply.size() < expected + 8) {
        wait_ready(socket_, POLLIN, deadline, cancelled);
        ssize_t n = ::recv(socket_, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            throw std::system_error(errno, std::generic_category(), "recv");
        }
        if (n == 0) {
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
            if (WIFSIGNALED(status))
                throw std::runtime_error("the renderer process was ended by signal " +
                                         std::to_string(WTERMSIG(status)));
            throw std::runtime_error("the renderer process ended without a reply (status " +
                                     std::to_string(WEXITSTATUS(status)) + ")");
        }
        reply.append(buf, static_cast<std::size_t>(n));
        if (!have_length && reply.size() >= 8) {
            expected = get_u64(reply.data());
            have_length = true;
            if (expected == 0 || expected > limits_.max_output + 4096)
                throw std::runtime_error("the renderer produced more than " + std::to_string(limits_.max_output) +
                                         " bytes");
            reply.reserve(expected + 8);
        }
    }
    if (reply.size() != expected + 8) throw std::runtime_error("the renderer process sent more than its reply");
    if (reply[8] == kOk) {
        replace.keep = true;
        reply.erase(0, 9);
        return reply;
    }
    if (reply.size() < 17) throw std::runtime_error("the renderer process sent a truncated reply");
    std::uint64_t kind_size = get_u64(reply.data() + 9);
    if (kind_size > reply.size() - 17) throw std::runtime_error("the renderer process sent a truncated reply");
    std::string kind = reply.substr(17, kind_size);
    std::string message = reply.substr(17 + kind_size);
    // After the user's own mistake the worker is sound; after anything else
    // (out of memory, a failed invariant) it may not be.
    replace.keep = kind == USER_ERROR_KIND;
    throw IsolatedError(std::move(kind), message);
}

}  // namespace QuenzaWeb
