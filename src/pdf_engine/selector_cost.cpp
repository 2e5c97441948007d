#include <pdf_engine/selector_cost.hpp>

#include <pdf_engine/sheet_text.hpp>

#include <util/strings.hpp>

#include <gumbo.h>

#include <algorithm>
#include <cstdint>
#include <unordered_map>

namespace PdfEngine {
namespace {

constexpr std::size_t kNone = std::string_view::npos;

// White space as the layout engine's style sheet reader skips it.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool ident_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
}

// C(n, k) as a floating-point number (infinite past its range).
double choose(double n, unsigned k) {
    if (k > n) return 0;
    double r = 1;
    for (unsigned j = 1; j <= k; ++j) r = r * (n - k + j) / j;
    return r;
}

// A step is one element tried against a compound. The layout engine
// reaches an ancestor through a weak reference and a sibling in a list it
// holds: a try among siblings costs it at most half of one among ancestors
// (measured).
constexpr double kSiblingTry = 0.5;

// Places among siblings: an element sibling is tried with the rest of the
// selector; a word or blank of text (an element of the layout engine too)
// is tried but fails at once, in at most half the time.
constexpr uint32_t kElementPlace = 2, kTextPlace = 1;

// Values of one kind (depths, or places among siblings) and how many
// elements have each; values are counted in `unit`s.
class Histogram {
public:
    explicit Histogram(uint32_t unit = 1) : unit_(unit) {}

    void add(uint32_t value) { values_.push_back(value); }

    void seal() {
        std::sort(values_.begin(), values_.end());
        for (uint32_t v : values_) {
            if (bins_.empty() || bins_.back().first != v)
                bins_.push_back({v, 1});
            else
                ++bins_.back().second;
        }
        values_ = {};
    }

    double max() const { return bins_.empty() ? 0 : double(bins_.back().first) / unit_; }

    // The sum over the elements of C(value, k), kept once computed.
    double choices(unsigned k) const {
        const auto [it, added] = sums_.try_emplace(k, 0);
        if (added)
            for (const auto& [value, count] : bins_) it->second += count * choose(double(value) / unit_, k);
        return it->second;
    }

private:
    uint32_t unit_;
    std::vector<uint32_t> values_;  // until sealed
    std::vector<std::pair<uint32_t, uint32_t>> bins_;
    mutable std::unordered_map<unsigned, double> sums_;
};

// The elements that have one element name, class or id.
struct Elements {
    std::size_t count = 0;
    Histogram depths, places{kElementPlace};  // ancestors, and earlier siblings
    void add(uint32_t depth, uint32_t place) {
        ++count;
        depths.add(depth);
        places.add(place);
    }
    void seal() {
        depths.seal();
        places.seal();
    }
};

// What a compound selector names (lower-cased: judging more elements a
// match is on the safe side). Anything else in it (attributes,
// pseudo-classes) may match any element.
struct Names {
    std::string tag;  // empty for any
    std::vector<std::string> classes;
    std::string id;
};

Names names_of(std::string_view compound) {
    Names n;
    if (compound.find('\\') != std::string_view::npos) return n;  // escapes are not read here: any element
    const auto ident = [&](std::size_t& i) {
        const std::size_t start = i;
        while (i < compound.size() && ident_char(compound[i])) ++i;
        return Util::to_lower_ascii(compound.substr(start, i - start));
    };
    std::size_t i = 0;
    n.tag = ident(i);
    while (i < compound.size()) {
        const char c = compound[i++];
        if (c == '.') {
            if (std::string cls = ident(i); !cls.empty()) n.classes.push_back(std::move(cls));
        } else if (c == '#') {
            n.id = ident(i);
        } else if (c == ':') {
            if (i < compound.size() && compound[i] == ':') ++i;
            if (ident(i) == "root" && n.tag.empty()) n.tag = "html";
        } else if (c == '[' || c == '(') {
            // Read whole: the names inside are not the element's.
            int depth = 1;
            for (; i < compound.size() && depth > 0; ++i) {
                if (compound[i] == '[' || compound[i] == '(') ++depth;
                if (compound[i] == ']' || compound[i] == ')') --depth;
            }
        }
    }
    return n;
}

// A complex selector: its compounds from the left, and the combinator
// before each but the first (' ', '>', '+' or '~'). Brackets and
// parentheses are read whole, so that a '+' or a blank inside
// ":nth-child(2n + 1)" joins nothing; one left open runs to the end.
struct Complex {
    std::vector<std::string_view> compounds;
    std::vector<char> combinators;
};

Complex complex_of(std::string_view s) {
    Complex c;
    std::size_t start = kNone;
    char pending = 0;
    int depth = 0;
    const auto close_compound = [&](std::size_t end) {
        if (start == kNone) return;
        if (!c.compounds.empty()) c.combinators.push_back(pending ? pending : ' ');
        c.compounds.push_back(s.substr(start, end - start));
        start = kNone;
        pending = 0;
    };
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char ch = s[i];
        if (depth > 0) {
            if (ch == '(' || ch == '[') ++depth;
            if (ch == ')' || ch == ']') --depth;
            continue;
        }
        if (blank(ch) || ch == '>' || ch == '+' || ch == '~') {
            close_compound(i);
            if (!blank(ch)) pending = ch;
            continue;
        }
        if (start == kNone) start = i;
        if (ch == '(' || ch == '[') ++depth;
    }
    close_compound(s.size());
    return c;
}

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

}  // namespace

struct DocumentShape::Tables {
    Elements all;
    std::unordered_map<std::string, Elements> by_tag, by_class, by_id;
    uint32_t most_places = 0;  // earlier siblings of any element, in kElementPlace units
    const Elements none;

    void add(const GumboElement& e, uint32_t depth, uint32_t place) {
        all.add(depth, place);
        by_tag[tag_name(e)].add(depth, place);
        for (unsigned i = 0; i < e.attributes.length; ++i) {
            const auto* a = static_cast<const GumboAttribute*>(e.attributes.data[i]);
            const std::string_view value = a->value;
            if (Util::iequals_ascii(a->name, "id") && !value.empty())
                by_id[Util::to_lower_ascii(value)].add(depth, place);
            if (!Util::iequals_ascii(a->name, "class")) continue;
            for (std::size_t k = 0; k < value.size();) {
                while (k < value.size() && blank(value[k])) ++k;
                const std::size_t start = k;
                while (k < value.size() && !blank(value[k])) ++k;
                if (k > start) by_class[Util::to_lower_ascii(value.substr(start, k - start))].add(depth, place);
            }
        }
        most_places = std::max(most_places, place);
    }

    void seal() {
        all.seal();
        for (auto* map : {&by_tag, &by_class, &by_id})
            for (auto& [name, elements] : *map) elements.seal();
    }

    // The fewest elements that a compound's names allow.
    const Elements& fitting(const Names& n) const {
        const Elements* best = &all;
        const auto narrow = [&](const std::unordered_map<std::string, Elements>& map, const std::string& key) {
            const auto it = map.find(key);
            const Elements* e = it == map.end() ? &none : &it->second;
            if (e->count < best->count) best = e;
        };
        if (!n.tag.empty()) narrow(by_tag, n.tag);
        for (const std::string& cls : n.classes) narrow(by_class, cls);
        if (!n.id.empty()) narrow(by_id, n.id);
        return *best;
    }
};

DocumentShape::DocumentShape(std::string_view html) : tables_(std::make_unique<Tables>()) {
    struct Output {
        GumboOutput* p;
        ~Output() { gumbo_destroy_output(&kGumboDefaultOptions, p); }
    } output{gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size())};
    struct Pending {
        const GumboNode* node;
        uint32_t depth, place;
    };
    std::vector<Pending> pending{{output.p->root, 0, 0}};
    while (!pending.empty()) {
        const Pending at = pending.back();
        pending.pop_back();
        const GumboElement& e = at.node->v.element;
        tables_->add(e, at.depth, at.place);
        uint32_t place = 0;
        std::vector<Pending> children;
        for (unsigned i = 0; i < e.children.length; ++i) {
            const auto* child = static_cast<const GumboNode*>(e.children.data[i]);
            if (child->type == GUMBO_NODE_ELEMENT || child->type == GUMBO_NODE_TEMPLATE) {
                children.push_back({child, at.depth + 1, place});
                place += kElementPlace;
                continue;
            }
            const bool text = child->type == GUMBO_NODE_TEXT || child->type == GUMBO_NODE_WHITESPACE ||
                              child->type == GUMBO_NODE_CDATA;
            if (text && e.tag == GUMBO_TAG_STYLE) {
                const GumboStringPiece& piece = child->v.text.original_text;
                const auto begin = static_cast<std::size_t>(piece.data - html.data());
                if (piece.length > 0) style_sheets_.push_back({begin, begin + piece.length});
            }
            place += text ? text_items(child->v.text.text) * kTextPlace : kTextPlace;
        }
        // Taken in document order.
        pending.insert(pending.end(), children.rbegin(), children.rend());
    }
    tables_->seal();
}

DocumentShape::~DocumentShape() = default;

double DocumentShape::selector_steps(std::string_view selector, double enough) const {
    const Complex c = complex_of(selector);
    if (c.combinators.empty()) return 0;
    const Elements& subject = tables_->fitting(names_of(c.compounds.back()));
    if (subject.count == 0) return 0;
    // The ancestors picked by descendant combinators, the earlier siblings
    // of the subject picked by general sibling combinators next to it, and
    // the runs of general sibling combinators further left (each among at
    // most the most siblings of any element).
    unsigned ancestors = 0, siblings = 0, later_run = 0;
    double later = 1;
    bool beside_subject = true;
    double steps = 0;
    for (std::size_t i = c.combinators.size(); i-- > 0;) {
        const char combinator = c.combinators[i];
        if (combinator == ' ' || combinator == '>') {
            later *= choose(double(tables_->most_places) / kElementPlace, later_run);
            later_run = 0;
            beside_subject = false;
            if (combinator == ' ') ++ancestors;
        } else if (combinator == '~') {
            ++(beside_subject ? siblings : later_run);
        }
        double paths;
        if (siblings == 0)
            paths = subject.depths.choices(ancestors);
        else if (ancestors == 0)
            paths = subject.places.choices(siblings);
        else
            paths = std::min(choose(subject.depths.max(), ancestors) * subject.places.choices(siblings),
                             choose(subject.places.max(), siblings) * subject.depths.choices(ancestors));
        const double tries = paths * later * choose(double(tables_->most_places) / kElementPlace, later_run);
        steps += combinator == '~' || combinator == '+' ? tries * kSiblingTry : tries;
        // A compound that fits no element ends every path there.
        if (!(steps <= enough) || tables_->fitting(names_of(c.compounds[i])).count == 0) break;
    }
    return steps;
}

std::size_t DocumentShape::elements_styled(std::string_view selectors) const {
    std::size_t total = 0;
    for (std::string_view one : split_selector_list(selectors)) {
        one = Util::strip(one);
        if (one.empty() || one.front() == '@') continue;
        const Complex c = complex_of(one);
        // None when a compound fits no element of the document.
        std::size_t styled = c.compounds.empty() ? 0 : tables_->fitting(names_of(c.compounds.back())).count;
        for (std::size_t i = 0; i + 1 < c.compounds.size() && styled > 0; ++i)
            if (tables_->fitting(names_of(c.compounds[i])).count == 0) styled = 0;
        total += styled;
    }
    return std::max<std::size_t>(total, 1);
}

std::vector<std::string_view> split_selector_list(std::string_view selectors) {
    std::vector<std::string_view> out;
    bool quoted = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= selectors.size(); ++i) {
        if (i < selectors.size() && selectors[i] == '"') quoted = !quoted;
        if (i == selectors.size() || (selectors[i] == ',' && !quoted)) {
            out.push_back(selectors.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

namespace {

// The next place of a character at or after a place that only moves on.
class NextOf {
public:
    NextOf(std::string_view text, char c) : text_(text), c_(c) {}
    std::size_t operator()(std::size_t from) {
        if (from < from_ || from > at_) {
            at_ = text_.find(c_, from);
            from_ = from;
        }
        return at_;
    }

private:
    std::string_view text_;
    char c_;
    std::size_t from_ = 1, at_ = 0;  // nothing found yet
};

// The '}' that closes each '{' (counting the braces between), in order.
std::vector<std::pair<std::size_t, std::size_t>> block_ends(std::string_view t) {
    std::vector<std::pair<std::size_t, std::size_t>> ends;
    std::vector<std::size_t> open;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i] == '{') {
            open.push_back(ends.size());
            ends.push_back({i, kNone});
        } else if (t[i] == '}' && !open.empty()) {
            ends[open.back()].second = i;
            open.pop_back();
        }
    }
    return ends;
}

}  // namespace

std::string SelectorBudget::bound(std::string_view css) {
    const SheetText sheet(css);
    const std::string_view t = sheet.text;
    std::vector<std::pair<std::size_t, std::size_t>> cut;  // spans of the text as read
    // The selectors of a prelude the layout engine reads `readings` times.
    const auto judge = [&](std::size_t begin, std::size_t end, double readings) {
        std::size_t at = begin;
        const std::vector<std::string_view> pieces = split_selector_list(t.substr(begin, end - begin));
        for (std::size_t k = 0; k < pieces.size(); ++k) {
            const std::size_t from = at;
            at += pieces[k].size() + 1;
            if (Util::strip(pieces[k]).empty()) continue;
            const double steps = shape_.selector_steps(pieces[k], left_ / readings) * readings;
            if (steps <= left_) {
                left_ -= steps;
                continue;
            }
            ++dropped_;
            // The selector and a comma beside it.
            if (k + 1 < pieces.size())
                cut.push_back({from, from + pieces[k].size() + 1});
            else
                cut.push_back({k > 0 ? from - 1 : from, from + pieces[k].size()});
        }
    };
    // Read as the layout engine reads a sheet: an at-rule runs to its first
    // ';' or through its block, whose rules are read as a sheet of their
    // own; a rule's selectors run to the first '{' and its declarations to
    // the first '}'. A '}' among the selectors makes the engine read them
    // again from after it, to the same '{'.
    const auto skip_blanks = [&](std::size_t p, std::size_t to) {
        while (p < to && blank(t[p])) ++p;
        return p;
    };
    NextOf next_open(t, '{'), next_close(t, '}'), next_semicolon(t, ';');
    std::vector<std::pair<std::size_t, std::size_t>> ends;  // read at the first block of an at-rule
    struct Block {
        std::size_t to, resume;
    };
    std::vector<Block> outer;
    std::size_t to = t.size(), pos = skip_blanks(0, to), judged = kNone;
    for (;;) {
        if (pos >= to) {
            if (outer.empty()) break;
            to = outer.back().to;
            pos = skip_blanks(outer.back().resume, to);
            outer.pop_back();
            continue;
        }
        const std::size_t open = next_open(pos);
        if (t[pos] == '@') {
            const std::size_t semicolon = next_semicolon(pos);
            if (std::min(open, semicolon) >= to) {
                pos = to;
            } else if (semicolon < open) {
                pos = skip_blanks(semicolon + 1, to);
            } else {
                if (ends.empty()) ends = block_ends(t);
                const auto it = std::lower_bound(ends.begin(), ends.end(), std::make_pair(open, std::size_t(0)));
                const std::size_t close = std::min(it->second, to);
                outer.push_back({to, close < to ? close + 1 : to});
                to = close;
                pos = skip_blanks(open + 1, to);
            }
            continue;
        }
        const std::size_t close = next_close(pos);
        if (open >= to || close >= to) {
            pos = to;
            continue;
        }
        if (open != judged) {
            const auto strays = std::count(t.begin() + pos, t.begin() + open, '}');
            judge(pos, open, 1.0 + static_cast<double>(strays));
            judged = open;
        }
        pos = skip_blanks(close + 1, to);
    }
    if (cut.empty()) return std::string(css);
    // What goes becomes one blank (the layout engine makes an element of
    // every blank of a style element), which keeps the text on either side
    // from joining into a comment or an end tag; a '}' that the engine reads
    // as the end of a rule stays.
    std::string out;
    out.reserve(css.size());
    std::size_t from = 0;  // in the text as written
    for (const auto& [begin, end] : cut) {
        const std::size_t written_begin = sheet.written_at(begin);
        out.append(css.substr(from, written_begin - from));
        out += ' ';
        for (std::size_t p = begin; p < end; ++p)
            if (t[p] == '}') out += "} ";
        from = sheet.written_at(end - 1) + 1;
    }
    out.append(css.substr(from));
    return out;
}

}  // namespace PdfEngine
