#pragma once
// The vocabulary of TeX math shared by both layouts of a formula (lines of
// terminal text and typeset vector output): the tokenizer and the tables of
// symbols, big operators, operator names and negated relations with their
// atom classes.
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace TexSyntax {

// Input that is not TeX math this system understands.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Param is "#", which only macro definitions use.
enum class Tok { Char, Command, Open, Close, Sup, Sub, Amp, Tilde, Space, Param, End };

struct Token {
    Token(Tok t, char32_t c = 0, std::string n = {}) : type(t), ch(c), name(std::move(n)) {}
    Tok type;
    char32_t ch = 0;          // Char
    std::string name;         // Command: letters, or one character
    std::size_t partner = 0;  // matching closer of a paired bracket, 0 if none
};

bool is_ascii_letter(char32_t c);

// Whether `s` holds the command `name` (letters) at byte `at`, and not a
// longer one that begins with it.
bool command_at(std::string_view s, std::size_t at, std::string_view name);

// Tokens of a formula, ending with one End token; runs of white space are
// one Space token and comments are dropped. Throws Error on characters that
// have no place in math.
std::vector<Token> tokenize(std::string_view tex);

// \left, \right, \middle and the \big family: commands followed by a
// delimiter.
bool is_delimiter_command(const std::string& name);

// Sets the partner of every "(", "[" and "\{" to its closer inside the same
// group, cell or \left...\right, so a bracketed group can grow with its
// content in layouts that want that; brackets without a partner ("[0, 1)")
// stay plain characters.
void pair_brackets(std::vector<Token>& tokens);

// Atom classes; Skip marks explicit spaces, which take no class spacing.
enum class Cls { Ord, Op, Bin, Rel, Open, Close, Punct, Skip };

struct Symbol {
    const char* text;  // UTF-8
    Cls cls;
};

// The symbol a command names (without its backslash), if any. Its text
// lives as long as the program.
std::optional<Symbol> find_symbol(std::string_view name);

// Class of a character typed directly.
Cls char_class(char32_t c);

struct BigOp {
    std::string_view name;              // the command, without its backslash
    const char* text;                   // in text style and smaller
    std::array<const char*, 3> tall{};  // rows of a text drawing in display style (none: null)
    int baseline = 0;                   // baseline row of the tall drawing
    bool limits = false;                // limits above and below in display style
};

// The big operators, a constant table read in place.
std::span<const BigOp> big_ops();
const BigOp* find_big_op(std::string_view name);

// Operator names: their text, and limits in display style.
struct OperatorName {
    std::string_view name;
    const char* text;
    bool limits;
};
const OperatorName* find_operator_name(std::string_view name);

// \not before a relation: the token (character or command name) -> the
// negated relation; null when it has none.
const char* find_negation(std::string_view relation);

}  // namespace TexSyntax
