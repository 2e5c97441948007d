#include <lorimel/html.hpp>

#include <util/strings.hpp>

#include <algorithm>
#include <iomanip>
#include <sstream>

namespace Lorimel {

Html::Html() : Formatter(Lorimel::theme("default-dark")) {}

std::string Html::css_class(std::string_view token_type) {
    if (auto it = class_cache_.find(token_type); it != class_cache_.end()) return it->second;
    const auto& table = TOKEN_ABBREVIATIONS();
    auto abbreviation = table.find(std::string(token_type));
    if (abbreviation == table.end()) throw Error("Missing hash key: \"" + std::string(token_type) + "\"");
    if (!theme_.has(token_type)) {
        // Copied before set(): the theme's storage may move.
        Style inherited = theme_.style_for(token_type);
        theme_.set(std::string(token_type), inherited);
    }
    std::string cls = class_prefix + abbreviation->second;
    class_cache_.emplace(std::string(token_type), cls);
    return cls;
}

namespace {

// Four classes serve two token types each. A rule for the rarer type would
// mix its look into every token of the common one (a theme's background for
// special comments would mark every comment), so only the common type's
// style is written for a shared class.
bool yields_its_class(std::string_view type) {
    return type == "CommentSpecial" || type == "LiteralNumberByte" || type == "OperatorReserved" || type == "None";
}

}  // namespace

std::string Html::style_defs(const std::function<bool(std::string_view cls)>& wanted) {
    std::string css;
    // css_class() may add styles, so walk a copy of the entries.
    auto styles = theme_.styles();
    for (const auto& [type, style] : styles) {
        if (yields_its_class(type)) continue;
        const std::string cls = css_class(type);
        if (wanted && !wanted(cls)) continue;
        css += "." + cls + " {";
        // Declarations are set apart by a blank: the PDF path's layout
        // engine drops a background declaration (and the colour before it)
        // that follows a six-digit colour and a bare semicolon.
        const std::size_t open = css.size();
        auto declare = [&](const std::string& declaration) {
            if (css.size() > open) css += ' ';
            css += declaration;
            css += ';';
        };
        if (style.color) declare("color: #" + style.color->hex());
        if (style.background) declare("background-color: #" + style.background->hex());
        if (style.border) declare("border: 1px solid #" + style.border->hex());
        if (style.bold.value_or(false)) declare("font-weight: " + std::to_string(weight_of_bold));
        if (style.italic) declare(*style.italic ? "font-style: italic" : "font-style: normal");
        if (style.underline) declare(*style.underline ? "text-decoration: underline" : "text-decoration: none");
        if (type == "Background") declare("tab-size: " + std::to_string(tab_width));
        css += "}";
    }
    return css;
}

std::string Html::line_label(std::int32_t index) {
    std::int32_t n = index + 1;
    std::string id = linkable_line_numbers ? "id=\"" + line_number_id_prefix + std::to_string(n) + "\"" : std::string();
    bool highlighted = false;
    for (const auto& r : highlight_lines) highlighted = highlighted || r.contains(n);
    std::string cls = highlighted ? "class=\"" + css_class("LineHighlight") + "\"" : std::string();
    std::ostringstream label;
    label << std::setw(4) << n;
    std::string text = label.str();
    if (text.size() < 5) text.append(5 - text.size(), ' ');
    return "<span " + id + " " + cls + " style=\"user-select: none;\">" + text + " </span>";
}

Html::Plainness Html::plainness(std::string_view token_type) {
    if (auto it = plainness_cache_.find(token_type); it != plainness_cache_.end()) return it->second;
    Plainness plain;
    // A shared class draws the common type's style, not this one's.
    if (!yields_its_class(token_type)) {
        css_class(token_type);  // a type without a style takes its ancestor's into the theme
        const Style& own = theme_.style_for(token_type);
        const Style* block = theme_.find("Background");
        const Style none;
        const Style& base = block ? *block : none;
        // Unset inherits the block's; set, it must be what the block has.
        const auto same = [](const auto& mine, const auto& theirs) { return !mine || mine == theirs; };
        plain.as_space = same(own.background, base.background) && same(own.border, base.border) &&
                         same(own.underline, base.underline) && same(own.bold, base.bold) &&
                         same(own.italic, base.italic);
        plain.as_text = plain.as_space && same(own.color, base.color);
    }
    plainness_cache_.emplace(std::string(token_type), plain);
    return plain;
}

std::string Html::format_token(const Token& token) {
    // An empty token shows nothing; its element would only cost layout.
    if (token.value.empty()) return {};
    const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
    bool plain = false;
    if (plain_when_unstyled) {
        const Plainness look = plainness(token.type);
        const bool blank = std::all_of(token.value.begin(), token.value.end(), is_space);
        plain = (look.as_text || (blank && look.as_space)) && !(plain_word_open_ && !is_space(token.value.front()));
        plain_word_open_ = plain && !is_space(token.value.back());
    }
    std::string out = Util::html_escape(token.value, true);
    if (!plain) out = "<span class=\"" + css_class(token.type) + "\">" + out + "</span>";
    if (token.value.ends_with('\n')) {
        ++line_;
        if (line_numbers) out += line_label(line_);
    }
    return out;
}

std::string Html::format(BaseTokenizer& tokens, std::size_t size_hint) {
    std::string out;
    out.reserve(size_hint);
    std::string after_body;
    if (standalone) {
        std::string_view t = html_template;
        std::size_t body = t.find("{{body}}");
        std::string before(t.substr(0, body));
        if (body != std::string_view::npos) after_body = std::string(t.substr(body + 8));
        out += Util::replace_all(before, "{{style_defs}}", style_defs());
    }
    std::string background = css_class("Background");
    if (surrounding_pre) {
        out += "<pre class=\"" + background + "\" ";
        if (wrap_long_lines) out += "style=\"white-space: pre-wrap; word-break: break-word;\"";
        out += ">";
    }
    out += "<code class=\"" + background + "\">";
    line_ = 0;
    plain_word_open_ = false;
    if (line_numbers) out += line_label(0);
    while (auto t = tokens.next()) out += format_token(*t);
    out += "</code></pre>";
    out += after_body;
    return out;
}

std::string Html::format(std::string_view language, std::string_view code) {
    try {
        auto tokens = lexer(language)->tokenizer(code, false);
        return format(*tokens);
    } catch (const Error&) {
        // An unknown language, or a lexer pattern that gives up on this
        // code: the block is still shown, unhighlighted.
        return "<pre><code>" + Util::html_escape(code) + "</code></pre>";
    }
}

}  // namespace Lorimel
