#pragma once
// Small helpers for the parley tests: a temporary directory, files in it,
// rendering of result maps, and running a program as a child process.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "parley/config.hpp"
#include "parley/value.hpp"

namespace ParleyTest {

// Collects the warnings of a configuration merge, handed where a
// Parley::Warnings is wanted.
class WarningLines {
public:
    operator Parley::Warnings() {
        return [this](std::string_view line) { text_ += line; };
    }
    const std::string& str() const { return text_; }

private:
    std::string text_;
};

class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "parley-test-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string path(const std::string& name) const { return (path_ / name).string(); }
    std::string write(const std::string& name, const std::string& text) const {
        std::ofstream out(path(name), std::ios::binary);
        out << text;
        return path(name);
    }

private:
    std::filesystem::path path_;
};

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The two programs' usage texts, which parley-probe reads too: real usage
// texts with every feature the parser has to handle. The programs' own
// tests check that these copies match the texts they are built with.
inline const std::string tavrin_usage = read_file(QUENZA_SOURCE_DIR "/data/parley/tavrin.usage");
inline const std::string ombrel_usage = read_file(QUENZA_SOURCE_DIR "/data/parley/ombrel.usage");

// "key=typed value" for every entry, joined by "; ".
inline std::string show(const Parley::ValueMap& map) {
    std::string out;
    for (auto& [k, v] : map) {
        if (!out.empty()) out += "; ";
        out += k + "=" + Parley::describe(v);
    }
    return out;
}

struct Run {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs `argv` with exactly the environment `env` ("NAME=value" entries).
// With `merge`, standard error goes to the same file as standard output.
// A child that runs longer than ten seconds is killed (status -1).
inline Run run_process(const std::vector<std::string>& argv, const std::vector<std::string>& env, bool merge = false) {
    TempDir dir;
    std::string out_path = dir.path("out"), err_path = dir.path("err");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (merge)
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

    std::vector<char*> args, envp;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    pid_t pid = 0;
    int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);

    Run run;
    int wstatus = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (true) {
        pid_t done = ::waitpid(pid, &wstatus, WNOHANG);
        if (done == pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &wstatus, 0);
            run.status = -1;
            run.out = read_file(out_path);
            return run;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    run.out = read_file(out_path);
    run.err = merge ? std::string() : read_file(err_path);
    return run;
}

}  // namespace ParleyTest
