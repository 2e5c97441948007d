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

// Reads `count` actions into `out` (empty), each made in its place: an
// action is large, and most of it is empty vectors and strings.
void compact_actions(CompactReader& in, std::uint32_t count, ActionList& out, int depth);

void compact_action(CompactReader& in, int depth, Action& a) {
    constexpr int kMaxNesting = 64;
    if (depth > kMaxNesting) in.damaged();
    const std::uint8_t kind = in.byte();
    if (kind > static_cast<std::uint8_t>(ActionType::Usingself)) in.damaged();
    a.type = static_cast<ActionType>(kind);
    compact_actions(in, in.count(), a.actions, depth + 1);
    switch (a.type) {
        case ActionType::Token:
            a.token_type = in.view();
            break;
        case ActionType::Push:
        case ActionType::Combined: {
            auto& names = a.type == ActionType::Push ? a.states_to_push : a.rare_to_fill().states_to_combine;
            for (std::uint32_t n = in.count(); n > 0; --n) names.push_back(in.string());
            break;
        }
        case ActionType::Pop:
            a.depth = parse_int32(in.string());
            break;
        case ActionType::Using:
            a.rare_to_fill().lexer_name = in.string();
            break;
        case ActionType::Usingbygroup: {
            Action::Rare& rare = a.rare_to_fill();
            rare.lexer_group = parse_int32(in.string());
            const std::string content = in.string();  // the parts view it
            for (auto part : Util::split(content, ',')) rare.content_groups.push_back(parse_int32(std::string(part)));
            break;
        }
        default:
            break;
    }
}

void compact_actions(CompactReader& in, std::uint32_t count, ActionList& out, int depth) {
    if (count == 0) return;
    out.resize(count);
    for (Action& a : out) compact_action(in, depth, a);
}

}  // namespace

namespace {

// The definition of a compact form, its states' rules read when first
// needed (see State::Source), each pattern rule with its stored facts where
// `stored_facts` holds them; `in_order`, if given, gets the states in the
// order of the form.
LexerTemplate read_compact(std::string_view compact, std::string_view stored_facts, std::string_view tables,
                           std::vector<std::shared_ptr<State>>* in_order) {
    CompactReader in(compact, kDamaged);
    std::optional<CompactReader> facts;
    if (!stored_facts.empty()) facts.emplace(stored_facts, kDamaged);
    LexerTemplate t;
    t.config.name = in.string();
    const std::string priority = in.string();
    if (in.byte()) t.config.priority = parse_float64(priority);
    const std::uint8_t flags = in.byte();
    t.config.not_multiline = flags & 1;
    t.config.dot_all = flags & 2;
    t.config.case_insensitive = flags & 4;
    t.config.ensure_nl = flags & 8;
    LexerConfig rule_config = t.config;
    rule_config.name.clear();
    auto states = std::make_shared<StateMap>();
    const std::uint32_t count = in.count();
    states->reserve(count);
    // The states' names and the lengths of their rules and stored facts
    // come first, their rules and facts after them: the definition is
    // loaded from those first bytes alone, and the rest is read state by
    // state as states are entered (reading a name between every two
    // states' rules read a page of most definitions for each state).
    struct Head {
        std::shared_ptr<State> state;
        std::uint32_t rules = 0, facts = 0;
    };
    // (Each head takes eight bytes at least: damaged data never makes more
    // states than it could name.)
    if (count > in.left() / 8) in.damaged();
    std::vector<Head> heads(count);
    // The states in one array, which each shares: a definition's states are
    // made together and kept together.
    const std::shared_ptr<State[]> all(std::make_unique<State[]>(count));
    for (std::size_t i = 0; i < count; ++i) {
        Head& head = heads[i];
        head.state = std::shared_ptr<State>(all, &all[i]);
        head.state->name = in.string();
        head.rules = in.u32();
    }
    if (facts)
        for (Head& head : heads) head.facts = facts->u32();
    for (Head& head : heads) {
        auto [at, added] = states->try_emplace(head.state->name);
        if (!added) throw Error("Duplicate state: " + head.state->name);
        const std::string_view rules = in.bytes(head.rules);
        head.state->set_source({rules, facts ? facts->bytes(head.facts) : std::string_view(), tables, rule_config,
                                states.get()});
        head.state->linked = true;
        if (in_order) in_order->push_back(head.state);
        at->second = std::move(head.state);
    }
    if (!in.done() || (facts && !facts->done())) in.damaged();
    t.states = std::move(states);
    return t;
}

}  // namespace

std::vector<BaseRule> detail::read_state_rules(const State::Source& source, std::string_view& stored_dispatch,
                                               std::pmr::memory_resource* arena) {
    CompactReader in(source.rules, kDamaged);
    std::optional<CompactReader> facts;
    std::uint32_t facts_left = 0;
    if (!source.facts.empty()) {
        facts.emplace(source.facts, kDamaged);
        facts_left = facts->count();
    }
    std::vector<BaseRule> rules;
    const std::uint32_t count = in.count();
    // (Without stored facts the pattern rules are not counted beforehand:
    // the block is one slot per rule.)
    detail::FactsBlock block(facts ? std::min(facts_left, count) : count, {source.tables, source.states});
    rules.reserve(count);
    for (std::uint32_t r = count; r > 0; --r) {
        const std::uint8_t kind = in.byte();
        const std::string_view text = in.view();
        const std::string_view action_form = in.view();
        if (kind == 0 && facts) {
            // Its actions are read when the rule is first tried.
            if (facts_left-- == 0) in.damaged();
            const std::string_view stored = facts->view();
            const std::string_view form = facts->view();
            // (Given no actions now.)
            rules.emplace_back(pattern_rule(text, true, source.config, nullptr, stored, form, &block, action_form));
            continue;
        }
        ActionList actions = read_actions(action_form, arena);
        if (kind == 0)
            rules.emplace_back(
                pattern_rule(text, true, source.config, &actions, {}, {}, &block));
        else if (kind == 1)
            rules.emplace_back(IncludeStateRule{std::string(text), std::move(actions)});
        else
            rules.emplace_back(UnconditionalRule{std::move(actions)});
    }
    if (facts) {
        if (facts_left != 0) in.damaged();
        stored_dispatch = facts->view();
    }
    if (!in.done() || (facts && !facts->done())) in.damaged();
    return rules;
}

ActionList detail::read_actions(std::string_view compact, std::pmr::memory_resource* arena) {
    CompactReader in(compact, kDamaged);
    ActionList actions(arena ? arena : std::pmr::get_default_resource());
    compact_actions(in, in.count(), actions, 0);
    if (!in.done()) in.damaged();
    return actions;
}

LexerTemplate RegexLexer::from_compact(std::string_view compact, std::string_view stored_facts,
                                      std::string_view stored_tables) {
    return read_compact(compact, stored_facts, stored_tables, nullptr);
}

std::string detail::facts_of_compact(std::string_view compact, TablePool& pool) {
    std::vector<std::shared_ptr<State>> states;
    const LexerTemplate t = read_compact(compact, {}, {}, &states);
    return write_definition_facts(states, pool);
}

void CompactData::Reader::damaged() const { throw Error(damaged_message_); }

}  // namespace Lorimel
