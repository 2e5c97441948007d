/*
 * Expands the TeX commands that stand for other TeX before parsing. An Expander reads a token
 * list, taking tokens put back by earlier expansions before the rest of the input. It enters
 * definitions into a MacroTable that later formulas share, and puts each macro's substituted body
 * back to be read again, so nested macros expand too. Each put-back and call is charged both to
 * the one expansion and to the table, so runaway recursion ends in an Error. expand_source skips
 * tokenizing when there is nothing to expand, to_source writes tokens back as TeX, and
 * collect_labels maps each \label to a \tag for \ref and \eqref.
 */
#include "math_text/tex_macros.hpp"

#include <algorithm>

#include "util/utf8.hpp"

namespace TexSyntax {
namespace {

using namespace std::string_view_literals;

// True only for a non-empty name of ASCII letters. to_source uses it to tell control words, which
// a following letter would lengthen, from control symbols such as "\\" or "\,".
bool is_letters(const std::string& name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return is_ascii_letter(c); });
}

bool is_char(const Token& t, char32_t c) { return t.type == Tok::Char && t.ch == c; }

bool is_definition(const std::string& name) {
    return name == "newcommand"sv || name == "renewcommand"sv || name == "providecommand"sv || name == "def"sv ||
           name == "DeclareMathOperator"sv;
}

Token command(std::string name) { return {Tok::Command, 0, std::move(name)}; }

// The characters of a text as tokens the parser reads inside \text.
void append_text(std::vector<Token>& out, std::u32string_view text) {
    for (char32_t c : text) out.push_back({Tok::Char, c});
}

// Used once: run() consumes input_ and fills out_. pending_ is a stack whose back is the next
// token to read.
class Expander {
public:
    Expander(std::vector<Token> tokens, MacroTable& macros, const ExpandOptions& options)
        : input_(std::move(tokens)), macros_(macros), options_(options) {}

    // Every token comes through next(), so what an expansion puts back is itself expanded before
    // the input after it. A handled command leaves only what it puts back or emits; any other
    // token is copied out. An End is always appended.
    std::vector<Token> run() {
        out_.reserve(input_.size());
        for (;;) {
            Token t = next();
            if (t.type == Tok::End) break;
            if (t.type == Tok::Command && handle(t.name)) {
                changed_ = true;
                continue;
            }
            emit(std::move(t));
        }
        out_.push_back({Tok::End});
        return std::move(out_);
    }

    bool changed() const { return changed_; }

private:
    // The next token: what expansions put back comes before the input.
    Token next() {
        if (!pending_.empty()) {
            Token t = std::move(pending_.back());
            pending_.pop_back();
            return t;
        }
        // The End is returned as a copy without advancing, so every later next() and peek() keep
        // seeing it. Argument loops therefore stop at End instead of running past the vector. This
        // requires the input to end with an End token.
        if (input_[pos_].type == Tok::End) return input_[pos_];
        return std::move(input_[pos_++]);
    }

    // The reference points into pending_ or input_ and is valid only until the next next() or
    // put_back().
    const Token& peek() {
        if (!pending_.empty()) return pending_.back();
        return input_[pos_];
    }

    void skip_spaces() {
        while (peek().type == Tok::Space) next();
    }

    // The cap applies to emitted tokens; the End that run() adds afterwards is not counted.
    void emit(Token t) {
        if (out_.size() >= MAX_EXPANDED_TOKENS) throw Error("formula too large after expanding its macros");
        out_.push_back(std::move(t));
    }

    // Each put-back is charged twice: to this expansion's work_ against MAX_EXPANSION_WORK, and to
    // the shared table, which throws once all formulas together pass MAX_TABLE_WORK.
    void charge_work(std::size_t tokens) {
        work_ += tokens;
        if (work_ > MAX_EXPANSION_WORK) throw Error("macro expansion too large");
        macros_.charge(0, tokens);
    }

    // Puts tokens back in front of the input, to be read (and expanded) next.
    void put_back(const std::vector<Token>& tokens) {
        charge_work(tokens.size());
        // Tokens are inserted in reverse so the first one ends up at the back and is read first.
        // For example, put_back({a,b}) onto pending {c} gives {c,b,a}, read as a, b, then c.
        pending_.insert(pending_.end(), tokens.rbegin(), tokens.rend());
    }

    // Definitions, macro calls, chemistry and references; false for any
    // other command, which stays as it is.
    bool handle(const std::string& name) {
        if (is_definition(name)) {
            define(name);
            return true;
        }
        if (const Macro* m = macros_.find(name)) {
            call(name, *m);
            return true;
        }
        if (name == "ce"sv && options_.chemistry) {
            const std::string tex = chemistry_to_tex(to_source(argument("\\ce")));
            std::vector<Token> tokens = tokenize(tex);
            // The last token is replaced by a Close and an Open is put first, so the chemistry is
            // read as one braced group and a following ^ or _ applies to all of it. Because it is
            // put back, any macro in it is expanded as well.
            tokens.back() = Token(Tok::Close);
            tokens.insert(tokens.begin(), Token(Tok::Open));
            put_back(tokens);
            return true;
        }
        if ((name == "ref"sv || name == "eqref"sv) && options_.labels) {
            reference(name == "eqref"sv);
            return true;
        }
        return false;
    }

    // An undelimited argument: a group without its braces, or one token.
    std::vector<Token> argument(const std::string& of) {
        skip_spaces();
        const Token& first = peek();
        // A Close here ends an enclosing group, so it cannot serve as the argument.
        if (first.type == Tok::End || first.type == Tok::Close) throw Error("missing argument for " + of);
        // Without a brace the argument is the single next token, e.g. \frac12 reads "1" and then
        // "2".
        if (first.type != Tok::Open) return {next()};
        next();
        std::vector<Token> inner;
        // depth counts nested braces; for example, {a{b}c} yields a { b } c, dropping only the
        // outer pair.
        for (int depth = 1;;) {
            Token t = next();
            if (t.type == Tok::End) throw Error("missing } in the argument of " + of);
            if (t.type == Tok::Open) ++depth;
            if (t.type == Tok::Close && --depth == 0) return inner;
            inner.push_back(std::move(t));
        }
    }

    // The tokens up to the "]" that closes an optional argument, outside
    // braces; none when no "[" follows.
    std::optional<std::vector<Token>> bracketed(const std::string& of) {
        skip_spaces();
        if (!is_char(peek(), U'[')) return std::nullopt;
        next();
        std::vector<Token> inner;
        // Only braces nest: a "]" inside {...} does not close the argument, so [{]}] gives { ] }.
        // A Close that would leave the bracket's own level throws.
        for (int depth = 0;;) {
            Token t = next();
            if (t.type == Tok::End) throw Error("missing ] after " + of);
            if (t.type == Tok::Open) ++depth;
            if (t.type == Tok::Close && --depth < 0) throw Error("missing ] after " + of);
            if (depth == 0 && is_char(t, U']')) return inner;
            inner.push_back(std::move(t));
        }
    }

    // The command a definition names: \name or {\name}.
    std::string defined_name(const std::string& of) {
        skip_spaces();
        Token t = next();
        if (t.type == Tok::Open) {
            skip_spaces();
            Token inner = next();
            skip_spaces();
            // The braced form must hold exactly one command, spaces aside: {\foo} is accepted and
            // {\foo x} throws.
            if (inner.type != Tok::Command || next().type != Tok::Close)
                throw Error("\\" + of + " needs a command name");
            t = std::move(inner);
        }
        if (t.type != Tok::Command) throw Error("\\" + of + " needs a command name");
        // Definition commands cannot be redefined, so handle() and expands() always treat them as
        // definitions.
        if (is_definition(t.name)) throw Error("\\" + t.name + " cannot be redefined");
        return t.name;
    }

    bool star() {
        if (!is_char(peek(), U'*')) return false;
        next();
        return true;
    }

    void define(const std::string& kind) {
        Macro m;
        if (kind == "def"sv) {
            const std::string name = defined_name(kind);
            // Parameters #1, #2 ... in order, each taking an undelimited
            // argument.
            while (peek().type == Tok::Param) {
                next();
                Token digit = next();
                // Parameters must be numbered 1, 2, ... in order: \def\f#1#3 throws because "3" is
                // not U'1'+1. The params == 9 test rejects a tenth.
                if (!is_char(digit, static_cast<char32_t>(U'1' + m.params)) || m.params == 9)
                    throw Error("unsupported parameters of \\def\\" + name);
                ++m.params;
            }
            // Text between or after the parameters is not accepted; the body must follow at once
            // as a braced group.
            if (peek().type != Tok::Open) throw Error("unsupported parameters of \\def\\" + name);
            m.body = argument("\\def");
            macros_.define(name, std::move(m));
            return;
        }
        const bool starred = star();
        const std::string name = defined_name(kind);
        if (kind == "DeclareMathOperator"sv) {
            // \DeclareMathOperator\foo{bar} becomes a macro without parameters whose body is
            // \operatorname{bar}, or \operatorname*{bar} for the starred form.
            m.body.push_back(command("operatorname"));
            if (starred) m.body.push_back({Tok::Char, U'*'});
            m.body.push_back({Tok::Open});
            for (Token& t : argument("\\" + kind)) m.body.push_back(std::move(t));
            m.body.push_back({Tok::Close});
            macros_.define(name, std::move(m));
            return;
        }
        // The count must be a single digit token; [2] sets params to 2. A second bracket is read
        // only when params > 0 and gives the default of an optional first parameter.
        if (auto count = bracketed("\\" + kind)) {
            if (count->size() != 1 || count->front().type != Tok::Char || count->front().ch < U'0' ||
                count->front().ch > U'9')
                throw Error("bad number of parameters for \\" + name);
            m.params = static_cast<int>(count->front().ch - U'0');
            if (m.params > 0) m.default_first = bracketed("\\" + kind);
        }
        m.body = argument("\\" + kind);
        // A reference to a parameter above the count is rejected at definition time, e.g. #3 in a
        // macro declared with [2]. A "#" followed by anything else is left for call() to judge.
        for (std::size_t i = 0; i < m.body.size(); ++i)
            if (m.body[i].type == Tok::Param && i + 1 < m.body.size() && m.body[i + 1].type == Tok::Char &&
                m.body[i + 1].ch > static_cast<char32_t>(U'0' + m.params) && m.body[i + 1].ch <= U'9')
                throw Error("\\" + name + " uses a parameter it does not have");
        // \providecommand leaves an existing macro as it is, while \newcommand and \renewcommand
        // both replace it.
        if (kind == "providecommand"sv && macros_.find(name)) return;
        macros_.define(name, std::move(m));
    }

    void call(const std::string& name, const Macro& m) {
        // calls_ bounds this expansion, and charge(1, 0) bounds the calls of the table across
        // formulas.
        if (++calls_ > MAX_MACRO_CALLS) throw Error("too many macro calls");
        macros_.charge(1, 0);
        // Reading the arguments defines nothing, so `macro` stays as it is.
        const Macro& macro = m;
        std::vector<std::vector<Token>> args;
        for (int i = 0; i < macro.params; ++i) {
            // With a default, the first parameter reads an optional [...]; without brackets, a
            // copy of the stored default is used.
            if (i == 0 && macro.default_first) {
                auto given = bracketed("\\" + name);
                args.push_back(given ? std::move(*given) : *macro.default_first);
                continue;
            }
            args.push_back(argument("\\" + name));
            // Argument sizes count toward this expansion's work only; the table is charged when
            // the body is put back.
            work_ += args.back().size();
        }
        std::vector<Token> body;
        body.reserve(macro.body.size());
        for (std::size_t i = 0; i < macro.body.size(); ++i) {
            const Token& t = macro.body[i];
            if (t.type != Tok::Param) {
                body.push_back(t);
                continue;
            }
            // "##" is a "#" of a definition inside the body.
            if (i + 1 < macro.body.size() && macro.body[i + 1].type == Tok::Param) {
                // "##" becomes a single Param token, so a definition inside the body sees "#1"
                // once this macro is substituted.
                body.push_back(t);
                ++i;
                continue;
            }
            // Any other "#" must be followed by a digit from 1 to params; with params 2, "#2"
            // takes args[1].
            if (i + 1 >= macro.body.size() || macro.body[i + 1].type != Tok::Char || macro.body[i + 1].ch < U'1' ||
                macro.body[i + 1].ch > static_cast<char32_t>(U'0' + macro.params))
                throw Error("bad parameter in \\" + name);
            const auto& arg = args[macro.body[++i].ch - U'1'];
            // The bound is checked before inserting, so an argument used many times stops the call
            // as soon as the body would pass the bound, before it is built.
            if (work_ + body.size() + arg.size() > MAX_EXPANSION_WORK) throw Error("macro expansion too large");
            body.insert(body.end(), arg.begin(), arg.end());
        }
        // The substituted body is read again, so macros in it, the macro itself included, expand
        // in turn. Only the work and call bounds end recursion.
        put_back(body);
    }

    void reference(bool parenthesised) {
        const std::string label = to_source(argument(parenthesised ? "\\eqref" : "\\ref"));
        std::vector<Token> text{command("text"), {Tok::Open}};
        if (parenthesised) text.push_back({Tok::Char, U'('});
        auto it = options_.labels->find(label);
        if (it == options_.labels->end())
            append_text(text, U"??");
        else {
            charge_work(it->second->size());
            text.insert(text.end(), it->second->begin(), it->second->end());
        }
        if (parenthesised) text.push_back({Tok::Char, U')'});
        text.push_back({Tok::Close});
        // The text is emitted rather than put back, so the tag's tokens are not expanded again,
        // although their size was charged.
        for (Token& t : text) emit(std::move(t));
    }

    std::vector<Token> input_;
    std::size_t pos_ = 0;
    std::vector<Token> pending_;
    std::vector<Token> out_;
    MacroTable& macros_;
    const ExpandOptions& options_;
    std::size_t work_ = 0, calls_ = 0;
    bool changed_ = false;
};

}  // namespace

const Macro* MacroTable::find(const std::string& name) const {
    // The empty check avoids hashing the name when no macro has been defined.
    if (macros_.empty()) return nullptr;
    auto it = macros_.find(name);
    return it == macros_.end() ? nullptr : &it->second;
}

void MacroTable::charge(std::size_t calls, std::size_t work) {
    calls_ += calls;
    work_ += work;
    if (calls_ > MAX_TABLE_CALLS || work_ > MAX_TABLE_WORK) throw Error("the macros expand too much in all");
}

void MacroTable::define(const std::string& name, Macro macro) {
    // The size counts the body and any default. It is added to tokens_ on every definition, a
    // redefinition included, and never taken off. Only a new name counts against MAX_MACROS.
    std::size_t size = macro.body.size() + (macro.default_first ? macro.default_first->size() : 0);
    auto it = macros_.find(name);
    if (it == macros_.end() && macros_.size() >= MAX_MACROS) throw Error("too many macros");
    if (tokens_ + size > MAX_MACRO_TOKENS) throw Error("macros too large");
    tokens_ += size;
    macros_.insert_or_assign(name, std::move(macro));
}

std::vector<Token> expand(std::vector<Token> tokens, MacroTable& macros, const ExpandOptions& options, bool* changed) {
    Expander e(std::move(tokens), macros, options);
    std::vector<Token> out = e.run();
    if (changed) *changed = e.changed();
    return out;
}

bool expands(const std::string& name, const MacroTable& macros, const ExpandOptions& options) {
    return is_definition(name) || macros.find(name) || (options.chemistry && name == "ce"sv) ||
           (options.labels && (name == "ref"sv || name == "eqref"sv));
}

bool needs_expansion(std::string_view tex, const MacroTable& macros, const ExpandOptions& options) {
    // Backslashes are scanned without tokenizing; each name is the run of ASCII letters after one.
    for (std::size_t at = tex.find('\\'); at != std::string_view::npos; at = tex.find('\\', at + 1)) {
        std::size_t end = at + 1;
        while (end < tex.size() && is_ascii_letter(static_cast<unsigned char>(tex[end]))) ++end;
        const std::string name(tex.substr(at + 1, end - at - 1));
        if (expands(name, macros, options)) return true;
        // Skipping the character of a control symbol means that in the source \\ref (a line break,
        // then ref) the second backslash is not read as the start of \ref.
        if (end == at + 1) ++at;  // a control symbol such as "\\": skip its character
    }
    return false;
}

std::string expand_source(std::string_view tex, MacroTable& macros, const ExpandOptions& options) {
    // Most formulas hold nothing to expand; they are left as written.
    if (!needs_expansion(tex, macros, options)) return std::string(tex);
    bool changed = false;
    std::vector<Token> out = expand(tokenize(tex), macros, options, &changed);
    // When expand changed nothing, the text is returned as written, spacing included, instead of
    // being regenerated from tokens.
    return changed ? to_source(out) : std::string(tex);
}

std::string to_source(const std::vector<Token>& tokens) {
    std::string out;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const Token& t = tokens[i];
        switch (t.type) {
            case Tok::Char:
                Util::Utf8::append(out, t.ch);
                break;
            case Tok::Command:
                out += '\\';
                out += t.name;
                // A letter after a command's name would become part of it.
                if (is_letters(t.name) && i + 1 < tokens.size() && tokens[i + 1].type == Tok::Char &&
                    is_ascii_letter(tokens[i + 1].ch))
                    out += ' ';
                break;
            case Tok::Open:
                out += '{';
                break;
            case Tok::Close:
                out += '}';
                break;
            case Tok::Sup:
                out += '^';
                break;
            case Tok::Sub:
                out += '_';
                break;
            case Tok::Amp:
                out += '&';
                break;
            case Tok::Tilde:
                out += '~';
                break;
            case Tok::Space:
                out += ' ';
                break;
            case Tok::Param:
                out += '#';
                break;
            case Tok::End:
                break;
        }
    }
    return out;
}

void collect_labels(std::string_view tex, Labels& labels) {
    // Formulas without \label are not tokenized.
    if (tex.find("\\label") == std::string_view::npos) return;
    std::vector<Token> tokens = tokenize(tex);
    struct Row {
        std::shared_ptr<const std::vector<Token>> tag;
        bool outside = false;  // the tag stands outside environments
        std::vector<std::string> labels;
    };
    std::vector<Row> rows(1);
    int environments = 0;
    bool top_rows = false;  // "\\" outside environments: the formula has rows
    // The braced argument after position i, or none.
    auto braced = [&](std::size_t& i) -> std::optional<std::vector<Token>> {
        while (i < tokens.size() && tokens[i].type == Tok::Space) ++i;
        if (i >= tokens.size() || tokens[i].type != Tok::Open) return std::nullopt;
        std::vector<Token> inner;
        for (int depth = 1; ++i < tokens.size();) {
            if (tokens[i].type == Tok::End) return std::nullopt;
            if (tokens[i].type == Tok::Open) ++depth;
            if (tokens[i].type == Tok::Close && --depth == 0) {
                ++i;
                return inner;
            }
            inner.push_back(tokens[i]);
        }
        return std::nullopt;
    };
    for (std::size_t i = 0; i < tokens.size();) {
        const Token& t = tokens[i];
        if (t.type != Tok::Command) {
            ++i;
            continue;
        }
        if (t.name == "\\"sv || t.name == "cr"sv) {
            if (environments == 0) top_rows = true;
            rows.emplace_back();
            ++i;
        } else if (t.name == "begin"sv || t.name == "end"sv) {
            // Depth is clamped at zero, so a stray \end does not make later tags look as if they
            // were inside an environment.
            environments = std::max(0, environments + (t.name == "begin"sv ? 1 : -1));
            ++i;
        } else if (t.name == "tag"sv) {
            ++i;
            if (i < tokens.size() && is_char(tokens[i], U'*')) ++i;
            if (auto arg = braced(i)) {
                // A later \tag in the same row replaces an earlier one.
                rows.back().tag = std::make_shared<const std::vector<Token>>(std::move(*arg));
                rows.back().outside = environments == 0;
            }
        } else if (t.name == "label"sv) {
            ++i;
            if (auto arg = braced(i)) rows.back().labels.push_back(to_source(*arg));
        } else {
            ++i;
        }
    }
    // A tag outside environments numbers the whole formula, unless the
    // formula itself has rows: then it is its row's.
    std::shared_ptr<const std::vector<Token>> formula_tag;
    // When there are no rows at the top level, an outside tag numbers the whole formula, and the
    // last such tag wins.
    if (!top_rows)
        for (const Row& r : rows)
            if (r.tag && r.outside) formula_tag = r.tag;
    for (const Row& r : rows) {
        const auto& tag = r.tag && (top_rows || !r.outside) ? r.tag : formula_tag;
        if (!tag) continue;
        // A later label with the same name replaces the earlier entry, and all labels of a row
        // share one tag pointer.
        for (const std::string& label : r.labels) labels.insert_or_assign(label, tag);
    }
}

}  // namespace TexSyntax
