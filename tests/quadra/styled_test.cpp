// Escape-aware widths, trimming, style state and wrapping of styled text.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "quadra/styled.hpp"
#include "util/regex.hpp"
#include "util/utf8.hpp"

namespace S = Quadra::Styled;
using Pieces = std::vector<std::string>;

TEST(Styled, WidthCountsDisplayCellsAndSkipsEscapes) {
    struct Case {
        std::string text;
        std::size_t width;
    } cases[] = {
        {"", 0},
        {"abc", 3},
        {"日本", 4},
        {"\U0001F600", 2},
        {"e\u0301", 1},
        {"\x1b[1mbold\x1b[22m", 4},
        {"\x1b[38;2;38;139;210;1;4mx\x1b[39;22;24m", 1},
        {"\x1b]8;;http://example.com\x1b\\link\x1b]8;;\x1b\\", 4},
        {"\x1b", 0},          // a lone ESC is a sequence of its own
        {"\x1b[", 1},         // an unfinished sequence: ESC alone, then "["
        {"\uE000\uE001", 2},  // private use: ordinary characters
        // Parameters of 15, 16, 17 and 33 bytes; a sequence left unfinished
        // after many of them.
        {"\x1b[38;5;100;1;2;3mab", 2},
        {"\x1b[38;5;100;1;2;34mab", 2},
        {"\x1b[38;5;100;1;2;3;4mab", 2},
        {"\x1b[38;2;100;100;100;48;2;1;2;3;1mab\x1b[0m", 2},
        {"\x1b[12345678901234567890", 21},
    };
    for (const auto& c : cases) EXPECT_EQ(S::width(c.text), c.width) << c.text;
}

TEST(Styled, WidthWithoutEscapesIsTheCountersWidth) {
    // Printable ASCII runs and box drawing are counted without decoding:
    // what follows them (a selector, a joiner, a modifier, a control, a
    // broken character) must still be counted as the counter counts it,
    // wherever a run ends against the sixteen bytes read at a time.
    std::vector<std::string> texts = {
        "\xE2\x94\x82\xEF\xB8\x8F",                          // a bar and an emoji selector
        "\xE2\x94\x80\xE2\x94\xBC\xE2\x94\x80\xEF\xB8\x8F",  // a rule and a selector
        "\xE2\x94\x80\xE2\x80\x8D\xF0\x9F\x8C\x88",          // a rule, a joiner, a pictograph
        "\xE2\x95\xBF\xF0\x9F\x8F\xBD",                      // the last box character, a skin tone
        // Cut short, broken, past the box range.
        "\xE2\x94", "\xE2\x94\x41", "\xE2\x96\x80", "\xE2\x94\x82 a \xE2\x94\x82 \xE6\x97\xA5 \xE2\x94\x82",
        "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD x\xEF\xB8\x8F",  // a tinted emoji, ASCII with a selector
    };
    for (std::size_t at : {0, 1, 14, 15, 16, 17, 31, 32, 40}) {
        for (const std::string tail : {"\t", "\x7F", "\x01", "\xC3\xA9", "\xEF\xB8\x8F", "\xCC\x81", "\xFF"}) {
            texts.push_back(std::string(at, 'x') + tail + std::string(20, '~'));
            texts.push_back(std::string(at, ' ') + tail);
        }
    }
    for (const std::string& text : texts) {
        EXPECT_EQ(S::width(text), Util::Utf8::display_width(text)) << text;
        EXPECT_EQ(S::cell_line_width(text), Util::Utf8::display_width(text, S::cell_line_counter())) << text;
    }
    // Every box-drawing character is one cell, alone and before a selector.
    for (char32_t cp = 0x2500; cp <= 0x257F; ++cp) {
        const std::string box = Util::Utf8::encode(cp);
        EXPECT_EQ(S::width(box), Util::Utf8::display_width(box)) << box;
        EXPECT_EQ(S::width(box + "\xEF\xB8\x8F"), Util::Utf8::display_width(box + "\xEF\xB8\x8F")) << box;
    }
}

TEST(Styled, NoTextIsWiderThanItsBytes) {
    // Tables let a line of at most `room` bytes pass unmeasured: that holds
    // only while no character takes more cells than it has bytes, the
    // widest ones (ideographs, emoji, selectors, joined sequences, bytes
    // that are not UTF-8) included.
    const std::string texts[] = {
        "", "a", "\xE6\x97\xA5\xE6\x9C\xAC", "\xEF\xBC\xA1",                 // ideographs, a fullwidth letter
        "\xE2\x9A\xA0\xEF\xB8\x8F", "#\xEF\xB8\x8F\xE2\x83\xA3",          // selectors
        "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x92\xBB",                   // a joined sequence
        "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", "e\xCC\x81",                   // a skin tone, a mark
        "\xFF\xFE\xE6\x97", "\x1B[1m\xE6\x97\xA5\x1B[0m", "\t\x01",       // not UTF-8, escapes, controls
        "\xE2\x94\x82 a \xE2\x94\x82",                                         // a table line
    };
    for (const std::string& text : texts) {
        EXPECT_LE(Quadra::Styled::width(text), text.size()) << text;
        for (const std::string& other : texts)  // and in any sequence
            EXPECT_LE(Quadra::Styled::width(text + other), text.size() + other.size()) << text << other;
    }
}

TEST(Styled, RepeatWritesEveryCopy) {
    // Copied in doubling blocks: every count, whether or not a power of
    // two, and onto text already there.
    for (const std::string piece : {"", "-", "\xE2\x94\x80", "ab", "\xE2\x94\xBC\xE2\x94\x80"})
        for (std::int64_t n = -1; n <= 17; ++n) {
            std::string want = "x", got = "x";
            for (std::int64_t i = 0; i < n; ++i) want += piece;
            S::append_repeat(got, piece, n);
            EXPECT_EQ(got, want) << piece << " " << n;
            EXPECT_EQ(S::repeat(piece, n), want.substr(1)) << piece << " " << n;
        }
}

TEST(Styled, TrimSpacesKeepsEscapes) {
    EXPECT_EQ(S::trim_spaces("  ab  "), "ab");
    EXPECT_EQ(S::trim_spaces("\x1b[1m bold \x1b[22m "), "\x1b[1mbold\x1b[22m");
    EXPECT_EQ(S::trim_spaces(" \x1b[1m \x1b[22m"), "\x1b[1m\x1b[22m");
    EXPECT_EQ(S::trim_spaces("\ta "), "\ta");
}

TEST(Styled, StyleStateOpensAndClosesWhatIsInForce) {
    struct Case {
        std::string sequences;
        std::string open, close;
    };
    std::vector<Case> cases = {
        {"", "", ""},
        {"\x1b[1m", "\x1b[1m", "\x1b[22m"},
        {"\x1b[1;4m\x1b[22m", "\x1b[4m", "\x1b[24m"},
        {"\x1b[38;2;1;2;3;48;5;7m", "\x1b[38;2;1;2;3;48;5;7m", "\x1b[39;49m"},
        {"\x1b[31;1;2m", "\x1b[31;1;2m", "\x1b[39;22m"},
        {"\x1b[31m\x1b[0m", "", ""},
        {"\x1b[3m\x1b[m", "", ""},
        {"\x1b]8;;http://x\x1b\\", "\x1b]8;;http://x\x1b\\", "\x1b]8;;\x1b\\"},
        {"\x1b]8;;http://x\x1b\\\x1b]8;;\x1b\\", "", ""},
        {"\x1b[2K", "", ""},  // not a style
        // Blinks and underlines end with one code each; a long sequence
        // (more parameters than are kept in place) ends with a colour.
        {"\x1b[5;6;4;21;53;9m", "\x1b[4;5;6;9;21;53m", "\x1b[24;25;29;55m"},
        {"\x1b[1;2;3;4;5;6;7;8;9;0;1;3;7;8;31;91;41;101;58;5;9;38;2;10;20;30m",
         "\x1b[38;2;10;20;30;101;1;3;7;8;58;5;9m", "\x1b[39;49;22;23;27;28;59m"},
        {"\x1b[38;5m", "", ""},  // a colour without its value
        // A colour cut short ends the sequence where it starts; what came
        // before it holds. Empty parameters reset.
        {"\x1b[1;38;2;1;2m", "\x1b[1m", "\x1b[22m"},
        {"\x1b[4;48;7;1m", "\x1b[4m", "\x1b[24m"},
        {"\x1b[1;38m", "\x1b[1m", "\x1b[22m"},
        {"\x1b[3m\x1b[;1m", "\x1b[1m", "\x1b[22m"},
        {"\x1b[38:2::1:2:3;1m", "\x1b[38:2::1:2:3;1m", "\x1b[39;22m"},
        {"\x1b[38;5;9;48;2;4;5;6;58;5;1m", "\x1b[38;5;9;48;2;4;5;6;58;5;1m", "\x1b[39;49;59m"},
    };
    // Every basic colour is written back as it came.
    for (int code = 30; code <= 107; ++code) {
        if ((code > 37 && code < 40) || (code > 47 && code < 90) || (code > 97 && code < 100)) continue;
        const std::string sequence = "\x1b[" + std::to_string(code) + "m";
        cases.push_back({sequence, sequence, code < 40 || (code >= 90 && code < 100) ? "\x1b[39m" : "\x1b[49m"});
    }
    for (const auto& c : cases) {
        S::StyleState st;
        st.feed_all(c.sequences);
        EXPECT_EQ(st.open(), c.open);
        EXPECT_EQ(st.close(), c.close);
    }
}

TEST(Styled, WrapKeepsEscapesWithTheCharacterTheyPrecede) {
    const std::string b = "\x1b[1m", nb = "\x1b[22m";
    // Pieces as wide as the cell are cut on their own (blank pieces are
    // dropped by the cell).
    EXPECT_EQ(S::wrap_words("hello world", 5), (Pieces{"", "hello", " ", "world", ""}));
    EXPECT_EQ(S::wrap_words("ab cd ef", 6), (Pieces{"ab cd ", "ef"}));
    // Sequences at the very end go with the last piece.
    EXPECT_EQ(S::wrap_words("foo " + b + "bar" + nb, 3), (Pieces{"", "foo", " ", b + "bar", nb}));
    EXPECT_EQ(S::wrap_runes(b + "abcd" + nb, 2), (Pieces{b + "ab", "cd" + nb}));
    // Balancing makes every piece self-contained.
    S::StyleState st;
    EXPECT_EQ(S::balance(b + "ab", st), b + "ab" + nb);
    EXPECT_EQ(S::balance("cd" + nb, st), b + "cd" + nb);
    EXPECT_TRUE(st.plain());
}

TEST(Styled, BalancedLineIsTheTrimmedBalanceInOnePass) {
    // Pieces in a row of one cell: the state carries over, and each line
    // must be what balancing, trimming and measuring give one by one.
    const std::string b = "\x1b[1m", nb = "\x1b[22m", link = "\x1b]8;;http://x\x1b\\", end = "\x1b]8;;\x1b\\";
    const std::vector<std::string> rows[] = {
        {"  " + b + " bold " + nb + "  "},
        {b + "ab", "  cd " + nb + " e"},
        {"\x1b[38;2;1;2;3;3m  x  \x1b[39;23m", "\x1b[4m", " y\x1b[24m"},
        {" " + link + "link" + end + " ", "\u65e5\u672c " + b + "\U0001F600\uFE0F" + nb},
        {"\x1b[38;2;255;175;0m\x1b[0m\x1b[31mx\x1b[m", " \x1b[2Kz "},
        // A colour holding an intermediate byte opens with a sequence that
        // does not read back as one: trimmed the long way.
        {"\x1b[38;5;1 m\x1b[1mq \x1b[0m", "\x1b[38;5;1 m\x1b[1m r", "s"},
        {"\x1b", "a\x1b[", " \x1b[1m"},
        // Wide characters and spaces inside the kept text count; outer ones
        // do not.
        {b + "\u65e5\u672c \u8a9e" + nb, "  " + b + "a  \uFF21" + nb + "   ", b + "\u00e9e\u0301" + nb},
    };
    for (const auto& row : rows) {
        S::StyleState one_pass, by_steps;
        for (const std::string& piece : row) {
            std::size_t width = 99;
            const std::string line = S::balance_trimmed(piece, one_pass, width);
            const std::string expected = S::trim_spaces(S::balance(piece, by_steps));
            EXPECT_EQ(line, expected) << piece;
            EXPECT_EQ(width, S::width(expected)) << piece;
            EXPECT_EQ(one_pass.open(), by_steps.open()) << piece;
            EXPECT_EQ(one_pass.close(), by_steps.close()) << piece;
        }
    }
}

TEST(Styled, VisibleBlankIsStrippedTextLeftEmpty) {
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {" \t\r\n", true},
        {"\x1b[1m \x1b[22m", true},
        {"\u3000\u00A0 \x1b]8;;http://x y\x1b\\", true},  // the address is part of the sequence
        {"\x1b[1m.\x1b[22m", false},
        {"  x", false},
        {"\x1b[", false},  // "[" after a lone ESC
        {"\u200B", false},
    };
    for (const auto& [text, blank] : cases) EXPECT_EQ(S::visible_blank(text), blank) << text;
}

TEST(Styled, ClustersOfLoneCodePointsMatchTheClusterPattern) {
    // Texts whose code points can only stand alone are cut without the
    // pattern; the cut must be the pattern's, next to characters that do
    // join (marks, pictographs, conjoining jamo) too.
    static const Util::Regex kCluster(R"(\X)");
    auto by_pattern = [](std::string_view s) {
        std::vector<std::tuple<std::size_t, std::size_t, std::size_t>> out;
        for (const auto& m : kCluster.find_all(s))
            if (m.length() > 0)
                out.emplace_back(m.start(), m.end(), Util::Utf8::display_width(m.group(), S::cell_line_counter()));
        return out;
    };
    auto by_clusters = [](std::string_view s) {
        std::vector<std::tuple<std::size_t, std::size_t, std::size_t>> out;
        for (const auto& c : S::clusters(s)) out.emplace_back(c.begin, c.end, c.width);
        return out;
    };
    const char* texts[] = {"漢字テキスト", "한국어 텍스트", "ｗｉｄｅ ｆｏｒｍｓ", "a—b “q” ±½ ¿é?", "Ελληνικά Кирилица",
                           "┌─┬─┐ ≤≥ ∑", "© ® ™ ‼", "😀 👍", "e\u0301cole", "\u1100\u1161\u11A8 가",
                           "ｶﾞ", "a\u200Db", "🇫🇷", "x\tq", "\u3099\u309A", "日\uFE0F",
                           // a selector opening the text widens the padding before it
                           "\uFE0F日", "\uFE0F\uFE0Fa"};
    for (const char* t : texts) EXPECT_EQ(by_clusters(t), by_pattern(t)) << t;
    using Cuts = decltype(by_clusters(""));
    EXPECT_EQ(by_clusters("\uFE0F\u65E5"), (Cuts{{0, 3, 1}, {3, 6, 2}}));
    EXPECT_EQ(S::widest_cluster("\uFE0F"), 1u);
    // The pattern keeps neighbouring pictographs together; a terminal draws
    // each on its own, and a line may be cut between them. Joined by U+200D
    // (after a selector or a tint too) they stay one.
    EXPECT_EQ(by_clusters("\U0001F600\U0001F44D"), (Cuts{{0, 4, 2}, {4, 8, 2}}));
    EXPECT_EQ(by_clusters("\u00A9\u00AE"), (Cuts{{0, 2, 1}, {2, 4, 1}}));
    EXPECT_EQ(by_clusters("\U0001F44D\U0001F3FD\U0001F468\u2764\uFE0F"), (Cuts{{0, 8, 2}, {8, 12, 2}, {12, 18, 2}}));
    EXPECT_EQ(by_clusters("\U0001F468\u200D\U0001F469\U0001F44D"), (Cuts{{0, 11, 2}, {11, 15, 2}}));
    EXPECT_EQ(by_clusters("\U0001F3F3\uFE0F\u200D\U0001F308"), (Cuts{{0, 14, 2}}));
    EXPECT_EQ(by_clusters("\U0001F44D\U0001F3FD\u200D\U0001F468"), (Cuts{{0, 15, 2}}));
    // Every code point of the lone ranges beside itself and others (a sample;
    // pictographs, cut apart as above, are no lone code points).
    const char32_t firsts[] = {0xA0, 0x2FF, 0x370, 0x52F, 0x2010, 0x205E, 0x2200, 0x25A9, 0x3000,
                               0x30FF, 0x4E00, 0xAC00, 0xD7A3, 0xFF01, 0xFF9D, 0x20000};
    for (char32_t first : firsts)
        for (char32_t cp = first; cp < first + 40; ++cp)
            for (const char* other : {"a", "\u0301", "가", "\u1161", "😀", "字"}) {
                if (Util::Utf8::is_pictographic(cp)) continue;
                std::string s;
                Util::Utf8::append(s, cp);
                std::string pairs[] = {s + s, s + other, other + s};
                for (const auto& p : pairs) EXPECT_EQ(by_clusters(p), by_pattern(p)) << std::hex << unsigned(cp);
            }
}

TEST(Styled, WordBoundsAreThePatternsBoundaries) {
    // Cut points after a space before anything but a space; after a
    // hyphen-minus before a non-digit, an em dash, or an en dash with a word
    // joiner, before a word character: found by hand for ASCII followers,
    // and by the pattern for others.
    static const Util::Regex kBoundary("(?<= )(?=[^ ])|(?<=\\-(?=\\D+)|\u2014|\u2013\u2060)\\b");
    auto by_pattern = [](std::string_view s) {
        std::vector<std::size_t> out;
        for (const auto& m : kBoundary.find_all(s))
            if (m.start() > 0 && m.start() < s.size()) out.push_back(m.start());
        return out;
    };
    const char* texts[] = {"", "a b", "a  b", " a", "a ", "well-known x-1 a-_b a--b", "a\u2014b a\u2014 b \u2014",
                           "a\u2013\u2060b a\u2013b", "a .b (c) 'd' _e 9f", "tab\there", "a é", "a 字", "a-é x-١",
                           "one two-three\u2014four\u2013\u2060five 6-7 8 -9"};
    for (const char* t : texts) EXPECT_EQ(S::word_bounds(t), by_pattern(t)) << t;
    EXPECT_EQ(S::word_bounds("ab cd-ef x-1"), (std::vector<std::size_t>{3, 6, 9}));  // not inside "x-1"
    // A word opening with punctuation can start a line.
    EXPECT_EQ(S::word_bounds("a (b) ~/c `d` .e"), (std::vector<std::size_t>{2, 6, 10, 14}));
    EXPECT_EQ(S::wrap_words("$HOME/nvim, ~/.config/nvim", 15),
              (std::vector<std::string>{"$HOME/nvim, ", "~/.config/nvim"}));
}
