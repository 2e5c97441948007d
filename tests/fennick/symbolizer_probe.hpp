#pragma once
// What a server's log and /proc tell of its stack symbolizer: the helper
// process a development server starts for its error pages.
#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace SymbolizerProbe {

// The process ids of the "trace symbolizer started (pid N)" lines of `log`,
// in order.
inline std::vector<pid_t> started(const std::string& log) {
    static const std::regex line("trace symbolizer started \\(pid ([0-9]+)\\)\n");
    std::vector<pid_t> pids;
    for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it)
        pids.push_back(static_cast<pid_t>(std::stol((*it)[1].str())));
    return pids;
}

// Waits (up to a minute) until `log()` tells of a started symbolizer; its
// process id, or -1.
template <typename Log>
pid_t wait_for_start(const Log& log) {
    for (int i = 0; i < 6000; ++i) {
        if (const auto pids = started(log()); !pids.empty()) return pids.front();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

// The parent of process `pid` while it runs (not yet reaped), else -1.
inline pid_t parent_of(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string fields;
    if (!std::getline(stat, fields)) return -1;
    const auto close = fields.rfind(')');
    if (close == std::string::npos || fields.compare(close, 4, ") Z ") == 0) return -1;
    return static_cast<pid_t>(std::stol(fields.substr(close + 4)));
}

}  // namespace SymbolizerProbe
