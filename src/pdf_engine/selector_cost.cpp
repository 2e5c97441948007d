#include <pdf_engine/selector_cost.hpp>

#include <pdf_engine/sheet_text.hpp>

#include <util/strings.hpp>

#include <gumbo.h>
#include <litehtml/litehtml.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>

namespace PdfEngine {
namespace {

constexpr std::size_t kNone = std::string_view::npos;
constexpr uint32_t kNoElement = UINT32_MAX;
constexpr uint32_t kNoName = UINT32_MAX;       // a name no element of the document has
constexpr uint32_t kAnyName = UINT32_MAX - 1;  // "*", or no element name in a compound

// What each kind of step costs the layout engine, in tries: one try is one
// element tried against a compound at an ancestor, about 30 ns on the
// machine measured (bench/pdf_engine/selector_cost_bench.cpp; the figures
// are in docs/benchmarks.md).
constexpr double kAncestorTry = 1.0;
constexpr double kSiblingTry = 0.6;       // an earlier sibling tried (general or adjacent sibling)
constexpr double kSubjectTry = 0.4;       // every selector on every element, its last compound
constexpr double kItemPassed = 0.16;      // a child walked over (element, comment, word or blank)
constexpr double kTypedItemPassed = 0.3;  // the same, comparing element names (the *-of-type ones)
constexpr double kArgumentRead = 8;       // the argument of :not() or :nth-*(), read at every test
constexpr double kSecondPass = 3;         // an element matched but for pseudo-classes, tried with them

// Arguments of :not() inside arguments of :not(), at most: the engine reads
// each level again at every test.
constexpr int kMaxNotNesting = 4;

// Compounds of one selector, at most. The engine's reading of a selector
// grows faster than the square of its compounds (1,000 took it 0.4 s, 2,000
// took 1.5 s, 100,000 gigabytes); real selectors have a handful.
constexpr std::size_t kMaxCompounds = 64;

// White space as the layout engine's style sheet reader skips it.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Words and blanks of a text, each an element of the layout engine.
uint32_t text_items(std::string_view text) {
    uint32_t n = 0;
    bool in_word = false;
    for (char c : text) {
        if (blank(c)) {
            ++n;
            in_word = false;
        } else if (!in_word) {
            ++n;
            in_word = true;
        }
    }
    return std::max<uint32_t>(n, 1);
}

std::string tag_name(const GumboElement& e) {
    if (e.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(e.tag);
    GumboStringPiece original = e.original_tag;
    gumbo_tag_from_original_text(&original);
    return Util::to_lower_ascii(std::string_view(original.data, original.length));
}

struct Element {
    uint32_t parent = kNoElement, first_child = kNoElement, next_sibling = kNoElement, previous_sibling = kNoElement;
    uint32_t tag = kNoName, id = kNoName;
    uint32_t classes_begin = 0, classes_end = 0;        // into Tables::classes
    uint32_t attributes_begin = 0, attributes_end = 0;  // into Tables::attributes
    // Among the parent's children, which the engine keeps as elements,
    // comments, words and blanks: those before and after this one.
    uint32_t items_before = 0, items_after = 0;
    // From 1, among the children that are not text (a comment counts), and
    // among the elements of its own name.
    uint32_t position = 0, position_from_end = 0, typed_position = 0, typed_position_from_end = 0;
    // As a parent: its children up to its second one that is not text.
    uint32_t items_to_second = 0;
};

struct Attribute {
    uint32_t name;
    uint32_t value_begin, value_size;  // in Tables::values
};

// The tests a compound makes of an element, in the engine's terms.
enum class Test : uint8_t {
    kClass,
    kId,
    kExists,
    kEquals,         // [a=v]: without regard to letter case
    kContains,       // [a*=v] and [a~=v]: a part of the value
    kStarts,         // [a^=v] and [a|=v]
    kEqualsExactly,  // [a$=v]: the engine takes only the whole value
    // Pseudo-classes from here on.
    kFirstChild,
    kLastChild,
    kOnlyChild,
    kNthChild,
    kNthLastChild,
    kFirstOfType,
    kLastOfType,
    kOnlyOfType,
    kNthOfType,
    kNthLastOfType,
    kNot,
    kRoot,
    kLink,
    kNever,  // states a printed page never is in (:hover, :focus, ...)
};

bool pseudo_class(Test t) { return t >= Test::kFirstChild; }

struct Condition {
    Test test;
    uint32_t name = kNoName;
    int a = 0, b = 0;                          // of an+b
    uint32_t value_begin = 0, value_size = 0;  // in Parts::values
    uint32_t inner = 0;                        // the argument of :not(), in Parts::inner
};

struct Compound {
    uint32_t tag = kAnyName;
    // Its conditions, in Parts::conditions.
    uint32_t begin = 0, end = 0;
    // With a pseudo-class, the engine matches it in two passes.
    bool pseudo = false;
    // How it stands to the compound before it.
    litehtml::css_combinator combinator = litehtml::combinator_descendant;
};

}  // namespace

struct DocumentShape::Tables {
    std::unordered_map<std::string, uint32_t> names;  // lower case
    std::vector<Element> elements;                    // in document order
    std::vector<uint32_t> classes;
    std::vector<Attribute> attributes;
    std::string values;
    // The elements of each name, of each class and of each id.
    std::vector<std::vector<uint32_t>> with_tag, with_class, with_id;
    uint32_t href = kNoName, anchor = kNoName;  // the names "href" and "a"

    uint32_t intern(std::string_view lower) {
        const auto [it, added] = names.try_emplace(std::string(lower), static_cast<uint32_t>(names.size()));
        if (added)
            for (auto* lists : {&with_tag, &with_class, &with_id}) lists->emplace_back();
        return it->second;
    }
    uint32_t find(std::string_view name) const {
        const auto it = names.find(Util::to_lower_ascii(name));
        return it == names.end() ? kNoName : it->second;
    }

    std::string_view value(const Attribute& attr) const {
        return std::string_view(values).substr(attr.value_begin, attr.value_size);
    }
    const Attribute* attribute(const Element& e, uint32_t name) const {
        for (uint32_t i = e.attributes_begin; i < e.attributes_end; ++i)
            if (attributes[i].name == name) return &attributes[i];
        return nullptr;
    }
};

struct CompiledSelector::Parts {
    std::vector<Compound> chain;  // from the left; the last is the subject
    std::vector<Compound> inner;  // arguments of :not()
    std::vector<Condition> conditions;
    std::string values;
};

namespace {

// The an+b of :nth-*() as CSS reads it ("odd", "even", "3", "-n+2", "2n - 1").
std::optional<std::pair<int, int>> css_nth(std::string_view s) {
    s = Util::strip(s);
    if (s == "odd") return std::pair{2, 1};
    if (s == "even") return std::pair{2, 0};
    std::size_t i = 0;
    const auto number = [&](int& out) {
        const std::size_t start = i;
        long v = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < 9) v = v * 10 + (s[i++] - '0');
        out = static_cast<int>(v);
        return i > start && !(i < s.size() && s[i] >= '0' && s[i] <= '9');
    };
    int sign = 1;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) sign = s[i++] == '-' ? -1 : 1;
    int a = 0, b = 0;
    const bool digits = number(a);
    if (i == s.size()) return digits ? std::optional(std::pair{0, sign * a}) : std::nullopt;
    if (s[i] != 'n') return std::nullopt;
    a = sign * (digits ? a : 1);
    ++i;
    while (i < s.size() && blank(s[i])) ++i;
    if (i == s.size()) return std::pair{a, 0};
    if (s[i] != '+' && s[i] != '-') return std::nullopt;
    sign = s[i++] == '-' ? -1 : 1;
    while (i < s.size() && blank(s[i])) ++i;
    if (!number(b) || i != s.size()) return std::nullopt;
    return std::pair{a, sign * b};
}

// The engine's own reading of the argument of :nth-*().
struct NthReading : litehtml::html_tag {
    using litehtml::html_tag::parse_nth_child_params;
};

// Whether the engine matches `index` (from 1) with an+b, as it does: for
// the arguments it reads as a browser does, the same elements.
bool nth(int a, int b, uint32_t index) {
    const long i = static_cast<long>(index);
    if (a == 0) return i == b;
    return i >= b && (i - b) % a == 0;
}

// The compounds of a complex selector as written, counted up to `most` + 1:
// runs of text between blanks and combinators outside brackets, parentheses
// and quotes.
std::size_t compounds_in(std::string_view s, std::size_t most) {
    std::size_t n = 0;
    int depth = 0;
    char quote = 0;
    bool in_compound = false;
    for (std::size_t i = 0; i < s.size() && n <= most; ++i) {
        const char c = s[i];
        if (quote) {
            if (c == quote) quote = 0;
            continue;
        }
        const bool between = depth == 0 && (blank(c) || c == '>' || c == '+' || c == '~');
        if (c == '"' || c == '\'') quote = c;
        if (c == '[' || c == '(') ++depth;
        if ((c == ']' || c == ')') && depth > 0) --depth;
        if (!between && !in_compound) ++n;
        in_compound = !between;
    }
    return n;
}

// The argument of :not() is read by the engine as one compound, without
// blanks or combinators: anything else it reads otherwise than a browser.
bool one_compound(std::string_view s) {
    if (s.empty()) return false;
    int depth = 0;
    char quote = 0;
    for (char c : s) {
        if (quote) {
            if (c == quote) quote = 0;
            continue;
        }
        if (c == '"' || c == '\'')
            quote = c;
        else if (c == '[' || c == '(')
            ++depth;
        else if (c == ']' || c == ')')
            --depth;
        else if (depth == 0 && (blank(c) || c == ',' || c == '>' || c == '+' || c == '~'))
            return false;
    }
    return depth == 0 && !quote;
}

class Compiler {
public:
    Compiler(const DocumentShape::Tables& tables, CompiledSelector::Parts& parts) : t_(tables), p_(parts) {}

    // False when the compound uses what the engine does not read as a
    // browser does. Its conditions go to the parts in one run, after those
    // of the arguments of its :not()s.
    bool compound(const litehtml::css_element_selector& s, Compound& out, int nesting) {
        out.tag = s.m_tag.empty() || s.m_tag == "*" ? kAnyName : t_.find(s.m_tag);
        std::vector<Condition> own;
        for (const litehtml::css_attribute_selector& a : s.m_attrs) {
            if (a.condition == litehtml::select_pseudo_element) {
                // Of the pseudo-elements only these two, and never inside :not().
                if (nesting > 0 || (a.val != "before" && a.val != "after")) return false;
                continue;
            }
            if (a.condition == litehtml::select_pseudo_class) {
                if (!pseudo(a.val, nesting, own)) return false;
                out.pseudo = true;
                continue;
            }
            attribute(a, own);
        }
        out.begin = static_cast<uint32_t>(p_.conditions.size());
        p_.conditions.insert(p_.conditions.end(), own.begin(), own.end());
        out.end = static_cast<uint32_t>(p_.conditions.size());
        return true;
    }

private:
    void attribute(const litehtml::css_attribute_selector& a, std::vector<Condition>& own) {
        const std::string name = Util::to_lower_ascii(a.attribute);
        if (name == "class" && a.condition == litehtml::select_equal && !a.class_val.empty()) {
            for (const std::string& c : a.class_val) own.push_back({.test = Test::kClass, .name = t_.find(c)});
            return;
        }
        if (name == "id" && a.condition == litehtml::select_equal) {
            own.push_back({.test = Test::kId, .name = t_.find(a.val)});
            return;
        }
        Condition c{.test = Test::kExists, .name = t_.find(name)};
        switch (a.condition) {
            case litehtml::select_equal:
                c.test = Test::kEquals;
                break;
            case litehtml::select_contain_str:
                c.test = Test::kContains;
                break;
            case litehtml::select_start_str:
                c.test = Test::kStarts;
                break;
            case litehtml::select_end_str:
                c.test = Test::kEqualsExactly;
                break;
            default:
                break;
        }
        c.value_begin = static_cast<uint32_t>(p_.values.size());
        c.value_size = static_cast<uint32_t>(a.val.size());
        p_.values += a.val;
        own.push_back(c);
    }

    bool pseudo(std::string_view value, int nesting, std::vector<Condition>& own) {
        std::string_view name = value, argument;
        const std::size_t open = value.find('(');
        if (open != kNone) {
            if (value.back() != ')') return false;
            name = value.substr(0, open);
            argument = value.substr(open + 1, value.size() - open - 2);
        }
        static constexpr std::pair<std::string_view, Test> plain[] = {
            {"first-child", Test::kFirstChild},
            {"last-child", Test::kLastChild},
            {"only-child", Test::kOnlyChild},
            {"first-of-type", Test::kFirstOfType},
            {"last-of-type", Test::kLastOfType},
            {"only-of-type", Test::kOnlyOfType},
            {"root", Test::kRoot},
            {"link", Test::kLink},
            {"hover", Test::kNever},
            {"active", Test::kNever},
            {"focus", Test::kNever},
            {"focus-visible", Test::kNever},
            {"focus-within", Test::kNever},
            {"visited", Test::kNever},
            {"target", Test::kNever},
            {"target-within", Test::kNever},
        };
        static constexpr std::pair<std::string_view, Test> counted[] = {
            {"nth-child", Test::kNthChild},
            {"nth-last-child", Test::kNthLastChild},
            {"nth-of-type", Test::kNthOfType},
            {"nth-last-of-type", Test::kNthLastOfType},
        };
        if (open == kNone) {
            for (const auto& [n, test] : plain)
                if (name == n) {
                    own.push_back({.test = test});
                    return true;
                }
            return false;
        }
        for (const auto& [n, test] : counted) {
            if (name != n) continue;
            // Read alike by the engine and by CSS, and counted alike: the
            // engine counts a negative step upwards from b.
            const auto css = css_nth(argument);
            int num = 0, off = 0;
            NthReading::parse_nth_child_params(std::string(argument), num, off);
            if (!css || css->first < 0 || css->first != num || css->second != off) return false;
            own.push_back({.test = test, .a = num, .b = off});
            return true;
        }
        if (name == "not" && nesting < kMaxNotNesting && one_compound(argument)) {
            litehtml::css_element_selector inner;
            inner.parse(std::string(argument));
            Compound c;
            if (!compound(inner, c, nesting + 1)) return false;
            p_.inner.push_back(c);
            own.push_back({.test = Test::kNot, .inner = static_cast<uint32_t>(p_.inner.size() - 1)});
            return true;
        }
        return false;
    }

    const DocumentShape::Tables& t_;
    CompiledSelector::Parts& p_;
};

// One place of the search: a compound matched at an element, the element
// whose turn it is to be tried with the compound before it, and the tries
// counted when the place was reached.
struct Frame {
    uint32_t compound, element, candidate;
    double start;
};

// Searches already counted: the engine makes the same search again and
// again (from every quote of a nesting, every earlier sibling), and each
// time it takes the same tries, which are charged again without counting
// them again. Keyed by pass, compound and element, for one selector.
// Nothing is allocated until a search is kept, and the table stops growing
// at a cap (the searches past it are counted as they come).
class Remembered {
public:
    struct Entry {
        uint64_t key = 0;
        uint32_t generation = 0;
        bool matched = false, pseudo = false;
        double tries = 0;
    };

    const Entry* find(uint64_t key) const {
        if (slots_.empty()) return nullptr;
        for (std::size_t i = slot(key);; i = (i + 1) & (slots_.size() - 1)) {
            const Entry& e = slots_[i];
            if (e.generation != generation_) return nullptr;
            if (e.key == key) return &e;
        }
    }

    void keep(uint64_t key, bool matched, bool pseudo, double tries) {
        if (2 * (used_ + 1) > slots_.size()) {
            if (slots_.size() >= kMaxSlots) return;
            grow();
        }
        std::size_t i = slot(key);
        while (slots_[i].generation == generation_) {
            if (slots_[i].key == key) return;
            i = (i + 1) & (slots_.size() - 1);
        }
        slots_[i] = {key, generation_, matched, pseudo, tries};
        ++used_;
    }

private:
    static constexpr std::size_t kMaxSlots = std::size_t(1) << 20;

    std::size_t slot(uint64_t key) const {
        key ^= key >> 31;
        key *= 0x7fb5d329728ea185ULL;
        key ^= key >> 27;
        return static_cast<std::size_t>(key) & (slots_.size() - 1);
    }

    void grow() {
        std::vector<Entry> old(std::max<std::size_t>(1024, 2 * slots_.size()));
        old.swap(slots_);
        const uint32_t kept = generation_;
        generation_ = 1;
        used_ = 0;
        for (const Entry& e : old)
            if (e.generation == kept) keep(e.key, e.matched, e.pseudo, e.tries);
    }

    std::vector<Entry> slots_;  // a power of two of them, or none
    uint32_t generation_ = 1;
    std::size_t used_ = 0;
};

// The layout engine's matching of one selector, counted. Nothing here
// allocates per step: the frames are reserved for the selector's
// compounds, and the remembered searches grow by doubling.
class Search {
public:
    Search(const DocumentShape::Tables& t, const CompiledSelector::Parts& p, double limit, std::vector<Frame>& frames,
           Remembered& remembered)
        : t_(t), p_(p), limit_(limit), frames_(frames), remembered_(remembered) {}

    void charge(double tries) {
        cost_ += tries;
        if (!(cost_ <= limit_)) over_ = true;
    }
    double cost() const { return cost_; }
    bool over() const { return over_; }

    // A compound at an element. The first pass takes every pseudo-class as
    // matching (and the engine tries again with them what matched so).
    bool test(const Compound& c, uint32_t e, bool second_pass) {
        if (c.tag != kAnyName && c.tag != t_.elements[e].tag) return false;
        for (uint32_t i = c.begin; i < c.end; ++i) {
            const Condition& condition = p_.conditions[i];
            if (pseudo_class(condition.test) && !second_pass) continue;
            if (!holds(condition, e)) return false;
        }
        return true;
    }

    // The rest of the selector, from its subject matched at `e`: the
    // engine's search with its early stops. `pseudo` tells whether the
    // compounds matched include pseudo-classes.
    bool match(uint32_t e, bool second_pass, bool& pseudo) {
        const std::vector<Compound>& chain = p_.chain;
        const auto subject = static_cast<uint32_t>(chain.size() - 1);
        if (subject == 0) {
            pseudo = pseudo || chain[0].pseudo;
            return true;
        }
        second_pass_ = second_pass;
        frames_.clear();
        frames_.push_back({subject, e, kNoElement, cost_});
        while (!frames_.empty() && !over_) {
            const Frame f = frames_.back();
            const uint32_t next = advance(f, chain[f.compound].combinator);
            if (next == kNoElement) {
                remember(f, false, false);
                frames_.pop_back();
                continue;
            }
            frames_.back().candidate = next;
            const uint32_t left = f.compound - 1;
            if (!test(chain[left], next, second_pass)) continue;
            bool path = chain[left].pseudo;
            if (left > 0) {
                const Remembered::Entry* known = remembered_.find(key(left, next));
                if (!known) {
                    frames_.push_back({left, next, kNoElement, cost_});
                    continue;
                }
                charge(known->tries);
                if (!known->matched) continue;
                path = known->pseudo;
            }
            if (over_) break;
            // Found: every place of the search matched.
            for (auto it = frames_.rbegin(); it != frames_.rend(); ++it) {
                path = path || chain[it->compound].pseudo;
                if (it->compound != subject) remember(*it, true, path);
            }
            pseudo = pseudo || path;
            return true;
        }
        return false;
    }

private:
    const Element& element(uint32_t e) const { return t_.elements[e]; }

    // The next element the compound before a frame's is tried at, charged.
    uint32_t advance(const Frame& f, litehtml::css_combinator combinator) {
        const Element& at = element(f.element);
        const bool first = f.candidate == kNoElement;
        uint32_t next = kNoElement;
        switch (combinator) {
            case litehtml::combinator_descendant:
                next = first ? at.parent : element(f.candidate).parent;
                if (next != kNoElement) charge(kAncestorTry);
                return next;
            case litehtml::combinator_child:
                if (first && at.parent != kNoElement) {
                    charge(kAncestorTry);
                    return at.parent;
                }
                return kNoElement;
            case litehtml::combinator_adjacent_sibling:
                // The engine walks the children up to the element, keeping
                // the last one that is not text: a comment there ends it.
                if (!first || at.parent == kNoElement) return kNoElement;
                charge(kItemPassed * (at.items_before + 1));
                if (at.previous_sibling == kNoElement || element(at.previous_sibling).position + 1 != at.position)
                    return kNoElement;
                charge(kSiblingTry);
                return at.previous_sibling;
            case litehtml::combinator_general_sibling:
                // From the first child on; the walk to the element is paid
                // whatever it finds.
                if (first) {
                    if (at.parent == kNoElement) return kNoElement;
                    charge(kItemPassed * (at.items_before + 1));
                    next = element(at.parent).first_child;
                } else {
                    next = element(f.candidate).next_sibling;
                }
                if (next == f.element) return kNoElement;
                charge(kSiblingTry);
                return next;
        }
        return kNoElement;
    }

    bool holds(const Condition& c, uint32_t e) {
        const Element& el = element(e);
        const auto value = [&]() -> std::optional<std::string_view> {
            const Attribute* a = t_.attribute(el, c.name);
            if (!a) return std::nullopt;
            return t_.value(*a);
        };
        const std::string_view wanted = std::string_view(p_.values).substr(c.value_begin, c.value_size);
        switch (c.test) {
            case Test::kClass:
                return c.name != kNoName &&
                       std::find(t_.classes.begin() + el.classes_begin, t_.classes.begin() + el.classes_end, c.name) !=
                           t_.classes.begin() + el.classes_end;
            case Test::kId:
                return c.name != kNoName && el.id == c.name;
            case Test::kExists:
                return t_.attribute(el, c.name) != nullptr;
            case Test::kEquals: {
                const auto v = value();
                return v && Util::iequals_ascii(*v, wanted);
            }
            case Test::kContains: {
                const auto v = value();
                return v && v->find(wanted) != kNone;
            }
            case Test::kStarts: {
                const auto v = value();
                return v && v->starts_with(wanted);
            }
            case Test::kEqualsExactly: {
                const auto v = value();
                return v && *v == wanted;
            }
            case Test::kNot:
                charge(kArgumentRead);
                return !test(p_.inner[c.inner], e, true);
            case Test::kRoot:
                return el.parent == kNoElement;
            case Test::kLink:
                return el.tag == t_.anchor && t_.attribute(el, t_.href) != nullptr;
            case Test::kNever:
                return false;
            default:
                break;
        }
        // The structural pseudo-classes walk the parent's children.
        if (el.parent == kNoElement) return false;
        const Element& parent = element(el.parent);
        const uint32_t before = el.items_before + 1, after = el.items_after + 1;
        const bool alone_of_type = el.typed_position == 1 && el.typed_position_from_end == 1;
        switch (c.test) {
            case Test::kFirstChild:
                charge(kItemPassed * before);
                return el.position == 1;
            case Test::kLastChild:
                charge(kItemPassed * after);
                return el.position_from_end == 1;
            case Test::kOnlyChild:
                charge(kItemPassed * parent.items_to_second);
                return el.position == 1 && el.position_from_end == 1;
            case Test::kNthChild:
                charge(kArgumentRead + kItemPassed * before);
                return nth(c.a, c.b, el.position);
            case Test::kNthLastChild:
                charge(kArgumentRead + kItemPassed * after);
                return nth(c.a, c.b, el.position_from_end);
            case Test::kFirstOfType:
                charge(kTypedItemPassed * before);
                return el.typed_position == 1;
            case Test::kLastOfType:
                charge(kTypedItemPassed * after);
                return el.typed_position_from_end == 1;
            case Test::kOnlyOfType:
                // Up to a second element of the name, or through all.
                charge(kTypedItemPassed * (alone_of_type ? before + after - 1 : before));
                return alone_of_type;
            case Test::kNthOfType:
                charge(kArgumentRead + kTypedItemPassed * before);
                return nth(c.a, c.b, el.typed_position);
            case Test::kNthLastOfType:
                charge(kArgumentRead + kTypedItemPassed * after);
                return nth(c.a, c.b, el.typed_position_from_end);
            default:
                return false;
        }
    }

    uint64_t key(uint32_t compound, uint32_t element) const {
        return (uint64_t(compound) << 33) | (uint64_t(second_pass_) << 32) | element;
    }

    // What the search from a place took, once it is over.
    void remember(const Frame& f, bool matched, bool pseudo) {
        if (!over_ && f.compound + 1 < p_.chain.size())
            remembered_.keep(key(f.compound, f.element), matched, pseudo, cost_ - f.start);
    }

    const DocumentShape::Tables& t_;
    const CompiledSelector::Parts& p_;
    double limit_;
    std::vector<Frame>& frames_;
    Remembered& remembered_;
    double cost_ = 0;
    bool over_ = false, second_pass_ = false;
};

// The elements a compound may match, by its name, a class or its id (the
// fewest of these); `all` when it names none of them.
std::span<const uint32_t> fitting(const DocumentShape::Tables& t, const CompiledSelector::Parts& p, const Compound& c,
                                  bool& all) {
    static const std::vector<uint32_t> none;
    std::span<const uint32_t> best;
    all = true;
    const auto narrow = [&](const std::vector<std::vector<uint32_t>>& lists, uint32_t name) {
        const std::vector<uint32_t>& list = name == kNoName ? none : lists[name];
        if (all || list.size() < best.size()) best = list;
        all = false;
    };
    if (c.tag != kAnyName) narrow(t.with_tag, c.tag);
    for (uint32_t i = c.begin; i < c.end; ++i) {
        const Condition& condition = p.conditions[i];
        if (condition.test == Test::kClass) narrow(t.with_class, condition.name);
        if (condition.test == Test::kId) narrow(t.with_id, condition.name);
    }
    return best;
}

}  // namespace

DocumentShape::DocumentShape(std::string_view html) : tables_(std::make_unique<Tables>()) {
    struct Output {
        GumboOutput* p;
        ~Output() { gumbo_destroy_output(&kGumboDefaultOptions, p); }
    } output{gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size())};
    Tables& t = *tables_;
    // An element to be made, where it stands among its siblings.
    struct Pending {
        const GumboNode* node;
        Element place;
    };
    std::vector<Pending> pending{{output.p->root, Element{}}}, children;
    std::vector<uint32_t> last_child;     // of each element, so far
    std::vector<uint32_t> of_name_count;  // among the children of one element
    pending.front().place.tag = t.intern(tag_name(output.p->root->v.element));
    while (!pending.empty()) {
        const Pending at = pending.back();
        pending.pop_back();
        const GumboElement& g = at.node->v.element;
        const auto index = static_cast<uint32_t>(t.elements.size());
        Element e = at.place;
        t.with_tag[e.tag].push_back(index);
        e.classes_begin = static_cast<uint32_t>(t.classes.size());
        e.attributes_begin = static_cast<uint32_t>(t.attributes.size());
        for (unsigned i = 0; i < g.attributes.length; ++i) {
            const auto* a = static_cast<const GumboAttribute*>(g.attributes.data[i]);
            const std::string_view value = a->value;
            const uint32_t name = t.intern(Util::to_lower_ascii(a->name));
            t.attributes.push_back({name, static_cast<uint32_t>(t.values.size()), static_cast<uint32_t>(value.size())});
            t.values += value;
            if (Util::iequals_ascii(a->name, "id") && !value.empty() && e.id == kNoName) {
                e.id = t.intern(Util::to_lower_ascii(value));
                t.with_id[e.id].push_back(index);
            }
            if (!Util::iequals_ascii(a->name, "class")) continue;
            for (std::size_t k = 0; k < value.size();) {
                while (k < value.size() && blank(value[k])) ++k;
                const std::size_t start = k;
                while (k < value.size() && !blank(value[k])) ++k;
                if (k == start) continue;
                const uint32_t cls = t.intern(Util::to_lower_ascii(value.substr(start, k - start)));
                std::vector<uint32_t>& with = t.with_class[cls];
                if (!with.empty() && with.back() == index) continue;  // named twice
                t.classes.push_back(cls);
                with.push_back(index);
            }
        }
        e.classes_end = static_cast<uint32_t>(t.classes.size());
        e.attributes_end = static_cast<uint32_t>(t.attributes.size());
        if (e.parent != kNoElement) {
            uint32_t& last = last_child[e.parent];
            if (last == kNoElement) {
                t.elements[e.parent].first_child = index;
            } else {
                t.elements[last].next_sibling = index;
                e.previous_sibling = last;
            }
            last = index;
        }
        // The children, counted as the engine keeps them.
        children.clear();
        uint32_t items = 0, not_text = 0;
        e.items_to_second = 0;
        for (unsigned i = 0; i < g.children.length; ++i) {
            const auto* child = static_cast<const GumboNode*>(g.children.data[i]);
            if (child->type == GUMBO_NODE_ELEMENT || child->type == GUMBO_NODE_TEMPLATE) {
                Pending next{child, Element{}};
                next.place.parent = index;
                next.place.tag = t.intern(tag_name(child->v.element));
                if (of_name_count.size() < t.names.size()) of_name_count.resize(t.names.size());
                next.place.items_before = items++;
                next.place.position = ++not_text;
                next.place.typed_position = ++of_name_count[next.place.tag];
                children.push_back(next);
            } else if (child->type == GUMBO_NODE_COMMENT) {
                ++items;
                ++not_text;
            } else {
                const bool text = child->type == GUMBO_NODE_TEXT || child->type == GUMBO_NODE_WHITESPACE ||
                                  child->type == GUMBO_NODE_CDATA;
                if (text && g.tag == GUMBO_TAG_STYLE) {
                    const GumboStringPiece& piece = child->v.text.original_text;
                    const auto begin = static_cast<std::size_t>(piece.data - html.data());
                    if (piece.length > 0) style_sheets_.push_back({begin, begin + piece.length});
                }
                items += text ? text_items(child->v.text.text) : 1;
            }
            if (not_text == 2 && e.items_to_second == 0) e.items_to_second = items;
        }
        if (e.items_to_second == 0) e.items_to_second = items;
        for (Pending& child : children) {
            Element& place = child.place;
            place.items_after = items - place.items_before - 1;
            place.position_from_end = not_text - place.position + 1;
            place.typed_position_from_end = of_name_count[place.tag] - place.typed_position + 1;
        }
        for (const Pending& child : children) of_name_count[child.place.tag] = 0;
        t.elements.push_back(e);
        last_child.push_back(kNoElement);
        // Taken in document order.
        pending.insert(pending.end(), children.rbegin(), children.rend());
    }
    t.anchor = t.find("a");
    t.href = t.find("href");
}

DocumentShape::~DocumentShape() = default;

std::size_t DocumentShape::elements() const { return tables_->elements.size(); }

CompiledSelector::CompiledSelector(std::string_view selector, const DocumentShape& shape)
    : parts_(std::make_unique<Parts>()) {
    if (compounds_in(selector, kMaxCompounds) > kMaxCompounds) {
        reading_ = Reading::kTooLong;
        return;
    }
    litehtml::css_selector parsed(nullptr, "");
    if (!parsed.parse(std::string(selector))) return;
    std::vector<const litehtml::css_selector*> from_subject;
    for (const litehtml::css_selector* s = &parsed; s; s = s->m_left.get()) from_subject.push_back(s);
    Compiler compiler(shape.tables(), *parts_);
    reading_ = Reading::kUnreadable;
    for (auto it = from_subject.rbegin(); it != from_subject.rend(); ++it) {
        Compound c;
        if (!compiler.compound((*it)->m_right, c, 0)) return;
        c.combinator = (*it)->m_combinator;
        parts_->chain.push_back(c);
    }
    reading_ = Reading::kReadable;
}

CompiledSelector::~CompiledSelector() = default;
CompiledSelector::CompiledSelector(CompiledSelector&&) noexcept = default;
CompiledSelector& CompiledSelector::operator=(CompiledSelector&&) noexcept = default;

bool engine_reads(std::string_view selector) {
    const DocumentShape empty("");
    return CompiledSelector(selector, empty).reading() == CompiledSelector::Reading::kReadable;
}

double DocumentShape::selector_tries(std::string_view selector, double limit) const {
    return selector_tries(CompiledSelector(Util::strip(selector), *this), limit);
}

double DocumentShape::selector_tries(const CompiledSelector& selector, double limit) const {
    if (selector.reading() == CompiledSelector::Reading::kTooLong) return std::numeric_limits<double>::infinity();
    if (selector.reading() != CompiledSelector::Reading::kReadable) return 0;
    const Tables& t = *tables_;
    const CompiledSelector::Parts& p = selector.parts();
    std::vector<Frame> frames;
    frames.reserve(p.chain.size());
    Remembered remembered;
    Search search(t, p, limit, frames, remembered);
    // Its last compound at every element, nearly all of which fail at once.
    search.charge(kSubjectTry * static_cast<double>(t.elements.size()));
    const Compound& subject = p.chain.back();
    bool all = false;
    const std::span<const uint32_t> fit = fitting(t, p, subject, all);
    const std::size_t count = all ? t.elements.size() : fit.size();
    for (std::size_t i = 0; i < count && !search.over(); ++i) {
        const uint32_t e = all ? static_cast<uint32_t>(i) : fit[i];
        bool pseudo = false;
        if (!search.test(subject, e, false) || !search.match(e, false, pseudo) || !pseudo) continue;
        search.charge(kSecondPass);
        if (search.test(subject, e, true)) search.match(e, true, pseudo);
    }
    return search.cost();
}

std::size_t DocumentShape::elements_styled(std::string_view selectors) const {
    const Tables& t = *tables_;
    std::size_t total = 0;
    for (std::string_view one : split_selector_list(selectors)) {
        one = Util::strip(one);
        if (one.empty() || one.front() == '@') continue;
        const CompiledSelector compiled(one, *this);
        if (compiled.reading() != CompiledSelector::Reading::kReadable) continue;
        const CompiledSelector::Parts& p = compiled.parts();
        // None when a compound fits no element.
        std::size_t styled = 0;
        for (const Compound& c : p.chain) {
            bool all = false;
            std::size_t fit = fitting(t, p, c, all).size();
            if (all) fit = t.elements.size();
            for (uint32_t i = c.begin; i < c.end; ++i)
                if (p.conditions[i].test == Test::kRoot) fit = std::min<std::size_t>(fit, 1);
            styled = fit;
            if (fit == 0) break;
        }
        total += styled;
    }
    return std::max<std::size_t>(total, 1);
}

SelectorBudget::SelectorBudget(const DocumentShape& shape, double tries)
    : shape_(shape), budget_(tries), left_(tries), counting_left_(3 * tries) {}

bool SelectorBudget::keep(std::string_view selector, double readings) {
    if (selector.empty()) return true;
    const CompiledSelector compiled(selector, shape_);
    switch (compiled.reading()) {
        case CompiledSelector::Reading::kNone:
            return true;  // the engine drops it itself
        case CompiledSelector::Reading::kUnreadable:
            ++unreadable_;
            return false;
        case CompiledSelector::Reading::kTooLong:
            ++dropped_;
            return false;
        case CompiledSelector::Reading::kReadable:
            break;
    }
    // Once counting has spent its allowance on selectors it left out, each
    // further one is counted only as far as a small part of the budget, and
    // what that counting spends is taken from the budget itself.
    const double small = budget_ / 64;
    const double limit = std::min(left_, counting_left_ > 0 ? left_ : small) / readings;
    const double tries = shape_.selector_tries(compiled, limit);
    const double spent = std::min(tries, limit) * readings;
    if (tries <= limit) {
        left_ -= spent;
        counting_left_ -= spent;
        return true;
    }
    ++dropped_;
    (counting_left_ > 0 ? counting_left_ : left_) -= spent;
    return false;
}

std::string SelectorBudget::bound(std::string_view css, std::vector<bool>* left_out) {
    const SheetText sheet(css);
    const std::vector<SelectorList> lists = sheet.selector_lists();
    std::vector<bool> gone;
    for (const SelectorList& list : lists)
        for (const std::string_view selector : list.selectors)
            gone.push_back(!keep(Util::strip(selector), static_cast<double>(list.readings)));
    if (left_out) left_out->insert(left_out->end(), gone.begin(), gone.end());
    // What mending took out, the engine could not read.
    unreadable_ += sheet.left_out;
    if (std::find(gone.begin(), gone.end(), true) == gone.end()) return std::string(sheet.written);
    return sheet.without(lists, gone);
}

}  // namespace PdfEngine
