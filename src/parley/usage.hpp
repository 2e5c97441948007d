#pragma once
// Reading a usage text (its "usage:" and "options:" sections) and the
// option parse of one program start.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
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

// What a usage text gives before any command line is read: its usage
// section, the options its options sections list followed by those its
// patterns name without listing them, and its pattern. A leaf of the
// pattern may be the very object of such an unlisted option.
struct UsageGrammar {
    std::string usage;
    OptionList options;
    std::size_t listed = 0;  // how many of `options` the text lists
    std::shared_ptr<Required> pattern;
    // The pattern already has its "options" shortcuts filled with `options`
    // and is fixed (Pattern::fix), as a grammar read ahead has it: it
    // serves only command lines that name no option `options` lacks, and
    // matching one that does throws Outgrown.
    bool fixed = false;
    struct Outgrown {};
};

// Reads the grammar of `doc`, throwing as parley does for a malformed text.
UsageGrammar read_grammar(std::string_view doc);

// Fills every "options" shortcut of `pattern` with copies of the options
// the pattern does not name itself, then fixes it.
void fill_shortcuts_and_fix(Required& pattern, const OptionList& options);

// The text parley reads of a usage text: without its "[default: ...]"
// markers and terminal escapes; whether it had any such marker.
struct CleanedUsage {
    std::string text;
    bool has_defaults = false;
};
CleanedUsage clean_usage(std::string_view usage);

// A usage text's read-ahead form (read_ahead.hpp) read back.
struct ReadAheadUsage {
    UsageGrammar grammar;  // of the cleaned text
    bool has_defaults = false;
    std::optional<ValueMap> defaults;  // typed_defaults of the text, when known ahead
};
// The form read back when it was made from `usage` and reads back whole;
// nothing otherwise.
std::optional<ReadAheadUsage> read_back(std::string_view form, std::string_view usage);

// Parses argv against the usage text. Returns the map from leaf names
// ("--width", "-v", "<file>", commands) to values, in first-seen order.
// Throws ParleyLanguageError / std::runtime_error / std::out_of_range for a
// malformed usage text and ParleyExit when the command line does not fit.
ValueMap parley(std::string_view doc, const std::vector<std::string>& argv);
// The same, also handing out the option descriptions of the text as
// parse_defaults reads them (the caller need not read them again).
ValueMap parley(std::string_view doc, const std::vector<std::string>& argv, OptionList& described);
// The same with the grammar already read (matching uses it up).
ValueMap parley(UsageGrammar grammar, const std::vector<std::string>& argv, OptionList& described);

}  // namespace Parley
