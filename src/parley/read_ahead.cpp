#include "parley/read_ahead.hpp"

#include <bit>
#include <cstdint>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <unordered_map>

#include "parley/config.hpp"
#include "parley/usage.hpp"

namespace Parley {

// The form: a mark, the usage text it was made from, the grammar's usage
// section, its options (fields in full), how many the text lists, the fixed
// pattern, and the defaults. The pattern is written depth first, each node
// a kind then its fields or children; the options and then the nodes are
// numbered as written, and a node met again (fixing shares equal leaves) is
// written as its number. Numbers are little-endian, strings a 32-bit length
// then their bytes.

namespace {

constexpr std::string_view kMark = "parley read-ahead 1\n";

// A node is written as its PatternKind, or as this for one met before.
constexpr std::uint8_t kSeen = 0xFF;

// Deeper patterns are read from the text (a usage pattern nests a few levels).
constexpr int kMaxDepth = 64;

class Writer {
public:
    void u8(std::uint8_t v) { out_ += static_cast<char>(v); }
    void u32(std::uint32_t v) { little_endian(v); }
    void u64(std::uint64_t v) { little_endian(v); }
    void count(std::size_t n) {
        if (n > UINT32_MAX) throw std::length_error("usage text too large to read ahead");
        u32(static_cast<std::uint32_t>(n));
    }
    void text(std::string_view s) {
        count(s.size());
        out_ += s;
    }
    void maybe_text(const std::optional<std::string>& s) {
        u8(s ? 1 : 0);
        if (s) text(*s);
    }
    void value(const Value& v) {
        u8(static_cast<std::uint8_t>(v.index()));
        std::visit(
            [&](const auto& x) {
                using T = std::decay_t<decltype(x)>;
                if constexpr (std::is_same_v<T, bool>) {
                    u8(x ? 1 : 0);
                } else if constexpr (std::is_same_v<T, std::int32_t>) {
                    u32(static_cast<std::uint32_t>(x));
                } else if constexpr (std::is_same_v<T, std::int64_t>) {
                    u64(static_cast<std::uint64_t>(x));
                } else if constexpr (std::is_same_v<T, double>) {
                    u64(std::bit_cast<std::uint64_t>(x));
                } else if constexpr (std::is_same_v<T, std::string>) {
                    text(x);
                } else if constexpr (std::is_same_v<T, StringList>) {
                    count(x.size());
                    for (const std::string& s : x) text(s);
                }
            },
            v);
    }
    void option(const Option& o) {
        maybe_text(o.short_name);
        maybe_text(o.long_name);
        u32(static_cast<std::uint32_t>(o.argcount));
        value(o.value);
        text(o.description);
        maybe_text(o.name);
    }
    // Numbers the options as the reader will.
    void number(const OptionList& options) {
        for (const OptionPtr& o : options) numbers_.emplace(o.get(), numbers_.size());
    }
    void node(const Pattern& p) {
        if (auto it = numbers_.find(&p); it != numbers_.end()) {
            u8(kSeen);
            count(it->second);
            return;
        }
        numbers_.emplace(&p, numbers_.size());
        u8(static_cast<std::uint8_t>(p.kind()));
        if (p.kind() == PatternKind::Option) {
            option(static_cast<const Option&>(p));
        } else if (p.is_leaf()) {
            const auto& leaf = static_cast<const LeafPattern&>(p);
            maybe_text(leaf.name);
            value(leaf.value);
        } else {
            const PatternList& children = static_cast<const BranchPattern&>(p).children;
            count(children.size());
            for (const PatternPtr& child : children) node(*child);
        }
    }
    void mark() { out_ += kMark; }
    std::string take() { return std::move(out_); }

private:
    template <typename T>
    void little_endian(T v) {
        for (std::size_t i = 0; i < sizeof(T); ++i) u8(static_cast<std::uint8_t>(v >> (8 * i)));
    }

    std::string out_;
    std::unordered_map<const Pattern*, std::size_t> numbers_;
};

// Reads what Writer wrote; any shortfall or value out of place throws
// Damaged, and the caller reads the usage text instead.
struct Damaged {};

class Reader {
public:
    explicit Reader(std::string_view in) : in_(in) {}
    bool at_end() const { return at_ == in_.size(); }
    std::uint8_t u8() {
        if (at_ >= in_.size()) throw Damaged{};
        return static_cast<std::uint8_t>(in_[at_++]);
    }
    std::uint32_t u32() { return little_endian<std::uint32_t>(); }
    std::uint64_t u64() { return little_endian<std::uint64_t>(); }
    // A count of things of at least one byte each: never more than are left.
    std::size_t count() {
        const std::uint32_t n = u32();
        if (n > in_.size() - at_) throw Damaged{};
        return n;
    }
    std::string_view text() {
        const std::size_t n = count();
        const std::string_view s = in_.substr(at_, n);
        at_ += n;
        return s;
    }
    std::optional<std::string> maybe_text() {
        switch (u8()) {
            case 0:
                return std::nullopt;
            case 1:
                return std::string(text());
            default:
                throw Damaged{};
        }
    }
    Value value() {
        switch (u8()) {
            case 0:
                return Value{};
            case 1:
                return Value{u8() != 0};
            case 2:
                return Value{static_cast<std::int32_t>(u32())};
            case 3:
                return Value{static_cast<std::int64_t>(u64())};
            case 4:
                return Value{std::bit_cast<double>(u64())};
            case 5:
                return str_value(std::string(text()));
            case 6: {
                StringList list(count());
                for (std::string& s : list) s = text();
                return list;
            }
            default:
                throw Damaged{};
        }
    }
    OptionPtr option() {
        std::optional<std::string> short_name = maybe_text();
        std::optional<std::string> long_name = maybe_text();
        const auto argcount = static_cast<std::int32_t>(u32());
        Value initial = value();
        std::string description(text());
        std::optional<std::string> name = maybe_text();
        if (!short_name && !long_name) throw Damaged{};
        auto o = std::make_shared<Option>(std::move(short_name), std::move(long_name), argcount, std::move(initial),
                                          std::move(description));
        o->name = std::move(name);
        return o;
    }
    // The options are the first nodes met.
    void number(const OptionList& options) { seen_.assign(options.begin(), options.end()); }
    PatternPtr node(int depth) {
        if (depth > kMaxDepth) throw Damaged{};
        const std::uint8_t tag = u8();
        if (tag == kSeen) {
            const std::uint32_t i = u32();
            if (i >= seen_.size() || !seen_[i]) throw Damaged{};  // (a branch is met again only inside itself)
            return seen_[i];
        }
        // (Numbered before its children, as the writer numbered it.)
        const std::size_t number = seen_.size();
        seen_.emplace_back();
        PatternPtr made;
        switch (static_cast<PatternKind>(tag)) {
            case PatternKind::Option:
                made = option();
                break;
            case PatternKind::Argument:
            case PatternKind::Command: {
                std::optional<std::string> name = maybe_text();
                Value initial = value();
                if (static_cast<PatternKind>(tag) == PatternKind::Argument)
                    made = std::make_shared<Argument>(std::move(name), std::move(initial));
                else
                    made = std::make_shared<Command>(std::move(name), std::move(initial));
                break;
            }
            case PatternKind::Required:
                made = std::make_shared<Required>(children(depth));
                break;
            case PatternKind::Optional:
                made = std::make_shared<Optional>(children(depth));
                break;
            case PatternKind::AnyOptions: {
                auto shortcut = std::make_shared<AnyOptions>();
                shortcut->children = children(depth);
                made = std::move(shortcut);
                break;
            }
            case PatternKind::OneOrMore:
                made = std::make_shared<OneOrMore>(children(depth));
                break;
            case PatternKind::Either:
                made = std::make_shared<Either>(children(depth));
                break;
            default:
                throw Damaged{};
        }
        seen_[number] = made;
        return made;
    }

private:
    template <typename T>
    T little_endian() {
        if (in_.size() - at_ < sizeof(T)) throw Damaged{};
        unsigned char bytes[sizeof(T)];
        std::memcpy(bytes, in_.data() + at_, sizeof(T));
        at_ += sizeof(T);
        T v = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(bytes[i]) << (8 * i);
        return v;
    }
    PatternList children(int depth) {
        PatternList out(count());
        for (PatternPtr& child : out) child = node(depth + 1);
        return out;
    }

    std::string_view in_;
    std::size_t at_ = 0;
    PatternList seen_;  // the options, then the nodes in the order read
};

}  // namespace

std::string read_ahead(std::string_view usage) {
    const CleanedUsage cleaned = clean_usage(usage);
    UsageGrammar grammar = read_grammar(cleaned.text);
    fill_shortcuts_and_fix(*grammar.pattern, grammar.options);
    std::optional<ValueMap> defaults;
    if (cleaned.has_defaults) {
        // Defaults the text cannot give are read at the start, which
        // reports them as before.
        try {
            defaults = typed_defaults(usage);
        } catch (const std::exception&) {
        }
    }

    Writer out;
    out.mark();
    out.text(usage);
    out.text(grammar.usage);
    out.count(grammar.options.size());
    for (const OptionPtr& o : grammar.options) out.option(*o);
    out.count(grammar.listed);
    out.number(grammar.options);
    out.node(*grammar.pattern);
    out.u8(cleaned.has_defaults ? 1 : 0);
    out.u8(defaults ? 1 : 0);
    if (defaults) {
        out.count(defaults->size());
        for (const auto& [key, value] : *defaults) {
            out.text(key);
            out.value(value);
        }
    }
    return out.take();
}

std::optional<ReadAheadUsage> read_back(std::string_view form, std::string_view usage) {
    if (!form.starts_with(kMark)) return std::nullopt;
    try {
        Reader in(form.substr(kMark.size()));
        if (in.text() != usage) return std::nullopt;
        ReadAheadUsage out;
        UsageGrammar& grammar = out.grammar;
        grammar.usage = in.text();
        grammar.options.resize(in.count());
        for (OptionPtr& o : grammar.options) o = in.option();
        grammar.listed = in.u32();
        if (grammar.listed > grammar.options.size()) return std::nullopt;
        in.number(grammar.options);
        PatternPtr root = in.node(0);
        if (root->kind() != PatternKind::Required) return std::nullopt;
        grammar.pattern = std::static_pointer_cast<Required>(root);
        grammar.fixed = true;
        out.has_defaults = in.u8() != 0;
        if (in.u8() != 0) {
            ValueMap& defaults = out.defaults.emplace();
            for (std::size_t n = in.count(); n > 0; --n) {
                const std::string key(in.text());
                defaults.set(key, in.value());
            }
        }
        if (!in.at_end()) return std::nullopt;
        return out;
    } catch (const Damaged&) {
        return std::nullopt;
    }
}

}  // namespace Parley
