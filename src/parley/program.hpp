#pragma once
// What the command-line programs share around the configuration merge:
// taking "--config" out of the arguments, the default configuration path,
// and one wrapper for main that turns every way of ending into a status.
//
//   int main(int argc, char** argv) {
//       return Parley::run_main("ombrel", [&] {
//           Parley::ConfigOptions options =
//               Parley::configure("ombrel", Ombrel::USAGE, Parley::arguments(argc, argv));
//           ...
//           return 0;
//       });
//   }
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parley/config.hpp"

namespace Parley {

// Runs `body`. A final ParleyExit prints its text on its stream and gives
// its status; any other exception prints "<program>: <message>" on
// standard error and gives 1. Standard output is flushed at the end; a
// failed write there is reported the same way (status 1).
int run_main(std::string_view program, const std::function<int()>& body) noexcept;

// Flushes standard output and gives `status`, or 1 once "<program>: write
// error: ..." is reported when the output could not be written. A program
// that ends with std::_Exit calls this first: nothing is flushed after it.
int flush_output(std::string_view program, int status) noexcept;

// The process arguments without the program name.
std::vector<std::string> arguments(int argc, char** argv);

struct ConfigArgument {
    std::vector<std::string> args;    // what remains for the usage parser
    std::optional<std::string> path;  // the last "--config" path, if any
};

// Takes "--config PATH" and "--config=PATH" out of the arguments, up to a
// literal "--" (which, with everything after it, stays). A "--config" with
// nothing after it stays, so the usage parser reports it.
ConfigArgument take_config_argument(const std::vector<std::string>& args);

// "config.yml" in the program's directory under XDG_CONFIG_HOME when set and
// not empty, else under ~/.config.
std::string default_config_path(std::string_view program, const Environment& environment);

// The home directory of the account `uid` in a passwd(5) file, or nothing
// when no line of the file names it with one. The file is read directly,
// not through the C library's account lookup: the short-lived programs are
// linked statically, where that lookup loads shared modules that must come
// from the very C library the program was built with.
std::optional<std::string> account_home(unsigned uid, const std::string& passwd_file = "/etc/passwd");

// The whole start-up of a program: the "--config" argument (a given path at
// which nothing exists ends the run with "<program>: config file not found:
// <path>", status 1, before anything else), the default path, and the merge
// with the environment prefix PROGRAM in upper case. `read_ahead_form` is
// what read_ahead() made of the usage text when the program was built
// (read_ahead.hpp), or empty.
ConfigOptions configure(std::string_view program, std::string_view usage, const std::vector<std::string>& args,
                        const Environment& environment, const Warnings& warnings,
                        std::string_view read_ahead_form = {});
ConfigOptions configure(std::string_view program, std::string_view usage, const std::vector<std::string>& args,
                        std::string_view read_ahead_form = {});

}  // namespace Parley
