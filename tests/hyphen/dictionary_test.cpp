#include <gtest/gtest.h>

#include <string>

#include "hyphen/dictionary.hpp"

namespace {

// The word with "-" at every break the dictionary reports.
std::string marked(const Hyphen::Dictionary& d, const std::string& word) {
    std::string out;
    auto offsets = d.hyphenate(word);
    std::size_t next = 0;
    std::int32_t index = 0;
    for (std::size_t i = 0; i < word.size();) {
        std::size_t len = 1;
        auto c = static_cast<unsigned char>(word[i]);
        if (c >= 0xF0)
            len = 4;
        else if (c >= 0xE0)
            len = 3;
        else if (c >= 0xC0)
            len = 2;
        if (next < offsets.size() && offsets[next] == index) {
            out += '-';
            ++next;
        }
        out += word.substr(i, len);
        i += len;
        ++index;
    }
    return out;
}

TEST(Dictionary, EmbeddedDataIsComplete) {
    const auto& en = Hyphen::Dictionary::for_language("en");
    const auto& es = Hyphen::Dictionary::for_language("es");
    EXPECT_EQ(en.patterns.size(), 4938u);
    EXPECT_EQ(en.exceptions.size(), 14u);
    EXPECT_EQ(es.patterns.size(), 4694u);
    EXPECT_TRUE(es.exceptions.empty());
    EXPECT_EQ(en.max_pattern_length, 9);
    EXPECT_EQ(es.max_pattern_length, 13);
    EXPECT_EQ(en.left_min, 2);
    EXPECT_EQ(en.right_min, 3);
    EXPECT_EQ(es.left_min, 2);
    EXPECT_EQ(es.right_min, 2);
    EXPECT_EQ(en.patterns.at(".ach"), (std::vector<std::int32_t>{0, 0, 0, 0, 4}));
    EXPECT_EQ(es.patterns.at("b"), (std::vector<std::int32_t>{1, 0}));
    EXPECT_EQ(Hyphen::Dictionary::load_embedded().size(), 2u);
}

TEST(Dictionary, BreaksWordsOfBothLanguages) {
    struct Case {
        const char* language;
        const char* word;
        const char* expected;
    } cases[] = {
        {"en", "hyphenation", "hy-phen-ation"},
        {"en", "Hyphenation", "Hy-phen-ation"},  // found on the lower-cased word
        {"en", "HYPHENATION", "HY-PHEN-ATION"},
        {"en", "computer", "com-puter"},
        {"en", "the", "the"},  // shorter than left + right minimum
        {"en", "ab", "ab"},
        {"en", "abcd", "abcd"},
        {"en", "", ""},
        {"en", "associate", "as-so-ciate"},  // exceptions win over the patterns
        {"en", "Associates", "As-so-ciates"},
        {"en", "table", "ta-ble"},
        {"en", "present", "present"},  // listed whole: never broken
        {"en", "projects", "projects"},
        {"en", "Ñandú", "Ñandú"},  // no English pattern knows these letters
        {"es", "canción", "can-ción"},
        {"es", "CANCIÓN", "CAN-CIÓN"},
        {"es", "universidad", "uni-ver-si-dad"},
        {"es", "perro", "pe-rro"},
        {"es", "casa", "ca-sa"},
        {"es", "Ñandú", "Ñan-dú"},
        {"es", "sol", "sol"},  // shorter than the minimums
    };
    for (const auto& c : cases) {
        const auto& d = Hyphen::Dictionary::for_language(c.language);
        EXPECT_EQ(marked(d, c.word), c.expected) << c.language << " " << c.word;
    }
}

TEST(Dictionary, LowerCasingKeepsOneCharacterPerCharacter) {
    // U+0130 lower-cases to "i" followed by a combining dot under full case
    // mapping; with one code point per character the breaks still line up.
    const auto& en = Hyphen::Dictionary::for_language("en");
    EXPECT_EQ(Hyphen::lower_case("\xC4\xB0Ñ"), "iñ");
    EXPECT_EQ(en.hyphenate("hyphenat\xC4\xB0on"), en.hyphenate("hyphenation"));
}

TEST(Dictionary, SelectsLanguageByCode) {
    EXPECT_EQ(Hyphen::Dictionary::for_language("EN").language, "en");
    EXPECT_EQ(Hyphen::Dictionary::for_language("en_US").language, "en");
    EXPECT_EQ(Hyphen::Dictionary::for_language("es-ES").language, "es");
    for (const char* code : {"fr", "En_GB", "", "english"}) {
        try {
            Hyphen::Dictionary::for_language(code);
            ADD_FAILURE() << code;
        } catch (const Hyphen::LanguageError& e) {
            EXPECT_EQ(std::string(e.what()),
                      std::string("no embedded hyphenation patterns for '") + code + "' (available: en, es)");
        }
    }
}

TEST(Dictionary, ParsesPatternAndExceptionLines) {
    using V = std::vector<std::int32_t>;
    EXPECT_EQ(Hyphen::Dictionary::parse_pattern("a1b2c"), (std::pair<std::string, V>{"abc", {0, 1, 2, 0}}));
    EXPECT_EQ(Hyphen::Dictionary::parse_pattern(".ach4"), (std::pair<std::string, V>{".ach", {0, 0, 0, 0, 4}}));
    EXPECT_EQ(Hyphen::Dictionary::parse_pattern("5e4cuatorial").second.size(), 11u);
    EXPECT_EQ(Hyphen::Dictionary::parse_pattern("1ñ").second, (V{1, 0}));
    EXPECT_EQ(Hyphen::Dictionary::parse_exception("as-so-ciate"), (std::pair<std::string, V>{"associate", {2, 4}}));
    EXPECT_EQ(Hyphen::Dictionary::parse_exception("Ta-ble"), (std::pair<std::string, V>{"table", {2}}));
    EXPECT_EQ(Hyphen::Dictionary::parse_exception("present"), (std::pair<std::string, V>{"present", {}}));
}

TEST(Dictionary, TextFormatSkipsCommentsAndKeepsLastDuplicate) {
    auto d = Hyphen::Dictionary::from_text("xx", 1, 1, "% comment\r\n\n  a1b \r\na3b\nab2c\n", "%x\nab-cd\n");
    EXPECT_EQ(d.patterns.size(), 2u);
    EXPECT_EQ(d.patterns.at("ab"), (std::vector<std::int32_t>{0, 3, 0}));
    EXPECT_EQ(d.max_pattern_length, 3);
    EXPECT_EQ(d.hyphenate("ab"), (std::vector<std::int32_t>{1}));
    EXPECT_EQ(d.hyphenate("ABCD"), (std::vector<std::int32_t>{2}));
}

// Patterns that are prefixes of one another, that share a first letter of
// several bytes, and that touch the word's edges all apply at every place
// they occur, the highest priority winning.
TEST(Dictionary, EveryPatternAppliesWhereverItOccurs) {
    auto d = Hyphen::Dictionary::from_text("xx", 1, 1, "a1\na2b\nab1c\nñ1a\nñ3o\n.o1\nc1.\nb4c\n", "");
    const std::vector<std::pair<std::string, std::vector<std::int32_t>>> cases = {
        {"aba", {}},          // a2b overrules a1; the last a is too near the end
        {"abca", {}},         // and b4c overrules ab1c
        {"acab", {1}},        // a1 where no longer pattern follows
        {"ñaña", {1, 2, 3}},  // ñ1a twice, a1 between
        {"ñoñ", {1}},         // ñ3o
        {"oaca", {1, 2}},     // .o1 at the start, a1
        {"xac", {2}},         // a1; c1. would break after the last letter
    };
    for (const auto& [word, offsets] : cases) EXPECT_EQ(d.hyphenate(word), offsets) << word;
}

}  // namespace
