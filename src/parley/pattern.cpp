/*
 * Turns a usage text into a tree of patterns and matches a parsed command line against that tree.
 * Tokens::from_pattern cuts the usage into tokens, and parse_expr, parse_seq and parse_atom build
 * Required, Optional, Either, OneOrMore and AnyOptions branches over Option, Argument and Command
 * leaves; Option::parse reads option description lines with their defaults. parse_argv reuses
 * parse_long and parse_shorts on the command line, and the Tokens mode decides whether given
 * values are filled in and which exception an error becomes; in both modes, options not found are
 * added to the shared option list. fix() merges leaves written alike and sets up the counters and
 * string lists that match() accumulates into. match() walks the tree, consuming items of the
 * parsed list and collecting leaves with their values.
 */
#include "parley/pattern.hpp"

#include <algorithm>
#include <charconv>
#include <deque>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <unordered_map>

#include "parley/errors.hpp"
#include "util/regex.hpp"
#include "util/strings.hpp"
#include "util/utf8.hpp"

namespace Parley {

namespace {

// substr clamps at the end, so a view shorter than the prefix compares unequal instead of
// throwing.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Written forms joined by ", ", used in the OneOrMore size error message.
std::string join_inspect(const PatternList& list) {
    std::string out;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i) out += ", ";
        list[i]->inspect_into(out);
    }
    return out;
}

// `list` with `last` added at its end.
PatternList followed_by(const PatternList& list, PatternPtr last) {
    PatternList out;
    out.reserve(list.size() + 1);
    out.insert(out.end(), list.begin(), list.end());
    out.push_back(std::move(last));
    return out;
}

// Copies every element except the one at pos; a pos past the end copies the whole list.
PatternList without(const PatternList& list, std::size_t pos) {
    PatternList out;
    out.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i)
        if (i != pos) out.push_back(list[i]);
    return out;
}

// Same length and, place by place, either the same object or equal by equals(); pointer identity
// is tried first because it is cheap.
bool same_lists(const PatternList& a, const PatternList& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i] && !a[i]->equals(*b[i])) return false;
    return true;
}

// Precondition: p points to a LeafPattern; the cast checks nothing.
LeafPattern& as_leaf(const PatternPtr& p) { return static_cast<LeafPattern&>(*p); }

// Both kinds stand for a positional word of the command line, so either can satisfy an Argument or
// Command pattern.
bool is_argument_like(const Pattern& p) {
    return p.kind() == PatternKind::Argument || p.kind() == PatternKind::Command;
}

// A copy of a listed option as the parsers hand it out: an argcount other
// than 0 or 1 is an internal error, and "false" for an option that takes an
// argument means "no value".
OptionPtr copy_for_parse(const Option& o, std::optional<std::string> short_name) {
    if (o.argcount != 0 && o.argcount != 1) throw std::runtime_error("argcount not in [0,1]");
    Value value = o.value;
    // For example, a listed "--out FILE" whose value is false is handed out with no value rather
    // than false.
    if (o.argcount == 1 && std::holds_alternative<bool>(value) && !std::get<bool>(value)) value = Value{};
    return std::make_shared<Option>(std::move(short_name), o.long_name, o.argcount, std::move(value));
}

// A given text becomes a string value; no text means the option was simply present, so true.
Value given_value(const std::optional<std::string>& v) { return v ? str_value(*v) : Value{true}; }

}  // namespace

// ---- text forms and flattening ---------------------------------------------

std::size_t Pattern::hash() const { return std::hash<std::string>{}(inspect()); }

// Collects the tree's leaves, or its nodes of kind cls, in left-to-right order.
PatternList Pattern::flat(std::optional<PatternKind> cls) {
    PatternList out;
    flat_into(out, cls);
    return out;
}

// A leaf is taken when no kind is asked for or its own kind is the one asked for.
void LeafPattern::flat_into(PatternList& out, std::optional<PatternKind> cls) {
    if (!cls || kind() == *cls) out.push_back(shared_from_this());
}

// A branch of the asked kind is taken whole and its children are not searched; otherwise the
// search goes down into every child.
void BranchPattern::flat_into(PatternList& out, std::optional<PatternKind> cls) {
    if (cls && kind() == *cls) {
        out.push_back(shared_from_this());
        return;
    }
    for (auto& c : children) c->flat_into(out, cls);
}

void BranchPattern::inspect_into(std::string& out) const {
    out += word();
    out += '(';
    for (std::size_t i = 0; i < children.size(); ++i) {
        if (i) out += ", ";
        children[i]->inspect_into(out);
    }
    out += ')';
}

// The pattern's name is the long form when there is one, else the short form.
Option::Option(std::optional<std::string> short_form, std::optional<std::string> long_form, std::int32_t arguments,
               Value initial, std::string text)
    : LeafPattern(long_form ? long_form : short_form, std::move(initial)),
      short_name(std::move(short_form)),
      long_name(std::move(long_form)),
      argcount(arguments),
      description(std::move(text)) {
    if (!name) throw std::runtime_error("short and long are all nil");
}

void Option::inspect_into(std::string& out) const {
    out += "Option(";
    if (short_name) out += *short_name;
    out += ',';
    if (long_name) out += *long_name;
    out += ',';
    // An int32 needs at most 11 characters with its sign, so 12 bytes always hold it.
    char count[12];
    out.append(count, std::to_chars(count, count + sizeof count, argcount).ptr);
    out += ',';
    append_value_text(out, value);
    out += ')';
}

namespace {

// "Word(name, value)", the written form of arguments and commands.
void inspect_named(std::string& out, std::string_view word, const std::optional<std::string>& name, const Value& value) {
    out += word;
    out += '(';
    if (name) out += *name;
    out += ", ";
    append_value_text(out, value);
    out += ')';
}

}  // namespace

void Argument::inspect_into(std::string& out) const { inspect_named(out, "Argument", name, value); }

void Command::inspect_into(std::string& out) const { inspect_named(out, "Command", name, value); }

// ---- words -------------------------------------------------------------------

namespace {

// Calls `each` with the words between runs of white space in the wide sense
// (what "\s" means to the patterns), scanned by hand: every start of every
// program splits its whole usage text this way, and a pattern cost a fifth
// of the start. The words are views into `text`.
template <typename Each>
void for_each_word(std::string_view text, Each&& each) {
    // Start of the word being read, or npos while between words.
    std::size_t word = std::string_view::npos;
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        std::size_t length = 1;
        // ASCII space plus tab, line feed, vertical tab, form feed and carriage return.
        bool space = b == ' ' || (b >= '\t' && b <= '\r');
        // Non-ASCII bytes are decoded as UTF-8; an invalid sequence advances by at least one byte
        // and counts as part of a word.
        if (b >= 0x80) {
            const Util::Utf8::Decoded d = Util::Utf8::decode(text, i);
            length = std::max<std::size_t>(1, d.length);
            space = d.valid && Util::is_unicode_space(d.cp);
        }
        if (space && word != std::string_view::npos) {
            each(text.substr(word, i - word));
            word = std::string_view::npos;
        } else if (!space && word == std::string_view::npos) {
            word = i;
        }
        i += length;
    }
    // The last word, when no white space follows it.
    if (word != std::string_view::npos) each(text.substr(word));
}

}  // namespace

// ---- option descriptions -----------------------------------------------------

namespace {

// The value of the first "[default: VALUE]" in `text` ("default" in any
// case) whose line has a "]" after it: the text up to the line's last "]".
// Scanned by hand, as the usage text is at every start of every program.
std::optional<std::string_view> default_in(std::string_view text) {
    constexpr std::string_view opener = "[default: ";
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t at = text.find('['); at != std::string_view::npos; at = text.find('[', at + 1)) {
        // Fewer bytes left than the opener is long means no later "[" can match either.
        if (text.size() - at < opener.size()) break;
        bool same = true;
        for (std::size_t i = 0; same && i < opener.size(); ++i) same = lower(text[at + i]) == opener[i];
        if (!same) continue;
        const std::size_t from = at + opener.size();
        std::size_t line_end = text.find('\n', from);
        if (line_end == std::string_view::npos) line_end = text.size();
        // The last "]" of the line, not the first: "[default: 10] fast]" gives "10] fast".
        const std::size_t close = text.substr(from, line_end - from).rfind(']');
        if (close != std::string_view::npos) return text.substr(from, close);
    }
    return std::nullopt;
}

}  // namespace

// Example: "-o FILE, --output=FILE  Output file [default: out.txt]" splits at the two spaces; the
// column becomes the words -o, FILE, --output and FILE, giving short "-o", long "--output",
// argcount 1 and the value "out.txt".
OptionPtr Option::parse(std::string_view text) {
    std::string_view stripped = Util::strip(text);
    std::size_t gap = stripped.find("  ");
    // A line without two spaces between names and description is rejected with std::out_of_range.
    if (gap == std::string_view::npos) throw std::out_of_range("Index out of bounds");
    // Commas and equals signs between the names and the argument are
    // spaces.
    std::string column(stripped.substr(0, gap));
    std::replace_if(column.begin(), column.end(), [](char c) { return c == ',' || c == '='; }, ' ');
    std::string_view free_text = stripped.substr(gap + 2);

    std::optional<std::string> short_name, long_name;
    std::int32_t argcount = 0;
    // Any word not starting with a dash is an argument placeholder and sets argcount to 1; a later
    // name of the same kind replaces an earlier one.
    for_each_word(column, [&](std::string_view word) {
        if (starts_with(word, "--"))
            long_name = word;
        else if (starts_with(word, "-"))
            short_name = word;
        else
            argcount = 1;
    });
    Value value;
    if (auto found = default_in(free_text)) value = str_value(std::string(*found));
    return std::make_shared<Option>(std::move(short_name), std::move(long_name), argcount, std::move(value),
                                    std::string(Util::strip(free_text)));
}

// ---- tokens ------------------------------------------------------------------

std::vector<std::string> split_words(std::string_view text) {
    std::vector<std::string> out;
    for_each_word(text, [&](std::string_view word) { out.emplace_back(word); });
    return out;
}

// The views point into text, which must outlive them.
std::vector<std::string_view> split_word_views(std::string_view text) {
    std::vector<std::string_view> out;
    for_each_word(text, [&](std::string_view word) { out.push_back(word); });
    return out;
}

// Example: "[--x|-y]..." gives "[", "--x", "|", "-y", "]", "..."; the plain pieces between
// specials are flushed before each special token.
Tokens Tokens::from_pattern(std::string_view source) {
    // Brackets, parentheses, bars and ellipses are tokens of their own,
    // however they are spaced: each word is cut at them.
    std::vector<std::string> tokens;
    tokens.reserve(source.size() / 4 + 8);  // a guess: tokens and blanks take a few bytes each
    for_each_word(source, [&](std::string_view word) {
        std::size_t piece = 0;  // where the word's current plain piece began
        for (std::size_t i = 0; i < word.size();) {
            const char c = word[i];
            const std::size_t special = c == '[' || c == ']' || c == '(' || c == ')' || c == '|' ? 1
                                        : word.substr(i, 3) == "..."                              ? 3
                                                                                                  : 0;
            if (special == 0) {
                ++i;
                continue;
            }
            if (i > piece) tokens.emplace_back(word.substr(piece, i - piece));
            tokens.emplace_back(word.substr(i, special));
            i += special;
            piece = i;
        }
        if (piece < word.size()) tokens.emplace_back(word.substr(piece));
    });
    // Usage mode, so errors raised while parsing become ParleyLanguageError.
    return Tokens(std::move(tokens), Mode::Usage);
}

// Hands out the current token by moving it, leaving an empty string in its slot; none at the end.
std::optional<std::string> Tokens::move() {
    if (pos_ >= tokens_.size()) return std::nullopt;
    return std::move(tokens_[pos_++]);
}

// The tokens not yet taken, used to report an unexpected ending.
std::vector<std::string> Tokens::remaining() const {
    return {tokens_.begin() + static_cast<std::ptrdiff_t>(pos_), tokens_.end()};
}

// In usage mode the usage text is at fault; in argument mode the command line does not fit the
// usage, so a non-final ParleyExit is thrown.
void Tokens::raise(const std::string& message) const {
    if (mode_ == Mode::Usage) throw ParleyLanguageError(message);
    throw ParleyExit(message);
}

// ---- parsers -----------------------------------------------------------------

PatternList parse_long(Tokens& tokens, OptionList& options) {
    // "--out=x" gives the name "--out" and the value "x"; without "=" no value is set. long_name
    // views token, which lives until the function returns.
    const std::string token = tokens.move().value_or("");
    std::string_view long_name = token;
    std::optional<std::string> value;
    if (auto eq = token.find('='); eq != std::string::npos) {
        long_name = long_name.substr(0, eq);
        value = token.substr(eq + 1);
    }
    if (!starts_with(long_name, "--")) throw std::runtime_error("long pattern should start with '--'");
    const bool argument_mode = tokens.mode() == Tokens::Mode::Argument;

    // The listed options the word names: exactly, else (on the command
    // line) by a prefix of their long name. Counted without a list of them:
    // the names are only needed to report more than one.
    bool by_prefix = false;
    auto names = [&](const Option& o) {
        return o.long_name && (by_prefix ? starts_with(*o.long_name, long_name) : *o.long_name == long_name);
    };
    const Option* first = nullptr;
    std::size_t similar = 0;
    auto count = [&] {
        for (auto& o : options)
            if (names(*o)) {
                if (!first) first = o.get();
                ++similar;
            }
    };
    // An exact name is tried first, and only on the command line a prefix: "--ver" with --verbose
    // and --version listed finds two and raises an error naming both.
    count();
    if (argument_mode && similar == 0) {
        by_prefix = true;
        count();
    }

    if (similar > 1) {
        std::vector<std::string> found;
        for (auto& o : options)
            if (names(*o)) found.push_back(*o->long_name);
        tokens.raise(std::string(long_name) + " is not a uniq prefix: " + Util::join(found, ", ") + "?");
    }
    // An unknown option is added to the shared list, so later words and patterns find it; its
    // argcount follows whether "=" was written.
    if (similar == 0) {
        std::int32_t argcount = value ? 1 : 0;
        auto o = std::make_shared<Option>(std::nullopt, std::string(long_name), argcount,
                                          argcount == 0 ? Value{false} : Value{});
        options.push_back(o);
        // In usage mode the newly listed option itself goes into the tree; on the command line a
        // separate copy carries the given text or true.
        if (!argument_mode) return {o};
        return {std::make_shared<Option>(o->short_name, o->long_name, o->argcount,
                                         argcount == 1 ? str_value(*value) : Value{true})};
    }
    // A copy, so setting the given value below leaves the listed option and its default untouched.
    OptionPtr o = copy_for_parse(*first, first->short_name);
    if (o->argcount == 0) {
        if (value) tokens.raise(*o->long_name + " must not have an argument");
    } else if (!value) {
        // The argument is taken from the next token, unless there is none or it is "--".
        if (!tokens.current() || tokens.current_is("--")) tokens.raise(*o->long_name + " requires argument");
        value = tokens.move();
    }
    // Only the command line records what was given; in usage mode the copy keeps the listed value.
    if (argument_mode) o->value = given_value(value);
    return {o};
}

// Example with -v a flag and -o taking an argument: "-vofile" yields -v true, then -o takes the
// rest of the word, "file", and the loop ends.
PatternList parse_shorts(Tokens& tokens, OptionList& options) {
    std::string token = tokens.move().value_or("");
    if (!starts_with(token, "-") || starts_with(token, "--"))
        throw std::runtime_error("short pattern should start swith -");
    std::string left = token.substr(1);  // the one leading dash
    const bool argument_mode = tokens.mode() == Tokens::Mode::Argument;

    PatternList result;
    while (!left.empty()) {
        // One UTF-8 character at a time, so a multi-byte short name stays whole.
        std::size_t len = Util::Utf8::decode(left, 0).length;
        std::string short_name = "-" + left.substr(0, len);
        left.erase(0, len);

        OptionList similar;
        for (auto& o : options)
            if (o->short_name == short_name) similar.push_back(o);
        if (similar.size() > 1)
            tokens.raise(short_name + " is specified ambiguously " + std::to_string(similar.size()) + " times");
        OptionPtr o;
        // An unknown short option is listed as a flag with false and never takes an argument; on
        // the command line a copy set to true is returned.
        if (similar.empty()) {
            o = std::make_shared<Option>(short_name, std::nullopt, 0, Value{false});
            options.push_back(o);
            if (argument_mode) o = std::make_shared<Option>(short_name, std::nullopt, 0, Value{true});
        } else {
            o = copy_for_parse(*similar[0], short_name);
            std::optional<std::string> value;
            if (o->argcount == 1) {
                if (left.empty()) {
                    if (!tokens.current() || tokens.current_is("--")) tokens.raise(short_name + " requires argument");
                    value = tokens.move();
                } else {
                    value = std::move(left);
                    left.clear();
                }
            }
            if (argument_mode) o->value = given_value(value);
        }
        result.push_back(o);
    }
    return result;
}

// Converts the command line into a flat list of Option and Argument leaves, in order, using and
// extending the listed options.
PatternList parse_argv(Tokens& tokens, OptionList& options) {
    PatternList parsed;
    while (const std::string* current = tokens.current()) {
        // The "--" itself and every token after it become Arguments, whatever they look like.
        if (*current == "--") {
            while (auto t = tokens.move()) parsed.push_back(std::make_shared<Argument>(std::nullopt, str_value(*t)));
            return parsed;
        }
        PatternList more;
        if (starts_with(*current, "--"))
            more = parse_long(tokens, options);
        else if (starts_with(*current, "-") && *current != "-")
            more = parse_shorts(tokens, options);
        else
            more = {std::make_shared<Argument>(std::nullopt, str_value(*tokens.move()))};
        parsed.insert(parsed.end(), more.begin(), more.end());
    }
    return parsed;
}

// Reads one atom of the usage: a bracketed group, the word "options", an option, an argument or a
// command.
PatternList parse_atom(Tokens& tokens, OptionList& options) {
    static const std::string none;
    // A view of the current token: taking it (tokens.move()) empties it.
    const std::string& token = tokens.current() ? *tokens.current() : none;
    if (token == "(" || token == "[") {
        const bool round = token == "(";
        tokens.move();
        PatternList inner = parse_expr(tokens, options);
        PatternPtr branch;
        if (round)
            branch = std::make_shared<Required>(std::move(inner));
        else
            branch = std::make_shared<Optional>(std::move(inner));
        auto closing = tokens.move();
        // A missing or wrong closing token throws a plain runtime_error, not through raise.
        if (!closing || *closing != (round ? ")" : "]")) throw std::runtime_error(round ? "unmatched (" : "unmatched [");
        return {branch};
    }
    // The word "options" stands for the options of the description section, kept as an AnyOptions
    // node.
    if (token == "options") {
        tokens.move();
        return {std::make_shared<AnyOptions>()};
    }
    if (starts_with(token, "--") && token != "--") return parse_long(tokens, options);
    if (starts_with(token, "-") && token != "-" && token != "--") return parse_shorts(tokens, options);
    // An argument is written <like-this> or without lower-case letters.
    const bool upper = std::none_of(token.begin(), token.end(), [](char c) { return c >= 'a' && c <= 'z'; });
    if ((starts_with(token, "<") && token.size() > 1 && token.back() == '>') || upper)
        return {std::make_shared<Argument>(*tokens.move())};
    return {std::make_shared<Command>(*tokens.move())};
}

// Reads atoms until a closing bracket, a bar or the end, wrapping an atom followed by "..." in
// OneOrMore.
PatternList parse_seq(Tokens& tokens, OptionList& options) {
    PatternList result;
    while (tokens.current() && !tokens.current_is("]") && !tokens.current_is(")") && !tokens.current_is("|")) {
        PatternList atom = parse_atom(tokens, options);
        if (tokens.current_is("...")) {
            atom = {std::make_shared<OneOrMore>(std::move(atom))};
            tokens.move();
        }
        result.insert(result.end(), atom.begin(), atom.end());
    }
    return result;
}

// Example: "a b | c" gives Either(Required(a, b), c); a branch of one pattern is not wrapped. "a
// |" adds nothing for the empty branch, leaves one alternative and returns just a.
PatternList parse_expr(Tokens& tokens, OptionList& options) {
    PatternList seq = parse_seq(tokens, options);
    if (!tokens.current_is("|")) return seq;
    PatternList result;
    auto add = [&](PatternList s) {
        if (s.size() > 1)
            result.push_back(std::make_shared<Required>(std::move(s)));
        else
            result.insert(result.end(), s.begin(), s.end());
    };
    add(std::move(seq));
    while (tokens.current_is("|")) {
        tokens.move();
        add(parse_seq(tokens, options));
    }
    if (result.size() > 1) return {std::make_shared<Either>(std::move(result))};
    return result;
}

// The whole pattern goes under one Required root; a token left over, such as a stray ")", ends the
// parse with an error.
std::shared_ptr<Required> parse_pattern(std::string_view source, OptionList& options) {
    Tokens tokens = Tokens::from_pattern(source);
    PatternList result = parse_expr(tokens, options);
    if (tokens.current()) throw std::runtime_error("Unexpected ending: " + Util::join(tokens.remaining(), " "));
    return std::make_shared<Required>(std::move(result));
}

// ---- fixing the tree ---------------------------------------------------------

namespace {

// The written form of each shared leaf, with its place in the list of them
// (the first, when two are written alike): a leaf is found by one look-up
// instead of the forms of the whole list being written again for each.
using LeafForms = std::unordered_map<std::string, std::size_t>;
// The written form of each leaf object.
using KnownForms = std::unordered_map<const Pattern*, std::string>;
void count_repeats(Pattern& root, KnownForms& known);

// Shares the leaves written alike in one walk, in the order flat() lists
// them: the first of each form stands for the others, each form written
// once.
void share_leaves_as_found(Pattern& pattern, PatternList& uniq, LeafForms& forms) {
    // Replacing a child with the first leaf of its form makes them one object, so values set later
    // by count_repeats appear in every place.
    if (pattern.is_leaf()) return;
    for (auto& child : static_cast<BranchPattern&>(pattern).children) {
        if (!child->is_leaf()) {
            share_leaves_as_found(*child, uniq, forms);
            continue;
        }
        // emplace succeeds only for a new form, which is then given the next place in uniq.
        const auto [it, first] = forms.emplace(child->inspect(), uniq.size());
        if (first)
            uniq.push_back(child);
        else
            child = uniq[it->second];
    }
}

}  // namespace

// Sharing comes first so that count_repeats changes the one object that stands for each form.
PatternPtr Pattern::fix() {
    PatternList uniq;
    LeafForms forms;
    share_leaves_as_found(*this, uniq, forms);
    // The leaves' forms, written once for the sharing, serve the counting.
    KnownForms known;
    known.reserve(forms.size());
    while (!forms.empty()) {
        // Extracting the node moves each form string into known without copying it.
        auto node = forms.extract(forms.begin());
        known.emplace(uniq[node.mapped()].get(), std::move(node.key()));
    }
    count_repeats(*this, known);
    return shared_from_this();
}

// Expands the tree into an Either of Required alternatives, each a flat list of leaves. Example:
// Required(Optional(-a), Either(b, c)) becomes [Optional(-a), Either(b, c)], then [b,
// Optional(-a)] and [c, Optional(-a)], then Required(-a, b) and Required(-a, c).
std::shared_ptr<Either> Pattern::either() {
    // The kinds a group is expanded by, most preferred first; leaves are
    // not expanded (their rank is past the end).
    static constexpr PatternKind preference[] = {PatternKind::Either, PatternKind::Required, PatternKind::Optional,
                                                 PatternKind::AnyOptions, PatternKind::OneOrMore};
    constexpr int leaf_rank = static_cast<int>(std::size(preference));
    auto rank = [](PatternKind k) {
        return static_cast<int>(std::find(std::begin(preference), std::end(preference), k) - std::begin(preference));
    };
    std::deque<PatternList> groups{PatternList{shared_from_this()}};
    std::vector<PatternList> cases;
    while (!groups.empty()) {
        PatternList children = std::move(groups.front());
        groups.pop_front();
        // The first child of the most preferred kind. No child before it is
        // written alike (it would be of that kind too), so it is the one the
        // first equal child would be: taken out by its place, without the
        // written forms of whole subtrees being made and compared.
        const BranchPattern* chosen = nullptr;
        std::size_t at = 0;
        int best = leaf_rank;
        // The scan stops at an Either, as no kind ranks before it.
        for (std::size_t i = 0; i < children.size() && best > 0; ++i)
            if (const int r = rank(children[i]->kind()); r < best) {
                best = r;
                at = i;
            }
        if (best == leaf_rank) {
            cases.push_back(std::move(children));
            continue;
        }
        // (The tree owns the branch: the group's reference may go.)
        chosen = static_cast<const BranchPattern*>(children[at].get());
        const PatternList& inner = chosen->children;
        const PatternKind kind = chosen->kind();
        // The group is edited in place and queued again: its pointers move
        // instead of being copied into a new list.
        children.erase(children.begin() + static_cast<std::ptrdiff_t>(at));
        if (kind == PatternKind::Either) {
            for (std::size_t i = 0; i < inner.size(); ++i) {
                PatternList& group = groups.emplace_back();
                // The last alternative takes the remaining list by move; the others copy it.
                if (i + 1 == inner.size()) {
                    group = std::move(children);
                } else {
                    group.reserve(children.size() + 1);
                    group = children;
                }
                group.insert(group.begin(), inner[i]);
            }
            continue;
        }
        children.insert(children.begin(), inner.begin(), inner.end());
        // The inner leaves of a OneOrMore are put in twice, so count_repeats sees them repeated
        // and gives them counters or lists.
        if (kind == PatternKind::OneOrMore) children.insert(children.begin(), inner.begin(), inner.end());
        groups.push_back(std::move(children));
    }
    PatternList alternatives;
    for (auto& c : cases) alternatives.push_back(std::make_shared<Required>(std::move(c)));
    return std::make_shared<Either>(std::move(alternatives));
}

namespace {

// Turns the leaves that stand more than once in an alternative into
// counters and lists. `known` holds the written form of each leaf, kept from
// one alternative to the next (a leaf stands in many) until the leaf's value
// changes below; it may come filled with the forms of the leaves.
void count_repeats(Pattern& root, KnownForms& known) {
    // Each alternative of the expansion is a flat list of leaves.
    auto expanded = root.either();
    for (auto& alternative : expanded->children) {
        const PatternList& leaves = static_cast<BranchPattern&>(*alternative).children;
        std::vector<std::string_view> forms;
        forms.reserve(leaves.size());
        for (auto& l : leaves) {
            auto it = known.find(l.get());
            if (it == known.end()) it = known.emplace(l.get(), l->inspect()).first;
            forms.push_back(it->second);
        }
        PatternList repeated;
        for (std::size_t i = 0; i < leaves.size(); ++i) {
            std::size_t count = 0;
            // A leaf counts as repeated when its written form appears more than once in the same
            // alternative.
            for (auto& f : forms) count += f == forms[i];
            if (count > 1) repeated.push_back(leaves[i]);
        }
        for (auto& p : repeated) {
            // (The forms of this alternative are compared already.)
            known.erase(p.get());
            LeafPattern& e = as_leaf(p);
            const bool takes_value = e.kind() == PatternKind::Argument ||
                                     (e.kind() == PatternKind::Option && static_cast<Option&>(e).argcount == 1);
            const bool counts = e.kind() == PatternKind::Command ||
                                (e.kind() == PatternKind::Option && static_cast<Option&>(e).argcount == 0);
            // Value-taking leaves collect lists: none becomes an empty list, and a default such as
            // "a b" becomes ["a", "b"].
            if (takes_value) {
                if (is_none(e.value))
                    e.value = StringList{};
                else if (auto* s = std::get_if<std::string>(&e.value))
                    e.value = split_words(*s);
            } else if (counts) {
                // Commands and flags count occurrences, starting from zero.
                e.value = std::int32_t{0};
            }
        }
    }
}

}  // namespace

// ---- matching ----------------------------------------------------------------

std::optional<LeafPattern::Single> Option::single_match(const PatternList& left) {
    // The first item of the parsed list with the same name; the item itself is returned, not a
    // copy.
    for (std::size_t i = 0; i < left.size(); ++i)
        if (as_leaf(left[i]).name == name) return Single{i, std::static_pointer_cast<LeafPattern>(left[i])};
    return std::nullopt;
}

std::optional<LeafPattern::Single> Argument::single_match(const PatternList& left) {
    for (std::size_t i = 0; i < left.size(); ++i)
        if (is_argument_like(*left[i])) return Single{i, std::make_shared<Argument>(name, as_leaf(left[i]).value)};
    return std::nullopt;
}

std::optional<LeafPattern::Single> Command::single_match(const PatternList& left) {
    for (std::size_t i = 0; i < left.size(); ++i) {
        // Only the first positional item is compared; if its text is not this command's name, the
        // match fails without looking further.
        if (!is_argument_like(*left[i])) continue;
        const Value& v = as_leaf(left[i]).value;
        const auto* s = std::get_if<std::string>(&v);
        if ((s && name && *s == *name) || (is_none(v) && !name))
            return Single{i, std::make_shared<Command>(name, Value{true})};
        return std::nullopt;
    }
    return std::nullopt;
}

// Removes the matched item from left and merges it into collected, counting or extending lists for
// repeated leaves.
MatchOutcome LeafPattern::match(const PatternList& left, const PatternList& collected) {
    auto found = single_match(left);
    if (!found) return {};
    PatternList rest = without(left, found->position);
    auto& matched = found->leaf;

    LeafPattern* first_same = nullptr;
    for (auto& c : collected)
        if (as_leaf(c).name == name) {
            first_same = &as_leaf(c);
            break;
        }

    // Counters: the first match enters collected with 1, later ones raise the collected leaf in
    // place, so -v -v -v ends at 3; a collected true becomes 2.
    if (std::holds_alternative<std::int32_t>(value)) {
        if (!first_same) {
            matched->value = std::int32_t{1};
            return {true, std::move(rest), followed_by(collected, matched)};
        }
        if (auto* n = std::get_if<std::int32_t>(&first_same->value))
            ++*n;
        else if (auto* b = std::get_if<bool>(&first_same->value))
            first_same->value = std::int32_t(*b ? 2 : 1);
        else
            first_same->value = std::int32_t{1};
        return {true, std::move(rest), collected};
    }
    if (std::holds_alternative<StringList>(value)) {
        StringList increment;
        if (auto* s = std::get_if<std::string>(&matched->value))
            increment = {*s};
        else if (auto* l = std::get_if<StringList>(&matched->value))
            increment = *l;
        else
            increment = {value_text(matched->value)};
        if (!first_same) {
            matched->value = std::move(increment);
            return {true, std::move(rest), followed_by(collected, matched)};
        }
        if (auto* l = std::get_if<StringList>(&first_same->value)) {
            l->insert(l->end(), increment.begin(), increment.end());
        } else {
            StringList joined;
            if (auto* s = std::get_if<std::string>(&first_same->value)) joined.push_back(*s);
            joined.insert(joined.end(), increment.begin(), increment.end());
            first_same->value = std::move(joined);
        }
        return {true, std::move(rest), collected};
    }
    return {true, std::move(rest), followed_by(collected, matched)};
}

// Children are matched in order, each on what the previous left; one failure makes the whole group
// unmatched and the caller keeps its own lists.
MatchOutcome Required::match(const PatternList& left, const PatternList& collected) {
    if (children.empty()) return {true, left, collected};
    MatchOutcome out = children[0]->match(left, collected);
    for (std::size_t i = 1; out.matched && i < children.size(); ++i) out = children[i]->match(out.left, out.collected);
    if (!out.matched) return {};
    return out;
}

// Each child is tried in turn and a failing one is skipped, so the group always matches.
MatchOutcome Optional::match(const PatternList& left, const PatternList& collected) {
    MatchOutcome out{true, left, collected};
    for (auto& child : children) {
        auto r = child->match(out.left, out.collected);
        if (!r.matched) continue;
        out.left = std::move(r.left);
        out.collected = std::move(r.collected);
    }
    return out;
}

MatchOutcome OneOrMore::match(const PatternList& left, const PatternList& collected) {
    // The usage parser gives OneOrMore a single child; any other count is an internal error.
    if (children.size() != 1) throw std::runtime_error("[" + join_inspect(children) + "].size != 1");
    MatchOutcome out = children[0]->match(left, collected);
    if (!out.matched) return {};
    // Again while the child matches and consumes something.
    while (true) {
        auto r = children[0]->match(out.left, out.collected);
        if (!r.matched) break;
        // Stops once a round consumes nothing, which keeps a child that always matches, such as an
        // Optional, from looping forever.
        const bool same = same_lists(r.left, out.left);
        out = std::move(r);
        if (same) break;
    }
    return out;
}

// Every child starts from the same input; the match leaving the fewest items wins, the earlier one
// on a tie, and none matching means unmatched.
MatchOutcome Either::match(const PatternList& left, const PatternList& collected) {
    MatchOutcome best;
    for (auto& child : children) {
        auto r = child->match(left, collected);
        if (r.matched && (!best.matched || r.left.size() < best.left.size())) best = std::move(r);
    }
    return best;
}

}  // namespace Parley
