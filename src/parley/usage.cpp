#include "parley/usage.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "parley/errors.hpp"
#include "util/regex.hpp"
#include "util/strings.hpp"

namespace Parley {

namespace {

// One compiled pattern per section word (the programs use two), kept for
// the life of the process. The word goes in verbatim: callers only pass
// fixed section words.
const Util::Regex& section_pattern(std::string_view name) {
    static std::mutex lock;
    static std::map<std::string, std::unique_ptr<Util::Regex>, std::less<>> cache;
    std::lock_guard<std::mutex> guard(lock);
    auto it = cache.find(name);
    if (it == cache.end()) {
        auto re = std::make_unique<Util::Regex>("^([^\\n]*" + std::string(name) + "[^\\n]*\\n?(?:[ \\t].*?(?:\\n|$))*)",
                                                Util::kCaseless | Util::kMultiline | Util::kDotAll);
        it = cache.emplace(std::string(name), std::move(re)).first;
    }
    return *it->second;
}

}  // namespace

std::vector<std::string> parse_section(std::string_view name, std::string_view source) {
    std::vector<std::string> out;
    for (auto& m : section_pattern(name).find_all(source)) out.emplace_back(Util::strip(m.group(1)));
    return out;
}

OptionList parse_defaults(std::string_view doc) {
    static const Util::Regex option_start(R"(\n[ \t]*(-\S+?))");
    OptionList defaults;
    for (auto& section : parse_section("options:", doc)) {
        std::string body = "\n" + section.substr(section.find(':') + 1);
        std::vector<std::string> pieces = option_start.split(body);
        for (std::size_t i = 1; i + 1 < pieces.size(); i += 2) {
            std::string text = pieces[i] + pieces[i + 1];
            if (!text.empty() && text[0] == '-') defaults.push_back(Option::parse(text));
        }
    }
    return defaults;
}

std::string formal_usage(std::string_view section) {
    std::size_t colon = section.find(':');
    std::vector<std::string> words = split_words(colon == std::string_view::npos ? section : section.substr(colon + 1));
    if (words.empty()) throw std::out_of_range("Index out of bounds");
    const std::string& program = words[0];
    std::string joined;
    for (std::size_t i = 1; i < words.size(); ++i) {
        if (i > 1) joined += ' ';
        joined += words[i] == program ? ") | (" : words[i];
    }
    return "(" + joined + ")";
}

ValueMap parley(std::string_view doc, const std::vector<std::string>& argv) {
    std::vector<std::string> sections = parse_section("usage:", doc);
    if (sections.empty()) throw ParleyLanguageError("\"usage\": (case-insensitive) not found.");
    if (sections.size() > 1) throw ParleyLanguageError("More than one \"usage:\" (case-insensitive).");
    ParleyExit::usage = sections[0];

    OptionList options = parse_defaults(doc);
    auto pattern = parse_pattern(formal_usage(ParleyExit::usage), options);
    Tokens tokens(argv, Tokens::Mode::Argument);
    PatternList argv_leaves = parse_argv(tokens, options);

    PatternList pattern_options = pattern->flat(PatternKind::Option);
    auto named_in_pattern = [&](const Option& o) {
        for (auto& p : pattern_options)
            if (p->equals(o)) return true;
        return false;
    };
    for (auto& shortcut : pattern->flat(PatternKind::AnyOptions)) {
        PatternList children;
        for (auto& o : options) {
            if (named_in_pattern(*o)) continue;
            bool seen = false;
            for (auto& c : children) seen = seen || c->equals(*o);
            if (!seen) children.push_back(o);
        }
        static_cast<AnyOptions&>(*shortcut).children = std::move(children);
    }

    pattern->fix();
    MatchOutcome outcome = pattern->match(argv_leaves, {});
    if (!outcome.matched || !outcome.left.empty()) throw ParleyExit("");

    ValueMap result;
    auto store = [&](const PatternPtr& p) {
        auto& leaf = static_cast<LeafPattern&>(*p);
        result.set(leaf.name.value_or(""), leaf.value);
    };
    for (auto& leaf : pattern->flat()) store(leaf);
    for (auto& leaf : outcome.collected) store(leaf);
    return result;
}

}  // namespace Parley
