#pragma once
// The real quenza-web on 127.0.0.1 (a free port each) for end-to-end tests:
// started with a private TMPDIR, driven with curl, stopped with SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "other_user.hpp"

namespace E2E {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline std::string quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Output and exit status of a shell command, bounded to ten minutes: a
// service that keeps a connection without a word fails the test (status
// 124) rather than holding the suite until ctest's own time-out.
// timeout(1) ends the command's whole process group, every curl included.
inline std::pair<std::string, int> shell(const std::string& command) {
    std::string out;
    FILE* p = popen(("timeout -k 10 600 sh -c " + quote(command)).c_str(), "r");
    if (!p) return {"", -1};
    char buf[4096];
    while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    int status = pclose(p);
    return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// A reply body. A test that expected a message and got a PDF (or the other
// way round) shows what it got in a line, not the whole document.
struct Body : std::string {
    using std::string::string;
    Body(std::string s) : std::string(std::move(s)) {}
};
inline void PrintTo(const Body& body, std::ostream* out) {
    if (body.starts_with("%PDF-"))
        *out << "<a PDF of " << body.size() << " bytes>";
    else if (body.size() > 300)
        *out << ::testing::PrintToString(body.substr(0, 300)) << "... <" << body.size() << " bytes>";
    else
        *out << ::testing::PrintToString(static_cast<const std::string&>(body));
}

struct Reply {
    int status = 0;
    std::map<std::string, std::string> headers;  // lower-case names
    Body body;
    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? "" : it->second;
    }
};

// One quenza-web process with a private TMPDIR and the given environment;
// stopped with SIGTERM.
using Env = std::vector<std::pair<std::string, std::string>>;

// A process limit (ulimit -u) to run under. The limit counts every thread
// and process of the user on the machine, and does not hold for root: a
// test run as root runs the service as `uid`, a user id of its own.
struct ProcessLimit {
    rlim_t processes = 0;
    uid_t uid = 0;
};


class Server {
public:
    // `address_space`: a limit on it (ulimit -v), in bytes.
    explicit Server(Env env = {}, std::vector<std::string> args = {},
                    std::optional<rlim_t> address_space = std::nullopt,
                    std::optional<ProcessLimit> process_limit = std::nullopt) {
        char tmpl[] = "/tmp/quenza-web-e2e-XXXXXX";
        dir_ = mkdtemp(tmpl);
        fs::create_directory(dir_ / "tmp");
        const bool other_user = process_limit && ::geteuid() == 0;
        if (other_user) {
            for (const fs::path& p : {dir_, dir_ / "tmp"})
                if (::chown(p.c_str(), process_limit->uid, process_limit->uid) != 0) ADD_FAILURE() << p;
        }
        std::string bin = std::string(QUENZA_BIN_DIR) + "/quenza-web";
        args.insert(args.begin(), {bin, "--port", "0", "--bind", "127.0.0.1"});
        pid_ = fork();
        if (pid_ == 0) {
            std::freopen((dir_ / "out.log").c_str(), "w", stdout);
            std::freopen((dir_ / "err.log").c_str(), "w", stderr);
            setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
            for (const char* n : {"QUENZA_WEB_MAX_RENDERS_PER_MINUTE", "QUENZA_WEB_MAX_QUEUE", "QUENZA_WEB_FONTDIR",
                                  "QUENZA_WEB_MAX_RENDER_SECONDS", "QUENZA_WEB_TRUSTED_PROXIES", "FENNICK_ENV", "PORT"})
                unsetenv(n);
            for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
            if (address_space) {
                rlimit limit{*address_space, *address_space};
                setrlimit(RLIMIT_AS, &limit);
            }
            if (process_limit) {
                rlimit limit{process_limit->processes, process_limit->processes};
                setrlimit(RLIMIT_NPROC, &limit);
                if (other_user && (::setgroups(0, nullptr) != 0 ||
                                   ::setresgid(process_limit->uid, process_limit->uid, process_limit->uid) != 0 ||
                                   ::setresuid(process_limit->uid, process_limit->uid, process_limit->uid) != 0))
                    _exit(126);
            }
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(bin.c_str(), argv.data());
            _exit(127);
        }
        const std::string marker = "ready to lead at http://";
        for (int i = 0; i < 3000 && port_ == 0 && !exited(); ++i) {
            std::string out = slurp(dir_ / "out.log");
            if (auto at = out.find(marker); at != std::string::npos && out.find('\n', at) != std::string::npos)
                port_ = std::stoi(out.substr(out.rfind(':', out.find('\n', at)) + 1));
            else
                std::this_thread::sleep_for(10ms);
        }
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    ~Server() {
        if (!exited()) {
            kill(pid_, SIGTERM);
            // A minute: the service may take its whole drain time (seconds)
            // and more on a loaded machine.
            for (int i = 0; i < 6000 && !exited(); ++i) std::this_thread::sleep_for(10ms);
            if (!exited()) {
                ADD_FAILURE() << "quenza-web did not stop on SIGTERM";
                kill(pid_, SIGKILL);
                waitpid(pid_, &status_, 0);
            } else {
                EXPECT_TRUE(WIFEXITED(status_) && WEXITSTATUS(status_) == 0) << "exit status " << status_;
            }
        }
        fs::remove_all(dir_);
    }
    bool exited() {
        if (done_) return true;
        if (waitpid(pid_, &status_, WNOHANG) == pid_) done_ = true;
        return done_;
    }
    int wait_exit() {
        for (int i = 0; i < 6000 && !exited(); ++i) std::this_thread::sleep_for(10ms);
        return exited() && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    }
    pid_t pid() const { return pid_; }
    int port() const { return port_; }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    std::string err_log() const { return slurp(dir_ / "err.log"); }
    // The framework's log: the request lines, and the development log.
    std::string out_log() const { return slurp(dir_ / "out.log"); }
    fs::path tmp() const { return dir_ / "tmp"; }
    fs::path dir() const { return dir_; }

    // curl with the given arguments; the reply's status, headers and body.
    Reply curl(const std::string& args, const std::string& path = "/render") const {
        static int n = 0;
        fs::path h = dir_ / ("h" + std::to_string(++n)), b = dir_ / ("b" + std::to_string(n));
        auto [code, rc] =
            shell("curl -s -o " + quote(b) + " -D " + quote(h) + " -w '%{http_code}' " + args + " " + quote(url(path)));
        Reply r;
        r.status = rc == 0 ? std::atoi(code.c_str()) : -1;
        std::istringstream lines(slurp(h));
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            auto colon = line.find(':');
            if (colon == std::string::npos) continue;
            std::string name = line.substr(0, colon);
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            r.headers[name] = line.substr(colon + 2);
        }
        r.body = slurp(b);
        return r;
    }

private:
    fs::path dir_;
    pid_t pid_ = 0;
    int port_ = 0;
    int status_ = 0;
    bool done_ = false;
};

// Waits (a minute at most) until `done` says so; whether it did.
template <typename F>
bool eventually(F done) {
    for (int i = 0; i < 6000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return done();
}

// A document the renderer needs several seconds for (hundreds of pages).
inline fs::path heavy_document(const fs::path& dir) {
    // One long table: tables cost the layout engine far more per byte than
    // paragraphs, so this takes seconds while staying well inside the
    // engine's element budget.
    fs::path p = dir / "heavy.md";
    std::ofstream out(p);
    const char* words[] = {"lorem", "ipsum", "dolor", "sit", "amet", "consectetur", "adipiscing", "elit"};
    unsigned seed = 7;
    out << "| a | b | c | d | e | f |\n|---|---|---|---|---|---|\n";
    for (int row = 0; row < 14000; ++row) {
        out << '|';
        for (int cell = 0; cell < 6; ++cell) {
            seed = seed * 1103515245u + 12345u;
            out << ' ' << words[(seed >> 16) % 8] << " |";
        }
        out << '\n';
    }
    return p;
}

// Waits until a render has begun: its job makes an image directory under
// the server's TMPDIR once it holds the render lock (the warm-up's is gone
// before the server reports ready). False after a minute without one.
inline bool render_started(const Server& s) {
    return eventually([&] {
        std::error_code ec;
        for (fs::directory_iterator it(s.tmp(), ec), end; !ec && it != end; it.increment(ec))
            if (it->path().filename().string().starts_with("quenza-imgs-")) return true;
        return false;
    });
}

}  // namespace E2E
