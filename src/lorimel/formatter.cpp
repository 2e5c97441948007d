#include "lorimel/formatter.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "util/utf8.hpp"

namespace Lorimel {

std::string Formatter::format(BaseTokenizer& tokens, std::size_t size_hint) {
    std::string out;
    out.reserve(size_hint);
    std::vector<TokenView> batch;
    while (tokens.next_views(batch)) {
        for (const TokenView& t : batch) append_token(out, t);
        // Cleared after each batch so its tokens are appended once, not again with the next batch.
        batch.clear();
    }
    return out;
}

Ansi::Ansi() : Formatter(Lorimel::theme("default-dark")) {}

Ansi::Sgr::Sgr(std::string_view text) {
    // The length is stored in a uint8_t, and the check keeps it within the fixed array.
    if (text.size() > kCapacity) throw std::length_error("SGR sequence too long");
    std::copy(text.begin(), text.end(), bytes_.begin());
    size_ = static_cast<std::uint8_t>(text.size());
}

const Ansi::Sequences& Ansi::resolve(TokenType token_type) const {
    Sequences seq;
    const Style& s = theme_.style_for(token_type);
    const bool bold = s.bold.value_or(false), italic = s.italic.value_or(false),
               underline = s.underline.value_or(false);
    // With colour off, or a style that sets none of these, open and close stay empty and the token
    // is written plain.
    if (color_ && (s.color || bold || italic || underline)) {
        // Opening parameters, then the matching closing ones, each written
        // whole into a buffer and copied once (appended piece by piece, an
        // opening one outgrew the string's own room and was copied again).
        auto sequence = [&](Sgr& out, bool closing) {
            // "\x1b[38;2;255;255;255;1;3;4m" at most.
            std::array<char, 32> buffer;
            std::size_t used = 0;
            auto put = [&](std::string_view part) {
                for (char c : part) buffer[used++] = c;
            };
            put("\x1b[");
            bool first = true;
            auto add = [&](std::string_view part) {
                if (!first) put(";");
                put(part);
                first = false;
            };
            if (s.color) {
                if (closing) {
                    add("39");
                } else {
                    add("38;2;");
                    auto number = [&](std::uint8_t value) {  // three digits at most
                        // Decimal without leading zeros: 7 gives "7", 45 gives "45", 200 gives
                        // "200".
                        if (value >= 100) put(std::string_view(&"0123456789"[value / 100], 1));
                        if (value >= 10) put(std::string_view(&"0123456789"[value / 10 % 10], 1));
                        put(std::string_view(&"0123456789"[value % 10], 1));
                    };
                    number(s.color->red);
                    put(";");
                    number(s.color->green);
                    put(";");
                    number(s.color->blue);
                }
            }
            if (bold) add(closing ? "22" : "1");
            if (italic) add(closing ? "23" : "3");
            if (underline) add(closing ? "24" : "4");
            put("m");
            out = Sgr(std::string_view(buffer.data(), used));
        };
        // For red 255, green 0, blue 10 and bold, open is "\x1b[38;2;255;0;10;1m" and close is
        // "\x1b[39;22m", which undoes only what open set.
        sequence(seq.open, false);
        sequence(seq.close, true);
    }
    // (Grown by doubling, not to each new type's id.)
    if (resolved_.size() <= token_type.id())
        resolved_.resize(std::max({std::size_t{token_type.id()} + 1, 2 * resolved_.size(), std::size_t{32}}));
    // From an empty table, id 5 grows it to 32 entries; at 32 entries, id 40 grows it to 64.
    // emplace overwrites the entry and returns the copy that sequences() serves from afterwards.
    return resolved_[token_type.id()].emplace(seq);
}

std::string Ansi::colorize(std::string_view text, TokenType token_type) const {
    std::string out;
    colorize_into(out, text, token_type);
    return out;
}

void Ansi::colorize_into(std::string& out, std::string_view text, TokenType token_type) const {
    const Sequences& seq = sequences(token_type);
    out += seq.open;
    out += text;
    out += seq.close;
}

std::string highlight_terminal(std::string_view code, std::string_view language, const Theme& theme, bool color) {
    std::shared_ptr<const Lexer> lex;
    try {
        // Any exception from the lookup, not only Error, sends the code to the plaintext lexer.
        lex = lexer(language);
    } catch (const std::exception&) {
        lex = lexer("plaintext");
    }
    return highlight_terminal(code, *lex, theme, color);
}

std::string highlight_terminal(std::string_view code, const Lexer& lex, const Theme& theme, bool color) {
    Ansi ansi(theme, color);
    // Sanitized once, so the chosen lexer and the plaintext fallback both read the same text.
    std::string text = Util::Utf8::sanitize(code);
    try {
        auto tokens = lex.tokenizer(text, false);
        // A failure drops any partial output, because the fallback builds a fresh string. The
        // sequences this Ansi has already cached stay in use.
        return ansi.format(*tokens, text.size());
    } catch (const Error&) {
        // One block that cannot be tokenized must not end the whole run.
        auto plain = lexer("plaintext")->tokenizer(text, false);
        return ansi.format(*plain, text.size());
    }
}

std::string highlight_code(std::string_view code, std::string_view language, std::optional<std::string_view> code_theme,
                           const std::function<bool()>& light_background, bool color) {
    // light_background is called only when no theme is given.
    std::string name = code_theme ? std::string(*code_theme) : default_code_theme(light_background());
    return highlight_terminal(code, language, theme(name), color);
}

}  // namespace Lorimel
