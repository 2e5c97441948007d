#include <algorithm>
#include <cstring>
#include <type_traits>

#include "lorimel/lexer_build.hpp"
#include "lorimel/stored_io.hpp"

// What the patterns of a definition's rules tell (Rule::Facts), stored at
// build time for every embedded definition (see the lorimel-facts tool) and
// read back by the programs: reading a pattern costs thousands of steps, a
// stored form little more than copying its tables.
//
// Layout (integers 4-byte little-endian unsigned; a string is its length
// then its bytes; an optional is a byte 0 or 1 then, for 1, its value;
// two- and eight-byte numbers, bit sets and items as they lie in memory; a
// table of 256 bytes is a byte 1 and an integer, its index in the tables
// the build stores once for all definitions (CompactData::facts_tables), or
// a byte 0 and the table itself):
//   facts: string prefix, spaced_first, spaced_second; optional 256-bit
//     spaced_then, second_bytes; optional spaced skip (256-bit set, byte
//     most, 1 to 8); optional class run (table of advances,
//     byte repeated); optional word list (integer count, 8-byte hashes,
//     integer longest, byte caseless); optional name-then (128-bit set,
//     byte of flags 1 lookahead_only, 2 letter_first, 4 dollar); byte
//     name_run; optional sequence slot (a string: the sequence, or empty
//     where the pattern is none); optional 256-bit start_bytes; byte
//     at_line_starts.
//   sequence: integer groups; integer table count, tables; integer
//     alternative count, each an integer item count and its items; integer
//     bounds count, bounds; integer row-mask count, 8-byte masks; table
//     row_mask_of.
// The facts of a state: integer count of its pattern rules, then for each,
// in order, its facts as a string and its pattern as compiled for checked
// text (Util::Regex::stored_checked_form) as a string, empty for patterns
// matched from tables (and those that do not compile); then its dispatch
// as a string, empty where it is not flattened: integer count of its
// flattened rules, integer count of lists, each an integer count and the
// two-byte indices of its rules among the flattened ones, then a table of
// the index of each byte's list. Those of a definition: the integer length
// of the facts of each state, in the order of the compact form, then the
// facts of each state in that order (a definition is loaded from the
// lengths alone).

namespace Lorimel::detail {

namespace {

using Bytes = std::bitset<256>;

}  // namespace

std::string write_sequence(const Sequence& sequence, TablePool* pool) {
    StoredWriter out(pool);
    out.u32(sequence.groups);
    out.u32(sequence.table_at.size());
    Sequence::Table bytes;
    for (const std::uint8_t* table : sequence.table_at) {
        std::copy(table, table + bytes.size(), bytes.begin());
        out.table(bytes);
    }
    out.u32(sequence.alternatives.size());
    for (const Sequence::Alternatives::Row alternative : sequence.alternatives) {
        out.u32(alternative.size());
        for (const Sequence::Item& item : alternative) {
            // Field by field into a zeroed item: the bytes between fields
            // are then the same on every build.
            Sequence::Item copy;
            std::memset(static_cast<void*>(&copy), 0, sizeof copy);
            copy.kind = item.kind;
            copy.table = item.table;
            copy.group = item.group;
            copy.min = item.min;
            copy.max = item.max;
            copy.opens = item.opens;
            copy.closes = item.closes;
            out.plain(copy);
        }
    }
    out.u32(sequence.bounds.size());
    for (const Sequence::Bounds& b : sequence.bounds) out.plain(b);
    out.u32(sequence.row_masks.size());
    for (const std::uint64_t mask : sequence.row_masks) out.plain(mask);
    Sequence::Table row_mask_of{};
    if (sequence.row_mask_of)
        std::copy(sequence.row_mask_of, sequence.row_mask_of + row_mask_of.size(), row_mask_of.begin());
    out.table(row_mask_of);
    return out.take();
}

Sequence read_sequence(std::string_view stored, std::string_view tables) {
    StoredReader in(stored, tables);
    Sequence s;
    s.groups = in.u32();
    if (s.groups > Sequence::kMaxGroups) throw Error(kDamagedDefinition);
    s.table_at.resize(in.count());
    for (const std::uint8_t*& table : s.table_at) table = in.table_in_place();
    // (Every row's items in one array, sized once: the rows are read
    // twice, to count their items first.)
    const std::uint32_t rows = in.count();
    StoredReader counting = in;
    std::size_t items = 0;
    for (std::uint32_t r = 0; r < rows; ++r) {
        const std::uint32_t n = counting.count();
        counting.skip(n * sizeof(Sequence::Item));
        items += n;
    }
    s.alternatives.items.reserve(items);
    s.alternatives.ends.reserve(rows);
    for (std::uint32_t r = 0; r < rows; ++r) {
        in.plain_array_append(s.alternatives.items);
        s.alternatives.ends.push_back(static_cast<std::uint32_t>(s.alternatives.items.size()));
    }
    for (const Sequence::Item& item : s.alternatives.items) {
        // (Read as bytes: the kind must be one of the kinds.)
        std::uint8_t kind;
        std::memcpy(&kind, &item.kind, 1);
        if (kind > static_cast<std::uint8_t>(Sequence::Item::Kind::Close) ||
            (item.kind == Sequence::Item::Kind::Class && item.table >= s.table_at.size()))
            throw Error(kDamagedDefinition);
    }
    in.plain_array(s.bounds);
    if (s.bounds.size() != s.alternatives.size()) throw Error(kDamagedDefinition);
    in.plain_array(s.row_masks);
    s.row_mask_of = in.table_in_place();
    if (!s.row_masks.empty() && largest(s.row_mask_of) >= s.row_masks.size()) throw Error(kDamagedDefinition);
    in.finish();
    return s;
}

std::string write_facts(const Rule::Facts& f, TablePool* pool) {
    StoredWriter out(pool);
    out.string(f.prefix);
    out.string(f.spaced_first);
    out.string(f.spaced_second);
    const auto bytes = [&](const Bytes& b) { out.plain(b); };
    out.optional_at(f.spaced_then, bytes);
    out.optional_at(f.second_bytes, bytes);
    out.optional_at(f.spaced_skip, [&](const Bytes& b) {
        out.plain(b);
        out.byte(f.spaced_skip_most);
    });
    out.byte(f.class_run ? 1 : 0);
    if (f.class_run) {
        ByteTable advance;
        std::copy(f.class_run.advance, f.class_run.advance + advance.size(), advance.begin());
        out.table(advance);
        out.byte(f.class_run.repeated);
    }
    out.optional_at(f.words, [&](const WordList& words) {
        out.u32(words.hashes.size());
        for (const std::uint64_t h : words.hashes) out.plain(h);
        out.u32(words.longest);
        out.byte(words.caseless);
    });
    out.optional_at(f.name_then, [&](const NameThen& name) {
        out.plain(name.then);
        out.byte(static_cast<std::uint8_t>((name.lookahead_only ? 1 : 0) | (name.letter_first ? 2 : 0) |
                                           (name.dollar ? 4 : 0)));
    });
    out.byte(f.name_run);
    out.byte(f.sequence ? 1 : 0);
    if (f.sequence) {
        const Sequence* sequence = f.sequence->get();
        out.string(sequence ? write_sequence(*sequence, pool) : std::string());
    }
    out.optional(f.start_bytes, bytes);
    out.byte(f.at_line_starts);
    return out.take();
}

void read_facts(std::string_view stored, std::string_view tables, Rule::Facts& f,
                std::optional<SequenceSlot>& sequence_room) {
    StoredReader in(stored, tables);
    f.prefix = in.view();
    f.spaced_first = in.view();
    f.spaced_second = in.view();
    const auto bytes = [&] { return in.plain<Bytes>(); };
    // (The rarer facts read straight into their block, made for the first
    // of them.)
    std::unique_ptr<Rule::Facts::Rare> rare;
    const auto rare_room = [&rare]() -> Rule::Facts::Rare& {
        if (!rare) rare = std::make_unique<Rule::Facts::Rare>();
        return *rare;
    };
    if (in.flag()) f.spaced_then = &(rare_room().spaced_then = bytes());
    if (in.flag()) f.second_bytes = &(rare_room().second_bytes = bytes());
    if (in.flag()) {
        f.spaced_skip = &(rare_room().spaced_skip = bytes());
        f.spaced_skip_most = in.byte();
        if (f.spaced_skip_most == 0 || f.spaced_skip_most > SpacedLiterals::kMostSkipped) throw Error(kDamagedDefinition);
    }
    if (in.flag()) {
        f.class_run.advance = in.table_in_place();
        f.class_run.repeated = in.flag();
    }
    if (in.flag()) {
        WordList& words = rare_room().words;
        words.hashes.resize(in.count());
        for (std::uint64_t& h : words.hashes) h = in.plain<std::uint64_t>();
        words.longest = in.u32();
        words.caseless = in.flag();
        f.words = &words;
    }
    if (in.flag()) {
        NameThen& name = rare_room().name_then;
        name.then = in.plain<std::bitset<128>>();
        const std::uint8_t flags = in.byte();
        if (flags > 7) throw Error(kDamagedDefinition);
        name.lookahead_only = flags & 1;
        name.letter_first = flags & 2;
        name.dollar = flags & 4;
        f.name_then = &name;
    }
    f.rare = std::move(rare);
    f.name_run = in.flag();
    if (in.flag())
        f.sequence = std::shared_ptr<const SequenceSlot>(std::shared_ptr<const SequenceSlot>(),
                                                         &sequence_room.emplace(SequenceSlot::Stored{in.view(), tables}));
    f.start_bytes = in.optional<Bytes>(bytes);
    f.at_line_starts = in.flag();
    in.finish();
}

std::string write_definition_facts(const std::vector<std::shared_ptr<State>>& states, TablePool& pool) {
    std::vector<std::string> of_states;
    for (const auto& state : states) {
        const std::vector<BaseRule>& rules = state->rules();
        StoredWriter of_state(&pool);
        of_state.u32(static_cast<std::size_t>(std::count_if(
            rules.begin(), rules.end(), [](const BaseRule& r) { return std::holds_alternative<Rule>(r); })));
        for (const BaseRule& rule : rules)
            if (const Rule* r = std::get_if<Rule>(&rule)) {
                const Rule::Facts& facts = r->facts();
                of_state.string(write_facts(facts, &pool));
                // Rules matched from tables go to the engine only for some
                // characters past ASCII, if ever: their patterns are
                // compiled when that happens.
                const bool tables = facts.class_run || facts.name_run || (facts.sequence && facts.sequence->get());
                of_state.string(tables ? std::string() : r->pattern().stored_checked_form());
            }
        of_state.string(state->stored_dispatch(&pool));
        of_states.push_back(of_state.take());
    }
    StoredWriter out;
    for (const std::string& of_state : of_states) out.u32(of_state.size());
    std::string all = out.take();
    for (const std::string& of_state : of_states) all += of_state;
    return all;
}

}  // namespace Lorimel::detail
