#include "parley/config.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "parley/errors.hpp"
#include "parley/regexes.hpp"
#include "parley/usage.hpp"
#include "util/regex.hpp"
#include "util/strings.hpp"

extern char** environ;

namespace Parley {

namespace {

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// A value the command line counts as given.
bool is_set(const Value& v) {
    if (is_none(v)) return false;
    if (auto* b = std::get_if<bool>(&v)) return *b;
    if (auto* i = std::get_if<std::int32_t>(&v)) return *i != 0;
    if (auto* l = std::get_if<StringList>(&v)) return !l->empty();
    return true;
}

bool is_true(const Value* v) {
    auto* b = v ? std::get_if<bool>(v) : nullptr;
    return b && *b;
}

// A flag's environment text: the usual spellings of on and off (any letter
// case, surrounding blanks ignored, empty meaning off); other text is kept.
Value flag_from_text(const std::string& s) {
    std::string d = Util::to_lower_ascii(Util::trim_ascii(s));
    if (d == "true" || d == "yes" || d == "1" || d == "on") return Value{true};
    if (d == "false" || d == "no" || d == "0" || d == "off" || d.empty()) return Value{false};
    return str_value(s);
}

// A decimal integer with an optional sign and blanks around it, when it
// fits 32 bits.
std::optional<std::int32_t> decimal_int32(std::string_view s) {
    std::string_view t = Util::trim_ascii(s);
    bool negative = false;
    if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
        negative = t[0] == '-';
        t.remove_prefix(1);
    }
    if (t.empty() || t.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    std::int64_t n = 0;
    for (char c : t) {
        n = n * 10 + (c - '0');
        if (n > std::int64_t{1} << 32) return std::nullopt;
    }
    if (negative) n = -n;
    if (n < std::numeric_limits<std::int32_t>::min() || n > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(n);
}

Value env_value(const std::string& s, const Value& kind, bool flag) {
    if (std::holds_alternative<std::int32_t>(kind)) {
        if (auto n = decimal_int32(s)) return Value{*n};
        return str_value(s);
    }
    if (std::holds_alternative<bool>(kind)) return flag_from_text(s);
    if (std::holds_alternative<StringList>(kind)) {
        StringList out;
        for (auto piece : Util::split(s, ','))
            if (auto p = Util::strip(piece); !p.empty()) out.emplace_back(p);
        return out;
    }
    return flag ? flag_from_text(s) : str_value(s);
}

Value config_value(const Yaml::Node& node) {
    using K = Yaml::Node::Kind;
    switch (node.kind) {
        case K::String:
            return str_value(node.text);
        case K::Int:
            if (node.integer >= std::numeric_limits<std::int32_t>::min() &&
                node.integer <= std::numeric_limits<std::int32_t>::max())
                return Value{static_cast<std::int32_t>(node.integer)};
            return Value{node.integer};
        case K::Float:
            return Value{node.number};
        case K::Bool:
            return Value{node.boolean};
        case K::Sequence: {
            StringList out;
            for (auto& item : node.items) out.push_back(item->kind == K::String ? item->text : Yaml::text_form(*item));
            return out;
        }
        default:
            return str_value(Yaml::text_form(node));
    }
}

const char* kind_name(Yaml::Node::Kind k) {
    using K = Yaml::Node::Kind;
    switch (k) {
        case K::Null:
            return "null";
        case K::Bool:
            return "a boolean";
        case K::Int:
            return "an integer";
        case K::Float:
            return "a float";
        case K::String:
            return "a string";
        case K::Timestamp:
            return "a timestamp";
        case K::Sequence:
            return "a sequence";
        case K::Mapping:
            return "a mapping";
    }
    return "unknown";
}

struct Fd {
    int fd;
    explicit Fd(int descriptor) : fd(descriptor) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

std::runtime_error system_error(const char* what) {
    return std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

// Reads a regular file whole. Anything else (a directory, a FIFO, a device)
// is refused before a single byte is read, so reading can neither block
// nor run forever; the non-blocking open keeps a FIFO from blocking too.
std::string read_regular_file(const std::string& path) {
    Fd f(::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (f.fd < 0) throw system_error("cannot open");
    struct stat st {};
    if (::fstat(f.fd, &st) != 0) throw system_error("cannot examine");
    if (!S_ISREG(st.st_mode)) throw std::runtime_error("not a regular file");
    if (static_cast<std::uint64_t>(st.st_size) > kMaxConfigBytes)
        throw std::runtime_error("file too large (more than " + std::to_string(kMaxConfigBytes) + " bytes)");
    int flags = ::fcntl(f.fd, F_GETFL);
    if (flags >= 0) ::fcntl(f.fd, F_SETFL, flags & ~O_NONBLOCK);
    std::string text;
    char buf[65536];
    while (true) {
        ssize_t n = ::read(f.fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw system_error("cannot read");
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
        if (text.size() > kMaxConfigBytes)
            throw std::runtime_error("file too large (more than " + std::to_string(kMaxConfigBytes) + " bytes)");
    }
    return text;
}

std::string dump_key(const std::string& key) { return DASH.replace(LEADING_DASHES.replace(key, "", false), "_"); }

}  // namespace

void warn_on_stderr(std::string_view line) {
    // Through the C library's stream rather than std::cerr: the C++ standard
    // streams, once set up, cost a program's start a dozen fresh pages.
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

Environment environment_snapshot(std::string_view prefix) {
    // Only what the configuration reads is copied: a copy of every variable
    // was most of a program's allocations at start.
    auto wanted = [&](std::string_view name) {
        return name == "HOME" || name == "XDG_CONFIG_HOME" ||
               (name.size() > prefix.size() && name.starts_with(prefix) && name[prefix.size()] == '_');
    };
    Environment out;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        const std::size_t eq = entry.find('=');
        const std::string_view name = entry.substr(0, eq);
        if (!wanted(name)) continue;
        out.emplace_back(std::string(name), eq == std::string_view::npos ? std::string() : std::string(entry.substr(eq + 1)));
    }
    return out;
}

bool path_exists(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return true;
    return errno != ENOENT && errno != ENOTDIR;
}

// ---- lookup and dump -----------------------------------------------------------

Value ConfigOptions::lookup(const std::string& key) const {
    const Value* given = args.find(key);
    if (given && is_set(*given)) return *given;

    std::string env_key = starts_with(key, "--") ? key : "--" + LEADING_DASHES.replace(key, "", false);
    if (const std::string* text = env.find(env_key))
        return env_value(*text, given ? *given : Value{}, flags.count(key) != 0);

    if (config) {
        std::string bare = LEADING_DASHES.replace(key, "", false);
        std::string underscored = DASH.replace(bare, "_");
        std::vector<std::string> candidates{key};
        for (auto* c : {&bare, &underscored})
            if (std::find(candidates.begin(), candidates.end(), *c) == candidates.end()) candidates.push_back(*c);
        for (auto& c : candidates)
            if (const Yaml::NodePtr* node = config->find(c)) return config_value(**node);
    }
    if (const Value* d = defaults.find(key)) return *d;
    return {};
}

std::string ConfigOptions::to_yaml() const {
    std::vector<std::string> keys;
    std::set<std::string> seen;
    for (auto* map : {&args, &defaults})
        for (auto& [key, value] : *map)
            if (seen.insert(key).second) keys.push_back(key);
    ValueMap table;
    for (auto& key : keys) {
        if (key.empty() || key[0] != '-') continue;
        Value v = lookup(key);
        if (is_none(v)) continue;
        table.set(dump_key(key), std::move(v));
    }
    return Yaml::dump_mapping(table);
}

// ---- the sources ---------------------------------------------------------------

namespace {

// Whether the text could begin with a digit (\d, of any script): the number
// patterns are compiled, at a program's start, only for a default that may
// be a number, not for the usual words.
bool may_open_with_digit(std::string_view text) {
    return !text.empty() && ((text[0] >= '0' && text[0] <= '9') || static_cast<unsigned char>(text[0]) >= 0x80);
}

}  // namespace

ValueMap typed_defaults(std::string_view usage) {
    ValueMap out;
    for_each_option_text(usage, [&](std::string_view description) {
        // A description without a bracket gives no default, and one with the
        // gap between names and text parses without fault: such an option
        // adds nothing here, and is not parsed again.
        if (description.find('[') == std::string_view::npos &&
            Util::strip(description).find("  ") != std::string_view::npos)
            return;
        const OptionPtr o = Option::parse(description);
        const auto* text = std::get_if<std::string>(&o->value);
        if (!o->long_name || o->argcount != 1 || !text) return;
        const std::string& t = *text;
        const std::string d = Util::to_lower_ascii(t);
        const std::string& key = *o->long_name;
        if (d == "true" || d == "yes") {
            out.set(key, Value{true});
        } else if (d == "false" || d == "no") {
            // an explicit "off" default stores nothing
        } else if (may_open_with_digit(d) && INTEGER_VALUE.contains(d)) {
            std::int64_t n = 0;
            auto res = std::from_chars(t.data(), t.data() + t.size(), n);
            if (res.ec != std::errc{} || res.ptr != t.data() + t.size())
                throw std::runtime_error("Invalid Int64: \"" + t + "\"");
            if (n >= std::numeric_limits<std::int32_t>::min() && n <= std::numeric_limits<std::int32_t>::max())
                out.set(key, Value{static_cast<std::int32_t>(n)});
            else
                out.set(key, Value{n});
        } else if (may_open_with_digit(d) && FLOAT_VALUE.contains(d)) {
            double x = 0;
            auto res = std::from_chars(t.data(), t.data() + t.size(), x);
            if (res.ec != std::errc{} || res.ptr != t.data() + t.size())
                throw std::runtime_error("Invalid Float64: \"" + t + "\"");
            out.set(key, Value{x});
        } else if ((d.starts_with('"') && DOUBLE_QUOTED.contains(d)) || (d.starts_with('\'') && SINGLE_QUOTED.contains(d))) {
            out.set(key, str_value(t.substr(1, t.size() - 2)));
        } else {
            out.set(key, str_value(t));
        }
    });
    return out;
}

std::optional<ConfigMap> read_config_file(const std::string& path, const Warnings& warnings) {
    if (!path_exists(path)) return std::nullopt;
    try {
        Yaml::NodePtr doc = Yaml::load_first_document(read_regular_file(path));
        if (doc->kind != Yaml::Node::Kind::Mapping)
            throw std::runtime_error(std::string("the document is not a mapping (it is ") + kind_name(doc->kind) + ")");
        ConfigMap map;
        for (auto& [key, value] : doc->entries) {
            if (key->kind != Yaml::Node::Kind::String)
                throw std::runtime_error(std::string("a key is not a string (") + kind_name(key->kind) + " " +
                                         Yaml::text_form(*key) + ")");
            map.set(key->text, value);
        }
        return map;
    } catch (const std::exception& e) {
        warnings(as_line("parley-config: warning: ignoring config file " + path + ": " + e.what()));
        return std::nullopt;
    }
}

EnvMap environment_options(const Environment& environment, std::string_view prefix) {
    const std::string want = std::string(prefix) + "_";
    EnvMap out;
    for (auto& [name, value] : environment) {
        if (!starts_with(name, want)) continue;
        std::string rest = Util::to_lower_ascii(std::string_view(name).substr(want.size()));
        out.set("--" + UNDERSCORES.replace(rest, "-"), value);
    }
    return out;
}

std::string without_default_markers(std::string_view usage) {
    // Found by hand rather than by a pattern: every start of every program
    // cleans its usage text, and a pattern that may begin with white space
    // is tried at every blank of the text's aligned columns.
    constexpr std::string_view kMarker = "[default:";
    std::string out;
    out.reserve(usage.size());
    std::size_t kept = 0;  // usage[kept..] is not yet copied
    for (std::size_t at = 0; at + kMarker.size() <= usage.size(); ++at) {
        at = usage.find('[', at);
        if (at == std::string_view::npos || at + kMarker.size() > usage.size()) break;
        if (!Util::iequals_ascii(usage.substr(at, kMarker.size()), kMarker)) continue;
        // A value of at least one character up to the closing bracket.
        const std::size_t value = at + kMarker.size();
        const std::size_t close = usage.find(']', value);
        if (close == std::string_view::npos) break;  // no later marker closes either
        if (close == value) continue;
        // The blanks before the marker go with it, back to the end of the
        // previous one.
        const std::size_t from = kept + Util::rstrip(usage.substr(kept, at - kept)).size();
        out.append(usage.substr(kept, from - kept));
        kept = close + 1;
        at = close;
    }
    out.append(usage.substr(kept));
    return out;
}

// ---- the merge -----------------------------------------------------------------

namespace {

// Whether `text` holds an escape or a C1 control (U+0080 to U+009F), with
// which every terminal escape sequence starts: usage texts seldom do, and
// the pattern that removes the sequences need not then read them.
bool may_hold_escapes(std::string_view text) {
    // Looked for with memchr: the text is read at every start.
    if (text.find('\x1b') != std::string_view::npos) return true;
    for (std::size_t at = text.find('\xc2'); at != std::string_view::npos; at = text.find('\xc2', at + 1)) {
        if (at + 1 >= text.size()) break;
        const auto next = static_cast<unsigned char>(text[at + 1]);
        if (next >= 0x80 && next <= 0x9F) return true;
    }
    return false;
}

}  // namespace

CleanedUsage clean_usage(std::string_view usage) {
    CleanedUsage out{without_default_markers(usage), false};
    // Every "[default: ...]" that gives an option its default is one of the
    // markers taken out: a text that loses none has no defaults to read.
    out.has_defaults = out.text.size() != usage.size();
    if (may_hold_escapes(out.text)) out.text = ANSI_ESCAPE.replace(out.text, "");
    return out;
}

ConfigOptions parley_config(std::string_view usage, const std::vector<std::string>& args,
                            const std::string& config_path, std::string_view prefix, const Environment& environment,
                            const Warnings& warnings, std::string_view read_ahead_form) {
    const std::string original(usage);
    std::optional<ReadAheadUsage> ahead = read_back(read_ahead_form, usage);

    std::vector<std::string> argv = args;
    bool print = false;
    auto end = std::find(argv.begin(), argv.end(), "--");
    if (auto it = std::find(argv.begin(), end, "--print-config"); it != end) {
        argv.erase(it);
        print = true;
    }

    try {
        OptionList described;
        bool has_defaults = false;
        ValueMap result;
        if (ahead) {
            try {
                has_defaults = ahead->has_defaults;
                result = parley(std::move(ahead->grammar), argv, described);
            } catch (const UsageGrammar::Outgrown&) {
                ahead.reset();
            }
        }
        if (!ahead) {
            CleanedUsage cleaned = clean_usage(original);
            has_defaults = cleaned.has_defaults;
            result = parley(cleaned.text, argv, described);
        }
        if (is_true(result.find("--help")) || is_true(result.find("-h")))
            throw ParleyExit(0, Stream::Out, as_line(original));

        ConfigOptions options;
        options.args = std::move(result);
        if (has_defaults) options.defaults = ahead && ahead->defaults ? std::move(*ahead->defaults) : typed_defaults(original);
        options.config = read_config_file(config_path, warnings);
        options.env = environment_options(environment, prefix);
        for (auto& o : described)
            if (o->argcount == 0) options.flags.insert(o->name.value_or(""));

        if (print) throw ParleyExit(0, Stream::Out, as_line(options.to_yaml()));
        return options;
    } catch (const ParleyExit& e) {
        if (e.is_final()) throw;
        std::string text;
        if (*e.what()) text += as_line(e.what());
        if (!ParleyExit::usage.empty()) text += as_line(ParleyExit::usage);
        throw ParleyExit(1, Stream::Err, text, e.what());
    } catch (const std::exception& e) {
        throw ParleyExit(1, Stream::Err, as_line(std::string("Error: ") + e.what()), e.what());
    }
}

ConfigOptions parley_config(std::string_view usage, const std::vector<std::string>& args,
                            const std::string& config_path, std::string_view prefix) {
    return parley_config(usage, args, config_path, prefix, environment_snapshot(prefix), warn_on_stderr, {});
}

}  // namespace Parley
