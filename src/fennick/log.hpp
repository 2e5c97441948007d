#pragma once
// The framework's log: one line per entry on standard output,
// "<UTC time with microseconds>Z <severity right-aligned in 6> - <source>: <message>",
// followed by the attached error's description. Lines are written by a
// thread of their own, in the order they were logged.
#include <exception>
#include <string>
#include <string_view>

namespace Fennick::Log {

enum class Severity { Trace, Debug, Info, Notice, Warn, Error, Fatal };

void write(Severity severity, std::string_view source, std::string_view message, std::exception_ptr error = nullptr);
inline void info(std::string_view message) { write(Severity::Info, "fennick", message); }
inline void error(std::string_view message, std::exception_ptr e = nullptr) {
    write(Severity::Error, "fennick", message, e);
}
// Waits (up to five seconds) until every line logged so far is written;
// also run at normal exit.
void flush();
// The formatted line (without the final line feed), for tests.
std::string format(Severity severity, std::string_view source, std::string_view message,
                   std::exception_ptr error = nullptr);
// Switches the output off (tests) or on.
void set_enabled(bool on);
// The readable class name of an error ("std::runtime_error").
std::string class_name(const std::exception& e);

}  // namespace Fennick::Log
