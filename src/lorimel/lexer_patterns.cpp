#include "lorimel/lexer.hpp"

#include <algorithm>
#include <cctype>

#include "lorimel/lexer_build.hpp"
#include "util/strings.hpp"

// What a rule's pattern tells before it is compiled: its literal prefix, the
// bytes it may start with, word lists, name-then-lookahead and class-run
// shapes, and the sequences matched without the regular-expression engine.

namespace Lorimel {

namespace {

// Moves `i` from a class's "[" to its "]" (a "]" first in the class is
// literal; POSIX names such as [:alpha:] are passed over whole). False when
// the class does not close.
bool skip_class(std::string_view pattern, std::size_t& i) {
    std::size_t j = i + 1;
    if (j < pattern.size() && pattern[j] == '^') ++j;
    if (j < pattern.size() && pattern[j] == ']') ++j;
    for (; j < pattern.size() && pattern[j] != ']'; ++j) {
        if (pattern[j] == '\\') {
            ++j;
        } else if (pattern[j] == '[' && j + 1 < pattern.size() && pattern[j + 1] == ':') {
            const std::size_t end = pattern.find(":]", j + 2);
            if (end == std::string_view::npos) return false;
            j = end + 1;
        }
    }
    if (j >= pattern.size()) return false;
    i = j;
    return true;
}

}  // namespace

std::string literal_prefix(std::string_view pattern, bool caseless) {
    if (pattern.starts_with("(?m)")) pattern.remove_prefix(4);
    // An alternative at the top level, quoted text or a verb makes the
    // start anything: no prefix.
    int depth = 0;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '\\') {
            if (i + 1 < pattern.size() && pattern[i + 1] == 'Q') return {};
            ++i;
        } else if (c == '[') {
            if (!skip_class(pattern, i)) return {};
        } else if (c == '(') {
            // Verbs, comments and extended mode (where spaces and "#"
            // comments can hide brackets) are not followed.
            if (i + 1 < pattern.size() && pattern[i + 1] == '*') return {};
            if (i + 1 < pattern.size() && pattern[i + 1] == '?') {
                std::size_t j = i + 2;
                if (j < pattern.size() && pattern[j] == '#') return {};
                for (; j < pattern.size() &&
                       (std::isalpha(static_cast<unsigned char>(pattern[j])) || pattern[j] == '-' || pattern[j] == '^');
                     ++j)
                    if (pattern[j] == 'x') return {};
            }
            ++depth;
        } else if (c == ')') {
            if (--depth < 0) return {};
        } else if (c == '|' && depth == 0) {
            return {};
        }
    }
    auto quantifier = [&](std::size_t i) {
        return i < pattern.size() && (pattern[i] == '?' || pattern[i] == '*' || pattern[i] == '+' || pattern[i] == '{');
    };
    static constexpr std::string_view kSpecial = "\\^$.|?*+()[]{}";
    std::string prefix;
    for (std::size_t i = 0; i < pattern.size();) {
        char c = pattern[i];
        std::size_t next = i + 1;
        if (c == '\\') {
            // Escaped punctuation stands for itself; letters and digits
            // are classes, assertions or references.
            if (next >= pattern.size()) break;
            c = pattern[next];
            if (std::isalnum(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) >= 0x80) break;
            ++next;
        } else if (kSpecial.find(c) != std::string_view::npos || static_cast<unsigned char>(c) >= 0x80 ||
                   std::isspace(static_cast<unsigned char>(c))) {
            break;
        }
        if (quantifier(next)) break;
        if (caseless && (c == 'k' || c == 'K' || c == 's' || c == 'S')) break;
        prefix += c;
        i = next;
    }
    return prefix;
}

namespace {

// Reads the first item of each alternative of a pattern (see
// first_bytes_of). Gives up, leaving the kind Unknown, on anything it does
// not know to be plain.
class FirstBytesReader {
public:
    FirstBytesReader(std::string_view pattern, bool caseless) : p_(pattern), caseless_(caseless) {}

    FirstBytes read() {
        FirstBytes out;
        // Options set inside the pattern (they can carry to later
        // alternatives), verbs, quoting and resets of the match start make
        // the reading unsure.
        std::size_t from = p_.starts_with("(?m)") ? 4 : 0;
        // (Dot-all for the whole pattern changes nothing read here: a "."
        // first is any byte either way.)
        if (p_.substr(from).starts_with("(?s)")) from += 4;
        for (std::size_t i = from; i + 1 < p_.size(); ++i) {
            if (p_[i] == '\\') {
                if (p_[i + 1] == 'Q' || p_[i + 1] == 'K') return out;
                ++i;
            } else if (p_[i] == '(' &&
                       (p_[i + 1] == '*' ||
                        (p_[i + 1] == '?' && i + 2 < p_.size() &&
                         (std::isalpha(static_cast<unsigned char>(p_[i + 2])) || p_[i + 2] == '-' || p_[i + 2] == '^' ||
                          p_[i + 2] == ')' || p_[i + 2] == '|' || p_[i + 2] == '#')))) {
                return out;
            }
        }
        std::size_t i = from;
        std::bitset<256> bytes;
        bool any = false, nullable = false;
        if (!alternatives(i, bytes, any, nullable) || i != p_.size() || nullable) return out;
        if (any) {
            out.kind = FirstBytes::Kind::Any;
            return out;
        }
        if (caseless_) {
            for (unsigned c = 'a'; c <= 'z'; ++c)
                if (bytes.test(c) || bytes.test(c - 32)) bytes.set(c).set(c - 32);
            // The Kelvin sign and the long s are other cases of k and s,
            // both ways: a class or range that reaches past ASCII may hold
            // them, and then matches k and s.
            const bool past_ascii = bytes.test(0xE2) || bytes.test(0xC5);
            if (bytes.test('k') || bytes.test('s')) high(bytes);
            if (past_ascii) bytes.set('k').set('K').set('s').set('S');
        }
        out.kind = FirstBytes::Kind::Bytes;
        out.bytes = bytes;
        return out;
    }

private:
    static void high(std::bitset<256>& b) {
        for (std::size_t c = 0x80; c < 0x100; ++c) b.set(c);
    }
    static void range(std::bitset<256>& b, unsigned from, unsigned to) {
        for (unsigned c = from; c <= to; ++c) b.set(c);
    }
    // \d, \w, \s (by Unicode rules: past ASCII too), their complements \D,
    // \W, \S (exact over ASCII, where the Unicode classes agree with the
    // ASCII ones; past ASCII too) and escapes that stand for one ASCII
    // character; false for any other escape.
    static bool escape_set(char e, std::bitset<256>& b) {
        switch (e) {
            case 'D':
            case 'W':
            case 'S': {
                std::bitset<256> in;
                escape_set(static_cast<char>(e - 'A' + 'a'), in);
                for (std::size_t c = 0; c < 0x80; ++c)
                    if (!in.test(c)) b.set(c);
                high(b);
                return true;
            }
            case 'd':
                range(b, '0', '9');
                high(b);
                return true;
            case 'w':
                range(b, '0', '9');
                range(b, 'a', 'z');
                range(b, 'A', 'Z');
                b.set('_');
                high(b);
                return true;
            case 's':
                range(b, '\t', '\r');
                b.set(' ');
                high(b);
                return true;
            case 'n':
                b.set('\n');
                return true;
            case 't':
                b.set('\t');
                return true;
            case 'r':
                b.set('\r');
                return true;
            case 'f':
                b.set('\f');
                return true;
            default:
                if (std::isalnum(static_cast<unsigned char>(e)) || static_cast<unsigned char>(e) >= 0x80) return false;
                b.set(static_cast<unsigned char>(e));
                return true;
        }
    }
    // Alternatives up to a ")" or the end: the union of their first items,
    // and of the items after those that may match nothing (up to one that
    // must match something); `nullable` set where an alternative may match
    // nothing at all.
    bool alternatives(std::size_t& i, std::bitset<256>& bytes, bool& any, bool& nullable) {
        nullable = false;
        for (;;) {
            bool empty = true;  // all the items read so far may match nothing
            while (empty && i < p_.size() && p_[i] != '|' && p_[i] != ')')
                if (!first_item(i, bytes, any, empty)) return false;
            nullable = nullable || empty;
            // Past the item read to the next "|" at this depth, or the end.
            if (!skip_to(i, true)) return false;
            if (i >= p_.size() || p_[i] == ')') return true;
            ++i;  // the "|"
        }
    }
    // The item at `i` of an alternative; on return `i` is past it and
    // `empty` tells whether it may match nothing.
    bool first_item(std::size_t& i, std::bitset<256>& bytes, bool& any, bool& empty) {
        // Word boundaries, line starts and look-behinds take no text: the
        // match begins with what follows them.
        for (;;) {
            if (p_.substr(i).starts_with("\\b") || p_.substr(i).starts_with("^")) {
                i += p_[i] == '^' ? 1 : 2;
                if (i < p_.size() && std::string_view("?*+{").find(p_[i]) != std::string_view::npos) return false;
            } else if (p_.substr(i).starts_with("(?<=") || p_.substr(i).starts_with("(?<!")) {
                std::size_t j = i + 4;
                if (!skip_to(j, false) || j >= p_.size()) return false;
                i = j + 1;
                if (i < p_.size() && std::string_view("?*+{").find(p_[i]) != std::string_view::npos) return false;
            } else {
                break;
            }
        }
        if (i >= p_.size()) return false;
        empty = false;
        const char c = p_[i];
        if (c == '(') {
            std::size_t j = i + 1;
            if (p_.substr(j).starts_with("?:")) {
                j += 2;
            } else if (j < p_.size() && p_[j] == '?') {
                return false;  // lookaround, named groups, ...
            }
            if (!alternatives(j, bytes, any, empty) || j >= p_.size() || p_[j] != ')') return false;
            i = j + 1;
        } else if (c == '[') {
            std::size_t j = i;
            if (!class_set(j, bytes)) return false;
            i = j + 1;
        } else if (c == '\\') {
            if (i + 1 >= p_.size()) return false;
            const char e = p_[i + 1];
            if (e == 'S' || e == 'D' || e == 'W') {
                any = true;
            } else if (!escape_set(e, bytes)) {
                return false;
            }
            i += 2;
        } else if (c == '.') {
            any = true;
            ++i;
        } else if (std::string_view("^$|)?*+{").find(c) != std::string_view::npos) {
            return false;
        } else {
            const auto u = static_cast<unsigned char>(c);
            if (u >= 0x80) {
                high(bytes);
                while (i + 1 < p_.size() && (static_cast<unsigned char>(p_[i + 1]) & 0xC0) == 0x80) ++i;
            } else {
                bytes.set(u);
            }
            ++i;
        }
        // An item that may match nothing lets the next one begin the match:
        // its quantifier is passed over (with a lazy or possessive mark).
        if (i < p_.size() && (p_[i] == '?' || p_[i] == '*')) {
            empty = true;
            ++i;
        } else if (i < p_.size() && p_[i] == '{') {
            if (i + 1 >= p_.size() || p_[i + 1] < '0' || p_[i + 1] > '9') return false;
            if (p_[i + 1] == '0') {
                const std::size_t close = p_.find('}', i);
                if (close == std::string_view::npos) return false;
                for (std::size_t k = i + 1; k < close; ++k)
                    if (!std::isdigit(static_cast<unsigned char>(p_[k])) && p_[k] != ',') return false;
                empty = true;
                i = close + 1;
            }
        }
        if (empty && i < p_.size() && (p_[i] == '?' || p_[i] == '+')) ++i;
        return true;
    }
    // A class from its "[" at `i` to its "]" (`i` left there).
    bool class_set(std::size_t& i, std::bitset<256>& bytes) {
        std::size_t j = i + 1;
        const bool negated = j < p_.size() && p_[j] == '^';
        if (negated) ++j;
        std::bitset<256> set;
        bool first = true;
        int previous = -1;  // the last single ASCII character, for ranges
        for (; j < p_.size(); ++j) {
            const char c = p_[j];
            if (c == ']' && !first) {
                if (negated) {
                    // Any character past ASCII may be outside the class.
                    std::bitset<256> ascii;
                    range(ascii, 0, 0x7F);
                    set = ~set & ascii;
                    high(set);
                }
                bytes |= set;
                i = j;
                return true;
            }
            first = false;
            if (c == '[') return false;  // POSIX names and the like
            if (c == '-' && previous >= 0 && j + 1 < p_.size() && p_[j + 1] != ']') {
                int to = static_cast<unsigned char>(p_[j + 1]);
                if (p_[j + 1] == '\\') {
                    if (j + 2 >= p_.size()) return false;
                    const char e = p_[j + 2];
                    if (std::isalnum(static_cast<unsigned char>(e)) || static_cast<unsigned char>(e) >= 0x80)
                        return false;
                    to = static_cast<unsigned char>(e);
                    ++j;
                }
                if (to >= 0x80) {
                    high(set);
                    to = 0x7F;
                }
                if (to < previous) return false;
                range(set, static_cast<unsigned>(previous), static_cast<unsigned>(to));
                ++j;
                previous = -1;
                continue;
            }
            previous = -1;
            if (c == '\\') {
                if (j + 1 >= p_.size()) return false;
                const char e = p_[j + 1];
                std::bitset<256> one;
                if (!escape_set(e, one)) return false;
                if (one.count() == 1) previous = static_cast<int>(one._Find_first());
                set |= one;
                ++j;
            } else if (static_cast<unsigned char>(c) >= 0x80) {
                high(set);
                // The whole character, and a range it starts ("[^\u00e9-\u00fc]"
                // holds no "-"): its end lies past ASCII too.
                while (j + 1 < p_.size() && (static_cast<unsigned char>(p_[j + 1]) & 0xC0) == 0x80) ++j;
                if (j + 2 < p_.size() && p_[j + 1] == '-' && p_[j + 2] != ']') {
                    if (static_cast<unsigned char>(p_[j + 2]) < 0x80) return false;
                    j += 2;
                    while (j + 1 < p_.size() && (static_cast<unsigned char>(p_[j + 1]) & 0xC0) == 0x80) ++j;
                }
            } else {
                set.set(static_cast<unsigned char>(c));
                previous = static_cast<unsigned char>(c);
            }
        }
        return false;
    }
    bool skip_class(std::size_t& i) { return Lorimel::skip_class(p_, i); }
    // From inside a group (or the top level) to the ")" that closes it or,
    // where `at_bar`, to a "|" of its own before that: `i` left there, or at
    // the end where there is none. False for a class without its "]".
    bool skip_to(std::size_t& i, bool at_bar) {
        for (int depth = 0; i < p_.size(); ++i) {
            const char c = p_[i];
            if (c == '\\') {
                ++i;
            } else if (c == '[') {
                if (!skip_class(i)) return false;
            } else if (c == '(') {
                ++depth;
            } else if (c == ')') {
                if (depth-- == 0) return true;
            } else if (c == '|' && depth == 0 && at_bar) {
                return true;
            }
        }
        return true;
    }

    std::string_view p_;
    bool caseless_;
};

}  // namespace

FirstBytes first_bytes_of(std::string_view pattern, bool caseless) {
    return FirstBytesReader(pattern, caseless).read();
}

namespace {

// Reads one item for class_run_of: what it takes among ASCII characters
// and past ASCII, exactly, or gives up.
class ClassReader {
public:
    ClassReader(std::string_view pattern, bool caseless) : p_(pattern), caseless_(caseless) {}

    struct Set {
        std::bitset<128> ascii;
        ClassRun::Beyond beyond = ClassRun::Beyond::None;
    };

    std::optional<ClassRun> read() {
        std::size_t i = p_.starts_with("(?m)") ? 4 : 0;
        Set set;
        if (!atom(i, set)) return std::nullopt;
        bool repeated = false;
        if (i < p_.size() && p_[i] == '+') {
            repeated = true;
            ++i;
        }
        if (i != p_.size()) return std::nullopt;  // anything more, "++" and "+?" included
        return ClassRun(set.ascii, set.beyond, repeated);
    }

    // One class, escape or plain ASCII character at `i`, read exactly;
    // `i` is left past it.
    bool atom(std::size_t& i, Set& set) const {
        if (i >= p_.size()) return false;
        if (p_[i] == '[') return class_set(i, set);
        if (p_[i] == '\\') {
            if (letters(i, set)) return true;
            if (i + 1 >= p_.size() || !escape(p_[i + 1], set)) return false;
            i += 2;
            return true;
        }
        const auto c = static_cast<unsigned char>(p_[i]);
        if (c >= 0x80 || std::string_view("^$.|?*+()[]{}").find(p_[i]) != std::string_view::npos) return false;
        literal(c, set);
        ++i;
        return true;
    }

private:
    // "\p{L}" at `i`, any letter: the ASCII letters, and past ASCII only the
    // engine can tell; `i` is left past it.
    bool letters(std::size_t& i, Set& set) const {
        if (i + 1 >= p_.size() || p_[i + 1] != 'p' || p_.substr(i, 5) != "\\p{L}") return false;
        range(set.ascii, 'a', 'z');
        range(set.ascii, 'A', 'Z');
        set.beyond = ClassRun::Beyond::Ask;
        i += 5;
        return true;
    }
    // A literal ASCII character, both cases where case is ignored. The
    // other cases of k and s (the Kelvin sign, the long s) lie past ASCII.
    void literal(unsigned char c, Set& set) const {
        set.ascii.set(c);
        if (caseless_ && std::isalpha(c)) {
            set.ascii.set(static_cast<unsigned char>(std::tolower(c))).set(static_cast<unsigned char>(std::toupper(c)));
            const int lower = std::tolower(c);
            if (lower == 'k' || lower == 's') set.beyond = ClassRun::Beyond::Ask;
        }
    }
    static void range(std::bitset<128>& b, unsigned from, unsigned to) {
        for (unsigned c = from; c <= to; ++c) b.set(c);
    }
    // The ASCII part of \d, \w and \s; past ASCII only the engine can tell.
    static bool class_escape(char e, Set& set) {
        std::bitset<128> b;
        switch (e) {
            case 'd': case 'D':
                range(b, '0', '9');
                break;
            case 'w': case 'W':
                range(b, '0', '9');
                range(b, 'a', 'z');
                range(b, 'A', 'Z');
                b.set('_');
                break;
            case 's': case 'S':
                range(b, '\t', '\r');
                b.set(' ');
                break;
            default:
                return false;
        }
        if (std::isupper(static_cast<unsigned char>(e))) b.flip();
        set.ascii |= b;
        set.beyond = ClassRun::Beyond::Ask;
        return true;
    }
    // An escape outside a class or inside one: a class escape, a control
    // character, or punctuation standing for itself.
    bool escape(char e, Set& set) const {
        switch (e) {
            case 'n': set.ascii.set('\n'); return true;
            case 't': set.ascii.set('\t'); return true;
            case 'r': set.ascii.set('\r'); return true;
            case 'f': set.ascii.set('\f'); return true;
            default: break;
        }
        if (class_escape(e, set)) return true;
        const auto c = static_cast<unsigned char>(e);
        if (std::isalnum(c) || c >= 0x80 || c < 0x20) return false;
        literal(c, set);
        return true;
    }
    // A class from its "[" at `i`; `i` is left past its "]".
    bool class_set(std::size_t& i, Set& out) const {
        std::size_t j = i + 1;
        const bool negated = j < p_.size() && p_[j] == '^';
        if (negated) ++j;
        Set set;
        bool first = true;
        int previous = -1;  // the last literal character, which may start a range
        for (; j < p_.size(); ++j) {
            const char c = p_[j];
            if (c == ']' && !first) {
                if (negated) {
                    set.ascii.flip();
                    if (set.beyond == ClassRun::Beyond::None) set.beyond = ClassRun::Beyond::All;
                }
                out = set;
                i = j + 1;
                return true;
            }
            first = false;
            if (c == '[') return false;  // POSIX names and the like
            const auto u = static_cast<unsigned char>(c);
            if (u >= 0x80) return false;
            if (c == '-' && j + 1 < p_.size() && p_[j + 1] != ']') {
                // A range needs a literal before it; "-" first is literal.
                if (previous < 0) {
                    if (j != i + 1 + (negated ? 1 : 0)) return false;
                    literal(u, set);
                    previous = u;
                    continue;
                }
                int to = static_cast<unsigned char>(p_[j + 1]);
                if (p_[j + 1] == '\\') {
                    if (j + 2 >= p_.size()) return false;
                    to = static_cast<unsigned char>(p_[j + 2]);
                    if (std::isalnum(to) || to >= 0x80 || to < 0x20) return false;
                    ++j;
                } else if (to >= 0x80 || p_[j + 1] == '[') {
                    return false;
                }
                if (to < previous) return false;
                for (int k = previous; k <= to; ++k) literal(static_cast<unsigned char>(k), set);
                ++j;
                previous = -1;
                continue;
            }
            if (std::size_t at = j; c == '\\' && letters(at, set)) {
                // Like a class escape, it cannot start or end a range.
                if (at + 1 < p_.size() && p_[at] == '-' && p_[at + 1] != ']') return false;
                j = at - 1;
                previous = -1;
                continue;
            }
            if (c == '\\') {
                if (j + 1 >= p_.size()) return false;
                const char e = p_[j + 1];
                // A class escape cannot start or end a range: give up
                // rather than read one.
                if (class_escape(e, set)) {
                    if (j + 2 < p_.size() && p_[j + 2] == '-' && j + 3 < p_.size() && p_[j + 3] != ']') return false;
                    previous = -1;
                } else {
                    Set one;
                    if (!escape(e, one)) return false;
                    set.ascii |= one.ascii;
                    if (one.beyond != ClassRun::Beyond::None) set.beyond = one.beyond;
                    previous = static_cast<int>(one.ascii._Find_first());
                }
                ++j;
                continue;
            }
            literal(u, set);
            previous = u;
        }
        return false;
    }

    std::string_view p_;
    bool caseless_;
};

}  // namespace

namespace {

// ASCII letters, digits and "_".
constexpr std::array<bool, 128> kWordBytes = [] {
    std::array<bool, 128> table{};
    for (unsigned c = 0; c < 128; ++c)
        table[c] = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    return table;
}();

}  // namespace

namespace {

// Whether a piece of a pattern that closes every group it opens has a "|"
// outside its groups (or cannot be read).
bool alternative_at_top(std::string_view piece) {
    int depth = 0;
    for (std::size_t i = 0; i < piece.size(); ++i) {
        const char c = piece[i];
        if (c == '\\') {
            ++i;
        } else if (c == '[') {
            if (!skip_class(piece, i)) return true;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            if (--depth < 0) return true;
        } else if (c == '|' && depth == 0) {
            return true;
        }
    }
    return depth != 0;
}

}  // namespace

std::uint64_t WordList::hash(std::string_view word, bool lower) {
    std::uint64_t h = 0xcbf29ce484222325u;
    for (const char c : word) {
        auto b = static_cast<unsigned char>(c);
        if (lower && b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b + ('a' - 'A'));
        h = (h ^ b) * 0x100000001b3u;
    }
    return h;
}

std::optional<WordList> word_list_of(std::string_view pattern, bool caseless) {
    std::size_t i = pattern.starts_with("(?m)") ? 4 : 0;
    if (pattern.substr(i, 2) == "\\b") i += 2;
    if (pattern.substr(i, 1) != "(") return std::nullopt;
    i += pattern.substr(i, 3) == "(?:" ? 3 : 1;
    WordList list;
    list.caseless = caseless;
    auto word_char = [](char c) { return static_cast<unsigned char>(c) < 0x80 && kWordBytes[static_cast<unsigned char>(c)]; };
    for (;;) {
        const std::size_t start = i;
        while (i < pattern.size() && word_char(pattern[i])) ++i;
        if (i == start || i >= pattern.size()) return std::nullopt;
        list.longest = std::max(list.longest, i - start);
        list.hashes.push_back(WordList::hash(pattern.substr(start, i - start), caseless));
        if (pattern[i] == ')') break;
        if (pattern[i] != '|') return std::nullopt;
        ++i;
    }
    // After the group, a word boundary or white space (whatever follows it,
    // but for another alternative), or a look-ahead for what can only
    // follow a word: white space, a few ASCII signs or a line's end. Either
    // way the word is the whole run of word characters.
    const std::string_view end = pattern.substr(i);
    auto then = [&](std::string_view lead) {
        if (!end.starts_with(lead)) return false;
        const std::string_view rest = end.substr(lead.size());
        // "\s" must take a character: not "\s*", "\s?" or "\s{0,}".
        if (lead.ends_with("\\s") && !rest.empty() && (rest[0] == '*' || rest[0] == '?' || rest[0] == '{'))
            return false;
        return !alternative_at_top(rest);
    };
    if (!then(")\\b") && !then(")(\\s+)") && !then(")(\\s)") && !then(")\\s") && end != ")(?=[\\s;&|)]|$)")
        return std::nullopt;
    std::sort(list.hashes.begin(), list.hashes.end());
    return list;
}

bool WordList::may_match(std::string_view text, std::size_t at) const {
    std::size_t end = at;
    while (end < text.size()) {
        const auto b = static_cast<unsigned char>(text[end]);
        if (b >= 0x80) return true;  // only the engine knows a word character past ASCII
        if (!kWordBytes[b]) break;
        // A run longer than every word is none of them: a long run is not
        // read to its end at every position.
        if (++end - at > longest) return false;
    }
    if (end == at) return false;
    return std::binary_search(hashes.begin(), hashes.end(), hash(text.substr(at, end - at), caseless));
}

std::optional<NameThen> name_then_of(std::string_view pattern) {
    if (pattern.starts_with("(?m)")) pattern.remove_prefix(4);
    // Names of one word character and any more (each of these takes
    // exactly the ASCII word characters, and more past ASCII).
    static constexpr std::string_view kNames[] = {"[A-Za-z_]\\w*", "[a-zA-Z_]\\w*", "[A-Za-z_][\\w]*",
                                                  "[a-zA-Z_][\\w]*", "\\b\\w+", "\\w+", "[\\w]+",
                                                  "[\\p{L}_$][\\w$]*"};
    // The first four begin with a letter or "_"; "\b" needs the byte
    // before; the last also takes "$" (and letters past ASCII first, which
    // the engine tells).
    constexpr std::size_t kLetterFirst = 4, kBoundary = 4, kDollar = 7;
    // What follows, after white space: the characters it can begin with.
    static constexpr std::pair<std::string_view, std::string_view> kThen[] = {
        {"(?=\\s*\\()", "("},
        {"(?=\\s*(<[\\w:, ]*>)?\\s*\\()", "(<"},
        {"(?=\\s*(<[\\w<>?, .]{0,512}>)?\\s*\\()", "(<"},
        {"(\\s*)(\\+?=)", "+="},
        {"(\\s*)(:)(?!:)", ":"},
    };
    for (std::size_t n = 0; n < std::size(kNames); ++n)
        for (const bool grouped : {false, true}) {
            const std::string_view name = kNames[n];
            std::string_view rest = pattern;
            if (grouped && !rest.starts_with("(")) continue;
            if (grouped) rest.remove_prefix(1);
            if (!rest.starts_with(name)) continue;
            rest.remove_prefix(name.size());
            // Possessive or not, the run is the same: nothing it gives back
            // could begin what follows.
            if (rest.starts_with("+")) rest.remove_prefix(1);
            if (grouped) {
                if (!rest.starts_with(")")) continue;
                rest.remove_prefix(1);
            }
            for (const auto& [then, bytes] : kThen)
                if (rest == then) {
                    NameThen out;
                    for (const char c : bytes) out.then.set(static_cast<unsigned char>(c));
                    out.dollar = n == kDollar;
                    out.lookahead_only = !grouped && n != kBoundary && !out.dollar && then == kThen[0].first;
                    out.letter_first = n < kLetterFirst;
                    return out;
                }
        }
    return std::nullopt;
}

bool NameThen::may_match(std::string_view text, std::size_t at) const {
    std::size_t end = at;
    for (; end < text.size(); ++end) {
        const auto b = static_cast<unsigned char>(text[end]);
        if (b >= 0x80) return true;  // past ASCII only the engine knows word characters
        if (!kWordBytes[b] && !(dollar && b == '$')) break;
    }
    if (end == at) return false;  // a name takes at least one word character
    for (; end < text.size(); ++end) {
        const auto b = static_cast<unsigned char>(text[end]);
        if (b >= 0x80) return true;  // (nor white space)
        if (b != ' ' && (b < '\t' || b > '\r')) break;
    }
    return end < text.size() && then.test(static_cast<unsigned char>(text[end]));
}

int NameThen::match(std::string_view text, std::size_t at) const {
    if (at >= text.size()) return kNoMatch;
    const auto first = static_cast<unsigned char>(text[at]);
    if (first >= 0x80) return kAsk;
    if (!kWordBytes[first] || (letter_first && first >= '0' && first <= '9')) return kNoMatch;
    std::size_t end = at + 1;
    for (; end < text.size(); ++end) {
        const auto b = static_cast<unsigned char>(text[end]);
        if (b >= 0x80) return kAsk;
        if (!kWordBytes[b]) break;
    }
    std::size_t next = end;
    for (; next < text.size(); ++next) {
        const auto b = static_cast<unsigned char>(text[next]);
        if (b >= 0x80) return kAsk;
        if (b != ' ' && (b < '\t' || b > '\r')) break;
    }
    if (next >= text.size() || !then.test(static_cast<unsigned char>(text[next]))) return kNoMatch;
    return static_cast<int>(end);
}

std::optional<ClassRun> class_run_of(std::string_view pattern, bool caseless) {
    return ClassReader(pattern, caseless).read();
}

ClassRun::ClassRun(const std::bitset<128>& ascii, Beyond beyond, bool run) : repeated(run) {
    // (Made for every item of every sequence a text tries: filled in runs.)
    advance.fill(0);
    for (std::size_t b = ascii._Find_first(); b < 0x80; b = ascii._Find_next(b)) advance[b] = 1;
    // A byte inside a character (never a start in valid text) is left to
    // the engine's own rules.
    std::fill(advance.begin() + 0x80, advance.begin() + 0xC0, kAskByte);
    if (beyond == Beyond::All) {
        std::fill(advance.begin() + 0xC0, advance.begin() + 0xE0, std::uint8_t{2});
        std::fill(advance.begin() + 0xE0, advance.begin() + 0xF0, std::uint8_t{3});
        std::fill(advance.begin() + 0xF0, advance.end(), std::uint8_t{4});
    } else if (beyond == Beyond::Ask) {
        std::fill(advance.begin() + 0xC0, advance.end(), kAskByte);
    }
}

namespace {

constexpr bool is_word_byte(unsigned char b) {
    return (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b == '_';
}

// Reads a pattern into a Sequence (see sequence_of); gives up on anything
// else.
class SequenceReader {
public:
    SequenceReader(std::string_view pattern, bool caseless, bool dot_all)
        : p_(pattern), caseless_(caseless), dot_all_(dot_all), classes_(pattern, caseless) {}

    std::optional<Sequence> read() {
        out_.tables.reserve(kTables);
        std::size_t i = 0;
        if (p_.starts_with("(?m)")) {
            multiline_ = true;
            i = 4;
        }
        if (const auto rows = spread_alternatives(p_.substr(i))) {
            // One row per word of a group of words: each numbers its groups
            // as the pattern does.
            std::size_t groups = 0;
            for (const std::string& text : *rows) {
                use(text);
                out_.groups = 0;
                std::size_t at = 0;
                if (!add_row(at) || at != text.size()) return std::nullopt;
                groups = std::max(groups, out_.groups);
            }
            out_.groups = groups;
        } else {
            for (;;) {
                if (!add_row(i)) return std::nullopt;
                if (i >= p_.size()) break;
                ++i;  // the "|"
            }
        }
        if (out_.tables.size() > 0xFFFF || !out_.index()) return std::nullopt;
        return std::move(out_);
    }

private:
    using Item = Sequence::Item;
    using Kind = Item::Kind;
    using Table = std::array<std::uint8_t, 256>;

    void use(std::string_view text) {
        p_ = text;
        classes_ = ClassReader(text, caseless_);
    }

    // Reads one alternative from `i` (left at its "|" or the end).
    bool add_row(std::size_t& i) {
        std::vector<Item> items;
        items.reserve(kRowItems);
        if (!row(i, 0, items)) return false;
        if (!settle_lazy(items) || !deterministic(items) || !fold_groups(items)) return false;
        out_.alternatives.push_back(items);
        return true;
    }

    // A pattern without alternatives at its top level but with plain
    // groups of alternatives ("(if|else)\b", "(<<=|>>=|[-+])",
    // "(int|u?int(8|16)_t)\b"): each group's alternatives are tried in
    // order, each with what follows, so the pattern matches as the
    // alternatives of the whole pattern, one per alternative of each group,
    // would. Those patterns' texts (groups still numbered as in the
    // pattern), or nothing for any other pattern.
    static std::optional<std::vector<std::string>> spread_alternatives(std::string_view body) {
        std::vector<std::string> rows;
        if (spread_into(body, rows, 0) <= 0) return std::nullopt;
        return rows;
    }

    // The rows of `text` appended to `rows`: 1 where it had a group of
    // alternatives, 0 where it had none (itself appended), -1 where it
    // cannot be spread.
    static int spread_into(std::string_view text, std::vector<std::string>& rows, int depth) {
        constexpr std::size_t kMostRows = 64;
        constexpr int kDeepest = 8;
        std::size_t from = 0, close = 0;
        std::vector<std::string_view> pieces;
        const int found = alternatives_group(text, from, close, pieces);
        if (found <= 0) {
            // (A pattern with no group of alternatives is not copied.)
            if (found == 0 && depth > 0) {
                if (rows.size() >= kMostRows) return -1;
                rows.emplace_back(text);
            }
            return found;
        }
        if (depth >= kDeepest) return -1;
        for (const std::string_view piece : pieces) {
            std::string row(text.substr(0, from));
            row += piece;
            row += text.substr(close);
            if (spread_into(row, rows, depth + 1) < 0) return -1;
        }
        return 1;
    }

    // Whether a piece of a pattern opens a group that may capture.
    static bool opens_group(std::string_view piece) {
        for (std::size_t k = 0; k < piece.size(); ++k) {
            if (piece[k] == '\\') {
                ++k;
            } else if (piece[k] == '[') {
                if (!skip_class(piece, k)) return true;
            } else if (piece[k] == '(' && piece.substr(k, 3) != "(?:") {
                return true;
            }
        }
        return false;
    }

    // The group of `text` that opens first among those that hold
    // alternatives of their own, at any depth: where its inside begins and where it closes, and its
    // alternatives. 1 where found, 0 where `text` has none (nor
    // alternatives at its top level), -1 where it cannot be spread (a
    // look-around, option or quantifier on it, groups inside whose numbers
    // would change, a "|" at the top level).
    static int alternatives_group(std::string_view text, std::size_t& from, std::size_t& close,
                                  std::vector<std::string_view>& pieces) {
        struct Open {
            std::size_t from;  // where its inside begins
            bool plain;        // capturing or "(?:"
            std::size_t bar;   // its first "|" of its own, or npos
        };
        constexpr std::size_t kNone = std::string_view::npos;
        std::vector<Open> open;
        bool found = false;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            if (c == '\\') {
                ++i;
            } else if (c == '[') {
                if (!skip_class(text, i)) return -1;
            } else if (c == '|') {
                if (open.empty()) return -1;  // alternatives at the top level: read as they are
                if (open.back().bar == kNone) open.back().bar = i;
            } else if (c == '(') {
                const bool non_capturing = text.substr(i, 3) == "(?:";
                const bool plain = non_capturing || (i + 1 < text.size() && text[i + 1] != '?' && text[i + 1] != '*');
                open.push_back({i + (non_capturing ? 3 : 1), plain, kNone});
            } else if (c == ')') {
                if (open.empty()) return -1;
                const Open group = open.back();
                open.pop_back();
                // The group that opens first is spread first: the rows
                // then come in the order the engine tries them.
                if (group.bar == kNone || (found && group.from > from)) continue;
                if (!group.plain) return -1;
                for (const Open& outer : open)
                    if (!outer.plain) return -1;
                if (i + 1 < text.size() && std::string_view("?*+{").find(text[i + 1]) != std::string_view::npos)
                    return -1;
                // Its alternatives, split at its own "|".
                const std::string_view inside = text.substr(group.from, i - group.from);
                pieces.clear();
                int inner = 0;
                std::size_t piece = 0;
                for (std::size_t k = 0; k <= inside.size(); ++k) {
                    if (k < inside.size()) {
                        const char d = inside[k];
                        if (d == '\\') {
                            ++k;
                            continue;
                        }
                        if (d == '[') {
                            if (!skip_class(inside, k)) return -1;
                            continue;
                        }
                        if (d == '(') ++inner;
                        if (d == ')') --inner;
                        if (d != '|' || inner != 0) continue;
                    }
                    pieces.push_back(inside.substr(piece, std::min(k, inside.size()) - piece));
                    piece = k + 1;
                }
                if (piece != inside.size() + 1) return -1;  // a lone "\\" at its end
                // Groups inside the alternatives keep their numbers only in
                // one alternative, with no group after them.
                const auto grouped = std::count_if(pieces.begin(), pieces.end(), opens_group);
                if (grouped > 1 || (grouped == 1 && opens_group(text.substr(i)))) return -1;
                from = group.from;
                close = i;
                found = true;
            }
        }
        return found ? 1 : 0;
    }

    // Whether a class may take the byte (or leaves it to the engine).
    static bool takes(const Table& t, unsigned char b) { return t[b] != 0; }
    // Whether a class takes the byte without asking the engine.
    static bool consumes(const Table& t, unsigned char b) { return t[b] != 0 && t[b] != ClassRun::kAskByte; }

    // Items up to a "|" or ")" at this depth, or the end.
    bool row(std::size_t& i, int depth, std::vector<Item>& items) {
        while (i < p_.size()) {
            const char c = p_[i];
            if (c == '|') return depth == 0;  // alternatives only at the top level
            if (c == ')') return depth > 0;
            if (c == '(') {
                bool capture = true;
                if (p_.substr(i, 3) == "(?:") {
                    capture = false;
                    i += 3;
                } else if (i + 1 < p_.size() && (p_[i + 1] == '?' || p_[i + 1] == '*')) {
                    return false;  // lookaround, options, named groups, verbs
                } else {
                    ++i;
                }
                std::uint16_t group = 0;
                if (capture) {
                    if (out_.groups >= Sequence::kMaxGroups) return false;
                    group = static_cast<std::uint16_t>(++out_.groups);
                    items.push_back({Kind::Open, 0, group, 0, 0});
                }
                if (!row(i, depth + 1, items) || i >= p_.size() || p_[i] != ')') return false;
                ++i;
                if (quantifier_at(i)) return false;
                if (capture) items.push_back({Kind::Close, 0, group, 0, 0});
                continue;
            }
            if (c == '^' || c == '$') {
                // Multiline only; elsewhere they mean the text's ends.
                if (!multiline_) return false;
                items.push_back({c == '^' ? Kind::LineStart : Kind::LineEnd, 0, 0, 0, 0});
                ++i;
                if (quantifier_at(i)) return false;
                continue;
            }
            if (p_.substr(i, 2) == "\\A") {
                items.push_back({Kind::TextStart, 0, 0, 0, 0});
                i += 2;
                if (quantifier_at(i)) return false;
                continue;
            }
            if (p_.substr(i, 2) == "\\b") {
                items.push_back({Kind::Boundary, 0, 0, 0, 0});
                i += 2;
                if (quantifier_at(i)) return false;
                continue;
            }
            ClassReader::Set set;
            const bool dot = c == '.';
            if (dot) {
                set.ascii.set();
                if (!dot_all_) set.ascii.reset('\n');
                set.beyond = ClassRun::Beyond::All;
                ++i;
            } else if (!classes_.atom(i, set)) {
                return false;
            }
            Item item{Kind::Class, 0, 0, 1, 1};
            const std::size_t lazy = lazy_.size();
            if (!quantifier(i, item)) return false;
            // Items of one class share its table (the words of a group of
            // words repeat their letters); a lazy item's table is its own,
            // to be changed.
            std::size_t at = out_.tables.size();
            // One character, or both cases of a letter, found by the
            // character; other classes among the others.
            const std::size_t first = set.ascii._Find_first();
            // (Only whether it holds one or two characters matters.)
            const std::size_t second = set.ascii._Find_next(first);
            const std::size_t count = first >= 128 ? 0 : second >= 128 ? 1 : set.ascii._Find_next(second) >= 128 ? 2 : 3;
            const bool letter = !dot && set.beyond == ClassRun::Beyond::None && first < 0x80 &&
                                (count == 1 || (count == 2 && std::isupper(static_cast<unsigned char>(first)) &&
                                                set.ascii.test(first + ('a' - 'A'))));
            std::uint16_t* slot = letter ? &(count == 1 ? single_ : pair_)[first] : nullptr;
            if (lazy_.size() == lazy) {
                if (slot) {
                    if (*slot != kNoTable) at = *slot;
                } else {
                    for (const Known& known : known_)
                        if (known.ascii == set.ascii && known.beyond == set.beyond && known.dot == dot) at = known.table;
                }
            }
            if (at == out_.tables.size()) {
                Table table = ClassRun(set.ascii, set.beyond, false).advance;
                // A carriage return ends a line where the engine's newlines
                // include it: it decides.
                if (dot && !dot_all_) table['\r'] = ClassRun::kAskByte;
                out_.tables.push_back(table);
                if (lazy_.size() == lazy) {
                    if (slot)
                        *slot = static_cast<std::uint16_t>(std::min<std::size_t>(at, kNoTable));
                    else
                        known_.push_back({set.ascii, set.beyond, dot, at});
                }
            }
            item.table = static_cast<std::uint16_t>(std::min<std::size_t>(at, 0xFFFF));
            items.push_back(item);
        }
        return depth == 0;
    }

    bool quantifier_at(std::size_t i) const {
        return i < p_.size() && (p_[i] == '?' || p_[i] == '*' || p_[i] == '+' || p_[i] == '{');
    }

    // Reads a quantifier after an item, if any; false for forms not read
    // (possessive ones, "{" that is no quantifier). A lazy one is noted in
    // `lazy_` for settle_lazy.
    bool quantifier(std::size_t& i, Item& item) {
        constexpr std::uint32_t kMany = 0xFFFFFFFF;
        if (i >= p_.size()) return true;
        const char c = p_[i];
        if (c == '?') {
            item.min = 0;
            item.max = 1;
            ++i;
        } else if (c == '*') {
            item.min = 0;
            item.max = kMany;
            ++i;
        } else if (c == '+') {
            item.min = 1;
            item.max = kMany;
            ++i;
        } else if (c == '{') {
            std::size_t j = i + 1;
            auto number = [&](std::uint32_t& v) {
                const std::size_t from = j;
                v = 0;
                while (j < p_.size() && p_[j] >= '0' && p_[j] <= '9' && j - from < 6)
                    v = v * 10 + static_cast<std::uint32_t>(p_[j++] - '0');
                return j > from;
            };
            std::uint32_t lo = 0, hi = 0;
            if (!number(lo)) return false;
            if (j < p_.size() && p_[j] == ',') {
                ++j;
                if (j < p_.size() && p_[j] == '}')
                    hi = kMany;
                else if (!number(hi))
                    return false;
            } else {
                hi = lo;
            }
            if (j >= p_.size() || p_[j] != '}' || hi < lo || hi == 0) return false;
            item.min = lo;
            item.max = hi;
            i = j + 1;
        } else {
            return true;
        }
        if (i < p_.size() && p_[i] == '+') return false;  // possessive
        if (i < p_.size() && p_[i] == '?') {
            ++i;
            if (item.min == item.max) return true;  // lazy or not, the same count
            lazy_.push_back(out_.tables.size());    // the table this item is about to get
        }
        return true;
    }

    // A lazy item is read only where the row ends with it and one more
    // item that takes one character, or a line end ("\".*?\"", "//.*?$"):
    // the first place that item can match ends the match, so the lazy item
    // is the greedy one that takes nothing that item takes.
    bool settle_lazy(std::vector<Item>& items) {
        bool ok = true;
        for (std::size_t table : lazy_) {
            std::size_t k = 0;
            while (k < items.size() && !(items[k].kind == Kind::Class && items[k].table == table)) ++k;
            if (k == items.size()) return false;
            std::size_t next = k + 1;
            while (next < items.size() && items[next].kind == Kind::Close) ++next;
            if (next >= items.size()) return false;
            Table& lazy = out_.tables[table];
            const Item& after = items[next];
            std::size_t rest = next + 1;
            while (rest < items.size() && items[rest].kind == Kind::Close) ++rest;
            if (rest != items.size()) return false;
            if (after.kind == Kind::LineEnd) {
                if (takes(lazy, '\n') && items[k].min > 0) return false;
                lazy['\n'] = 0;
            } else if (after.kind == Kind::Class && after.min == 1 && after.max == 1) {
                const Table& stop = out_.tables[after.table];
                for (std::size_t b = 0; b < 256; ++b) {
                    if (!takes(stop, static_cast<unsigned char>(b))) continue;
                    // Taken by both: with a minimum the lazy item could
                    // take it first.
                    if (takes(lazy, static_cast<unsigned char>(b)) && items[k].min > 0) ok = false;
                    lazy[b] = stop[b] == ClassRun::kAskByte ? ClassRun::kAskByte : 0;
                }
            } else {
                return false;
            }
        }
        lazy_.clear();
        return ok;
    }

    // Puts the groups' bounds on the items next to them: a group begins
    // before the first item inside it and ends after the last. False for a
    // group with no item inside.
    static bool fold_groups(std::vector<Item>& items) {
        std::vector<Item> folded;
        folded.reserve(items.size());
        std::uint16_t opening = 0;
        std::array<std::size_t, Sequence::kMaxGroups + 1> first{};  // folded items before each group
        for (const Item& item : items) {
            if (item.kind == Kind::Open) {
                opening = static_cast<std::uint16_t>(opening | (1u << item.group));
                first[item.group] = folded.size();
            } else if (item.kind == Kind::Close) {
                if (folded.size() == first[item.group] || (opening & (1u << item.group))) return false;
                folded.back().closes = static_cast<std::uint16_t>(folded.back().closes | (1u << item.group));
            } else {
                folded.push_back(item);
                folded.back().opens = opening;
                opening = 0;
            }
        }
        if (opening) return false;
        items = std::move(folded);
        return true;
    }

    // Whether taking all it can is right for every item whose count can
    // vary: nothing it takes can begin what follows it (over ASCII; past
    // ASCII, where it takes every character, what follows takes none), and
    // a word boundary or line end right after it cannot hold after a
    // shorter run either. A run that may be empty leaves the character
    // before it next to a boundary: "(\w+)(\s*)\b" matches "a" of "a +",
    // with no space, so such a run is left to the engine.
    bool deterministic(const std::vector<Item>& items) const {
        for (std::size_t k = 0; k < items.size(); ++k) {
            const Item& item = items[k];
            if (item.kind == Kind::LineStart && k != 0) return false;
            if (item.kind != Kind::Class || item.min == item.max) continue;
            const Table& mine = out_.tables[item.table];
            bool mine_beyond = false, mine_word = false, mine_other = false;
            for (std::size_t b = 0xC0; b < 0x100; ++b)
                if (consumes(mine, static_cast<unsigned char>(b))) mine_beyond = true;
            for (std::size_t b = 0; b < 0x80; ++b)
                if (mine[b] != 0) (is_word_byte(static_cast<unsigned char>(b)) ? mine_word : mine_other) = true;
            for (std::size_t j = k + 1; j < items.size(); ++j) {
                const Item& next = items[j];
                if (next.kind == Kind::Boundary) {
                    if (item.min == 0 || mine_beyond || (mine_word && mine_other)) return false;
                    continue;
                }
                if (next.kind == Kind::LineEnd) {
                    if (consumes(mine, '\n')) return false;
                    continue;
                }
                if (next.kind != Kind::Class) continue;
                const Table& theirs = out_.tables[next.table];
                for (std::size_t b = 0; b < 0x80; ++b)
                    if (consumes(mine, static_cast<unsigned char>(b)) && takes(theirs, static_cast<unsigned char>(b)))
                        return false;
                if (mine_beyond)
                    for (std::size_t b = 0xC0; b < 0x100; ++b)
                        if (takes(theirs, static_cast<unsigned char>(b))) return false;
                if (next.min > 0) break;
            }
        }
        return true;
    }

    // Room for the items of most rows and the tables of most patterns from
    // the start (read when a rule is first tried, so while a text waits).
    static constexpr std::size_t kRowItems = 16, kTables = 8;
    std::string_view p_;
    bool caseless_, dot_all_;
    bool multiline_ = false;
    ClassReader classes_;
    Sequence out_;
    std::vector<std::size_t> lazy_;  // tables of lazy items of the row being read
    // The tables made so far, by the class they were made from.
    struct Known {
        std::bitset<128> ascii;
        ClassRun::Beyond beyond;
        bool dot;
        std::size_t table;
    };
    std::vector<Known> known_;
    static constexpr std::uint16_t kNoTable = 0xFFFF;
    std::array<std::uint16_t, 128> single_ = filled(), pair_ = filled();  // by character
    static constexpr std::array<std::uint16_t, 128> filled() {
        std::array<std::uint16_t, 128> a{};
        a.fill(kNoTable);
        return a;
    }
};

}  // namespace

std::optional<Sequence> sequence_of(std::string_view pattern, bool caseless, bool dot_all) {
    return SequenceReader(pattern, caseless, dot_all).read();
}

std::optional<std::bitset<256>> Sequence::first_bytes() const {
    std::bitset<256> bytes;
    for (const Alternatives::Row alternative : alternatives) {
        bool consumed = false;
        for (const Item& item : alternative) {
            if (item.kind == Item::Kind::LineEnd) {
                bytes.set('\n').set('\r');
                continue;
            }
            if (item.kind != Item::Kind::Class) continue;
            const std::uint8_t* table = table_at[item.table];
            for (std::size_t b = 0; b < 256; ++b)
                if (table[b] != 0) bytes.set(b);
            if (item.min > 0) {
                consumed = true;
                break;
            }
        }
        if (!consumed) return std::nullopt;
    }
    return bytes;
}

const Sequence* SequenceSlot::read() const {
    once_.run([this] {
        if (!from_store_) {
            if (std::optional<Sequence> read = sequence_of(pattern_, caseless_, dot_all_))
                sequence_ = std::make_unique<const Sequence>(std::move(*read));
        } else if (!stored_.empty()) {
            sequence_ = std::make_unique<const Sequence>(detail::read_sequence(stored_, tables_));
        }
        state_.store(kRead, std::memory_order_release);
    });
    return sequence_.get();
}

bool Sequence::index() {
    table_at.clear();
    for (const Table& table : tables) table_at.push_back(table.data());
    bounds.clear();
    for (const Alternatives::Row alternative : alternatives) {
        if (alternative.size() > kMaxItems) return false;
        Bounds& b = bounds.emplace_back();
        b.first.fill(kNotInRow);
        b.last.fill(kNotInRow);
        for (std::size_t k = 0; k < alternative.size(); ++k) {
            for (unsigned bits = alternative[k].opens; bits; bits &= bits - 1)
                b.first[static_cast<std::size_t>(__builtin_ctz(bits))] = static_cast<std::uint8_t>(k);
            for (unsigned bits = alternative[k].closes; bits; bits &= bits - 1)
                b.last[static_cast<std::size_t>(__builtin_ctz(bits))] = static_cast<std::uint8_t>(k + 1);
        }
    }
    row_masks.clear();
    owned_row_mask_of = std::make_unique<Table>();
    Table& mask_of = *owned_row_mask_of;
    mask_of.fill(0);
    row_mask_of = mask_of.data();
    if (alternatives.size() < 2 || alternatives.size() > 64) return true;
    // (Read when a rule is first tried: rows of one first class, as the
    // rows of a group of words often are, are worked out together.)
    std::uint64_t anywhere = 0;
    std::vector<std::pair<std::uint16_t, std::uint64_t>> by_table;  // first class -> its rows
    for (std::size_t r = 0; r < alternatives.size(); ++r) {
        const Alternatives::Row alternative = alternatives[r];
        const std::uint64_t bit = std::uint64_t{1} << r;
        if (alternative.empty() || alternative.front().kind != Item::Kind::Class || alternative.front().min == 0) {
            anywhere |= bit;
            continue;
        }
        const std::uint16_t table = alternative.front().table;
        auto known = std::find_if(by_table.begin(), by_table.end(), [&](const auto& t) { return t.first == table; });
        if (known == by_table.end())
            by_table.emplace_back(table, bit);
        else
            known->second |= bit;
    }
    std::array<std::uint64_t, 256> rows;
    rows.fill(anywhere);
    for (const auto& [table, bits] : by_table) {
        const auto& t = tables[table];
        for (std::size_t byte = 0; byte < 256; ++byte)
            if (t[byte] != 0) rows[byte] |= bits;
    }
    for (std::size_t byte = 0; byte < 256; ++byte) {
        std::size_t k = 0;
        if (byte > 0 && row_masks[mask_of[byte - 1]] == rows[byte]) {
            k = mask_of[byte - 1];  // neighbouring bytes mostly share their rows
        } else {
            k = static_cast<std::size_t>(std::find(row_masks.begin(), row_masks.end(), rows[byte]) - row_masks.begin());
            if (k == row_masks.size()) row_masks.push_back(rows[byte]);
        }
        if (k > 0xFF) {
            // Too many kinds of bytes: every alternative is looked at.
            row_masks.clear();
            return true;
        }
        mask_of[byte] = static_cast<std::uint8_t>(k);
    }
    return true;
}

namespace {

// Whether the zero-width item holds at `pos`: 1, 0, or -1 where only the
// engine can tell.
int holds_at(Sequence::Item::Kind kind, std::string_view text, std::size_t pos) {
    const std::size_t size = text.size();
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    switch (kind) {
        case Sequence::Item::Kind::Boundary: {
            const unsigned char before = pos > 0 ? byte(pos - 1) : ' ';
            const unsigned char after = pos < size ? byte(pos) : ' ';
            if (before >= 0x80 || after >= 0x80) return -1;
            return is_word_byte(before) != is_word_byte(after);
        }
        case Sequence::Item::Kind::LineStart:
            // Not after a line feed that ends the text.
            if (pos > 0 && byte(pos - 1) == '\r') return -1;
            return pos == 0 || (byte(pos - 1) == '\n' && pos < size);
        case Sequence::Item::Kind::LineEnd:
            if (pos < size && byte(pos) == '\r') return -1;
            return pos == size || byte(pos) == '\n';
        case Sequence::Item::Kind::TextStart:
            return pos == 0;
        default:
            return 1;
    }
}

// One alternative of a sequence at `at`: where its match ends, kNoMatch or
// kAsk; `ends[k]` is where item k begins (and item k - 1 ends).
[[gnu::always_inline]] inline int match_row(const Sequence& sequence, Sequence::Alternatives::Row alternative,
                                            std::string_view text, std::size_t at, std::size_t* ends) {
    using Item = Sequence::Item;
    const std::size_t size = text.size();
    std::size_t pos = at;
    ends[0] = at;
    std::size_t k = 0;
    for (const Item& item : alternative) {
        if (item.kind == Item::Kind::Class) [[likely]] {
            const std::uint8_t* table = sequence.table_at[item.table];
            if (item.max == 1) {
                // One character or none: most items. (One byte on a
                // branch, as in runs: the next item's read need not wait.)
                const std::uint8_t taken = pos < size ? table[static_cast<unsigned char>(text[pos])] : 0;
                if (taken == 1) {
                    ++pos;
                } else if (taken == 0) {
                    if (item.min != 0) return Sequence::kNoMatch;
                } else if (taken == ClassRun::kAskByte) {
                    return Sequence::kAsk;
                } else {
                    pos = std::min(pos + taken, size);
                }
            } else {
                std::uint32_t count = 0;
                while (count < item.max && pos < size) {
                    const std::uint8_t taken = table[static_cast<unsigned char>(text[pos])];
                    ++count;
                    // (As in ClassRun::match: one byte on a branch.)
                    if (taken == 1) {
                        ++pos;
                        continue;
                    }
                    if (taken == ClassRun::kAskByte) return Sequence::kAsk;
                    if (taken == 0) {
                        --count;
                        break;
                    }
                    pos = std::min(pos + taken, size);
                }
                if (count < item.min) return Sequence::kNoMatch;
            }
        } else {
            const int holds = holds_at(item.kind, text, pos);
            if (holds < 0) return Sequence::kAsk;
            if (holds == 0) return Sequence::kNoMatch;
        }
        ends[++k] = pos;
    }
    return static_cast<int>(pos);
}

}  // namespace

int Sequence::match(std::string_view text, std::size_t at, std::size_t* offsets) const {
    const std::size_t size = text.size();
    std::array<std::size_t, kMaxItems + 1> ends;
    int end = kNoMatch;
    std::size_t row = 0;
    if (!row_masks.empty() && at < size) {
        for (std::uint64_t rows = row_masks[row_mask_of[static_cast<unsigned char>(text[at])]]; rows;
             rows &= rows - 1) {
            row = static_cast<std::size_t>(__builtin_ctzll(rows));
            end = match_row(*this, alternatives[row], text, at, ends.data());
            if (end != kNoMatch) break;
        }
    } else {
        for (; row < alternatives.size(); ++row) {
            // An alternative whose first item does not take the first byte
            // is passed over at once.
            const Alternatives::Row alternative = alternatives[row];
            if (!alternative.empty() && alternative.front().kind == Item::Kind::Class && alternative.front().min > 0 &&
                (at >= size || table_at[alternative.front().table][static_cast<unsigned char>(text[at])] == 0))
                continue;
            end = match_row(*this, alternative, text, at, ends.data());
            if (end != kNoMatch) break;
        }
    }
    if (end < 0) return end;
    offsets[0] = at;
    offsets[1] = static_cast<std::size_t>(end);
    const Bounds& b = bounds[row];
    for (std::size_t g = 1; g <= groups; ++g) {
        const std::uint8_t first = b.first[g];
        offsets[2 * g] = first == kNotInRow ? Util::Match::npos : ends[first];
        offsets[2 * g + 1] = first == kNotInRow ? Util::Match::npos : ends[b.last[g]];
    }
    return end;
}

namespace {

// Reads literals through plain groups (see spaced_literals).
class LiteralReader {
public:
    explicit LiteralReader(std::string_view pattern) : p_(pattern) {}

    bool top_level_alternative() const {
        int depth = 0;
        for (std::size_t k = i; k < p_.size(); ++k) {
            const char c = p_[k];
            if (c == '\\') {
                ++k;
            } else if (c == '[') {
                // (Bars and brackets in a class are not structure.)
                std::size_t j = k + 1;
                if (j < p_.size() && p_[j] == '^') ++j;
                if (j < p_.size() && p_[j] == ']') ++j;
                for (; j < p_.size() && p_[j] != ']'; ++j) {
                    if (p_[j] == '\\')
                        ++j;
                    else if (p_[j] == '[')
                        return true;  // not read: assume the worst
                }
                k = j;
            } else if (c == '(') {
                ++depth;
            } else if (c == ')') {
                --depth;
            } else if (c == '|' && depth == 0) {
                return true;
            }
        }
        return false;
    }

    // Characters that every match has here, in order.
    std::string literal() {
        std::string out;
        while (i < p_.size()) {
            const char c = p_[i];
            if (c == '(' && plain_group()) {
                ++open_;
                ++i;
                continue;
            }
            if (c == ')' && open_ > 0 && !quantified(i + 1)) {
                --open_;
                ++i;
                continue;
            }
            char ch = c;
            std::size_t next = i + 1;
            if (c == '\\') {
                if (next >= p_.size()) break;
                ch = p_[next++];
                if (std::isalnum(static_cast<unsigned char>(ch)) || static_cast<unsigned char>(ch) >= 0x80) break;
            } else if (!std::isalnum(static_cast<unsigned char>(c)) &&
                       std::string_view("<>/!\"'=:;,@%&~`_-#").find(c) == std::string_view::npos) {
                break;
            }
            if (quantified(next) || std::isspace(static_cast<unsigned char>(ch))) break;
            out += ch;
            i = next;
        }
        return out;
    }

    // Past the ends of plain groups opened since the first literal.
    void close_groups() {
        while (i < p_.size() && p_[i] == ')' && open_ > 0 && !quantified(i + 1)) {
            --open_;
            ++i;
        }
    }

    // Past an item of a class that may match nothing, at most `most`
    // times ("[rRuUbB]{0,2}", "[uU]?"), alone in a plain group or not, if
    // that comes next: the class's text, and how many times at most.
    std::optional<std::pair<std::string_view, std::uint8_t>> optional_class(std::uint8_t most_allowed) {
        std::size_t k = i;
        const bool grouped = k + 1 < p_.size() && p_[k] == '(' && p_[k + 1] != '?';
        if (grouped) ++k;
        if (k >= p_.size() || p_[k] != '[') return std::nullopt;
        const std::size_t start = k;
        if (!skip_class(p_, k)) return std::nullopt;
        const std::string_view cls = p_.substr(start, k + 1 - start);
        ++k;
        std::size_t most = 0;
        if (k < p_.size() && p_[k] == '?') {
            most = 1;
            ++k;
        } else if (p_.substr(k).starts_with("{0,")) {
            k += 3;
            const std::size_t digits = k;
            while (k < p_.size() && std::isdigit(static_cast<unsigned char>(p_[k])) && most <= most_allowed)
                most = 10 * most + static_cast<std::size_t>(p_[k++] - '0');
            if (k == digits || k >= p_.size() || p_[k] != '}') return std::nullopt;
            ++k;
        }
        // (Lazy or possessive, or quantified again: not read.)
        if (most == 0 || most > most_allowed || quantified(k)) return std::nullopt;
        if (grouped) {
            if (k >= p_.size() || p_[k] != ')' || quantified(k + 1)) return std::nullopt;
            ++k;
        }
        i = k;
        return std::pair{cls, static_cast<std::uint8_t>(most)};
    }

    // Past a line start ("^"), if that comes next: it takes no text.
    bool line_start() {
        if (!p_.substr(i).starts_with("^") || quantified(i + 1)) return false;
        ++i;
        return true;
    }

    // Past "\s*" (or "(\s*)"), or the same of white space but line feeds
    // ("[^\S\n]*"), if that comes next.
    bool optional_space() {
        for (std::string_view form : {std::string_view("(\\s*)"), std::string_view("\\s*"),
                                      std::string_view("([^\\S\\n]*)"), std::string_view("[^\\S\\n]*")}) {
            if (p_.substr(i).starts_with(form) && !quantified(i + form.size()) &&
                !(i + form.size() < p_.size() && p_[i + form.size()] == '?')) {
                i += form.size();
                return true;
            }
        }
        return false;
    }

    std::size_t i = 0;

private:
    bool quantified(std::size_t k) const {
        return k < p_.size() && (p_[k] == '?' || p_[k] == '*' || p_[k] == '+' || p_[k] == '{');
    }
    // Whether the group opening at `i` captures or not, holds no
    // alternative and is not quantified.
    bool plain_group() const {
        std::size_t k = i + 1;
        if (k < p_.size() && p_[k] == '?') return false;
        int depth = 0;
        for (; k < p_.size(); ++k) {
            const char c = p_[k];
            if (c == '\\') {
                ++k;
            } else if (c == '[') {
                return false;
            } else if (c == '(') {
                ++depth;
            } else if (c == ')') {
                if (depth-- == 0) return !quantified(k + 1);
            } else if (c == '|') {
                return false;
            }
        }
        return false;
    }

    std::string_view p_;
    int open_ = 0;
};

}  // namespace

std::optional<std::bitset<256>> second_bytes_of(std::string_view pattern, bool caseless) {
    std::size_t i = pattern.starts_with("(?m)") ? 4 : 0;
    if (pattern.substr(i, 2) == "\\b") i += 2;
    if (pattern.substr(i, 1) != "(") return std::nullopt;
    i += pattern.substr(i, 3) == "(?:" ? 3 : 1;
    std::bitset<256> bytes;
    std::size_t words = 0;
    auto word_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    for (;;) {
        const std::size_t start = i;
        while (i < pattern.size() && word_char(pattern[i])) ++i;
        if (i - start < 2 || i >= pattern.size()) return std::nullopt;
        for (std::size_t k = start; k < start + 2; ++k)
            if (caseless && std::string_view("kKsS").find(pattern[k]) != std::string_view::npos) return std::nullopt;
        const auto second = static_cast<unsigned char>(pattern[start + 1]);
        bytes.set(second);
        if (caseless && std::isalpha(second))
            bytes.set(static_cast<unsigned char>(std::tolower(second)))
                .set(static_cast<unsigned char>(std::toupper(second)));
        ++words;
        if (pattern[i] == ')') break;
        if (pattern[i] != '|') return std::nullopt;
        ++i;
    }
    ++i;  // the ")"
    if (words < 2 || (i < pattern.size() && std::string_view("?*{").find(pattern[i]) != std::string_view::npos))
        return std::nullopt;
    // No alternative after the group may begin otherwise.
    LiteralReader rest(pattern);
    rest.i = i;
    if (rest.top_level_alternative()) return std::nullopt;
    return bytes;
}

SpacedLiterals spaced_literals(std::string_view pattern, bool caseless) {
    LiteralReader reader(pattern);
    if (pattern.starts_with("(?m)")) reader.i = 4;
    if (reader.top_level_alternative()) return {};
    SpacedLiterals out;
    out.first = reader.literal();
    // (Or no first literal where the pattern begins at a line start: the
    // space then begins the match.)
    if ((out.first.empty() && !reader.line_start()) || !reader.optional_space()) return {};
    reader.close_groups();
    // A rule is passed over by skipping every white space byte after the
    // first literal: what follows must not begin with white space itself
    // ("(<)(\s*)([\s:.-]+)" matches "< ]", its class taking the blank).
    constexpr std::string_view kSpace = " \t\n\v\f\r";
    // Nor may an optional class that comes first take any.
    if (const auto skipped = reader.optional_class(SpacedLiterals::kMostSkipped)) {
        const FirstBytes skip = first_bytes_of(skipped->first, caseless);
        if (skip.kind != FirstBytes::Kind::Bytes) return {};
        for (const char c : kSpace)
            if (skip.bytes.test(static_cast<unsigned char>(c))) return {};
        out.skip = skip.bytes;
        out.skip_most = skipped->second;
    }
    const std::size_t rest = reader.i;
    out.second = reader.literal();
    if (!out.second.empty() && kSpace.find(out.second.front()) != std::string_view::npos) return {};
    if (out.second.empty()) {
        const FirstBytes then = first_bytes_of(pattern.substr(rest), caseless);
        if (then.kind != FirstBytes::Kind::Bytes) return {};
        for (const char c : kSpace)
            if (then.bytes.test(static_cast<unsigned char>(c))) return {};
        out.then = then.bytes;
    }
    return out;
}

}  // namespace Lorimel
