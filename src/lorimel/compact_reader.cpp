#include "lorimel/lexer.hpp"

#include <algorithm>

#include "lorimel/compact_data.hpp"
#include "lorimel/lexer_build.hpp"
#include "util/strings.hpp"

// Lexer definitions read from the compact binary form the build writes from
// the XML definitions (scripts/gen/lorimel_compact.py), which needs no XML
// parser at run time.

namespace Lorimel {

using detail::parse_float64;
using detail::parse_int32;

namespace {

using CompactReader = CompactData::Reader;
constexpr const char* kDamaged = "Damaged compact lexer definition";

Action compact_action(CompactReader& in, int depth) {
    constexpr int kMaxNesting = 64;
    if (depth > kMaxNesting) in.damaged();
    Action a;
    const std::uint8_t kind = in.byte();
    if (kind > static_cast<std::uint8_t>(ActionType::Usingself)) in.damaged();
    a.type = static_cast<ActionType>(kind);
    for (std::uint32_t n = in.count(); n > 0; --n) a.actions.push_back(compact_action(in, depth + 1));
    switch (a.type) {
        case ActionType::Token:
            a.token_type = in.view();
            break;
        case ActionType::Push:
        case ActionType::Combined: {
            auto& names = a.type == ActionType::Push ? a.states_to_push : a.states_to_combine;
            for (std::uint32_t n = in.count(); n > 0; --n) names.push_back(in.string());
            break;
        }
        case ActionType::Pop:
            a.depth = parse_int32(in.string());
            break;
        case ActionType::Using:
            a.lexer_name = in.string();
            break;
        case ActionType::Usingbygroup: {
            a.lexer_group = parse_int32(in.string());
            const std::string content = in.string();  // the parts view it
            for (auto part : Util::split(content, ',')) a.content_groups.push_back(parse_int32(std::string(part)));
            break;
        }
        default:
            break;
    }
    return a;
}

}  // namespace

namespace {

// The definition of a compact form, each pattern rule with its stored
// facts where `stored_facts` holds them; `pattern_rules`, if given, gets
// the pattern rules in the order of the form.
LexerTemplate read_compact(std::string_view compact, std::string_view stored_facts,
                           std::vector<const Rule*>* pattern_rules) {
    CompactReader in(compact, kDamaged);
    std::optional<CompactReader> facts;
    std::uint32_t facts_left = 0;
    if (!stored_facts.empty()) {
        facts.emplace(stored_facts, kDamaged);
        facts_left = facts->count();
    }
    LexerTemplate t;
    t.config.name = in.string();
    const std::string priority = in.string();
    if (in.byte()) t.config.priority = parse_float64(priority);
    const std::uint8_t flags = in.byte();
    t.config.not_multiline = flags & 1;
    t.config.dot_all = flags & 2;
    t.config.case_insensitive = flags & 4;
    t.config.ensure_nl = flags & 8;
    auto states = std::make_shared<StateMap>();
    std::vector<std::shared_ptr<State>> built;
    for (std::uint32_t s = in.count(); s > 0; --s) {
        auto state = std::make_shared<State>();
        state->name = in.string();
        if (states->count(state->name)) throw Error("Duplicate state: " + state->name);
        const std::uint32_t rules = in.count();
        state->rules.reserve(rules);
        for (std::uint32_t r = rules; r > 0; --r) {
            const std::uint8_t kind = in.byte();
            const std::string_view text = in.view();
            std::vector<Action> actions;
            for (std::uint32_t n = in.count(); n > 0; --n) actions.push_back(compact_action(in, 0));
            if (kind == 0) {
                std::string_view stored;
                if (facts) {
                    if (facts_left-- == 0) in.damaged();
                    stored = facts->view();
                }
                state->rules.emplace_back(detail::pattern_rule(text, t.config, std::move(actions), stored));
            } else if (kind == 1) {
                state->rules.emplace_back(IncludeStateRule{std::string(text), std::move(actions)});
            } else {
                state->rules.emplace_back(UnconditionalRule{std::move(actions)});
            }
        }
        if (pattern_rules)
            for (const BaseRule& rule : state->rules)
                if (const Rule* r = std::get_if<Rule>(&rule)) pattern_rules->push_back(r);
        built.push_back(state);
        (*states)[state->name] = std::move(state);
    }
    if (!in.done() || (facts && (facts_left != 0 || !facts->done()))) in.damaged();
    detail::link_states(built, *states, t.config.case_insensitive);
    t.states = std::move(states);
    return t;
}

}  // namespace

LexerTemplate RegexLexer::from_compact(std::string_view compact, std::string_view stored_facts) {
    return read_compact(compact, stored_facts, nullptr);
}

std::string detail::facts_of_compact(std::string_view compact) {
    std::vector<const Rule*> rules;
    const LexerTemplate t = read_compact(compact, {}, &rules);
    return write_definition_facts(rules);
}

void CompactData::Reader::damaged() const { throw Error(damaged_message_); }

}  // namespace Lorimel
