#pragma once
// The regular expressions of the configuration merge, compiled on first use
// and kept for the life of the process.
#include "util/regex.hpp"

namespace Parley {

// Terminal escape sequences, removed from the usage text before parsing.
extern const Util::Regex ANSI_ESCAPE;
// Typing of default texts.
extern const Util::Regex INTEGER_VALUE;
extern const Util::Regex FLOAT_VALUE;
extern const Util::Regex DOUBLE_QUOTED;
extern const Util::Regex SINGLE_QUOTED;
// Runs of "_" in environment variable names, which become one "-".
extern const Util::Regex UNDERSCORES;
// Turning option keys into configuration-file keys ("--no-pager" -> "no_pager").
extern const Util::Regex LEADING_DASHES;
extern const Util::Regex DASH;

}  // namespace Parley
