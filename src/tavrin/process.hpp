#pragma once
// Child processes for the terminal checks, the image viewer and the pager:
// started without a shell unless the caller names one, waited for by their
// owner, killed when they overstay a time limit.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace Tavrin {

class ProcessError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct RunResult {
    bool exited = false;  // ended by exit(), not by a signal
    int status = -1;      // the exit status when `exited`
    bool timed_out = false;
    std::string output;  // standard output, when captured
};

struct RunOptions {
    bool capture_stdout = true;
    bool stderr_to_null = false;  // otherwise standard error is the program's
    // Killed (with its process group) after this long; none waits forever.
    std::optional<std::chrono::milliseconds> timeout;
    std::size_t max_output = 1u << 20;  // bytes of standard output kept
};

// Runs argv[0] (searched on PATH when it has no "/") with standard input
// from the null device. Throws ProcessError "Error executing process:
// '<program>': <reason>" when it cannot be started.
RunResult run_process(const std::vector<std::string>& argv, const RunOptions& options = {});

// "/bin/sh -c <command>" with standard output captured.
RunResult run_shell(const std::string& command);

// The first executable regular file `name` in the directories of PATH.
std::optional<std::string> find_executable(const std::string& name);

}  // namespace Tavrin
