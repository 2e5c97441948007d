#include "parley/usage.hpp"

#include <algorithm>
#include <functional>
#include <stdexcept>

#include "parley/errors.hpp"
#include "util/strings.hpp"
#include "util/utf8.hpp"

namespace Parley {

namespace {

// Where `name` first occurs in `text` at or after `from`, ASCII letters
// compared without case (section words are ASCII); npos when it does not.
// The spellings of the word's last character (the colon of a heading,
// which few other lines hold) are looked for with memchr, so the text is
// not compared byte by byte.
std::size_t find_caseless(std::string_view text, std::string_view name, std::size_t from) {
    if (name.empty()) return from <= text.size() ? from : std::string_view::npos;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    const std::size_t back = name.size() - 1;
    const char small = lower(name[back]), big = upper(small);
    // Candidate places of the last character: the word would end there.
    std::size_t from_end = from + back;
    std::size_t next_small = text.find(small, from_end);
    std::size_t next_big = small == big ? std::string_view::npos : text.find(big, from_end);
    while (true) {
        const std::size_t end = std::min(next_small, next_big);
        if (end == std::string_view::npos) return std::string_view::npos;
        const std::size_t at = end - back;
        if (Util::iequals_ascii(text.substr(at, back), name.substr(0, back))) return at;
        if (end == next_small)
            next_small = text.find(small, end + 1);
        else
            next_big = text.find(big, end + 1);
    }
}

}  // namespace

std::vector<std::string> parse_section(std::string_view name, std::string_view source) {
    // A section is a line holding the word (in any case) and the lines
    // right after it that start with a space or a tab; the next section is
    // looked for after it. Scanned by hand: this runs at every start of
    // every program.
    std::vector<std::string> out;
    // A line never holds a line feed, so neither is such a word found.
    if (name.find('\n') != std::string_view::npos) return out;
    auto line_end = [&](std::size_t from) {
        const std::size_t nl = source.find('\n', from);
        return nl == std::string_view::npos ? source.size() : nl;
    };
    for (std::size_t at = 0; at < source.size();) {
        // The word holds no line feed: the line it is found on begins the
        // section (`at` is always at the start of a line).
        const std::size_t found = find_caseless(source, name, at);
        if (found == std::string_view::npos) break;
        const std::size_t line_feed = source.rfind('\n', found);
        const std::size_t begin = line_feed == std::string_view::npos || line_feed < at ? at : line_feed + 1;
        std::size_t end = line_end(found);
        while (end + 1 < source.size() && (source[end + 1] == ' ' || source[end + 1] == '\t')) end = line_end(end + 1);
        out.emplace_back(Util::strip(source.substr(begin, end - begin)));
        at = end + 1;
    }
    return out;
}

namespace {

// Where the option described on the line after the line feed at `at` begins:
// the dash after the line's blanks, followed by a character that is not
// white space; npos when the line describes none.
std::size_t option_start(std::string_view body, std::size_t at) {
    std::size_t i = at + 1;
    while (i < body.size() && (body[i] == ' ' || body[i] == '\t')) ++i;
    if (i + 1 >= body.size() || body[i] != '-') return std::string_view::npos;
    const Util::Utf8::Decoded next = Util::Utf8::decode(body, i + 1);
    return next.valid && !Util::is_unicode_space(next.cp) ? i : std::string_view::npos;
}

}  // namespace

void for_each_option_text(std::string_view doc, const std::function<void(std::string_view)>& each) {
    for (auto& section : parse_section("options:", doc)) {
        // Each option's description runs from its dash to the line feed
        // before the next line that starts with an option.
        const std::string body = "\n" + section.substr(section.find(':') + 1);
        std::size_t from = std::string_view::npos;
        for (std::size_t at = 0; at < body.size(); at = body.find('\n', at + 1)) {
            const std::size_t dash = option_start(body, at);
            if (dash == std::string_view::npos) continue;
            if (from != std::string_view::npos) each(std::string_view(body).substr(from, at - from));
            from = dash;
        }
        if (from != std::string_view::npos) each(std::string_view(body).substr(from));
    }
}

OptionList parse_defaults(std::string_view doc) {
    OptionList defaults;
    for_each_option_text(doc, [&](std::string_view text) { defaults.push_back(Option::parse(text)); });
    return defaults;
}

std::string formal_usage(std::string_view section) {
    std::size_t colon = section.find(':');
    const std::vector<std::string_view> words =
        split_word_views(colon == std::string_view::npos ? section : section.substr(colon + 1));
    if (words.empty()) throw std::out_of_range("Index out of bounds");
    const std::string_view program = words[0];
    std::string joined = "(";
    joined.reserve(section.size() + 2);
    for (std::size_t i = 1; i < words.size(); ++i) {
        if (i > 1) joined += ' ';
        joined += words[i] == program ? ") | (" : words[i];
    }
    joined += ')';
    return joined;
}

ValueMap parley(std::string_view doc, const std::vector<std::string>& argv) {
    OptionList described;
    return parley(doc, argv, described);
}

UsageGrammar read_grammar(std::string_view doc) {
    std::vector<std::string> sections = parse_section("usage:", doc);
    if (sections.empty()) throw ParleyLanguageError("\"usage\": (case-insensitive) not found.");
    if (sections.size() > 1) throw ParleyLanguageError("More than one \"usage:\" (case-insensitive).");
    // (Known before the rest is read, as usage errors print it.)
    ParleyExit::usage = sections[0];
    UsageGrammar grammar;
    grammar.usage = std::move(sections[0]);
    grammar.options = parse_defaults(doc);
    grammar.listed = grammar.options.size();
    grammar.pattern = parse_pattern(formal_usage(grammar.usage), grammar.options);
    return grammar;
}

ValueMap parley(std::string_view doc, const std::vector<std::string>& argv, OptionList& described) {
    return parley(read_grammar(doc), argv, described);
}

void fill_shortcuts_and_fix(Required& pattern, const OptionList& options) {
    PatternList pattern_options = pattern.flat(PatternKind::Option);
    auto named_in_pattern = [&](const Option& o) {
        for (auto& p : pattern_options)
            if (p->equals(o)) return true;
        return false;
    };
    for (auto& shortcut : pattern.flat(PatternKind::AnyOptions)) {
        PatternList children;
        for (auto& o : options) {
            if (named_in_pattern(*o)) continue;
            bool seen = false;
            for (auto& c : children) seen = seen || c->equals(*o);
            if (!seen)
                children.push_back(std::make_shared<Option>(o->short_name, o->long_name, o->argcount, o->value,
                                                            o->description));
        }
        static_cast<AnyOptions&>(*shortcut).children = std::move(children);
    }
    pattern.fix();
}

ValueMap parley(UsageGrammar grammar, const std::vector<std::string>& argv, OptionList& described) {
    ParleyExit::usage = grammar.usage;
    OptionList& options = grammar.options;
    // The parsers below leave the listed options as they are (they hand out
    // copies); only the "options" shortcut takes them into the pattern,
    // whose leaves matching changes, and it takes copies.
    described.assign(options.begin(), options.begin() + static_cast<std::ptrdiff_t>(grammar.listed));
    const std::shared_ptr<Required>& pattern = grammar.pattern;
    const std::size_t known = options.size();
    Tokens tokens(argv, Tokens::Mode::Argument);
    PatternList argv_leaves = parse_argv(tokens, options);
    // The shortcuts of a fixed pattern hold the options as the text gives
    // them: an option the command line adds (one the text does not know)
    // would be missing from them.
    if (!grammar.fixed)
        fill_shortcuts_and_fix(*pattern, options);
    else if (options.size() != known)
        throw UsageGrammar::Outgrown{};

    MatchOutcome outcome = pattern->match(argv_leaves, {});
    if (!outcome.matched || !outcome.left.empty()) throw ParleyExit("");

    ValueMap result;
    auto store = [&](const PatternPtr& p) {
        auto& leaf = static_cast<LeafPattern&>(*p);
        static const std::string unnamed;
        result.set(leaf.name ? *leaf.name : unnamed, leaf.value);
    };
    for (auto& leaf : pattern->flat()) store(leaf);
    for (auto& leaf : outcome.collected) store(leaf);
    return result;
}

}  // namespace Parley
