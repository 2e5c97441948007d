#pragma once
// The framework's command line and the server's start and stop.
//
//   Fennick::run(argc, argv, [](Fennick::Config& c) { ... start-up ... });
//
// parses "-b/--bind HOST", "-p/--port PORT", "-s/--ssl", "--ssl-key-file
// FILE", "--ssl-cert-file FILE", "-h/--help" and the program's own options
// (Config::extra_cli_options), builds the handler chain, creates the server,
// runs the start-up block, binds, logs the start-up line and serves until
// SIGINT, SIGHUP or SIGTERM, which stop accepting, let requests in progress
// finish for up to ten seconds and end the program with status 0.
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace Fennick {

struct Config;

// Declared options with summary texts; values come from the next argument
// or, for long options, after "="; "--" ends the options.
class OptionParser {
public:
    class Error : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    using Block = std::function<void(const std::string& value)>;

    // `short_form` and `long_form` carry the value's name after a blank when
    // the option takes one ("-b HOST", "--bind HOST"); either may be empty.
    void on(std::string short_form, std::string long_form, std::string summary, Block block);
    // Runs the blocks of the options met, in order; other arguments are
    // left alone. Fails with "Invalid option: X" or "Missing option: X".
    void parse(const std::vector<std::string>& args) const;
    // One line per option: four blanks, the option text padded to 32, a
    // blank and the summary.
    std::string summary() const;

private:
    struct Option {
        std::string short_name, long_name, value_name, summary;
        Block block;
    };
    std::vector<Option> options_;
};

// "Invalid Int32: \"<text>\"" unless `text` (blanks around allowed) is a
// decimal signed 32-bit number.
std::int32_t parse_int32(const std::string& text);

class CLI {
public:
    CLI(std::vector<std::string> args, Config& config);
    // Declares the framework's options, then the program's own.
    void declare(OptionParser& parser);
    // Parses, then sets up TLS when "--ssl" was given.
    void run();

    void on_bind(const std::string& host);
    void on_port(const std::string& port);
    void on_ssl();
    void on_ssl_key_file(const std::string& file);
    void on_ssl_cert_file(const std::string& file);
    [[noreturn]] void on_help(const OptionParser& parser);

    bool ssl_enabled = false;
    std::string key_file;
    std::string cert_file;
    Config& config;

private:
    std::vector<std::string> args_;
};

// Starts the framework and returns when the server has been closed (at once
// in the "test" environment). Start-up errors end the program with status 1.
void run(int argc, char** argv, const std::function<void(Config&)>& startup = {});
void run(std::vector<std::string> args, const std::function<void(Config&)>& startup = {});
// Closes the running server; fails when it is not running.
void stop();
// The SIGINT, SIGHUP and SIGTERM handling (in a thread of its own).
[[noreturn]] void on_interrupt();

}  // namespace Fennick
