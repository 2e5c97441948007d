/*
 * Checks that text and document trees get soft hyphens from the embedded English and Spanish
 * dictionaries. hyphenate_text works on a single string, and shown turns each SOFT_HYPHEN into "-"
 * so the expected strings stay readable. hyphenate_tree walks a small Node tree through Adapter, a
 * set of static functions that tell it which nodes hold text, which kinds to skip, and how to step
 * to a first child and a next sibling. The cases cover words, digits, web and mail addresses,
 * invalid bytes, an address split across nodes, and very deep nesting.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "hyphen/document.hpp"
#include "util/strings.hpp"

namespace {

// Soft hyphens shown as "-" so expectations stay readable.
std::string shown(std::string_view s) { return Util::replace_all(s, Hyphen::SOFT_HYPHEN, "-"); }

// Words are runs of letters, so a digit or apostrophe splits them: "hyphenation2computer" gives
// two words, and "don't" gives two short ones. The dictionary decides what breaks, so "Ñandú"
// breaks only with Spanish.
TEST(HyphenateText, MarksEveryWord) {
    const auto& en = Hyphen::Dictionary::for_language("en");
    const auto& es = Hyphen::Dictionary::for_language("es");
    struct Case {
        const Hyphen::Dictionary* d;
        const char* in;
        const char* out;
    } cases[] = {
        {&en, "The hyphenation is useful", "The hy-phen-ation is use-ful"},
        {&en, "Hyphenation at the start.", "Hy-phen-ation at the start."},
        {&en, "the word is present", "the word is present"},
        {&en, "don't", "don't"},  // two words, both short
        {&en, "hyphenation2computer", "hy-phen-ation2com-puter"},
        {&en, "12, 345!", "12, 345!"},
        {&es, "La universidad y el Ñandú", "La uni-ver-si-dad y el Ñan-dú"},
        {&en, "El Ñandú", "El Ñandú"},
    };
    for (const auto& c : cases) EXPECT_EQ(shown(Hyphen::hyphenate_text(c.in, *c.d)), c.out) << c.in;
    // has_letter is true when any letter is present, including a non-ASCII one, and false for
    // digits and punctuation alone.
    EXPECT_FALSE(Hyphen::has_letter("12, 345!"));
    EXPECT_TRUE(Hyphen::has_letter("1ñ"));
}

// An address broken at a line end with a hyphen reads as another address:
// its words stay whole, the prose around it does not.
TEST(HyphenateText, LeavesAddressesWhole) {
    const auto& en = Hyphen::Dictionary::for_language("en");
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"see https://example.com/documentation/internationalization, computer",
         "see https://example.com/documentation/internationalization, com-puter"},
        {"computer www.example.org/documentation computer", "com-puter www.example.org/documentation com-puter"},
        {"mail documentation@computer.example.org now", "mail documentation@computer.example.org now"},
        // Not addresses: a handle, words around a slash or an at sign.
        {"@documentation input/computer computer@", "@doc-u-men-ta-tion in-put/com-puter com-puter@"},
        {"(https://x.org/computer). Computer", "(https://x.org/computer). Com-puter"},
        {"\xE5\xAE\x98\xEF\xBC\x9Ahttps://x.org/computer", "\xE5\xAE\x98\xEF\xBC\x9Ahttps://x.org/computer"},
    };
    for (const auto& c : cases) EXPECT_EQ(shown(Hyphen::hyphenate_text(c.in, en)), c.out) << c.in;
    // Linear however many marks an address-like text holds.
    std::string many;
    for (int i = 0; i < 100000; ++i) many += "a@://www.";
    EXPECT_FALSE(Hyphen::address_spans(many).empty());
}

TEST(HyphenateText, InsertsRealSoftHyphensAndKeepsInvalidBytes) {
    const auto& en = Hyphen::Dictionary::for_language("en");
    // The inserted mark is the UTF-8 soft hyphen, bytes C2 AD. An invalid byte such as FF is
    // copied through unchanged and does not stop the words after it from breaking.
    EXPECT_EQ(Hyphen::hyphenate_text("computer", en), "com\xC2\xADputer");
    EXPECT_EQ(Hyphen::hyphenate_text("a\xFF"
                                     "computer",
                                     en),
              "a\xFF"
              "com\xC2\xADputer");
}

// A minimal document tree standing in for the parser's nodes.
struct Node {
    // kind is what Adapter::skipped and is_text compare against; text holds the content of Text,
    // Code and HTMLInline nodes.
    std::string kind;
    std::string text;
    std::vector<std::unique_ptr<Node>> children;
    // next lets the adapter step to the following sibling without an index. It stays null on the
    // last child.
    Node* next = nullptr;

    Node(std::string k, std::string t = {}) : kind(std::move(k)), text(std::move(t)) {}
    Node* add(std::string k, std::string t = {}) {
        children.push_back(std::make_unique<Node>(std::move(k), std::move(t)));
        // Only the child that was last until now gets relinked; the new child's next stays null.
        if (children.size() > 1) children[children.size() - 2]->next = children.back().get();
        return children.back().get();
    }
};

// hyphenate_tree learns everything about Node through these static functions. skipped compares the
// kind with each name in SKIPPED_KIND_NAMES.
struct Adapter {
    static bool skipped(const Node& n) {
        for (auto k : Hyphen::SKIPPED_KIND_NAMES)
            if (n.kind == k) return true;
        return false;
    }
    static bool is_text(const Node& n) { return n.kind == "Text"; }
    static std::string_view text(const Node& n) { return n.text; }
    static void set_text(Node& n, std::string t) { n.text = std::move(t); }
    static Node* first_child(Node& n) { return n.children.empty() ? nullptr : n.children[0].get(); }
    static Node* next_sibling(Node& n) { return n.next; }
};

// Heading, emphasis, strong, list item and block quote text gets breaks. Code, Link, Image,
// HTMLInline and TableCell text stays as it is, whether it sits in the node itself or in a Text
// child below it.
TEST(HyphenateTree, HyphenatesProseAndLeavesCodeLinksAndCellsAlone) {
    Node doc("Document");
    Node* heading = doc.add("Heading")->add("Text", "Hyphenation");
    Node* para = doc.add("Paragraph");
    Node* plain = para->add("Text", "computer ");
    Node* emph = para->add("Emphasis")->add("Text", "computer");
    Node* strong = para->add("Strong")->add("Text", "computer");
    Node* code = para->add("Code", "computer");
    Node* link = para->add("Link")->add("Text", "computer");
    Node* image = para->add("Image")->add("Text", "computer");
    Node* html = para->add("HTMLInline", "computer");
    Node* item = doc.add("List")->add("Item")->add("Paragraph")->add("Text", "computer");
    Node* quote = doc.add("BlockQuote")->add("Paragraph")->add("Text", "computer");
    Node* cell = doc.add("Table")->add("TableRow")->add("TableCell")->add("Text", "computer");
    Node* digits = doc.add("Paragraph")->add("Text", "1234567");

    Hyphen::hyphenate_tree<Adapter>(doc, Hyphen::Dictionary::for_language("en"));

    EXPECT_EQ(shown(heading->text), "Hy-phen-ation");
    // strip drops the trailing blank of "computer " before comparing.
    for (Node* n : {plain, emph, strong, item, quote}) EXPECT_EQ(shown(Util::strip(n->text)), "com-puter") << n->text;
    for (Node* n : {code, link, image, html, cell}) EXPECT_EQ(n->text, "computer");
    EXPECT_EQ(digits->text, "1234567");
}

// The "_" node and the start of the following node still belong to the address, so that node's
// first "computer" stays whole and its second one breaks. The Emphasis text after it is prose
// again.
TEST(HyphenateTree, AnAddressCutIntoTextNodesStaysWhole) {
    // The parser cuts "https://x.org/documentation_computer" at the "_".
    Node doc("Document");
    Node* para = doc.add("Paragraph");
    Node* first = para->add("Text", "computer https://x.org/documentation");
    Node* underscore = para->add("Text", "_");
    Node* last = para->add("Text", "computer computer");
    Node* after = para->add("Emphasis")->add("Text", "computer");
    Hyphen::hyphenate_tree<Adapter>(doc, Hyphen::Dictionary::for_language("en"));
    EXPECT_EQ(shown(first->text), "com-puter https://x.org/documentation");
    EXPECT_EQ(underscore->text, "_");
    EXPECT_EQ(shown(last->text), "computer com-puter");
    EXPECT_EQ(shown(after->text), "com-puter");
}

TEST(HyphenateTree, SurvivesDeepNesting) {
    Node doc("Document");
    Node* n = &doc;
    // The walk has to reach the single Text node under 200000 nested BlockQuote nodes.
    for (int i = 0; i < 200000; ++i) n = n->add("BlockQuote");
    Node* text = n->add("Text", "computer");
    Hyphen::hyphenate_tree<Adapter>(doc, Hyphen::Dictionary::for_language("en"));
    EXPECT_EQ(shown(text->text), "com-puter");
    // Tear the chain down iteratively: recursive destructors would overflow.
    std::vector<std::unique_ptr<Node>> chain;
    // Each level's child is moved out into the vector, leaving a null pointer behind. Each
    // pop_back then destroys a node that owns nothing further down.
    chain.push_back(std::move(doc.children[0]));
    while (!chain.back()->children.empty()) {
        auto next = std::move(chain.back()->children[0]);
        chain.push_back(std::move(next));
    }
    while (!chain.empty()) chain.pop_back();
}

}  // namespace
