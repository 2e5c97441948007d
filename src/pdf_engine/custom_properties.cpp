#include <pdf_engine/custom_properties.hpp>

#include <pdf_engine/sheet_text.hpp>

#include <util/strings.hpp>

#include <gumbo.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

namespace PdfEngine {
namespace {

constexpr std::size_t kNone = SIZE_MAX;

uint64_t saturated_sum(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
uint64_t saturated_product(uint64_t a, uint64_t b) { return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b; }

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool var_at(std::string_view s, std::size_t i) {
    return i + 4 <= s.size() && Util::iequals_ascii(s.substr(i, 4), "var(");
}

// Whether a numeric character reference stands at `at` ("&#118;", "&#x28"...)
// and decodes to one of `chars`.
bool reference_to(std::string_view s, std::size_t at, std::string_view chars) {
    std::size_t i = at + 2;
    const bool hex = i < s.size() && (s[i] == 'x' || s[i] == 'X');
    if (hex) ++i;
    uint32_t code = 0;
    std::size_t digits = 0;
    for (; i < s.size() && digits < 8; ++i, ++digits) {
        const char c = s[i];
        if (c >= '0' && c <= '9')
            code = code * (hex ? 16 : 10) + uint32_t(c - '0');
        else if (hex && ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'))
            code = code * 16 + uint32_t((c | 0x20) - 'a' + 10);
        else
            break;
    }
    return digits > 0 && code < 0x80 && chars.find(char(code)) != std::string_view::npos;
}

// Whether the HTML parser may hand the layout engine a text with "var(" in
// it: written so, or with character references for some of its letters.
bool html_may_hold_references(std::string_view html) {
    for (std::size_t at = html.find('&'); at != std::string_view::npos; at = html.find('&', at + 1))
        if ((at + 1 < html.size() && html[at + 1] == '#' && reference_to(html, at, "varVAR(")) ||
            html.substr(at).starts_with("&lpar;"))
            return true;
    return Util::to_lower_ascii(html).find("var(") != std::string::npos;
}

// A style text as the layout engine reads it.
struct StyleText {
    SheetText read;     // for an attribute, its declarations as they are
    bool sheet = true;  // a style sheet, else the declarations of a style attribute
    // In the HTML: the span the text stands in, and for an attribute its
    // value as written (quotes included), which is written again whole.
    std::size_t html_begin = kNone, html_end = kNone;
    std::vector<std::size_t> declarations;
};

StyleText sheet_text(std::string_view css) {
    StyleText t;
    t.read = SheetText(css);
    return t;
}

struct Reference {
    std::size_t name = kNone;
    std::size_t length = 0;  // "var(" to its closing parenthesis
    std::size_t parent = kNone;  // the reference whose fallback holds it
    bool fallback = false;
};

enum class Verdict { Open, Kept, Dropped };

struct Declaration {
    std::size_t text = 0;
    std::size_t begin = 0, end = 0;  // in the text as read
    std::size_t name = kNone;        // the custom property it defines
    std::size_t value_length = 0;
    uint64_t uses = 1;  // elements its rule may style
    std::vector<Reference> references;
    Verdict verdict = Verdict::Open;
    // Judged at the last evaluation:
    uint64_t bytes = 0, substitutions = 0;
    bool within = false;       // within the limits and in no cycle
    bool invalid_use = false;  // uses a property whose definitions are all invalid
    bool was_within = false;   // within the limits when it was kept
};

struct Name {
    std::vector<std::size_t> definitions;
    uint64_t bytes = 0, substitutions = 0;
    bool invalid = false;
    // Strongly connected components.
    std::size_t index = kNone, low = 0, component = kNone;
    bool on_stack = false;
};

}  // namespace

struct CustomProperties::State {
    SubstitutionLimits limits;
    ElementCount elements;
    std::vector<StyleText> texts;
    std::vector<Declaration> declarations;
    std::vector<Name> names;
    std::unordered_map<std::string, std::size_t> name_index;
    // A document not read yet, its declarations all kept; its own copy, as
    // what is read of it refers to it.
    std::string unread_html;
    bool html_unread = false;
    std::size_t dropped = 0;

    std::size_t name_of(std::string_view text) {
        auto [it, added] = name_index.try_emplace(Util::to_lower_ascii(text), names.size());
        if (added) names.emplace_back();
        return it->second;
    }

    bool live(const Declaration& d) const {
        return d.verdict == Verdict::Kept || (d.verdict == Verdict::Open && d.within);
    }

    // The references of a value, in the order they start.
    void read_references(Declaration& d, std::string_view v) {
        std::vector<std::size_t> open;       // open parentheses: a reference or kNone
        std::vector<std::size_t> open_refs;  // the references among them
        std::vector<std::size_t> starts;
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (var_at(v, i)) {
                std::size_t j = i + 4;
                while (j < v.size() && blank(v[j])) ++j;
                std::size_t k = j;
                while (k < v.size() && !blank(v[k]) && v[k] != ',' && v[k] != ')' && v[k] != '(') ++k;
                std::size_t after = k;
                while (after < v.size() && blank(v[after])) ++after;
                Reference r;
                r.name = name_of(v.substr(j, k - j));
                r.parent = open_refs.empty() ? kNone : open_refs.back();
                r.fallback = after < v.size() && v[after] == ',';
                r.length = v.size() - i;  // until its parenthesis closes
                open.push_back(d.references.size());
                open_refs.push_back(d.references.size());
                starts.push_back(i);
                d.references.push_back(r);
                i += 3;
            } else if (v[i] == '(') {
                open.push_back(kNone);
            } else if (v[i] == ')' && !open.empty()) {
                if (open.back() != kNone) {
                    d.references[open.back()].length = i + 1 - starts[open.back()];
                    open_refs.pop_back();
                }
                open.pop_back();
            }
        }
    }

    void take_declaration(std::size_t t, std::size_t begin, std::size_t end, uint64_t uses) {
        const std::string_view s = texts[t].read.text;
        while (begin < end && blank(s[begin])) ++begin;
        while (end > begin && blank(s[end - 1])) --end;
        const std::size_t colon = s.find(':', begin);
        if (colon == std::string_view::npos || colon >= end) return;
        std::string_view property = s.substr(begin, colon - begin);
        while (!property.empty() && blank(property.back())) property.remove_suffix(1);
        Declaration d;
        d.text = t;
        d.begin = begin;
        d.end = end;
        const std::string_view value = s.substr(colon + 1, end - colon - 1);
        d.value_length = value.size();
        d.uses = uses;
        read_references(d, value);
        const bool custom = property.starts_with("--");
        if (!custom && d.references.empty()) return;
        if (custom) d.name = name_of(property);
        if (custom) names[d.name].definitions.push_back(declarations.size());
        texts[t].declarations.push_back(declarations.size());
        declarations.push_back(std::move(d));
    }

    // Splits a text into declarations as the layout engine does.
    void read_text(std::size_t t) {
        const std::string& s = texts[t].read.text;
        const bool sheet = texts[t].sheet;
        std::size_t depth = 0, begin = 0;
        std::vector<uint64_t> uses;  // of each open block: the elements its rule may style
        char quote = 0;
        for (std::size_t i = 0; i <= s.size(); ++i) {
            const char c = i < s.size() ? s[i] : '\0';
            if (i < s.size()) {
                const bool brace = sheet && (c == '{' || c == '}');
                if (!brace && quote) {
                    if (c == quote) quote = 0;
                    continue;
                }
                if (!brace && (c == '"' || c == '\'')) {
                    quote = c;
                    continue;
                }
                if (!brace && c != ';') continue;
            }
            quote = 0;
            // The text before a "{" is a selector or an at-rule's prelude;
            // declarations of a sheet stand inside braces.
            if (!(sheet && (c == '{' || depth == 0))) take_declaration(t, begin, i, uses.empty() ? 1 : uses.back());
            if (sheet && c == '{') {
                ++depth;
                uses.push_back(elements ? elements(std::string_view(s).substr(begin, i - begin)) : 1);
            }
            if (sheet && c == '}' && depth > 0) {
                --depth;
                uses.pop_back();
            }
            begin = i + 1;
        }
    }

    std::size_t add_text(StyleText text) {
        texts.push_back(std::move(text));
        read_text(texts.size() - 1);
        return texts.size() - 1;
    }

    // The style elements and style attributes of a document, as its parser
    // gives them to the layout engine.
    void add_html(std::string_view html) {
        GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
        const auto offset = [&](const char* p) { return static_cast<std::size_t>(p - html.data()); };
        std::vector<const GumboNode*> pending{output->root};
        while (!pending.empty()) {
            const GumboNode* node = pending.back();
            pending.pop_back();
            if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) continue;
            const GumboElement& e = node->v.element;
            for (unsigned i = 0; i < e.attributes.length; ++i) {
                const auto* a = static_cast<const GumboAttribute*>(e.attributes.data[i]);
                if (!Util::iequals_ascii(a->name, "style") || a->original_value.length == 0) continue;
                StyleText t;
                t.sheet = false;
                t.read.text = a->value;
                t.read.runs = {{0, 0}};
                t.read.written = std::string_view(a->original_value.data, a->original_value.length);
                t.html_begin = offset(a->original_value.data);
                t.html_end = t.html_begin + a->original_value.length;
                add_text(std::move(t));
            }
            for (unsigned i = e.children.length; i-- > 0;) {
                const auto* child = static_cast<const GumboNode*>(e.children.data[i]);
                const bool text = child->type == GUMBO_NODE_TEXT || child->type == GUMBO_NODE_WHITESPACE ||
                                  child->type == GUMBO_NODE_CDATA;
                if (e.tag == GUMBO_TAG_STYLE && text) {
                    const GumboStringPiece& piece = child->v.text.original_text;
                    if (piece.length == 0) continue;
                    StyleText t = sheet_text(std::string_view(piece.data, piece.length));
                    t.html_begin = offset(piece.data);
                    t.html_end = t.html_begin + piece.length;
                    add_text(std::move(t));
                } else {
                    pending.push_back(child);
                }
            }
        }
        gumbo_destroy_output(&kGumboDefaultOptions, output);
    }

    // What the value of a declaration costs with the names as judged.
    void measure(Declaration& d) {
        const std::size_t n = d.references.size();
        std::vector<uint64_t> extra(n, 0), inner_substitutions(n, 0);
        uint64_t bytes = d.value_length, substitutions = 0;
        d.invalid_use = false;
        for (std::size_t k = n; k-- > 0;) {
            const Reference& r = d.references[k];
            const Name& m = names[r.name];
            if (m.invalid && !r.fallback) d.invalid_use = true;
            // The value substituted, and the reference's own text with its
            // fallback (which is all that is left when it is not resolved).
            const uint64_t more = m.bytes + extra[k];
            const uint64_t steps = 1 + m.substitutions + inner_substitutions[k];
            if (r.parent == kNone) {
                bytes += more;
                substitutions += steps;
            } else {
                extra[r.parent] += more;
                inner_substitutions[r.parent] += steps;
            }
        }
        d.bytes = bytes;
        d.substitutions = substitutions;
        d.within = bytes <= limits.value_bytes && substitutions <= limits.value_substitutions;
    }

    // Judges a name whose component is complete: its definitions that use
    // a name of the same component are in a cycle.
    void judge_component(const std::vector<std::size_t>& members) {
        for (std::size_t n : members) {
            for (std::size_t di : names[n].definitions) {
                Declaration& d = declarations[di];
                if (d.verdict == Verdict::Dropped) continue;
                const bool cyclic = std::any_of(d.references.begin(), d.references.end(), [&](const Reference& r) {
                    return names[r.name].component == names[n].component;
                });
                if (cyclic) {
                    d.within = false;
                    d.invalid_use = false;
                } else {
                    measure(d);
                }
            }
        }
        for (std::size_t n : members) {
            Name& name = names[n];
            bool any_defined = false, any_valid = false;
            for (std::size_t di : name.definitions) {
                const Declaration& d = declarations[di];
                any_defined = true;
                if (!live(d) || (d.verdict == Verdict::Open && d.invalid_use)) continue;
                any_valid = true;
                name.bytes = std::max(name.bytes, d.bytes);
                name.substitutions = std::max(name.substitutions, d.substitutions);
            }
            name.invalid = any_defined && !any_valid;
        }
    }

    // Judges every declaration: the names in an order where each comes after
    // those its definitions use (Tarjan's components, without recursion).
    void evaluate() {
        for (Name& n : names) {
            n.bytes = n.substitutions = 0;
            n.invalid = false;
            n.index = n.component = kNone;
            n.low = 0;
            n.on_stack = false;
        }
        struct Frame {
            std::size_t name, definition = 0, reference = 0;
        };
        std::size_t next_index = 0, next_component = 0;
        std::vector<std::size_t> stack;
        std::vector<Frame> frames;
        for (std::size_t root = 0; root < names.size(); ++root) {
            if (names[root].index != kNone) continue;
            frames.push_back({root});
            names[root].index = names[root].low = next_index++;
            stack.push_back(root);
            names[root].on_stack = true;
            while (!frames.empty()) {
                Frame& f = frames.back();
                Name& n = names[f.name];
                std::size_t next = kNone;
                while (f.definition < n.definitions.size() && next == kNone) {
                    const Declaration& d = declarations[n.definitions[f.definition]];
                    if (d.verdict == Verdict::Dropped || f.reference >= d.references.size()) {
                        ++f.definition;
                        f.reference = 0;
                        continue;
                    }
                    const std::size_t m = d.references[f.reference++].name;
                    if (names[m].index == kNone)
                        next = m;
                    else if (names[m].on_stack)
                        n.low = std::min(n.low, names[m].index);
                }
                if (next != kNone) {
                    names[next].index = names[next].low = next_index++;
                    stack.push_back(next);
                    names[next].on_stack = true;
                    frames.push_back({next});
                    continue;
                }
                const std::size_t done = f.name;
                frames.pop_back();
                if (!frames.empty())
                    names[frames.back().name].low = std::min(names[frames.back().name].low, names[done].low);
                if (names[done].low != names[done].index) continue;
                std::vector<std::size_t> members;
                std::size_t m;
                do {
                    m = stack.back();
                    stack.pop_back();
                    names[m].on_stack = false;
                    names[m].component = next_component;
                    members.push_back(m);
                } while (m != done);
                ++next_component;
                judge_component(members);
            }
        }
        for (Declaration& d : declarations)
            if (d.name == kNone && d.verdict != Verdict::Dropped) measure(d);
    }

    // Keeps the declarations from `first` on as they are judged now: they
    // were handed on without being read.
    void keep_all_from(std::size_t first) {
        evaluate();
        for (std::size_t di = first; di < declarations.size(); ++di) {
            declarations[di].verdict = Verdict::Kept;
            declarations[di].was_within = declarations[di].within;
        }
    }

    // Whether a declaration kept before went past the limits or into a
    // cycle, or all kept ones together past the document's limit.
    bool kept_ones_overrun() const {
        uint64_t total = 0, used = 0;
        for (const Declaration& d : declarations) {
            if (d.verdict != Verdict::Kept) continue;
            if (d.was_within && !d.within) return true;
            // Kept unread, a value may be past every limit: the sums saturate.
            total = saturated_sum(total, d.bytes);
            used = saturated_sum(used, saturated_product(d.bytes, d.uses));
        }
        return total > limits.document_bytes || used > limits.document_use_bytes;
    }

    // Keeps the open declarations that are within the limits while the
    // document's totals allow, in the order they stand; drops the others.
    void settle() {
        uint64_t total = 0, used = 0;
        for (const Declaration& d : declarations)
            if (d.verdict == Verdict::Kept) {
                total = saturated_sum(total, d.bytes);
                used = saturated_sum(used, saturated_product(d.bytes, d.uses));
            }
        for (Declaration& d : declarations) {
            if (d.verdict != Verdict::Open) continue;
            const uint64_t more = saturated_product(d.bytes, d.uses);
            if (d.within && !d.invalid_use && saturated_sum(total, d.bytes) <= limits.document_bytes &&
                saturated_sum(used, more) <= limits.document_use_bytes) {
                d.verdict = Verdict::Kept;
                d.was_within = true;
                total += d.bytes;
                used += more;
            } else {
                d.verdict = Verdict::Dropped;
                ++dropped;
            }
        }
    }

    // A text without its dropped declarations, as written.
    std::string rewritten(const StyleText& t) const {
        std::string out;
        std::size_t from = 0;
        const std::string_view source = t.sheet ? t.read.written : std::string_view(t.read.text);
        for (std::size_t di : t.declarations) {
            const Declaration& d = declarations[di];
            if (d.verdict != Verdict::Dropped) continue;
            const std::size_t begin = t.read.written_at(d.begin);
            const std::size_t end = t.read.written_at(d.end - 1) + 1;
            out.append(source.substr(from, begin - from));
            from = end;
        }
        out.append(source.substr(from));
        return out;
    }

    bool any_dropped(const StyleText& t) const {
        return std::any_of(t.declarations.begin(), t.declarations.end(),
                           [&](std::size_t di) { return declarations[di].verdict == Verdict::Dropped; });
    }

    // An attribute value written again, quoted.
    static std::string attribute_value(std::string_view value) {
        std::string out = "\"";
        for (char c : value) {
            if (c == '&')
                out += "&amp;";
            else if (c == '"')
                out += "&quot;";
            else
                out += c;
        }
        return out + '"';
    }

    std::string rewritten_html(std::string_view html, std::size_t first_text) const {
        std::string out;
        std::size_t from = 0;
        std::vector<const StyleText*> changed;
        for (std::size_t t = first_text; t < texts.size(); ++t)
            if (texts[t].html_begin != kNone && any_dropped(texts[t])) changed.push_back(&texts[t]);
        if (changed.empty()) return std::string(html);
        std::sort(changed.begin(), changed.end(),
                  [](const StyleText* a, const StyleText* b) { return a->html_begin < b->html_begin; });
        out.reserve(html.size());
        for (const StyleText* t : changed) {
            out.append(html.substr(from, t->html_begin - from));
            out += t->sheet ? rewritten(*t) : attribute_value(rewritten(*t));
            from = t->html_end;
        }
        out.append(html.substr(from));
        return out;
    }
};

CustomProperties::CustomProperties(SubstitutionLimits limits, ElementCount elements)
    : state_(std::make_unique<State>()) {
    state_->limits = limits;
    state_->elements = std::move(elements);
}

CustomProperties::~CustomProperties() = default;

std::size_t CustomProperties::dropped() const { return state_->dropped; }

BoundedStyles CustomProperties::bound(std::string_view css, std::string_view html) {
    State& s = *state_;
    const bool css_refers = Util::to_lower_ascii(css).find("var(") != std::string::npos;
    if (!css_refers && !html_may_hold_references(html)) {
        // Nothing to substitute. What the document defines matters only to
        // a style sheet it imports, which reads it then.
        s.unread_html = html;
        s.html_unread = true;
        s.add_text(sheet_text(css));
        s.keep_all_from(0);
        return {std::string(css), std::string(html)};
    }
    const std::size_t sheet = s.add_text(sheet_text(css));
    s.add_html(html);
    s.evaluate();
    s.settle();
    BoundedStyles out;
    out.css = s.any_dropped(s.texts[sheet]) ? s.rewritten(s.texts[sheet]) : std::string(css);
    out.html = s.rewritten_html(html, sheet + 1);
    return out;
}

std::string CustomProperties::bound_imported(std::string_view css) {
    State& s = *state_;
    if (s.html_unread) {
        // What the document defines, all of it kept as it was handed on.
        const std::size_t first = s.declarations.size();
        s.add_html(s.unread_html);
        s.html_unread = false;
        s.keep_all_from(first);
    }
    const std::size_t first = s.declarations.size();
    const std::size_t t = s.add_text(sheet_text(css));
    s.evaluate();
    if (s.kept_ones_overrun()) {
        for (std::size_t di = first; di < s.declarations.size(); ++di)
            if (s.declarations[di].name != kNone) {
                s.declarations[di].verdict = Verdict::Dropped;
                ++s.dropped;
            }
        s.evaluate();
    }
    s.settle();
    return s.any_dropped(s.texts[t]) ? s.rewritten(s.texts[t]) : std::string(css);
}

std::string bound_style_sheet(std::string_view css, SubstitutionLimits limits) {
    return CustomProperties(limits).bound(css, "").css;
}

}  // namespace PdfEngine
