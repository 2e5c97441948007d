#pragma once
// A user id of its own for tests that run under a process limit (ulimit
// -u): the limit counts every thread and process of the user on the
// machine, and does not hold for root.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace Testing {

// A user id that no process on the machine runs as and no account names.
inline uid_t unused_uid() {
    std::set<long> taken;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        std::ifstream status(it->path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.starts_with("Uid:")) {
                std::istringstream ids(line.substr(4));
                for (long id; ids >> id;) taken.insert(id);
            }
    }
    std::ifstream passwd("/etc/passwd");
    for (std::string line; std::getline(passwd, line);) {
        const auto first = line.find(':'), second = line.find(':', first + 1);
        if (second != std::string::npos) taken.insert(std::atol(line.c_str() + second + 1));
    }
    long uid = 62000 + ::getpid() % 1000;
    while (taken.count(uid)) ++uid;
    return static_cast<uid_t>(uid);
}

}  // namespace Testing
