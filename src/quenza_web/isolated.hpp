#pragma once
// Runs one piece of work in a child process that can be stopped. A render
// of a hostile document may run for ever or grow without bound; in a child
// it is killed at its deadline and the render lock is free again, and its
// memory is capped without touching the service's own.
#include <chrono>
#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>

namespace QuenzaWeb {

// The work did not end by its deadline and was stopped.
class IsolatedTimeout : public std::runtime_error {
public:
    IsolatedTimeout() : std::runtime_error("the render was stopped at its deadline") {}
};

// An error the work raised in the child, carried back by kind and message.
class IsolatedError : public std::runtime_error {
public:
    IsolatedError(std::string kind, const std::string& message)
        : std::runtime_error(message), kind_(std::move(kind)) {}
    const std::string& kind() const { return kind_; }

private:
    std::string kind_;
};

struct IsolationLimits {
    std::size_t max_output = std::size_t(1) << 30;       // bytes handed back
    std::size_t max_memory = std::size_t(2) << 30;       // address space of the child, beyond what it inherits
};

// Runs `work` in a forked child and returns the text it produced. An error
// it raises comes back as IsolatedError (kind "Sorrel::Pdf::Error" for the
// user's errors, the C++ type otherwise); `rethrow_user_error` maps that
// kind back to a typed error. Past `deadline` the child is killed and
// IsolatedTimeout raised. A child that dies otherwise raises runtime_error.
std::string run_isolated(const std::function<std::string()>& work,
                         std::chrono::steady_clock::time_point deadline,
                         const IsolationLimits& limits = {});

// The demangled type name of the exception being handled, for messages.
std::string current_exception_kind();

}  // namespace QuenzaWeb
