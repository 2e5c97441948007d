#include "parley/program.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "parley/errors.hpp"
#include "util/file.hpp"
#include "util/strings.hpp"

namespace Parley {

namespace {

void report(std::string_view program, std::string_view message) {
    std::string line = std::string(program) + ": " + std::string(message);
    std::fputs(as_line(std::move(line)).c_str(), stderr);
    std::fflush(stderr);
}

const std::string* env_find(const Environment& environment, std::string_view name) {
    const std::string* found = nullptr;
    for (auto& [k, v] : environment)
        if (k == name) found = &v;
    return found;
}

std::string join_path(std::string dir, std::string_view name) {
    if (!dir.empty() && dir.back() != '/') dir += '/';
    return dir + std::string(name);
}

}  // namespace

int run_main(std::string_view program, const std::function<int()>& body) noexcept {
    int status = 1;
    try {
        try {
            status = body();
        } catch (const ParleyExit& e) {
            if (!e.is_final()) throw;
            // (What a program wrote through std::cout is in stdout's buffer
            // already: the C++ streams are kept in step with the C library's,
            // and nothing here turns that off. Flushing stdout flushes both.)
            // Text meant for standard output has been flushed and checked
            // by emit() already; do not report a failure there twice.
            if (e.stream() == Stream::Out) return e.emit();
            status = e.emit();
        }
    } catch (const std::exception& e) {
        report(program, e.what());
        status = 1;
    } catch (...) {
        report(program, "unexpected failure");
        status = 1;
    }
    if (status != 0 && std::ferror(stdout)) {
        // The failure reported is most likely that very write error (a
        // reader that went away): one message is enough, and the status
        // already says it failed.
        std::fflush(stdout);
        return status;
    }
    return flush_output(program, status);
}

int flush_output(std::string_view program, int status) noexcept {
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        report(program, std::string("write error: ") + (errno ? std::strerror(errno) : "output failed"));
        return 1;
    }
    return status;
}

std::vector<std::string> arguments(int argc, char** argv) {
    std::vector<std::string> out;
    for (int i = 1; i < argc; ++i) out.emplace_back(argv[i]);
    return out;
}

ConfigArgument take_config_argument(const std::vector<std::string>& args) {
    ConfigArgument out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--") {
            out.args.insert(out.args.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
            break;
        }
        if (a == "--config" && i + 1 < args.size()) {
            out.path = args[++i];
        } else if (a.rfind("--config=", 0) == 0) {
            out.path = a.substr(9);
        } else {
            out.args.push_back(a);
        }
    }
    return out;
}

std::string default_config_path(std::string_view program, const Environment& environment) {
    std::string base;
    if (auto* xdg = env_find(environment, "XDG_CONFIG_HOME"); xdg && !xdg->empty()) {
        base = *xdg;
    } else {
        std::string home;
        if (auto* h = env_find(environment, "HOME"); h && !h->empty()) {
            home = *h;
        } else if (std::optional<std::string> account = account_home(::getuid())) {
            home = std::move(*account);
        } else {
            home = "/";
        }
        base = join_path(home, ".config");
    }
    return join_path(join_path(base, program), "config.yml");
}

std::optional<std::string> account_home(unsigned uid, const std::string& passwd_file) {
    // Read through a descriptor, not a file stream: a stream would bring the
    // C++ locale machinery, and its relocated tables, into every program.
    // (Past the limit, or after a read error, what was read is searched.)
    constexpr std::size_t kLimit = std::size_t{64} << 20;
    const int fd = ::open(passwd_file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    const Util::FileDescriptor held(fd);
    std::string text;
    bool over = false;
    Util::read_all(fd, text, kLimit, over);
    // name:password:uid:gid:comment:home:shell
    const std::string id = std::to_string(uid);
    for (std::string_view rest = text; !rest.empty();) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        std::string_view fields[7];
        std::size_t n = 0;
        for (std::size_t from = 0; n < 7; ++n) {
            std::size_t colon = line.find(':', from);
            fields[n] = line.substr(from, colon == std::string_view::npos ? std::string_view::npos : colon - from);
            if (colon == std::string_view::npos) {
                ++n;
                break;
            }
            from = colon + 1;
        }
        if (n == 7 && fields[2] == id && !fields[5].empty()) return std::string(fields[5]);
    }
    return std::nullopt;
}

ConfigOptions configure(std::string_view program, std::string_view usage, const std::vector<std::string>& args,
                        const Environment& environment, const Warnings& warnings, std::string_view read_ahead_form) {
    ConfigArgument taken = take_config_argument(args);
    std::string path;
    if (taken.path) {
        if (!path_exists(*taken.path))
            throw ParleyExit(1, Stream::Err, as_line(std::string(program) + ": config file not found: " + *taken.path));
        path = *taken.path;
    } else {
        path = default_config_path(program, environment);
    }
    return parley_config(usage, taken.args, path, Util::to_upper_ascii(program), environment, warnings,
                         read_ahead_form);
}

ConfigOptions configure(std::string_view program, std::string_view usage, const std::vector<std::string>& args,
                        std::string_view read_ahead_form) {
    return configure(program, usage, args, environment_snapshot(Util::to_upper_ascii(program)), warn_on_stderr,
                     read_ahead_form);
}

}  // namespace Parley
