/*
 * Tests for NodeText, a text value that either views bytes it does not own ("borrowed") or holds
 * its own copy. The first test traces which changes keep a borrowed view and which force a copy.
 * The second checks every change against the same change on std::string, from an owned start and
 * from a borrowed one. The last covers copies, moves and one-byte literals.
 */
#include <sorrel/node_text.hpp>

#include <gtest/gtest.h>

#include <string>
#include <string_view>

using Sorrel::NodeText;

namespace {
// Kept text: the bytes that borrowed literals view in these tests.
constexpr std::string_view kKept = "alpha beta gamma";
}  // namespace

TEST(NodeText, BorrowedLiteralsFollowKeptTextUntilChanged) {
    // A view of "alpha"; data() matching kKept.data() shows that nothing was copied.
    NodeText t = NodeText::borrowed(kKept.substr(0, 5));
    EXPECT_FALSE(t.owned());
    EXPECT_EQ(t.data(), kKept.data());
    // Appending the bytes that follow, shortening and cutting the front keep
    // viewing the kept text.
    t.append(kKept.substr(5, 5));
    EXPECT_EQ(t, "alpha beta");
    // Trace: "alpha beta", then pop_back gives "alpha bet", resize(8) gives "alpha be", and
    // erase(0, 2) gives "pha be". Each step stays inside the kept bytes.
    t.pop_back();
    t.resize(8);
    t.erase(0, 2);
    EXPECT_EQ(t, "pha be");
    EXPECT_FALSE(t.owned());
    EXPECT_EQ(kKept, "alpha beta gamma");
    // Anything else copies first and leaves the kept text alone.
    t.append("!");
    EXPECT_TRUE(t.owned());
    EXPECT_EQ(t, "pha be!");
    t.erase(1, 2);
    EXPECT_EQ(t, "p be!");
    EXPECT_EQ(kKept, "alpha beta gamma");
}

TEST(NodeText, ReadsAndChangesLikeAString) {
    struct Case {
        const char* name;
        void (*change)(NodeText&, std::string&);
    };
    const Case cases[] = {
        {"append", [](NodeText& t, std::string& s) { t.append("xyz"), s.append("xyz"); }},
        {"append chars", [](NodeText& t, std::string& s) { t.append(3, ' '), s.append(3, ' '); }},
        {"append self", [](NodeText& t, std::string& s) { t.append(t.view().substr(1)), s.append(s.substr(1)); }},
        {"assign self", [](NodeText& t, std::string& s) { t = t.view().substr(2, 3), s = s.substr(2, 3); }},
        {"erase middle", [](NodeText& t, std::string& s) { t.erase(1, 2), s.erase(1, 2); }},
        {"erase tail", [](NodeText& t, std::string& s) { t.erase(3), s.erase(3); }},
        {"grow", [](NodeText& t, std::string& s) { t.resize(40, '-'), s.resize(40, '-'); }},
        {"clear then add", [](NodeText& t, std::string& s) { t.clear(), s.clear(), t += 'q', s += 'q'; }},
        {"long appends", [](NodeText& t, std::string& s) {
             for (int i = 0; i < 200; ++i) t += "0123456789", s += "0123456789";
         }},
    };
    // Each case runs twice, so both storage states must give the result std::string gives.
    for (bool borrowed : {false, true}) {
        for (const Case& c : cases) {
            NodeText t = borrowed ? NodeText::borrowed(kKept) : NodeText(kKept);
            std::string s(kKept);
            c.change(t, s);
            EXPECT_EQ(t.view(), s) << c.name << (borrowed ? " (borrowed)" : "");
            // A borrowed text must copy before writing, never into kKept.
            EXPECT_EQ(kKept, "alpha beta gamma") << c.name;
        }
    }
}

TEST(NodeText, CopiesOwnTheirBytesAndMovesTakeThem) {
    NodeText view = NodeText::borrowed(kKept);
    // Copying a borrowed text yields an owned one, so the copy does not depend on kKept.
    NodeText copy = view;
    EXPECT_TRUE(copy.owned());
    EXPECT_EQ(copy, kKept);
    NodeText moved = std::move(copy);
    EXPECT_EQ(moved, kKept);
    EXPECT_TRUE(copy.empty());  // NOLINT: a moved-from literal is empty
    // One-byte literals need no buffer of their own.
    NodeText one("[");
    EXPECT_FALSE(one.owned());
    EXPECT_EQ(one, "[");
    EXPECT_EQ("<" + one + ">", "<[>");
}
