#include "parley/regexes.hpp"

namespace Parley {

// Constructing a Util::Regex only stores the pattern; it compiles on first
// use, so these are safe to use from any function called after start-up.
const Util::Regex DEFAULT_MARKER(R"(\s*\[default:\s*([^\]]+)\])", Util::kCaseless);
const Util::Regex ANSI_ESCAPE(R"((?:\x1B[@-_]|[\x80-\x9F])[0-?]*[ -/]*[@-~])");
const Util::Regex INTEGER_VALUE(R"(^\d+$)");
const Util::Regex FLOAT_VALUE(R"(^\d+\.\d+$)");
const Util::Regex DOUBLE_QUOTED(R"(^".*"$)");
const Util::Regex SINGLE_QUOTED(R"(^'.*'$)");
const Util::Regex UNDERSCORES("_+");
const Util::Regex LEADING_DASHES("^-+");
const Util::Regex DASH("-");

}  // namespace Parley
