#pragma once
// The configuration merge: the parsed command line, typed defaults from the
// usage text, the YAML configuration file and the program's environment
// variables, kept apart and weighed per option by ConfigOptions::lookup.
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "parley/value.hpp"
#include "parley/yaml.hpp"

namespace Parley {

using Environment = std::vector<std::pair<std::string, std::string>>;
using ConfigMap = OrderedMap<Yaml::NodePtr>;
using EnvMap = OrderedMap<std::string>;

// Takes each warning of the merge, a whole line.
using Warnings = std::function<void(std::string_view line)>;
// Writes the line to standard error at once.
void warn_on_stderr(std::string_view line);

// What the configuration reads of the process environment, taken once, in
// its own order: HOME, XDG_CONFIG_HOME and the variables PREFIX_*.
Environment environment_snapshot(std::string_view prefix);

class ConfigOptions {
public:
    ValueMap args;                    // the parley result, keyed by leaf name
    ValueMap defaults;                // typed "[default: ...]" values, keyed "--long"
    std::optional<ConfigMap> config;  // top-level mapping of the file, keys as written
    EnvMap env;                       // "--name" -> text of PREFIX_NAME
    // Keys of the options the usage text describes as flags (no argument).
    // A flag's environment text is read as a boolean even when the command
    // line left the flag without a value.
    std::set<std::string> flags;

    // Effective value: command line, then environment, then configuration
    // file, then default; none when no source has the option.
    Value lookup(const std::string& key) const;

    // The --print-config dump: every option of args/defaults that has a
    // value, keyed as a configuration file is ("no_pager").
    std::string to_yaml() const;
};

// Runs the whole merge for one program start. Returns the options, or
// throws a final ParleyExit: status 0 with the help text or the dump on
// standard output, status 1 with the usage error or "Error: ..." on
// standard error. A configuration file that cannot be used only produces
// a warning on `warnings`. `read_ahead_form` is what read_ahead() made of
// the text when the program was built (read_ahead.hpp), or empty.
ConfigOptions parley_config(std::string_view usage, const std::vector<std::string>& args,
                            const std::string& config_path, std::string_view prefix, const Environment& environment,
                            const Warnings& warnings, std::string_view read_ahead_form = {});
// The same with the process environment and standard error.
ConfigOptions parley_config(std::string_view usage, const std::vector<std::string>& args,
                            const std::string& config_path, std::string_view prefix);

// The steps of the merge, exposed for tests.
ValueMap typed_defaults(std::string_view usage);
// The usage text without its "[default: ...]" markers (any letter case) and
// the white space before each.
std::string without_default_markers(std::string_view usage);
std::optional<ConfigMap> read_config_file(const std::string& path, const Warnings& warnings);
EnvMap environment_options(const Environment& environment, std::string_view prefix);

// Whether anything exists at a path (a missing entry or a missing
// directory on the way means no; other failures mean there is something
// that cannot be examined).
bool path_exists(const std::string& path);

// Largest configuration file that is read.
inline constexpr std::size_t kMaxConfigBytes = 16u << 20;

}  // namespace Parley
