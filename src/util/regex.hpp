#pragma once
// A PCRE2 regular expression over UTF-8 text.
//
// Patterns are compiled with UTF, UCP (so \s, \d, \w and \b follow Unicode),
// duplicate group names allowed and MATCH_INVALID_UTF (invalid UTF-8 in the
// subject never fails a match; it simply cannot be part of one). A pattern is
// compiled once, on first use, in a thread-safe way, and JIT-compiled when the
// platform allows it. Objects are cheap to declare as function-local statics.
#include <atomic>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "util/once.hpp"

namespace Util {

class RegexError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    // A pattern that does not compile: PCRE2's own message and the byte
    // offset in the pattern where it gave up.
    RegexError(const std::string& what, std::string reason, std::size_t offset)
        : std::runtime_error(what), reason_(std::move(reason)), offset_(offset) {}
    const std::string& reason() const { return reason_; }
    std::size_t offset() const { return offset_; }

private:
    std::string reason_;
    std::size_t offset_ = static_cast<std::size_t>(-1);
};

// Extra compile options, on top of the defaults above.
enum RegexFlags : std::uint32_t {
    kNone = 0,
    kCaseless = 1u << 0,
    kMultiline = 1u << 1,
    kDotAll = 1u << 2,
    kExtended = 1u << 3,
    kAnchored = 1u << 4,
    kUngreedy = 1u << 5,
    kNoUcp = 1u << 6,  // ASCII-only \w, \d, \s and \b
    // No start-of-match optimisations. For patterns only ever tried at one
    // position (scanners): the "required character" check otherwise looks
    // ahead through the rest of the subject on every attempt.
    kNoStartOptimize = 1u << 7,
    // Always interpreted, never made into machine code: for patterns run a
    // few times over short texts (a program's start-up reading its usage
    // text), where making the code costs many times what it saves.
    kNoJit = 1u << 8,
};

// Resource limits of one pattern's matches; 0 keeps the default (50 million
// match steps, 256 MiB of backtracking memory). Hitting one throws
// RegexError, so that hostile subjects fail fast.
struct RegexLimits {
    std::uint32_t match_steps = 0;
    std::uint32_t heap_kib = 0;
};

// Text known to be valid UTF-8: made once per subject (invalid bytes are
// replaced by U+FFFD, in a private copy), then matched many times without
// PCRE2 re-checking the whole subject on every call. Use it for scanners that
// try patterns position by position over a long text; with plain string
// views each call costs time proportional to the whole subject.
// When the input is already valid, the text is borrowed: keep it alive and
// unchanged while the CheckedText is used.
class CheckedText {
public:
    explicit CheckedText(std::string_view text);
    // For text its owner has just checked or repaired itself: borrowed
    // without checking it again.
    struct KnownValid {};
    CheckedText(std::string_view valid_text, KnownValid) : borrowed_(valid_text) {}
    CheckedText(const CheckedText&) = delete;
    CheckedText& operator=(const CheckedText&) = delete;
    std::string_view view() const { return owned_ ? std::string_view(copy_) : borrowed_; }
    std::size_t size() const { return view().size(); }

private:
    bool owned_ = false;
    std::string copy_;
    std::string_view borrowed_;
};

// One successful match: byte offsets of every group into the subject.
class Match {
public:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    Match(std::string_view subject, std::vector<std::size_t> offsets, std::shared_ptr<const void> code)
        : subject_(subject), offsets_(std::move(offsets)), code_(std::move(code)) {}

    std::size_t size() const { return offsets_.size() / 2; }  // groups incl. 0
    bool matched(std::size_t group = 0) const { return group < size() && offsets_[2 * group] != npos; }
    std::size_t start(std::size_t group = 0) const { return group < size() ? offsets_[2 * group] : npos; }
    std::size_t end(std::size_t group = 0) const { return group < size() ? offsets_[2 * group + 1] : npos; }
    std::size_t length(std::size_t group = 0) const { return matched(group) ? end(group) - start(group) : 0; }
    // The text of a group; empty when the group did not take part.
    std::string_view group(std::size_t group = 0) const {
        return matched(group) ? subject_.substr(start(group), length(group)) : std::string_view{};
    }
    std::string_view operator[](std::size_t g) const { return group(g); }
    // Named groups (with duplicate names, the first that took part).
    std::string_view group(std::string_view name) const;
    bool matched(std::string_view name) const;
    std::string_view subject() const { return subject_; }

private:
    int named_group(std::string_view name) const;
    std::string_view subject_;
    std::vector<std::size_t> offsets_;
    std::shared_ptr<const void> code_;  // keeps the compiled pattern for names
};

class Regex;

// Tries patterns, one attempt at a time, at positions of one checked text,
// for scanners that try many patterns at every position (lexers). It has a
// match data block of its own, and the groups of a match are read from it
// where PCRE2 wrote them: an attempt costs little more than PCRE2's own
// work. Use it on the thread that made it; keep the text alive.
class RegexScanner {
public:
    explicit RegexScanner(const CheckedText& text);
    ~RegexScanner();
    RegexScanner(const RegexScanner&) = delete;
    RegexScanner& operator=(const RegexScanner&) = delete;

    // Whether `re` matches beginning exactly at byte `start`; throws
    // RegexError when a limit is hit. After a match, the accessors below
    // read its groups until the next attempt.
    bool match_at(const Regex& re, std::size_t start);
    // Groups of the matched pattern, 0 (the whole match) included.
    std::size_t groups() const { return pairs_; }
    // Start and end of a group; Match::npos when it did not take part.
    std::size_t start(std::size_t group) const {
        if (group >= set_) return Match::npos;
        // \K can put the start after the end: an empty match at the end.
        return group == 0 && ov_[0] > ov_[1] ? ov_[1] : ov_[2 * group];
    }
    std::size_t end(std::size_t group) const { return group < set_ ? ov_[2 * group + 1] : Match::npos; }
    std::string_view text() const { return text_; }

private:
    bool match_slowly(const Regex& re, std::size_t start);
    // match_at for a pattern not yet known to run as machine code here.
    bool match_first(const Regex& re, std::size_t start);
    // Runs a form compiled for checked text (as machine code, or by the
    // interpreter) at `start`.
    bool run_compiled(const Regex& re, const void* compiled, std::size_t start, bool machine_code);

    std::string_view text_;
    const CheckedText& checked_;
    void* thread_ = nullptr;    // the thread's match context and JIT stack
    void* data_ = nullptr;      // the match data block
    std::size_t capacity_ = 0;  // pairs it holds
    const std::size_t* ov_ = nullptr;
    std::size_t pairs_ = 0, set_ = 0;
    std::vector<std::size_t> slow_;  // offsets of matches made the general way
    const std::size_t* data_ov_ = nullptr;  // the ovector of `data_`
};

class Regex {
public:
    explicit Regex(std::string pattern, std::uint32_t flags = kNone, RegexLimits limits = {});
    Regex(const Regex& other);
    Regex& operator=(const Regex&) = delete;
    ~Regex();

    const std::string& pattern() const { return pattern_; }
    std::uint32_t flags() const { return flags_; }

    // Compiles now (normally done on first use); throws RegexError.
    void compile() const;
    // The same for the form used over CheckedText, for callers that only
    // ever match checked text (the plain form is then never compiled).
    void compile_for_checked_text() const;
    // The form used over CheckedText, compiled, as bytes a program built
    // with the same PCRE2 can take back (empty where the pattern does not
    // compile): for patterns compiled at build time, whose forms are then
    // embedded in the program. Only bytes written this way for the same
    // pattern and flags may be taken back: they are marked with the PCRE2
    // release and build that made them, and a program running another takes
    // them as absent; what they hold is not checked.
    std::string stored_checked_form() const;
    // Takes such bytes as the form used over CheckedText, instead of
    // compiling it when first used; a no-op once that form is made (and for
    // empty bytes). Bytes PCRE2 does not take leave the pattern to be
    // compiled as usual. The bytes need not outlive the call.
    void take_checked_form(std::string_view stored) const;
    std::size_t capture_count() const;

    // First match at or after byte offset `start`. With `anchored`, the match
    // must begin exactly at `start`. Lookbehind sees the text before `start`.
    std::optional<Match> search(std::string_view subject, std::size_t start = 0, bool anchored = false) const;
    // A match that begins at `start`.
    std::optional<Match> match_at(std::string_view subject, std::size_t start = 0) const {
        return search(subject, start, true);
    }
    // The same over checked text: no per-call validation of the subject.
    std::optional<Match> search(const CheckedText& subject, std::size_t start = 0, bool anchored = false) const;
    std::optional<Match> match_at(const CheckedText& subject, std::size_t start = 0) const {
        return search(subject, start, true);
    }
    // The same without making a Match: on success, `offsets` holds the start
    // and end of every group (npos for groups that did not take part), and
    // keeps its capacity from call to call. For scanners that try many
    // patterns at every position.
    bool match_at(const CheckedText& subject, std::size_t start, std::vector<std::size_t>& offsets) const;
    // The bytes a match can begin with, for patterns compiled with
    // kNoStartOptimize when PCRE2 can tell (nothing: any byte). Worked out
    // on the first call only (it costs another compilation); from then on
    // matches over checked text are not run where they cannot begin.
    std::optional<std::bitset<256>> start_bytes() const;
    // Whether a match can begin only at the start of the text or right
    // after a line feed or carriage return: a pattern each of whose
    // alternatives begins with ^ in multiline mode (one that begins with
    // ".*" can match anywhere when tried at one position).
    bool starts_at_line_starts() const;
    // Whether any part of the subject matches.
    bool contains(std::string_view subject) const { return search(subject).has_value(); }
    // Whether the whole subject matches.
    bool full_match(std::string_view subject) const;

    // Every non-overlapping match, left to right (an empty match advances by
    // one character).
    std::vector<Match> find_all(std::string_view subject) const;
    // The same over text already checked (its matches point into it).
    std::vector<Match> find_all(const CheckedText& subject) const;

    // Replaces matches (all, or the first only). In `replacement`, $0..$99,
    // ${name} and $$ are expanded.
    std::string replace(std::string_view subject, std::string_view replacement, bool all = true) const;
    std::string replace(std::string_view subject, const std::function<std::string(const Match&)>& fn,
                        bool all = true) const;

    // Splits at every match; captured groups of the separator are kept in the
    // result between the pieces (groups that did not take part are skipped).
    std::vector<std::string> split(std::string_view subject) const;

private:
    friend class RegexScanner;
    struct Compiled;
    // find_all over `subject`, which is `checked`'s text when there is one.
    std::vector<Match> find_all_in(std::string_view subject, const CheckedText* checked) const;
    const Compiled& compiled() const;
    const Compiled& compiled_for_valid() const;
    std::optional<Match> run(const Compiled& c, std::string_view subject, std::size_t start,
                             std::uint32_t match_options) const;
    bool run_into(const Compiled& c, std::string_view subject, std::size_t start, std::uint32_t match_options,
                  std::vector<std::size_t>& offsets) const;
    // The form and options for a search over checked text from `start`.
    const Compiled& checked_form(std::string_view subject, std::size_t start, std::uint32_t& options) const;
    std::uint32_t anchor_option(bool anchored) const;
    [[noreturn]] void throw_compile_error() const;
    // Compiles the pattern with extra PCRE2 options; nothing on failure,
    // with PCRE2's error code and the offset where it gave up.
    std::shared_ptr<Compiled> compile_form(std::uint32_t extra_options, int& error, std::size_t& offset) const;
    // A compiled form of the pattern for a code PCRE2 made (owned from then on).
    std::shared_ptr<Compiled> adopt(void* code) const;
    // The form for checked text, from a stored form where one is given and
    // taken, else compiled.
    const Compiled& make_checked_form(std::string_view stored) const;
    std::optional<std::bitset<256>> start_bytes_of(std::uint32_t extra_options, bool& line_starts) const;
    std::optional<std::bitset<256>> start_bytes_with(std::uint32_t compile_options, bool* line_starts) const;
    struct StartInfo {
        std::optional<std::bitset<256>> bytes;
        bool line_starts = false;
    };
    const StartInfo& start_info() const;
    // Whether a match surely cannot begin at `start` of `text`, by the
    // start bytes and line starts if they were worked out already.
    bool cannot_start_at(std::string_view text, std::size_t start) const;

    std::string pattern_;
    std::uint32_t flags_;
    RegexLimits limits_;
    mutable Once once_;
    mutable std::shared_ptr<Compiled> compiled_;
    mutable std::string error_;
    mutable std::string error_reason_;
    mutable std::size_t error_offset_ = 0;
    mutable Once once_valid_;
    mutable std::shared_ptr<Compiled> compiled_valid_;
    // Set once the forms above are ready: the per-match path then costs one
    // atomic load instead of a call_once.
    mutable std::atomic<const Compiled*> ready_{nullptr};
    mutable std::atomic<const Compiled*> ready_valid_{nullptr};
    mutable Once once_start_;
    mutable std::unique_ptr<StartInfo> start_;
    mutable std::atomic<const StartInfo*> ready_start_{nullptr};
    // The form a RegexScanner runs as machine code straight away, once it
    // is known to be one (compiled for checked text, anchored, JIT made).
    mutable std::atomic<const Compiled*> ready_scan_{nullptr};
};

// Whether, read from its text alone, a match of the pattern can begin only
// at the start of the text or right after a line feed or carriage return:
// each of its alternatives begins with "^" (after a leading "(?m)"), and
// the build's newlines are those. Costs no compilation.
bool begins_at_line_starts(std::string_view pattern);

// Escapes every character that has a meaning in a pattern.
std::string regex_escape(std::string_view text);

}  // namespace Util
