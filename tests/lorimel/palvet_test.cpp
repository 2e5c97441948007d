/*
 * Checks the Palvet colour-scheme reader: hex colour parsing and formatting, the schemes embedded
 * in the program, and parse_theme on hand-written YAML. Named lookups go through theme, which
 * reads "/<name>.yaml" from the embedded files. Texts in the embedded layout are read directly,
 * and other texts go through the full YAML reader, so several tests require both readings to give
 * identical themes. Failures are compared by their exact message text through error_of.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "lorimel/embed_store.hpp"
#include "lorimel/palvet.hpp"
#include "test_support.hpp"

using LorimelTest::error_of;
using Palvet::Color;

TEST(Palvet, ColorsFromHex) {
    // Hex digits are read in pairs after any leading '#' signs, and only three pairs count, so an
    // alpha pair is dropped. For "#abcde" that gives ab=171, cd=205 and the lone e=14. The results
    // fit pairs taken at offsets 0, 2 and 4: "abcd" leaves an empty third pair, which fails as a
    // UInt8, and "abc" has no offset 4.
    EXPECT_EQ(Color::from_hex("#1F1F28"), (Color{31, 31, 40}));
    EXPECT_EQ(Color::from_hex("1f1f28"), (Color{31, 31, 40}));
    EXPECT_EQ(Color::from_hex("##1f1f28"), (Color{31, 31, 40}));
    EXPECT_EQ(Color::from_hex("#1f1f28ff"), (Color{31, 31, 40}));
    EXPECT_EQ(Color::from_hex("#abcde"), (Color{171, 205, 14}));
    EXPECT_EQ(error_of([] { Color::from_hex("#abcd"); }), "Invalid UInt8: \"\"");
    EXPECT_EQ(error_of([] { Color::from_hex("#abc"); }), "Index out of bounds");
    EXPECT_EQ(error_of([] { Color::from_hex("#zz0000"); }), "Invalid UInt8: \"zz\"");
    // hex writes two lowercase digits per channel, so 14 is padded to "0e".
    EXPECT_EQ((Color{171, 205, 14}).hex(), "abcd0e");
}

TEST(Palvet, EmbeddedSchemes) {
    // Each listed scheme must have sixteen colours and a slug equal to the name it was looked up
    // by.
    for (const char* name : {"default-dark", "papercolor-light", "papercolor-dark", "nord", "eighties", "monokai"}) {
        auto t = Palvet::theme(name);
        EXPECT_EQ(t.palette.size(), 16u) << name;
        EXPECT_EQ(t.slug.value_or(""), name);
    }
    auto dark = Palvet::theme("default-dark");
    EXPECT_EQ(dark.variant, "dark");
    // A short key gets a "base" prefix, so "0D" is looked up as "base0D". Keys are case-sensitive,
    // so "0d" fails as "base0d". A key that already starts with "base" is used unchanged.
    EXPECT_EQ(dark.color("0D"), dark.color("base0D"));
    EXPECT_EQ(error_of([&] { dark.color("0d"); }), "Missing hash key: \"base0d\"");
    EXPECT_EQ(error_of([&] { dark.color("basement"); }), "Missing hash key: \"basement\"");
    // Scheme names are case-sensitive and map straight to a "/<name>.yaml" path, so a wrongly
    // cased name or a non-scheme file fails as a missing file.
    EXPECT_EQ(error_of([] { Palvet::theme("Default-Dark"); }), "get: /Default-Dark.yaml: No such file");
    EXPECT_EQ(error_of([] { Palvet::theme("README"); }), "get: /README.yaml: No such file");
}

TEST(Palvet, EveryEmbeddedSchemeIsComplete) {
    auto names = Palvet::theme_names();
    // Our own schemes and the public set kept in the repository.
    EXPECT_GE(names.size(), 270u);
    auto public_scheme = Palvet::theme("3024");
    EXPECT_EQ(public_scheme.name, "3024");
    EXPECT_EQ(public_scheme.variant, "dark");
    EXPECT_EQ(public_scheme.color("00"), Color::from_hex("#090300"));
    EXPECT_EQ(public_scheme.description.value_or(""), "3024 (dark), by Jan T. Sott (http://github.com/idleberg)");
    EXPECT_EQ(Palvet::theme("atelier-dune-light").variant, "light");
    // The converted package schemes are there whenever the package was fetched.
    if (std::filesystem::exists(std::string(QUENZA_SOURCE_DIR) + "/.cache/lorimel/base16-builder-1.3.0.tgz")) {
        EXPECT_GE(names.size(), 60u);
        auto ashes = Palvet::theme("ashes");
        EXPECT_EQ(ashes.name, "Ashes");
        EXPECT_EQ(ashes.variant, "dark");
        EXPECT_EQ(ashes.color("00"), Color::from_hex("#1C2023"));
        EXPECT_EQ(Palvet::theme("github").variant, "light");
    }
    // Every listed name must load with sixteen colours and a dark or light variant. Its slug, when
    // present, must equal that name.
    for (const auto& name : names) {
        auto t = Palvet::theme(name);
        EXPECT_EQ(t.palette.size(), 16u) << name;
        EXPECT_TRUE(t.variant == "dark" || t.variant == "light") << name;
        EXPECT_EQ(t.slug.value_or(name), name);
    }
}

TEST(Palvet, SchemeFileErrors) {
    struct Case {
        const char* yaml;
        const char* message;
    };
    // YAML errors carry the 1-based line and column of the offending node. A colour such as "#1"
    // instead reaches the hex parser and fails with its unpositioned message.
    const Case cases[] = {
        {"", "Missing YAML attribute: system at line 1, column 1"},
        {"system: a\nname: b\nauthor: c\nvariant: dark\n", "Missing YAML attribute: palette at line 1, column 1"},
        {"- a\n", "Expected mapping, not sequence at line 1, column 1"},
        {"system: [a]\n", "Expected String, not sequence at line 1, column 9"},
        {"? [a]\n: b\n", "Expected scalar as key for mapping at line 1, column 3"},
        {"system: a\nname: b\nauthor: c\nvariant: d\npalette: {base00: \"#1\"}\n", "Index out of bounds"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of([&] { Palvet::parse_theme(c.yaml); }), c.message) << c.yaml;
    // The message for an unclosed flow sequence is only required to report a position.
    EXPECT_NE(error_of([] { Palvet::parse_theme("a: [b\n"); }).find("line"), std::string::npos);
}

TEST(Palvet, MergeKeyBombFailsFast) {
    // Each a_i merges a_{i-1} twice, so a full expansion of a29 would hold 2^29 copies of {x: 1}.
    // The reader must reject the nesting rather than expand it.
    std::string yaml = "a0: &a0 {x: 1}\n";
    for (int i = 1; i < 30; ++i)
        yaml += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " {<<: [*a" + std::to_string(i - 1) + ", *a" +
                std::to_string(i - 1) + "]}\n";
    yaml += "<<: *a29\n";
    EXPECT_EQ(error_of([&] { Palvet::parse_theme(yaml); }), "YAML merge keys nest too deeply");
}

TEST(Palvet, MergeKeysAndRepeatedKeys) {
    // The merge supplies system, but a key written in the mapping itself (name: new) wins over the
    // merged one. Within palette, the later of two base00 entries wins, which gives white.
    auto t = Palvet::parse_theme(R"~(base: &b
  system: base16
  name: old
author: me
variant: light
<<: *b
name: new
palette: {base00: "#000000", base00: "#ffffff"}
)~");
    EXPECT_EQ(t.system, "base16");
    EXPECT_EQ(t.name, "new");
    EXPECT_EQ(t.color("00"), (Color{255, 255, 255}));
}

// Schemes in the layout the embedded ones are written in are read without
// building a YAML document; texts that only look like it must still mean
// what YAML says.
TEST(Palvet, SchemesNearTheEmbeddedLayoutReadAsYaml) {
    const std::string head = "system: \"base16\"\nname: \"Plain\"\nauthor: \"me\"\nvariant: \"dark\"\n";
    const std::string palette = "palette:\n  base00: \"#102030\"\n  base01: \"#ABCDEF\"\n";
    struct Case {
        std::string yaml, name;
        std::optional<std::string> slug;
        Color base01;
    };
    const Color abcdef{0xAB, 0xCD, 0xEF};
    const Case cases[] = {
        {head + palette, "Plain", std::nullopt, abcdef},
        {head + "slug: \"plain\"\n" + palette, "Plain", "plain", abcdef},
        {head + "slug: ~\n" + palette, "Plain", std::nullopt, abcdef},
        {head + palette + "name: \"caf\\u00e9\"\n", "caf\xc3\xa9", std::nullopt, abcdef},
        {head + palette + "name: \"Later\"\n", "Later", std::nullopt, abcdef},
        {head + palette + "  base01: \"#000001\"\n", "Plain", std::nullopt, Color{0, 0, 1}},
        {head + "# a comment\n\n" + palette, "Plain", std::nullopt, abcdef},
        {head + "name: 'single'\n" + palette, "single", std::nullopt, abcdef},
        {head + "palette: {base00: \"#102030\", base01: \"#abcdef\"}\n", "Plain", std::nullopt, abcdef},
    };
    for (const auto& c : cases) {
        const Palvet::Theme t = Palvet::parse_theme(c.yaml);
        EXPECT_EQ(t.system, "base16") << c.yaml;
        EXPECT_EQ(t.name, c.name) << c.yaml;
        EXPECT_EQ(t.slug, c.slug) << c.yaml;
        EXPECT_EQ(t.color("00"), (Color{0x10, 0x20, 0x30})) << c.yaml;
        EXPECT_EQ(t.color("01"), c.base01) << c.yaml;
        // The palette holds only the keys given, here two.
        EXPECT_EQ(t.palette.size(), 2u) << c.yaml;
    }
    EXPECT_EQ(error_of([&] { Palvet::parse_theme("name: \"x\"\nauthor: \"me\"\nvariant: \"dark\"\n" + palette); }),
              "Missing YAML attribute: system at line 1, column 1");
}

// A comment line leaves a scheme's meaning as it is but sends it to the YAML
// reader: every embedded scheme must read the same both ways.
TEST(Palvet, EmbeddedSchemesReadTheSameThroughTheYamlReader) {
    for (const std::string& name : Palvet::theme_names()) {
        const std::string text = Palvet::DataFiles::read("/" + name + ".yaml");
        // The appended comment sends the text to the YAML reader. Every field, optional ones
        // included, must then match the direct reading.
        const Palvet::Theme plain = Palvet::parse_theme(text), yaml = Palvet::parse_theme(text + "\n# end\n");
        EXPECT_EQ(plain.system, yaml.system) << name;
        EXPECT_EQ(plain.name, yaml.name) << name;
        EXPECT_EQ(plain.author, yaml.author) << name;
        EXPECT_EQ(plain.variant, yaml.variant) << name;
        EXPECT_EQ(plain.slug, yaml.slug) << name;
        EXPECT_EQ(plain.description, yaml.description) << name;
        EXPECT_EQ(plain.palette, yaml.palette) << name;
    }
}

// The colours the build stores for a scheme are those its file gives; a
// scheme's code theme is the same from either.
TEST(Palvet, StoredPalettesAreTheSchemesColours) {
    std::size_t stored = 0, total = 0;
    for (const std::string& name : Palvet::theme_names()) {
        ++total;
        // A scheme without stored colours yields an empty result and is skipped, though it still
        // counts toward total.
        const auto colours = Palvet::palette(name);
        if (!colours) continue;
        ++stored;
        const Palvet::Theme scheme = Palvet::theme(name);
        for (int i = 0; i < 16; ++i) {
            char key[3];
            // "%02X" gives "00" to "0F" in uppercase, the case the keys need; a lowercase key
            // fails.
            std::snprintf(key, sizeof key, "%02X", i);
            EXPECT_EQ((*colours)[static_cast<std::size_t>(i)], scheme.color(key)) << name << " " << key;
        }
    }
    // Every embedded scheme lists its colours plainly (a new one that does
    // not is read from its file: this names the count to look at).
    EXPECT_EQ(stored, total) << total;
    // An unknown name yields an empty result instead of throwing.
    EXPECT_FALSE(Palvet::palette("no-such-scheme"));
    EXPECT_FALSE(Palvet::palette(""));
}
