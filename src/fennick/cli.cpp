/*
 * Turns command-line arguments into settings and runs the server from start to exit. OptionParser
 * holds declared options and calls each option's block as parse meets it. CLI declares the
 * framework's options on such a parser, writes their values into the shared Config and, after
 * parsing, builds the TLS context when SSL was asked for. run calls start, which parses, builds
 * and links the handler chain, creates and binds the server and then blocks in it; a start-up
 * exception becomes a message and status 1. A separate thread waits for SIGINT, SIGHUP or SIGTERM
 * and calls on_interrupt, which stops and drains the server and ends the process with _Exit(0).
 */
#include "fennick/cli.hpp"

#include <signal.h>

#include <csignal>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <system_error>
#include <thread>

#include "fennick/config.hpp"
#include "fennick/handler.hpp"
#include "fennick/log.hpp"
#include "fennick/server.hpp"
#include "fennick/tls.hpp"
#include "fennick/trace.hpp"
#include "util/strings.hpp"

namespace Fennick {

namespace {

// Total time that requests in progress get after a stop signal before the program exits regardless
// of them.
constexpr std::chrono::seconds kDrainLimit{10};
// The last part of it, for the requests whose work the program ends early.
constexpr std::chrono::seconds kAnswerTime{2};

// Set by the stop signal's handling, which ends the program itself once
// requests in progress are done: the main thread must not run the exit
// (and the destructors) under it.
std::atomic<bool> interrupting{false};

// "-b HOST" -> {"-b", "HOST"}.
std::pair<std::string, std::string> split_form(const std::string& form) {
    // Splits at the first blank only; a form with no blank gives an empty value name, which makes
    // the option a flag.
    auto blank = form.find(' ');
    if (blank == std::string::npos) return {form, ""};
    return {form.substr(0, blank), form.substr(blank + 1)};
}

class SslConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace

void OptionParser::on(std::string short_form, std::string long_form, std::string summary, Block block) {
    Option o;
    auto [s, sv] = split_form(short_form);
    auto [l, lv] = split_form(long_form);
    o.short_name = s;
    o.long_name = l;
    // The long form's value name wins: with "-p PORT" and "--port NUM" the option is shown with
    // NUM. An empty result makes parse treat the option as taking no value.
    o.value_name = lv.empty() ? sv : lv;
    o.summary = std::move(summary);
    o.block = std::move(block);
    options_.push_back(std::move(o));
}

void OptionParser::parse(const std::vector<std::string>& args) const {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Everything after "--" is left unparsed, even text that looks like an option.
        if (arg == "--") return;
        // Plain arguments and a lone "-" are skipped, so positional arguments may sit between
        // options.
        if (arg.size() < 2 || arg[0] != '-') continue;
        std::string name = arg;
        std::optional<std::string> inline_value;
        if (arg.starts_with("--")) {
            // Only long options split at "=": "--port=8080" gives name "--port" and value "8080".
            if (auto eq = arg.find('='); eq != std::string::npos) {
                name = arg.substr(0, eq);
                inline_value = arg.substr(eq + 1);
            }
        } else if (arg.size() > 2) {
            // "-p3000": a short option with its value attached.
            name = arg.substr(0, 2);
            inline_value = arg.substr(2);
        }
        const Option* found = nullptr;
        // The scan does not stop at a match, so when two options share a name the one declared
        // last runs.
        for (const auto& o : options_)
            if ((!o.short_name.empty() && o.short_name == name) || (!o.long_name.empty() && o.long_name == name))
                found = &o;
        // For a long option the message shows the name without its "=value"; for a short one it
        // shows the whole argument.
        if (!found) throw Error("Invalid option: " + (arg.starts_with("--") ? name : arg));
        if (found->value_name.empty()) {
            // A flag given a value, as "--ssl=1" or "-sx", is refused rather than ignored.
            if (inline_value) throw Error("Invalid option: " + arg);
            found->block("");
            continue;
        }
        if (inline_value) {
            found->block(*inline_value);
        } else {
            // The following argument is taken as the value even when it starts with "-", so "-p
            // -1" passes "-1" to the port block.
            if (i + 1 >= args.size()) throw Error("Missing option: " + name);
            found->block(args[++i]);
        }
    }
}

std::string OptionParser::summary() const {
    std::string out;
    for (const auto& o : options_) {
        std::string text;
        std::string value = o.value_name.empty() ? "" : " " + o.value_name;
        // Long-only options are indented four more, so they line up under the long forms of
        // options that have both.
        if (!o.short_name.empty() && !o.long_name.empty())
            text = o.short_name + value + ", " + o.long_name + value;
        else if (!o.long_name.empty())
            text = "    " + o.long_name + value;
        else
            text = o.short_name + value;
        std::string line = "    " + text;
        // Option text is indented 4 and padded to 32, so summaries start at column 37: "-b HOST,
        // --bind HOST" (20 characters) gets 12 blanks plus one. Longer text puts the summary on
        // the next line at that same column.
        if (text.size() > 32)
            line += "\n" + std::string(37, ' ');
        else
            line += std::string(32 - text.size(), ' ') + " ";
        // Each further line of a multi-line summary is also indented to column 37.
        line += Util::replace_all(o.summary, "\n", "\n" + std::string(37, ' '));
        out += line + "\n";
    }
    return out;
}

std::int32_t parse_int32(const std::string& text) {
    long long v = 0;
    std::string_view t = Util::trim_ascii(text);
    // Only one leading "+" is removed; the check below then rejects "++5". Example: " +42 " trims
    // to "+42", then "42", giving 42; "2147483648" fails the range test.
    if (t.starts_with('+')) t.remove_prefix(1);
    if (t.empty() || t.starts_with('+') || !Util::parse_int(t, v) || v < INT32_MIN || v > INT32_MAX)
        throw OptionParser::Error("Invalid Int32: \"" + text + "\"");
    return static_cast<std::int32_t>(v);
}

CLI::CLI(std::vector<std::string> args, Config& c) : config(c), args_(std::move(args)) {}

void CLI::on_bind(const std::string& host) { config.bind_host = host; }
// Non-numeric text throws OptionParser::Error during parse; the 0 to 65535 range is only checked
// later, in start.
void CLI::on_port(const std::string& port) { config.port = parse_int32(port); }
void CLI::on_ssl() { ssl_enabled = true; }
void CLI::on_ssl_key_file(const std::string& file) { key_file = file; }
void CLI::on_ssl_cert_file(const std::string& file) { cert_file = file; }

void CLI::on_help(const OptionParser& parser) {
    std::fputs(parser.summary().c_str(), stdout);
    std::fflush(stdout);
    // Exits during parse, so options after "-h" are never processed and start-up does not
    // continue.
    std::exit(0);
}

void CLI::declare(OptionParser& parser) {
    // The defaults in the help texts are read from config now, before parsing, so they show the
    // values held when declare runs.
    parser.on("-b HOST", "--bind HOST", "Host to bind (defaults to " + config.bind_host + ")",
              [this](const std::string& v) { on_bind(v); });
    parser.on("-p PORT", "--port PORT",
              "Port to listen for connections (defaults to " + std::to_string(config.port) + ")",
              [this](const std::string& v) { on_port(v); });
    parser.on("-s", "--ssl", "Enables SSL", [this](const std::string&) { on_ssl(); });
    parser.on("", "--ssl-key-file FILE", "SSL key file", [this](const std::string& v) { on_ssl_key_file(v); });
    parser.on("", "--ssl-cert-file FILE", "SSL certificate file",
              [this](const std::string& v) { on_ssl_cert_file(v); });
    parser.on("-h", "--help", "Shows this help", [this, &parser](const std::string&) { on_help(parser); });
    // The program's options are declared after the framework's, so one reusing a framework name is
    // the one parse runs.
    if (config.extra_cli_options) config.extra_cli_options(parser);
}

void CLI::run() {
    OptionParser parser;
    declare(parser);
    parser.parse(args_);
    // Key and certificate files given without "--ssl" are accepted and ignored.
    if (!ssl_enabled) return;
    // The key file is checked first, so with both missing only the key error is reported.
    if (key_file.empty())
        throw SslConfigError(
            "SSL configuration error: SSL key file not specified. Use --ssl-key-file FILE to specify the key file.");
    if (cert_file.empty())
        throw SslConfigError(
            "SSL configuration error: SSL certificate file not specified. Use --ssl-cert-file FILE "
            "to specify the certificate file.");
    auto ssl = std::make_shared<SSL>();
    ssl->use_private_key_file(key_file);
    ssl->use_certificate_chain_file(cert_file);
    // A non-null tls_context is what later makes the start-up line say https.
    config.tls_context = std::move(ssl);
}

namespace {

sigset_t stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGTERM);
    return set;
}

// The signals are blocked in every thread (the server's threads inherit the
// mask) and taken by one thread with sigwait, outside any signal handler.
void install_terminate_handler() {
    sigset_t set = stop_signals();
    // The signals are blocked before the thread is created, so the new thread starts with them
    // blocked as well, as sigwait requires.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    try {
        std::thread([set] {
            int sig = 0;
            // sigwait returns nonzero on failure and the loop retries until a signal is taken;
            // on_interrupt never returns, so one signal ends the process.
            while (sigwait(&set, &sig) != 0) {}
            on_interrupt();
        }).detach();
    } catch (const std::system_error& e) {
        // Told as the handler threads' refusal is: which thread, and why.
        throw std::runtime_error(std::string("Could not start the signal-handling thread: ") + e.what());
    }
}

std::string describe(const std::exception& e) {
    return std::string("Unhandled exception: ") + e.what() + " (" + Log::class_name(e) + ")";
}

void start(std::vector<std::string> args, const std::function<void(Config&)>& startup) {
    auto& c = config();
    // Tracing is turned off in production before anything else runs.
    if (c.environment == "production") Trace::set_enabled(false);
    CLI cli(std::move(args), c);
    // Parsing comes first so that bind host, port and TLS are in config before the server options
    // are read from it.
    cli.run();
    c.build_chain();
    if (c.environment != "test") {
        // A 404 page set by the program is kept; only a missing one gets the default.
        if (!c.error_handlers.count(404)) c.error_handlers[404] = not_found_page;
        // The test environment installs no signal thread, so stop signals keep their default
        // action there.
        install_terminate_handler();
    }
    // Ignoring SIGPIPE makes a write to a closed connection fail with an error instead of killing
    // the process.
    std::signal(SIGPIPE, SIG_IGN);
    if (!c.server) {
        // Checked here because server_options narrows the port to 16 bits, where 70000 would
        // become 4464.
        if (c.port < 0 || c.port > 65535)
            throw std::runtime_error("Could not bind to '" + c.bind_host + ":" + std::to_string(c.port) +
                                     "': Invalid port");
        Handler& first = c.link_chain();
        // The lambda holds a reference to the first handler; the handlers are owned by the
        // process-wide config.
        c.server = std::make_shared<HttpServer>(server_options(c), [&first](Context& ctx) { first.call(ctx); });
    }
    // running is set before the start-up block, so the block may call stop(); start then returns
    // without binding.
    c.running = true;
    if (startup) startup(c);
    if (!c.running) return;
    if (c.environment == "test") {
        Log::info("[" + c.environment + "] " + c.application_name + " is running in test mode. Server not listening");
        return;
    }
    c.server->bind();
    Log::info("[" + c.environment + "] " + c.application_name + " is ready to lead at " +
              (c.tls_context ? "https" : "http") + "://" + c.server->local_address());
    // The first error page would otherwise wait seconds for the reading
    // of the program's debugging information.
    if (c.environment != "production") Trace::start_symbolizer();
    // run returns once the server is closed. When a signal caused that, the main thread waits
    // below for on_interrupt to end the process with _Exit, so exit and static destructors do not
    // run while requests drain.
    c.server->run();
    while (interrupting.load()) std::this_thread::sleep_for(std::chrono::seconds(1));
}

}  // namespace

void run(std::vector<std::string> args, const std::function<void(Config&)>& startup) {
    try {
        start(std::move(args), startup);
    } catch (const SslConfigError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        std::exit(1);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", describe(e).c_str());
        std::exit(1);
    }
}

void run(int argc, char** argv, const std::function<void(Config&)>& startup) {
    // argv[0] is dropped; std::min keeps argc 0 from producing a reversed range.
    run(std::vector<std::string>(argv + std::min(argc, 1), argv + argc), startup);
}

void stop() {
    auto& c = config();
    if (!c.running)
        throw std::runtime_error(c.application_name + " is already stopped. Cannot stop an already stopped server.");
    if (!c.server)
        throw std::runtime_error("Cannot stop " + c.application_name +
                                 ": server instance is not set. Please ensure Fennick.run has been called before "
                                 "calling Fennick.stop.");
    // The closed() check keeps stop from being called on a server that has already shut down.
    if (!c.server->closed()) c.server->stop();
    c.running = false;
    // shutdown_wait makes the caller pause after closing; 0, the default, returns at once.
    if (c.shutdown_wait.count() > 0) std::this_thread::sleep_for(c.shutdown_wait);
}

void on_interrupt() {
    auto& c = config();
    // Set first, so the main thread, which returns from server->run once stop closes the server,
    // keeps waiting instead of exiting.
    interrupting.store(true);
    if (c.log_shutdown) Log::info(c.application_name + " is going to take a rest!");
    try {
        // stop throws when the server is not running or not set; the catch below logs that and the
        // drain is skipped, so c.server is only used after stop has found it set.
        stop();
        // Requests in progress get a bounded time to finish; a stuck
        // handler does not keep the program alive. Those the program can
        // end early are ended before the grace is over, and answered.
        if (!c.server->drain(kDrainLimit - kAnswerTime) && c.on_grace_ending) {
            // Reached only when the first 8 seconds (10 minus 2) ran out with requests left; after
            // this call they get the last 2 seconds.
            c.on_grace_ending();
            c.server->drain(kAnswerTime);
        }
    } catch (const std::exception& e) {
        Log::error(e.what());
    }
    try {
        // A throwing before_exit is logged in its own try, so the flushes and the exit below still
        // happen.
        if (c.before_exit) c.before_exit();
    } catch (const std::exception& e) {
        Log::error(e.what());
    }
    Log::flush();
    std::fflush(stdout);
    std::fflush(stderr);
    // _Exit skips atexit handlers, static destructors and stdio flushing, which is why the log and
    // both streams are flushed first.
    std::_Exit(0);
}

}  // namespace Fennick
