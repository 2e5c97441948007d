/*
 * Builds lexer definitions from their XML text. RegexLexer::from_xml parses the document and reads
 * an optional leading config element into the template's config. It then walks each state element
 * under the first rules element and turns each rule element into a pattern rule, an include-state
 * rule or an unconditional rule. Each rule's child elements become Actions through
 * Action::from_xml, which recurses into nested action elements and reads the attributes its kind
 * needs. Once every state is collected into a shared map, detail::link_states gets both the
 * build-order list and the map. A missing required attribute, an unknown action kind or a
 * duplicate state name throws Error.
 */
#include "lorimel/lexer.hpp"

#include <algorithm>
#include <cctype>

#include "lorimel/lexer_build.hpp"
#include "lorimel/xml.hpp"
#include "util/strings.hpp"

// Lexer definitions read from their XML form.

namespace Lorimel {

using detail::parse_float64;
using detail::parse_int32;

namespace {

// Used wherever a missing attribute is an error rather than a case with a default.
std::string required(const xmlNode* node, std::string_view attr) {
    auto v = Xml::attribute(node, attr);
    if (!v) throw Error("Missing attribute: " + std::string(attr));
    return *v;
}

// Element names compare with the kinds ignoring case, "-" and "_".
std::string fold_kind(std::string_view s) {
    std::string out;
    // For example "Using-By_Group" folds to "usingbygroup", which is a key of the kinds table in
    // Action::from_xml; tolower gets the byte as unsigned char, so bytes above 0x7F stay defined.
    for (char c : s)
        if (c != '-' && c != '_') out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

Action Action::from_xml(std::string_view element_name, const _xmlNode* element) {
    // The keys are already in folded form, so a folded element name compares against them directly
    // in a linear search.
    static const std::pair<const char*, ActionType> kinds[] = {
        {"bygroups", ActionType::Bygroups},  {"combined", ActionType::Combined},
        {"include", ActionType::Include},    {"pop", ActionType::Pop},
        {"push", ActionType::Push},          {"token", ActionType::Token},
        {"using", ActionType::Using},        {"usingbygroup", ActionType::Usingbygroup},
        {"usingself", ActionType::Usingself}};
    Action a;
    std::string folded = fold_kind(element_name);
    auto it = std::find_if(std::begin(kinds), std::end(kinds), [&](auto& k) { return folded == k.first; });
    if (it == std::end(kinds)) {
        // The message shows the element name lower-cased with its first letter capitalised,
        // keeping any "-" or "_": "my_KIND" is shown as "My_kind".
        std::string shown = Util::to_lower_ascii(element_name);
        if (!shown.empty()) shown[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(shown[0])));
        throw Error("Unknown enum Lorimel::ActionType value: " + shown);
    }
    a.type = it->second;
    // Nested action elements are read recursively before the attributes, for every kind, so any
    // action may carry child actions.
    for (const xmlNode* child : Xml::child_elements(element)) a.actions.push_back(from_xml(Xml::name(child), child));
    switch (a.type) {
        case ActionType::Combined:
            // Combined and Using keep their data in the block from rare_to_fill rather than in the
            // Action's own fields.
            a.rare_to_fill().states_to_combine = Xml::attributes(element, "state");
            break;
        case ActionType::Push:
            a.states_to_push = Xml::attributes(element, "state");
            break;
        case ActionType::Pop:
            // depth must be present and parse as a 32-bit integer.
            a.depth = parse_int32(required(element, "depth"));
            break;
        case ActionType::Token:
            a.token_type = required(element, "type");
            break;
        case ActionType::Using:
            a.rare_to_fill().lexer_name = Util::to_lower_ascii(required(element, "lexer"));
            break;
        case ActionType::Usingbygroup: {
            Action::Rare& rare = a.rare_to_fill();
            // Here "lexer" is an integer group index, unlike Using, where it is a name lower-cased
            // for lookup.
            rare.lexer_group = parse_int32(required(element, "lexer"));
            // The parts view the text: it must outlive the loop.
            const std::string content = required(element, "content");
            // For content "1,3" this yields content_groups {1, 3}; each part must parse as an
            // integer.
            for (auto part : Util::split(content, ',')) rare.content_groups.push_back(parse_int32(std::string(part)));
            break;
        }
        // The remaining kinds take no attributes; only their nested actions are read.
        default:
            break;
    }
    return a;
}

LexerTemplate RegexLexer::from_xml(std::string_view definition) {
    Xml::Doc doc = Xml::parse<Error>(definition);
    const xmlNode* root = Xml::root_element(doc.get());
    if (!root) throw Error("Invalid lexer XML");
    LexerTemplate t;
    // Only the root's first child element is checked; a config element in any other position is
    // not read.
    if (const xmlNode* config = Xml::first_child_element(root)) {
        if (Xml::name(config) == "config") {
            // Gives the text of the first config child with this name, or nullopt when there is
            // none.
            auto text = [&](const char* key) -> std::optional<std::string> {
                const xmlNode* n = Xml::first_child_element(config, key);
                if (!n) return std::nullopt;
                return Xml::content(n);
            };
            // An absent name becomes empty, and an absent priority leaves the template's default
            // untouched.
            t.config.name = text("name").value_or("");
            if (auto p = text("priority")) t.config.priority = parse_float64(*p);
            // An absent element compares unequal to "true" and gives false; only the exact text
            // "true" sets a flag, so "True" or "1" does not.
            t.config.not_multiline = text("not_multiline") == "true";
            t.config.dot_all = text("dot_all") == "true";
            t.config.case_insensitive = text("case_insensitive") == "true";
            t.config.ensure_nl = text("ensure_nl") == "true";
        }
    }
    auto states = std::make_shared<StateMap>();
    const xmlNode* rules = nullptr;
    // Only the first rules element is used. With none, the map stays empty but is still linked and
    // returned.
    for (const xmlNode* c : Xml::child_elements(root))
        if (Xml::name(c) == "rules") {
            rules = c;
            break;
        }
    std::vector<std::shared_ptr<State>> built;
    if (rules) {
        for (const xmlNode* s : Xml::child_elements(rules)) {
            // Child elements other than state are skipped, and rule children other than rule are
            // skipped the same way.
            if (Xml::name(s) != "state") continue;
            auto state = std::make_shared<State>();
            state->name = required(s, "name");
            // Checked against the states inserted so far, before any of this state's rules are
            // built.
            if (states->count(state->name)) throw Error("Duplicate state: " + state->name);
            for (const xmlNode* r : Xml::child_elements(s)) {
                if (Xml::name(r) != "rule") continue;
                ActionList actions;
                auto parse_actions = [&] {
                    for (const xmlNode* a : Xml::child_elements(r))
                        actions.push_back(Action::from_xml(Xml::name(a), a));
                };
                // A pattern attribute takes precedence: a rule that has one and also starts with
                // an include child becomes a pattern rule, and the include child becomes an
                // Include action.
                if (auto pattern = Xml::attribute(r, "pattern")) {
                    parse_actions();
                    // t.config is passed so that the flags read from config apply to the pattern;
                    // this is why config is read before the rules.
                    state->rules_to_fill().emplace_back(detail::pattern_rule(*pattern, false, t.config, &actions));
                } else if (const xmlNode* first = Xml::first_child_element(r); first && Xml::name(first) == "include") {
                    // The include element gives the target state and is also parsed again by
                    // parse_actions as an Include action in the rule's list.
                    std::string target = required(first, "state");
                    parse_actions();
                    state->rules_to_fill().emplace_back(IncludeStateRule{std::move(target), std::move(actions)});
                } else {
                    parse_actions();
                    state->rules_to_fill().emplace_back(UnconditionalRule{std::move(actions)});
                }
            }
            // built keeps document order while the map is keyed by name; link_states receives
            // both.
            built.push_back(state);
            (*states)[state->name] = std::move(state);
        }
    }
    detail::link_states(built, *states);
    t.states = std::move(states);
    return t;
}

}  // namespace Lorimel
