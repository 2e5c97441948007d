#include "math_text/layout.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <vector>

#include "math_text/tex_syntax.hpp"
#include "util/utf8.hpp"

namespace MathLayout {
namespace {

using TexSyntax::BigOp;
using TexSyntax::Cls;
using TexSyntax::Tok;
using TexSyntax::Token;
using TexSyntax::big_ops;
using TexSyntax::char_class;
using TexSyntax::negations;
using TexSyntax::operator_names;
using TexSyntax::symbols;
using TexSyntax::tokenize;

// ---------------------------------------------------------------------------
// Boxes: rectangles of character cells with a baseline row.

// The second cell of a character two cells wide; never written out.
constexpr char32_t WIDE_TAIL = 0;

// Bounds that keep hostile input from exhausting memory or the stack.
constexpr std::size_t MAX_INPUT_BYTES = 64 * 1024;
constexpr long MAX_CELLS = 4'000'000;
constexpr int MAX_DEPTH = 200;

struct Box {
    std::vector<std::u32string> rows{std::u32string()};
    int width = 0;
    int baseline = 0;
    // The rows that brackets around the box must cover: everything except
    // raised or lowered scripts and accents hanging over one-line content.
    int core_top = 0;
    int core_bottom = 0;
    int height() const { return static_cast<int>(rows.size()); }
    int below() const { return height() - baseline - 1; }
};

Box blank(int width, int height = 1, int baseline = 0) {
    if (width < 0 || height < 1 || static_cast<long>(width) * height > MAX_CELLS ||
        width > 20000 || height > 2000)
        throw Error("formula too large");
    Box b;
    b.rows.assign(static_cast<std::size_t>(height), std::u32string(static_cast<std::size_t>(width), U' '));
    b.width = width;
    b.baseline = baseline;
    b.core_bottom = height - 1;
    return b;
}

void put(Box& dst, const Box& src, int row, int col) {
    for (int r = 0; r < src.height(); ++r)
        for (int c = 0; c < src.width; ++c)
            dst.rows[static_cast<std::size_t>(row + r)][static_cast<std::size_t>(col + c)] =
                src.rows[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
}

Box text_box(std::u32string_view text) {
    std::u32string row;
    for (char32_t cp : text) {
        int w = Util::Utf8::char_width(cp);
        row += cp;
        if (w == 2) row += WIDE_TAIL;
    }
    Box b;
    b.width = static_cast<int>(row.size());
    b.rows[0] = std::move(row);
    return b;
}

Box text_box(std::string_view utf8) { return text_box(Util::Utf8::to_u32(utf8)); }

Box repeat_row(std::u32string_view cell, int count) {
    std::u32string s;
    for (int i = 0; i < count; ++i) s += cell;
    return text_box(s);
}

// Boxes side by side with their baselines on one row.
Box hconcat(const std::vector<Box>& parts) {
    int above = 0, below = 0, width = 0;
    for (const Box& p : parts) {
        above = std::max(above, p.baseline);
        below = std::max(below, p.below());
        width += p.width;
    }
    Box out = blank(width, above + below + 1, above);
    out.core_top = above;
    out.core_bottom = above;
    int col = 0;
    for (const Box& p : parts) {
        int row = above - p.baseline;
        put(out, p, row, col);
        out.core_top = std::min(out.core_top, row + p.core_top);
        out.core_bottom = std::max(out.core_bottom, row + p.core_bottom);
        col += p.width;
    }
    return out;
}

// Boxes stacked and centred (left-biased); the baseline is given as the row
// of part `base_part`'s baseline.
Box vstack(const std::vector<const Box*>& parts, std::size_t base_part) {
    int width = 0, height = 0;
    for (const Box* p : parts) {
        width = std::max(width, p->width);
        height += p->height();
    }
    Box out = blank(width, height);
    int row = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i == base_part) out.baseline = row + parts[i]->baseline;
        put(out, *parts[i], row, (width - parts[i]->width) / 2);
        row += parts[i]->height();
    }
    return out;
}

// A delimiter drawn over `height` rows; a brace's tip and an angle's point
// go on row `mid` (the baseline) when it is not at an end.
Box delimiter(char32_t d, int height, int mid) {
    if (mid < 1 || mid > height - 2) mid = (height - 1) / 2;
    if (d == U'.') return blank(0, height, 0);
    if (height <= 1) return text_box(std::u32string(1, d));
    auto column = [&](char32_t top, char32_t fill, char32_t bottom, char32_t middle = 0) {
        Box b = blank(1, height);
        for (int r = 0; r < height; ++r) b.rows[static_cast<std::size_t>(r)][0] = fill;
        b.rows.front()[0] = top;
        b.rows.back()[0] = bottom;
        if (middle) b.rows[static_cast<std::size_t>(mid)][0] = middle;
        return b;
    };
    switch (d) {
        case U'(': return column(U'⎛', U'⎜', U'⎝');
        case U')': return column(U'⎞', U'⎟', U'⎠');
        case U'[': return column(U'⎡', U'⎢', U'⎣');
        case U']': return column(U'⎤', U'⎥', U'⎦');
        case U'⌈': return column(U'⎡', U'⎢', U'⎢');
        case U'⌉': return column(U'⎤', U'⎥', U'⎥');
        case U'⌊': return column(U'⎢', U'⎢', U'⎣');
        case U'⌋': return column(U'⎥', U'⎥', U'⎦');
        case U'|': return column(U'│', U'│', U'│');
        case U'‖': return column(U'‖', U'‖', U'‖');
        case U'{':
            return height == 2 ? column(U'⎰', U'⎪', U'⎱') : column(U'⎧', U'⎪', U'⎩', U'⎨');
        case U'}':
            return height == 2 ? column(U'⎱', U'⎪', U'⎰') : column(U'⎫', U'⎪', U'⎭', U'⎬');
        case U'⟨':
        case U'⟩': {
            Box b = blank(1, height);
            bool left = d == U'⟨';
            for (int r = 0; r < height; ++r)
                b.rows[static_cast<std::size_t>(r)][0] =
                    r == mid ? d : (r < mid) == left ? U'╱' : U'╲';
            return b;
        }
        default:
            break;
    }
    throw Error("delimiter cannot grow: " + Util::Utf8::encode(d));
}

// Delimiters as tall as the inner box's core, so scripts alone do not make
// brackets grow.
Box delimited(char32_t left, const Box& inner, char32_t right) {
    int height = inner.core_bottom - inner.core_top + 1;
    int mid = inner.baseline - inner.core_top;
    Box l = delimiter(left, height, mid);
    Box r = delimiter(right, height, mid);
    l.baseline = r.baseline = mid;
    return hconcat({l, inner, r});
}

bool is_delimiter_command(const std::string& n) {
    static const char* const names[] = {"left", "right", "middle", "big", "Big", "bigg", "Bigg",
                                        "bigl", "bigr", "Bigl", "Bigr", "biggl", "biggr", "Biggl",
                                        "Biggr", "bigm", "Bigm", "biggm", "Biggm"};
    return std::find(std::begin(names), std::end(names), n) != std::end(names);
}

// Pairs "(" with ")", "[" with "]" and "\{" with "\}" inside one group, cell
// or \left...\right, so a bracketed group can grow with its content; brackets
// without a partner ("[0, 1)") stay plain characters.
void pair_brackets(std::vector<Token>& t) {
    struct Open {
        std::size_t at;
        char32_t closer;
    };
    std::vector<std::vector<Open>> frames(1);
    bool skip_next = false;  // the delimiter after \left and friends
    for (std::size_t i = 0; i < t.size(); ++i) {
        Token& k = t[i];
        if (k.type == Tok::Space) continue;
        if (skip_next) {
            skip_next = false;
            continue;
        }
        char32_t opener = 0, closer = 0;
        if (k.type == Tok::Char) {
            if (k.ch == U'(') opener = U')';
            else if (k.ch == U'[') opener = U']';
            else if (k.ch == U')' || k.ch == U']') closer = k.ch;
        } else if (k.type == Tok::Command) {
            if (k.name == "{" || k.name == "lbrace") opener = U'}';
            else if (k.name == "}" || k.name == "rbrace") closer = U'}';
            else if (k.name == "left" || k.name == "begin") frames.emplace_back();
            else if ((k.name == "right" || k.name == "end") && frames.size() > 1) frames.pop_back();
            else if (k.name == "\\" || k.name == "cr") frames.back().clear();
            if (is_delimiter_command(k.name)) skip_next = true;
        } else if (k.type == Tok::Open) {
            frames.emplace_back();
        } else if (k.type == Tok::Close) {
            if (frames.size() > 1) frames.pop_back();
        } else if (k.type == Tok::Amp) {
            frames.back().clear();
        }
        if (opener) frames.back().push_back({i, opener});
        if (closer) {
            auto& open = frames.back();
            // The innermost opener of the same kind; openers above it stay
            // unpaired.
            for (std::size_t j = open.size(); j-- > 0;) {
                if (open[j].closer == closer) {
                    t[open[j].at].partner = i;
                    open.resize(j);
                    break;
                }
            }
        }
    }
}

// Spaces between two atoms; in script styles only operators keep theirs.
int spacing(Cls a, Cls b, bool script) {
    if ((a == Cls::Op && (b == Cls::Ord || b == Cls::Op)) ||
        (b == Cls::Op && (a == Cls::Ord || a == Cls::Close || a == Cls::Op)))
        return 1;
    if (script) return 0;
    if (a == Cls::Bin || b == Cls::Bin) return 1;
    if (b == Cls::Rel && a != Cls::Rel && a != Cls::Open) return 1;
    if (a == Cls::Rel && b != Cls::Rel && b != Cls::Close && b != Cls::Punct) return 1;
    if (a == Cls::Punct) return 1;
    return 0;
}

// ---------------------------------------------------------------------------
// Parser and layout

enum Style { DISPLAY, TEXT, SCRIPT, SCRIPTSCRIPT };

Style script_style(Style s) { return s <= TEXT ? SCRIPT : SCRIPTSCRIPT; }
Style fraction_style(Style s) {
    return s == DISPLAY ? TEXT : s == TEXT ? SCRIPT : SCRIPTSCRIPT;
}

struct Item {
    Box box;
    Cls left = Cls::Ord;
    Cls right = Cls::Ord;
};

enum class Stop { End, Close, Amp, Newline, Right, EndEnv, Partner };

struct Nucleus {
    Item item;
    bool op = false;           // a big operator or operator name
    bool limits = false;       // limits above and below by default in display style
};

class Parser {
public:
    explicit Parser(std::vector<Token> tokens) : t_(std::move(tokens)) {}

    Box formula() {
        Box b = rows(DISPLAY, Env::Top);
        if (peek().type != Tok::End) fail_unexpected();
        return b;
    }

private:
    enum class Env { Top, Matrix, Cases, Aligned, Gathered, Array };

    struct DepthGuard {
        explicit DepthGuard(int& d) : depth(d) {
            if (++depth > MAX_DEPTH) throw Error("formula nested too deeply");
        }
        ~DepthGuard() { --depth; }
        int& depth;
    };

    const Token& peek() {
        while (t_[pos_].type == Tok::Space) ++pos_;
        return t_[pos_];
    }

    bool at_command(const char* name) {
        const Token& k = peek();
        return k.type == Tok::Command && k.name == name;
    }

    [[noreturn]] void fail_unexpected() {
        const Token& k = peek();
        switch (k.type) {
            case Tok::Close: throw Error("unexpected }");
            case Tok::Amp: throw Error("misplaced &");
            case Tok::Command: throw Error("unexpected \\" + k.name);
            default: throw Error("unexpected input");
        }
    }

    // A list of atoms up to a stop token (not consumed) or the bracket
    // partner at index `until`.
    Box list(Style style, std::size_t until = 0, bool lead_ord = false) {
        DepthGuard guard(depth_);
        std::vector<Item> items;
        if (lead_ord) items.push_back({blank(0), Cls::Ord, Cls::Ord});
        for (;;) {
            const Token& k = peek();
            if (until && pos_ == until) {
                stop_ = Stop::Partner;
                break;
            }
            if (k.type == Tok::End) { stop_ = Stop::End; break; }
            if (k.type == Tok::Close) { stop_ = Stop::Close; break; }
            if (k.type == Tok::Amp) { stop_ = Stop::Amp; break; }
            if (k.type == Tok::Command) {
                if (k.name == "\\" || k.name == "cr") { stop_ = Stop::Newline; break; }
                if (k.name == "right") { stop_ = Stop::Right; break; }
                if (k.name == "end") { stop_ = Stop::EndEnv; break; }
                if (k.name == "displaystyle") { style = DISPLAY; ++pos_; continue; }
                if (k.name == "textstyle") { style = TEXT; ++pos_; continue; }
                if (k.name == "scriptstyle") { style = SCRIPT; ++pos_; continue; }
                if (k.name == "scriptscriptstyle") { style = SCRIPTSCRIPT; ++pos_; continue; }
                if (k.name == "hline" || k.name == "nonumber" || k.name == "notag") {
                    ++pos_;
                    continue;
                }
            }
            items.push_back(atom(style));
        }
        return finish(items, style);
    }

    // Lays out a list: binary operators without operands become ordinary,
    // then spaces go between atoms.
    Box finish(std::vector<Item>& items, Style style) {
        std::vector<std::size_t> atoms;
        for (std::size_t i = 0; i < items.size(); ++i)
            if (items[i].left != Cls::Skip) atoms.push_back(i);
        for (std::size_t k = 0; k < atoms.size(); ++k) {
            Item& it = items[atoms[k]];
            if (it.left != Cls::Bin) continue;
            Cls prev = k ? items[atoms[k - 1]].right : Cls::Open;
            Cls next = k + 1 < atoms.size() ? items[atoms[k + 1]].left : Cls::Close;
            if (prev == Cls::Bin || prev == Cls::Op || prev == Cls::Rel || prev == Cls::Open ||
                prev == Cls::Punct || next == Cls::Rel || next == Cls::Close || next == Cls::Punct)
                it.left = it.right = Cls::Ord;
        }
        std::vector<Box> parts;
        const Item* prev = nullptr;
        for (Item& it : items) {
            if (it.left != Cls::Skip) {
                if (prev) {
                    int n = spacing(prev->right, it.left, style >= SCRIPT);
                    if (n) parts.push_back(blank(n));
                }
                prev = &it;
            }
            parts.push_back(std::move(it.box));
        }
        return hconcat(parts);
    }

    // A nucleus with its scripts.
    Item atom(Style style) {
        Nucleus n;
        const Token& k = peek();
        if (k.type == Tok::Sup || k.type == Tok::Sub) n.item = {blank(0), Cls::Ord, Cls::Ord};
        else n = nucleus(style);
        std::optional<Box> sup, sub;
        std::optional<bool> explicit_limits;
        for (;;) {
            const Token& s = peek();
            if (s.type == Tok::Sup || s.type == Tok::Sub) {
                bool is_sup = s.type == Tok::Sup;
                auto& slot = is_sup ? sup : sub;
                if (slot) throw Error(is_sup ? "double superscript" : "double subscript");
                ++pos_;
                slot = argument(script_style(style), is_sup ? "^" : "_");
                continue;
            }
            if (s.type == Tok::Char && s.ch == U'\'') {
                if (sup) throw Error("double superscript");
                std::u32string primes;
                while (peek().type == Tok::Char && peek().ch == U'\'') {
                    primes += U'′';
                    ++pos_;
                }
                n.item.box = hconcat({n.item.box, text_box(primes)});
                continue;
            }
            if (n.op && s.type == Tok::Command && (s.name == "limits" || s.name == "nolimits")) {
                explicit_limits = s.name == "limits";
                ++pos_;
                continue;
            }
            break;
        }
        if (!sup && !sub) return n.item;
        bool limits = n.op && explicit_limits.value_or(n.limits && style == DISPLAY);
        Item out = n.item;
        out.box = limits ? with_limits(n.item.box, sup, sub) : with_scripts(n.item.box, sup, sub);
        // The script column already separates an operator from its operand.
        if (n.op && !limits) out.right = Cls::Ord;
        return out;
    }

    static Box with_limits(const Box& base, const std::optional<Box>& sup,
                           const std::optional<Box>& sub) {
        std::vector<const Box*> parts;
        if (sup) parts.push_back(&*sup);
        parts.push_back(&base);
        if (sub) parts.push_back(&*sub);
        return vstack(parts, sup ? 1 : 0);
    }

    // Superscripts on the line above a one-line base (beside the top line of
    // a taller one), subscripts on the line below (beside the bottom line).
    static Box with_scripts(const Box& base, const std::optional<Box>& sup,
                            const std::optional<Box>& sub) {
        int hb = base.height();
        int top = 0, bottom = hb - 1;
        int sup_top = 0, sub_top = 0;
        if (sup) {
            int sup_bottom = hb == 1 ? -1 : 0;
            sup_top = sup_bottom - (sup->height() - 1);
            top = std::min(top, sup_top);
        }
        if (sub) {
            sub_top = hb == 1 ? 1 : hb - 1;
            bottom = std::max(bottom, sub_top + sub->height() - 1);
        }
        int script_width = std::max(sup ? sup->width : 0, sub ? sub->width : 0);
        Box out = blank(base.width + script_width, bottom - top + 1, base.baseline - top);
        put(out, base, -top, 0);
        out.core_top = base.core_top - top;
        out.core_bottom = base.core_bottom - top;
        if (sup) put(out, *sup, sup_top - top, base.width);
        if (sub) put(out, *sub, sub_top - top, base.width);
        return out;
    }

    // A required argument: a group, or one token.
    Box argument(Style style, const std::string& of) {
        const Token& k = peek();
        if (k.type == Tok::Open) return group(style);
        if (k.type == Tok::Char || k.type == Tok::Command) {
            if (k.type == Tok::Command && (k.name == "\\" || k.name == "end" || k.name == "right"))
                throw Error("missing argument for " + of);
            return nucleus(style).item.box;
        }
        throw Error("missing argument for " + of);
    }

    Box group(Style style) {
        ++pos_;  // "{"
        Box b = list(style);
        if (stop_ != Stop::Close) {
            if (stop_ == Stop::End) throw Error("missing }");
            fail_unexpected();
        }
        ++pos_;
        return b;
    }

    // The raw characters of a braced text argument.
    std::u32string raw_text(const std::string& of) {
        if (peek().type != Tok::Open) throw Error("missing argument for \\" + of);
        ++pos_;
        std::u32string out;
        int depth = 1;
        for (;; ++pos_) {
            const Token& k = t_[pos_];
            switch (k.type) {
                case Tok::End: throw Error("missing }");
                case Tok::Open: ++depth; continue;
                case Tok::Close:
                    if (--depth == 0) {
                        ++pos_;
                        return out;
                    }
                    continue;
                case Tok::Space:
                case Tok::Tilde: out += U' '; continue;
                case Tok::Char: out += k.ch; continue;
                case Tok::Sup: out += U'^'; continue;
                case Tok::Sub: out += U'_'; continue;
                case Tok::Amp: throw Error("misplaced &");
                case Tok::Command:
                    if (k.name.size() == 1 && std::strchr("{}$%&#_ ", k.name[0])) {
                        out += static_cast<char32_t>(k.name[0]);
                        continue;
                    }
                    throw Error("\\" + k.name + " is not allowed in text");
            }
        }
    }

    char32_t delimiter_token(const std::string& of) {
        const Token& k = peek();
        if (k.type == Tok::End) throw Error("missing delimiter after \\" + of);
        ++pos_;
        if (k.type == Tok::Char) {
            switch (k.ch) {
                case U'(': case U')': case U'[': case U']': case U'|': case U'/': case U'.':
                    return k.ch;
                case U'<': return U'⟨';
                case U'>': return U'⟩';
                default: break;
            }
        } else if (k.type == Tok::Command) {
            if (k.name == "{" || k.name == "lbrace") return U'{';
            if (k.name == "}" || k.name == "rbrace") return U'}';
            if (k.name == "|" || k.name == "Vert" || k.name == "lVert" || k.name == "rVert")
                return U'‖';
            if (k.name == "vert" || k.name == "lvert" || k.name == "rvert") return U'|';
            static const std::unordered_map<std::string, char32_t> named = {
                {"langle", U'⟨'}, {"rangle", U'⟩'}, {"lceil", U'⌈'}, {"rceil", U'⌉'},
                {"lfloor", U'⌊'}, {"rfloor", U'⌋'}, {"backslash", U'\\'}};
            if (auto it = named.find(k.name); it != named.end()) return it->second;
        }
        throw Error("missing delimiter after \\" + of);
    }

    Box char_box(char32_t c) {
        if (blackboard_ > 0) {
            static const std::unordered_map<char32_t, char32_t> holes = {
                {U'C', U'ℂ'}, {U'H', U'ℍ'}, {U'N', U'ℕ'}, {U'P', U'ℙ'},
                {U'Q', U'ℚ'}, {U'R', U'ℝ'}, {U'Z', U'ℤ'}};
            if (auto it = holes.find(c); it != holes.end()) c = it->second;
            else if (c >= U'A' && c <= U'Z') c = 0x1D538 + (c - U'A');
            else if (c >= U'a' && c <= U'z') c = 0x1D552 + (c - U'a');
            else if (c >= U'0' && c <= U'9') c = 0x1D7D8 + (c - U'0');
        }
        return text_box(std::u32string(1, c));
    }

    Nucleus nucleus(Style style) {
        DepthGuard guard(depth_);
        const Token& k = peek();
        Nucleus n;
        switch (k.type) {
            case Tok::Open:
                n.item.box = group(style);
                return n;
            case Tok::Tilde:
                ++pos_;
                n.item = {blank(1), Cls::Skip, Cls::Skip};
                return n;
            case Tok::Char: {
                char32_t c = k.ch;
                std::size_t partner = k.partner;
                ++pos_;
                if (partner) return bracketed(style, c, partner, c == U'(' ? U')' : U']');
                Cls cls = char_class(c);
                n.item = {char_box(c), cls, cls};
                return n;
            }
            case Tok::Command:
                return command(style);
            default:
                fail_unexpected();
        }
    }

    Nucleus bracketed(Style style, char32_t open, std::size_t partner, char32_t close) {
        Box inner = list(style, partner);
        if (stop_ != Stop::Partner) fail_unexpected();
        ++pos_;
        Nucleus n;
        n.item = {delimited(open, inner, close), Cls::Open, Cls::Close};
        return n;
    }

    Nucleus command(Style style) {
        const Token& k = peek();
        const std::string name = k.name;
        const std::size_t partner = k.partner;
        ++pos_;
        Nucleus n;
        if ((name == "{" || name == "lbrace") && partner)
            return bracketed(style, U'{', partner, U'}');
        if (auto it = symbols().find(name); it != symbols().end()) {
            n.item = {text_box(std::string_view(it->second.text)), it->second.cls, it->second.cls};
            return n;
        }
        if (auto it = big_ops().find(name); it != big_ops().end()) {
            const BigOp& op = it->second;
            if (style == DISPLAY && !op.tall.empty()) {
                std::vector<Box> rows;
                for (const char* r : op.tall) rows.push_back(text_box(std::string_view(r)));
                std::vector<const Box*> parts;
                for (const Box& r : rows) parts.push_back(&r);
                n.item.box = vstack(parts, 0);
                n.item.box.baseline = op.baseline;
            } else {
                n.item.box = text_box(std::string_view(op.text));
            }
            n.item.left = n.item.right = Cls::Op;
            n.op = true;
            n.limits = op.limits;
            return n;
        }
        if (auto it = operator_names().find(name); it != operator_names().end()) {
            n.item = {text_box(std::string_view(it->second.first)), Cls::Op, Cls::Op};
            n.op = true;
            n.limits = it->second.second;
            return n;
        }
        static const std::unordered_map<std::string, int> spaces = {
            {",", 1}, {":", 1}, {";", 1}, {" ", 1}, {"!", 0}, {"quad", 2}, {"qquad", 4},
            {"enspace", 1}, {"thinspace", 1}, {"medspace", 1}, {"thickspace", 1}};
        if (auto it = spaces.find(name); it != spaces.end()) {
            n.item = {blank(it->second), Cls::Skip, Cls::Skip};
            return n;
        }
        if (name == "frac" || name == "dfrac" || name == "tfrac" || name == "cfrac") {
            Style s = name == "dfrac" || name == "cfrac" ? TEXT
                      : name == "tfrac"                  ? SCRIPT
                                                         : fraction_style(style);
            Box num = argument(s, "\\" + name);
            Box den = argument(s, "\\" + name);
            n.item.box = fraction(num, den, true);
            return n;
        }
        if (name == "binom" || name == "dbinom" || name == "tbinom") {
            Style s = name == "dbinom" ? TEXT : name == "tbinom" ? SCRIPT : fraction_style(style);
            Box top = argument(s, "\\" + name);
            Box bottom = argument(s, "\\" + name);
            n.item.box = delimited(U'(', fraction(top, bottom, false), U')');
            return n;
        }
        if (name == "sqrt") {
            std::optional<Box> index;
            const Token& next = peek();
            if (next.type == Tok::Char && next.ch == U'[') {
                if (!next.partner) throw Error("missing ] after \\sqrt[");
                std::size_t close = next.partner;
                ++pos_;
                index = list(SCRIPTSCRIPT, close);
                if (stop_ != Stop::Partner) fail_unexpected();
                ++pos_;
            }
            Box body = argument(style, "\\sqrt");
            n.item.box = radical(body, index);
            return n;
        }
        if (name == "left") {
            char32_t open = delimiter_token(name);
            Box inner = list(style);
            if (stop_ != Stop::Right) throw Error("missing \\right");
            ++pos_;
            char32_t close = delimiter_token("right");
            n.item = {delimited(open, inner, close), Cls::Open, Cls::Close};
            return n;
        }
        if (name == "right") throw Error("\\right without \\left");
        if (is_delimiter_command(name)) {
            char32_t d = delimiter_token(name);
            Cls cls = name.back() == 'l' ? Cls::Open : name.back() == 'r' ? Cls::Close
                      : name.back() == 'm' || name == "middle" ? Cls::Rel
                                                               : Cls::Ord;
            n.item = {text_box(std::u32string(1, d)), cls, cls};
            return n;
        }
        if (name == "text" || name == "textrm" || name == "textit" || name == "textbf" ||
            name == "textsf" || name == "texttt" || name == "textnormal" || name == "mbox" ||
            name == "textup") {
            n.item.box = text_box(raw_text(name));
            return n;
        }
        if (name == "operatorname") {
            bool star = peek().type == Tok::Char && peek().ch == U'*';
            if (star) ++pos_;
            n.item = {argument(style, "\\operatorname"), Cls::Op, Cls::Op};
            n.op = true;
            n.limits = star;
            return n;
        }
        if (name == "mathbb") {
            ++blackboard_;
            n.item.box = argument(style, "\\mathbb");
            --blackboard_;
            return n;
        }
        if (name == "mathrm" || name == "mathit" || name == "mathbf" || name == "mathsf" ||
            name == "mathtt" || name == "mathcal" || name == "mathfrak" || name == "mathnormal" ||
            name == "boldsymbol" || name == "bm" || name == "mathscr" || name == "mathop" ||
            name == "displaystyle") {
            Box b = argument(style, "\\" + name);
            n.item.box = b;
            if (name == "mathop") {
                n.item.left = n.item.right = Cls::Op;
                n.op = true;
                n.limits = true;
            }
            return n;
        }
        if (name == "mathrel" || name == "mathbin" || name == "mathord" || name == "mathopen" ||
            name == "mathclose" || name == "mathpunct") {
            Cls cls = name == "mathrel" ? Cls::Rel : name == "mathbin" ? Cls::Bin
                      : name == "mathopen" ? Cls::Open : name == "mathclose" ? Cls::Close
                      : name == "mathpunct" ? Cls::Punct : Cls::Ord;
            n.item = {argument(style, "\\" + name), cls, cls};
            return n;
        }
        if (name == "hat" || name == "widehat" || name == "bar" || name == "overline" ||
            name == "vec" || name == "overrightarrow" || name == "dot" || name == "ddot" ||
            name == "tilde" || name == "widetilde" || name == "underline") {
            Box body = argument(style, "\\" + name);
            n.item.box = accent(name, body);
            return n;
        }
        if (name == "overset" || name == "stackrel" || name == "underset") {
            Box mark = argument(script_style(style), "\\" + name);
            Box body = argument(style, "\\" + name);
            n.item.box = name == "underset" ? with_limits(body, std::nullopt, mark)
                                            : with_limits(body, mark, std::nullopt);
            // A relation on top of a relation stays a relation.
            n.item.left = n.item.right = Cls::Rel;
            if (name == "underset") n.item.left = n.item.right = Cls::Ord;
            return n;
        }
        if (name == "not") {
            const Token& next = peek();
            std::string key = next.type == Tok::Char ? Util::Utf8::encode(next.ch)
                              : next.type == Tok::Command ? next.name
                                                          : std::string();
            auto it = negations().find(key);
            if (it == negations().end()) throw Error("cannot negate this with \\not");
            ++pos_;
            n.item = {text_box(std::string_view(it->second)), Cls::Rel, Cls::Rel};
            return n;
        }
        if (name == "pmod") {
            Box arg = argument(style, "\\pmod");
            n.item.box = hconcat({blank(1), text_box(std::string_view("(mod ")), arg,
                                  text_box(std::string_view(")"))});
            return n;
        }
        if (name == "begin") {
            n.item.box = environment(style);
            return n;
        }
        if (name == "end") throw Error("\\end without \\begin");
        throw Error("undefined control sequence \\" + name);
    }

    static Box fraction(const Box& num, const Box& den, bool bar) {
        int width = std::max({num.width, den.width, 1});
        Box rule = bar ? repeat_row(U"─", width) : blank(width);
        return vstack({&num, &rule, &den}, 1);
    }

    // A one-line radicand gets "√" and an overline; a taller one a drawn
    // radical sign beside it. An index sits on the overline's row.
    static Box radical(const Box& body, const std::optional<Box>& index) {
        const int h = body.height();
        const int sign = h == 1 ? 1 : 2;
        const int iw = index ? index->width : 0;
        const int ih = index ? index->height() : 1;
        const int lead = std::max(iw, 0);
        // Rows: the index rises above the overline row when it is taller.
        const int extra = ih - 1;
        Box out = blank(lead + sign + body.width, extra + 1 + h, extra + 1 + body.baseline);
        if (index) put(out, *index, 0, 0);
        auto& over = out.rows[static_cast<std::size_t>(extra)];
        for (int c = 0; c < body.width; ++c) over[static_cast<std::size_t>(lead + sign + c)] = U'_';
        for (int r = 0; r < h; ++r) {
            auto& row = out.rows[static_cast<std::size_t>(extra + 1 + r)];
            if (h == 1) {
                row[static_cast<std::size_t>(lead)] = U'√';
            } else {
                row[static_cast<std::size_t>(lead + 1)] = U'│';
                if (r == h - 1) row[static_cast<std::size_t>(lead)] = U'╲';
            }
        }
        put(out, body, extra + 1, lead + sign);
        out.core_top = extra + 1;
        return out;
    }

    static Box accent(const std::string& name, const Box& body) {
        const int w = std::max(body.width, 1);
        std::u32string mark(static_cast<std::size_t>(w), U' ');
        auto centre = [&](char32_t c) { mark[static_cast<std::size_t>((w - 1) / 2)] = c; };
        if (name == "hat" || name == "widehat") centre(U'^');
        else if (name == "bar" || name == "overline") mark.assign(static_cast<std::size_t>(w), U'_');
        else if (name == "vec" || name == "overrightarrow") {
            if (w == 1) mark = U"→";
            else {
                mark.assign(static_cast<std::size_t>(w - 1), U'─');
                mark += U'→';
            }
        } else if (name == "dot") centre(U'˙');
        else if (name == "ddot") centre(U'¨');
        else if (name == "tilde") centre(U'~');
        else if (name == "widetilde") mark.assign(static_cast<std::size_t>(w), U'~');
        else if (name == "underline") mark.assign(static_cast<std::size_t>(w), U'‾');
        Box line = text_box(mark);
        const bool below = name == "underline";
        Box out = below ? vstack({&body, &line}, 0) : vstack({&line, &body}, 1);
        // The accent hangs over the body like a script.
        const int shift = below ? 0 : 1;
        out.core_top = body.core_top + shift;
        out.core_bottom = body.core_bottom + shift;
        return out;
    }

    std::string environment_name() {
        std::u32string raw = raw_text("begin");
        return Util::Utf8::from_u32(raw);
    }

    Box environment(Style style) {
        const std::string name = environment_name();
        char32_t left = U'.', right = U'.';
        Env env = Env::Matrix;
        std::string aligns;
        if (name == "matrix" || name == "smallmatrix") {
        } else if (name == "pmatrix") { left = U'('; right = U')'; }
        else if (name == "bmatrix") { left = U'['; right = U']'; }
        else if (name == "Bmatrix") { left = U'{'; right = U'}'; }
        else if (name == "vmatrix") { left = right = U'|'; }
        else if (name == "Vmatrix") { left = right = U'‖'; }
        else if (name == "cases") { env = Env::Cases; left = U'{'; }
        else if (name == "aligned" || name == "align" || name == "align*" || name == "split" ||
                 name == "alignat" || name == "alignat*" || name == "eqnarray" ||
                 name == "eqnarray*") {
            env = Env::Aligned;
        } else if (name == "gathered" || name == "gather" || name == "gather*" ||
                   name == "equation" || name == "equation*" || name == "multline" ||
                   name == "multline*") {
            env = Env::Gathered;
        } else if (name == "array") {
            env = Env::Array;
            for (char32_t c : raw_text("begin{array}")) {
                if (c == U'l' || c == U'c' || c == U'r') aligns += static_cast<char>(c);
                else if (c != U'|' && c != U' ')
                    throw Error("unsupported array column");
            }
        } else {
            throw Error("unknown environment " + name);
        }
        if (name == "alignat" || name == "alignat*") raw_text("begin{alignat}");
        Box body = rows(style, env, aligns);
        if (stop_ != Stop::EndEnv) throw Error("missing \\end{" + name + "}");
        ++pos_;
        if (environment_name() != name) throw Error("\\end does not match \\begin{" + name + "}");
        return left == U'.' && right == U'.' ? body : delimited(left, body, right);
    }

    // Cells separated by "&" and rows by "\\", up to the end of the formula
    // or environment (not consumed).
    Box rows(Style style, Env env, const std::string& array_aligns = {}) {
        DepthGuard guard(depth_);
        Style cell_style = env == Env::Top || env == Env::Aligned || env == Env::Gathered
                               ? style
                               : fraction_style(DISPLAY);
        std::vector<std::vector<Box>> grid(1);
        bool any_amp = false;
        for (;;) {
            bool lead = (env == Env::Aligned || env == Env::Top) && grid.back().size() % 2 == 1;
            grid.back().push_back(list(cell_style, 0, lead));
            if (stop_ == Stop::Amp) {
                any_amp = true;
                ++pos_;
                continue;
            }
            if (stop_ == Stop::Newline) {
                ++pos_;
                // An optional row spacing such as \\[2pt] is ignored.
                if (peek().type == Tok::Char && peek().ch == U'[') {
                    if (!peek().partner) throw Error("missing ]");
                    pos_ = peek().partner + 1;
                }
                grid.emplace_back();
                continue;
            }
            break;
        }
        if (env == Env::Top && stop_ != Stop::End) fail_unexpected();
        if (env != Env::Top && stop_ != Stop::EndEnv) {
            if (stop_ == Stop::End) throw Error("missing \\end");
            fail_unexpected();
        }
        // A "\\" before the end leaves an empty last row.
        if (grid.size() > 1 && grid.back().size() == 1 && grid.back()[0].width == 0)
            grid.pop_back();
        if (grid.size() == 1 && grid[0].size() == 1) return std::move(grid[0][0]);
        if (env == Env::Top) env = any_amp ? Env::Aligned : Env::Gathered;
        return layout_grid(grid, env, array_aligns);
    }

    static Box layout_grid(std::vector<std::vector<Box>>& grid, Env env,
                           const std::string& array_aligns) {
        std::size_t cols = 0;
        for (const auto& row : grid) cols = std::max(cols, row.size());
        if (cols * grid.size() > 100000) throw Error("formula too large");
        for (auto& row : grid) row.resize(cols, blank(0));
        std::vector<int> widths(cols, 0);
        for (const auto& row : grid)
            for (std::size_t c = 0; c < cols; ++c) widths[c] = std::max(widths[c], row[c].width);
        auto align = [&](std::size_t c) -> char {
            switch (env) {
                case Env::Aligned: return c % 2 == 0 ? 'r' : 'l';
                case Env::Cases: return 'l';
                case Env::Array: return c < array_aligns.size() ? array_aligns[c] : 'c';
                default: return 'c';
            }
        };
        auto gap = [&](std::size_t c) -> int {  // before column c
            if (c == 0) return 0;
            return env == Env::Aligned && c % 2 == 1 ? 0 : 2;
        };
        std::vector<int> x(cols, 0);
        int width = 0;
        for (std::size_t c = 0; c < cols; ++c) {
            width += gap(c);
            x[c] = width;
            width += widths[c];
        }
        std::vector<int> above(grid.size(), 0), below(grid.size(), 0);
        int height = 0;
        for (std::size_t r = 0; r < grid.size(); ++r) {
            for (const Box& b : grid[r]) {
                above[r] = std::max(above[r], b.baseline);
                below[r] = std::max(below[r], b.below());
            }
            height += above[r] + below[r] + 1;
        }
        Box out = blank(width, height, (height - 1) / 2);
        int y = 0;
        for (std::size_t r = 0; r < grid.size(); ++r) {
            for (std::size_t c = 0; c < cols; ++c) {
                const Box& b = grid[r][c];
                int slack = widths[c] - b.width;
                int dx = align(c) == 'l' ? 0 : align(c) == 'r' ? slack : slack / 2;
                put(out, b, y + above[r] - b.baseline, x[c] + dx);
            }
            y += above[r] + below[r] + 1;
        }
        return out;
    }

    std::vector<Token> t_;
    std::size_t pos_ = 0;
    Stop stop_ = Stop::End;
    int depth_ = 0;
    int blackboard_ = 0;
};

std::string to_text(const Box& box) {
    std::string out;
    for (const auto& row : box.rows) {
        std::u32string line;
        for (char32_t c : row)
            if (c != WIDE_TAIL) line += c;
        while (!line.empty() && line.back() == U' ') line.pop_back();
        out += Util::Utf8::from_u32(line);
        out += '\n';
    }
    return out;
}

// State of the C-style interface.
std::string g_root_font = "text";
int g_error_state = 0;
std::string g_error_message;

}  // namespace

std::string draw(std::string_view tex) {
    if (tex.size() > MAX_INPUT_BYTES) throw Error("formula too long");
    std::vector<Token> tokens = tokenize(tex);
    pair_brackets(tokens);
    Parser parser(std::move(tokens));
    return to_text(parser.formula());
}

void set_root_font(const char* name) { g_root_font = name ? name : "text"; }

const std::string& root_font() { return g_root_font; }

char* render(const char* tex) {
    g_error_state = 0;
    g_error_message.clear();
    if (!tex) {
        g_error_state = 1;
        g_error_message = "no formula";
        return nullptr;
    }
    std::string text;
    try {
        text = draw(tex);
    } catch (const Error& e) {
        g_error_state = 1;
        g_error_message = e.what();
        return nullptr;
    } catch (const std::bad_alloc&) {
        g_error_state = 1;
        g_error_message = "out of memory";
        return nullptr;
    }
    char* out = static_cast<char*>(std::malloc(text.size() + 1));
    if (!out) {
        g_error_state = 1;
        g_error_message = "out of memory";
        return nullptr;
    }
    std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

int error_state() { return g_error_state; }

const char* error_message() { return g_error_message.c_str(); }

void release(char* text) { std::free(text); }

}  // namespace MathLayout
