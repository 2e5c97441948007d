#include <algorithm>
#include <cstring>
#include <type_traits>

#include "lorimel/compact_data.hpp"
#include "lorimel/lexer_build.hpp"

// What the patterns of a definition's rules tell (Rule::Facts), stored at
// build time for every embedded definition (see the lorimel-facts tool) and
// read back by the programs: reading a pattern costs thousands of steps, a
// stored form little more than copying its tables.
//
// Layout (integers 4-byte little-endian unsigned; a string is its length
// then its bytes; an optional is a byte 0 or 1 then, for 1, its value;
// two- and eight-byte numbers, bit sets and tables as they lie in memory):
//   facts: string prefix, spaced_first, spaced_second; optional 256-bit
//     spaced_then, second_bytes; optional class run (256 advance bytes, byte
//     repeated); optional word list (integer count, 8-byte hashes, integer
//     longest, byte caseless); optional name-then (128-bit set, byte of
//     flags 1 lookahead_only, 2 letter_first, 4 dollar); byte name_run;
//     optional sequence slot (a string: the sequence, or empty where the
//     pattern is none); optional 256-bit start_bytes; byte at_line_starts.
//   sequence: integer groups; integer table count, 256 bytes each; integer
//     alternative count, each an integer item count and items (byte kind,
//     two bytes table, two bytes group, integer min, integer max, two bytes
//     opens, two bytes closes); integer bounds count, 32 bytes each;
//     integer row-mask count, 8 bytes each; 256 bytes row_mask_of.
// The facts of a state: integer count of its pattern rules, then for each,
// in order, its facts as a string and its pattern as compiled for checked
// text (Util::Regex::stored_checked_form) as a string, empty for patterns
// matched from tables (and those that do not compile). Those of a definition: the facts of each
// state, in the order of the compact form, as a string.

namespace Lorimel::detail {

namespace {

constexpr const char* kDamaged = "Damaged compact lexer definition";

class Writer {
public:
    void byte(std::uint8_t b) { out_.push_back(static_cast<char>(b)); }
    void u16(std::uint16_t v) { raw(&v, 2); }
    void u32(std::size_t n) {
        const auto v = static_cast<std::uint32_t>(n);
        for (int i = 0; i < 4; ++i) byte(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void string(std::string_view s) {
        u32(s.size());
        out_.append(s);
    }
    template <typename T>
    void plain(const T& value) {
        static_assert(std::is_trivially_copyable_v<T>);
        raw(&value, sizeof value);
    }
    template <typename T, typename Write>
    void optional(const std::optional<T>& value, Write write) {
        byte(value ? 1 : 0);
        if (value) write(*value);
    }
    std::string take() { return std::move(out_); }

private:
    void raw(const void* data, std::size_t size) { out_.append(static_cast<const char*>(data), size); }
    std::string out_;
};

class Reader {
public:
    explicit Reader(std::string_view data) : in_(data, kDamaged) {}
    std::uint8_t byte() { return in_.byte(); }
    bool flag() {
        const std::uint8_t b = in_.byte();
        if (b > 1) in_.damaged();
        return b == 1;
    }
    std::uint16_t u16() { return plain<std::uint16_t>(); }
    std::uint32_t u32() { return in_.u32(); }
    std::uint32_t count() { return in_.count(); }
    std::string_view view() { return in_.view(); }
    template <typename T>
    T plain() {
        static_assert(std::is_trivially_copyable_v<T>);
        T value;
        std::memcpy(&value, in_.bytes(sizeof value).data(), sizeof value);
        return value;
    }
    template <typename T, typename Read>
    std::optional<T> optional(Read read) {
        if (!flag()) return std::nullopt;
        return read();
    }
    void finish() const {
        if (!in_.done()) in_.damaged();
    }

private:
    CompactData::Reader in_;
};

using Bytes = std::bitset<256>;

}  // namespace

std::string write_sequence(const Sequence& sequence) {
    Writer out;
    out.u32(sequence.groups);
    out.u32(sequence.tables.size());
    for (const auto& table : sequence.tables) out.plain(table);
    out.u32(sequence.alternatives.size());
    for (const auto& alternative : sequence.alternatives) {
        out.u32(alternative.size());
        for (const Sequence::Item& item : alternative) {
            out.byte(static_cast<std::uint8_t>(item.kind));
            out.u16(item.table);
            out.u16(item.group);
            out.u32(item.min);
            out.u32(item.max);
            out.u16(item.opens);
            out.u16(item.closes);
        }
    }
    out.u32(sequence.bounds.size());
    for (const Sequence::Bounds& b : sequence.bounds) out.plain(b);
    out.u32(sequence.row_masks.size());
    for (const std::uint64_t mask : sequence.row_masks) out.plain(mask);
    out.plain(sequence.row_mask_of);
    return out.take();
}

Sequence read_sequence(std::string_view stored) {
    Reader in(stored);
    Sequence s;
    s.groups = in.u32();
    if (s.groups > Sequence::kMaxGroups) throw Error(kDamaged);
    s.tables.resize(in.count());
    for (auto& table : s.tables) table = in.plain<std::array<std::uint8_t, 256>>();
    s.alternatives.resize(in.count());
    for (auto& alternative : s.alternatives) {
        alternative.resize(in.count());
        for (Sequence::Item& item : alternative) {
            const std::uint8_t kind = in.byte();
            if (kind > static_cast<std::uint8_t>(Sequence::Item::Kind::Close)) throw Error(kDamaged);
            item.kind = static_cast<Sequence::Item::Kind>(kind);
            item.table = in.u16();
            if (item.kind == Sequence::Item::Kind::Class && item.table >= s.tables.size()) throw Error(kDamaged);
            item.group = in.u16();
            item.min = in.u32();
            item.max = in.u32();
            item.opens = in.u16();
            item.closes = in.u16();
        }
    }
    s.bounds.resize(in.count());
    if (s.bounds.size() != s.alternatives.size()) throw Error(kDamaged);
    for (Sequence::Bounds& b : s.bounds) b = in.plain<Sequence::Bounds>();
    s.row_masks.resize(in.count());
    for (std::uint64_t& mask : s.row_masks) mask = in.plain<std::uint64_t>();
    s.row_mask_of = in.plain<std::array<std::uint8_t, 256>>();
    for (const std::uint8_t k : s.row_mask_of)
        if (!s.row_masks.empty() && k >= s.row_masks.size()) throw Error(kDamaged);
    in.finish();
    return s;
}

std::string write_facts(const Rule::Facts& f) {
    Writer out;
    out.string(f.prefix);
    out.string(f.spaced_first);
    out.string(f.spaced_second);
    const auto bytes = [&](const Bytes& b) { out.plain(b); };
    out.optional(f.spaced_then, bytes);
    out.optional(f.second_bytes, bytes);
    out.optional(f.class_run, [&](const ClassRun& run) {
        out.plain(run.advance);
        out.byte(run.repeated);
    });
    out.optional(f.words, [&](const WordList& words) {
        out.u32(words.hashes.size());
        for (const std::uint64_t h : words.hashes) out.plain(h);
        out.u32(words.longest);
        out.byte(words.caseless);
    });
    out.optional(f.name_then, [&](const NameThen& name) {
        out.plain(name.then);
        out.byte(static_cast<std::uint8_t>((name.lookahead_only ? 1 : 0) | (name.letter_first ? 2 : 0) |
                                           (name.dollar ? 4 : 0)));
    });
    out.byte(f.name_run);
    out.byte(f.sequence ? 1 : 0);
    if (f.sequence) {
        const Sequence* sequence = f.sequence->get();
        out.string(sequence ? write_sequence(*sequence) : std::string());
    }
    out.optional(f.start_bytes, bytes);
    out.byte(f.at_line_starts);
    return out.take();
}

Rule::Facts read_facts(std::string_view stored) {
    Reader in(stored);
    Rule::Facts f;
    f.prefix = in.view();
    f.spaced_first = in.view();
    f.spaced_second = in.view();
    const auto bytes = [&] { return in.plain<Bytes>(); };
    f.spaced_then = in.optional<Bytes>(bytes);
    f.second_bytes = in.optional<Bytes>(bytes);
    f.class_run = in.optional<ClassRun>([&] {
        ClassRun run;
        run.advance = in.plain<std::array<std::uint8_t, 256>>();
        run.repeated = in.flag();
        return run;
    });
    f.words = in.optional<WordList>([&] {
        WordList words;
        words.hashes.resize(in.count());
        for (std::uint64_t& h : words.hashes) h = in.plain<std::uint64_t>();
        words.longest = in.u32();
        words.caseless = in.flag();
        return words;
    });
    f.name_then = in.optional<NameThen>([&] {
        NameThen name;
        name.then = in.plain<std::bitset<128>>();
        const std::uint8_t flags = in.byte();
        if (flags > 7) throw Error(kDamaged);
        name.lookahead_only = flags & 1;
        name.letter_first = flags & 2;
        name.dollar = flags & 4;
        return name;
    });
    f.name_run = in.flag();
    if (in.flag()) f.sequence = std::make_shared<const SequenceSlot>(SequenceSlot::Stored{in.view()});
    f.start_bytes = in.optional<Bytes>(bytes);
    f.at_line_starts = in.flag();
    in.finish();
    return f;
}

std::string write_definition_facts(const std::vector<std::shared_ptr<State>>& states) {
    Writer out;
    for (const auto& state : states) {
        const std::vector<BaseRule>& rules = state->rules();
        Writer of_state;
        of_state.u32(static_cast<std::size_t>(std::count_if(
            rules.begin(), rules.end(), [](const BaseRule& r) { return std::holds_alternative<Rule>(r); })));
        for (const BaseRule& rule : rules)
            if (const Rule* r = std::get_if<Rule>(&rule)) {
                const Rule::Facts& facts = r->facts();
                of_state.string(write_facts(facts));
                // Rules matched from tables go to the engine only for some
                // characters past ASCII, if ever: their patterns are
                // compiled when that happens.
                const bool tables = facts.class_run || facts.name_run || (facts.sequence && facts.sequence->get());
                of_state.string(tables ? std::string() : r->pattern->stored_checked_form());
            }
        out.string(of_state.take());
    }
    return out.take();
}

}  // namespace Lorimel::detail
