#include "parley/regexes.hpp"

namespace Parley {

// Constructing a Util::Regex only stores the pattern; it compiles on first
// use, so these are safe to use from any function called after start-up.
// They run a few times over short texts (the usage text, option values), so
// they are interpreted: making machine code for them cost every start of
// every program more than all their matches together.
const Util::Regex ANSI_ESCAPE(R"((?:\x1B[@-_]|[\x80-\x9F])[0-?]*[ -/]*[@-~])", Util::kNoJit);
const Util::Regex INTEGER_VALUE(R"(^\d+$)", Util::kNoJit);
const Util::Regex FLOAT_VALUE(R"(^\d+\.\d+$)", Util::kNoJit);
const Util::Regex DOUBLE_QUOTED(R"(^".*"$)", Util::kNoJit);
const Util::Regex SINGLE_QUOTED(R"(^'.*'$)", Util::kNoJit);
const Util::Regex UNDERSCORES("_+", Util::kNoJit);
const Util::Regex LEADING_DASHES("^-+", Util::kNoJit);
const Util::Regex DASH("-", Util::kNoJit);

}  // namespace Parley
