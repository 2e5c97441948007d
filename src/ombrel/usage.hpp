#pragma once
// ombrel's usage text: its help screen, and the grammar its command line is
// parsed with (handed to Parley). It does not end with a line break.
// data/parley/ombrel.usage holds the same text for parley-probe.
#include <string_view>

namespace Ombrel {

inline constexpr std::string_view USAGE =
    R"usage(Ombrel - A tool to render markdown to markdown

Usage:
  ombrel <file>
  ombrel -h | --help
  ombrel --version

Options:
  -h --help                  Show this screen.
  --version                  Show version.
  --config <path>            Read options from this YAML file instead of
                             ~/.config/ombrel/config.yml

If you use "-" as the file argument, ombrel will read from stdin.

Options can also be set in ~/.config/ombrel/config.yml or through
OMBREL_* environment variables. Command line options win over
environment variables, which win over the config file. Run with
--print-config to dump the effective configuration as YAML.)usage";

}  // namespace Ombrel
