#pragma once
// tavrin's top level: options, colour decision, input, wrap width, render,
// then standard output or the pager.
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "parley/cli_error.hpp"

namespace Tavrin {

inline constexpr std::string_view VERSION = "0.17.0";

// The whole run, for the process arguments without the program name.
// Returns the exit status when it stops early (--version, a wrong width);
// throws for the errors that end with "tavrin: <message>" (see
// Parley::run_main). Once the document is written it ends the process
// itself, with the status Parley::run_main would give.
int main(const std::vector<std::string>& args);

// "--width" text as a non-negative 32-bit integer (blanks around it and one
// sign allowed); none when it is not one.
std::optional<std::int32_t> parse_width(std::string_view text);

}  // namespace Tavrin
