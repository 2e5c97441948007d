#include "lorimel/crystal_lexer.hpp"

#include <cstdio>

#include "lorimel/crystal_syntax.hpp"
#include "util/utf8.hpp"

namespace Lorimel {

namespace {

using Crystal::Kind;
using Crystal::LiteralKind;
using Crystal::SyntaxToken;

// Operators that can be defined as methods: after def they name one.
constexpr std::string_view kMethodOperators[] = {"!=", "!~", "%",   "&",   "*",   "**", "+",  "-", "/",
                                                 "//", "<",  "<<",  "<=",  "<=>", "==", "=~", ">", ">=",
                                                 ">>", "[]", "[]=", "[]?", "^",   "|",  "~"};
// Punctuation, shown as plain text.
constexpr std::string_view kPunctuation[] = {"(", ")",  ",", ".", "..", "...", ":",  ";",
                                             "?", "@[", "[", "]", "{",  "}",   "$?", "$~"};

template <std::size_t N>
bool contains(const std::string_view (&list)[N], std::string_view s) {
    for (std::string_view x : list)
        if (x == s) return true;
    return false;
}

// Malformed UTF-8 is refused up front, so the syntax lexer only sees valid
// text.
void check_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        auto d = Util::Utf8::decode(text, i);
        if (!d.valid) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned char>(text[i]));
            throw Error("Unexpected byte 0x" + std::string(hex) + " at position " + std::to_string(i) +
                        ", malformed UTF-8");
        }
        i += d.length;
    }
}

// The walk over the syntax lexer's tokens. It mirrors the lexer's nesting
// with a stack of its own instead of recursion, so deeply nested
// interpolations cost memory in proportion to the text and no more.
class Walk {
public:
    Walk(std::string_view text, std::vector<Token>& out) : lexer_(text), out_(out) {}

    void run() {
        frames_.push_back(Frame{});
        while (!frames_.empty()) {
            Frame& f = frames_.back();
            SyntaxToken t = lexer_.next(f.context == Context::Code ? hints(f) : Crystal::Hints{});
            switch (f.context) {
                case Context::Code:
                    if (t.kind == Kind::Eof) {
                        if (frames_.size() == 1) return;
                        unexpected(t);
                    }
                    code(t);
                    break;
                case Context::Literal:
                    literal(t);
                    break;
                case Context::Array:
                    array(t);
                    break;
                case Context::HeredocQueue:
                    between_heredocs(t);
                    break;
            }
        }
    }

private:
    enum class Context { Code, Literal, Array, HeredocQueue };
    struct Frame {
        Context context = Context::Code;
        // Code: what came before, for the meaning of "/" and of names.
        bool after_def = false;
        bool at_start = true;
        bool space_before = false;
        Kind last = Kind::Eof;
        std::string_view last_text;
        // Array: which kind, for the message when it is left open.
        LiteralKind kind = LiteralKind::String;
        // HeredocQueue: bodies still to come after the current one.
        std::size_t remaining = 0;
    };

    static Crystal::Hints hints(const Frame& f) {
        Crystal::Hints h;
        h.after_def = f.after_def;
        const bool opener =
            f.last == Kind::Operator && (f.last_text == "(" || f.last_text == "[" || f.last_text == "{");
        const bool value_before =
            f.last == Kind::Constant || f.last == Kind::InstanceVar || f.last == Kind::ClassVar ||
            f.last == Kind::Number ||
            (f.last == Kind::Operator && (f.last_text == ")" || f.last_text == "]" || f.last_text == "}"));
        if (f.at_start || opener)
            h.slash = Crystal::SlashMode::Regex;
        else if (f.space_before && !value_before)
            h.slash = Crystal::SlashMode::RegexUnlessSpaced;
        return h;
    }

    void emit(const char* type, std::string_view value) { out_.push_back(Token{type, std::string(value)}); }

    [[noreturn]] static void unexpected(const SyntaxToken& t) {
        throw Error(std::string("BUG: Unexpected token type: ") + Crystal::kind_name(t.kind));
    }

    // A token of code other than blanks: what it means now, and what it
    // leaves for the next one.
    void code(const SyntaxToken& t) {
        Frame& f = frames_.back();
        switch (t.kind) {
            case Kind::Space:
                emit("Text", t.text);
                f.space_before = true;
                return;
            case Kind::Newline:
                emit("Text", "\n");
                f.space_before = true;
                if (heredocs_ > 0) {
                    // The bodies of the heredocs begun before this newline.
                    Frame queue;
                    queue.context = Context::HeredocQueue;
                    queue.remaining = heredocs_ - 1;
                    heredocs_ = 0;
                    frames_.push_back(queue);
                    push_literal();
                }
                return;
            case Kind::InterpolationEnd:
                emit("Text", "");
                emit("LiteralStringInterpol", "}");
                frames_.pop_back();
                return;
            default:
                break;
        }
        const bool after_def = f.after_def;
        f.after_def = t.kind == Kind::Keyword && t.text == "def";
        f.at_start = false;
        f.space_before = false;
        f.last = t.kind;
        f.last_text = t.text;
        // `f` is not used below: the literals push frames.
        switch (t.kind) {
            case Kind::LiteralStart:
                return literal_start(t);
            case Kind::Comment:
                return emit("Comment", t.text);
            case Kind::Number:
                return emit("LiteralNumber", t.text);
            case Kind::Char:
                return emit("LiteralStringChar", t.text);
            case Kind::Symbol:
                return emit("LiteralStringSymbol", t.text);
            case Kind::Constant:
                return emit("NameConstant", t.text);
            case Kind::Identifier:
                return emit(after_def ? "NameVariable" : "Text", t.text);
            case Kind::Keyword:
                if (after_def) return emit("NameVariable", t.text);
                if (t.text == "true" || t.text == "false" || t.text == "nil") return emit("Literal", t.text);
                return emit("NameKeyword", t.text);
            case Kind::Operator:
                return operator_token(t.text, after_def);
            case Kind::InstanceVar:
            case Kind::ClassVar:
            case Kind::GlobalVar:
            case Kind::MatchData:
            case Kind::Underscore:
            case Kind::PseudoConstant:
            case Kind::MacroVar:
            case Kind::MacroPiece:
                return emit("Text", t.text);
            default:
                unexpected(t);
        }
    }

    void operator_token(std::string_view op, bool after_def) {
        if (after_def && (op == "/" || op == "//" || op == "`")) {
            // The method names "/", "//" and "`".
            for (std::size_t i = 0; i < op.size(); ++i) emit("NameVariable", op.substr(i, 1));
            return;
        }
        if (op == "::") return emit("NameConstant", op);
        if (contains(kMethodOperators, op)) return emit(after_def ? "NameVariable" : "Operator", op);
        if (contains(kPunctuation, op)) return emit("Text", op);
        emit("Operator", op);
    }

    void literal_start(const SyntaxToken& t) {
        switch (t.literal) {
            case LiteralKind::Heredoc:
                // Its body follows the end of the line.
                ++heredocs_;
                return emit("LiteralString", t.text);
            case LiteralKind::StringArray:
            case LiteralKind::SymbolArray: {
                emit("Text", t.text);
                Frame a;
                a.context = Context::Array;
                a.kind = t.literal;
                frames_.push_back(a);
                return;
            }
            default:
                emit("LiteralString", t.text);
                push_literal();
        }
    }

    void push_literal() {
        Frame l;
        l.context = Context::Literal;
        frames_.push_back(l);
    }

    void interpolation_start() {
        emit("LiteralStringInterpol", "#{");
        frames_.push_back(Frame{});  // the expression, with fresh flags
    }

    // Ends a literal or array; a heredoc body may be followed by another.
    void literal_end() {
        emit("LiteralString", "");
        frames_.pop_back();
        if (!frames_.empty() && frames_.back().context == Context::HeredocQueue && frames_.back().remaining == 0)
            frames_.pop_back();
    }

    void literal(const SyntaxToken& t) {
        switch (t.kind) {
            case Kind::Content:
                return emit("LiteralString", t.text);
            case Kind::InterpolationStart:
                return interpolation_start();
            case Kind::LiteralEnd:
                emit("LiteralString", t.text);
                return literal_end();
            default:
                unexpected(t);
        }
    }

    void array(const SyntaxToken& t) {
        switch (t.kind) {
            case Kind::ArraySpace:
                for (std::size_t i = 0; i < t.text.size(); ++i) emit("Text", t.text.substr(i, 1));
                return;
            case Kind::ArrayWord:
                return emit("Text", t.text);
            case Kind::InterpolationStart:
                return interpolation_start();
            case Kind::LiteralEnd:
                emit("Text", t.text);
                return literal_end();
            case Kind::Eof:
                throw Error(frames_.back().kind == LiteralKind::StringArray ? "Unterminated string array literal"
                                                                            : "Unterminated symbol array literal");
            default:
                unexpected(t);
        }
    }

    // After a heredoc body with more to come: the newline that ends its
    // terminator line, then the next body.
    void between_heredocs(const SyntaxToken& t) {
        if (t.kind == Kind::Eof) throw Error("Unterminated heredoc");
        if (t.kind != Kind::Newline) unexpected(t);
        emit("Text", "\n");
        --frames_.back().remaining;
        push_literal();
    }

    Crystal::SyntaxLexer lexer_;
    std::vector<Token>& out_;
    std::vector<Frame> frames_;
    std::size_t heredocs_ = 0;  // begun, bodies not read yet
};

}  // namespace

void CustomCrystalHighlighter::highlight(std::string_view text) {
    check_utf8(text);
    Walk(text, tokens).run();
}

CrystalTokenizer::CrystalTokenizer(std::shared_ptr<const CrystalLexer> l, std::string_view text) : lexer(std::move(l)) {
    highlighter_.tokens = collect(text);
}

std::vector<Token> CrystalTokenizer::collect(std::string_view text) {
    // Malformed UTF-8 is read as replacement characters, as the definitions
    // read it, rather than losing the block's colours.
    std::string repaired;
    if (!Util::Utf8::is_valid(text)) text = repaired = Util::Utf8::sanitize(text);
    CustomCrystalHighlighter h;
    try {
        h.highlight(text);
    } catch (const Crystal::SyntaxError&) {
        // Not lexically valid Crystal: the closest relative reads it.
        return tokenize(*Lorimel::lexer("ruby"), text);
    }
    return std::move(h.tokens);
}

std::optional<Token> CrystalTokenizer::next() {
    if (next_ >= highlighter_.tokens.size()) return std::nullopt;
    return highlighter_.tokens[next_++];
}

// Every token is made up front: the rest are handed out in one batch.
bool CrystalTokenizer::next_views(std::vector<TokenView>& out) {
    const auto& tokens = highlighter_.tokens;
    if (next_ >= tokens.size()) return false;
    for (; next_ < tokens.size(); ++next_) out.push_back({tokens[next_].type, tokens[next_].value});
    return true;
}

std::unique_ptr<BaseTokenizer> CrystalLexer::tokenizer(std::string_view text, bool) const {
    return std::make_unique<CrystalTokenizer>(std::static_pointer_cast<const CrystalLexer>(weak_from_this().lock()),
                                              text);
}

}  // namespace Lorimel
