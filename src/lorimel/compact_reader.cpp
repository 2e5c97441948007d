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

LexerTemplate RegexLexer::from_compact(std::string_view compact) {
    CompactReader in(compact, kDamaged);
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
        for (std::uint32_t r = in.count(); r > 0; --r) {
            const std::uint8_t kind = in.byte();
            const std::string_view text = in.view();
            std::vector<Action> actions;
            for (std::uint32_t n = in.count(); n > 0; --n) actions.push_back(compact_action(in, 0));
            if (kind == 0)
                state->rules.emplace_back(detail::pattern_rule(text, t.config, std::move(actions)));
            else if (kind == 1)
                state->rules.emplace_back(IncludeStateRule{std::string(text), std::move(actions)});
            else
                state->rules.emplace_back(UnconditionalRule{std::move(actions)});
        }
        built.push_back(state);
        (*states)[state->name] = std::move(state);
    }
    if (!in.done()) in.damaged();
    detail::link_states(built, *states, t.config.case_insensitive);
    t.states = std::move(states);
    return t;
}

void CompactData::Reader::damaged() const { throw Error(damaged_message_); }

std::optional<std::string_view> CompactData::find(const Entry* table, std::size_t count, std::string_view name) {
    const Entry* end = table + count;
    auto name_of = [](const Entry& e) { return std::string_view(bytes + e.name_at, e.name_size); };
    const Entry* it = std::lower_bound(table, end, name, [&](const Entry& e, std::string_view n) { return name_of(e) < n; });
    if (it == end || name_of(*it) != name) return std::nullopt;
    return std::string_view(bytes + it->data_at, it->length);
}

std::optional<std::string_view> compact_definition(std::string_view file_name) {
    return CompactData::find(CompactData::definitions, CompactData::definitions_count, file_name);
}

}  // namespace Lorimel
