#include "tavrin/style.hpp"

#include <charconv>
#include <stdexcept>

namespace Terminal {

namespace {

void append_code(std::string& out, std::string_view code) {
    if (out.size() > 2) out += ';';
    out += code;
}

// The decimal digits of a colour code or component (0 to 255), written in
// place: a style's sequences are made once, but a theme's styles are many.
void append_number(std::string& out, unsigned v) {
    char digits[3];
    const auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
    out.append(digits, static_cast<std::size_t>(end - digits));
}

void append_color(std::string& out, const Color& c, bool background) {
    if (out.size() > 2) out += ';';
    if (auto* named = std::get_if<NamedColor>(&c)) {
        append_number(out, static_cast<unsigned>(*named) + (background ? 10u : 0u));
    } else {
        const Rgb& rgb = std::get<Rgb>(c);
        out += background ? "48;2;" : "38;2;";
        append_number(out, rgb.red);
        out += ';';
        append_number(out, rgb.green);
        out += ';';
        append_number(out, rgb.blue);
    }
}

bool is_default(const std::optional<Color>& c) {
    if (!c) return true;
    auto* named = std::get_if<NamedColor>(&*c);
    return named && *named == NamedColor::default_;
}

// The text between a style's opening and closing sequences, in one allocation.
std::string wrapped(std::string_view text, const SgrSequences& seq) {
    std::string out;
    out.reserve(seq.open.size() + text.size() + seq.close.size());
    out += seq.open;
    out += text;
    out += seq.close;
    return out;
}

}  // namespace

std::string sgr_wrap(std::string_view text, const Style& s) { return wrapped(text, sgr_sequences(s)); }

SgrSequences sgr_sequences(const Style& s) {
    // With colour off nothing is ever written: no need to read the style.
    if (!detail::color_switch) return {};
    auto on = [&](Style::Flag f) { return s.flags[f].value_or(false); };
    const bool bold = on(Style::bold) || on(Style::bright);
    const bool fg = !is_default(s.fg), bg = !is_default(s.bg);
    // Attribute order of the opening sequence, with each one's reset.
    struct Attr {
        bool present;
        const char* open;
        const char* close;
    };
    const Attr attrs[] = {
        {bold, "1", "22"},
        {on(Style::dim), "2", "22"},
        {on(Style::italic), "3", "23"},
        {on(Style::underline), "4", "24"},
        {on(Style::blink), "5", nullptr},
        {on(Style::blink_fast), "6", nullptr},
        {on(Style::reverse), "7", "27"},
        {on(Style::hidden), "8", "28"},
        {on(Style::strikethrough), "9", "29"},
        {on(Style::double_underline), "21", "24"},
        {on(Style::overline), "53", "55"},
    };
    bool any = fg || bg;
    for (const Attr& a : attrs) any = any || a.present;
    if (!detail::color_switch || !any) return {};

    std::string open = "\x1b[";
    if (fg) append_color(open, *s.fg, false);
    if (bg) append_color(open, *s.bg, true);
    for (const Attr& a : attrs)
        if (a.present) append_code(open, a.open);
    open += 'm';

    std::string close = "\x1b[";
    if (fg) append_code(close, "39");
    if (bg) append_code(close, "49");
    // Closing order: bold, dim, italic, underline, blink (once), reverse,
    // hidden, strikethrough, double underline, overline.
    if (bold) append_code(close, "22");
    if (on(Style::dim)) append_code(close, "22");
    if (on(Style::italic)) append_code(close, "23");
    if (on(Style::underline)) append_code(close, "24");
    if (on(Style::blink) || on(Style::blink_fast)) append_code(close, "25");
    if (on(Style::reverse)) append_code(close, "27");
    if (on(Style::hidden)) append_code(close, "28");
    if (on(Style::strikethrough)) append_code(close, "29");
    if (on(Style::double_underline)) append_code(close, "24");
    if (on(Style::overline)) append_code(close, "55");
    close += 'm';
    return {std::move(open), std::move(close)};
}

StyleStack::Key StyleStack::key_of(const Style& s) {
    auto color = [](const std::optional<Color>& c) -> std::uint32_t {
        if (!c) return 0;
        if (auto* named = std::get_if<NamedColor>(&*c)) return (1u << 24) | static_cast<std::uint32_t>(*named);
        const Rgb& rgb = std::get<Rgb>(*c);
        return (2u << 24) | (std::uint32_t{rgb.red} << 16) | (std::uint32_t{rgb.green} << 8) | rgb.blue;
    };
    std::uint64_t flags = 0;  // two bits a flag: unset, false, true
    for (const std::optional<bool>& f : s.flags) flags = (flags << 2) | (f ? (*f ? 3u : 2u) : 0u);
    return {color(s.fg) | (flags << 26), color(s.bg)};
}

const SgrSequences& StyleStack::make_sequences() const {
    static const SgrSequences none;
    // With colour off nothing is ever written.
    if (stack_.empty() || !detail::color_switch) return none;
    if (made_color_ != detail::color_switch) {
        // Made under the other setting of the switch: none of them holds.
        for (const State& s : states_) s.sequences.reset();
        made_color_ = detail::color_switch;
    }
    const State& top = *stack_.back();
    if (!top.sequences) top.sequences = sgr_sequences(top.style);
    return *top.sequences;
}

std::string StyleStack::apply(std::string_view text) const { return wrapped(text, sequences()); }

namespace {
bool same(const Style& a, const Style& b) { return a.fg == b.fg && a.bg == b.bg && a.flags == b.flags; }
}  // namespace

StyleStack::State* StyleStack::state_after(State& from, const Style& pushed, bool fixed) {
    for (const Step& step : from.next)
        if (step.source == &pushed && (fixed ? step.fixed : !step.fixed && same(step.pushed, pushed))) return step.to;
    // The same style from another place (a copy): that place is tried first
    // from now on. A state keeps one step per distinct style of each kind;
    // only a fixed push ever makes or moves a fixed step, so its address
    // always names a style that is still there.
    for (Step& step : from.next)
        if (step.fixed == fixed && same(step.pushed, pushed)) {
            if (!fixed) step.source = &pushed;
            return step.to;
        }
    Style m = from.style;
    if (pushed.fg) m.fg = pushed.fg;
    if (pushed.bg) m.bg = pushed.bg;
    for (std::size_t i = 0; i < Style::FLAG_COUNT; ++i)
        if (pushed.flags[i]) m.flags[i] = pushed.flags[i];
    // Distinct merged styles are few: a linear search finds them.
    const Key key = key_of(m);
    State* to = nullptr;
    for (State& s : states_)
        if (s.key == key) to = &s;
    if (!to) to = &states_.emplace_back(State{std::move(m), key, {}, std::nullopt});
    from.next.push_back(Step{&pushed, pushed, to, fixed});
    return to;
}

void StyleStack::push_step(const Style& style, bool fixed) {
    if (states_.empty()) states_.push_back(State{Style{}, key_of(Style{}), {}, std::nullopt});
    stack_.push_back(state_after(stack_.empty() ? states_.front() : *stack_.back(), style, fixed));
}

void StyleStack::push(const Style& style) { push_step(style, false); }

void StyleStack::push_fixed(const Style& style) { push_step(style, true); }

void StyleStack::pop() {
    if (stack_.empty()) throw std::out_of_range("Index out of bounds");
    stack_.pop_back();
}

Style StyleStack::merged() const { return stack_.empty() ? Style{} : stack_.back()->style; }

}  // namespace Terminal
