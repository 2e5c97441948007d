#include <cctype>
#include <cstring>
#include <utility>
#include <random>

#include "lorimel/lexer.hpp"
#include "util/utf8.hpp"

namespace Lorimel {

namespace {

// Bounds for definitions that would never end: an include chain that comes
// back to its own state, or rules that match nothing and change nothing.
constexpr int kMaxIncludeDepth = 64;
constexpr int kMaxStalledSteps = 10000;
// How deep texts may be handed to a tokenizer of their own (a heredoc whose
// opening line is lexed again, which may open another heredoc, ...). Real
// code nests a few levels; a line of ten thousand heredoc openers must not
// take ten thousand stack frames and copies of the rest of the line.
constexpr int kMaxSubTextDepth = 16;
thread_local int sub_text_depth = 0;

// One more level of sub-text while it lives.
class SubTextLevel {
public:
    SubTextLevel() { ++sub_text_depth; }
    ~SubTextLevel() { --sub_text_depth; }
    SubTextLevel(const SubTextLevel&) = delete;
    SubTextLevel& operator=(const SubTextLevel&) = delete;
    // Whether a text may be handed on at this level.
    static bool allowed() { return sub_text_depth < kMaxSubTextDepth; }
};

// The types the engine itself gives tokens.
const TokenType& text_type() {
    static const TokenType type("Text");
    return type;
}
const TokenType& error_type() {
    static const TokenType type("Error");
    return type;
}
const TokenType& other_type() {
    static const TokenType type("Other");
    return type;
}

std::string random_state_name() {
    static const char alphabet[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
    thread_local std::mt19937 rng{std::random_device{}()};
    std::string name;
    for (int i = 0; i < 8; ++i) name += alphabet[rng() % 256 % 58];
    return name;
}

// An ASCII letter in lower case; any other byte as it is.
inline unsigned char lower_ascii(unsigned char b) { return b >= 'A' && b <= 'Z' ? static_cast<unsigned char>(b + 32) : b; }

// Whether `text` begins with `prefix`, in ASCII either case if `caseless`.
// (Prefixes are a few bytes: compared in place, without a call.)
bool begins_with(std::string_view text, std::string_view prefix, bool caseless) {
    if (text.size() < prefix.size()) return false;
    if (!caseless) return text.substr(0, prefix.size()) == prefix;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (lower_ascii(static_cast<unsigned char>(text[i])) != lower_ascii(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// Whether `text` can begin with `first`, ASCII white space and `second`
// (in ASCII either case if `caseless`), or, with `then`, a byte of `then` in
// place of `second`, after at most `skip_most` bytes of `skip` where that is
// given. A byte past ASCII may be white space or, ignoring case, another
// case of a letter: it cannot rule a match out.
bool may_begin_spaced(std::string_view text, std::string_view first, std::string_view second,
                      const std::bitset<256>* then, const std::bitset<256>* skip, unsigned skip_most, bool caseless) {
    std::size_t j = 0;
    auto literal = [&](std::string_view lit) -> int {  // 1: there, 0: not, -1: cannot tell
        for (const char c : lit) {
            if (j >= text.size()) return 0;
            const auto b = static_cast<unsigned char>(text[j]);
            if (b >= 0x80) return -1;
            if (b != static_cast<unsigned char>(c) &&
                !(caseless && lower_ascii(b) == lower_ascii(static_cast<unsigned char>(c))))
                return 0;
            ++j;
        }
        return 1;
    };
    const int head = literal(first);
    if (head != 1) return head != 0;
    while (j < text.size() && (text[j] == ' ' || (text[j] >= '\t' && text[j] <= '\r'))) ++j;
    // What follows may begin after any number of `skip`'s bytes, up to
    // `skip_most` (none without `skip`).
    const std::size_t space_end = j;
    for (std::size_t at = space_end;; ++at) {
        j = at;
        if (then) {
            if (at < text.size()) {
                const auto b = static_cast<unsigned char>(text[at]);
                if (b >= 0x80 || then->test(b)) return true;
            }
        } else if (literal(second) != 0) {
            return true;
        }
        if (!skip || at - space_end == skip_most || at >= text.size()) return false;
        const auto b = static_cast<unsigned char>(text[at]);
        if (b >= 0x80) return true;
        if (!skip->test(b)) return false;
    }
}

// `text` made valid UTF-8 (a secondary lexer's is already) into `out`, whose
// room serves where the text is copied as it is.
void assign_valid_text(std::string& out, std::string_view text, bool secondary) {
    if (secondary || Util::Utf8::is_valid(text))
        out.assign(text);
    else
        out = Util::Utf8::sanitize(text);
}

std::string valid_text(std::string_view text, bool secondary) {
    std::string out;
    assign_valid_text(out, text, secondary);
    return out;
}

}  // namespace

std::vector<Token> BaseTokenizer::collect() {
    std::vector<Token> out;
    while (auto t = next()) out.push_back(std::move(*t));
    return out;
}

bool BaseTokenizer::next_views(std::vector<TokenView>& out) {
    held_ = next();
    if (!held_) return false;
    out.push_back({held_->type, held_->value});
    return true;
}

std::optional<Token> BaseTokenizer::next_of_batches() {
    if (pending_next_ == pending_.size()) {
        pending_.clear();
        pending_next_ = 0;
        if (!next_views(pending_)) return std::nullopt;
    }
    const TokenView& t = pending_[pending_next_++];
    return Token{t.type, std::string(t.value)};
}

std::vector<Token> tokenize(const Lexer& lexer, std::string_view text) {
    return lexer.tokenizer(text, false)->collect();
}

std::unique_ptr<BaseTokenizer> RegexLexer::tokenizer(std::string_view text, bool secondary) const {
    return std::make_unique<Tokenizer>(std::static_pointer_cast<const RegexLexer>(shared_from_this()), text, secondary);
}

std::unique_ptr<BaseTokenizer> DelegatingLexer::tokenizer(std::string_view text, bool secondary) const {
    return std::make_unique<DelegatingTokenizer>(std::static_pointer_cast<const DelegatingLexer>(shared_from_this()),
                                                 valid_text(text, secondary));
}

namespace {

// The buffers of the last tokenizer to end on this thread, taken by the next
// one made: a document's code blocks each have a tokenizer of their own, and
// each grew the same buffers from nothing (a few allocations apiece, and a
// batch grown by doubling). Buffers larger than these bounds are let go,
// so one large block does not keep its memory for the rest of the run.
struct SpareBuffers {
    static constexpr std::size_t kMaxText = 64 * 1024;
    static constexpr std::size_t kMaxTokens = 4096;
    std::string text;
    std::vector<Tokenizer::StackEntry> stack;
    std::vector<TokenView> stage, found, action_tokens;
};
thread_local SpareBuffers spare_buffers;

// The text a tokenizer scans: always valid UTF-8 (the rules match it without
// per-call checks), with the final newline some lexers want; in the spare
// text buffer where its room serves.
std::string scanned_text(std::string_view t, bool ensure_nl) {
    std::string text = std::move(spare_buffers.text);
    assign_valid_text(text, t, false);
    if (!text.empty() && text.back() != '\n' && ensure_nl) text += '\n';
    return text;
}

// Hands a buffer on to the next tokenizer, emptied, unless it is larger than
// `most` or the spare one is as large.
template <typename Buffer>
void keep_spare(Buffer& spare, Buffer& buffer, std::size_t most) {
    if (buffer.capacity() > most || buffer.capacity() <= spare.capacity()) return;
    buffer.clear();
    spare = std::move(buffer);
}

const std::string& root_name() {
    static const std::string name = "root";
    return name;
}

}  // namespace

Tokenizer::Tokenizer(std::shared_ptr<const RegexLexer> l, std::string_view t, bool secondary)
    : lexer(std::move(l)), text(scanned_text(t, lexer->config.ensure_nl && !secondary)) {
    // A lexer without a root state fails at its first step, by name.
    root_ = {lexer->root_state(), &root_name()};
    state_stack = std::move(spare_buffers.stack);
    reset_stack();
    // (The batch is kept at its size: its room is all of it.)
    stage_ = std::move(spare_buffers.stage);
    found_ = std::move(spare_buffers.found);
    action_tokens_ = std::move(spare_buffers.action_tokens);
}

Tokenizer::~Tokenizer() {
    SpareBuffers& spare = spare_buffers;
    keep_spare(spare.text, text, SpareBuffers::kMaxText);
    keep_spare(spare.stack, state_stack, SpareBuffers::kMaxTokens);
    if (stage_.size() <= SpareBuffers::kMaxTokens && stage_.size() > spare.stage.size()) spare.stage = std::move(stage_);
    keep_spare(spare.found, found_, SpareBuffers::kMaxTokens);
    keep_spare(spare.action_tokens, action_tokens_, SpareBuffers::kMaxTokens);
}

const State* RegexLexer::root_state() const {
    root_once_.run([this] {
        if (states)
            if (auto it = states->find(root_name()); it != states->end()) root_ = it->second.get();
    });
    return root_;
}

std::vector<std::string> Tokenizer::state_names() const {
    std::vector<std::string> names;
    for (const StackEntry& e : state_stack) names.push_back(*e.name);
    return names;
}

std::optional<Token> Tokenizer::next() { return next_of_batches(); }

bool Tokenizer::next_views(std::vector<TokenView>& out) {
    if (pending_error_) std::rethrow_exception(std::exchange(pending_error_, nullptr));
    // The views handed out last time are no longer needed.
    held_.clear();
    staged_ = 0;
    const int size = static_cast<int>(text.size());
    try {
        while (pos < size && staged_ < kBatchTokens) step();
    } catch (...) {
        // The tokens of the steps before the failing one go out first, as
        // they would have in batches of one step.
        if (staged_ == 0) throw;
        pending_error_ = std::current_exception();
    }
    out.insert(out.end(), stage_.begin(), stage_.begin() + static_cast<std::ptrdiff_t>(staged_));
    return staged_ != 0;
}

void Tokenizer::step(std::vector<TokenView>& out) {
    staged_ = 0;
    step();
    out.insert(out.end(), stage_.begin(), stage_.begin() + static_cast<std::ptrdiff_t>(staged_));
}

void Tokenizer::grow_stage() {
    // Most texts are short code blocks, each with a tokenizer of its own:
    // the batch starts small.
    stage_.resize(std::max<std::size_t>(2 * stage_.size(), 16), TokenView{text_type(), {}});
}

void Tokenizer::put_all(std::vector<TokenView>& tokens) {
    for (const TokenView& t : tokens) put(t.type, t.value);
    tokens.clear();
}

void Tokenizer::run(const Action& action, const MatchDataView& match, int group) {
    action.emit_into(action_tokens_, match, *this, group);
    if (!action_tokens_.empty()) put_all(action_tokens_);
}

const std::vector<Token>& Tokenizer::hold(std::vector<Token> tokens) { return held_.emplace_back(std::move(tokens)); }

std::shared_ptr<const State> Tokenizer::state(const std::string& name) {
    if (auto it = states.find(name); it != states.end()) return it->second;
    if (lexer->states) {
        if (auto it = lexer->states->find(name); it != lexer->states->end()) {
            states.emplace(name, it->second);
            return it->second;
        }
    }
    throw Error("Unknown state: " + name);
}

const State& Tokenizer::current_state() {
    const StackEntry& top = state_stack.back();
    return top.state ? *top.state : *state(*top.name);
}

namespace {

bool has_line_feed(std::string_view s) {
    // Most token texts are a few bytes: a loop costs less than a call.
    if (s.size() > 16) return s.find('\n') != std::string_view::npos;
    for (const char c : s)
        if (c == '\n') return true;
    return false;
}

}  // namespace

// Inlined: class runs are among the most frequent matches.
[[gnu::always_inline]] inline int Tokenizer::emit_whole(const Rule& rule, int at, int end) {
    const RuleBody& r = rule.body();
    const std::string_view value =
        std::string_view(text).substr(static_cast<std::size_t>(at), static_cast<std::size_t>(end - at));
    for (const Rule::Emit& e : r.emission) {
        if (e.skip_empty) continue;  // a group, which such a pattern has not
        if (e.token)
            put(e.type, value);
        else
            run(r.actions[static_cast<std::size_t>(e.top)], MatchDataView{});
    }
    return end;
}

void Tokenizer::step() {
    const State& current = current_state();
    // The step's tokens go straight into the batch; a step that fails takes
    // its own back out.
    const std::size_t before = staged_;
    const std::size_t at = static_cast<std::size_t>(pos);
    if (line_feed_ < at) {
        const void* nl = std::memchr(text.data() + at, '\n', text.size() - at);
        line_feed_ = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - text.data()) : text.size();
    }
    loose_tokens_ = false;
    int found = kNoMatch;
    try {
        if (current.flattened()) {
            const bool line_start = at == 0 || text[at - 1] == '\n' || text[at - 1] == '\r';
            for (const State::Candidate& c : current.candidates(static_cast<unsigned char>(text[at]))) {
                const State::Filters* f = c.read_filters();
                if (f) {
                    if (f->at_line_starts && !line_start) continue;
                    if (f->second_bytes &&
                        (at + 1 >= text.size() || !f->second_bytes->test(static_cast<unsigned char>(text[at + 1]))))
                        continue;
                    if (f->words && !f->words->may_match(text, at)) continue;
                    if (f->name_then) {
                        if (!f->name_run) {
                            if (!f->name_then->may_match(text, at)) continue;
                        } else if (const int end = f->name_then->match(text, at); end != NameThen::kAsk) {
                            // Matched from the name's bytes, as the engine would.
                            if (end == NameThen::kNoMatch) continue;
                            found = emit_whole(*c.rule, pos, end);
                            break;
                        }
                    }
                    if (f->prefix.size() >= 2 &&
                        !begins_with(std::string_view(text).substr(at), f->prefix, f->caseless))
                        continue;
                    if ((!f->spaced_second.empty() || f->spaced_then) &&
                        !may_begin_spaced(std::string_view(text).substr(at), f->spaced_first, f->spaced_second,
                                          f->spaced_then, f->spaced_skip, f->spaced_skip_most, f->caseless))
                        continue;
                }
                found = c.rule ? match(*c.rule, pos) : match(*c.unconditional, pos);
                if (found != kNoMatch) break;
            }
        } else {
            for (const BaseRule& rule : current.rules()) {
                found = match(rule, pos);
                if (found != kNoMatch) break;
            }
        }
    } catch (...) {
        staged_ = before;
        action_tokens_.clear();
        throw;
    }
    if (found == kNoMatch) {
        stalled_steps_ = 0;
        if (text[at] == '\n') {
            put(text_type(), std::string_view(text).substr(at, 1));
            reset_stack();
            pos += 1;
            return;
        }
        unsigned char b = static_cast<unsigned char>(text[at]);
        int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
        len = std::min(len, static_cast<int>(text.size()) - pos);
        std::string_view ch(text.data() + pos, static_cast<std::size_t>(len));
        auto d = Util::Utf8::decode(ch, 0);
        put(error_type(), d.valid && d.length == ch.size() ? ch : std::string_view());
        pos += len;
        return;
    }
    if (found == pos) {
        if (++stalled_steps_ > kMaxStalledSteps) {
            staged_ = before;
            throw Error("Lexer makes no progress in state: " + *state_stack.back().name);
        }
    } else {
        stalled_steps_ = 0;
    }
    pos = found;
    // Tokens of the match lie inside it: unless it reaches the next line
    // feed, none has one.
    if (loose_tokens_ || static_cast<std::size_t>(found) > line_feed_) split_lines(before);
}

void Tokenizer::split_lines(std::size_t from) {
    // Tokens before the first one with a line feed stay as they are.
    while (from < staged_ && !has_line_feed(stage_[from].value)) ++from;
    if (from == staged_) return;
    found_.assign(stage_.begin() + static_cast<std::ptrdiff_t>(from),
                  stage_.begin() + static_cast<std::ptrdiff_t>(staged_));
    staged_ = from;
    for (const TokenView& t : found_) {
        if (!has_line_feed(t.value)) {
            put(t.type, t.value);
            continue;
        }
        std::size_t start = 0;
        for (std::size_t nl; (nl = t.value.find('\n', start)) != std::string_view::npos; start = nl + 1)
            put(t.type, t.value.substr(start, nl + 1 - start));
        put(t.type, t.value.substr(start));
    }
}

int Tokenizer::match(const Rule& r, int at) {
    const Rule::Facts& facts = r.facts();
    if (facts.class_run) {
        // One class, once or repeated: matched by its tables unless a
        // character needs the engine.
        const int end = facts.class_run.match(text, static_cast<std::size_t>(at));
        if (end == ClassRun::kNoMatch) return kNoMatch;
        if (end != ClassRun::kAsk) return emit_whole(r, at, end);
    }
    if (const Sequence* sequence = facts.sequence ? facts.sequence->get() : nullptr) {
        // Plain items in a row: matched from their tables unless a
        // character needs the engine.
        std::size_t* offsets = sequence_offsets_.data();
        const int end = sequence->match(text, static_cast<std::size_t>(at), offsets);
        if (end == Sequence::kNoMatch) return kNoMatch;
        if (end != Sequence::kAsk) {
            const RuleBody& b = r.body();  // (its actions, read once it first matches)
            const std::size_t groups = sequence->groups + 1;
            for (const Rule::Emit& e : b.emission) {
                std::string_view value;
                const auto g = static_cast<std::size_t>(e.group);
                if (g < groups && offsets[2 * g] != Util::Match::npos)
                    value = std::string_view(text).substr(offsets[2 * g], offsets[2 * g + 1] - offsets[2 * g]);
                if (e.skip_empty && value.empty()) continue;
                if (e.token)
                    put(e.type, value);
                else
                    run(b.actions[static_cast<std::size_t>(e.top)], MatchDataView{});
            }
            return end;
        }
    }
    try {
        if (!scanner_.match_at(r.engine_pattern(), static_cast<std::size_t>(at))) return kNoMatch;
    } catch (const Util::RegexError& e) {
        // A pattern that hits the matcher's limits cannot be trusted for
        // this text; the caller falls back to plain text.
        throw Error(std::string("Regex match failed: ") + e.what());
    }
    const int end = static_cast<int>(scanner_.end(0));
    const MatchDataView view{&scanner_};
    const RuleBody& b = r.body();
    // The engine's groups may lie outside its match (in a look-around), and
    // its actions may lex sub-texts.
    loose_tokens_ = true;
    if (b.emission.empty() && !b.actions.empty()) {
        for (const Action& a : b.actions) run(a, view);
        return end;
    }
    for (const Rule::Emit& e : b.emission) {
        std::string_view value = view.group(e.group);
        if (e.skip_empty && value.empty()) continue;
        if (e.token) {
            put(e.type, value);
        } else {
            const Action& top = b.actions[static_cast<std::size_t>(e.top)];
            run(e.child < 0 ? top : top.actions[static_cast<std::size_t>(e.child)], view, e.group);
        }
    }
    return end;
}

int Tokenizer::match(const UnconditionalRule& rule, int at) {
    for (const Action& a : rule.actions) run(a, MatchDataView{});
    return at;
}

int Tokenizer::match(const BaseRule& rule, int at, int depth) {
    if (const Rule* r = std::get_if<Rule>(&rule)) return match(*r, at);
    if (const IncludeStateRule* inc = std::get_if<IncludeStateRule>(&rule)) {
        if (depth >= kMaxIncludeDepth) throw Error("Include loop at state: " + inc->state);
        const State& included = inc->target ? *inc->target : *state(inc->state);
        for (const BaseRule& r : included.rules())
            if (int m = match(r, at, depth + 1); m != kNoMatch) return m;
        return kNoMatch;
    }
    return match(std::get<UnconditionalRule>(rule), at);
}

void Action::emit_into(std::vector<TokenView>& out, const MatchDataView& match, Tokenizer& tokenizer, int group) const {
    // Tokens of a sub-text come from another tokenizer: the tokenizer keeps
    // them for the views.
    auto append = [&out, &tokenizer](std::vector<Token> tokens) {
        for (const Token& t : tokenizer.hold(std::move(tokens))) out.push_back({t.type, t.value});
    };
    // Past the nesting bound a sub-text is shown as it is.
    auto sub_text = [&](std::string_view text, auto&& tokenize) {
        if (!SubTextLevel::allowed()) {
            out.push_back({text_type(), text});
            return;
        }
        const SubTextLevel level;
        append(tokenize(text));
    };
    switch (type) {
        case ActionType::Token:
            if (match.empty()) throw Error("Can't have a token without a match");
            out.push_back({token_type, match.group(group)});
            return;
        case ActionType::Bygroups:
            for (std::size_t k = 0; k < actions.size(); ++k) {
                int g = static_cast<int>(k) + 1;
                if (g >= match.groups() || match.group(g).empty()) continue;
                actions[k].emit_into(out, match, tokenizer, g);
            }
            return;
        case ActionType::Push: {
            auto& stack = tokenizer.state_stack;
            if (states_to_push.empty()) {
                stack.push_back(stack.back());
                return;
            }
            // Targets are found when the definition loads; an action made
            // otherwise finds "#pop" by name and looks the others up later.
            const bool linked = push_targets.size() == states_to_push.size();
            for (std::size_t i = 0; i < states_to_push.size(); ++i) {
                const std::string& name = states_to_push[i];
                if (linked ? push_targets[i].pop : name == "#pop") {
                    if (stack.size() > 1) stack.pop_back();
                } else {
                    stack.push_back({linked ? push_targets[i].state : nullptr, &name});
                }
            }
            return;
        }
        case ActionType::Pop: {
            int n = std::min(depth, static_cast<int>(tokenizer.state_stack.size()) - 1);
            if (n < 0) throw Error("Can't pop negative count");
            tokenizer.state_stack.resize(tokenizer.state_stack.size() - static_cast<std::size_t>(n));
            return;
        }
        case ActionType::Combined: {
            std::vector<std::shared_ptr<const State>> parts;
            for (const auto& name : rare().states_to_combine) parts.push_back(tokenizer.state(name));
            if (parts.empty()) return;
            std::shared_ptr<const State> result = parts.front();
            for (std::size_t i = 1; i < parts.size(); ++i) {
                auto joined = std::make_shared<State>();
                do {
                    joined->name = random_state_name();
                } while (tokenizer.states.count(joined->name) ||
                         (tokenizer.lexer->states && tokenizer.lexer->states->count(joined->name)));
                std::vector<BaseRule>& rules = joined->rules_to_fill();
                rules = result->rules();
                rules.insert(rules.end(), parts[i]->rules().begin(), parts[i]->rules().end());
                result = joined;
            }
            auto& slot = tokenizer.states[result->name];
            slot = result;
            tokenizer.state_stack.push_back({slot.get(), &slot->name});
            return;
        }
        case ActionType::Using: {
            if (match.empty()) return;
            sub_text(match.group(group),
                     [&](std::string_view text) { return lexer(rare().lexer_name)->tokenizer(text, true)->collect(); });
            return;
        }
        case ActionType::Usingself: {
            if (match.empty()) return;
            sub_text(match.group(group),
                     [&](std::string_view text) { return Tokenizer(tokenizer.lexer, text, true).collect(); });
            return;
        }
        case ActionType::Usingbygroup: {
            if (match.empty()) return;
            if (!SubTextLevel::allowed()) {
                for (int g : rare().content_groups)
                    if (!match.group(g).empty()) out.push_back({text_type(), match.group(g)});
                return;
            }
            const SubTextLevel level;
            std::string input;
            for (int g : rare().content_groups) input += match.group(g);
            try {
                append(lexer(match.group(rare().lexer_group))->tokenizer(input, true)->collect());
            } catch (const std::exception&) {
                append(lexer("text")->tokenizer(input, true)->collect());
            }
            return;
        }
        case ActionType::Include:
            throw Error("Unknown action type: Include");
    }
}

DelegatingTokenizer::DelegatingTokenizer(std::shared_ptr<const DelegatingLexer> lexer, std::string_view text)
    : inner_(lexer->language_lexer->tokenizer(text, true)), lexer_(std::move(lexer)) {}

std::optional<Token> DelegatingTokenizer::next() { return next_of_batches(); }

bool DelegatingTokenizer::next_views(std::vector<TokenView>& out) {
    held_.clear();
    const std::size_t before = out.size();
    // The inner tokenizer is asked again only while nothing was handed on,
    // so no view taken from its last batch is still in `out`.
    while (out.size() == before) {
        inner_batch_.clear();
        if (!inner_->next_views(inner_batch_)) return false;
        for (const TokenView& t : inner_batch_) {
            if (t.type != other_type()) {
                out.push_back(t);
                continue;
            }
            for (const Token& sub : held_.emplace_back(lexer_->root_lexer->tokenizer(t.value, true)->collect()))
                out.push_back({sub.type, sub.value});
        }
    }
    return true;
}

}  // namespace Lorimel
