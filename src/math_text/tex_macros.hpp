#pragma once
// The commands of a formula that stand for other TeX: user macros
// (\newcommand, \renewcommand, \providecommand, \def, \DeclareMathOperator),
// references to numbered equations (\ref, \eqref naming the \tag of a
// \label) and chemistry (\ce). Expanding them leaves the TeX the parser
// reads. Expansion is bounded in output, work and calls, so a macro that
// calls itself or doubles at every level ends in an Error, not a hang.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "math_text/tex_syntax.hpp"

namespace TexSyntax {

// Bounds of one expansion: tokens it may leave, tokens it may put back into
// the input (macro bodies with their arguments), and macro calls.
constexpr std::size_t MAX_EXPANDED_TOKENS = 64 * 1024;
constexpr std::size_t MAX_EXPANSION_WORK = 256 * 1024;
constexpr std::size_t MAX_MACRO_CALLS = 10000;
// Bounds of a table of macros, which a document keeps across its formulas:
// its size, and the calls and work of all expansions with it together (so
// that many small formulas cannot add up to what one may not do).
constexpr std::size_t MAX_MACROS = 4096;
constexpr std::size_t MAX_MACRO_TOKENS = 256 * 1024;
constexpr std::size_t MAX_TABLE_CALLS = 8 * MAX_MACRO_CALLS;
constexpr std::size_t MAX_TABLE_WORK = 8 * MAX_EXPANSION_WORK;

struct Macro {
    int params = 0;
    // The first parameter is optional ("[...]" at the call), with this default.
    std::optional<std::vector<Token>> default_first;
    std::vector<Token> body;
};

// User macros in force: the formula's own and, in a document, those of the
// formulas before it.
class MacroTable {
public:
    const Macro* find(const std::string& name) const;
    // Throws Error beyond MAX_MACROS or MAX_MACRO_TOKENS.
    void define(const std::string& name, Macro macro);
    bool empty() const { return macros_.empty(); }
    // Counts macro calls and tokens put back; throws Error beyond
    // MAX_TABLE_CALLS or MAX_TABLE_WORK.
    void charge(std::size_t calls, std::size_t work);

private:
    std::unordered_map<std::string, Macro> macros_;
    std::size_t tokens_ = 0;
    std::size_t calls_ = 0, work_ = 0;
};

// Equation labels (as written) and the tag they name, as its tokens. The
// labels of one row share its tag rather than each holding a copy, so many
// labels on a long tag cost no more than the formula that writes them.
using Labels = std::unordered_map<std::string, std::shared_ptr<const std::vector<Token>>>;

struct ExpandOptions {
    bool chemistry = true;            // \ce becomes the formula it writes
    // \ref and \eqref resolved, none: kept. The tags they print count as
    // work put back, against the bounds of the expansion and of the table.
    const Labels* labels = nullptr;
};

// The tokens (ending with End) with the definitions entered into `macros`
// and removed, and the macros, chemistry and references asked for
// expanded. Throws Error for malformed definitions, calls without their
// arguments and expansions beyond the bounds. `changed`, when given, tells
// whether anything was defined or expanded.
std::vector<Token> expand(std::vector<Token> tokens, MacroTable& macros, const ExpandOptions& options,
                          bool* changed = nullptr);

// Whether expand() acts on the command `name`: a definition, a macro of
// `macros`, or chemistry and references where `options` ask for them. Tokens
// without such a command come out of expand() as they went in.
bool expands(const std::string& name, const MacroTable& macros, const ExpandOptions& options);

// Whether TeX source holds anything that expand would change: a
// definition, a macro of the table, or what the options ask to expand.
bool needs_expansion(std::string_view tex, const MacroTable& macros, const ExpandOptions& options);

// The same on TeX source: the source itself when nothing changed, else the
// expanded tokens written back as source.
std::string expand_source(std::string_view tex, MacroTable& macros, const ExpandOptions& options);

// TeX source that tokenizes back to `tokens` (white space aside).
std::string to_source(const std::vector<Token>& tokens);

// Enters the labels of a formula: a \label names the \tag of its row of an
// environment, else the tag of the whole formula (one outside environments
// in a formula of one row). Labels without a tag are left out.
void collect_labels(std::string_view tex, Labels& labels);

// The TeX of a chemical formula or equation written as \ce takes it:
// element symbols, counts as subscripts, charges, states such as (aq),
// coefficients, bonds, hydrate dots, "+" and reaction arrows with optional
// labels. Throws Error for anything else.
std::string chemistry_to_tex(std::string_view ce);

}  // namespace TexSyntax
