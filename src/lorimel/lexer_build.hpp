#pragma once
// Building a lexer's rules and states from a definition: shared by the XML
// and the compact readers, and private to lorimel.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lorimel/lexer.hpp"

namespace Lorimel::detail {

// Decimal numbers of a definition (blanks around them ignored); throw Error
// "Invalid Int32: ..." or "Invalid Float64: ..." with the text quoted.
std::int32_t parse_int32(const std::string& s);
double parse_float64(const std::string& s);

// A rule matching `pattern`, with what its pattern tells before it is
// compiled (prefix, first bytes, word lists and the like) and the
// emission plan of its actions.
Rule pattern_rule(std::string_view pattern, const LexerConfig& config, std::vector<Action> actions);

// Includes and pushes of the definition's own states are found once, not by
// name every time a rule is tried; then each state's rules are flattened.
void link_states(const std::vector<std::shared_ptr<State>>& built, const StateMap& states, bool caseless);

}  // namespace Lorimel::detail
