#include "quenza_web/isolated.hpp"

#include <cxxabi.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <system_error>
#include <typeinfo>
#include <vector>

#include "print/errors.hpp"

namespace QuenzaWeb {

namespace {

using SteadyClock = std::chrono::steady_clock;
// Sent by a worker once it has the whole request, before it begins: a
// worker that ends before it has begun can be replaced without harm.
constexpr char kStarted = 'S';
// A reply's kind, then whether the worker stays.
constexpr char kOk = 'P';
constexpr char kError = 'E';
constexpr char kOutOfMemory = 'M';
constexpr char kKeep = 'k';
constexpr char kRetire = 'r';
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

// Bytes of the process's memory: its whole address space, or its resident
// pages that belong to no file (what a render grows and seldom gives back).
std::size_t memory_in_use(bool resident_private) {
    unsigned long size = 0, resident = 0, shared = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%lu %lu %lu", &size, &resident, &shared) != 3) size = resident = shared = 0;
        std::fclose(f);
    }
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return (resident_private ? (resident > shared ? resident - shared : 0) : size) * page;
}

void cap_memory(std::size_t extra) {
    // The cap comes on top of what the worker inherited (thread stacks and
    // allocator arenas reserve much address space that is never used).
    rlim_t cap = static_cast<rlim_t>(memory_in_use(false) + extra);
    rlimit as{cap, cap};
    ::setrlimit(RLIMIT_AS, &as);
}

// Set when an allocation failed during the current request: the work may
// have caught the std::bad_alloc and reported something else (the PDF
// engine turns it into a parse error), but the request ran out of memory.
std::atomic<bool> ran_out_of_memory{false};

void note_out_of_memory() {
    ran_out_of_memory = true;
    throw std::bad_alloc();
}

[[noreturn]] void worker_main(int fd, const Worker::Work& work, const IsolationLimits& limits) {
    // Holds none of the service's connections or sockets: a connection the
    // service closes must really close. Its programs (image converters) do
    // not inherit its socket either.
    if (fd != kWorkerFd) {
        ::dup2(fd, kWorkerFd);
        fd = kWorkerFd;
    }
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::close_range(kWorkerFd + 1, ~0U, 0);
    ::signal(SIGPIPE, SIG_IGN);
    for (int sig : {SIGINT, SIGHUP, SIGTERM, SIGCHLD}) ::signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
    cap_memory(limits.max_memory);
    std::set_new_handler(note_out_of_memory);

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
        if (!send_all(fd, &kStarted, 1)) ::_exit(0);
        ran_out_of_memory = false;
        std::string reply;
        try {
            std::string out = work(request);
            reply.reserve(out.size() + 2);
            reply.push_back(kOk);
            reply.push_back(kKeep);
            reply += out;
        } catch (const std::exception& e) {
            reply.assign({kError, kKeep});
            std::string kind = dynamic_cast<const Sorrel::Pdf::Error*>(&e) ? USER_ERROR_KIND : current_exception_kind();
            put_u64(reply, kind.size());
            reply += kind;
            reply += e.what();
        } catch (...) {
            reply.assign({kError, kKeep});
            put_u64(reply, 7);
            reply += "unknown";
        }
        request = std::string();
        if (ran_out_of_memory) reply.assign({kOutOfMemory, kRetire});
        if (memory_in_use(true) > limits.max_resident) reply[1] = kRetire;
        std::string out = frame(reply);
        reply = std::string();
        if (!send_all(fd, out.data(), out.size())) ::_exit(0);
    }
}

// ---- The spawner process.

// Messages between the service and the spawner: a kind and a number.
constexpr char kTake = 'T';     // service: send the ready worker's successor
constexpr char kEnd = 'K';      // service: kill worker <number> and its programs
constexpr char kFresh = 'W';    // spawner: worker <number>, its socket attached
constexpr char kNoFork = 'F';   // spawner: fork failed with errno <number>
constexpr int kControlFd = 3;
constexpr int kChildSignalFd = 4;

struct Message {
    char kind = 0;
    std::int32_t number = 0;
};

bool send_message(int fd, Message m, int attached = -1) {
    char bytes[5];
    bytes[0] = m.kind;
    std::memcpy(bytes + 1, &m.number, 4);
    iovec iov{bytes, sizeof bytes};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (attached >= 0) {
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &attached, sizeof(int));
    }
    for (;;) {
        ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        return n == static_cast<ssize_t>(sizeof bytes);
    }
}

// One message; none at the end of the stream or on an error. A descriptor
// that came with it is put into `attached` (close-on-exec).
std::optional<Message> receive_message(int fd, int* attached = nullptr) {
    char bytes[5];
    iovec iov{bytes, sizeof bytes};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n;
    do n = ::recvmsg(fd, &msg, MSG_CMSG_CLOEXEC);
    while (n < 0 && errno == EINTR);
    int got = -1;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && c->cmsg_len >= CMSG_LEN(sizeof(int)))
            std::memcpy(&got, CMSG_DATA(c), sizeof(int));
    if (attached)
        *attached = got;
    else if (got >= 0)
        ::close(got);
    if (n != static_cast<ssize_t>(sizeof bytes)) return std::nullopt;
    Message m;
    m.kind = bytes[0];
    std::memcpy(&m.number, bytes + 1, 4);
    return m;
}

// The spawner's own children right now: its workers, and the programs of
// dead workers that were handed to it (it is their subreaper).
std::vector<pid_t> own_children() {
    std::vector<pid_t> out;
    const std::string path = "/proc/self/task/" + std::to_string(::getpid()) + "/children";
    if (FILE* f = std::fopen(path.c_str(), "r")) {
        long pid = 0;
        while (std::fscanf(f, "%ld", &pid) == 1) out.push_back(static_cast<pid_t>(pid));
        std::fclose(f);
    }
    return out;
}

void kill_group(pid_t pid) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
}

[[noreturn]] void spawner_main(int control, const Worker::Work& work, const IsolationLimits& limits,
                               const std::function<void()>& clean_up) {
    // A group of its own: a terminal's Ctrl-C reaches the service, which
    // then ends the spawner, rather than killing renders behind its back.
    ::setpgid(0, 0);
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    for (int sig : {SIGINT, SIGHUP, SIGTERM}) ::signal(sig, SIG_IGN);
    ::signal(SIGPIPE, SIG_IGN);
    sigset_t child;
    sigemptyset(&child);
    sigaddset(&child, SIGCHLD);
    ::pthread_sigmask(SIG_SETMASK, &child, nullptr);
    ::dup2(control, kControlFd);
    const int signals = ::signalfd(-1, &child, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signals < 0) ::_exit(3);
    ::dup2(signals, kChildSignalFd);
    ::close_range(kChildSignalFd + 1, ~0U, 0);
    const pid_t self = ::getpid();

    std::set<pid_t> workers;
    auto fork_worker = [&] {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
            send_message(kControlFd, {kNoFork, errno});
            return;
        }
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setpgid(0, 0);
            // Ends with the spawner, whatever ends it.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != self) ::_exit(0);
            worker_main(fds[1], work, limits);
        }
        const int err = errno;
        ::close(fds[1]);
        if (pid < 0) {
            ::close(fds[0]);
            send_message(kControlFd, {kNoFork, err});
            return;
        }
        ::setpgid(pid, pid);
        workers.insert(pid);
        send_message(kControlFd, {kFresh, static_cast<std::int32_t>(pid)}, fds[0]);
        ::close(fds[0]);
    };
    // Reaps what ended; whatever is left of a dead worker goes too.
    auto reap = [&] {
        int status = 0;
        for (pid_t pid; (pid = ::waitpid(-1, &status, WNOHANG)) > 0;) workers.erase(pid);
        for (pid_t pid : own_children())
            if (!workers.count(pid)) kill_group(pid);
    };

    fork_worker();  // the first one, ready before it is asked for
    for (;;) {
        pollfd p[2] = {{kControlFd, POLLIN, 0}, {kChildSignalFd, POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (p[1].revents) {
            signalfd_siginfo info;
            while (::read(kChildSignalFd, &info, sizeof info) > 0) {}
            reap();
        }
        if (p[0].revents) {
            auto m = receive_message(kControlFd);
            if (!m) break;  // the service is gone, or going
            if (m->kind == kTake) fork_worker();
            if (m->kind == kEnd && workers.count(m->number)) kill_group(m->number);
        }
    }
    // Everything ends with the service; a process that will not die within
    // seconds (stuck in the kernel) does not keep the spawner for ever.
    ::alarm(10);
    for (pid_t pid : workers) kill_group(pid);
    workers.clear();
    for (;;) {
        for (pid_t pid : own_children()) kill_group(pid);
        int status = 0;
        if (::waitpid(-1, &status, 0) < 0 && errno == ECHILD) break;
    }
    if (clean_up) {
        try {
            clean_up();
        } catch (...) {
        }
    }
    ::_exit(0);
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

std::optional<std::size_t> address_space_room(const IsolationLimits& limits) {
    rlimit as{};
    if (::getrlimit(RLIMIT_AS, &as) != 0 || as.rlim_cur == RLIM_INFINITY) return std::nullopt;
    const std::size_t taken = memory_in_use(false) + limits.max_memory;
    const auto cap = static_cast<std::size_t>(as.rlim_cur);
    return cap > taken ? cap - taken : 0;
}

std::optional<std::string> address_space_warning(const IsolationLimits& limits) {
    rlimit as{};
    if (::getrlimit(RLIMIT_AS, &as) != 0 || as.rlim_cur == RLIM_INFINITY) return std::nullopt;
    const std::size_t in_use = memory_in_use(false);
    const std::size_t wanted = in_use + limits.max_memory;
    if (as.rlim_cur >= wanted) return std::nullopt;
    constexpr std::size_t kMB = std::size_t(1) << 20;
    const std::size_t cap = static_cast<std::size_t>(as.rlim_cur);
    return "the address-space limit (ulimit -v) of " + std::to_string(cap / kMB) + " MB leaves " +
           std::to_string(cap > in_use ? (cap - in_use) / kMB : 0) + " MB beside the " + std::to_string(in_use / kMB) +
           " MB in use, and a render may take up to " + std::to_string(limits.max_memory / kMB) +
           " MB: renders and render threads that do not fit are refused with 503 (lift the limit, or raise it to " +
           std::to_string((wanted + kMB - 1) / kMB) + " MB)";
}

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

// The service's end of the spawner.
class Spawner {
public:
    struct Fresh {
        pid_t pid = -1;
        int socket = -1;
    };

    // The spawner has ended (killed from outside, say): make another.
    class Gone : public std::runtime_error {
    public:
        Gone() : std::runtime_error("the render worker spawner ended") {}
    };

    Spawner(const Worker::Work& work, const IsolationLimits& limits, const std::function<void()>& clean_up) {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0)
            throw std::system_error(errno, std::generic_category(), "socketpair");
        const pid_t pid = ::fork();
        if (pid < 0) {
            const int err = errno;
            ::close(fds[0]);
            ::close(fds[1]);
            throw std::system_error(err, std::generic_category(), "fork");
        }
        if (pid == 0) spawner_main(fds[1], work, limits, clean_up);
        ::close(fds[1]);
        pid_ = pid;
        control_ = fds[0];
        process_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    }

    ~Spawner() {
        shut_down(std::chrono::seconds(5));
        if (control_ >= 0) ::close(control_);
        if (process_ >= 0) ::close(process_);
    }
    Spawner(const Spawner&) = delete;
    Spawner& operator=(const Spawner&) = delete;

    // The ready worker; asks for the next one to be made meanwhile.
    Fresh take(SteadyClock::time_point deadline) {
        std::lock_guard lock(mutex_);
        if (down_) throw std::runtime_error("the service is shutting down");
        if (!send_message(control_, {kTake, 0})) throw Gone();
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
            if (left.count() <= 0) throw IsolatedTimeout();
            pollfd p{control_, POLLIN, 0};
            int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count() + 1, 60000)));
            if (r < 0 && errno != EINTR) throw std::system_error(errno, std::generic_category(), "poll");
            if (r <= 0) continue;
            int socket = -1;
            auto m = receive_message(control_, &socket);
            if (!m) throw Gone();
            if (m->kind == kFresh && socket >= 0) return {static_cast<pid_t>(m->number), socket};
            if (socket >= 0) ::close(socket);
            if (m->kind == kNoFork)
                throw std::system_error(m->number, std::generic_category(), "starting a render worker");
        }
    }

    // Asks for the worker and its programs to be killed; returns at once.
    void end(pid_t pid) {
        std::lock_guard lock(mutex_);
        if (!down_) send_message(control_, {kEnd, static_cast<std::int32_t>(pid)});
    }

    // Ends the spawner with everything it started and waits for that, at
    // most `limit`. Safe beside a take() that waits: the socket is shut
    // down under it.
    void shut_down(std::chrono::milliseconds limit) {
        if (down_.exchange(true)) return;
        ::shutdown(control_, SHUT_RDWR);
        if (process_ >= 0) {
            pollfd p{process_, POLLIN, 0};
            while (::poll(&p, 1, static_cast<int>(limit.count())) < 0 && errno == EINTR) {}
        }
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_) {
            ::kill(pid_, SIGKILL);
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
        }
    }

private:
    std::mutex mutex_;
    std::atomic<bool> down_{false};
    pid_t pid_ = -1;
    int control_ = -1;
    int process_ = -1;  // a pidfd: readable once the spawner has ended
};

Worker::Worker(Work work, IsolationLimits limits, std::function<void()> clean_up)
    : work_(std::move(work)), limits_(limits), clean_up_(std::move(clean_up)) {}

Worker::~Worker() {
    stop();
    shut_down();
}

Spawner& Worker::spawner() {
    std::lock_guard lock(spawner_mutex_);
    if (!spawner_) spawner_ = std::make_shared<Spawner>(work_, limits_, clean_up_);
    return *spawner_;
}

void Worker::start_now() {
    if (pid_ < 0) take(SteadyClock::now() + std::chrono::seconds(30));
}

std::shared_ptr<Spawner> Worker::current_spawner() {
    std::lock_guard lock(spawner_mutex_);
    return spawner_;
}

void Worker::shut_down() {
    if (auto spawner = current_spawner()) spawner->shut_down(std::chrono::seconds(5));
}

void Worker::take(SteadyClock::time_point deadline) {
    Spawner::Fresh fresh;
    try {
        fresh = spawner().take(deadline);
    } catch (const Spawner::Gone&) {
        // Killed from outside: a new spawner, forked from the service this
        // once, rather than no renders at all.
        {
            std::lock_guard lock(spawner_mutex_);
            spawner_.reset();
        }
        fresh = spawner().take(deadline);
    }
    pid_ = fresh.pid;
    socket_ = fresh.socket;
    uses_ = 0;
}

void Worker::stop() {
    if (pid_ > 0) {
        if (auto spawner = current_spawner()) spawner->end(pid_);
        // The worker's end of the socket closes when it has died: only then
        // may its files be removed. A few seconds at most.
        pollfd p{socket_, POLLRDHUP, 0};
        for (auto until = SteadyClock::now() + std::chrono::seconds(3); SteadyClock::now() < until;) {
            char sink[4096];
            int r = ::poll(&p, 1, 100);
            if (r > 0 && (p.revents & (POLLHUP | POLLERR))) break;
            if (r > 0 && ::recv(socket_, sink, sizeof sink, MSG_DONTWAIT) == 0) break;
        }
    }
    if (socket_ >= 0) ::close(socket_);
    pid_ = -1;
    socket_ = -1;
}

namespace {

// The worker ended before it began the request.
class NotStarted : public std::runtime_error {
public:
    NotStarted() : std::runtime_error("the renderer process ended before it began") {}
};

}  // namespace

std::string Worker::call(const std::string& request, SteadyClock::time_point deadline,
                         const std::function<bool()>& cancelled) {
    // A worker may die while it waits (killed from outside, and the spare
    // the spawner keeps ready with it): the request then goes to a fresh
    // one, once. Twice in a row is no accident.
    try {
        return call_once(request, deadline, cancelled);
    } catch (const NotStarted&) {}
    try {
        return call_once(request, deadline, cancelled);
    } catch (const NotStarted&) {
        throw IsolatedWorkerLost();
    }
}

std::string Worker::call_once(const std::string& request, SteadyClock::time_point deadline,
                              const std::function<bool()>& cancelled) {
    // A worker that ended while idle (killed from outside, say) is
    // replaced, rather than failing the request sent to it: its socket has
    // closed, or holds something nobody asked for.
    if (pid_ > 0) {
        pollfd p{socket_, POLLIN | POLLRDHUP, 0};
        if (::poll(&p, 1, 0) != 0) stop();
    }
    if (pid_ < 0 || uses_ >= limits_.max_uses) {
        stop();
        take(deadline);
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
            throw NotStarted();
        }
        sent += static_cast<std::size_t>(n);
    }

    std::string reply;
    std::uint64_t expected = 0;
    bool have_length = false;
    bool started = false;
    char buf[65536];
    while (!have_length || reply.size() < expected + 8) {
        wait_ready(socket_, POLLIN, deadline, cancelled);
        ssize_t n = ::recv(socket_, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {
            if (!started) throw NotStarted();
            throw IsolatedWorkerLost();
        }
        std::size_t skip = 0;
        if (!started) {
            if (buf[0] != kStarted)
                throw std::runtime_error("the renderer process sent something it was not asked for");
            started = true;
            skip = 1;
        }
        reply.append(buf + skip, static_cast<std::size_t>(n) - skip);
        if (!have_length && reply.size() >= 8) {
            expected = get_u64(reply.data());
            have_length = true;
            if (expected == 0 || expected > limits_.max_output + 4096)
                throw std::runtime_error("the renderer produced more than " + std::to_string(limits_.max_output) +
                                         " bytes");
            reply.reserve(expected + 8);
        }
    }
    if (reply.size() != expected + 8 || expected < 2)
        throw std::runtime_error("the renderer process sent more than its reply");
    const char kind = reply[8];
    const bool keep = reply[9] == kKeep;
    if (kind == kOk) {
        replace.keep = keep;
        reply.erase(0, 10);
        return reply;
    }
    if (kind == kOutOfMemory) throw IsolatedOutOfMemory();
    if (reply.size() < 18) throw std::runtime_error("the renderer process sent a truncated reply");
    std::uint64_t kind_size = get_u64(reply.data() + 10);
    if (kind_size > reply.size() - 18) throw std::runtime_error("the renderer process sent a truncated reply");
    std::string error_kind = reply.substr(18, kind_size);
    std::string message = reply.substr(18 + kind_size);
    // After the user's own mistake the worker is sound; after anything else
    // (a failed invariant) it may not be.
    replace.keep = keep && error_kind == USER_ERROR_KIND;
    throw IsolatedError(std::move(error_kind), message);
}

}  // namespace QuenzaWeb
