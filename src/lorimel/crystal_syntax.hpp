#pragma once
// A lexer of Crystal source that keeps every byte: whitespace, newlines and
// comments are tokens too, so the tokens' texts joined give the source back.
// Delimited literals (strings, regular expressions, commands, quoted
// symbols, heredocs, word arrays) come as a start token, content pieces,
// interpolations and an end token. One pass, no backtracking: each byte is
// looked at a bounded number of times, whatever the input.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "lorimel/lexer.hpp"

namespace Lorimel::Crystal {

// Source that is not lexically valid Crystal (a literal left open, a
// character no token starts with). The caller falls back to another lexer.
class SyntaxError : public Error {
public:
    using Error::Error;
};

enum class Kind {
    Eof,
    Space,  // a run of blanks, or a backslash line continuation
    Newline,
    Comment,
    Identifier,
    Keyword,  // an identifier that is a keyword; `keyword` says which
    Constant,
    InstanceVar,
    ClassVar,
    GlobalVar,
    MatchData,  // $1, $2, ...
    Char,
    Symbol,
    Number,
    Underscore,
    PseudoConstant,  // __FILE__, __LINE__, __DIR__, __END_LINE__
    MacroVar,        // %name in macro code
    MacroPiece,      // "@" glued to a macro expression, as in @{{name}}
    Operator,        // operators and punctuation
    LiteralStart,
    Content,
    InterpolationStart,
    InterpolationEnd,
    LiteralEnd,
    ArraySpace,  // blanks between the words of a word array
    ArrayWord,
};

// The name of a kind, for messages.
const char* kind_name(Kind kind);

enum class LiteralKind { String, Regex, Command, Symbol, Heredoc, StringArray, SymbolArray };

struct SyntaxToken {
    Kind kind = Kind::Eof;
    std::string_view text;
    LiteralKind literal = LiteralKind::String;  // LiteralStart only
};

// How the next "/" or "%" reads, decided by the caller from the tokens
// before it.
enum class SlashMode {
    Division,           // an operator
    Regex,              // a value is expected: a literal starts
    RegexUnlessSpaced,  // after a name and a blank: a literal starts unless
                        // the "/" is followed by a blank (a / b)
};

struct Hints {
    SlashMode slash = SlashMode::Division;
    // Just after the keyword def: "/", "//", "%" and "`" are method names.
    bool after_def = false;
};

class SyntaxLexer {
public:
    // Literals and interpolations open at once; beyond it the lexer fails
    // with Error("Crystal source nested too deeply").
    static constexpr std::size_t kMaxNesting = 256;

    // `text` must be valid UTF-8 and outlive the lexer.
    explicit SyntaxLexer(std::string_view text);
    // The next token; Eof at the end and for every call after it. Throws
    // SyntaxError, or Error for an unterminated heredoc or too deep nesting.
    SyntaxToken next(const Hints& hints);

private:
    struct Heredoc {
        std::string_view id;
        bool raw = false;
    };
    enum class FrameType { Code, Literal, HeredocQueue };
    struct Frame {
        FrameType type = FrameType::Code;
        // Code: open braces since the frame began; an interpolation ends at
        // a "}" when none is open.
        std::size_t braces = 0;
        bool interpolation = false;
        // Literal
        LiteralKind kind = LiteralKind::String;
        char open = 0, close = 0;  // close == open: no nesting
        std::size_t nesting = 0;
        bool interpolates = false;
        bool escapes = false;
        Heredoc heredoc;
        bool at_line_start = false;
        // HeredocQueue: the heredocs whose bodies follow the newline just
        // read, and the next one to read.
        std::vector<Heredoc> queue;
        std::size_t index = 0;
    };

    SyntaxToken code_token(Frame& frame, const Hints& hints);
    SyntaxToken literal_token(Frame& frame);
    SyntaxToken array_token(Frame& frame);
    SyntaxToken queue_token(Frame& frame);
    SyntaxToken heredoc_end(Frame& frame);

    void push(Frame frame);
    SyntaxToken take(Kind kind, std::size_t length);
    SyntaxToken start_literal(std::size_t length, LiteralKind kind, char close, bool interpolates);
    SyntaxToken number();
    SyntaxToken word();
    SyntaxToken symbol_or_colon();
    SyntaxToken char_literal();
    std::size_t heredoc_start_length(bool& raw, std::string_view& id) const;
    std::size_t operator_length() const;
    std::size_t identifier_end(std::size_t from) const;
    bool identifier_start(std::size_t at) const;
    char at(std::size_t i) const { return i < text_.size() ? text_[i] : '\0'; }

    std::string_view text_;
    std::size_t pos_ = 0;
    std::vector<Frame> frames_;
    std::vector<Heredoc> pending_;  // started, body not read yet
    bool after_dot_ = false;        // the last code token was "." or "&."
};

}  // namespace Lorimel::Crystal
