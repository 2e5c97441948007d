#pragma once
// A usage text read when its program is built instead of at every start.
// What configure() works out from the text alone (the grammar parley
// matches command lines with, the typed defaults) is written in a compact
// form that parley-snapshot puts into the program; configure() takes the
// form next to the text and reads the text itself whenever the form was
// made from another text or does not read back whole, so a form can only
// ever save time.
#include <string>
#include <string_view>

namespace Parley {

// The read-ahead form of `usage`. Throws as a start-up with the text would
// (ParleyLanguageError, std::runtime_error, ...) when the text is malformed.
std::string read_ahead(std::string_view usage);

}  // namespace Parley
