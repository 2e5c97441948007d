#pragma once
// Lexers: the registry that finds one by name, the XML definitions that most
// of them are made of, and the regex state machine that runs them.
#include <algorithm>
#include <array>
#include <atomic>
#include <bitset>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <memory_resource>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "util/once.hpp"
#include "util/regex.hpp"

struct _xmlNode;

namespace Lorimel {

namespace detail {
class TablePool;
}

// Every failure of lexer lookup, definition loading and tokenizing.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The type of a token ("Keyword", "NameFunction", ...). Every name is
// stored once for the whole process, when a lexer's definition is loaded;
// a token then carries a pointer to it, so making, copying and comparing
// tokens never copies or hashes the name, and formatters keep what they
// derive from a type in a table indexed by `id()`.
class TokenType {
public:
    TokenType() : entry_(&kEmpty) {}
    TokenType(std::string_view name);  // NOLINT: names convert implicitly
    TokenType(const char* name) : TokenType(std::string_view(name)) {}
    TokenType(const std::string& name) : TokenType(std::string_view(name)) {}

    std::string_view str() const { return entry_->name; }
    operator std::string_view() const { return entry_->name; }
    // Small and dense: 0 for the empty name, then in order of first use.
    std::uint32_t id() const { return entry_->id; }

    friend bool operator==(TokenType a, TokenType b) { return a.entry_ == b.entry_; }
    friend bool operator==(TokenType a, std::string_view b) { return a.str() == b; }
    friend bool operator==(TokenType a, const char* b) { return a.str() == b; }
    friend bool operator==(TokenType a, const std::string& b) { return a.str() == b; }
    friend std::ostream& operator<<(std::ostream& os, TokenType t) { return os << t.str(); }

private:
    struct Entry {
        std::string_view name;  // (kept by the registry of names)
        std::uint32_t id;
    };
    // The empty name's, that of every type made by default (each action of
    // a definition has one): made without a look-up.
    static constinit const Entry kEmpty;
    const Entry* entry_;
};

struct Token {
    TokenType type;
    std::string value;
    bool operator==(const Token&) const = default;
};

// A token as tokenizers hand it out in batches: its text is a view (into
// the tokenizer's text, or into storage the tokenizer holds), valid until
// the tokenizer is asked for more.
struct TokenView {
    TokenType type;
    std::string_view value;
};

struct LexerConfig {
    std::string name;
    double priority = 0.0;
    bool case_insensitive = false;
    bool dot_all = false;
    bool not_multiline = false;
    bool ensure_nl = false;  // a top-level text gets a final "\n"
};

enum class ActionType { Bygroups, Combined, Include, Pop, Push, Token, Using, Usingbygroup, Usingself };

class Tokenizer;
struct MatchDataView;
struct State;

// A list of actions. Those of a state read from a compact form lie in the
// state's arena (see State); others, and copies, in the heap.
struct Action;
using ActionList = std::pmr::vector<Action>;

struct Action {
    // (Provided, so a list of actions made at once is not zeroed before
    // each is made: most of an action is empty vectors.)
    Action() {}  // NOLINT(modernize-use-equals-default)
    ActionList actions;
    std::int32_t depth = 0;
    std::vector<std::string> states_to_push;
    // Each name of `states_to_push` as found when the definition loads: the
    // state of the same definition, else null (looked up by name when
    // pushed state is reached); `pop` for "#pop".
    struct PushTarget {
        const State* state = nullptr;
        bool pop = false;
    };
    std::vector<PushTarget> push_targets;
    TokenType token_type;
    ActionType type = ActionType::Token;

    // What only the rarer kinds of action have (Combined, Using,
    // Usingbygroup): apart, and shared by copies, as nearly all actions of
    // a definition are Token, Bygroups, Push and Pop ones, which these
    // made more than twice their size.
    struct Rare {
        std::int32_t lexer_group = 0;
        std::string lexer_name;
        std::vector<std::int32_t> content_groups;
        std::vector<std::string> states_to_combine;
    };
    const Rare& rare() const { return rare_ ? *rare_ : kNoRare; }
    // For whoever reads the action, before it is used.
    Rare& rare_to_fill() {
        if (!rare_) rare_ = std::make_shared<Rare>();
        return *rare_;
    }

    static Action from_xml(std::string_view element_name, const _xmlNode* element);
    // The tokens of this action for one match, appended to `out` (views
    // valid as long as the tokens of the tokenizer's current batch); may
    // change the tokenizer's state stack and states.
    void emit_into(std::vector<TokenView>& out, const MatchDataView& match, Tokenizer& tokenizer, int group = 0) const;

private:
    std::shared_ptr<Rare> rare_;
    static const Rare kNoRare;
};

// A pattern that is one character, escape or class, alone or followed by
// "+" ("\s+", "[^<&]+", "[(){}]"), as read exactly from its text: which
// ASCII characters it takes, and whether it takes all characters past
// ASCII, none of them, or only some (which only the regex engine can tell).
// A rule with such a pattern is matched by these tables; a character past
// ASCII of the third kind sends the attempt to the engine.
struct ClassRun {
    enum class Beyond : std::uint8_t { None, All, Ask };
    // For each byte a character can begin with: the bytes it takes when the
    // class takes it, 0 when it does not, kAskByte when only the engine can
    // tell.
    static constexpr std::uint8_t kAskByte = 0xFF;
    std::array<std::uint8_t, 256> advance{};
    bool repeated = false;  // "+": the longest run
    ClassRun(const std::bitset<128>& ascii, Beyond beyond, bool repeated);
    // The end of the match at `at` of valid UTF-8 `text`, kNoMatch, or
    // kAsk when only the engine can tell.
    static constexpr int kNoMatch = -1, kAsk = -2;
    int match(std::string_view text, std::size_t at) const { return match_with(advance.data(), repeated, text, at); }
    // The same with a table of advances (256 bytes) where it lies.
    static int match_with(const std::uint8_t* advance, bool repeated, std::string_view text, std::size_t at) {
        if (at >= text.size()) return kNoMatch;
        std::size_t i = at;
        do {
            const std::uint8_t taken = advance[static_cast<unsigned char>(text[i])];
            // One byte, by far the most common, taken on a branch: the next
            // byte is read without waiting for this one's table entry.
            if (taken == 1) {
                ++i;
                continue;
            }
            if (taken == kAskByte) return kAsk;
            if (taken == 0) break;
            i += taken;
        } while (repeated && i < text.size());
        return i == at ? kNoMatch : static_cast<int>(std::min(i, text.size()));
    }
};
// The pattern's ClassRun, if it is one (see ClassRun), read with the
// options of its definition.
std::optional<ClassRun> class_run_of(std::string_view pattern, bool caseless);

// A pattern of plain items in a row, matched from byte tables without the
// regex engine: classes, escapes and ASCII characters, each once or
// quantified (?, *, +, {m,n}), in plain groups that capture or not, with
// word boundaries, line starts and line ends between them, and
// alternatives of such rows at the top level ("(<)(\s*)([\w:.-]+)",
// "&\S{0,64}?;", "//.*?$", "::|->|[-+*/]=?"). Only patterns whose matches
// never depend on giving back what an item took are read (what an item
// repeats cannot begin what follows it), so each item takes all it can in
// one pass; a lazy item before a last character ("\".*?\"") is read as the
// greedy item that stops before that character. Where a character past
// ASCII would decide the match (outside the classes that take every such
// character) the engine is asked.
struct Sequence {
    struct Item {
        // (Open and Close only while the pattern is read: a match keeps
        // them as `opens` and `closes` of the items next to them.)
        enum class Kind : std::uint8_t { Class, Boundary, LineStart, LineEnd, TextStart, Open, Close };
        Kind kind = Kind::Class;
        std::uint16_t table = 0;  // a Class: its index in `tables`
        std::uint16_t group = 0;  // Open, Close: the group
        std::uint32_t min = 1, max = 1;
        // The groups (one bit each) that begin right before this item and
        // end right after it.
        std::uint16_t opens = 0, closes = 0;
    };
    using Table = std::array<std::uint8_t, 256>;
    // For each byte, the bytes a class takes there (see ClassRun::advance),
    // by the items' index: in `tables` for a sequence read from its
    // pattern; for one read back from its stored form, in that form or the
    // tables it refers to, which live as long as the program (copies of
    // them made every sequence a page of tables).
    std::vector<const std::uint8_t*> table_at;  // 256 bytes each
    std::vector<Table> tables;                  // (read from the pattern)
    // The alternatives, each a row of items: all the items in one array,
    // with where each row ends (a row apiece made a sequence read back as
    // many allocations as it has alternatives).
    class Alternatives {
    public:
        using Row = std::span<const Item>;
        std::size_t size() const { return ends.size(); }
        bool empty() const { return ends.empty(); }
        Row operator[](std::size_t r) const {
            const std::size_t begin = r == 0 ? 0 : ends[r - 1];
            return Row(items.data() + begin, ends[r] - begin);
        }
        void push_back(Row row) {
            items.insert(items.end(), row.begin(), row.end());
            ends.push_back(static_cast<std::uint32_t>(items.size()));
        }
        class Iterator {
        public:
            Iterator(const Alternatives& of, std::size_t r) : of_(&of), r_(r) {}
            Row operator*() const { return (*of_)[r_]; }
            Iterator& operator++() {
                ++r_;
                return *this;
            }
            bool operator!=(const Iterator& other) const { return r_ != other.r_; }

        private:
            const Alternatives* of_;
            std::size_t r_;
        };
        Iterator begin() const { return {*this, 0}; }
        Iterator end() const { return {*this, size()}; }
        // (Filled directly where a sequence is read back: every row's
        // items, one after the other, and the index in `items` past each
        // row's last, in order.)
        std::vector<Item> items;
        std::vector<std::uint32_t> ends;
    };
    Alternatives alternatives;
    std::size_t groups = 0;  // capturing groups, group 0 not counted
    static constexpr std::size_t kMaxGroups = 15;
    static constexpr std::size_t kMaxItems = 96;  // in one alternative
    static constexpr int kNoMatch = -1, kAsk = -2;
    // Where each group of an alternative begins and ends, as the index of
    // the item it begins before and of the one after its last item
    // (kNotInRow: the group is not in that alternative): a match keeps
    // where each item ends and reads the groups' bounds from there once
    // it has matched, instead of marking them item by item.
    static constexpr std::uint8_t kNotInRow = 0xFF;
    struct Bounds {
        std::array<std::uint8_t, kMaxGroups + 1> first, last;
    };
    std::vector<Bounds> bounds;  // one per alternative
    // For sequences of 2 to 64 alternatives, the alternatives that can
    // begin with each byte, one bit each (an index into `row_masks` by
    // byte): an alternative whose first item cannot take the byte is
    // passed over without being looked at (the rows of a group of words).
    std::vector<std::uint64_t> row_masks;
    const std::uint8_t* row_mask_of = nullptr;  // 256 bytes (where `table_at`'s are)
    std::unique_ptr<Table> owned_row_mask_of;
    Sequence() = default;
    Sequence(Sequence&&) = default;  // (the tables stay where they are)
    Sequence& operator=(Sequence&&) = default;
    Sequence(const Sequence&) = delete;
    Sequence& operator=(const Sequence&) = delete;
    // Points `table_at` at `tables` and fills `bounds` and the row masks
    // from the alternatives' items; false where an alternative is too long
    // to be matched this way.
    bool index();
    // The end of the match at `at` of valid UTF-8 `text`, kNoMatch, or kAsk
    // where only the engine can tell. On a match, `offsets` (2 * (groups +
    // 1) of them) holds each group's start and end, Util::Match::npos for
    // groups that did not take part.
    int match(std::string_view text, std::size_t at, std::size_t* offsets) const;
    // The bytes a match can begin with (the engine's matches too); nothing
    // where an alternative can match the empty string.
    std::optional<std::bitset<256>> first_bytes() const;
};
std::optional<Sequence> sequence_of(std::string_view pattern, bool caseless, bool dot_all);

// A rule's Sequence, read from its pattern the first time the rule is
// tried (most rules of a definition never are on a given text), safely from
// any thread.
class SequenceSlot {
public:
    // (The pattern must live as long as the slot: a rule's is its compiled
    // pattern's, which lives as long as the program.)
    SequenceSlot(std::string_view pattern, bool caseless, bool dot_all)
        : pattern_(pattern), caseless_(caseless), dot_all_(dot_all) {}
    // A Sequence the build read and stored (see write_sequence), decoded
    // the first time the rule is tried; empty: the pattern is none. The
    // stored form lives as long as the program.
    struct Stored {
        std::string_view form;
        std::string_view tables;  // the tables it refers to
    };
    explicit SequenceSlot(Stored stored) : stored_(stored.form), tables_(stored.tables), from_store_(true) {}
    // The pattern's Sequence; null where it is none.
    const Sequence* get() const {
        const std::uint8_t state = state_.load(std::memory_order_acquire);
        if (state == kRead) return sequence_.get();
        return read();
    }

private:
    static constexpr std::uint8_t kRead = 1;
    const Sequence* read() const;
    // (Views and small fields together: a slot lies in the facts of every
    // rule first offered whose pattern may be a sequence, most of them.)
    std::string_view pattern_;
    std::string_view stored_, tables_;
    mutable std::unique_ptr<const Sequence> sequence_;  // (apart: most slots are never read)
    mutable Util::Once once_;
    mutable std::atomic<std::uint8_t> state_{0};
    bool caseless_ = false, dot_all_ = false;
    bool from_store_ = false;
};

// The words of a pattern that is one group of words followed by a word
// boundary ("(if|else|for)\b", "\b(?:nil|true)\b") or by a look-ahead for
// what cannot be part of a word ("(?=[\s;&|)]|$)"): such a pattern matches
// only where the run of word characters at the position is one of them.
// Words are of ASCII letters, digits and "_"; compared ignoring ASCII case
// in case-insensitive definitions.
struct WordList {
    // A hash of each word (of its lower case where caseless), sorted: two
    // words of one hash only let a few more attempts through.
    std::vector<std::uint64_t> hashes;
    std::size_t longest = 0;
    bool caseless = false;
    static std::uint64_t hash(std::string_view word, bool lower);
    // False only where no word can match at `at` of valid UTF-8 `text`: the
    // run of ASCII word characters there is none of the words and ends at
    // an ASCII character or the end (past ASCII only the engine knows what
    // a word character is).
    bool may_match(std::string_view text, std::size_t at) const;
};
std::optional<WordList> word_list_of(std::string_view pattern, bool caseless);

// For the common patterns of a name that must be followed, after optional
// white space, by one of a few characters ("[A-Za-z_]\w*(?=\s*\()": a
// function name; "(\b\w+)(\s*)(\+?=)": an assignment): those characters.
// No shorter name can match (a word character follows it), so such a rule
// is passed over where the run of ASCII word characters and then of ASCII
// white space is not followed by one of them.
struct NameThen {
    std::bitset<128> then;
    // A pattern of the name alone and a lookahead ("[A-Za-z_]\w*(?=\s*\()"):
    // over ASCII its match is known without the engine (see match).
    bool lookahead_only = false;
    // The name begins with a letter or "_" (else with any word character).
    bool letter_first = false;
    // The name takes "$" as well as word characters ("[\p{L}_$][\w$]*").
    bool dollar = false;
    // False only where the pattern surely does not match at `at`.
    bool may_match(std::string_view text, std::size_t at) const;
    // For `lookahead_only` patterns: where the match at `at` ends, kNoMatch
    // where there is none, or kAsk where a character past ASCII leaves it to
    // the engine. No shorter name can be followed by the lookahead's
    // character, so the match is the whole run of word characters.
    static constexpr int kNoMatch = -1;
    static constexpr int kAsk = -2;
    int match(std::string_view text, std::size_t at) const;
};
std::optional<NameThen> name_then_of(std::string_view pattern);

using StateMap = std::unordered_map<std::string, std::shared_ptr<const State>>;

// The actions of a rule with a pattern, and how a match runs them.
struct RuleBody {
    ActionList actions;

    // The actions as a match runs them, made with the actions (see
    // plan_emission): Token actions and the Token actions of Bygroups are
    // written out here, any other action is run whole. Each item names its
    // action by index, so copies stay valid.
    struct Emit {
        TokenType type;
        std::int32_t group;  // the group the action applies to
        std::int16_t top;    // index in `actions`
        std::int16_t child;  // index in that action's `actions`, or -1
        bool token;          // a Token action, written here
        bool skip_empty;     // a Bygroups item: skipped when its group is empty
    };
    // The items of one rule. Most rules have one to three, kept in the rule
    // itself: an allocation of their own cost about as much as reading the
    // rule did.
    class EmitList {
    public:
        const Emit* begin() const { return size_ <= kInline ? inline_.data() : spilled_.data(); }
        const Emit* end() const { return begin() + size_; }
        bool empty() const { return size_ == 0; }
        std::size_t size() const { return size_; }
        void clear() {
            size_ = 0;
            spilled_.clear();
        }
        void push_back(const Emit& e) {
            if (size_ < kInline) {
                inline_[size_++] = e;
                return;
            }
            if (size_ == kInline) spilled_.assign(inline_.begin(), inline_.end());
            spilled_.push_back(e);
            ++size_;
        }

    private:
        static constexpr std::size_t kInline = 3;
        std::array<Emit, kInline> inline_{};
        std::vector<Emit> spilled_;  // all of them, past kInline
        std::size_t size_ = 0;
    };
    EmitList emission;
    // Fills `emission` from `actions`.
    void plan_emission();
    // Made with its actions in its own allocation (see
    // Rule::FactsSlot::make_body); `Free` frees a body made either way.
    bool in_room = false;
    struct Free {
        void operator()(RuleBody* body) const;
    };
};

struct Rule {
    // The pattern, made the first time it is asked for: rules matched from
    // tables (most of those tried) never need it.
    const Util::Regex& pattern() const { return facts_->regex(); }
    using Emit = RuleBody::Emit;

    // The actions a match runs: made with the rule, or, for a rule read
    // with the build's stored facts, read from the compact form the first
    // time it is tried (a state offers every rule of its own and of the
    // states it includes, and most are never tried on a given text). Kept
    // with the facts, apart from the rule: the rules of a state lie side
    // by side, and most of them never need their actions. Safe from any
    // thread.
    const RuleBody& body() const {
        if (facts_->actions_source.empty() || facts_->body_once.done()) return *facts_->body_made;
        return facts_->make_body();
    }

    // What the pattern's text tells before it is compiled, for passing the
    // rule over and for matching it without the engine.
    struct Facts {
        // Bytes every match begins with, when the pattern says so plainly
        // (see literal_prefix); empty otherwise. Compared ignoring ASCII
        // case in case-insensitive definitions. (These texts are views: into
        // the stored facts, which live as long as the program, or into the
        // copy the facts' slot keeps of those read from the pattern; strings
        // of their own were most of the facts' size and cost, and the
        // facts of every rule first offered are read.)
        std::string_view prefix;
        // For patterns that begin with a literal, optional white space and
        // another literal ("(<)(\s*)(style)"): the two literals (else
        // empty), so the rule is passed over where the second is not there.
        // Where a plain item follows the white space instead
        // ("(<)(\s*)([\w:.-]+)"), the bytes it can begin with, in
        // `spaced_then`.
        //
        // (That and the other facts only some rules have, `second_bytes`,
        // `words` and `name_then`, point into `rare`, null where a rule
        // has none: held in every rule's facts, they were two fifths of
        // their size, and few rules have any.)
        std::string_view spaced_first, spaced_second;
        const std::bitset<256>* spaced_then = nullptr;
        // Where an item of a class that may match nothing lies between the
        // white space and what follows it (see SpacedLiterals::skip): its
        // bytes, and in `spaced_skip_most` how many at most.
        const std::bitset<256>* spaced_skip = nullptr;
        // For patterns that begin with a group of words ("\b(if|else|for)\b"):
        // the bytes the second character of a match can be (see
        // second_bytes_of).
        const std::bitset<256>* second_bytes = nullptr;
        // The pattern as a ClassRun, where it is one and the actions read no
        // group of the match (Token, Bygroups, Push, Pop, Combined only):
        // its table of advances where it lies (in the stored tables, which
        // live as long as the program, or in the ClassRun the facts' slot
        // keeps for facts read from the pattern) and whether it repeats.
        // (A view: a copy of the table for each rule with one was the
        // larger part of what reading its facts allocated.)
        struct Run {
            const std::uint8_t* advance = nullptr;  // null: the pattern is none
            bool repeated = false;
            explicit operator bool() const { return advance != nullptr; }
            int match(std::string_view text, std::size_t at) const {
                return ClassRun::match_with(advance, repeated, text, at);
            }
        };
        Run class_run;
        // The pattern's words, where it is a group of words (see WordList).
        const WordList* words = nullptr;
        // What must follow the name, for patterns of a name (see NameThen).
        const NameThen* name_then = nullptr;
        struct Rare {
            std::bitset<256> spaced_then, second_bytes, spaced_skip;
            WordList words;
            NameThen name_then;
        };
        std::unique_ptr<const Rare> rare;
        // Sets those of the rarer facts that are given.
        void set_rare(const std::optional<std::bitset<256>>& spaced_then_bytes,
                      const std::optional<std::bitset<256>>& spaced_skip_bytes,
                      const std::optional<std::bitset<256>>& second, std::optional<WordList> word_list,
                      const std::optional<NameThen>& name);
        // The pattern as a Sequence, where it is one, for rules whose
        // actions read only the groups' texts (Token actions, Bygroups of
        // Token actions, Push, Pop, Combined); null for other rules. (A
        // stored sequence is kept beside the facts in their slot, and this
        // does not own it: see FactsSlot::stored_sequence.)
        std::shared_ptr<const SequenceSlot> sequence;
        // The bytes a match can begin with (nothing: any byte), and whether
        // a match can begin only at a line's start.
        std::optional<std::bitset<256>> start_bytes;
        bool at_line_starts = false;
        // Whether the rule is matched from `name_then` (a `lookahead_only`
        // name whose actions read no group). (With the other flags: apart,
        // its padding made the facts larger.)
        bool name_run = false;
        // (Not read from the pattern: set with the rest when the rule is
        // first needed.) Whether the facts pass the rule over at some
        // places: at_line_starts, a prefix of two bytes or more,
        // spaced_second or spaced_then, second_bytes, words or name_then;
        // and whether prefixes compare ignoring ASCII case.
        bool filtered = false;
        bool caseless = false;
        std::uint8_t spaced_skip_most = 0;
    };
    // Read from the pattern the first time the rule is needed (its state
    // entered, or the rule tried): most rules of a definition never are on
    // a given text. Safe from any thread.
    const Facts& facts() const {
        if (facts_->once.done()) return facts_->read_->facts;
        return facts_->read();
    }
    // The facts, read now where they have not been, if they have tests
    // that pass the rule over (see Facts::filtered); null where they have
    // none (the rule is tried wherever it can begin).
    const Facts* filters() const {
        const Facts& f = facts();
        return f.filtered ? &f : nullptr;
    }

    // Made by detail::pattern_rule, with what the facts are read from.
    struct FactsSlot {
        // The pattern's text as written in the definition (in `owned` where
        // the definition's text does not live as long as the program), to be
        // compiled with "(?m)" in front where `multiline`, with `flags`.
        // (The flags and the three Onces, of four bytes each, lie together:
        // every rule of a state entered has a slot, and padding between
        // them made each a sixth larger.)
        std::string_view source;
        std::unique_ptr<char[]> owned;
        std::uint32_t flags;
        mutable Util::Once once;        // for `read_`
        mutable Util::Once regex_once;  // for `regex_ready`
        mutable Util::Once body_once;   // for `body_made`, where read later
        bool multiline;
        bool caseless, dot_all;
        bool plain;        // the actions read no group of the match
        bool group_texts;  // they read only the groups' texts
        // The facts as the build read and stored them (see write_facts),
        // decoded instead of reading the pattern again; empty: none stored.
        // Lives as long as the program.
        std::string_view stored;
        // The pattern as the build compiled it for checked text, where it
        // stored that (see Util::Regex::stored_checked_form); empty: none.
        // Lives as long as the program.
        std::string_view stored_form;
        // What the slots of a state's rules have in common (see
        // detail::FactsBlock), held once for them all (every rule of a state
        // entered has a slot): the byte tables the stored facts refer to
        // (see rule_facts.cpp), and the states that pushes of actions read
        // later name.
        struct Shared {
            std::string_view tables;
            const StateMap* states = nullptr;
        };
        const Shared* shared;
        // What is read, in one allocation made when it is: most rules of a
        // definition never are on a given text, and a slot holding room
        // for it made every rule of every state entered several times the
        // size of what it is read from.
        struct Read {
            Facts facts;
            // The slot of a sequence the build stored, which `facts` points
            // to (most rules of a definition have one).
            std::optional<SequenceSlot> stored_sequence;
            // The texts and the class run `facts` views, where they were
            // read from the pattern.
            std::unique_ptr<char[]> texts;
            std::unique_ptr<const ClassRun> run;
        };
        mutable std::unique_ptr<Read> read_;  // (set once `once` is done)
        // (The compiled patterns live as long as the program: see
        // shared_pattern.)
        mutable std::atomic<const Util::Regex*> regex_ready{nullptr};
        // For a rule whose actions are read when it is first tried (see
        // body): their compact form, which lives as long as the program
        // (empty: the rule has its actions); their pushes name states of
        // `shared`.
        std::string_view actions_source;
        // Set when made, or once `body_once` is done for actions read
        // later. (Changed only while the definition is linked, before any
        // use.)
        mutable std::unique_ptr<RuleBody, RuleBody::Free> body_made;
        // `body`: the actions, where they are not read later. (`common`
        // must outlive the slot.)
        FactsSlot(const Shared* common, std::string_view text, bool lasting, bool multiline_text,
                  std::uint32_t regex_flags, bool c, bool d, bool plain_actions, bool g,
                  std::string_view stored_facts, std::string_view stored_pattern, std::string_view later_actions,
                  std::unique_ptr<RuleBody> body)
            : source(text),
              flags(regex_flags),
              multiline(multiline_text),
              caseless(c),
              dot_all(d),
              plain(plain_actions),
              group_texts(g),
              stored(stored_facts),
              stored_form(stored_pattern),
              shared(common),
              actions_source(later_actions),
              body_made(body.release()) {
            if (!lasting) {
                owned = std::make_unique<char[]>(text.size());
                std::copy(text.begin(), text.end(), owned.get());
                source = std::string_view(owned.get(), text.size());
            }
        }
        FactsSlot(const FactsSlot&) = delete;
        FactsSlot& operator=(const FactsSlot&) = delete;
        const Facts& read() const;
        const Util::Regex& regex() const {
            if (const Util::Regex* r = regex_ready.load(std::memory_order_acquire)) return *r;
            return make_regex();
        }
        const Util::Regex& make_regex() const;
        const RuleBody& make_body() const;
    };
    // The pattern, ready to run over checked text: from the form the build
    // compiled where it stored one, else compiled when first run.
    const Util::Regex& engine_pattern() const {
        const Util::Regex& re = pattern();
        if (!facts_->stored_form.empty()) re.take_checked_form(facts_->stored_form);
        return re;
    }
    // (Shared: copies of a rule share what is read.)
    std::shared_ptr<const FactsSlot> facts_;
};

// The literal bytes every match of a pattern begins with, read
// conservatively from its text: plain characters and escaped punctuation
// from the start (after a leading "(?m)"), up to the first other construct,
// a character a quantifier applies to excepted. Empty when the pattern has
// an alternative at its top level or quotes text. For `caseless` patterns
// it ends before "k" and "s", whose other cases include characters past
// ASCII.
std::string literal_prefix(std::string_view pattern, bool caseless = false);

// The bytes a match of a pattern can begin with, read conservatively from
// its text where its first item is plain (a character, a class without
// POSIX names, \d, \w, \s, or a group or alternatives of such), so the
// pattern need not be compiled a second time to learn them. Any byte past
// ASCII is counted in when the item can match a character past ASCII.
struct FirstBytes {
    enum class Kind { Unknown, Any, Bytes } kind = Kind::Unknown;
    std::bitset<256> bytes;  // for Bytes
};
FirstBytes first_bytes_of(std::string_view pattern, bool caseless = false);

// The two literals of a pattern that begins with a literal, then \s* (or
// [^\S\n]*) and another literal (plain groups around them allowed, no
// alternative at the top level); both empty for any other pattern. When a
// plain item follows \s* instead of a literal, `first` and the bytes that
// item can begin with (as first_bytes_of reads them), `second` empty. A
// pattern that begins at a line start ("^") may have no first literal.
struct SpacedLiterals {
    std::string first, second;
    std::optional<std::bitset<256>> then;
    // Where an item of a class without white space, repeated at most a few
    // times and so possibly not at all, comes between the white space and
    // the second literal or item ("^([^\S\n]*)([rRuUbB]{0,2})(\"\"\")"): the
    // bytes it takes and how many of them at most.
    std::optional<std::bitset<256>> skip;
    std::uint8_t skip_most = 0;
    static constexpr std::uint8_t kMostSkipped = 8;
};
SpacedLiterals spaced_literals(std::string_view pattern, bool caseless = false);

// For a pattern that begins with a group of two or more words, each of at
// least two ASCII letters, digits or "_" ("(if|else)\b", "\b(?:for|while)"),
// not quantified and without an alternative at the top level: the bytes a
// match's second byte can be. Nothing for any other pattern, and for
// `caseless` ones whose words begin with a "k" or "s" in either of their
// first two characters (other cases of those lie past ASCII).
std::optional<std::bitset<256>> second_bytes_of(std::string_view pattern, bool caseless = false);
struct State;
struct IncludeStateRule {
    std::string state;
    ActionList actions;  // never run
    // The included state of the same definition, found once when the
    // definition is loaded (none: looked up by name when matched).
    const State* target = nullptr;
};
struct UnconditionalRule {
    ActionList actions;
};
using BaseRule = std::variant<Rule, IncludeStateRule, UnconditionalRule>;


struct State {
    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    std::string name;

    // Where the rules of a state read from a compact form are: they are
    // made the first time they are needed (most states of a definition
    // never are on a given text), with their includes and pushes found in
    // `states`. The compact form and stored facts live as long as the
    // program (embedded data); `states` holds this state and lives as long
    // as it is used.
    struct Source {
        std::string_view rules;   // rule count, then the rules
        std::string_view facts;   // see rule_facts.cpp; empty: none
        std::string_view tables;  // the byte tables `facts` refers to
        LexerConfig config;       // (its name left empty)
        const StateMap* states = nullptr;
    };
    void set_source(Source source) {
        source_ = std::move(source);
        from_source_ = true;
    }

    // The rules, in order: those the state was made with (`rules_to_fill`),
    // or those of its Source, made on the first call, safely from any
    // thread (throws Error "Damaged compact lexer definition" where the
    // build did not write them).
    const std::vector<BaseRule>& rules() const {
        if (!from_source_ || rules_ready_.load(std::memory_order_acquire)) return rules_;
        return build_rules();
    }
    // For whoever makes a state's rules at once (XML definitions, Combined
    // actions).
    std::vector<BaseRule>& rules_to_fill() { return rules_; }

    // Set for the states of a definition (not those made by Combined
    // actions): includes of the definition's own states are found when it
    // loads, so its rules can be flattened (see `flat`).
    bool linked = false;

    // One rule of `flat`: a rule with a pattern or an unconditional one.
    struct FlatRule {
        const Rule* rule;
        const UnconditionalRule* unconditional;
    };
    // The rules in the order they are tried, with each included state's
    // rules in the place of its include, made when the state is first
    // entered: a step then tries them in one loop. Unset (`flattened`
    // false) for states whose includes cannot all be followed then, which
    // are tried rule by rule. (Each is the rule's Candidate, a FlatRule.)
    struct Candidate;
    std::span<const Candidate> flat() const { return dispatch().candidates; }
    bool flattened() const { return dispatch().flattened; }
    // The candidates of every byte (see `candidates`) as the build stores
    // them beside a compact form, so that a program need not work them out
    // from the rules' first bytes (see rule_facts.cpp); empty for a state
    // that is not flattened.
    // (Its byte tables go to `pool`: see rule_facts.cpp.)
    std::string stored_dispatch(detail::TablePool* pool) const;

    // The facts of a rule that has tests that pass it over (see
    // Rule::filters).
    using Filters = Rule::Facts;
    // A rule of `flat` as a step tries it at a byte where it can begin:
    // small, as a step reads them one after the other, the tests of the
    // few rules that have any kept apart.
    struct Candidate : FlatRule {
        // (`rule` null: `unconditional`.)
        // The rule's filters (see Rule::filters), null where it is tried at
        // once: &kUnread until the rule is first offered, when its facts are
        // read (most rules a state offers never are on a given text, and
        // reading them all on entry cost more than the steps).
        mutable std::atomic<const Filters*> filters;
        static const Filters kUnread;
        Candidate(const Rule* r, const UnconditionalRule* u, const Filters* f) : FlatRule{r, u}, filters(f) {}
        Candidate(const Candidate& other) : FlatRule(other), filters(other.filters.load(std::memory_order_relaxed)) {}
        Candidate& operator=(const Candidate&) = delete;
        // The filters, read now where they have not been.
        const Filters* read_filters() const {
            const Filters* f = filters.load(std::memory_order_acquire);
            if (f != &kUnread) [[likely]]
                return f;
            f = rule->filters();
            filters.store(f, std::memory_order_release);
            return f;
        }
    };
    // The candidates of a byte's list, in order, by their index in `flat`:
    // two bytes each, as they lie in memory (where the build stored them,
    // which need not be aligned for a number).
    class Candidates {
    public:
        class Iterator {
        public:
            Iterator(const unsigned char* at, const Candidate* of) : at_(at), of_(of) {}
            const Candidate& operator*() const {
                std::uint16_t i;
                std::memcpy(&i, at_, sizeof i);
                return of_[i];
            }
            Iterator& operator++() {
                at_ += sizeof(std::uint16_t);
                return *this;
            }
            bool operator!=(const Iterator& other) const { return at_ != other.at_; }

        private:
            const unsigned char* at_;
            const Candidate* of_;
        };
        Candidates(const unsigned char* indices, std::size_t count, const Candidate* of)
            : indices_(indices), count_(count), of_(of) {}
        Iterator begin() const { return {indices_, of_}; }
        Iterator end() const { return {indices_ + sizeof(std::uint16_t) * count_, of_}; }
        std::size_t size() const { return count_; }

    private:
        const unsigned char* indices_;
        std::size_t count_;
        const Candidate* of_;
    };
    // The rules of `flat` that can begin at a byte, in order: worked out
    // the first time the state is entered (only then are its patterns read
    // for the bytes they begin with), safely from any thread.
    Candidates candidates(unsigned char byte) const {
        const Dispatch& d = dispatch();
        const Dispatch::List& list = d.lists[d.list_of[byte]];
        return {d.indices + list.begin, list.count, d.candidates.data()};
    }

private:
    // Every byte's list in one array of indices (bytes with the same rules
    // share a list): a step reads where its byte's list begins and how long
    // it is, with no vector of its own to go through. (By a byte's index
    // into the lists, not a place and length for each byte: a state has a
    // few dozen lists at most, and the larger table made each state entered
    // a page of its own.) A list names its candidates by their index in
    // `flat`, two bytes each, read where the build stored them (a rule is
    // in many lists, and a candidate in each was most of what a state
    // entered made, with its filters read once for each).
    struct Dispatch {
        bool flattened = false;
        struct List {
            std::uint32_t begin, count;  // `begin`: in bytes from `indices`
        };
        std::uint8_t list_of[256];
        std::vector<List> lists;
        // The lists' indices: in the stored dispatch, which lives as long as
        // the program, or in `worked_out`.
        const unsigned char* indices = nullptr;
        std::vector<std::uint16_t> worked_out;
        std::vector<Candidate> candidates;  // `flat`: one for each rule
        // The index `k` of the list that begins at `begin`.
        std::uint16_t index(std::uint32_t begin, std::size_t k) const {
            std::uint16_t i;
            std::memcpy(&i, indices + begin + sizeof i * k, sizeof i);
            return i;
        }
    };
    const Dispatch& dispatch() const {
        if (const Dispatch* d = dispatch_ready_.load(std::memory_order_acquire)) return *d;
        return make_dispatch();
    }
    const Dispatch& make_dispatch() const;
    const std::vector<BaseRule>& build_rules() const;
    // The memory of the actions of the rules read from the Source (set
    // apart from `rules_`, which goes first): most are one or two actions
    // a rule, and an allocation each cost more than reading them.
    mutable std::pmr::monotonic_buffer_resource arena_{kArenaBlock};
    // The first block, later ones grow: about two actions, as most states
    // of a definition have few rules; a larger block left pages touched
    // for nothing.
    static constexpr std::size_t kArenaBlock = 512;
    mutable std::vector<BaseRule> rules_;
    // The dispatch as the build stored it (see stored_dispatch), read with
    // the rules from the Source; empty: worked out when first needed.
    mutable std::string_view stored_dispatch_;
    Source source_;
    bool from_source_ = false;
    mutable Util::Once rules_once_;
    mutable std::atomic<bool> rules_ready_{false};
    mutable Util::Once dispatch_once_;
    mutable std::unique_ptr<const Dispatch> dispatch_;
    mutable std::atomic<const Dispatch*> dispatch_ready_{nullptr};
};

// The parsed form of one definition file, shared by every lexer made from it.
struct LexerTemplate {
    LexerConfig config;
    std::shared_ptr<const StateMap> states;
};

class BaseTokenizer;

class Lexer : public std::enable_shared_from_this<Lexer> {
public:
    virtual ~Lexer() = default;
    LexerConfig config;
    // A tokenizer over `text`. Top-level callers pass secondary = false; the
    // engine passes true for the sub-texts it lexes. Invalid UTF-8 in a
    // top-level text is replaced by U+FFFD first.
    virtual std::unique_ptr<BaseTokenizer> tokenizer(std::string_view text, bool secondary = false) const = 0;
};

class RegexLexer : public Lexer {
public:
    std::shared_ptr<const StateMap> states;
    std::unique_ptr<BaseTokenizer> tokenizer(std::string_view text, bool secondary = false) const override;
    // The "root" state, or null: looked up by name once, not by every
    // tokenizer (one per code block). Set `states` before the first call.
    const State* root_state() const;
    static LexerTemplate from_xml(std::string_view definition);
    // The same from a definition's compact form (made from its XML at
    // build time; see scripts/gen/lorimel_compact.py), with what the build
    // read from its rules' patterns where it is given (see rule_facts.cpp)
    // and the byte tables that refers to. All three must live as long as
    // the lexer (the embedded data does).
    static LexerTemplate from_compact(std::string_view compact, std::string_view stored_facts = {},
                                      std::string_view stored_tables = {});

private:
    mutable Util::Once root_once_;
    mutable const State* root_ = nullptr;
};

// One lexer for the whole text; the parts it leaves as "Other" go to a second.
class DelegatingLexer : public Lexer {
public:
    DelegatingLexer(std::shared_ptr<const Lexer> language, std::shared_ptr<const Lexer> root)
        : language_lexer(std::move(language)), root_lexer(std::move(root)) {}
    std::shared_ptr<const Lexer> language_lexer;
    std::shared_ptr<const Lexer> root_lexer;
    std::unique_ptr<BaseTokenizer> tokenizer(std::string_view text, bool secondary = false) const override;
};

class BaseTokenizer {
public:
    virtual ~BaseTokenizer() = default;
    // The next token, or nothing at the end (and for every call after it).
    virtual std::optional<Token> next() = 0;
    // The next tokens, appended to `out` as views that stay valid until the
    // next call of `next_views` or `next`; false, with nothing appended, at
    // the end. Formatters read tokens this way: no token text is copied.
    virtual bool next_views(std::vector<TokenView>& out);
    std::vector<Token> collect();

protected:
    // `next` for tokenizers that make their tokens in batches: one token of
    // the batch at a time, copied out.
    std::optional<Token> next_of_batches();

private:
    std::optional<Token> held_;  // the token the default next_views shows
    std::vector<TokenView> pending_;
    std::size_t pending_next_ = 0;
};

// One successful match as the actions see it: the groups of the scanner's
// last match; none for rules without a pattern.
struct MatchDataView {
    const Util::RegexScanner* scanner = nullptr;
    bool empty() const { return scanner == nullptr; }
    int groups() const { return scanner ? static_cast<int>(scanner->groups()) : 0; }
    // The text of a group; empty when it did not take part.
    std::string_view group(int g) const {
        if (g < 0 || g >= groups()) return {};
        const std::size_t start = scanner->start(static_cast<std::size_t>(g));
        if (start == Util::Match::npos) return {};
        return scanner->text().substr(start, scanner->end(static_cast<std::size_t>(g)) - start);
    }
};

class Tokenizer : public BaseTokenizer {
public:
    Tokenizer(std::shared_ptr<const RegexLexer> lexer, std::string_view text, bool secondary);
    ~Tokenizer() override;
    Tokenizer(const Tokenizer&) = delete;
    Tokenizer& operator=(const Tokenizer&) = delete;
    std::optional<Token> next() override;
    bool next_views(std::vector<TokenView>& out) override;
    // Matches once at `pos`, appending the tokens made (split after every
    // line feed) to `out`.
    void step(std::vector<TokenView>& out);
    // The same into the batch under way.
    void step();
    std::shared_ptr<const State> state(const std::string& name);

    // Tries one rule at `pos`: on a match, its tokens are added to the
    // batch under way and the position after it is returned; kNoMatch
    // otherwise. (A plain int: an optional returned from this hot a call
    // costs a stalled load on every rule tried.)
    static constexpr int kNoMatch = -1;
    int match(const BaseRule& rule, int pos, int depth = 0);
    int match(const Rule& rule, int pos);
    int match(const UnconditionalRule& rule, int pos);
    // Runs the actions of a rule matched without the engine (they read no
    // group) on the match [at, end); returns `end`.
    int emit_whole(const Rule& rule, int at, int end);

    // Keeps the tokens of a sub-text (lexed by another tokenizer) until the
    // current batch is handed out, so views can point into them.
    const std::vector<Token>& hold(std::vector<Token> tokens);
    // Steps until a batch holds at least this many tokens (or the text
    // ends): the reader's loop and call run once per batch, not per token.
    static constexpr std::size_t kBatchTokens = 64;

    std::shared_ptr<const RegexLexer> lexer;
    // Valid UTF-8; never changed while the tokenizer runs (its buffer goes
    // on to the thread's next tokenizer when this one ends).
    std::string text;
    int pos = 0;
    // A name on the state stack, with its state where that is known
    // without a look-up (the definition's own states, found when it
    // loaded, and states made by Combined actions); others are looked up
    // by name when they are reached. `name` lives as long as the lexer or
    // the tokenizer's own states.
    struct StackEntry {
        const State* state;
        const std::string* name;
    };
    std::vector<StackEntry> state_stack;
    // The names on the stack, first to last.
    std::vector<std::string> state_names() const;
    StateMap states;

private:
    friend struct Action;  // its actions change the state stack
    // The state on top of the stack.
    const State& current_state();
    void reset_stack() { state_stack.assign(1, root_); }

    // Splits the batch's tokens from `from` on after every line feed.
    void split_lines(std::size_t from);
    // Adds a token to the batch under way. (The batch is the tokenizer's
    // own: a vector's append is too large for the compiler to inline into
    // the matchers, and would cost a call per token.)
    void put(TokenType type, std::string_view value) {
        if (staged_ == stage_.size()) [[unlikely]] grow_stage();
        stage_[staged_++] = TokenView{type, value};
    }
    void grow_stage();
    // Adds the tokens of `tokens` to the batch and empties it.
    void put_all(std::vector<TokenView>& tokens);
    // Runs an action whose tokens, if any, go to the batch.
    void run(const Action& action, const MatchDataView& match, int group = 0);

    Util::CheckedText checked_{text, Util::CheckedText::KnownValid{}};  // borrows `text`; rules match over it
    int stalled_steps_ = 0;                 // steps in a row that consumed nothing
    Util::RegexScanner scanner_{checked_};  // holds the last match
    std::vector<TokenView> found_;          // tokens of a step being split into lines, reused
    std::vector<TokenView> stage_;          // the batch under way: `staged_` tokens, then room
    std::size_t staged_ = 0;
    std::vector<TokenView> action_tokens_;  // tokens of one action, on their way to the batch
    // The first line feed at or after the position where it was last
    // looked for (the text's size if none): a match that ends before it
    // holds none, and its tokens are not looked at one by one.
    std::size_t line_feed_ = 0;
    // Set when a step's tokens may lie outside its match (groups of a
    // look-around, texts of sub-lexers): each is then looked at.
    bool loose_tokens_ = false;
    // An error met after a batch had tokens: raised at the next call, once
    // those tokens are handed out.
    std::exception_ptr pending_error_;
    // The groups of a Sequence's match.
    std::array<std::size_t, 2 * (Sequence::kMaxGroups + 1)> sequence_offsets_{};
    // Token texts of sub-texts for the current batch (the vectors' elements
    // never move once held).
    std::vector<std::vector<Token>> held_;
    StackEntry root_;  // "root", found once
};

class DelegatingTokenizer : public BaseTokenizer {
public:
    DelegatingTokenizer(std::shared_ptr<const DelegatingLexer> lexer, std::string_view text);
    std::optional<Token> next() override;
    bool next_views(std::vector<TokenView>& out) override;

private:
    std::unique_ptr<BaseTokenizer> inner_;
    std::shared_ptr<const DelegatingLexer> lexer_;
    std::vector<TokenView> inner_batch_;  // reused
    // The root lexer's tokens of this batch (elements never move once held).
    std::vector<std::vector<Token>> held_;
};

// The lexer for a name: a name or alias of a definition (any case, "cr"
// and "crystal" among them), "autodetect" (plain text) or two names joined
// by "+". Throws Error
// "Unknown lexer: <name>" for names it does not know.
std::shared_ptr<const Lexer> lexer(std::string_view name);
// The same lexer, or nothing for a name it does not know: for callers that
// fall back to another lexer, without the cost of an exception (the first
// one thrown in a run makes the unwinder index the program's frames).
std::shared_ptr<const Lexer> find_lexer(std::string_view name);
// The compact form of an embedded definition, if it has one.
std::optional<std::string_view> compact_definition(std::string_view file_name);
// What the build read from the patterns of an embedded definition's rules,
// for RegexLexer::from_compact, if it has that; and the byte tables all of
// those refer to.
std::optional<std::string_view> stored_facts(std::string_view file_name);
std::string_view stored_tables();
// A new lexer over the cached template of a definition file.
std::shared_ptr<const RegexLexer> load_lexer(const std::string& file_name);
// The lexer behind a file name of the alias table: the dedicated Crystal
// lexer for "crystal", which has no definition file, else load_lexer.
std::shared_ptr<const Lexer> lexer_for_file(const std::string& file_name);

// Lookup key (lower case) -> definition file name; filled once.
const std::map<std::string, std::string>& LEXER_ALIASES();
void build_lexer_aliases();

// Tokenizes a whole text; used by tools and tests.
std::vector<Token> tokenize(const Lexer& lexer, std::string_view text);

}  // namespace Lorimel
