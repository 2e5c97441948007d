#pragma once
// Inline TeX math as one line of Unicode text: a fixed sequence of textual
// rules over a table of command names. It never fails: text that no rule
// matches passes through unchanged.
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Util {
class Regex;
class Match;
}  // namespace Util

namespace MathRender {

// Command (backslash and name, or backslash and one character) -> its text.
// Escaped characters map to entity forms that the last step decodes, so the
// rules in between cannot mistake them for syntax. A constant table: no run
// builds it at start.
extern const std::span<const std::pair<std::string_view, std::string_view>> LATEX_SYMBOLS;
// Character -> its superscript or subscript form.
extern const std::span<const std::pair<char32_t, std::string_view>> SUPERSCRIPTS;
extern const std::span<const std::pair<char32_t, std::string_view>> SUBSCRIPTS;

// A backslash followed by any command name of LATEX_SYMBOLS, longest names
// first and with no boundary after the name; built on first use.
const Util::Regex& commands_regex();

std::string latex_to_text(std::string_view tex);

// An HTML approximation of a formula given as plain TeX: known commands as
// characters or entities, simple fractions with a slash, super- and
// subscripts as <sup> and <sub>. Every "&", "<" and ">" of the formula
// itself is escaped, so no markup of the formula reaches the document.
std::string latex_to_html(std::string_view tex);

// Commands that only name or dress their content, written as that content
// before the symbol table is applied: \operatorname{Ent} and \mathcal{Y}
// (and the other font and text commands) become Ent and Y, operator names
// such as \log, \max or \inf become log, max, inf, and \hat{y} or \vec{v}
// the letter with its combining accent. Left alone, the symbol
// table would cut \inf into "\in" and "f", and the dropped braces would
// leave "\mathcalY", neither text nor TeX.
std::string unwrap_named_commands(std::string_view tex);

// The structural rules every one-line form of a formula shares, applied after
// its commands are replaced: environments and \left/\right dropped,
// \frac{a}{b} written a/b, each script (`^{..}`, `^x`, `_{..}`, `_x`) given
// to `script` (its content, the script as written, and true for a
// superscript), and the braces left over dropped.
using ScriptForm = std::function<std::string(std::string_view content, std::string_view written, bool superscript)>;
std::string apply_structure_rules(std::string_view tex, const ScriptForm& script);

// The script form of a group: one character that has a form; or up to four
// characters, each replaced where it has a form. None otherwise.
std::optional<std::string> superscript(std::string_view group);
std::optional<std::string> subscript(std::string_view group);

}  // namespace MathRender
