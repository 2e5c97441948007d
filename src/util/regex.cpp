#include "util/regex.hpp"

#include <array>

#include "util/strings.hpp"
#include "util/utf8.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace Util {

namespace {

std::string pcre2_message(int code) {
    PCRE2_UCHAR buffer[256];
    int n = pcre2_get_error_message(code, buffer, sizeof buffer);
    if (n < 0) return "unknown PCRE2 error " + std::to_string(code);
    return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

// Per-thread match resources: a match context with sane limits (hostile
// subjects must fail fast rather than eat memory), a JIT stack, and a reusable
// match data block large enough for the widest pattern seen so far.
struct ThreadMatchState {
    pcre2_match_context* context = nullptr;
    pcre2_jit_stack* jit_stack = nullptr;
    pcre2_match_data* data = nullptr;
    std::uint32_t data_pairs = 0;
    std::uint32_t match_steps = 0;  // the limits set in `context`
    std::uint32_t heap_kib = 0;

    ThreadMatchState() {
        context = pcre2_match_context_create(nullptr);
        if (!context) throw std::bad_alloc();
        pcre2_set_depth_limit(context, 100'000);
        jit_stack = pcre2_jit_stack_create(64 * 1024, 8 * 1024 * 1024, nullptr);
        if (jit_stack) pcre2_jit_stack_assign(context, nullptr, jit_stack);
    }
    ~ThreadMatchState() {
        for (pcre2_match_data* block : spare) pcre2_match_data_free(block);
        if (data) pcre2_match_data_free(data);
        if (jit_stack) pcre2_jit_stack_free(jit_stack);
        pcre2_match_context_free(context);
    }
    ThreadMatchState(const ThreadMatchState&) = delete;
    ThreadMatchState& operator=(const ThreadMatchState&) = delete;

    // Match data blocks of scanners that are done, for the thread's next
    // scanners (a tokenizer per code block): a block keeps the frame memory
    // the interpreter grew in it, which a new block would allocate and touch
    // again. Nested scanners each hold a block of their own.
    std::vector<pcre2_match_data*> spare;
    static constexpr std::size_t kSpareBlocks = 8;

    // A block of at least `pairs` pairs, a spare one if there is one.
    pcre2_match_data* take_block(std::size_t pairs) {
        for (std::size_t i = spare.size(); i-- > 0;)
            if (pcre2_get_ovector_count(spare[i]) >= pairs) {
                pcre2_match_data* block = spare[i];
                spare.erase(spare.begin() + static_cast<std::ptrdiff_t>(i));
                return block;
            }
        pcre2_match_data* block = pcre2_match_data_create(static_cast<std::uint32_t>(pairs), nullptr);
        if (!block) throw std::bad_alloc();
        return block;
    }
    void give_back(pcre2_match_data* block) {
        if (spare.size() < kSpareBlocks) {
            spare.push_back(block);
            return;
        }
        pcre2_match_data_free(block);
    }

    pcre2_match_data* match_data(std::uint32_t pairs) {
        if (!data || data_pairs < pairs) {
            if (data) pcre2_match_data_free(data);
            data = pcre2_match_data_create(pairs, nullptr);
            if (!data) throw std::bad_alloc();
            data_pairs = pairs;
        }
        return data;
    }
};

constexpr std::uint32_t kDefaultMatchSteps = 50'000'000;
constexpr std::uint32_t kDefaultHeapKib = 256 * 1024;

// Sets the limits of the pattern about to run.
inline void set_limits(ThreadMatchState& state, const RegexLimits& limits) {
    std::uint32_t steps = limits.match_steps ? limits.match_steps : kDefaultMatchSteps;
    std::uint32_t heap = limits.heap_kib ? limits.heap_kib : kDefaultHeapKib;
    if (state.match_steps != steps) pcre2_set_match_limit(state.context, state.match_steps = steps);
    if (state.heap_kib != heap) pcre2_set_heap_limit(state.context, state.heap_kib = heap);
}

ThreadMatchState& thread_state() {
    thread_local ThreadMatchState state;
    return state;
}

// The thread's match state, with the limits of the pattern about to run.
ThreadMatchState& thread_state(const RegexLimits& limits) {
    ThreadMatchState& state = thread_state();
    set_limits(state, limits);
    return state;
}

}  // namespace

struct Regex::Compiled {
    pcre2_code* code = nullptr;
    std::uint32_t captures = 0;
    // Machine code is made when the pattern first runs, not when it is
    // compiled: a lexer loads hundreds of rules and most texts try few.
    mutable Once jit_once;
    mutable std::atomic<bool> jit_done{false};
    mutable bool jit_ok = false;  // machine code made; read after jit_done
    bool interpret_only = false;  // kNoJit
    // Attempts a RegexScanner has had interpreted before making machine
    // code (see RegexScanner::match_first). Counted loosely across threads:
    // a lost increment only delays the machine code a little.
    mutable std::atomic<std::uint32_t> interpreted{0};
    // The same for searches and matches over plain text (Regex::run_into):
    // the runs interpreted and the text they could read.
    mutable std::atomic<std::uint32_t> interpreted_runs{0};
    mutable std::atomic<std::uint64_t> interpreted_bytes{0};
    // Whether a run over `length` bytes of text goes to machine code, made
    // now if need be. Making it costs as much as interpreting a few
    // kilobytes, so a pattern's first runs over little text (one character
    // tested, a short option value) are interpreted; a long text, or many
    // runs, make the machine code. Counted loosely across threads, like
    // `interpreted`.
    bool runs_as_machine_code(std::size_t length) const {
        constexpr std::uint32_t kInterpretedRuns = 64;
        constexpr std::uint64_t kInterpretedBytes = 16 * 1024;
        if (interpret_only) return false;
        if (!jit_done.load(std::memory_order_acquire)) {
            const std::uint32_t runs = interpreted_runs.load(std::memory_order_relaxed);
            const std::uint64_t bytes = interpreted_bytes.load(std::memory_order_relaxed) + length;
            if (runs < kInterpretedRuns && bytes <= kInterpretedBytes) {
                interpreted_runs.store(runs + 1, std::memory_order_relaxed);
                interpreted_bytes.store(bytes, std::memory_order_relaxed);
                return false;
            }
            prepare_to_run();
        }
        return jit_ok;
    }
    void prepare_to_run() const {
        if (interpret_only || jit_done.load(std::memory_order_acquire)) return;
        jit_once.run([this] {
            jit_ok = pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) == 0;  // else the interpreter runs it
            jit_done.store(true, std::memory_order_release);
        });
    }
    ~Compiled() {
        if (code) pcre2_code_free(code);
    }
};

Regex::Regex(std::string pattern, std::uint32_t flags, RegexLimits limits)
    : pattern_(std::move(pattern)), flags_(flags), limits_(limits) {}

Regex::Regex(const Regex& other) : pattern_(other.pattern_), flags_(other.flags_), limits_(other.limits_) {}

Regex::~Regex() = default;

namespace {

std::uint32_t compile_options(std::uint32_t flags) {
    // \C (one byte, whatever character it is in) is refused: a match could
    // end inside a character, and checked text is then matched from a place
    // that is no character's start, where bytes were lost.
    std::uint32_t options = PCRE2_UTF | PCRE2_DUPNAMES | PCRE2_NEVER_BACKSLASH_C;
    if (!(flags & kNoUcp)) options |= PCRE2_UCP;
    if (flags & kCaseless) options |= PCRE2_CASELESS;
    if (flags & kMultiline) options |= PCRE2_MULTILINE;
    if (flags & kDotAll) options |= PCRE2_DOTALL;
    if (flags & kExtended) options |= PCRE2_EXTENDED;
    if (flags & kAnchored) options |= PCRE2_ANCHORED;
    if (flags & kUngreedy) options |= PCRE2_UNGREEDY;
    if (flags & kNoStartOptimize) options |= PCRE2_NO_START_OPTIMIZE;
    return options;
}

}  // namespace

// Two compiled forms: one that tolerates invalid UTF-8 in any subject, and,
// on demand, one for subjects already known to be valid (CheckedText), which
// PCRE2 then need not scan before each match.
std::shared_ptr<Regex::Compiled> Regex::compile_form(std::uint32_t extra_options, int& error,
                                                     std::size_t& offset) const {
    PCRE2_SIZE at = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern_.data()), pattern_.size(),
                                     compile_options(flags_) | extra_options, &error, &at, nullptr);
    offset = at;
    if (!code) return nullptr;
    return adopt(code);
}

std::shared_ptr<Regex::Compiled> Regex::adopt(void* code) const {
    auto c = std::make_shared<Compiled>();
    c->code = static_cast<pcre2_code*>(code);
    pcre2_pattern_info(c->code, PCRE2_INFO_CAPTURECOUNT, &c->captures);
    c->interpret_only = (flags_ & kNoJit) != 0;
    return c;
}

// PCRE2 works out the possible first bytes only for patterns that are not
// anchored and keep their start optimisations: such a form is compiled
// aside, read and dropped.
std::optional<std::bitset<256>> Regex::start_bytes_of(std::uint32_t extra_options, bool& line_starts) const {
    const std::uint32_t options = (compile_options(flags_) | extra_options) &
                                  ~static_cast<std::uint32_t>(PCRE2_ANCHORED | PCRE2_NO_START_OPTIMIZE);
    auto found = start_bytes_with(options, &line_starts);
    // PCRE2 works nothing out for Unicode classes (\w, \d, \s, POSIX
    // classes under UCP). Among ASCII characters those classes match what
    // their ASCII forms match, so the ASCII form tells the ASCII first
    // bytes; any byte past ASCII may begin a match.
    if (!found && (options & PCRE2_UCP)) {
        found = start_bytes_with(options & ~static_cast<std::uint32_t>(PCRE2_UCP), nullptr);
        if (found)
            for (std::size_t b = 0x80; b < 0x100; ++b) found->set(b);
    }
    return found;
}

namespace {

// Whether "after a newline" means after a line feed or a carriage return
// (the build's newline convention is one of CR, LF, CRLF or ANYCRLF).
bool newlines_are_cr_or_lf() {
    static const bool yes = [] {
        std::uint32_t newline = 0;
        pcre2_config(PCRE2_CONFIG_NEWLINE, &newline);
        return newline == PCRE2_NEWLINE_CR || newline == PCRE2_NEWLINE_LF || newline == PCRE2_NEWLINE_CRLF ||
               newline == PCRE2_NEWLINE_ANYCRLF;
    }();
    return yes;
}

// Whether every alternative of the pattern from `i` (to the ")" closing
// its group, or the end) begins with "^", directly or through groups that
// are not optional. `i` is left after what was read.
bool alternatives_begin_with_circumflex(std::string_view p, std::size_t& i) {
    for (;;) {
        if (i < p.size() && p[i] == '^') {
            ++i;
            // A quantified "^" may hold nowhere.
            if (i < p.size() && std::string_view("?*+{").find(p[i]) != std::string_view::npos) return false;
        } else if (p.substr(i, 1) == "(" && (p.substr(i + 1, 1) != "?" || p.substr(i + 1, 2) == "?:")) {
            i += p.substr(i + 1, 1) == "?" ? 3 : 1;
            if (!alternatives_begin_with_circumflex(p, i) || i >= p.size()) return false;
            ++i;  // the ")"
            if (i < p.size() && std::string_view("?*{").find(p[i]) != std::string_view::npos) return false;
        } else {
            return false;
        }
        // The rest of this alternative, to a "|", a ")" or the end.
        int depth = 0;
        for (; i < p.size(); ++i) {
            const char c = p[i];
            if (c == '\\') {
                if (p.substr(i + 1, 1) == "Q") return false;  // quoted text is not read
                ++i;
            } else if (c == '[') {
                std::size_t j = i + 1;
                if (p.substr(j, 1) == "^") ++j;
                if (p.substr(j, 1) == "]") ++j;
                for (; j < p.size() && p[j] != ']'; ++j) {
                    if (p[j] == '\\')
                        ++j;
                    else if (p[j] == '[')
                        return false;  // POSIX names and the like are not read
                }
                i = j;
            } else if (c == '(') {
                ++depth;
            } else if (c == ')') {
                if (depth-- == 0) break;
            } else if (c == '|' && depth == 0) {
                break;
            }
        }
        if (i >= p.size() || p[i] == ')') return true;
        ++i;  // the "|": the next alternative
    }
}

// Whether a match of the pattern can begin only where "^" holds. PCRE2's
// own reading of this is for searches: it counts a leading ".*" too, since
// a search can always move such a match back to its line's start, but an
// attempt at one position in the middle of a line may match it there.
bool begins_only_at_circumflex(std::string_view pattern) {
    std::size_t i = pattern.starts_with("(?m)") ? 4 : 0;
    return alternatives_begin_with_circumflex(pattern, i) && i == pattern.size();
}

}  // namespace

bool begins_at_line_starts(std::string_view pattern) {
    return newlines_are_cr_or_lf() && begins_only_at_circumflex(pattern);
}

std::optional<std::bitset<256>> Regex::start_bytes_with(std::uint32_t options, bool* line_starts) const {
    int error = 0;
    PCRE2_SIZE at = 0;
    pcre2_code* probe =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern_.data()), pattern_.size(), options, &error, &at, nullptr);
    if (!probe) return std::nullopt;
    std::optional<std::bitset<256>> out;
    std::uint32_t type = 0;
    pcre2_pattern_info(probe, PCRE2_INFO_FIRSTCODETYPE, &type);
    // 2: a match found by a search begins only at the start of the text or
    // after a newline.
    if (line_starts) *line_starts = type == 2 && newlines_are_cr_or_lf() && begins_only_at_circumflex(pattern_);
    if (type == 1) {
        std::uint32_t unit = 0;
        pcre2_pattern_info(probe, PCRE2_INFO_FIRSTCODEUNIT, &unit);
        // The unit may stand for itself in either case; past ASCII the
        // other case can begin with another byte, so nothing is known.
        if (unit < 0x80) {
            out.emplace();
            out->set(unit);
            if (unit >= 'a' && unit <= 'z') out->set(unit - 'a' + 'A');
            if (unit >= 'A' && unit <= 'Z') out->set(unit - 'A' + 'a');
        }
    } else if (type == 0) {
        const std::uint8_t* map = nullptr;
        if (pcre2_pattern_info(probe, PCRE2_INFO_FIRSTBITMAP, &map) == 0 && map) {
            out.emplace();
            for (std::size_t b = 0; b < 256; ++b)
                if (map[b / 8] & (1u << (b % 8))) out->set(b);
        }
    }
    pcre2_code_free(probe);
    return out;
}

const Regex::Compiled& Regex::compiled() const {
    if (const Compiled* ready = ready_.load(std::memory_order_acquire)) return *ready;
    once_.run([this] {
        int err = 0;
        std::size_t offset = 0;
        compiled_ = compile_form(PCRE2_MATCH_INVALID_UTF, err, offset);
        if (!compiled_) {
            error_reason_ = pcre2_message(err);
            error_offset_ = offset;
            error_ = "invalid regular expression /" + pattern_ + "/ at offset " + std::to_string(offset) + ": " +
                     error_reason_;
        }
    });
    if (!compiled_) throw_compile_error();
    ready_.store(compiled_.get(), std::memory_order_release);
    return *compiled_;
}

void Regex::throw_compile_error() const { throw RegexError(error_, error_reason_, error_offset_); }

const Regex::Compiled& Regex::compiled_for_valid() const {
    if (const Compiled* ready = ready_valid_.load(std::memory_order_acquire)) return *ready;
    return make_checked_form({});
}

namespace {

// A compiled pattern's stored form is what pcre2_serialize_encode writes for
// it alone, less what it writes first for any pattern (a header and the
// character tables, the same for all): that lead, from a pattern of our own.
const std::string& serialized_lead() {
    static const std::string lead = [] {
        int error = 0;
        PCRE2_SIZE at = 0;
        pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>("a"), 1, 0, &error, &at, nullptr);
        if (!code) return std::string();
        std::string out;
        std::uint8_t* bytes = nullptr;
        PCRE2_SIZE size = 0;
        const pcre2_code* codes[] = {code};
        std::size_t code_size = 0;
        if (pcre2_serialize_encode(codes, 1, &bytes, &size, nullptr) == 1 &&
            pcre2_pattern_info(code, PCRE2_INFO_SIZE, &code_size) == 0 && code_size < size)
            out.assign(reinterpret_cast<const char*>(bytes), size - code_size);
        if (bytes) pcre2_serialize_free(bytes);
        pcre2_code_free(code);
        return out;
    }();
    return lead;
}

// Eight bytes that stand for the regex library a stored form was made with:
// its version text and its serialized lead (format version, build options,
// character tables). The library checks only the lead it is given, which is
// this process's own, so a form made by another release of it, whose
// compiled code may be laid out differently, must never reach it.
constexpr std::size_t kLibraryMarkSize = 8;

const std::string& library_mark() {
    static const std::string mark = [] {
        const std::string& lead = serialized_lead();
        if (lead.empty()) return std::string();
        char version[64] = {};
        const std::string_view version_text = pcre2_config(PCRE2_CONFIG_VERSION, version) > 0 ? version : "";
        // (Eight bytes at a time: the lead is about a kilobyte, and a byte at a
        // time cost a program more than decoding its first patterns.)
        const std::uint64_t h = word_hash(version_text, word_hash(lead));
        std::string out(kLibraryMarkSize, '\0');
        for (std::size_t i = 0; i < kLibraryMarkSize; ++i) out[i] = static_cast<char>(h >> (8 * i));
        return out;
    }();
    return mark;
}

}  // namespace

std::string Regex::stored_checked_form() const {
    const Compiled* c = nullptr;
    try {
        c = &compiled_for_valid();
    } catch (const RegexError&) {
        return {};  // (the pattern does not compile)
    }
    if (c != compiled_valid_.get() || serialized_lead().empty()) return {};
    std::uint8_t* bytes = nullptr;
    PCRE2_SIZE size = 0;
    const pcre2_code* codes[] = {c->code};
    std::string out;
    if (pcre2_serialize_encode(codes, 1, &bytes, &size, nullptr) == 1) {
        const std::string_view all(reinterpret_cast<const char*>(bytes), size);
        const std::string& lead = serialized_lead();
        if (all.size() > lead.size() && all.starts_with(lead)) out = library_mark() + std::string(all.substr(lead.size()));
    }
    if (bytes) pcre2_serialize_free(bytes);
    return out;
}

void Regex::take_checked_form(std::string_view stored) const {
    if (stored.empty() || ready_valid_.load(std::memory_order_acquire)) return;
    make_checked_form(stored);
}

const Regex::Compiled& Regex::make_checked_form(std::string_view stored) const {
    once_valid_.run([&] {
        // A form made with another release of the library is compiled
        // afresh. (The mark and lead are worked out only for a stored form:
        // programs that store none never compile the pattern they come from.)
        if (stored.size() > kLibraryMarkSize && !library_mark().empty() && stored.starts_with(library_mark())) {
            stored.remove_prefix(kLibraryMarkSize);
            // The library decodes the lead and the code together: they are
            // put side by side on the stack where they fit, as most
            // patterns' code is a few hundred bytes (a string of both for
            // every pattern cost an allocation).
            const std::string& lead = serialized_lead();
            // (Aligned as the library's own header is, which it reads in place.)
            alignas(std::max_align_t) std::array<char, 2048> room;
            std::string large;
            char* whole = room.data();
            if (lead.size() + stored.size() > room.size()) {
                large.reserve(lead.size() + stored.size());
                large.append(lead).append(stored);
                whole = large.data();
            } else {
                std::copy(stored.begin(), stored.end(), std::copy(lead.begin(), lead.end(), whole));
            }
            pcre2_code* code = nullptr;
            if (pcre2_serialize_decode(&code, 1, reinterpret_cast<const std::uint8_t*>(whole), nullptr) == 1) {
                compiled_valid_ = adopt(code);
                return;
            }
        }
        int err = 0;
        std::size_t offset = 0;
        compiled_valid_ = compile_form(0, err, offset);
    });
    // A pattern that does not compile is reported by the plain form.
    const Compiled& c = compiled_valid_ ? *compiled_valid_ : compiled();
    ready_valid_.store(&c, std::memory_order_release);
    return c;
}

void Regex::compile() const { compiled(); }

void Regex::compile_for_checked_text() const { compiled_for_valid(); }

std::size_t Regex::capture_count() const { return compiled().captures; }

bool Regex::run_into(const Compiled& c, std::string_view subject, std::size_t start, std::uint32_t match_options,
                     std::vector<std::size_t>& offsets) const {
    if (start > subject.size()) return false;
    ThreadMatchState& st = thread_state(limits_);
    pcre2_match_data* md = st.match_data(c.captures + 1);
    const bool machine_code = c.runs_as_machine_code(subject.size() - start);
    // Machine code with options it supports, on a subject already known to
    // be valid UTF-8, is entered directly: the general entry point would
    // only repeat its checks of the arguments on every one of the many
    // short matches a lexer makes.
    constexpr std::uint32_t kDirectOptions =
        PCRE2_NO_UTF_CHECK | PCRE2_NOTBOL | PCRE2_NOTEOL | PCRE2_NOTEMPTY | PCRE2_NOTEMPTY_ATSTART;
    const auto* bytes = reinterpret_cast<PCRE2_SPTR>(subject.data() ? subject.data() : "");
    const bool direct = machine_code && (match_options & PCRE2_NO_UTF_CHECK) && !(match_options & ~kDirectOptions);
    int rc = direct ? pcre2_jit_match(c.code, bytes, subject.size(), start, match_options, md, st.context)
                    : pcre2_match(c.code, bytes, subject.size(), start, match_options, md, st.context);
    if (!machine_code && !c.interpret_only &&
        (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT)) {
        // The interpreter's limits are not those of the machine code (it
        // has a depth and memory limit of its own): the machine code, made
        // now, decides, as it would have on a longer text.
        c.prepare_to_run();
        if (c.jit_ok) rc = pcre2_match(c.code, bytes, subject.size(), start, match_options, md, st.context);
    }
    if (rc == PCRE2_ERROR_NOMATCH) return false;
    if (rc < 0) throw RegexError("regular expression /" + pattern_ + "/: " + pcre2_message(rc));
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    std::size_t pairs = c.captures + 1;
    offsets.assign(2 * pairs, Match::npos);
    // Groups beyond rc did not take part; PCRE2_UNSET equals SIZE_MAX = npos.
    for (std::size_t i = 0; i < std::min<std::size_t>(pairs, static_cast<std::size_t>(rc)); ++i) {
        offsets[2 * i] = ov[2 * i];
        offsets[2 * i + 1] = ov[2 * i + 1];
    }
    // \K can put the start after the end; treat that as an empty match at end.
    if (offsets[0] > offsets[1]) offsets[0] = offsets[1];
    return true;
}

std::optional<Match> Regex::run(const Compiled& c, std::string_view subject, std::size_t start,
                                std::uint32_t match_options) const {
    std::vector<std::size_t> offsets;
    if (!run_into(c, subject, start, match_options, offsets)) return std::nullopt;
    const std::shared_ptr<Compiled>& owner = (&c == compiled_valid_.get()) ? compiled_valid_ : compiled_;
    return Match(subject, std::move(offsets), std::shared_ptr<const void>(owner, c.code));
}

// PCRE2 runs JIT code only without match-time PCRE2_ANCHORED; a pattern
// compiled anchored needs no such option, so keep the JIT for it.
std::uint32_t Regex::anchor_option(bool anchored) const {
    return anchored && !(flags_ & kAnchored) ? PCRE2_ANCHORED : 0;
}

std::optional<Match> Regex::search(std::string_view subject, std::size_t start, bool anchored) const {
    return run(compiled(), subject, start, anchor_option(anchored));
}

const Regex::Compiled& Regex::checked_form(std::string_view v, std::size_t start, std::uint32_t& options) const {
    const Compiled& c = compiled_for_valid();
    // A start inside a character would break PCRE2's assumptions.
    if (start < v.size() && (static_cast<unsigned char>(v[start]) & 0xC0) == 0x80) return compiled();
    if (&c == compiled_valid_.get()) options |= PCRE2_NO_UTF_CHECK;
    return c;
}

std::optional<Match> Regex::search(const CheckedText& subject, std::size_t start, bool anchored) const {
    std::uint32_t options = anchor_option(anchored);
    const Compiled& c = checked_form(subject.view(), start, options);
    return run(c, subject.view(), start, options);
}

const Regex::StartInfo& Regex::start_info() const {
    if (const StartInfo* ready = ready_start_.load(std::memory_order_acquire)) return *ready;
    once_start_.run([this] {
        auto info = std::make_unique<StartInfo>();
        // (A pattern that does not compile has no start bytes: it fails
        // when run.)
        if (flags_ & kNoStartOptimize) info->bytes = start_bytes_of(0, info->line_starts);
        start_ = std::move(info);
    });
    ready_start_.store(start_.get(), std::memory_order_release);
    return *start_;
}

std::optional<std::bitset<256>> Regex::start_bytes() const { return start_info().bytes; }

bool Regex::starts_at_line_starts() const { return start_info().line_starts; }

inline bool Regex::cannot_start_at(std::string_view v, std::size_t start) const {
    const StartInfo* info = ready_start_.load(std::memory_order_acquire);
    if (!info) return false;
    // A pattern whose first byte is known fails without being run where
    // the text holds another one (or nothing: such a pattern never matches
    // the empty string).
    if (info->bytes && (start >= v.size() || !info->bytes->test(static_cast<unsigned char>(v[start])))) return true;
    return info->line_starts && start > 0 && start <= v.size() && v[start - 1] != '\n' && v[start - 1] != '\r';
}

bool Regex::match_at(const CheckedText& subject, std::size_t start, std::vector<std::size_t>& offsets) const {
    std::uint32_t options = anchor_option(true);
    const Compiled& c = checked_form(subject.view(), start, options);
    if (cannot_start_at(subject.view(), start)) return false;
    return run_into(c, subject.view(), start, options, offsets);
}

RegexScanner::RegexScanner(const CheckedText& text) : text_(text.view()), checked_(text), thread_(&thread_state()) {}

RegexScanner::~RegexScanner() {
    if (data_) static_cast<ThreadMatchState*>(thread_)->give_back(static_cast<pcre2_match_data*>(data_));
}

bool RegexScanner::match_at(const Regex& re, std::size_t start) {
    // Lexers make hundreds of thousands of short attempts: once a pattern is
    // known to run as machine code here, an attempt goes straight to it.
    const Regex::Compiled* c = re.ready_scan_.load(std::memory_order_acquire);
    if (!c) return match_first(re, start);
    if (start < text_.size()) {
        // A start inside a character would break PCRE2's assumptions.
        if ((static_cast<unsigned char>(text_[start]) & 0xC0) == 0x80) return match_slowly(re, start);
    } else if (start > text_.size()) {
        return false;
    }
    if (re.cannot_start_at(text_, start)) return false;
    return run_compiled(re, c, start, true);
}

bool RegexScanner::match_first(const Regex& re, std::size_t start) {
    const Regex::Compiled* c = re.ready_valid_.load(std::memory_order_acquire);
    if (!c) c = &re.compiled_for_valid();
    // The general path for what machine code cannot take directly: a
    // pattern that did not compile for checked text, one not compiled
    // anchored (anchoring at match time rules the JIT out) and a start
    // inside a character.
    if (c != re.compiled_valid_.get() || !(re.flags_ & kAnchored) ||
        (start < text_.size() && (static_cast<unsigned char>(text_[start]) & 0xC0) == 0x80))
        return match_slowly(re, start);
    // Many of a lexer's patterns are tried only a few times in a run:
    // making machine code costs as much as a few dozen interpreted
    // attempts (and maps executable memory), and code run so seldom is
    // never in the caches. The first attempts are interpreted; the machine
    // code is made for patterns tried more often.
    constexpr std::uint32_t kInterpretedAttempts = 64;
    if (!c->interpret_only && !c->jit_done.load(std::memory_order_acquire)) {
        const std::uint32_t done = c->interpreted.load(std::memory_order_relaxed);
        if (done < kInterpretedAttempts) {
            if (start > text_.size() || re.cannot_start_at(text_, start)) return false;
            c->interpreted.store(done + 1, std::memory_order_relaxed);
            try {
                return run_compiled(re, c, start, false);
            } catch (const RegexError&) {
                // The interpreter's limits are not those of the machine
                // code (it has a depth and memory limit of its own):
                // the machine code, made now, decides.
            }
        }
    }
    c->prepare_to_run();
    if (!c->jit_ok) {
        // The interpreter, on the same terms.
        if (start > text_.size() || re.cannot_start_at(text_, start)) return false;
        return run_compiled(re, c, start, false);
    }
    re.ready_scan_.store(c, std::memory_order_release);
    return match_at(re, start);
}

bool RegexScanner::run_compiled(const Regex& re, const void* compiled, std::size_t start, bool machine_code) {
    const auto* c = static_cast<const Regex::Compiled*>(compiled);
    auto& st = *static_cast<ThreadMatchState*>(thread_);
    set_limits(st, re.limits_);
    const std::size_t pairs = c->captures + 1;
    if (capacity_ < pairs) {
        if (data_) st.give_back(static_cast<pcre2_match_data*>(data_));
        data_ = nullptr;
        capacity_ = 0;
        // Room for the groups of most patterns from the start: a block is
        // not made again as wider patterns come.
        constexpr std::size_t kFirstPairs = 16;
        auto* md = st.take_block(std::max(pairs, kFirstPairs));
        data_ = md;
        data_ov_ = pcre2_get_ovector_pointer(md);
        capacity_ = pcre2_get_ovector_count(md);
    }
    auto* md = static_cast<pcre2_match_data*>(data_);
    const auto* bytes = reinterpret_cast<PCRE2_SPTR>(text_.data() ? text_.data() : "");
    const int rc = machine_code ? pcre2_jit_match(c->code, bytes, text_.size(), start, 0, md, st.context)
                                : pcre2_match(c->code, bytes, text_.size(), start, PCRE2_NO_UTF_CHECK, md, st.context);
    if (rc == PCRE2_ERROR_NOMATCH) return false;
    if (rc < 0) throw RegexError("regular expression /" + re.pattern_ + "/: " + pcre2_message(rc));
    ov_ = data_ov_;
    pairs_ = pairs;
    // Groups from rc on did not take part.
    set_ = std::min(pairs, static_cast<std::size_t>(rc));
    return true;
}

bool RegexScanner::match_slowly(const Regex& re, std::size_t start) {
    if (!re.match_at(checked_, start, slow_)) return false;
    ov_ = slow_.data();
    pairs_ = set_ = slow_.size() / 2;
    return true;
}

CheckedText::CheckedText(std::string_view text) {
    if (Utf8::is_valid(text)) {
        borrowed_ = text;
    } else {
        owned_ = true;
        copy_ = Utf8::sanitize(text);
    }
}

bool Regex::full_match(std::string_view subject) const {
    auto m = search(subject, 0, true);
    if (m && m->end() == subject.size()) return true;
    // A shorter alternative may have won; retry requiring the end.
    const Compiled& c = compiled();
    ThreadMatchState& st = thread_state(limits_);
    pcre2_match_data* md = st.match_data(c.captures + 1);
    c.prepare_to_run();
    int rc = pcre2_match(c.code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0,
                         PCRE2_ANCHORED | PCRE2_ENDANCHORED, md, st.context);
    if (rc == PCRE2_ERROR_NOMATCH) return false;
    if (rc < 0) throw RegexError("regular expression /" + pattern_ + "/: " + pcre2_message(rc));
    return true;
}

namespace {

// Byte length of the UTF-8 sequence starting at s[i] (1 for invalid bytes).
std::size_t char_length(std::string_view s, std::size_t i) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
    if (i + n > s.size()) return 1;
    for (std::size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
    return n;
}

}  // namespace

std::vector<Match> Regex::find_all(std::string_view subject) const {
    // Valid text is checked once here rather than by PCRE2 on every call.
    if (Utf8::is_valid(subject)) return find_all(CheckedText(subject, CheckedText::KnownValid{}));
    return find_all_in(subject, nullptr);
}

std::vector<Match> Regex::find_all(const CheckedText& checked) const { return find_all_in(checked.view(), &checked); }

std::vector<Match> Regex::find_all_in(std::string_view subject, const CheckedText* checked) const {
    std::vector<Match> out;
    std::size_t pos = 0;
    while (pos <= subject.size()) {
        auto m = checked ? search(*checked, pos) : search(subject, pos);
        if (!m) break;
        std::size_t next = m->end();
        if (m->end() == m->start()) {
            if (next >= subject.size()) {
                out.push_back(std::move(*m));
                break;
            }
            next += char_length(subject, next);
        }
        out.push_back(std::move(*m));
        pos = next;
    }
    return out;
}

int Match::named_group(std::string_view name) const {
    auto code = static_cast<const pcre2_code*>(code_.get());
    if (!code) return -1;
    std::string n(name);
    PCRE2_SPTR first = nullptr, last = nullptr;
    int entry = pcre2_substring_nametable_scan(code, reinterpret_cast<PCRE2_SPTR>(n.c_str()), &first, &last);
    if (entry < 0) return -1;
    std::uint32_t entry_size = 0;
    pcre2_pattern_info(code, PCRE2_INFO_NAMEENTRYSIZE, &entry_size);
    int fallback = -1;
    for (PCRE2_SPTR e = first; e <= last; e += entry_size) {
        int g = (e[0] << 8) | e[1];
        if (fallback < 0) fallback = g;
        if (matched(static_cast<std::size_t>(g))) return g;
    }
    return fallback;
}

std::string_view Match::group(std::string_view name) const {
    int g = named_group(name);
    return g < 0 ? std::string_view{} : group(static_cast<std::size_t>(g));
}

bool Match::matched(std::string_view name) const {
    int g = named_group(name);
    return g >= 0 && matched(static_cast<std::size_t>(g));
}

namespace {

void expand(std::string& out, std::string_view rep, const Match& m) {
    for (std::size_t i = 0; i < rep.size(); ++i) {
        char ch = rep[i];
        if (ch != '$' || i + 1 >= rep.size()) {
            out += ch;
            continue;
        }
        char nx = rep[i + 1];
        if (nx == '$') {
            out += '$';
            ++i;
        } else if (nx >= '0' && nx <= '9') {
            std::size_t g = static_cast<std::size_t>(nx - '0');
            ++i;
            if (i + 1 < rep.size() && rep[i + 1] >= '0' && rep[i + 1] <= '9' &&
                g * 10 + static_cast<std::size_t>(rep[i + 1] - '0') < m.size()) {
                g = g * 10 + static_cast<std::size_t>(rep[i + 1] - '0');
                ++i;
            }
            out += m.group(g);
        } else if (nx == '{') {
            std::size_t close = rep.find('}', i + 2);
            if (close == std::string_view::npos) {
                out += ch;
                continue;
            }
            std::string_view name = rep.substr(i + 2, close - i - 2);
            bool numeric = !name.empty() && name.find_first_not_of("0123456789") == std::string_view::npos;
            out += numeric ? m.group(static_cast<std::size_t>(std::stoul(std::string(name)))) : m.group(name);
            i = close;
        } else {
            out += ch;
        }
    }
}

}  // namespace

std::string Regex::replace(std::string_view subject, const std::function<std::string(const Match&)>& fn,
                           bool all) const {
    std::string out;
    out.reserve(subject.size());
    std::size_t copied = 0;
    std::vector<Match> matches;
    if (all) {
        matches = find_all(subject);
    } else if (auto m = search(subject)) {
        matches.push_back(std::move(*m));
    }
    for (const Match& m : matches) {
        out.append(subject.substr(copied, m.start() - copied));
        out += fn(m);
        copied = m.end();
    }
    out.append(subject.substr(copied));
    return out;
}

std::string Regex::replace(std::string_view subject, std::string_view replacement, bool all) const {
    return replace(
        subject,
        [replacement](const Match& m) {
            std::string s;
            expand(s, replacement, m);
            return s;
        },
        all);
}

std::vector<std::string> Regex::split(std::string_view subject) const {
    std::vector<std::string> out;
    std::size_t copied = 0;
    for (const Match& m : find_all(subject)) {
        if (m.end() == m.start() && (m.start() == 0 || m.start() == subject.size())) continue;
        out.emplace_back(subject.substr(copied, m.start() - copied));
        for (std::size_t g = 1; g < m.size(); ++g)
            if (m.matched(g)) out.emplace_back(m.group(g));
        copied = m.end();
    }
    out.emplace_back(subject.substr(copied));
    return out;
}

std::string regex_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 2);
    for (char c : text) {
        if (std::string_view("\\^$.|?*+()[]{}-/#").find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

}  // namespace Util
