#pragma once
// The usage texts of the two command-line programs: their help screens, and
// the grammar their command lines are parsed with. Neither ends with a line
// break. data/parley/*.usage hold the same texts for parley-probe.
#include <string_view>

namespace Parley {

inline constexpr std::string_view tavrin_usage =
    R"usage(Tavrin - A tool to render markdown to the terminal

Usage:
  tavrin <file> [--theme <theme>][--code-theme <code-theme>][--links][--color][--width <width>][--hyphenate][--language <language>][--images|--no-images][--no-links][--no-pager]
  tavrin -h | --help
  tavrin --version

Options:
  -h --help                  Show this screen.
  -t <theme>, --theme <theme>  Theme to use for coloring output
  --code-theme <code-theme>  Theme to use for coloring code blocks
  --version                  Show version.
  -l, --links                Force html-like links
  --no-links                 Never emit html-like links
  -c, --color                Force color output even when piping
  -w <width>, --width <width>  Maximum line width for text wrapping (0 to disable, auto-detects if not specified)
  --hyphenate                Break long words at syllable boundaries when wrapping
  --language <language>      Hyphenation language: en or es [default: en]
  --images                   Force images where the terminal can show them
  --no-images                Never draw images; show placeholders instead
  --no-pager                 Never pipe output to $PAGER
  --config <path>            Read options from this YAML file instead of
                             ~/.config/tavrin/config.yml

If you use "-" as the file argument, tavrin will read from stdin.

Options can also be set in ~/.config/tavrin/config.yml (keys are the
long option names, e.g. "theme: monokai") or through TAVRIN_*
environment variables (e.g. TAVRIN_WIDTH). Command line options win
over environment variables, which win over the config file. Run with
--print-config to dump the effective configuration as YAML.)usage";

inline constexpr std::string_view ombrel_usage =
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

}  // namespace Parley
