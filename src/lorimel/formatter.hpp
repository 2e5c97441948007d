#pragma once
// Formatters turn tokens into output text; Ansi writes SGR colours for the
// terminal.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lorimel/lexer.hpp"
#include "lorimel/theme.hpp"

namespace Lorimel {

class Formatter {
public:
    explicit Formatter(Theme theme) : theme_(std::move(theme)) {}
    virtual ~Formatter() = default;
    const Theme& theme() const { return theme_; }
    // Every token of the tokenizer, formatted, in order, in one buffer
    // given `size_hint` bytes up front (the source's size is a good hint).
    virtual std::string format(BaseTokenizer& tokens, std::size_t size_hint = 0);

protected:
    virtual std::string format_token(const Token& token) = 0;
    // Appends one formatted token to `out`; formatters that can write in
    // place override it so no string is made per token.
    virtual void append_token(std::string& out, TokenView token) {
        out += format_token(Token{token.type, std::string(token.value)});
    }
    Theme theme_;
};

class Ansi : public Formatter {
public:
    // `color` is the program-wide colour switch: off, text passes unchanged.
    explicit Ansi(Theme theme, bool color = true) : Formatter(std::move(theme)), color_(color) {}
    // The theme "default-dark".
    Ansi();
    // One token's text wrapped in the SGR sequences of its style.
    std::string colorize(std::string_view text, TokenType token_type) const;
    // The same, appended to `out`.
    void colorize_into(std::string& out, std::string_view text, TokenType token_type) const;

    // One SGR sequence, held in place: "\x1b[38;2;255;255;255;1;3;4m", the
    // longest, is 25 bytes, and a string of its own for each type's opening
    // sequence was an allocation apiece.
    class Sgr {
    public:
        static constexpr std::size_t kCapacity = 31;
        Sgr() = default;
        explicit Sgr(std::string_view text);  // at most kCapacity bytes
        const char* data() const { return bytes_.data(); }
        std::size_t size() const { return size_; }
        bool empty() const { return size_ == 0; }
        const char* begin() const { return data(); }
        const char* end() const { return data() + size_; }
        operator std::string_view() const { return {data(), size_}; }

    private:
        std::array<char, kCapacity> bytes_{};
        std::uint8_t size_ = 0;
    };
    // The SGR sequences a token type is wrapped in (both empty: written
    // plain), made once per type.
    struct Sequences {
        Sgr open, close;
    };
    const Sequences& sequences(TokenType token_type) const {
        const std::size_t id = token_type.id();
        if (id < resolved_.size() && resolved_[id]) return *resolved_[id];
        return resolve(token_type);
    }

protected:
    std::string format_token(const Token& token) override { return colorize(token.value, token.type); }
    void append_token(std::string& out, TokenView token) override { colorize_into(out, token.value, token.type); }

private:
    const Sequences& resolve(TokenType token_type) const;
    bool color_ = true;
    // By token type id: its sequences, made on first use.
    mutable std::vector<std::optional<Sequences>> resolved_;
};

// Token type name -> short CSS class ("Keyword" -> "k"); the 99 types that
// lexers may produce and themes may style.
const std::map<std::string, std::string>& TOKEN_ABBREVIATIONS();
bool is_token_type(std::string_view type);

// Highlights one block of code for the terminal. An unknown language is
// lexed as plain text; a tokenizer failure (for example a pattern hitting
// the matcher's limits) gives the whole block as plain text instead of an
// error; invalid UTF-8 is replaced by U+FFFD first.
std::string highlight_terminal(std::string_view code, std::string_view language, const Theme& theme, bool color = true);
std::string highlight_terminal(std::string_view code, const Lexer& lexer, const Theme& theme, bool color = true);

// The whole terminal highlighting of one block: the code theme is the one
// given, else "papercolor-light" or "papercolor-dark" by asking
// `light_background` (asked on every call without a theme). A theme that
// cannot be loaded raises "Error loading theme <name>: ...".
std::string highlight_code(std::string_view code, std::string_view language, std::optional<std::string_view> code_theme,
                           const std::function<bool()>& light_background, bool color = true);

}  // namespace Lorimel
