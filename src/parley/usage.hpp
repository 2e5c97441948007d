#pragma once
// Reading a usage text (its "usage:" and "options:" sections) and the
// option parse of one program start.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "parley/pattern.hpp"
#include "parley/value.hpp"

namespace Parley {

// The sections that contain `name` ("usage:" or "options:"), stripped, in
// text order. A section is its heading line plus the directly following
// lines that begin with a space or a tab.
std::vector<std::string> parse_section(std::string_view name, std::string_view source);

// Calls `each` with the text of every option description of every options
// section, in text order.
void for_each_option_text(std::string_view doc, const std::function<void(std::string_view)>& each);

// Every option description of every options section, in text order.
OptionList parse_defaults(std::string_view doc);

// The pattern source of a usage section: "(a b) | (c)".
std::string formal_usage(std::string_view section);

// Parses argv against the usage text. Returns the map from leaf names
// ("--width", "-v", "<file>", commands) to values, in first-seen order.
// Throws ParleyLanguageError / std::runtime_error / std::out_of_range for a
// malformed usage text and ParleyExit when the command line does not fit.
ValueMap parley(std::string_view doc, const std::vector<std::string>& argv);
// The same, also handing out the option descriptions of the text as
// parse_defaults reads them (the caller need not read them again).
ValueMap parley(std::string_view doc, const std::vector<std::string>& argv, OptionList& described);

}  // namespace Parley
