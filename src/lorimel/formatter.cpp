#include "lorimel/formatter.hpp"

#include "util/utf8.hpp"

namespace Lorimel {

std::string Formatter::format(BaseTokenizer& tokens) {
    std::string out;
    while (auto t = tokens.next()) out += format_token(*t);
    return out;
}

Ansi::Ansi() : Formatter(Lorimel::theme("default-dark")) {}

const Style& Ansi::style(std::string_view token_type) const {
    auto it = resolved_.find(token_type);
    if (it == resolved_.end()) it = resolved_.emplace(std::string(token_type), &theme_.style_for(token_type)).first;
    return *it->second;
}

std::string Ansi::colorize(std::string_view text, std::string_view token_type) const {
    const Style& s = style(token_type);
    if (!color_) return std::string(text);
    bool bold = s.bold.value_or(false), italic = s.italic.value_or(false), underline = s.underline.value_or(false);
    if (!s.color && !bold && !italic && !underline) return std::string(text);
    std::string open = "\x1b[", close = "\x1b[";
    auto add = [](std::string& seq, std::string_view part) {
        if (seq.size() > 2) seq += ';';
        seq += part;
    };
    if (s.color) {
        add(open, "38;2;" + std::to_string(s.color->red) + ";" + std::to_string(s.color->green) + ";" +
                      std::to_string(s.color->blue));
        add(close, "39");
    }
    if (bold) add(open, "1"), add(close, "22");
    if (italic) add(open, "3"), add(close, "23");
    if (underline) add(open, "4"), add(close, "24");
    std::string out = open + "m";
    out += text;
    out += close + "m";
    return out;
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
        return ansi.format(*tokens);
    } catch (const Error&) {
        // One block that cannot be tokenized must not end the whole run.
        auto plain = lexer("plaintext")->tokenizer(text, false);
        return ansi.format(*plain);
    }
}

std::string highlight_code(std::string_view code, std::string_view language,
                           std::optional<std::string_view> code_theme,
                           const std::function<bool()>& light_background, bool color) {
    std::string name = code_theme ? std::string(*code_theme) : default_code_theme(light_background());
    return highlight_terminal(code, language, theme(name), color);
}

}  // namespace Lorimel
