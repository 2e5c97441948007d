#include <gtest/gtest.h>

#include "tavrin/style.hpp"

namespace {

using Terminal::NamedColor;
using Terminal::Style;

struct ColorOn {
    ColorOn() { Terminal::set_color_enabled(true); }
    ~ColorOn() { Terminal::set_color_enabled(false); }
};

TEST(Style, SgrEncodingOfMergedStyles) {
    ColorOn on;
    struct Case {
        Style style;
        std::string expected;
    };
    Style rgb_bold_ul;
    rgb_bold_ul.fg = Terminal::Rgb{38, 139, 210};
    rgb_bold_ul.set(Style::bold).set(Style::underline);
    Style named_bg;
    named_bg.fg = NamedColor::light_red;
    named_bg.bg = NamedColor::blue;
    Style all_attrs;
    for (auto f : {Style::bold, Style::dim, Style::italic, Style::underline, Style::blink, Style::blink_fast,
                   Style::reverse, Style::hidden, Style::strikethrough, Style::double_underline, Style::overline})
        all_attrs.set(f);
    Style bright_only;
    bright_only.set(Style::bright);
    Style defaults;
    defaults.fg = NamedColor::default_;
    defaults.set(Style::bold, false);
    const Case cases[] = {
        {rgb_bold_ul, "\x1b[38;2;38;139;210;1;4mx\x1b[39;22;24m"},
        {named_bg, "\x1b[91;44mx\x1b[39;49m"},
        {all_attrs, "\x1b[1;2;3;4;5;6;7;8;9;21;53mx\x1b[22;22;23;24;25;27;28;29;24;55m"},
        {bright_only, "\x1b[1mx\x1b[22m"},
        {defaults, "x"},
    };
    for (const Case& c : cases) EXPECT_EQ(Terminal::sgr_wrap("x", c.style), c.expected);
}

TEST(Style, StackMergesTopmostSettingAndPopsBack) {
    ColorOn on;
    Terminal::StyleStack stack;
    Style base;
    base.fg = NamedColor::cyan;
    base.set(Style::bold);
    Style top;
    top.fg = NamedColor::red;
    top.set(Style::bold, false).set(Style::italic);
    stack.push(base);
    stack.push(top);
    EXPECT_EQ(stack.apply("t"), "\x1b[31;3mt\x1b[39;23m");
    EXPECT_EQ(stack.escape_codes(), "\x1b[31;3m\x1b[39;23m");
    stack.pop();
    EXPECT_EQ(stack.apply("t"), "\x1b[36;1mt\x1b[39;22m");
    stack.pop();
    EXPECT_EQ(stack.escape_codes(), "");
    EXPECT_THROW(stack.pop(), std::out_of_range);
}

TEST(Style, ColourOffWritesNoEscape) {
    Terminal::set_color_enabled(false);
    Terminal::StyleStack stack;
    Style s;
    s.fg = Terminal::Rgb{1, 2, 3};
    s.set(Style::bold);
    stack.push(s);
    EXPECT_EQ(stack.apply("plain"), "plain");
    EXPECT_EQ(stack.escape_codes(), "");
}

}  // namespace

namespace {

// The sequences of a merged style are made once and reused: a style met
// again after pops and pushes, and a switch turned off and on between
// uses, must still give the sequences of the style on top.
TEST(Style, ReusedSequencesFollowTheTopStyleAndTheSwitch) {
    ColorOn on;
    Terminal::StyleStack stack;
    Style italic, bold;
    italic.set(Style::italic);
    bold.set(Style::bold);
    stack.push(Style{});
    EXPECT_EQ(stack.apply("a"), "a");
    stack.push(italic);
    EXPECT_EQ(stack.apply("b"), "\x1b[3mb\x1b[23m");
    stack.push(bold);
    EXPECT_EQ(stack.apply("c"), "\x1b[1;3mc\x1b[22;23m");
    stack.pop();
    EXPECT_EQ(stack.apply("d"), "\x1b[3md\x1b[23m");
    stack.pop();
    stack.push(bold);
    EXPECT_EQ(stack.apply("e"), "\x1b[1me\x1b[22m");
    stack.push(italic);  // the same merged style as "c" reached the other way
    EXPECT_EQ(stack.apply("f"), "\x1b[1;3mf\x1b[22;23m");
    Terminal::set_color_enabled(false);
    EXPECT_EQ(stack.apply("g"), "g");
    stack.pop();
    EXPECT_EQ(stack.escape_codes(), "");
    Terminal::set_color_enabled(true);
    EXPECT_EQ(stack.apply("h"), "\x1b[1mh\x1b[22m");
    stack.push(italic);
    EXPECT_EQ(stack.apply("i"), "\x1b[1;3mi\x1b[22;23m");
}

}  // namespace

namespace {

// A push already seen is found by where the pushed style lives: a style
// changed in place between pushes, or the same style pushed from a copy,
// must still give the merged style of what is pushed now.
TEST(Style, PushesFollowTheStyleNotWhereItLives) {
    ColorOn on;
    Terminal::StyleStack stack;
    Style base;
    base.set(Style::underline);
    stack.push(base);
    Style reused;  // one object, refilled before every push
    struct Case {
        NamedColor fg;
        std::optional<bool> bold;
        std::string expected;
    };
    const Case cases[] = {
        {NamedColor::red, std::nullopt, "\x1b[31;4mx\x1b[39;24m"},
        {NamedColor::red, true, "\x1b[31;1;4mx\x1b[39;22;24m"},
        {NamedColor::green, true, "\x1b[32;1;4mx\x1b[39;22;24m"},
        {NamedColor::red, std::nullopt, "\x1b[31;4mx\x1b[39;24m"},
    };
    for (int round = 0; round < 2; ++round)
        for (const Case& c : cases) {
            reused = Style{};
            reused.fg = c.fg;
            reused.flags[Style::bold] = c.bold;
            stack.push(reused);
            EXPECT_EQ(stack.apply("x"), c.expected);
            stack.pop();
            const Style copy = reused;
            stack.push(copy);
            EXPECT_EQ(stack.apply("x"), c.expected);
            stack.pop();
        }
    EXPECT_EQ(stack.apply("x"), "\x1b[4mx\x1b[24m");
}

// Fixed styles (a theme's) are found by address alone; copies of them and
// other styles pushed in between keep their own merged styles.
TEST(Style, FixedStylesMixWithOtherPushes) {
    ColorOn on;
    Terminal::StyleStack stack;
    Style code, link;
    code.fg = NamedColor::yellow;
    link.set(Style::underline);
    for (int round = 0; round < 2; ++round) {
        stack.push_fixed(code);
        EXPECT_EQ(stack.apply("x"), "\x1b[33mx\x1b[39m");
        stack.push_fixed(link);
        EXPECT_EQ(stack.apply("x"), "\x1b[33;4mx\x1b[39;24m");
        stack.pop();
        Style changed = link;  // like a fixed style, but not one
        changed.set(Style::italic);
        stack.push(changed);
        EXPECT_EQ(stack.apply("x"), "\x1b[33;3;4mx\x1b[39;23;24m");
        stack.pop();
        const Style copy = link;
        stack.push(copy);
        EXPECT_EQ(stack.apply("x"), "\x1b[33;4mx\x1b[39;24m");
        stack.pop();
        stack.pop();
        EXPECT_EQ(stack.size(), 0u);
    }
}

}  // namespace
