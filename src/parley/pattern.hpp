#pragma once
// The pattern tree a usage text compiles to, the token stream, and the two
// parsers that share option resolution: one for usage patterns, one for the
// argument vector. Matching the argument leaves against the tree is here too.
//
// Patterns compare by their text form (inspect()); the tree shares equal
// leaves as one object, and matching writes counters and lists into the
// leaf objects themselves, so leaves are handled through shared pointers.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parley/value.hpp"

namespace Parley {

class Pattern;
class LeafPattern;
class Option;
class Either;
using PatternPtr = std::shared_ptr<Pattern>;
using PatternList = std::vector<PatternPtr>;
using OptionPtr = std::shared_ptr<Option>;
using OptionList = std::vector<OptionPtr>;

// The exact class of a pattern (for the class-specific searches).
enum class PatternKind { Option, Argument, Command, Required, Optional, AnyOptions, OneOrMore, Either };

// A failed match leaves the lists empty: the caller still has the ones it
// gave, which a failed match never changes.
struct MatchOutcome {
    bool matched = false;
    PatternList left;       // argument leaves not consumed yet
    PatternList collected;  // leaves matched so far, in match order
};

class Pattern : public std::enable_shared_from_this<Pattern> {
public:
    virtual ~Pattern() = default;
    virtual PatternKind kind() const = 0;
    virtual bool is_leaf() const = 0;
    std::string inspect() const {
        std::string out;
        out.reserve(48);  // a leaf's form, in one allocation
        inspect_into(out);
        return out;
    }
    // The same, appended to `out`.
    virtual void inspect_into(std::string& out) const = 0;
    bool equals(const Pattern& other) const { return inspect() == other.inspect(); }
    std::size_t hash() const;

    // Leaves depth first, left to right; with a class, the patterns of
    // exactly that class (a branch so found is not searched further).
    PatternList flat(std::optional<PatternKind> cls = std::nullopt);

    virtual MatchOutcome match(const PatternList& left, const PatternList& collected) = 0;

    // Shares equal leaves, then turns repeated leaves into counters/lists.
    PatternPtr fix();
    // Expands the tree into alternatives whose children are only leaves.
    std::shared_ptr<Either> either();

protected:
    virtual void flat_into(PatternList& out, std::optional<PatternKind> cls) = 0;
    friend class BranchPattern;
};

class LeafPattern : public Pattern {
public:
    LeafPattern(std::optional<std::string> leaf_name, Value initial)
        : name(std::move(leaf_name)), value(std::move(initial)) {}
    bool is_leaf() const override { return true; }
    MatchOutcome match(const PatternList& left, const PatternList& collected) override;

    struct Single {
        std::size_t position;
        std::shared_ptr<LeafPattern> leaf;
    };
    virtual std::optional<Single> single_match(const PatternList& left) = 0;

    std::optional<std::string> name;
    Value value;

protected:
    void flat_into(PatternList& out, std::optional<PatternKind> cls) override;
};

class Option : public LeafPattern {
public:
    // Throws std::runtime_error "short and long are all nil" without names.
    Option(std::optional<std::string> short_form, std::optional<std::string> long_form, std::int32_t arguments = 0,
           Value initial = Value{false}, std::string text = {});

    // One option description: "-w <width>, --width <width>  Text [default: 80]".
    static OptionPtr parse(std::string_view text);

    PatternKind kind() const override { return PatternKind::Option; }
    void inspect_into(std::string& out) const override;
    std::optional<Single> single_match(const PatternList& left) override;

    std::optional<std::string> short_name;  // "-w"
    std::optional<std::string> long_name;   // "--width"
    std::int32_t argcount = 0;
    std::string description;
};

class Argument : public LeafPattern {
public:
    explicit Argument(std::optional<std::string> argument_name, Value initial = Value{})
        : LeafPattern(std::move(argument_name), std::move(initial)) {}
    PatternKind kind() const override { return PatternKind::Argument; }
    void inspect_into(std::string& out) const override;
    std::optional<Single> single_match(const PatternList& left) override;
};

class Command : public Argument {
public:
    explicit Command(std::optional<std::string> command_name, Value initial = Value{false})
        : Argument(std::move(command_name), std::move(initial)) {}
    PatternKind kind() const override { return PatternKind::Command; }
    void inspect_into(std::string& out) const override;
    std::optional<Single> single_match(const PatternList& left) override;
};

class BranchPattern : public Pattern {
public:
    explicit BranchPattern(PatternList items) : children(std::move(items)) {}
    bool is_leaf() const override { return false; }
    void inspect_into(std::string& out) const override;
    PatternList children;

protected:
    virtual const char* word() const = 0;
    void flat_into(PatternList& out, std::optional<PatternKind> cls) override;
};

class Required : public BranchPattern {
public:
    using BranchPattern::BranchPattern;
    PatternKind kind() const override { return PatternKind::Required; }
    MatchOutcome match(const PatternList& left, const PatternList& collected) override;

protected:
    const char* word() const override { return "Required"; }
};

class Optional : public BranchPattern {
public:
    using BranchPattern::BranchPattern;
    PatternKind kind() const override { return PatternKind::Optional; }
    MatchOutcome match(const PatternList& left, const PatternList& collected) override;

protected:
    const char* word() const override { return "Optional"; }
};

// The "options" shortcut: filled with every known option that the usage
// pattern does not name itself.
class AnyOptions : public Optional {
public:
    AnyOptions() : Optional(PatternList{}) {}
    PatternKind kind() const override { return PatternKind::AnyOptions; }

protected:
    const char* word() const override { return "AnyOptions"; }
};

class OneOrMore : public BranchPattern {
public:
    using BranchPattern::BranchPattern;
    PatternKind kind() const override { return PatternKind::OneOrMore; }
    MatchOutcome match(const PatternList& left, const PatternList& collected) override;

protected:
    const char* word() const override { return "OneOrMore"; }
};

class Either : public BranchPattern {
public:
    using BranchPattern::BranchPattern;
    PatternKind kind() const override { return PatternKind::Either; }
    MatchOutcome match(const PatternList& left, const PatternList& collected) override;

protected:
    const char* word() const override { return "Either"; }
};

// A stream of words consumed from the front. In usage mode its errors are
// ParleyLanguageError (the usage text is wrong); in argument mode they are
// ParleyExit (the command line is wrong), and options get the values the
// command line gives them.
class Tokens {
public:
    enum class Mode { Usage, Argument };
    Tokens(std::vector<std::string> tokens, Mode mode) : tokens_(std::move(tokens)), mode_(mode) {}
    static Tokens from_pattern(std::string_view source);

    const std::string* current() const { return pos_ < tokens_.size() ? &tokens_[pos_] : nullptr; }
    bool current_is(std::string_view s) const { return current() && *current() == s; }
    std::optional<std::string> move();
    Mode mode() const { return mode_; }
    std::vector<std::string> remaining() const;
    [[noreturn]] void raise(const std::string& message) const;

private:
    std::vector<std::string> tokens_;
    std::size_t pos_ = 0;
    Mode mode_;
};

std::shared_ptr<Required> parse_pattern(std::string_view source, OptionList& options);
PatternList parse_expr(Tokens& tokens, OptionList& options);
PatternList parse_seq(Tokens& tokens, OptionList& options);
PatternList parse_atom(Tokens& tokens, OptionList& options);
PatternList parse_long(Tokens& tokens, OptionList& options);
PatternList parse_shorts(Tokens& tokens, OptionList& options);
PatternList parse_argv(Tokens& tokens, OptionList& options);

// Splits at runs of Unicode white space, dropping empty pieces.
std::vector<std::string> split_words(std::string_view text);
// The same, as views into `text`.
std::vector<std::string_view> split_word_views(std::string_view text);

}  // namespace Parley
