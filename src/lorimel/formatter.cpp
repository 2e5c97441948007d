#include "lorimel/formatter.hpp"

#include "util/utf8.hpp"

namespace Lorimel {

std::string Formatter::format(BaseTokenizer& tokens, std::size_t size_hint) {
    std::string out;
    out.reserve(size_hint);
    while (auto t = tokens.next()) append_token(out, *t);
    return out;
}

Ansi::Ansi() : Formatter(Lorimel::theme("default-dark")) {}

const Style& Ansi::style(std::string_view token_type) const {
    auto it = resolved_.find(token_type);
    if (it == resolved_.end()) it = resolved_.emplace(std::string(token_type), &theme_.style_for(token_type)).first;
    return *it->second;
}

std::string Ansi::colorize(std::string_view text, std::string_view token_type) const {
    std::string out;
    colorize_into(out, text, token_type);
    return out;
}

void Ansi::colorize_into(std::string& out, std::string_view text, std::string_view token_type) const {
    const Style& s = style(token_type);
    const bool bold = s.bold.value_or(false), italic = s.italic.value_or(false),
               underline = s.underline.value_or(false);
    if (!color_ || (!s.color && !bold && !italic && !underline)) {
        out += text;
        return;
    }
    // Opening parameters, the text, then the matching closing parameters.
    auto sequence = [&out](bool closing, const Style& st, bool b, bool i, bool u) {
        out += "\x1b[";
        bool first = true;
        auto add = [&](std::string_view part) {
            if (!first) out += ';';
            out += part;
            first = false;
        };
        if (st.color) {
            if (closing) {
                add("39");
            } else {
                add("38;2;");
                out += std::to_string(st.color->red);
                out += ';';
                out += std::to_string(st.color->green);
                out += ';';
                out += std::to_string(st.color->blue);
            }
        }
        if (b) add(closing ? "22" : "1");
        if (i) add(closing ? "23" : "3");
        if (u) add(closing ? "24" : "4");
        out += 'm';
    };
    sequence(false, s, bold, italic, underline);
    out += text;
    sequence(true, s, bold, italic, underline);
}

std::string highlight_terminal(std::string_view code, std::string_view language, const Theme& theme, bool color) {
    std::shared_ptr<const Lexer> lex;
    try {
        lex = lexer(language);
    } catch (const std::exception&) {
        lex = lexer("plaintext");
    }
    return highlight_terminal(code, *lex, theme, color);
}

std::string highlight_terminal(std::string_view code, const Lexer& lex, const Theme& theme, bool color) {
    Ansi ansi(theme, color);
    std::string text = Util::Utf8::sanitize(code);
    try {
        auto tokens = lex.tokenizer(text, false);
        return ansi.format(*tokens, text.size());
    } catch (const Error&) {
        // One block that cannot be tokenized must not end the whole run.
        auto plain = lexer("plaintext")->tokenizer(text, false);
        return ansi.format(*plain, text.size());
    }
}

std::string highlight_code(std::string_view code, std::string_view language, std::optional<std::string_view> code_theme,
                           const std::function<bool()>& light_background, bool color) {
    std::string name = code_theme ? std::string(*code_theme) : default_code_theme(light_background());
    return highlight_terminal(code, language, theme(name), color);
}

}  // namespace Lorimel
