#pragma once
// Running an external program safely: an argument vector (no shell), a
// clean environment, a working directory, resource limits and a time limit
// after which the program and everything it started are killed.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Sorrel::Pdf {

struct ChildLimits {
    std::chrono::milliseconds timeout{10000};
    std::uint64_t address_space_bytes = 0;  // 0: no limit
    std::uint64_t file_size_bytes = 0;      // largest file it may write; 0: no limit
};

struct ChildResult {
    bool timed_out = false;
    bool exited = false;  // ended normally (not by a signal)
    int exit_status = -1;
};

// The first regular, executable file `name` in the directories of PATH;
// none when PATH is unset or nothing is found.
std::optional<std::string> find_program(const std::string& name);

// Runs `program` with argv (argv[0] included) and exactly `environment`,
// in `workdir`, with standard input, output and error on /dev/null, in its
// own process group. Waits for it, at most limits.timeout; then kills the
// group. Throws std::system_error when the program cannot be started.
ChildResult run_child(const std::string& program, const std::vector<std::string>& argv,
                      const std::vector<std::string>& environment, const std::string& workdir,
                      const ChildLimits& limits);

}  // namespace Sorrel::Pdf
