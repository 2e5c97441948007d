#pragma once
// A real fennick-demo process on 127.0.0.1 (a free port each, a private
// TMPDIR, stopped with SIGTERM), a raw client socket with bounded waits, and
// small helpers shared by the end-to-end tests.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "fennick/http.hpp"

namespace FennickE2E {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A temporary directory, removed with everything in it.
class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/fennick-e2e-XXXXXX";
        path_ = mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path_); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    // Writes a file (directories made as needed) and returns its path.
    fs::path write(const std::string& name, const std::string& data) const {
        fs::path p = path_ / name;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << data;
        return p;
    }

private:
    fs::path path_;
};

using Env = std::vector<std::pair<std::string, std::string>>;

// One demo process with a private TMPDIR; stopped with SIGTERM.
class Demo {
public:
    explicit Demo(std::vector<std::string> args = {}, const Env& env = {}) {
        fs::create_directory(dir_.path() / "tmp");
        std::string bin = std::string(QUENZA_BIN_DIR) + "/fennick-demo";
        args.insert(args.begin(), {bin, "--port", "0"});
        pid_ = fork();
        if (pid_ == 0) {
            std::freopen((dir() / "out.log").c_str(), "w", stdout);
            std::freopen((dir() / "err.log").c_str(), "w", stderr);
            setenv("TMPDIR", (dir() / "tmp").c_str(), 1);
            unsetenv("FENNICK_ENV");
            for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(bin.c_str(), argv.data());
            _exit(127);
        }
        // Up to 30 s: a loaded machine can take seconds to start the program.
        for (int i = 0; i < 3000 && port_ == 0; ++i) {
            std::string out = slurp(dir() / "out.log");
            auto nl = out.find('\n');
            if (nl != std::string::npos)
                port_ = std::stoi(out.substr(out.rfind(':', nl) + 1));
            else
                std::this_thread::sleep_for(10ms);
        }
    }
    ~Demo() {
        if (!pid_) return;
        // A minute: the server may take its whole drain time (ten seconds)
        // and more on a loaded machine.
        auto status = stop(SIGTERM, 60000ms);
        if (!status) {
            ADD_FAILURE() << "fennick-demo did not stop on SIGTERM";
        } else {
            EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "exit status " << *status;
        }
    }
    // Sends `sig` and waits up to `wait` for the exit; the wait status, or
    // none when it had to be killed.
    std::optional<int> stop(int sig, std::chrono::milliseconds wait) {
        kill(pid_, sig);
        int status = 0;
        auto until = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < until) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = 0;
                return status;
            }
            std::this_thread::sleep_for(10ms);
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        pid_ = 0;
        return std::nullopt;
    }
    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    // A field of the process's /proc status in kB ("VmRSS", "VmHWM"); 0 when
    // it cannot be read.
    std::size_t memory_kb(const std::string& field) const {
        std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
        for (std::string line; std::getline(in, line);)
            if (line.starts_with(field + ":")) return std::stoul(line.substr(field.size() + 1));
        return 0;
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    std::size_t temp_files() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir() / "tmp"), fs::directory_iterator()));
    }
    fs::path dir() const { return dir_.path(); }
    std::string log() const { return slurp(dir() / "out.log"); }
    // The log once it holds `text` (the server writes its log lines from a
    // queue of their own, after replying), or as it is after a minute, far
    // longer than a loaded machine takes.
    std::string log_holding(std::string_view text) const {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::string out = log();
        while (out.find(text) == std::string::npos && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            out = log();
        }
        return out;
    }
    std::string errors() const { return slurp(dir() / "err.log"); }
    // Whether the server makes the file `name` in its TMPDIR (as /slow's
    // started=NAME does) within a minute.
    bool made_file(const std::string& name) const {
        for (int i = 0; i < 6000; ++i) {
            if (fs::exists(dir() / "tmp" / name)) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

private:
    TempDir dir_;
    pid_t pid_ = 0;
    int port_ = 0;
};

struct Reply {
    int status = 0;
    HTTP::Headers headers;
    std::string body;
};

// A raw client socket with bounded waits.
class Client {
public:
    // `from`: the local address to connect from (any of 127.0.0.0/8).
    explicit Client(int port, const char* from = nullptr) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        if (from) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            inet_pton(AF_INET, from, &local.sin_addr);
            bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
        }
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~Client() { close(fd_); }
    bool connected() const { return connected_; }
    void send(const std::string& data) {
        std::size_t off = 0;
        while (off < data.size()) {
            ssize_t n = ::send(fd_, data.data() + off, data.size() - off, MSG_NOSIGNAL);
            if (n <= 0) return;
            off += static_cast<std::size_t>(n);
        }
    }
    // More bytes, waiting at most `wait`; false at the peer's close or timeout.
    bool fill(std::chrono::milliseconds wait = 30000ms) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
        char buf[65536];
        ssize_t n = recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) {
            eof_ = true;
            return false;
        }
        in_.append(buf, static_cast<std::size_t>(n));
        return true;
    }
    // Whether the server closes the connection within `wait`. Without one,
    // the close is waited for (a server that never closes fails the test
    // after a minute, far longer than a loaded machine takes).
    bool closed_by_peer(std::chrono::milliseconds wait = 60000ms) {
        auto until = std::chrono::steady_clock::now() + wait;
        while (!eof_ && std::chrono::steady_clock::now() < until) fill(100ms);
        return eof_;
    }
    std::string line() {
        std::size_t nl;
        while ((nl = in_.find("\r\n")) == std::string::npos)
            if (!fill()) return "";
        std::string l = in_.substr(0, nl);
        in_.erase(0, nl + 2);
        return l;
    }
    std::string take(std::size_t n) {
        while (in_.size() < n)
            if (!fill()) break;
        std::string out = in_.substr(0, n);
        in_.erase(0, out.size());
        return out;
    }
    Reply reply(bool head_request = false) {
        Reply r;
        std::string status = line();
        if (status.size() < 12) return r;
        r.status = std::stoi(status.substr(9, 3));
        for (std::string l = line(); !l.empty(); l = line()) {
            auto colon = l.find(':');
            r.headers.add(l.substr(0, colon), std::string(l.substr(colon + 2)));
        }
        if (head_request || r.status == 204 || r.status == 304 || r.status / 100 == 1) return r;
        if (auto len = r.headers.get("Content-Length")) {
            r.body = take(std::stoul(*len));
        } else if (r.headers.get("Transfer-Encoding") == "chunked") {
            while (true) {
                std::size_t n = std::stoul(line(), nullptr, 16);
                if (n == 0) {
                    line();
                    break;
                }
                r.body += take(n);
                line();
            }
        } else {
            while (fill()) {}
            r.body = std::move(in_);
            in_.clear();
        }
        return r;
    }
    const std::string& pending() const { return in_; }

private:
    int fd_;
    bool connected_ = false;
    bool eof_ = false;
    std::string in_;
};

inline Reply get(int port, const std::string& target, const std::string& method = "GET") {
    Client c(port);
    c.send(method + " " + target + " HTTP/1.1\r\nHost: x\r\n\r\n");
    return c.reply(method == "HEAD");
}

// A shell command bounded to ten minutes: a server that keeps a connection
// without a word fails the test rather than holding the suite until
// ctest's own time-out. timeout(1) ends the command's whole process group,
// every client it started included.
inline std::string bounded(const std::string& command) {
    std::string quoted = "'";
    for (char c : command) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return "timeout -k 10 600 sh -c " + quoted + "'";
}

// Runs a shell command (bounded) and returns its standard output.
inline std::string sh(const std::string& command) {
    std::string out;
    FILE* p = popen(bounded(command).c_str(), "r");
    if (!p) return out;
    char buf[65536];
    while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    pclose(p);
    return out;
}

inline bool have_curl() { return std::system("curl --version >/dev/null 2>&1") == 0; }

inline std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
}

}  // namespace FennickE2E
