#pragma once
// Building a lexer's rules and states from a definition: shared by the XML
// and the compact readers, and private to lorimel.
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lorimel/lexer.hpp"

namespace Lorimel::detail {

class TablePool;

// Decimal numbers of a definition (blanks around them ignored); throw Error
// "Invalid Int32: ..." or "Invalid Float64: ..." with the text quoted.
std::int32_t parse_int32(const std::string& s);
double parse_float64(const std::string& s);

// A rule matching `pattern`, with what its pattern tells before it is
// compiled (prefix, first bytes, word lists and the like: read from
// `stored_facts` where the build stored them, else from the pattern when
// first needed), the pattern as the build compiled it where it stored that
// (`stored_form`), and the emission plan of its actions.
// `lasting`: the pattern's text lives as long as the program (else it is
// copied). `block`, where given, holds the rule's facts (see FactsBlock),
// and its tables and states are the rule's; a rule without one has no
// stored tables or states.
// `actions` are moved from (null: none). `later_actions`, where given with
// stored facts, is the compact form of its actions, read when it is first
// tried (see Rule::body; `actions` is then left as it is, and may be null),
// their pushes found in the block's states.
class FactsBlock;
Rule pattern_rule(std::string_view pattern, bool lasting, const LexerConfig& config, ActionList* actions,
                  std::string_view stored_facts = {}, std::string_view stored_form = {}, FactsBlock* block = nullptr,
                  std::string_view later_actions = {});

// The actions of a rule from their compact form (allocated from `arena`);
// throws Error "Damaged compact lexer definition" for data the build never
// wrote.
ActionList read_actions(std::string_view compact, std::pmr::memory_resource* arena);

// Room for the facts of a state's pattern rules, made in one allocation
// when the state's rules are read (an allocation per rule cost as much as
// reading the rule), with what they have in common; the rules share it, and
// it goes with the last of them.
class FactsBlock {
public:
    using Shared = Rule::FactsSlot::Shared;
    explicit FactsBlock(std::size_t rules, const Shared& shared = {}) : shared_(shared), size_(rules) {
        if (rules > 0) slots_ = std::make_shared<Slots>(shared, rules);
    }
    // A slot made from `args`, with the block's Shared, in the block while
    // it has room (else in one of its own). (Inline: called once for every
    // rule read, with many arguments.)
    template <typename... Args>
    [[gnu::always_inline]] std::shared_ptr<const Rule::FactsSlot> make(Args&&... args) {
        if (!slots_ || slots_->made == size_) [[unlikely]]
            start_again();
        Slots& slots = *slots_;
        const Rule::FactsSlot* slot =
            std::construct_at(slots.room_of(slots.made), &slots.shared, std::forward<Args>(args)...);
        ++slots.made;
        return std::shared_ptr<const Rule::FactsSlot>(slots_, slot);
    }

private:
    // Goes on in a block of one slot.
    [[gnu::noinline]] void start_again() { *this = FactsBlock(1, shared_); }
    // The slots, made one after the other in room for all of them (no
    // optional around each: a slot is made in every place of a block).
    struct Slots {
        Slots(const Shared& common, std::size_t rules)
            : shared(common), room(std::make_unique_for_overwrite<Room[]>(rules)) {}
        Slots(const Slots&) = delete;
        Slots& operator=(const Slots&) = delete;
        ~Slots() {
            for (std::size_t k = made; k > 0; --k) std::destroy_at(std::launder(room_of(k - 1)));
        }
        Rule::FactsSlot* room_of(std::size_t k) { return reinterpret_cast<Rule::FactsSlot*>(room[k].bytes); }
        struct Room {
            alignas(Rule::FactsSlot) std::byte bytes[sizeof(Rule::FactsSlot)];
        };
        Shared shared;
        std::unique_ptr<Room[]> room;
        std::size_t made = 0;
    };
    Shared shared_;
    std::shared_ptr<Slots> slots_;
    std::size_t size_ = 0;
};

// What a rule's pattern tells, in the form the build stores for every rule
// of the embedded definitions, so that a program reads it back instead of
// reading the pattern again; and read back (throws Error "Damaged compact
// lexer definition" for data the build never wrote). The form is for the
// machine that wrote it: bit sets are stored as they lie in memory.
// Byte tables go to `pool` where one is given (see TablePool), and are read
// from `tables`, the pool's bytes, where the form refers to one.
std::string write_facts(const Rule::Facts& facts, TablePool* pool = nullptr);
// (Read into `facts`, a default Facts, of the slot that keeps them; a stored
// Sequence into `sequence_room`, which must live as long as `facts`.)
void read_facts(std::string_view stored, std::string_view tables, Rule::Facts& facts,
                std::optional<SequenceSlot>& sequence_room);
// The same for a Sequence. (One read back points at its tables where they
// lie, in `stored` or `tables`: both must live as long as it.)
std::string write_sequence(const Sequence& sequence, TablePool* pool = nullptr);
Sequence read_sequence(std::string_view stored, std::string_view tables = {});

// The stored facts of every pattern rule of a definition's compact form
// (what RegexLexer::from_compact takes), and the same for its states in the
// order of the form (see rule_facts.cpp for the layout).
// Their byte tables go to `pool`, which the build stores once for all
// definitions (CompactData::facts_tables).
std::string facts_of_compact(std::string_view compact, TablePool& pool);
std::string write_definition_facts(const std::vector<std::shared_ptr<State>>& states, TablePool& pool);

// Includes and pushes of the definition's own states are found once, not by
// name every time a rule is tried: in a state's rules, and in every state
// of a definition made at once (which are then `linked`).
void link_rules(std::vector<BaseRule>& rules, const StateMap& states);
void link_states(const std::vector<std::shared_ptr<State>>& built, const StateMap& states);

// The rules of a state read from a compact form (see State::Source),
// includes and pushes not yet found, and the state's dispatch as the build
// stored it (see State::stored_dispatch), if it did.
// Their actions are allocated from `arena`.
std::vector<BaseRule> read_state_rules(const State::Source& source, std::string_view& stored_dispatch,
                                       std::pmr::memory_resource* arena);

}  // namespace Lorimel::detail
