// Emoji shortcodes: the table's shape and the inline replacement. The table
// is empty when its data package was not available at build time; the tests
// that need values are skipped then.
#include <sorrel/emoji.hpp>
#include <sorrel/parser/block.hpp>

#include <gtest/gtest.h>

#include <map>
#include <string>

using namespace Sorrel;

namespace {

// The paragraph's text, with adjacent text nodes merged; "{code:...}" for
// code spans.
std::string text_of(std::string_view md, bool emoji = true) {
    // Parses with only the emoji option under test, then walks the tree. The walker reports each
    // container twice (entering and leaving), so only entering events are kept, and each node adds
    // its text once. Links and other containers add nothing themselves; for example "[:smile:](u)"
    // yields just its inner text.
    Options o;
    o.emoji = emoji;
    Parser::Block parser(o);
    auto doc = parser.parse(md);
    std::string out;
    auto w = doc->walker();
    while (auto ev = w.next()) {
        if (!ev->entering) continue;
        if (ev->node->type == Node::Type::Text) out += ev->node->text;
        if (ev->node->type == Node::Type::Code) out += "{code:" + ev->node->text + "}";
    }
    return out;
}

// GTEST_SKIP returns from the enclosing function, so this must be used directly in a test body,
// not in a helper.
#define REQUIRE_TABLE() \
    if (EMOJI_TABLE.empty()) GTEST_SKIP() << "emoji table built without its data package (run scripts/install-deps)"

}  // namespace

TEST(Emoji, TableShape) {
    REQUIRE_TABLE();
    // Exact counts tie the test to the data package. 1855 names map to 1812 distinct values, so
    // some values have several names, as "+1" and "thumbsup" do below.
    EXPECT_EQ(EMOJI_TABLE.size(), 1855u);
    std::map<std::string_view, int> values;
    std::string_view previous;
    for (const EmojiEntry& e : EMOJI_TABLE) {
        // `previous` starts empty, which is less than any non-empty name, so the first entry
        // passes.
        EXPECT_LT(previous, e.name);  // strictly ascending, so every name once
        previous = e.name;
        EXPECT_TRUE(e.name.size() >= 1 && e.name.size() <= 36) << e.name;
        EXPECT_EQ(e.name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789+-_"), std::string_view::npos)
            << e.name;
        EXPECT_EQ(EMOJI_TABLE.find(e.name), e.value);
        ++values[e.value];
    }
    EXPECT_EQ(values.size(), 1812u);
    // Lookups are case-sensitive. Empty or unknown names give a falsy result.
    EXPECT_FALSE(EMOJI_TABLE.find("Smile"));
    EXPECT_FALSE(EMOJI_TABLE.find(""));
    EXPECT_FALSE(EMOJI_TABLE.find("zzzz"));
}

TEST(Emoji, Values) {
    REQUIRE_TABLE();
    const std::pair<const char*, const char*> cases[] = {
        {"smile", "\U0001F604"},
        {"+1", "\U0001F44D"},
        {"thumbsup", "\U0001F44D"},
        {"relaxed", "\u263A"},  // no presentation selector
        {"hash", "#\uFE0F\u20E3"},
        {"zero", "0\uFE0F\u20E3"},
        {"us", "\U0001F1FA\U0001F1F8"},
        {"e-mail", "\U0001F4E7"},
        {"t-rex", "\U0001F996"},
        {"family_man_woman_girl_boy", "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466"},
        {"england", "\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F"},
    };
    // Each value is compared as an exact byte sequence, so an extra or missing selector or joiner
    // fails the case.
    for (const auto& [name, value] : cases) EXPECT_EQ(EMOJI_TABLE.find(name), std::string_view(value)) << name;
}

TEST(Emoji, Shortcodes) {
    REQUIRE_TABLE();
    // A matched shortcode consumes both colons, so ":x:smile:" leaves "smile:" as text. A failed
    // one releases its closing colon, so in ":nosuch:smile:" that colon opens ":smile:".
    // Uppercase, spaces, non-ASCII bytes or no closing colon keep the text. Code spans and a
    // backslash-escaped colon are not replaced, but link text is.
    const std::pair<const char*, const char*> cases[] = {
        {":smile:", "\U0001F604"},
        {"a :+1: b", "a \U0001F44D b"},
        {":x:smile:", "\u274Csmile:"},
        {":nosuch:smile:", ":nosuch\U0001F604"},
        {":Smile:", ":Smile:"},
        {":smile face:", ":smile face:"},
        {"::", "::"},
        {":smile", ":smile"},
        {":sm\xC3\xA9:", ":sm\xC3\xA9:"},
        {":smile::smile:", "\U0001F604\U0001F604"},
        {"`:smile:`", "{code::smile:}"},
        {"\\:smile:", ":smile:"},
        {"[:smile:](u)", "\U0001F604"},
    };
    for (const auto& [md, expected] : cases) EXPECT_EQ(text_of(md), expected) << md;
}

// With the option off (the Options default in text_of's caller path), valid shortcodes stay
// literal.
TEST(Emoji, OffByDefault) { EXPECT_EQ(text_of(":smile: :+1:", false), ":smile: :+1:"); }
