#include "fennick/trace.hpp"

#include <backtrace.h>
#include <cxxabi.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/stacktrace.hpp>

#include "fennick/log.hpp"
#include "fennick/lru_cache.hpp"
#include "util/file.hpp"

extern char** environ;

namespace Fennick::Trace {
namespace {

constexpr std::size_t kSlots = 64;  // throws remembered, newest replacing oldest
constexpr std::size_t kDepth = 64;  // frames kept per throw

struct Record {
    const void* object = nullptr;
    boost::stacktrace::stacktrace stack{0, 0};
};

struct Ring {
    std::mutex mutex;
    std::array<Record, kSlots> records;
    std::size_t next = 0;
};

Ring& ring() {
    static Ring r;
    return r;
}

thread_local bool recording = false;
std::atomic<bool> enabled{true};

// ---------------------------------------------------------------------------
// Resolving addresses to function, file and line.
//
// Reading a large program's debugging information costs the reader some
// 150 MB and seconds, and the reader's memory is never given back. So it is
// not done in the serving process: a helper process (this same program,
// started again with kHelperArgument, see below) reads it once, then
// resolves the addresses it is sent until the serving process goes away.
// It is started with the server in development, so that the first error
// page does not wait for the reading; one request runs at a time, and what
// it answers is kept by address, so any number of error pages at once cost
// what one does, and the serving process does not grow with them.

// Not an environment variable: one left set by accident would make every
// program of the framework a helper instead of itself.
constexpr const char* kHelperArgument = "--fennick-trace-symbolizer";
constexpr std::size_t kMaxReply = std::size_t(8) << 20;       // resolved lines, all together
constexpr auto kHelperTimeLimit = std::chrono::seconds(120);  // a helper that hangs is stopped
constexpr std::int32_t kCacheEntries = 16384;                 // addresses remembered

// Where an address lies: the loaded object ("" for the program itself) and
// the offset from the object's load address, which a second process of the
// same program turns back into an address of its own.
struct Location {
    std::string object;
    std::uintptr_t offset = 0;
};

std::optional<Location> locate(std::uintptr_t address) {
    struct Search {
        std::uintptr_t address;
        std::optional<Location> found;
    } search{address, std::nullopt};
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            auto& s = *static_cast<Search*>(data);
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const auto& ph = info->dlpi_phdr[i];
                if (ph.p_type != PT_LOAD) continue;
                const std::uintptr_t begin = info->dlpi_addr + ph.p_vaddr;
                if (s.address >= begin && s.address - begin < ph.p_memsz) {
                    s.found = Location{info->dlpi_name ? info->dlpi_name : "", s.address - info->dlpi_addr};
                    return 1;
                }
            }
            return 0;
        },
        &search);
    return search.found;
}

std::optional<std::uintptr_t> load_address(const std::string& object) {
    struct Search {
        const std::string& object;
        std::optional<std::uintptr_t> found;
    } search{object, std::nullopt};
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            auto& s = *static_cast<Search*>(data);
            if (s.object != (info->dlpi_name ? info->dlpi_name : "")) return 0;
            s.found = info->dlpi_addr;
            return 1;
        },
        &search);
    return search.found;
}

std::string demangled(const char* name) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
    return status == 0 && out ? std::string(out.get()) : std::string(name);
}

// One frame as a backtrace line: "file:line in 'function'", or the function
// alone when the file is unknown.
std::string frame_line(std::string name, const std::string& file, int line) {
    if (name.empty()) name = "??";
    if (!file.empty() && file.find(':') == std::string::npos && line > 0)
        return file + ":" + std::to_string(line) + " in '" + name + "'";
    return name;
}

// What the serving process says of an address when no helper answers: the
// exported symbol around it, if any.
std::string unresolved_line(std::uintptr_t address) {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(address), &info) && info.dli_sname) return demangled(info.dli_sname);
    return "??";
}

// --- The helper process ---------------------------------------------------

struct FrameInfo {
    std::string function, file;
    int line = 0;
};

// For an inlined call the reader reports the innermost function first and
// the function it was inlined into last; the outermost is kept, with the
// line of the call in it.
int on_pc(void* data, std::uintptr_t, const char* file, int line, const char* function) {
    auto& f = *static_cast<FrameInfo*>(data);
    if (file) f.file = file;
    if (function) f.function = function;
    f.line = line;
    return 0;
}

void on_symbol(void* data, std::uintptr_t, const char* name, std::uintptr_t, std::uintptr_t) {
    if (name) static_cast<FrameInfo*>(data)->function = name;
}

void on_error(void*, const char*, int) {}

// The backtrace line of one "object<TAB>hex offset" request line.
std::string resolve(backtrace_state* state, const std::string& line) {
    const std::size_t tab = line.find('\t');
    FrameInfo f;
    if (tab != std::string::npos && state) {
        const auto base = load_address(line.substr(0, tab));
        const std::uintptr_t offset = std::strtoull(line.c_str() + tab + 1, nullptr, 16);
        if (base) {
            const std::uintptr_t pc = *base + offset;
            if (!backtrace_pcinfo(state, pc, on_pc, on_error, &f) || f.function.empty())
                backtrace_syminfo(state, pc, on_symbol, on_error, &f);
        }
    }
    std::string text = frame_line(f.function.empty() ? "" : demangled(f.function.c_str()), f.file, f.line);
    for (char& c : text)
        if (c == '\n') c = ' ';
    return text;
}

// Reads the program's debugging information, then answers requests on
// standard input until it ends: each request is lines of "object<TAB>hex
// offset" followed by an empty line, and is answered with one backtrace
// line per line.
[[noreturn]] void serve_as_helper() {
    backtrace_state* state = backtrace_create_state(nullptr, 0, on_error, nullptr);
    if (state) {
        FrameInfo ignored;
        backtrace_pcinfo(state, reinterpret_cast<std::uintptr_t>(&serve_as_helper), on_pc, on_error, &ignored);
    }
    std::string pending;
    char buf[65536];
    for (;;) {
        for (std::size_t end; (end = pending.find("\n\n")) != std::string::npos;) {
            std::string out;
            for (std::size_t at = 0; at <= end;) {
                const std::size_t nl = pending.find('\n', at);
                out += resolve(state, pending.substr(at, nl - at));
                out += '\n';
                at = nl + 1;
            }
            pending.erase(0, end + 2);
            if (Util::write_all(1, out.data(), out.size()) != 0) std::_Exit(1);
        }
        const ssize_t n = ::read(0, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) std::_Exit(0);  // the serving process has gone
        pending.append(buf, static_cast<std::size_t>(n));
        if (pending.size() > kMaxReply) std::_Exit(1);
    }
}

// Started with the helper's argument, the program is the helper: it does
// that before anything of the program itself runs. The argument names the
// process that started it, and standard input is its socket; anything else
// is somebody starting the helper by hand, and is refused.
__attribute__((constructor(101))) void become_helper_when_asked(int argc, char** argv, char**) {
    if (argc < 2 || !argv || !argv[1] || std::strcmp(argv[1], kHelperArgument) != 0) return;
    char parent[32];
    std::snprintf(parent, sizeof parent, "%ld", static_cast<long>(::getppid()));
    struct stat input {};
    if (argc == 3 && std::strcmp(argv[2], parent) == 0 && ::fstat(0, &input) == 0 && S_ISSOCK(input.st_mode))
        serve_as_helper();
    std::fprintf(stderr,
                 "%s: %s is the stack symbolizer that a development server starts for its error pages; it is not "
                 "started by hand\n",
                 argv[0], kHelperArgument);
    std::_Exit(2);
}

// --- The serving side -------------------------------------------------------

// A running helper process, asked one request at a time.
class Helper {
public:
    // None when it could not be started.
    static std::unique_ptr<Helper> start() {
        int sockets[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) return nullptr;
        std::unique_ptr<Helper> helper(new Helper(sockets[0]));
        const int theirs = sockets[1];  // the helper's standard input and output, closed here once it has them

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, theirs, 0);
        posix_spawn_file_actions_adddup2(&actions, theirs, 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        // None of the server's sockets and files: a client's connection must
        // end when the server closes it, not when the helper does.
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none, defaults;
        sigemptyset(&none);
        sigfillset(&defaults);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

        char name[] = "fennick-trace-symbolizer";
        std::string argument = kHelperArgument;
        std::string parent = std::to_string(::getpid());
        char* argv[] = {name, argument.data(), parent.data(), nullptr};
        pid_t pid = -1;
        const int spawned = ::posix_spawn(&pid, "/proc/self/exe", &actions, &attributes, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        ::close(theirs);
        if (spawned != 0) return nullptr;
        helper->pid_ = pid;
        return helper;
    }

    ~Helper() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
    }
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

    pid_t pid() const { return pid_; }

    // The helper's answer for `locations`, one line each; none when it did
    // not answer in full (the helper is then of no further use).
    std::optional<std::vector<std::string>> ask(const std::vector<Location>& locations) {
        std::string request;
        for (const auto& l : locations) {
            char offset[32];
            std::snprintf(offset, sizeof offset, "%zx", static_cast<std::size_t>(l.offset));
            request += l.object + "\t" + offset + "\n";
        }
        request += '\n';
        for (std::size_t done = 0; done < request.size();) {
            const ssize_t n = ::send(socket_.get(), request.data() + done, request.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return std::nullopt;
            done += static_cast<std::size_t>(n);
        }
        std::string reply;
        std::size_t lines = 0;
        const auto deadline = std::chrono::steady_clock::now() + kHelperTimeLimit;
        while (lines < locations.size()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{socket_.get(), POLLIN, 0};
            const int ready = left.count() > 0 ? ::poll(&p, 1, static_cast<int>(left.count())) : 0;
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) return std::nullopt;
            char buf[65536];
            const ssize_t n = ::recv(socket_.get(), buf, sizeof buf, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return std::nullopt;
            reply.append(buf, static_cast<std::size_t>(n));
            lines += static_cast<std::size_t>(std::count(buf, buf + n, '\n'));
            if (reply.size() > kMaxReply || lines > locations.size()) return std::nullopt;
        }
        std::vector<std::string> out;
        for (std::size_t at = 0; out.size() < locations.size();) {
            const std::size_t end = reply.find('\n', at);
            out.push_back(reply.substr(at, end - at));
            at = end + 1;
        }
        return out;
    }

private:
    explicit Helper(int socket) : socket_(socket) {}

    Util::FileDescriptor socket_;  // closed after the helper is stopped
    pid_t pid_ = -1;
};

class Symbolizer {
public:
    pid_t start() {
        std::lock_guard<std::mutex> lock(mutex_);
        return running_helper() ? helper_->pid() : -1;
    }

    std::vector<std::string> lines(const std::vector<std::uintptr_t>& addresses) {
        // Held while the helper answers: the pages that wait meanwhile then
        // find their frames (mostly the same ones) resolved.
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::uintptr_t> missing;
        std::vector<Location> where;
        for (auto a : addresses) {
            if (cache_.contains(a)) continue;
            auto l = locate(a);
            if (l && l->object.find_first_of("\t\n") == std::string::npos) {
                missing.push_back(a);
                where.push_back(std::move(*l));
            } else {
                cache_.put(a, unresolved_line(a));
            }
        }
        if (!missing.empty()) {
            std::optional<std::vector<std::string>> answer;
            if (running_helper()) answer = helper_->ask(where);
            if (!answer) helper_.reset();  // the next page starts another
            for (std::size_t i = 0; i < missing.size(); ++i)
                cache_.put(missing[i], answer ? (*answer)[i] : unresolved_line(missing[i]));
        }
        std::vector<std::string> out;
        for (auto a : addresses) out.push_back(cache_.get(a).value_or("??"));
        return out;
    }

private:
    bool running_helper() {
        if (helper_) return true;
        helper_ = Helper::start();
        if (helper_)
            Log::info("trace symbolizer started (pid " + std::to_string(helper_->pid()) + ")");
        else
            Log::error("the trace symbolizer could not be started: error pages show their frames unresolved");
        return helper_ != nullptr;
    }

    std::mutex mutex_;
    std::unique_ptr<Helper> helper_;
    LRUCache<std::uintptr_t, std::string> cache_{kCacheEntries};
};

Symbolizer& symbolizer() {
    static Symbolizer s;
    return s;
}

}  // namespace

void set_enabled(bool on) { enabled.store(on, std::memory_order_relaxed); }

pid_t start_symbolizer() { return symbolizer().start(); }

void record(const void* object) {
    if (recording || !enabled.load(std::memory_order_relaxed)) return;  // or a throw inside the capture itself
    recording = true;
    try {
        boost::stacktrace::stacktrace stack(0, kDepth);  // the hook's own frames are filtered when shown
        auto& r = ring();
        std::lock_guard<std::mutex> lock(r.mutex);
        r.records[r.next] = Record{object, std::move(stack)};
        r.next = (r.next + 1) % kSlots;
    } catch (...) {}
    recording = false;
}

extern const bool hook_linked;

std::vector<std::string> lines_for(const void* object) {
    if (!hook_linked) return {};
    std::vector<std::uintptr_t> addresses;
    {
        auto& r = ring();
        std::lock_guard<std::mutex> lock(r.mutex);
        // Newest first: a later error may sit where an earlier one was.
        for (std::size_t i = 1; i <= kSlots && object; ++i) {
            const auto& rec = r.records[(r.next + kSlots - i) % kSlots];
            if (rec.object == object) {
                for (const auto& frame : rec.stack)
                    addresses.push_back(reinterpret_cast<std::uintptr_t>(frame.address()));
                break;
            }
        }
    }
    if (addresses.empty()) return {};
    return symbolizer().lines(addresses);
}

}  // namespace Fennick::Trace
