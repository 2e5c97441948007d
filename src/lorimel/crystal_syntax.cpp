/*
 * Turns Crystal source, which must be valid UTF-8, into SyntaxTokens, one per call to
 * SyntaxLexer::next. A stack of frames records where the lexer is: in code (top level or inside a
 * "#{...}" interpolation), inside a string, regex, command, symbol or word-array literal, or in a
 * queue of heredoc bodies that follow the line which began them. Code tokens push frames, and
 * literal ends, interpolation ends and finished queues pop them. The caller's Hints decide whether
 * a "/" or "%" may begin a literal and whether a name follows def. Text that is not lexically
 * valid Crystal throws SyntaxError, while unterminated heredocs and nesting that is too deep throw
 * Error.
 */
#include "lorimel/crystal_syntax.hpp"

#include <algorithm>
#include <iterator>

namespace Lorimel::Crystal {

namespace {

// word() matches against the whole word, including a trailing "?" or "!", which is why "as?",
// "is_a?", "nil?" and "responds_to?" appear with it. "true", "false" and "nil" are keywords here
// as well.
constexpr std::string_view kKeywords[] = {"abstract",
                                          "alias",
                                          "alignof",
                                          "annotation",
                                          "as",
                                          "as?",
                                          "asm",
                                          "begin",
                                          "break",
                                          "case",
                                          "class",
                                          "def",
                                          "do",
                                          "else",
                                          "elsif",
                                          "end",
                                          "ensure",
                                          "enum",
                                          "extend",
                                          "false",
                                          "for",
                                          "forall",
                                          "fun",
                                          "if",
                                          "in",
                                          "include",
                                          "instance_alignof",
                                          "instance_sizeof",
                                          "is_a?",
                                          "lib",
                                          "macro",
                                          "module",
                                          "next",
                                          "nil",
                                          "nil?",
                                          "of",
                                          "offsetof",
                                          "out",
                                          "pointerof",
                                          "private",
                                          "protected",
                                          "require",
                                          "rescue",
                                          "responds_to?",
                                          "return",
                                          "select",
                                          "self",
                                          "sizeof",
                                          "struct",
                                          "super",
                                          "then",
                                          "true",
                                          "type",
                                          "typeof",
                                          "uninitialized",
                                          "union",
                                          "unless",
                                          "until",
                                          "verbatim",
                                          "when",
                                          "while",
                                          "with",
                                          "yield"};

// Keywords that are also called as methods ("x.is_a?(Int32)"); any other
// keyword after a "." is just a method name ("list.select").
constexpr std::string_view kMethodKeywords[] = {"as", "as?", "is_a?", "nil?", "responds_to?"};

// Checked in word() before the keywords. They start with "_" rather than a capital, so they reach
// word() and not the Constant branch of code_token.
constexpr std::string_view kPseudoConstants[] = {"__DIR__", "__END_LINE__", "__FILE__", "__LINE__"};

// Longest first, so the first that fits is the longest match.
constexpr std::string_view kOperators[] = {
    "<=>", "===", "**=", "//=", "<<=", ">>=", "&&=", "||=", "&+=", "&-=", "&*=", "&**", "[]=", "[]?", "...",
    "!=",  "!~",  "%=",  "%}",  "&&",  "&*",  "&+",  "&-",  "&=",  "**",  "*=",  "+=",  "-=",  "->",  "//",
    "/=",  "::",  "<<",  "<=",  "==",  "=~",  "=>",  ">=",  ">>",  "[]",  "^=",  "{%",  "{{",  "|=",  "||",
    "..",  "@[",  "$?",  "$~",  "!",   "%",   "&",   "*",   "+",   "-",   "/",   "<",   ">",   "=",   "^",
    "|",   "~",   "(",   ")",   ",",   ".",   ":",   ";",   "?",   "[",   "]",   "{",   "}",   "`"};

// Operators that make a symbol (":<=>", ":[]?"), longest first.
constexpr std::string_view kSymbolOperators[] = {"[]=", "[]?", "<=>", "===", "&**", "[]", "==", "=~", "!=", "!~", "<<",
                                                 "<=",  ">>",  ">=",  "**",  "//",  "&+", "&-", "&*", "!",  "<",  ">",
                                                 "*",   "/",   "%",   "&",   "|",   "^",  "~",  "+",  "-"};

// A linear search, so the lists need no particular order.
template <std::size_t N>
bool contains(const std::string_view (&list)[N], std::string_view s) {
    return std::find(std::begin(list), std::end(list), s) != std::end(list);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool non_ascii(char c) { return static_cast<unsigned char>(c) >= 0x80; }
// Bytes from 0x80 count as name characters, so a name containing UTF-8 letters stays one token.
bool is_ident_char(char c) { return is_digit(c) || is_upper(c) || is_lower(c) || c == '_' || non_ascii(c); }
// "\n" is not a blank, since it is a token of its own. "\r" is a blank, so the CR of a CRLF line
// end lexes as Space before the Newline.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The closing delimiter of a percent literal, or 0 when `open` opens none.
char closing_of(char open) {
    // '|' closes itself, so its literals never nest (open equals close), while the other four pair
    // up and nest. Any other character, such as the "q" of "%q(", gives 0, and code_token then
    // looks at the character after it.
    switch (open) {
        case '(':
            return ')';
        case '[':
            return ']';
        case '{':
            return '}';
        case '<':
            return '>';
        case '|':
            return '|';
        default:
            return 0;
    }
}

// Bytes of the UTF-8 character led by `c` (the text is valid UTF-8).
std::size_t char_length(char c) {
    auto b = static_cast<unsigned char>(c);
    // Reads the length from the high bits of the lead byte: 0xC3 gives 2, 0xE2 gives 3 and 0xF0
    // gives 4. Callers pass the byte after an ASCII quote or backslash, which in valid UTF-8 is a
    // lead byte.
    return b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : 4;
}

}  // namespace

const char* kind_name(Kind kind) {
    // Indexed by the enumerator's value, so the names must stay in the order in which the Kind
    // enumerators are declared. Walk uses it for its "Unexpected token type" message.
    static constexpr const char* names[] = {"Eof",
                                            "Space",
                                            "Newline",
                                            "Comment",
                                            "Identifier",
                                            "Keyword",
                                            "Constant",
                                            "InstanceVar",
                                            "ClassVar",
                                            "GlobalVar",
                                            "MatchData",
                                            "Char",
                                            "Symbol",
                                            "Number",
                                            "Underscore",
                                            "PseudoConstant",
                                            "MacroVar",
                                            "MacroPiece",
                                            "Operator",
                                            "LiteralStart",
                                            "Content",
                                            "InterpolationStart",
                                            "InterpolationEnd",
                                            "LiteralEnd",
                                            "ArraySpace",
                                            "ArrayWord"};
    return names[static_cast<std::size_t>(kind)];
}

// The one initial frame is the top-level code frame. A default Frame is code, which the
// interpolation frames made in literal_token rely on too.
SyntaxLexer::SyntaxLexer(std::string_view text) : text_(text), frames_(1) {}

// Every frame is added here, so the depth limit covers literals, interpolations and heredoc queues
// alike. The failure is an Error, one of the failures the highlighter has no fallback for. Pushing
// may reallocate frames_ and leave a caller's Frame& dangling, so callers either push last or stop
// using that reference.
void SyntaxLexer::push(Frame frame) {
    // Real code nests literals a few levels deep; a text nested deeper than
    // this is not worth the memory a frame per level costs.
    if (frames_.size() >= kMaxNesting) throw Error("Crystal source nested too deeply");
    frames_.push_back(std::move(frame));
}

// pos_ moves only here, so the texts of the tokens, joined in order, are exactly the source read
// so far. The literal field stays String except on LiteralStart tokens, which overwrite it.
SyntaxToken SyntaxLexer::take(Kind kind, std::size_t length) {
    SyntaxToken t{kind, text_.substr(pos_, length), LiteralKind::String};
    pos_ += length;
    return t;
}

// Dispatches on the top frame. A finished heredoc queue pops itself and answers Eof, which is not
// passed on: the call repeats on the frame below. A caller therefore sees Eof only at the end of
// the text, either in top-level code or in an open word array.
SyntaxToken SyntaxLexer::next(const Hints& hints) {
    Frame& frame = frames_.back();
    switch (frame.type) {
        case FrameType::Code:
            return code_token(frame, hints);
        case FrameType::Literal:
            if (frame.kind == LiteralKind::StringArray || frame.kind == LiteralKind::SymbolArray)
                return array_token(frame);
            return literal_token(frame);
        case FrameType::HeredocQueue: {
            SyntaxToken t = queue_token(frame);
            // The last heredoc is done: what follows its terminator is code.
            if (t.kind == Kind::Eof) return next(hints);
            return t;
        }
    }
    return {};
}

// Letters, "_" and any byte from 0x80 count. Digits do not, which keeps "9a" a number and "$1"
// match data.
bool SyntaxLexer::identifier_start(std::size_t i) const {
    char c = at(i);
    return is_lower(c) || is_upper(c) || c == '_' || non_ascii(c);
}

// Stops at the end of the text, so the result is never past text_.size().
std::size_t SyntaxLexer::identifier_end(std::size_t i) const {
    while (i < text_.size() && is_ident_char(text_[i])) ++i;
    return i;
}

// kOperators lists longer operators first, so this returns the longest operator at pos_, or 0 if
// there is none: "<=>" wins over "<=" and "<".
std::size_t SyntaxLexer::operator_length() const {
    std::string_view rest = text_.substr(pos_);
    for (std::string_view op : kOperators)
        if (rest.starts_with(op)) return op.size();
    return 0;
}

// `length` covers the whole opener, and its last byte is the opening delimiter used for nesting:
// "%w[" gives 3 with open '[' and close ']', and a double quote gives 1 with open and close the
// same. Backslash escapes are read when the literal interpolates and in quoted symbols, while "%q"
// and the word arrays read backslashes as plain text. The frame is pushed after take, so the next
// call lexes the literal's inside.
SyntaxToken SyntaxLexer::start_literal(std::size_t length, LiteralKind kind, char close, bool interpolates) {
    Frame f;
    f.type = FrameType::Literal;
    f.kind = kind;
    f.open = text_[pos_ + length - 1];
    f.close = close;
    f.interpolates = interpolates;
    f.escapes = interpolates || kind == LiteralKind::Symbol;
    SyntaxToken t = take(Kind::LiteralStart, length);
    t.literal = kind;
    push(std::move(f));
    return t;
}

SyntaxToken SyntaxLexer::code_token(Frame& frame, const Hints& hints) {
    // after_dot_ is cleared on every call and restored only for blanks, so it holds only for the
    // token right after a single "." (blanks may come between).
    const bool after_dot = after_dot_;
    after_dot_ = false;
    // At the end of the text, being inside "#{" is a SyntaxError and owing heredoc bodies is an
    // Error; otherwise the result is Eof.
    if (pos_ >= text_.size()) {
        if (frame.interpolation) throw SyntaxError("unterminated interpolation");
        if (!pending_.empty()) throw Error("Unterminated heredoc");
        return {};
    }
    const char c = text_[pos_];
    const char n = at(pos_ + 1);
    if (is_blank(c)) {
        std::size_t i = pos_;
        while (i < text_.size() && is_blank(text_[i])) ++i;
        after_dot_ = after_dot;  // "x. y" still calls y
        return take(Kind::Space, i - pos_);
    }
    switch (c) {
        case '\n': {
            SyntaxToken t = take(Kind::Newline, 1);
            // The Newline is returned first. The queue frame makes the next calls read the bodies,
            // the first of which starts right after this newline.
            if (!pending_.empty()) {
                // The bodies of the heredocs begun on this line follow it.
                Frame q;
                q.type = FrameType::HeredocQueue;
                q.queue = std::move(pending_);
                pending_.clear();
                push(std::move(q));
            }
            return t;
        }
        // A backslash is legal only as a line continuation (LF or CRLF after it), and it is read
        // as blank space.
        case '\\':
            if (n == '\n') return take(Kind::Space, 2);
            if (n == '\r' && at(pos_ + 2) == '\n') return take(Kind::Space, 3);
            throw SyntaxError("unexpected backslash");
        // The comment runs to the end of the line but leaves out its "\n". That "\n" stays a
        // Newline token, so pending heredocs still start there.
        case '#': {
            std::size_t end = text_.find('\n', pos_);
            return take(Kind::Comment, (end == std::string_view::npos ? text_.size() : end) - pos_);
        }
        case '"':
            return start_literal(1, LiteralKind::String, '"', true);
        case '`':
            // After def, "`" names the backtick method rather than opening a command.
            if (hints.after_def) return take(Kind::Operator, 1);
            return start_literal(1, LiteralKind::Command, '`', true);
        case '\'':
            return char_literal();
        case ':':
            return symbol_or_colon();
        // "@@" followed by a name is a class variable and "@" followed by a name an instance
        // variable. "@[" opens an annotation. "@{" yields a one-byte MacroPiece, leaving "{" to be
        // read next as an operator that counts a brace.
        case '@':
            if (n == '@' && identifier_start(pos_ + 2) && !is_digit(at(pos_ + 2)))
                return take(Kind::ClassVar, identifier_end(pos_ + 2) - pos_);
            if (identifier_start(pos_ + 1)) return take(Kind::InstanceVar, identifier_end(pos_ + 1) - pos_);
            if (n == '[') return take(Kind::Operator, 2);
            if (n == '{') return take(Kind::MacroPiece, 1);
            throw SyntaxError("unexpected @");
        case '$':
            // "$~" and "$?" are operators. "$" followed by digits ("$1", "$12") is match data, and
            // "$" followed by a name is a global variable.
            if (n == '~' || n == '?') return take(Kind::Operator, 2);
            if (is_digit(n)) {
                std::size_t i = pos_ + 1;
                while (is_digit(at(i))) ++i;
                return take(Kind::MatchData, i - pos_);
            }
            if (identifier_start(pos_ + 1)) return take(Kind::GlobalVar, identifier_end(pos_ + 1) - pos_);
            throw SyntaxError("unexpected $");
        case '/': {
            if (hints.after_def) return take(Kind::Operator, n == '/' ? 2 : 1);
            // "a / b", "a /= b" and "a // b" divide; "a /b/" passes a regex.
            auto blank_at = [&](std::size_t i) { return is_blank(at(i)) || at(i) == '\n' || i >= text_.size(); };
            // op ends up past the whole operator: "/", "//", "/=" or "//=". spaced tells whether a
            // blank, a newline or the end of the text follows it. In RegexUnlessSpaced mode, "foo
            // /b/" opens a regex while "foo / b" divides; in Regex mode a regex opens whatever
            // follows.
            std::size_t op = pos_ + 1;
            if (n == '/') ++op;
            if (at(op) == '=') ++op;
            const bool spaced = blank_at(op);
            if (hints.slash == SlashMode::Regex || (hints.slash == SlashMode::RegexUnlessSpaced && !spaced))
                return start_literal(1, LiteralKind::Regex, '/', true);
            return take(Kind::Operator, operator_length());
        }
        case '%': {
            // "%}" closes a "{%" macro tag and gives back the one brace counted for that tag.
            if (n == '}') {
                if (frame.braces > 0) --frame.braces;
                return take(Kind::Operator, 2);
            }
            // A literal or macro variable may start here only where a value may, judged by the
            // same hint as for "/". In RegexUnlessSpaced mode, "a % b" and "a %= b" stay
            // operators.
            const bool value_expected =
                !hints.after_def && (hints.slash == SlashMode::Regex ||
                                     (hints.slash == SlashMode::RegexUnlessSpaced && !is_blank(n) && n != '='));
            if (value_expected) {
                // "%(" and the like interpolate like a double-quoted string. Otherwise a letter
                // followed by a delimiter picks the kind: "%q{" gives a non-interpolating String
                // that closes with '}'.
                if (char close = closing_of(n)) return start_literal(2, LiteralKind::String, close, true);
                if (char close = closing_of(at(pos_ + 2))) {
                    switch (n) {
                        case 'q':
                            return start_literal(3, LiteralKind::String, close, false);
                        case 'Q':
                            return start_literal(3, LiteralKind::String, close, true);
                        case 'r':
                            return start_literal(3, LiteralKind::Regex, close, true);
                        case 'x':
                            return start_literal(3, LiteralKind::Command, close, true);
                        case 'w':
                            return start_literal(3, LiteralKind::StringArray, close, false);
                        case 'i':
                            return start_literal(3, LiteralKind::SymbolArray, close, false);
                        default:
                            break;
                    }
                }
                // A lower-case or "_" name after "%" (as in "%var") is a macro variable, but a
                // capital is not taken. Anything else falls through to the "%" or "%=" operator.
                if (identifier_start(pos_ + 1) && !is_upper(n))
                    return take(Kind::MacroVar, identifier_end(pos_ + 1) - pos_);
            }
            return take(Kind::Operator, operator_length());
        }
        case '<': {
            bool raw = false;
            std::string_view id;
            // A heredoc start is queued in pending_, and its body is read after the next newline.
            // Otherwise "<" starts an operator such as "<<" or "<=".
            if (std::size_t len = heredoc_start_length(raw, id)) {
                pending_.push_back({id, raw});
                SyntaxToken t = take(Kind::LiteralStart, len);
                t.literal = LiteralKind::Heredoc;
                return t;
            }
            return take(Kind::Operator, operator_length());
        }
        case '{': {
            std::size_t len = operator_length();
            // braces counts this code frame's open braces, so that a "}" can tell a closing brace
            // from the end of an interpolation. "{{" counts 2 because its closing "}}" is read as
            // two single "}". "{%" counts 1, which "%}" gives back.
            frame.braces += text_.substr(pos_, 2) == "{{" ? 2 : 1;
            return take(Kind::Operator, len);
        }
        case '}':
            // Only a "}" with no open brace of its own ends an interpolation, and popping returns
            // to the literal frame that started it. In "#{h[{1}]}", the inner "{" counts 1, its
            // "}" takes it back, and the last "}" ends the interpolation.
            if (frame.braces == 0 && frame.interpolation) {
                SyntaxToken t = take(Kind::InterpolationEnd, 1);
                frames_.pop_back();
                return t;
            }
            if (frame.braces > 0) --frame.braces;
            return take(Kind::Operator, 1);
        case '.': {
            std::size_t len = operator_length();
            // Only a single "." sets after_dot_. After ".." and "..." (ranges), a keyword stays a
            // keyword.
            after_dot_ = len == 1;
            return take(Kind::Operator, len);
        }
        default:
            break;
    }
    if (is_digit(c)) return number();
    if (is_upper(c)) return take(Kind::Constant, identifier_end(pos_) - pos_);
    // A keyword right after "." becomes an identifier unless it is in kMethodKeywords:
    // "list.select" gives the identifier "select", while "x.is_a?" keeps the keyword.
    if (identifier_start(pos_)) {
        SyntaxToken t = word();
        if (t.kind == Kind::Keyword && after_dot && !contains(kMethodKeywords, t.text)) t.kind = Kind::Identifier;
        return t;
    }
    if (std::size_t len = operator_length()) return take(Kind::Operator, len);
    throw SyntaxError("unexpected character");
}

SyntaxToken SyntaxLexer::word() {
    std::size_t end = identifier_end(pos_);
    // "empty?" and "save!" are names, but "a!=b" compares.
    if ((at(end) == '?' || at(end) == '!') && at(end + 1) != '=') ++end;
    std::string_view w = text_.substr(pos_, end - pos_);
    Kind kind = Kind::Identifier;
    // Order matters: a lone "_" is Underscore, the pseudo-constants come next, then the keywords,
    // and every other word is an identifier.
    if (w == "_")
        kind = Kind::Underscore;
    else if (contains(kPseudoConstants, w))
        kind = Kind::PseudoConstant;
    else if (contains(kKeywords, w))
        kind = Kind::Keyword;
    return take(kind, w.size());
}

SyntaxToken SyntaxLexer::number() {
    std::size_t i = pos_;
    // Digit runs may contain "_" separators. A "0x", "0b" or "0o" prefix needs the run after it to
    // be non-empty.
    auto digits = [&](auto&& accept) {
        std::size_t start = i;
        while (i < text_.size() && (accept(text_[i]) || text_[i] == '_')) ++i;
        return i > start;
    };
    const char n = at(pos_ + 1);
    if (text_[pos_] == '0' && (n == 'x' || n == 'b' || n == 'o')) {
        i += 2;
        bool any = n == 'x'   ? digits(is_hex)
                   : n == 'b' ? digits([](char c) { return c == '0' || c == '1'; })
                              : digits([](char c) { return c >= '0' && c <= '7'; });
        if (!any) throw SyntaxError("number without digits");
    } else {
        digits(is_digit);
        // A fraction needs a digit after the ".", so "1..2" stays a range and "1.abs" a call. An
        // exponent needs a digit, after an optional sign: "2e-5" steps past "e-" (2 bytes) and
        // "2e5" past "e" (1 byte).
        if (at(i) == '.' && is_digit(at(i + 1))) {
            ++i;
            digits(is_digit);
        }
        if ((at(i) == 'e' || at(i) == 'E') &&
            (is_digit(at(i + 1)) || ((at(i + 1) == '+' || at(i + 1) == '-') && is_digit(at(i + 2))))) {
            i += is_digit(at(i + 1)) ? 1 : 2;
            digits(is_digit);
        }
    }
    // A type suffix: 1_i64, 2u8, 1.5f32.
    static constexpr std::string_view suffixes[] = {"i128", "u128", "i16", "i32", "i64", "u16",
                                                    "u32",  "u64",  "f32", "f64", "i8",  "u8"};
    std::string_view rest = text_.substr(i);
    // A suffix counts only if no name character follows it. "1i64" takes "i64", but in "1i64x" no
    // suffix applies and the Number is just "1".
    for (std::string_view s : suffixes)
        if (rest.starts_with(s) && !is_ident_char(at(i + s.size()))) {
            i += s.size();
            break;
        }
    return take(Kind::Number, i - pos_);
}

SyntaxToken SyntaxLexer::symbol_or_colon() {
    const char n = at(pos_ + 1);
    // "::" is the scope operator and ':"' opens a quoted symbol. A name makes a symbol, and an
    // operator from kSymbolOperators makes an operator symbol. A lone ":" (as in "a ? b : c" or
    // "x: 1") is an operator.
    if (n == ':') return take(Kind::Operator, 2);
    if (n == '"') return start_literal(2, LiteralKind::Symbol, '"', false);
    if (identifier_start(pos_ + 1)) {
        std::size_t end = identifier_end(pos_ + 1);
        const char after = at(end + 1);
        // A "?" or "!" joins the name unless "=" follows it. A setter "=" joins unless it begins
        // "==", "=~" or "=>": ":a=" is one symbol, but in "{:a=>1}" the symbol is just ":a".
        if ((at(end) == '?' || at(end) == '!') && after != '=')
            ++end;
        else if (at(end) == '=' && after != '=' && after != '~' && after != '>')
            ++end;
        return take(Kind::Symbol, end - pos_);
    }
    std::string_view rest = text_.substr(pos_ + 1);
    for (std::string_view op : kSymbolOperators)
        if (rest.starts_with(op)) return take(Kind::Symbol, 1 + op.size());
    return take(Kind::Operator, 1);
}

SyntaxToken SyntaxLexer::char_literal() {
    std::size_t i = pos_ + 1;
    if (i >= text_.size() || text_[i] == '\'' || text_[i] == '\n') throw SyntaxError("empty character literal");
    if (text_[i] == '\\') {
        ++i;
        if (at(i) == 'u' && at(i + 1) == '{') {
            i += 2;
            while (is_hex(at(i)) || at(i) == ' ') ++i;
            if (at(i) != '}') throw SyntaxError("bad unicode escape");
            ++i;
        } else if (at(i) == 'u') {
            ++i;
            for (int k = 0; k < 4 && is_hex(at(i)); ++k) ++i;
        } else if (i < text_.size()) {
            i += char_length(text_[i]);
        }
    } else {
        i += char_length(text_[i]);
    }
    if (at(i) != '\'' || i >= text_.size()) throw SyntaxError("unterminated character literal");
    return take(Kind::Char, i + 1 - pos_);
}

std::size_t SyntaxLexer::heredoc_start_length(bool& raw, std::string_view& id) const {
    // Returns the opener's length ("<<-ID", or "<<-'ID'" with the quotes included) and sets `id`
    // and `raw`, or returns 0 when no heredoc starts here, and then "<<" is read as an operator.
    // `raw` and `id` mean something only for a non-zero result. A quoted id makes a raw body, with
    // no interpolation or escapes.
    if (text_.substr(pos_, 3) != "<<-") return 0;
    std::size_t i = pos_ + 3;
    raw = at(i) == '\'';
    if (raw) ++i;
    if (!identifier_start(i) || is_digit(at(i))) return 0;
    std::size_t end = identifier_end(i);
    id = text_.substr(i, end - i);
    if (raw) {
        if (at(end) != '\'') throw SyntaxError("unterminated heredoc identifier");
        ++end;
    }
    return end - pos_;
}

SyntaxToken SyntaxLexer::heredoc_end(Frame& frame) {
    // A line of only the identifier (blanks before it) ends the body.
    std::size_t i = pos_;
    while (at(i) == ' ' || at(i) == '\t') ++i;
    std::string_view id = frame.heredoc.id;
    if (text_.substr(i).starts_with(id) && !is_ident_char(at(i + id.size()))) {
        std::size_t end = i + id.size();
        if (at(end) == '\r' && at(end + 1) == '\n') ++end;
        if (end >= text_.size() || text_[end] == '\n') {
            SyntaxToken t = take(Kind::LiteralEnd, end - pos_);
            frames_.pop_back();
            return t;
        }
    }
    return {};
}

SyntaxToken SyntaxLexer::literal_token(Frame& frame) {
    const bool heredoc = frame.kind == LiteralKind::Heredoc;
    // The terminator check runs once per line, because at_line_start is cleared before it.
    if (heredoc && frame.at_line_start) {
        frame.at_line_start = false;
        if (SyntaxToken end = heredoc_end(frame); end.kind == Kind::LiteralEnd) return end;
    }
    // Running out of text inside a heredoc is an Error; inside any other literal it is a
    // SyntaxError.
    if (pos_ >= text_.size()) {
        if (heredoc) throw Error("Unterminated heredoc");
        throw SyntaxError("unterminated literal");
    }
    const char c = text_[pos_];
    if (!heredoc && frame.nesting == 0 && c == frame.close) {
        std::size_t len = 1;
        // A regex's flags "i", "m" and "x" become part of its LiteralEnd: "/a/im" ends with "/im".
        if (frame.kind == LiteralKind::Regex)
            while (at(pos_ + len) == 'i' || at(pos_ + len) == 'm' || at(pos_ + len) == 'x') ++len;
        SyntaxToken t = take(Kind::LiteralEnd, len);
        frames_.pop_back();
        return t;
    }
    // The interpolation's code frame starts with no braces of its own. Its final "}" pops it in
    // code_token, and lexing returns to this literal.
    if (frame.interpolates && c == '#' && at(pos_ + 1) == '{') {
        SyntaxToken t = take(Kind::InterpolationStart, 2);
        Frame code;
        code.interpolation = true;
        push(std::move(code));
        return t;
    }
    // Content stops before the closing delimiter at depth 0 and before a "#{". In heredocs it also
    // stops after each "\n" (or backslash-newline), so the next call can test the next line for
    // the terminator. An escape skips two bytes, clamped to the end of the text, so an escaped
    // delimiter or "#{" stays content.
    std::size_t i = pos_;
    while (i < text_.size()) {
        const char d = text_[i];
        if (frame.escapes && d == '\\') {
            const bool newline = at(i + 1) == '\n';
            i = std::min(i + 2, text_.size());
            if (newline && heredoc) {
                frame.at_line_start = true;
                break;
            }
            continue;
        }
        if (d == '\n') {
            ++i;
            if (heredoc) {
                frame.at_line_start = true;
                break;
            }
            continue;
        }
        if (frame.interpolates && d == '#' && at(i + 1) == '{') break;
        // Paired delimiters nest: in "%(a (b) c)" the inner "(" raises nesting and its ")" lowers
        // it, so only the last ")" ends the literal. nesting is kept in the frame, so it carries
        // across content tokens split by interpolations.
        if (!heredoc) {
            if (d == frame.close) {
                if (frame.nesting == 0) break;
                --frame.nesting;
            } else if (d == frame.open && frame.open != frame.close) {
                ++frame.nesting;
            }
        }
        ++i;
    }
    return take(Kind::Content, i - pos_);
}

// Splits a word array into ArraySpace runs (blanks and newlines) and ArrayWord words, with no
// escapes or interpolation. At the end of the text it returns Eof, which Walk reports as an
// unterminated array. Nesting works as in literal_token: "%w(a(b) c)" gives the words "a(b)" and
// "c".
SyntaxToken SyntaxLexer::array_token(Frame& frame) {
    if (pos_ >= text_.size()) return {};
    const char c = text_[pos_];
    if (is_blank(c) || c == '\n') {
        std::size_t i = pos_;
        while (i < text_.size() && (is_blank(text_[i]) || text_[i] == '\n')) ++i;
        return take(Kind::ArraySpace, i - pos_);
    }
    if (frame.nesting == 0 && c == frame.close) {
        SyntaxToken t = take(Kind::LiteralEnd, 1);
        frames_.pop_back();
        return t;
    }
    std::size_t i = pos_;
    while (i < text_.size()) {
        const char d = text_[i];
        if (is_blank(d) || d == '\n') break;
        if (d == frame.close) {
            if (frame.nesting == 0) break;
            --frame.nesting;
        } else if (d == frame.open && frame.open != frame.close) {
            ++frame.nesting;
        }
        ++i;
    }
    return take(Kind::ArrayWord, i - pos_);
}

// For "f(<<-A, <<-B)\n a\nA\n b\nB\n", the first call starts body A and returns " a\n". After A's
// LiteralEnd, the next call takes the "\n", starts B and returns that Newline. After B ends, the
// queue pops with Eof, and next() goes on in code, which reads the final "\n".
SyntaxToken SyntaxLexer::queue_token(Frame& frame) {
    // `index` bodies have been started. Between two bodies comes the
    // newline that ends the first one's terminator line; after the last one
    // the queue is done and Eof tells the caller to go on with the code.
    const std::size_t index = frame.index;
    if (index == frame.queue.size()) {
        frames_.pop_back();
        return {};
    }
    SyntaxToken newline;
    if (index > 0) {
        // A terminator line ends at "\n" or at the end of the text.
        if (pos_ >= text_.size()) throw Error("Unterminated heredoc");
        newline = take(Kind::Newline, 1);
    }
    Frame body;
    body.type = FrameType::Literal;
    body.kind = LiteralKind::Heredoc;
    body.heredoc = frame.queue[index];
    body.interpolates = !body.heredoc.raw;
    body.escapes = !body.heredoc.raw;
    body.at_line_start = true;
    // index is stored before the push, because push may reallocate frames_ and leave `frame`
    // dangling.
    frame.index = index + 1;
    push(std::move(body));
    // The first body needs no Newline here: code_token already returned the newline that began the
    // queue, so the first token of the body is read at once.
    if (index > 0) return newline;
    return literal_token(frames_.back());
}

}  // namespace Lorimel::Crystal
