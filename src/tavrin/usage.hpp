/*
 * Defines tavrin's usage text as a single inline constexpr string view, so every file that
 * includes this header shares one constant.
 */
#pragma once
// tavrin's usage text: its help screen, and the grammar its command line is
// parsed with (handed to Parley). It does not end with a line break.
// data/parley/tavrin.usage holds the same text for parley-probe.
#include <string_view>

namespace Tavrin {

// The raw literal with the delimiter "usage" lets the text hold quotes, parentheses and
// backslash-free paths, such as "theme: monokai" and "(0 to disable, ...)", exactly as written and
// with no escapes; the text ends only at the closing )usage" sequence.
inline constexpr std::string_view USAGE =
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

}  // namespace Tavrin
