#pragma once
// A PCRE2 regular expression over UTF-8 text.
//
// Patterns are compiled with UTF, UCP (so \s, \d, \w and \b follow Unicode),
// duplicate group names allowed and MATCH_INVALID_UTF (invalid UTF-8 in the
// subject never fails a match; it simply cannot be part of one). A pattern is
// compiled once, on first use, in a thread-safe way, and JIT-compiled when the
// platform allows it. Objects are cheap to declare as function-local statics.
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

namespace Util {

class RegexError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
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

    Match(std::string_view subject, std::vector<std::size_t> offsets,
          std::shared_ptr<const void> code)
        : subject_(subject), offsets_(std::move(offsets)), code_(std::move(code)) {}

    std::size_t size() const { return offsets_.size() / 2; }  // groups incl. 0
    bool matched(std::size_t group = 0) const {
        return group < size() && offsets_[2 * group] != npos;
    }
    std::size_t start(std::size_t group = 0) const {
        return group < size() ? offsets_[2 * group] : npos;
    }
    std::size_t end(std::size_t group = 0) const {
        return group < size() ? offsets_[2 * group + 1] : npos;
    }
    std::size_t length(std::size_t group = 0) const {
        return matched(group) ? end(group) - start(group) : 0;
    }
    // The text of a group; empty when the group did not take part.
    std::string_view group(std::size_t group = 0) const {
        return matched(group) ? subject_.substr(start(group), length(group))
                              : std::string_view{};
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

class Regex {
public:
    explicit Regex(std::string pattern, std::uint32_t flags = kNone);
    Regex(const Regex& other);
    Regex& operator=(const Regex&) = delete;
    ~Regex();

    const std::string& pattern() const { return pattern_; }
    std::uint32_t flags() const { return flags_; }

    // Compiles now (normally done on first use); throws RegexError.
    void compile() const;
    std::size_t capture_count() const;

    // First match at or after byte offset `start`. With `anchored`, the match
    // must begin exactly at `start`. Lookbehind sees the text before `start`.
    std::optional<Match> search(std::string_view subject, std::size_t start = 0,
                                bool anchored = false) const;
    // A match that begins at `start`.
    std::optional<Match> match_at(std::string_view subject, std::size_t start = 0) const {
        return search(subject, start, true);
    }
    // The same over checked text: no per-call validation of the subject.
    std::optional<Match> search(const CheckedText& subject, std::size_t start = 0,
                                bool anchored = false) const;
    std::optional<Match> match_at(const CheckedText& subject, std::size_t start = 0) const {
        return search(subject, start, true);
    }
    // Whether any part of the subject matches.
    bool contains(std::string_view subject) const { return search(subject).has_value(); }
    // Whether the whole subject matches.
    bool full_match(std::string_view subject) const;

    // Every non-overlapping match, left to right (an empty match advances by
    // one character).
    std::vector<Match> find_all(std::string_view subject) const;

    // Replaces matches (all, or the first only). In `replacement`, $0..$99,
    // ${name} and $$ are expanded.
    std::string replace(std::string_view subject, std::string_view replacement,
                        bool all = true) const;
    std::string replace(std::string_view subject,
                        const std::function<std::string(const Match&)>& fn,
                        bool all = true) const;

    // Splits at every match; captured groups of the separator are kept in the
    // result between the pieces (groups that did not take part are skipped).
    std::vector<std::string> split(std::string_view subject) const;

private:
    struct Compiled;
    const Compiled& compiled() const;
    const Compiled& compiled_for_valid() const;
    std::optional<Match> run(const Compiled& c, std::string_view subject, std::size_t start,
                             std::uint32_t match_options) const;

    std::string pattern_;
    std::uint32_t flags_;
    mutable std::once_flag once_;
    mutable std::shared_ptr<Compiled> compiled_;
    mutable std::string error_;
    mutable std::once_flag once_valid_;
    mutable std::shared_ptr<Compiled> compiled_valid_;
};

// Escapes every character that has a meaning in a pattern.
std::string regex_escape(std::string_view text);

}  // namespace Util
