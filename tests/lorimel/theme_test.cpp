// Code themes, their inheritance and the terminal formatter.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "lorimel/compact_data.hpp"
#include "lorimel/embed_store.hpp"
#include "lorimel/formatter.hpp"
#include "test_support.hpp"

using Lorimel::Style;
using LorimelTest::error_of;
using Palvet::Color;

// Monokai has an XML definition, so it loads as a plain theme. Papercolor-dark is derived from the
// Palvet scheme of that name. The derived theme puts Background first, takes its text colour from
// base 05 over base 00, sets bold, leaves italic unset, and holds 62 styles in all.
TEST(Themes, XmlWinsOverBase16AndDerivedOnesFollowTheTable) {
    auto monokai = Lorimel::theme("monokai");
    EXPECT_FALSE(monokai.base16);
    auto scheme = Palvet::theme("papercolor-dark");
    auto derived = Lorimel::theme("papercolor-dark");
    EXPECT_TRUE(derived.base16);
    EXPECT_EQ(derived.styles().front().first, "Background");
    const Style& bg = *derived.find("Background");
    EXPECT_EQ(bg.color, scheme.color("05"));
    EXPECT_EQ(bg.background, scheme.color("00"));
    EXPECT_EQ(bg.bold, true);
    EXPECT_FALSE(bg.italic.has_value());
    EXPECT_EQ(derived.styles().size(), 62u);
    EXPECT_EQ(derived.find("GenericSubheading")->italic, true);
    EXPECT_EQ(derived.find("GenericUnderline")->underline, true);
    // An unknown name reaches the scheme file lookup, so the error names the missing yaml file.
    EXPECT_EQ(error_of([] { Lorimel::theme("nothere"); }),
              "Error loading theme nothere: get: /nothere.yaml: No such file");
}

TEST(Themes, EveryBase16StyleIsFoundByItsType) {
    // A derived theme's index is made from hashes worked out ahead: every
    // style must be found under its type, and colours come from the scheme
    // whether or not the build kept its palette.
    std::size_t derived = 0;
    // Palvet lists every scheme, but only those Lorimel turns into derived themes are checked, and
    // more than ten of them must exist.
    for (const std::string& name : Palvet::theme_names()) {
        const Lorimel::Theme t = Lorimel::theme(name);
        if (!t.base16) continue;
        ++derived;
        ASSERT_EQ(t.styles().size(), 62u) << name;
        // find must return the address of the very entry held in styles(), which shows the
        // precomputed index points at each slot.
        for (const auto& [type, style] : t.styles()) EXPECT_EQ(t.find(type), &style) << name << " " << type;
        const Palvet::Theme scheme = Palvet::theme(name);
        // The line highlight is base 0D over base 01, and string escapes use base 0F.
        EXPECT_EQ(t.find("LineHighlight")->color, scheme.color("0D")) << name;
        EXPECT_EQ(t.find("LineHighlight")->background, scheme.color("01")) << name;
        EXPECT_EQ(t.find("LiteralStringEscape")->color, scheme.color("0F")) << name;
        // LiteralStringHeredoc has no style of its own, so style_for falls back along its
        // candidates to LiteralString and returns that entry itself.
        EXPECT_EQ(&t.style_for("LiteralStringHeredoc"), t.find("LiteralString")) << name;
    }
    EXPECT_GT(derived, 10u);
}

TEST(Themes, StyleWordsAndLineHighlight) {
    // The second Keyword entry only adds noitalic. It changes the first entry's style where it
    // stands rather than appending a new one, and noinherit alone leaves an all-default style.
    auto t = Lorimel::Theme::from_xml(R"~(<style name="t">
      <entry type="Background" style="bg:#fafafa #111111"/>
      <entry type="Keyword" style="bold nobold italic underline border:#010203 #aabbcc"/>
      <entry type="Name" style="noinherit"/>
      <entry type="Keyword" style="noitalic"/></style>)~");
    EXPECT_EQ(t.name, "t");
    // Index 1, because Background was set first.
    EXPECT_EQ(t.styles()[1].first, "Keyword");  // replaced in place
    EXPECT_EQ(t.find("Keyword")->italic, false);
    EXPECT_EQ(*t.find("Name"), Style{});
    // Words in one style string apply left to right: nobold cancels bold, a bare colour sets the
    // foreground, and border: sets the border.
    auto k = Lorimel::Theme::from_xml(R"~(<style name="k"><entry type="Background" style="#000000"/>
      <entry type="Keyword" style="bold nobold italic underline border:#010203 #aabbcc"/></style>)~");
    const Style& kw = *k.find("Keyword");
    EXPECT_EQ(kw.bold, false);
    EXPECT_EQ(kw.italic, true);
    EXPECT_EQ(kw.border, (Color{1, 2, 3}));
    EXPECT_EQ(kw.color, (Color{0xaa, 0xbb, 0xcc}));
    // Grey when the background has no colour of its own.
    EXPECT_EQ(k.find("LineHighlight")->background, (Color{127, 127, 127}));
    // Near white gets a darker line highlight, near black a lighter one.
    auto light = t.find("LineHighlight")->background.value();
    // #fafafa is near white, so the highlight's red channel falls below the background's.
    EXPECT_LT(light.red, 0xfa);
    auto dark = Lorimel::Theme::from_xml(R"~(<style name="d"><entry type="Background" style="bg:#101010"/></style>)~");
    // #101010 is near black, so the highlight's red channel rises above the background's.
    EXPECT_GT(dark.find("LineHighlight")->background->red, 0x10);
    // Channel sum 385 counts as light.
    auto edge = Lorimel::Theme::from_xml(R"~(<style name="e"><entry type="Background" style="bg:#818080"/></style>)~");
    // 0x81 + 0x80 + 0x80 = 129 + 128 + 128 = 385, so this background is treated as light and its
    // highlight is darkened.
    EXPECT_LT(edge.find("LineHighlight")->background->red, 0x81);
}

TEST(Themes, BrokenXmlThemesFail) {
    // The cases are: empty text; a style without a name; a colour of only two hex digits; a theme
    // with no Background entry; and an entry without a type. Each must throw.
    for (const char* xml : {"", "<style/>", "<style name='x'><entry type='Keyword' style='#12'/></style>",
                            "<style name='x'><entry type='Keyword' style='bold'/></style>",
                            "<style name='x'><entry style='bold'/></style>"})
        EXPECT_ANY_THROW(Lorimel::Theme::from_xml(xml)) << xml;
}

TEST(Themes, ShiftLightness) {
    // Lightening black by 0.2 gives 0.2 × 255 = 51 in every channel, and white stays at 255.
    EXPECT_EQ(Color::shift_lightness({0, 0, 0}, 0.2), (Color{51, 51, 51}));
    EXPECT_EQ(Color::shift_lightness({255, 255, 255}, 0.2), (Color{255, 255, 255}));
    // The channels of a darkened grey must stay equal to one another.
    Color grey = Color::shift_lightness({100, 100, 100}, -0.1);
    EXPECT_TRUE(grey.red == grey.green && grey.green == grey.blue);
    // Lightening red 200 by 0.2 must push red to 255 while green and blue move together.
    Color red = Color::shift_lightness({200, 0, 0}, 0.2);
    EXPECT_EQ(red.red, 255);
    EXPECT_EQ(red.green, red.blue);
}

TEST(Themes, EveryEmbeddedThemeLoadsAndUsesKnownTypes) {
    auto names = Lorimel::theme_names();
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    for (const auto& f : Lorimel::ThemeFiles::set().files()) {
        if (!f->path().ends_with(".xml")) continue;
        // Drops the leading slash and the .xml suffix. For example, "/monokai.xml" has 12
        // characters, and substr(1, 7) gives "monokai".
        std::string name = f->path().substr(1, f->path().size() - 5);
        auto t = Lorimel::Theme::from_xml(EmbedStore::get(Lorimel::ThemeFiles::set(), f->path()).gets_to_end());
        EXPECT_TRUE(t.has("Background")) << name;
        for (const auto& [type, style] : t.styles()) EXPECT_TRUE(Lorimel::is_token_type(type)) << name << " " << type;
        // The programs read the compact form the build makes of it, which
        // must give exactly what the XML gives.
        auto compact = Lorimel::CompactData::find(Lorimel::CompactData::themes, Lorimel::CompactData::themes_count, name);
        ASSERT_TRUE(compact) << name;
        auto read = Lorimel::Theme::from_compact(*compact);
        EXPECT_EQ(read.name, t.name) << name;
        EXPECT_EQ(read.styles(), t.styles()) << name;
        // Loading by name must give the XML styles and never a base16 derivation.
        const Lorimel::Theme loaded = Lorimel::theme(name);
        EXPECT_EQ(loaded.styles(), t.styles()) << name;
        EXPECT_FALSE(loaded.base16) << name;
    }
    // An unknown name finds no compact entry.
    EXPECT_FALSE(Lorimel::CompactData::find(Lorimel::CompactData::themes, Lorimel::CompactData::themes_count, "no-such"));
    // Damaged data fails cleanly, wherever it is cut.
    const std::string_view dracula =
        *Lorimel::CompactData::find(Lorimel::CompactData::themes, Lorimel::CompactData::themes_count, "dracula");
    // Cuts at 0, 41, 82 and so on, each shorter than the whole entry, must all raise the same
    // error.
    for (std::size_t cut = 0; cut < dracula.size(); cut += 41)
        EXPECT_EQ(error_of([&] { Lorimel::Theme::from_compact(dracula.substr(0, cut)); }), "Damaged compact theme")
            << cut;
}

// Names must be sorted and unique, include some well-known themes, and leave out non-theme files.
// No name may keep a file extension.
TEST(ThemeNames, SortedUniqueWithoutFilesThatAreNoThemes) {
    auto names = Lorimel::theme_names();
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
    for (const char* n : {"friendly", "monokai", "nord"})
        EXPECT_NE(std::find(names.begin(), names.end(), n), names.end()) << n;
    for (const auto& n : names) {
        EXPECT_NE(n, "LICENSE");
        EXPECT_NE(n, "README");
        EXPECT_EQ(n.find('.'), std::string::npos) << n;
    }
}

// A type splits into capitalised words and is shortened one word at a time, ending at Background.
// A run of capitals forms one word, except a final capital followed by a lowercase letter, so
// ABCDef becomes Abc, Def.
TEST(Themes, CandidatesAndInheritance) {
    EXPECT_EQ(Lorimel::style_candidates("NameVariableInstance"),
              (std::vector<std::string>{"NameVariableInstance", "NameVariable", "Name", "Background"}));
    EXPECT_EQ(Lorimel::style_candidates("LineTableTD"),
              (std::vector<std::string>{"LineTableTd", "LineTable", "Line", "Background"}));
    // "_" ends a word and is dropped; a word may begin with a digit; a type
    // of no words is its own candidate.
    const std::vector<std::pair<std::string, std::vector<std::string>>> more = {
        {"a_9b", {"A9b", "A", "Background"}},
        {"ABCDef", {"AbcDef", "Abc", "Background"}},
        {"_", {"_", "Background"}},
        {"", {"", "Background"}},
    };
    for (const auto& [type, candidates] : more) EXPECT_EQ(Lorimel::style_candidates(type), candidates) << type;
    auto t = Lorimel::theme("default-dark");
    // Name has no style in default-dark, so the lookup reaches Background and returns that entry.
    EXPECT_EQ(&t.style_for("Name"), t.find("Background"));  // whole style, not merged
    EXPECT_EQ(&t.style_for("LiteralStringDouble"), t.find("LiteralString"));
    EXPECT_EQ(&t.style_for("literal_string_double"), t.find("LiteralString"));  // by its capitalised words
    // A default Theme has no entries, so even the final Background candidate is missing and
    // style_for throws.
    Lorimel::Theme empty;
    EXPECT_EQ(error_of([&] { empty.style_for("Name"); }), "Missing hash key: \"Background\"");
}

// A theme finds each of its types after many were added (its index grown
// several times), replaces a style set again in place, keeping the order of
// first setting, and finds no type it lacks, however close the name.
TEST(Themes, SetFindAndReplaceAcrossGrowth) {
    Lorimel::Theme t;
    EXPECT_EQ(t.find("Keyword"), nullptr);
    const auto style_of = [](int i) {
        Style s;
        s.color = Color{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i / 256), 7};
        return s;
    };
    // Three hundred types force the index to grow several times.
    constexpr int kTypes = 300;
    for (int i = 0; i < kTypes; ++i) t.set("Type" + std::to_string(i), style_of(i));
    // Setting Type17 again replaces its style in place; the empty name is a valid key too. That
    // makes 300 + 1 entries.
    t.set("Type17", style_of(1000));
    t.set("", style_of(2000));
    ASSERT_EQ(t.styles().size(), static_cast<std::size_t>(kTypes) + 1);
    for (int i = 0; i < kTypes; ++i) {
        const std::string type = "Type" + std::to_string(i);
        const Style* found = t.find(type);
        ASSERT_NE(found, nullptr) << type;
        EXPECT_EQ(*found, style_of(i == 17 ? 1000 : i)) << type;
        // Entries stay in the order they were first set.
        EXPECT_EQ(t.styles()[static_cast<std::size_t>(i)].first, type);
        EXPECT_EQ(found, &t.styles()[static_cast<std::size_t>(i)].second);
    }
    EXPECT_EQ(*t.find(""), style_of(2000));
    // These near misses are a prefix, one past the last number, lower case, a trailing space and
    // an unrelated name.
    for (const char* missing : {"Type", "Type300", "type1", "Type1 ", "Keyword"}) EXPECT_EQ(t.find(missing), nullptr) << missing;
    // A copy must carry a working index of its own.
    const Lorimel::Theme copy = t;
    EXPECT_EQ(*copy.find("Type299"), style_of(299));
}

// An opening sequence is 38;2;r;g;b for a 24-bit foreground, then 1 bold, 3 italic, 4 underline.
// The close resets only what was opened: 39, 22, 23 and 24.
TEST(Ansi, Colorize) {
    Lorimel::Theme t;
    t.set("Background", {});
    Style kw;
    kw.color = Color{249, 38, 114};
    kw.bold = true;
    t.set("Keyword", kw);
    Style em;
    em.italic = true;
    em.underline = true;
    // Bold set to false opens and closes nothing, as the GenericEmph output below shows.
    em.bold = false;
    t.set("GenericEmph", em);
    // The longest opening sequence, and components of one digit.
    Style all;
    all.color = Color{255, 255, 255};
    all.bold = all.italic = all.underline = true;
    t.set("LiteralString", all);
    Style dim;
    dim.color = Color{0, 7, 10};
    t.set("Comment", dim);
    Lorimel::Ansi ansi(t);
    EXPECT_EQ(ansi.colorize("s", "LiteralString"), "\x1b[38;2;255;255;255;1;3;4ms\x1b[39;22;23;24m");
    EXPECT_EQ(ansi.colorize("c", "Comment"), "\x1b[38;2;0;7;10mc\x1b[39m");
    // KeywordDeclaration has no entry, so it takes Keyword's style through its candidates.
    EXPECT_EQ(ansi.colorize("def", "KeywordDeclaration"), "\x1b[38;2;249;38;114;1mdef\x1b[39;22m");
    // Empty text is still wrapped in the codes.
    EXPECT_EQ(ansi.colorize("", "Keyword"), "\x1b[38;2;249;38;114;1m\x1b[39;22m");
    EXPECT_EQ(ansi.colorize("x", "GenericEmph"), "\x1b[3;4mx\x1b[23;24m");
    // Name falls back to the empty Background style, so no codes are written.
    EXPECT_EQ(ansi.colorize("plain", "Name"), "plain");
    // A false second argument turns colour off.
    Lorimel::Ansi off(t, false);
    EXPECT_EQ(off.colorize("def", "Keyword"), "def");

    // Styles are kept per type: a type first seen after many others, then
    // the earlier ones again, each keep their own.
    Lorimel::Ansi again(t);
    const Lorimel::TokenType late("KeywordLateComer");
    EXPECT_EQ(again.colorize("a", late), "\x1b[38;2;249;38;114;1ma\x1b[39;22m");
    EXPECT_EQ(again.colorize("b", "GenericEmph"), "\x1b[3;4mb\x1b[23;24m");
    EXPECT_EQ(again.colorize("c", "Name"), "c");
    EXPECT_EQ(again.colorize("d", late), "\x1b[38;2;249;38;114;1md\x1b[39;22m");
}

TEST(Ansi, HighlightFallsBackToPlainText) {
    auto t = Lorimel::theme("monokai");
    // Unknown language: plain text tokens in the theme's Text style.
    EXPECT_EQ(Lorimel::highlight_terminal("a\n", "nosuchlang", t, false), "a\n");
    // Monokai's text colour is #f8f8f2, that is 248;248;242.
    EXPECT_EQ(Lorimel::highlight_terminal("a", "nosuchlang", t), "\x1b[38;2;248;248;242ma\x1b[39m");
    // Invalid UTF-8 becomes U+FFFD; with colour off the text comes back otherwise unchanged.
    std::string code = "x = \"\xff\"\nprint(x)\n";
    // The byte \xff becomes EF BF BD, the UTF-8 form of U+FFFD.
    EXPECT_EQ(Lorimel::highlight_terminal(code, "python", t, false), "x = \"\xef\xbf\xbd\"\nprint(x)\n");
}

TEST(Ansi, TokenizerFailureGivesPlainText) {
    auto t = Lorimel::theme("monokai");
    // Any character but 'a' matches only the patternless rule, which includes root again. The
    // highlighter must then give back the text plain.
    auto looping = LorimelTest::fixture(LorimelTest::definition(
        R"~(<state name="root"><rule pattern="a"><token type="Keyword"/></rule><rule><include state="root"/></rule></state>)~"));
    EXPECT_EQ(Lorimel::highlight_terminal("ab\n", *looping, t, false), "ab\n");
    EXPECT_EQ(Lorimel::highlight_terminal("b", *looping, t), "\x1b[38;2;248;248;242mb\x1b[39m");
}

TEST(Ansi, HighlightCodeChoosesThemeByBackground) {
    int asked = 0;
    auto light = [&] {
        ++asked;
        return true;
    };
    auto dark = [&] {
        ++asked;
        return false;
    };
    auto expect = [](const char* theme) {
        return Lorimel::highlight_terminal("x = 1\n", "python", Lorimel::theme(theme));
    };
    // With no theme given, the callback is asked whether the background is light, and the answer
    // picks papercolor-light or papercolor-dark.
    EXPECT_EQ(Lorimel::highlight_code("x = 1\n", "python", std::nullopt, light), expect("papercolor-light"));
    EXPECT_EQ(Lorimel::highlight_code("x = 1\n", "python", std::nullopt, dark), expect("papercolor-dark"));
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(Lorimel::highlight_code("x = 1\n", "python", "monokai", dark), expect("monokai"));
    // A named theme skips the callback, but an unknown name still throws.
    EXPECT_EQ(asked, 2);  // not asked when a theme is given
    EXPECT_EQ(error_of([&] { Lorimel::highlight_code("x", "python", "nope", dark); }),
              "Error loading theme nope: get: /nope.yaml: No such file");
}

TEST(Ansi, CodeThemeOption) {
    EXPECT_EQ(Lorimel::explicit_code_theme(std::nullopt), std::nullopt);
    // "auto" in any case, with surrounding whitespace, and blank values all mean no explicit
    // theme.
    for (const char* v : {"auto", "AUTO", " Auto \t", "", "  "})
        EXPECT_EQ(Lorimel::explicit_code_theme(std::string_view(v)), std::nullopt) << v;
    EXPECT_EQ(Lorimel::explicit_code_theme(std::string_view("monokai")), "monokai");
    EXPECT_EQ(Lorimel::default_code_theme(true), "papercolor-light");
    EXPECT_EQ(Lorimel::default_code_theme(false), "papercolor-dark");
}

// The web service may highlight from several threads; results must not mix.
TEST(Ansi, ConcurrentHighlighting) {
    const std::string code = "def f(x):\n    return f\"{x!r}\" + '''doc'''  # c\n";
    const char* langs[] = {"python", "bash", "ruby", "go"};
    std::vector<std::string> expected;
    // Expected outputs are produced serially before any thread starts.
    for (const char* l : langs) expected.push_back(Lorimel::highlight_terminal(code, l, Lorimel::theme("nord")));
    std::vector<std::thread> threads;
    // Atomic because all eight threads may record a mismatch at once.
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            auto theme = Lorimel::theme("nord");
            // Each thread loads its own theme and cycles the four languages by (t + i) % 4, so
            // different languages run at the same moment across threads.
            for (int i = 0; i < 50; ++i)
                if (Lorimel::highlight_terminal(code, langs[(t + i) % 4], theme) != expected[(t + i) % 4]) ++mismatches;
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(mismatches.load(), 0);
}
