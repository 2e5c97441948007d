#pragma once
// The compiled pattern of one lexer rule. Rules are only ever tried at one
// position of a text that is known to be valid UTF-8, so patterns are
// compiled anchored and matched without PCRE2's per-call UTF validity scan
// (which would cost the length of the rest of the text on every attempt).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct pcre2_real_code_8;

namespace BytesRegex {

class CompileError : public std::runtime_error {
public:
    CompileError(std::string message, std::size_t offset)
        : std::runtime_error(message), message_(std::move(message)), offset_(offset) {}
    const std::string& message() const { return message_; }
    std::size_t offset() const { return offset_; }

private:
    std::string message_;
    std::size_t offset_;
};

// A matching error other than "no match" (a resource limit, for example).
class MatchError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum Flags : std::uint32_t { kNone = 0, kCaseless = 1, kMultiline = 2, kDotAll = 4 };

class Regex {
public:
    Regex(const std::string& pattern, std::uint32_t flags);
    ~Regex();
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    const std::string& pattern() const { return pattern_; }
    // Group offsets (start, end per group, -1 for groups that did not take
    // part) of a match that begins exactly at `pos`; nothing when there is
    // none. `subject` must be valid UTF-8.
    std::optional<std::vector<int>> match_at(std::string_view subject, std::size_t pos) const;

private:
    std::string pattern_;
    pcre2_real_code_8* code_ = nullptr;
    std::uint32_t groups_ = 0;
};

}  // namespace BytesRegex
