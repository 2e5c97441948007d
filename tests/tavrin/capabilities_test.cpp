// Terminal capabilities that can be decided without a terminal: names,
// replies, sizes from the environment. The pseudo-terminal harness
// (pty_harness.py) covers the queries themselves.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tavrin/capabilities.hpp"

namespace {

// Sets or unsets one environment variable for the life of the object. The destructor restores the
// earlier value, or unsets the variable if it had none.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // The old value is copied into a string before setenv can replace it.
        if (const char* old = std::getenv(name)) old_ = old;
        // A null value means the variable is removed for this scope.
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_.c_str(), old_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }

private:
    std::string name_;
    std::optional<std::string> old_;
};

// The cases show that matching depends on the name. "XTERM" is accepted but "Kitty" is not, and
// "linux" is accepted but "mylinux" is not.
TEST(ColorSupport, TerminalNames) {
    struct Case {
        const char* term;
        bool supported;
    };
    const Case cases[] = {
        {"xterm-256color", true}, {"XTERM", true},   {"screen.xterm", true}, {"foo-direct", true},
        {"kitty", true},          {"Kitty", false},  {"dumb", false},        {"", false},
        {"vt100", true},          {"dgggccc", true}, {"dg+ccc", false},      {"tmux-256color", true},
        {"ms-terminal", true},    {"vt52", false},   {"linux", true},        {"mylinux", false},
    };
    for (const Case& c : cases) EXPECT_EQ(Term::Color::Support::term_name_supported(c.term), c.supported) << c.term;
}

// TERM is "dumb" and the other hints are removed, so only COLORTERM can decide. PATH points at a
// missing directory, so no program can be found through it.
TEST(ColorSupport, FallsBackToColortermWhenTheNameSaysNothing) {
    ScopedEnv term("TERM", "dumb"), wt("WT_SESSION", nullptr), ansicon("ANSICON", nullptr),
        path("PATH", "/nonexistent");
    {
        // A COLORTERM that is present but empty still counts as support.
        ScopedEnv colorterm("COLORTERM", "");
        EXPECT_TRUE(Term::Color::Support::supported());
    }
    ScopedEnv colorterm("COLORTERM", nullptr);
    EXPECT_FALSE(Term::Color::Support::supported());
}

TEST(Background, RepliesAndLightness) {
    using Terminal::parse_rgb_reply;
    // Examples: "ffff" gives 255, "80" gives 128 and "f" gives 15. Text with no rgb: part gives an
    // empty optional.
    EXPECT_EQ(parse_rgb_reply("\x1b]11;rgb:ffff/ffff/ffff\x1b"), (std::array<int, 3>{255, 255, 255}));
    EXPECT_EQ(parse_rgb_reply("rgb:80/0/f"), (std::array<int, 3>{128, 0, 15}));
    EXPECT_FALSE(parse_rgb_reply("nothing here"));
    EXPECT_FALSE(parse_rgb_reply(""));
    const std::array<int, 3> white{255, 255, 255}, black{0, 0, 0}, grey{130, 130, 130};
    // Only the order of background and foreground differs between these two calls.
    EXPECT_TRUE(Terminal::is_light(white, black));
    EXPECT_FALSE(Terminal::is_light(black, white));
    EXPECT_TRUE(Terminal::is_light(grey, grey));  // same colour: the 385 threshold
    // When either colour is missing, the answer is not light, even for mid grey.
    EXPECT_FALSE(Terminal::is_light(std::array<int, 3>{128, 128, 128}, std::nullopt));
    EXPECT_FALSE(Terminal::is_light(std::nullopt, white));
}

// What a terminal sends back for the two colour queries and the device
// attributes query that follows them.
TEST(Background, TerminalReplies) {
    const std::string bg = "\x1b]11;rgb:ffff/ffff/ffff", fg = "\x1b]10;rgb:0000/0000/0000", da = "\x1b[?62;22c";
    struct Case {
        std::string input, background, foreground;
        bool complete;
    } cases[] = {
        {bg + "\x1b\\" + fg + "\x1b\\" + da, bg, fg, true},  // string terminators
        {bg + "\x07" + fg + "\x07" + da, bg, fg, true},        // BEL terminators
        {da, "", "", true},                                       // colour queries unknown to the terminal
        {bg + "\x1b\\", bg, "", false},                          // more to come
        {bg, "", "", false},                                      // a reply cut short
        {"\x1b]11;rgb:ff\xff\xfe/0/0\x1b\\" + fg + "\x07" + da, "", fg, true},  // not UTF-8: no answer
        {"\x1b[?1;2", "", "", false},                              // device attributes cut short
        {"\x1b[?c", "", "", true},
    };
    for (const auto& k : cases) {
        // The background and foreground fields keep the reply up to its terminator. complete is
        // true only once a full device attributes reply ending in 'c' is seen.
        const auto replies = Terminal::ColorReplies::parse(k.input);
        EXPECT_EQ(replies.background, k.background) << ::testing::PrintToString(k.input);
        EXPECT_EQ(replies.foreground, k.foreground) << ::testing::PrintToString(k.input);
        EXPECT_EQ(Terminal::ColorReplies::complete(k.input), k.complete) << ::testing::PrintToString(k.input);
    }
}

// The value "15;0" is answered as dark without any terminal query.
TEST(Background, ColorfgbgDarkAnswersWithoutAsking) {
    ScopedEnv fgbg("COLORFGBG", "15;0");
    EXPECT_FALSE(Terminal::light_background_uncached());
}

TEST(ScreenSize, EnvironmentAndAnsiconWhenNoTerminalAnswers) {
    // A terminal on any standard stream would answer before the environment is read.
    if (::isatty(0) || ::isatty(1) || ::isatty(2)) GTEST_SKIP() << "a terminal would answer first";
    {
        ScopedEnv columns("COLUMNS", "100"), lines("LINES", nullptr), rows("ROWS", "40");
        // The pair is rows then columns. ROWS 40 is used when LINES is unset.
        EXPECT_EQ(Terminal::screen_size(), (std::pair<int, int>{40, 100}));
    }
    {
        // COLUMNS "100x" is not taken, and ANSICON gives 40 rows and 100 columns.
        ScopedEnv columns("COLUMNS", "100x"), ansicon("ANSICON", "80x300 (40x100)");
        EXPECT_EQ(Terminal::screen_size(), (std::pair<int, int>{40, 100}));
    }
    ScopedEnv columns("COLUMNS", nullptr), ansicon("ANSICON", nullptr);
    // With none of these variables available, the size falls back to 27 rows by 80 columns.
    EXPECT_EQ(Terminal::screen_size(), (std::pair<int, int>{27, 80}));
}

}  // namespace
