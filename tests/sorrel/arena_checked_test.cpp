// The node arena under AddressSanitizer: this binary is built with the
// checker (the rest of the tests are not), so that a stale pointer into an
// arena is caught as one into the heap would be.
#include <sorrel/node.hpp>

#include <gtest/gtest.h>
#include <sanitizer/asan_interface.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

using Sorrel::Node;
using Type = Node::Type;

namespace {

bool poisoned(const void* p) { return __asan_address_is_poisoned(p) != 0; }

// The first poisoned byte of the node's slot, or sizeof(Node) when none is.
std::size_t first_poisoned_byte(const Node* n) {
    const auto* bytes = reinterpret_cast<const char*>(n);
    for (std::size_t i = 0; i < sizeof(Node); ++i)
        if (poisoned(bytes + i)) return i;
    return sizeof(Node);
}

// A document with a paragraph of a few texts, made in the open arena.
struct SmallTree {
    std::unique_ptr<Node> doc = Node::make(Type::Document);
    Node* para = doc->append_new(Type::Paragraph);
    std::vector<Node*> texts;
    SmallTree() {
        for (const char* t : {"one", "two", "three"}) texts.push_back(para->append_new_text(Sorrel::NodeText(t)));
    }
};

TEST(ArenaChecked, LiveNodesAreAddressableAndDeadOnesPoisonedButForTheirFirstByte) {
    Node::ArenaScope scope;
    SmallTree tree;
    for (Node* n : tree.texts) EXPECT_EQ(first_poisoned_byte(n), sizeof(Node));

    // Discarding recycles the slots; destroying a lone node defers its slot.
    Node* para = tree.para;
    std::vector<Node*> gone = tree.texts;
    gone.push_back(para);
    Node::discard(para->unlink());
    Node* lone = tree.doc->append_new_text(Sorrel::NodeText("lone"));
    std::unique_ptr<Node> held = lone->unlink();
    held.reset();
    gone.push_back(lone);
    for (Node* n : gone) {
        SCOPED_TRACE(reinterpret_cast<std::uintptr_t>(n));
        EXPECT_EQ(first_poisoned_byte(n), 1u);
        EXPECT_TRUE(poisoned(reinterpret_cast<const char*>(n) + sizeof(Node) - 1));
    }
}

TEST(ArenaChecked, ReusedSlotsAreAddressableAgain) {
    Node::ArenaScope scope;
    SmallTree tree;
    Node* old_para = tree.para;
    Node::discard(old_para->unlink());
    // The freed slots are handed out again, whole.
    std::vector<Node*> made;
    for (int i = 0; i < 4; ++i) made.push_back(tree.doc->append_new(Type::Paragraph));
    bool reused = false;
    for (Node* n : made) {
        reused |= n == old_para;
        EXPECT_EQ(first_poisoned_byte(n), sizeof(Node));
    }
    EXPECT_TRUE(reused);
}

TEST(ArenaChecked, SlotsNotHandedOutArePoisoned) {
    Node::ArenaScope scope;
    std::unique_ptr<Node> doc = Node::make(Type::Document);
    Node* last = doc->append_new(Type::Paragraph);
    // The next slot of the chunk has not been handed out yet.
    EXPECT_TRUE(poisoned(reinterpret_cast<const char*>(last) + sizeof(Node)));
}

TEST(ArenaChecked, TextKeptInTheArenaEndsWhereItsBytesEnd) {
    Node::ArenaScope scope;
    std::unique_ptr<Node> doc = Node::make(Type::Document);
    std::optional<std::string_view> kept = Node::keep_bytes("kept bytes");
    ASSERT_TRUE(kept);
    EXPECT_FALSE(poisoned(kept->data() + kept->size() - 1));
    EXPECT_TRUE(poisoned(kept->data() + kept->size()));
    std::optional<std::string_view> more = Node::keep_text(Sorrel::NodeText(std::string(100, 'x')));
    ASSERT_TRUE(more);
    EXPECT_FALSE(poisoned(more->data()));
    EXPECT_TRUE(poisoned(more->data() + more->size()));
}

TEST(ArenaChecked, ReadingADiscardedNodeIsReported) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            Node::ArenaScope scope;
            SmallTree tree;
            Node* stale = tree.texts[1];
            Node::discard(tree.para->unlink());
            volatile auto type = stale->type;
            (void)type;
        },
        "use-after-poison");
}

}  // namespace
