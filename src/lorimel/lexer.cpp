#include "lorimel/lexer.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "lorimel/lexer_build.hpp"
#include "lorimel/stored_io.hpp"
#include "util/strings.hpp"

// Rules and states: a rule made from its pattern, the states of a definition
// linked to each other, and each state's dispatch on the next byte.

namespace Lorimel {

namespace {

// A rule that needs more than this to match or fail at one position is
// pathological; the text then falls back to plain.
constexpr Util::RegexLimits kRuleLimits{10'000'000, 64 * 1024};

// One compiled pattern per pattern text and options for the whole process:
// definitions written from one table of languages share many rules (white
// space, numbers, string escapes), and each compiled pattern costs a
// compilation and machine code on first use.
// The patterns are kept for the whole process, as the definitions that
// hold them are (see load_lexer), each keyed by its own text.
std::shared_ptr<const Util::Regex> shared_pattern(std::string text, std::uint32_t flags) {
    struct Key {
        std::string_view text;
        std::uint32_t flags;
        bool operator==(const Key&) const = default;
    };
    struct Hash {
        std::size_t operator()(const Key& k) const { return std::hash<std::string_view>()(k.text) ^ k.flags; }
    };
    static std::mutex lock;
    static std::unordered_map<Key, std::shared_ptr<const Util::Regex>, Hash> patterns;
    std::lock_guard guard(lock);
    if (auto it = patterns.find(Key{text, flags}); it != patterns.end()) return it->second;
    auto made = std::make_shared<const Util::Regex>(std::move(text), flags, kRuleLimits);
    patterns.emplace(Key{made->pattern(), flags}, made);
    return made;
}

// Rules are only ever tried at one position, so patterns are anchored and
// skip the start-of-match optimisations (which would look ahead through the
// rest of the text on every attempt).
std::uint32_t rule_flags(const LexerConfig& config) {
    std::uint32_t flags = Util::kAnchored | Util::kNoStartOptimize;
    if (!config.not_multiline) flags |= Util::kMultiline;
    if (config.dot_all) flags |= Util::kDotAll;
    if (config.case_insensitive) flags |= Util::kCaseless;
    return flags;
}

// The states an action pushes, found once (nested actions too).
void link_pushes(ActionList& actions, const StateMap& states) {
    for (Action& a : actions) {
        link_pushes(a.actions, states);
        if (a.type != ActionType::Push) continue;
        a.push_targets.clear();
        for (const std::string& name : a.states_to_push) {
            Action::PushTarget target;
            if (name == "#pop")
                target.pop = true;
            else if (auto it = states.find(name); it != states.end())
                target.state = it->second.get();
            a.push_targets.push_back(target);
        }
    }
}

}  // namespace

const Action::Rare Action::kNoRare{};

void RuleBody::plan_emission() {
    emission.clear();
    // Indices are kept small; a rule with more actions than that (never
    // written by hand) runs them one by one.
    constexpr std::size_t kMaxIndex = 0x7fff;
    if (actions.size() > kMaxIndex) return;
    for (std::size_t k = 0; k < actions.size(); ++k) {
        const Action& a = actions[k];
        const auto top = static_cast<std::int16_t>(k);
        if (a.type == ActionType::Token) {
            emission.push_back({a.token_type, 0, top, -1, true, false});
        } else if (a.type == ActionType::Bygroups && a.actions.size() <= kMaxIndex) {
            for (std::size_t c = 0; c < a.actions.size(); ++c) {
                const Action& child = a.actions[c];
                emission.push_back({child.token_type, static_cast<std::int32_t>(c + 1), top,
                                    static_cast<std::int16_t>(c), child.type == ActionType::Token, true});
            }
        } else {
            emission.push_back({TokenType(), 0, top, -1, false, false});
        }
    }
}

namespace {

constexpr std::size_t kMaxFlatRules = 4096;

// A state's rules with its includes followed, as far as the tokenizer would
// follow them; false for an include it would look up by name when matched
// or give up on (too deep, a loop), and for a list grown too long.
// (Each rule's candidate, its filters unread; an unconditional rule has
// none.)
bool flatten_into(const State& state, std::vector<State::Candidate>& out, int depth) {
    constexpr int kMaxDepth = 64;  // as deep as the tokenizer follows includes
    for (const BaseRule& rule : state.rules()) {
        if (out.size() >= kMaxFlatRules) return false;
        if (const Rule* r = std::get_if<Rule>(&rule)) {
            out.emplace_back(r, nullptr, &State::Candidate::kUnread);
        } else if (const auto* include = std::get_if<IncludeStateRule>(&rule)) {
            if (!include->target || depth + 1 >= kMaxDepth || !flatten_into(*include->target, out, depth + 1))
                return false;
        } else {
            out.emplace_back(nullptr, &std::get<UnconditionalRule>(rule), nullptr);
        }
    }
    return true;
}

}  // namespace

const std::vector<BaseRule>& State::build_rules() const {
    rules_once_.run([this] {
        std::vector<BaseRule> rules = detail::read_state_rules(source_, stored_dispatch_, &arena_);
        detail::link_rules(rules, *source_.states);
        rules_ = std::move(rules);
        rules_ready_.store(true, std::memory_order_release);
    });
    return rules_;
}

constinit const State::Filters State::Candidate::kUnread{};

const State::Dispatch& State::make_dispatch() const {
    dispatch_once_.run([this] {
        auto d = std::make_unique<Dispatch>();
        // The rules with the includes followed, where they all can be.
        std::vector<Candidate>& flat = d->candidates;
        // (Sized once where the build stored how many there are.)
        rules();
        if (!stored_dispatch_.empty())
            flat.reserve(std::min<std::size_t>(detail::StoredReader(stored_dispatch_).u32(), kMaxFlatRules));
        d->flattened = linked && flatten_into(*this, flat, 0);
        if (!d->flattened) {
            std::vector<Candidate>().swap(flat);
            dispatch_ = std::move(d);
            return;
        }
        if (!stored_dispatch_.empty()) {
            // The lists as the build worked them out for this state; the
            // rules' facts are read when a step first offers them.
            detail::StoredReader in(stored_dispatch_, source_.tables);
            if (in.u32() != flat.size()) throw Error(detail::kDamagedDefinition);
            const std::uint32_t count = in.count();
            if (count > 256) throw Error(detail::kDamagedDefinition);
            // (Each list's indices read where they lie, two bytes each as
            // they lie in memory, and checked in one loop: a read and a
            // check of the data for each was most of what making the
            // dispatch cost.)
            d->indices = reinterpret_cast<const unsigned char*>(stored_dispatch_.data());
            d->lists.reserve(count);
            std::uint16_t largest_index = 0;
            bool any = false;
            for (std::uint32_t k = 0; k < count; ++k) {
                Dispatch::List& list = d->lists.emplace_back();
                list.count = in.count();
                const std::string_view indices = in.bytes(2 * std::size_t{list.count});
                list.begin = static_cast<std::uint32_t>(indices.data() - stored_dispatch_.data());
                for (std::size_t at = 0; at < indices.size(); at += 2) {
                    std::uint16_t i;
                    std::memcpy(&i, indices.data() + at, sizeof i);
                    largest_index = std::max(largest_index, i);
                }
                any = any || list.count != 0;
            }
            if (any && largest_index >= flat.size()) throw Error(detail::kDamagedDefinition);
            const std::uint8_t* const list_of = in.table_in_place();
            if (detail::largest(list_of) >= count) throw Error(detail::kDamagedDefinition);
            std::copy(list_of, list_of + sizeof d->list_of, d->list_of);
            in.finish();
            dispatch_ = std::move(d);
            return;
        }
        // Where each rule can begin (see Rule::Facts), read when the state
        // is first entered: most states of a definition never are.
        struct Start {
            std::optional<std::bitset<256>> bytes;  // nothing: any byte
            const Filters* filters = nullptr;
        };
        std::vector<Start> starts;
        starts.reserve(flat.size());
        for (const Candidate& f : flat) {
            Start& start = starts.emplace_back();
            if (const Rule* r = f.rule) {
                start.bytes = r->facts().start_bytes;
                start.filters = r->filters();
                f.filters.store(start.filters, std::memory_order_relaxed);
            }
        }
        auto add_start = [&](std::size_t i) { d->worked_out.push_back(static_cast<std::uint16_t>(i)); };
        // The rules that can begin at each byte, one bit per rule (those
        // that can begin anywhere kept apart); one list per distinct set of
        // rules, which bytes share.
        const std::size_t words = (starts.size() + 63) / 64;
        std::vector<std::uint64_t> anywhere(words, 0), rows(256 * words, 0);
        for (std::size_t i = 0; i < starts.size(); ++i) {
            const std::uint64_t bit = std::uint64_t{1} << (i % 64);
            if (!starts[i].bytes) {
                anywhere[i / 64] |= bit;
                continue;
            }
            const std::bitset<256>& bytes = *starts[i].bytes;
            for (std::size_t b = bytes._Find_first(); b < 256; b = bytes._Find_next(b)) rows[b * words + i / 64] |= bit;
        }
        // (Rows are mostly one word: compared in a loop, not by a call.)
        auto same_row = [words](const std::uint64_t* a, const std::uint64_t* b) {
            for (std::size_t w = 0; w < words; ++w)
                if (a[w] != b[w]) return false;
            return true;
        };
        // The lists made so far by the hash of their row, open addressed
        // (at most 256 lists in 512 slots): the first byte of the list,
        // whose row it is, or kFree.
        constexpr std::size_t kSlots = 512;
        constexpr std::uint16_t kFree = 0xFFFF;
        std::array<std::uint16_t, kSlots> first_of;
        std::array<std::uint64_t, kSlots> hash_of;
        first_of.fill(kFree);
        for (std::size_t b = 0; b < 256; ++b) {
            std::uint64_t* row = &rows[b * words];
            std::uint64_t hash = 0;
            for (std::size_t w = 0; w < words; ++w) {
                row[w] |= anywhere[w];
                hash = (hash ^ row[w]) * 0x100000001b3u;
            }
            // Neighbouring bytes (letters, digits) mostly share their rules.
            if (b > 0 && same_row(row, row - words)) {
                d->list_of[b] = d->list_of[b - 1];
                continue;
            }
            std::size_t slot = (hash ^ (hash >> 29)) % kSlots;
            while (first_of[slot] != kFree &&
                   !(hash_of[slot] == hash && same_row(row, &rows[first_of[slot] * words])))
                slot = (slot + 1) % kSlots;
            if (first_of[slot] != kFree) {
                d->list_of[b] = d->list_of[first_of[slot]];
                continue;
            }
            first_of[slot] = static_cast<std::uint16_t>(b);
            hash_of[slot] = hash;
            // (At most one list for each byte: its index fits a byte.)
            d->list_of[b] = static_cast<std::uint8_t>(d->lists.size());
            Dispatch::List& list = d->lists.emplace_back();
            const std::size_t begin = d->worked_out.size();
            list.begin = static_cast<std::uint32_t>(sizeof(std::uint16_t) * begin);
            for (std::size_t w = 0; w < words; ++w)
                for (std::uint64_t bits = row[w]; bits; bits &= bits - 1)
                    add_start(w * 64 + static_cast<std::size_t>(__builtin_ctzll(bits)));
            list.count = static_cast<std::uint32_t>(d->worked_out.size() - begin);
        }
        d->indices = reinterpret_cast<const unsigned char*>(d->worked_out.data());
        dispatch_ = std::move(d);
    });
    dispatch_ready_.store(dispatch_.get(), std::memory_order_release);
    return *dispatch_;
}

std::string State::stored_dispatch(detail::TablePool* pool) const {
    const Dispatch& d = dispatch();
    if (!d.flattened) return {};
    detail::StoredWriter out(pool);
    out.u32(d.candidates.size());
    // Each list once, in order, by where it begins and its length (an
    // empty list begins where the next one does).
    std::vector<std::pair<std::uint32_t, std::uint16_t>> lists;
    detail::ByteTable list_of;
    for (std::size_t b = 0; b < 256; ++b) {
        const Dispatch::List& of_byte = d.lists[d.list_of[b]];
        const std::pair<std::uint32_t, std::uint16_t> list{of_byte.begin, static_cast<std::uint16_t>(of_byte.count)};
        auto it = std::find(lists.begin(), lists.end(), list);
        if (it == lists.end()) it = lists.insert(it, list);
        list_of[b] = static_cast<std::uint8_t>(it - lists.begin());
    }
    out.u32(lists.size());
    for (const auto& [begin, count] : lists) {
        out.u32(count);
        for (std::size_t k = 0; k < count; ++k) out.u16(d.index(begin, k));
    }
    out.table(list_of);
    return out.take();
}

const Util::Regex& Rule::FactsSlot::make_regex() const {
    regex_once.run([this] {
        std::string text;
        text.reserve(source.size() + 4);
        if (multiline) text = "(?m)";
        text += source;
        regex_ready.store(shared_pattern(std::move(text), flags).get(), std::memory_order_release);
    });
    return *regex_ready.load(std::memory_order_acquire);
}

namespace {

// A body read from its compact form with room for its actions after it, in
// one allocation: an allocation for the body and another for its actions
// cost more than reading them. The room holds the top-level actions (their
// count comes first in the form); the children of a Bygroups, rarer, go to
// the heap through the room's resource.
struct RoomForActions {
    RoomForActions(void* room, std::size_t bytes) : resource(room, bytes) {}
    std::pmr::monotonic_buffer_resource resource;
};
// (The room goes first, so it outlives the actions made in it.)
struct BodyInRoom : RoomForActions, RuleBody {
    BodyInRoom(void* room, std::size_t bytes, std::string_view form)
        : RoomForActions(room, bytes), RuleBody{detail::read_actions(form, &resource), {}, true} {}
};

}  // namespace

void RuleBody::Free::operator()(RuleBody* body) const {
    if (!body->in_room) {
        delete body;
        return;
    }
    BodyInRoom* holder = static_cast<BodyInRoom*>(body);
    holder->~BodyInRoom();
    ::operator delete(static_cast<void*>(holder));
}

const RuleBody& Rule::FactsSlot::make_body() const {
    body_once.run([this] {
        // (A count past what the form could hold is damaged, as read_actions
        // would say.)
        const std::uint32_t top = detail::StoredReader(actions_source).count();
        const std::size_t room = std::max<std::size_t>(top, 1) * sizeof(Action);
        void* raw = ::operator new(sizeof(BodyInRoom) + room);
        std::unique_ptr<RuleBody, RuleBody::Free> body;
        try {
            body.reset(new (raw) BodyInRoom(static_cast<std::byte*>(raw) + sizeof(BodyInRoom), room, actions_source));
        } catch (...) {
            ::operator delete(raw);
            throw;
        }
        if (shared->states) link_pushes(body->actions, *shared->states);
        body->plan_emission();
        body_made = std::move(body);
    });
    return *body_made;
}

namespace {

// Whether the facts pass their rule over at some places (see Rule::Facts).
bool filtered(const Rule::Facts& f) {
    return f.at_line_starts || f.prefix.size() >= 2 || !f.spaced_second.empty() || f.spaced_then || f.second_bytes ||
           f.words || f.name_then;
}

// Copies the texts of facts read from the pattern into `read`, in one
// allocation, for its facts to view.
void keep_texts(Rule::FactsSlot::Read& read, std::string_view prefix, std::string_view first,
                std::string_view second) {
    const std::size_t size = prefix.size() + first.size() + second.size();
    if (size == 0) return;
    read.texts = std::make_unique_for_overwrite<char[]>(size);
    char* at = read.texts.get();
    auto place = [&at](std::string_view text) {
        const std::string_view placed(at, text.size());
        at = std::copy(text.begin(), text.end(), at);
        return placed;
    };
    read.facts.prefix = place(prefix);
    read.facts.spaced_first = place(first);
    read.facts.spaced_second = place(second);
}

}  // namespace

void Rule::Facts::set_rare(const std::optional<std::bitset<256>>& spaced_then_bytes,
                           const std::optional<std::bitset<256>>& spaced_skip_bytes,
                           const std::optional<std::bitset<256>>& second, std::optional<WordList> word_list,
                           const std::optional<NameThen>& name) {
    if (!spaced_then_bytes && !spaced_skip_bytes && !second && !word_list && !name) return;
    auto made = std::make_unique<Rare>();
    if (spaced_then_bytes) spaced_then = &(made->spaced_then = *spaced_then_bytes);
    if (spaced_skip_bytes) spaced_skip = &(made->spaced_skip = *spaced_skip_bytes);
    if (second) second_bytes = &(made->second_bytes = *second);
    if (word_list) words = &(made->words = std::move(*word_list));
    if (name) name_then = &(made->name_then = *name);
    rare = std::move(made);
}

const Rule::Facts& Rule::FactsSlot::read() const {
    once.run([this] {
        auto made = std::make_unique<Read>();
        auto publish = [&] {
            made->facts.filtered = filtered(made->facts);
            made->facts.caseless = caseless;
            read_ = std::move(made);
        };
        if (!stored.empty()) {
            detail::read_facts(stored, shared->tables, made->facts, made->stored_sequence);
            publish();
            return;
        }
        const Util::Regex& pattern = regex();
        const std::string& text = pattern.pattern();
        Facts& f = made->facts;
        const SpacedLiterals spaced = spaced_literals(text, caseless);
        keep_texts(*made, literal_prefix(text, caseless), spaced.first, spaced.second);
        f.set_rare(spaced.then, spaced.skip, second_bytes_of(text, caseless), word_list_of(text, caseless),
                   name_then_of(text));
        f.spaced_skip_most = spaced.skip_most;
        f.name_run = f.name_then && f.name_then->lookahead_only && plain;
        if (plain)
            if (std::optional<ClassRun> run = class_run_of(text, caseless)) {
                made->run = std::make_unique<const ClassRun>(*run);
                f.class_run = {made->run->advance.data(), made->run->repeated};
            }
        if (group_texts && !f.class_run && !f.name_run)
            f.sequence = std::make_shared<const SequenceSlot>(text, caseless, dot_all);
        // Where a match can begin. Plain first items are read from the
        // pattern's text, a sequence tells from its tables; other patterns
        // are compiled once more to learn their first bytes. A pattern whose
        // every alternative begins with "^" is passed over in the middle of
        // a line, whatever bytes it can begin with (white space, "#").
        f.at_line_starts = Util::begins_at_line_starts(text);
        const FirstBytes first = first_bytes_of(text, caseless);
        if (first.kind == FirstBytes::Kind::Bytes) {
            f.start_bytes = first.bytes;
        } else if (first.kind == FirstBytes::Kind::Unknown) {
            if (const Sequence* sequence = f.sequence ? f.sequence->get() : nullptr) {
                f.start_bytes = sequence->first_bytes();
            } else {
                f.start_bytes = pattern.start_bytes();
                f.at_line_starts = f.at_line_starts || pattern.starts_at_line_starts();
            }
        }
        publish();
    });
    return read_->facts;
}

namespace detail {

namespace {

std::string quoted(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

std::int32_t parse_int32(const std::string& s) {
    std::string_view t = Util::trim_ascii(s);
    std::int32_t v = 0;
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (t.empty() || ec != std::errc() || end != t.data() + t.size()) throw Error("Invalid Int32: " + quoted(s));
    return v;
}

double parse_float64(const std::string& s) {
    std::string t(Util::trim_ascii(s));
    char* end = nullptr;
    double v = t.empty() ? 0 : std::strtod(t.c_str(), &end);
    if (t.empty() || end != t.c_str() + t.size()) throw Error("Invalid Float64: " + quoted(s));
    return v;
}

Rule pattern_rule(std::string_view pattern, bool lasting, const LexerConfig& config, ActionList* actions,
                  std::string_view stored_facts, std::string_view stored_form, FactsBlock* block,
                  std::string_view later_actions) {
    // Compiled when first tried: most rules of a definition are never
    // tried on a given text. A pattern that does not compile fails the
    // text it is tried on.
    // (Actions read later are read with the stored facts: without those
    // the rule has its actions now.)
    const bool later = !stored_facts.empty() && !later_actions.empty();
    std::unique_ptr<RuleBody> body;
    bool plain = false, group_texts = false;
    if (!later) {
        body = std::make_unique<RuleBody>(RuleBody{actions ? std::move(*actions) : ActionList(), {}});
        body->plan_emission();
        const ActionList& list = body->actions;
        // Only actions that read no group of the match may run after a
        // match made without the engine.
        plain = !body->emission.empty() && std::all_of(list.begin(), list.end(), [](const Action& a) {
            return a.type == ActionType::Token || a.type == ActionType::Bygroups || a.type == ActionType::Push ||
                   a.type == ActionType::Pop || a.type == ActionType::Combined;
        });
        // A sequence's match is emitted from the groups' texts alone.
        group_texts = plain && std::all_of(list.begin(), list.end(), [](const Action& a) {
            return a.type != ActionType::Bygroups ||
                   std::all_of(a.actions.begin(), a.actions.end(),
                               [](const Action& child) { return child.type == ActionType::Token; });
        });
    }
    std::optional<FactsBlock> alone;
    if (!block) block = &alone.emplace(1, FactsBlock::Shared{});
    Rule rule;
    rule.facts_ = block->make(pattern, lasting, !config.not_multiline, rule_flags(config), config.case_insensitive,
                              config.dot_all, plain, group_texts, stored_facts, stored_form,
                              later ? later_actions : std::string_view(), std::move(body));
    return rule;
}

void link_rules(std::vector<BaseRule>& rules, const StateMap& states) {
    for (BaseRule& rule : rules) {
        if (auto* include = std::get_if<IncludeStateRule>(&rule)) {
            if (auto it = states.find(include->state); it != states.end()) include->target = it->second.get();
            link_pushes(include->actions, states);
        } else if (auto* unconditional = std::get_if<UnconditionalRule>(&rule)) {
            link_pushes(unconditional->actions, states);
        } else if (RuleBody* body = std::get<Rule>(rule).facts_->body_made.get()) {
            // (Actions read later are linked when they are read.)
            link_pushes(body->actions, states);
        }
    }
}

void link_states(const std::vector<std::shared_ptr<State>>& built, const StateMap& states) {
    for (const auto& state : built) {
        link_rules(state->rules_to_fill(), states);
        state->linked = true;
    }
}

}  // namespace detail

}  // namespace Lorimel
