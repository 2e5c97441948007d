#pragma once
// Highlighted code as HTML: every token a <span> whose short class names its
// type, and one line of CSS for the classes from the code theme.
#include <lorimel/formatter.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace Lorimel {

struct LineRange {
    std::int32_t begin = 0;
    std::int32_t end = 0;
    bool exclusive = false;
    bool contains(std::int32_t n) const { return begin <= n && (exclusive ? n < end : n <= end); }
};

class Html : public Formatter {
public:
    // The theme "default-dark".
    Html();
    explicit Html(Theme theme) : Formatter(std::move(theme)) {}

    std::string class_prefix;
    std::vector<LineRange> highlight_lines;
    std::string line_number_id_prefix = "line-";
    bool line_numbers = false;
    bool linkable_line_numbers = true;
    bool standalone = false;
    bool surrounding_pre = true;
    bool wrap_long_lines = false;
    std::int32_t weight_of_bold = 600;
    std::string html_template =
        "<!DOCTYPE html><html><head><style>\n{{style_defs}}\n</style></head><body>\n{{body}}\n</body></html>";
    std::int32_t tab_width = 8;
    // Tokens that would look like the block's own text are written without
    // a span: white space whose style adds no background, border, underline
    // or change of font to the block's, and any token in the block's own
    // style. A layout engine then has fewer elements to style and place. A
    // token stays in its span when, written plain, it would join the plain
    // text before it into one word, so the words and the places where lines
    // may break stay what they were. Only for pages whose style sheet says
    // nothing of the token classes beyond the rules of style_defs().
    bool plain_when_unstyled = false;

    // The short class of a token type; a type without a style of its own
    // takes its nearest styled ancestor's style into the theme. Throws Error
    // for a type outside the token table.
    std::string css_class(std::string_view token_type);
    // One rule per style of the theme, all on one line; with `wanted`, only
    // the rules of the classes it accepts.
    std::string style_defs(const std::function<bool(std::string_view cls)>& wanted = nullptr);
    // The label of the line with 0-based index `index`.
    std::string line_label(std::int32_t index);

    // One highlighted block, its text given `size_hint` bytes up front.
    std::string format(BaseTokenizer& tokens, std::size_t size_hint = 0) override;
    // A code block of a Markdown document: highlighted by the lexer of
    // `language`; a language the highlighter does not know, or code its
    // lexer cannot take apart, is written as plain escaped code.
    std::string format(std::string_view language, std::string_view code);

protected:
    std::string format_token(const Token& token) override;

private:
    // How a token type's style shows against the block's own.
    struct Plainness {
        bool as_space = false;  // white space of this type looks like the block's
        bool as_text = false;   // any text of this type looks like the block's
    };
    Plainness plainness(std::string_view token_type);

    std::map<std::string, std::string, std::less<>> class_cache_;
    std::map<std::string, Plainness, std::less<>> plainness_cache_;
    std::int32_t line_ = 0;
    // The text written last was plain and ends inside a word.
    bool plain_word_open_ = false;
};

}  // namespace Lorimel
