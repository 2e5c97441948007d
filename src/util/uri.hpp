#pragma once
// URI references: scheme detection and resolution of a relative reference
// against a base URI (the generic syntax of RFC 3986, no normalisation
// beyond the removal of dot segments).
#include <string>
#include <string_view>

namespace Util {

// True when `s` starts with a scheme: a letter, then letters, digits, "+",
// "-" or ".", then ":".
bool has_uri_scheme(std::string_view s);

// `reference` resolved against `base`. A reference with a scheme comes back
// with its dot segments removed; anything is accepted (no failure).
std::string resolve_uri_reference(std::string_view base, std::string_view reference);

}  // namespace Util
