#pragma once
// Terminal text styles: a style sets some of a colour pair and a dozen
// attribute flags, a stack of styles merges the styles of every enclosing
// element, and the merged style is written as one SGR opening sequence and
// the matching closing sequence around a text.
//
// One program-wide colour switch decides whether any escape sequence is
// written at all; it is set once by the program before rendering starts.
#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace Terminal {

// The switch every writer of escape sequences consults (read inline: the
// renderer asks for every piece of styled text).
namespace detail {
inline bool color_switch = false;
}
inline bool color_enabled() { return detail::color_switch; }
inline void set_color_enabled(bool on) { detail::color_switch = on; }

// The terminal's named colours, by their SGR foreground code.
enum class NamedColor : std::uint8_t {
    black = 30,
    red = 31,
    green = 32,
    yellow = 33,
    blue = 34,
    magenta = 35,
    cyan = 36,
    light_gray = 37,
    default_ = 39,
    dark_gray = 90,
    light_red = 91,
    light_green = 92,
    light_yellow = 93,
    light_blue = 94,
    light_magenta = 95,
    light_cyan = 96,
    white = 97,
};

struct Rgb {
    std::uint8_t red = 0, green = 0, blue = 0;
    bool operator==(const Rgb&) const = default;
};

using Color = std::variant<NamedColor, Rgb>;

struct Style {
    enum Flag : std::size_t {
        bold,
        bright,
        dim,
        blink,
        reverse,
        hidden,
        italic,
        blink_fast,
        strikethrough,
        underline,
        double_underline,
        overline,
        FLAG_COUNT
    };
    std::optional<Color> fg;
    std::optional<Color> bg;
    std::array<std::optional<bool>, FLAG_COUNT> flags{};

    Style& set(Flag f, bool on = true) {
        flags[f] = on;
        return *this;
    }
};

// `text` in the given colour and attributes, or `text` alone when the colour
// switch is off or nothing would be set.
std::string sgr_wrap(std::string_view text, const Style& merged);

// The sequences sgr_wrap puts before and after the text (both empty when it
// adds none).
struct SgrSequences {
    std::string open, close;
};
SgrSequences sgr_sequences(const Style& merged);

class StyleStack {
public:
    void push(const Style& style);
    // As push, for a style that stays where it is, unchanged, as long as the
    // stack is used (a theme's styles): a push of it already seen is found
    // by its address alone.
    void push_fixed(const Style& style);
    // Throws std::out_of_range on an empty stack.
    void pop();
    std::size_t size() const { return stack_.size(); }

    // Every field takes the value of the highest entry that sets it.
    Style merged() const;
    // The text in the merged style (see sgr_wrap).
    std::string apply(std::string_view text) const;
    // The sequences apply puts around a text.
    const SgrSequences& sequences() const {
        // Most calls find the top state's sequences made under the switch
        // as it is.
        if (!stack_.empty() && made_color_ == detail::color_switch && stack_.back()->sequences)
            return *stack_.back()->sequences;
        return make_sequences();
    }
    // The opening and closing sequence of the merged style back to back;
    // empty with the colour switch off or nothing set.
    std::string escape_codes() const { return apply(""); }

private:
    // Every field of a merged style packed into 76 bits: equal keys, equal
    // styles.
    struct Key {
        std::uint64_t fg_and_flags;
        std::uint32_t bg;
        bool operator==(const Key&) const = default;
    };
    static Key key_of(const Style& style);
    // A document pushes and pops the same few styles (emphasis, code,
    // links) thousands of times, so each distinct merged style met is kept
    // as a state, with the states each style pushed on it led to: a push
    // already seen is a short search of its state's steps, with no merge,
    // and the sequences of a state are made once. Equal merged styles
    // share one state, so deep nesting of the same styles adds none.
    struct State;
    // `source` is where the pushed style was: the same style pushed again
    // from the same place is found by its address before its fields are
    // compared, and without comparing them when it was pushed as `fixed`.
    struct Step {
        const Style* source;
        Style pushed;
        State* to;
        bool fixed;
    };
    struct State {
        Style style;
        Key key;
        std::vector<Step> next;
        // Made when first asked for, under the colour switch `made_color_`.
        mutable std::optional<SgrSequences> sequences;
    };
    State* state_after(State& from, const Style& pushed, bool fixed);
    void push_step(const Style& style, bool fixed);
    const SgrSequences& make_sequences() const;
    // A deque, so the states, and the sequences handed out, stay where they
    // are.
    std::deque<State> states_;
    std::vector<State*> stack_;
    mutable bool made_color_ = false;
};

}  // namespace Terminal
