#include <sorrel/node.hpp>
#include <sorrel/parser/block.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

using Sorrel::Node;
using Type = Node::Type;

namespace {

std::string walk(Node& root) {
    std::string out;
    auto w = root.walker();
    while (auto ev = w.next()) {
        out += ev->entering ? "+" : "-";
        out += Node::type_name(ev->node->type);
        if (!ev->node->text.empty()) out += "(" + ev->node->text + ")";
        out += ' ';
    }
    return out;
}

std::vector<std::string> child_texts(Node& n) {
    std::vector<std::string> v;
    for (Node* c = n.first_child(); c; c = c->next()) v.push_back(c->text.str());
    // The backward links must tell the same story.
    std::vector<std::string> back;
    for (Node* c = n.last_child(); c; c = c->prev()) back.insert(back.begin(), c->text.str());
    EXPECT_EQ(v, back);
    return v;
}

}  // namespace

TEST(Node, WalkOrderOfContainersAndLeaves) {
    auto doc = Node::make(Type::Document);
    EXPECT_EQ(walk(*doc), "+Document -Document ");

    auto para = Node::make(Type::Paragraph);
    para->append_child(Node::make_text("a"));
    Node* p = para.get();
    doc->append_child(std::move(para));
    auto code = Node::make(Type::Code);
    code->append_child(Node::make_text("hidden"));  // never visited: not a container
    doc->append_child(std::move(code));
    doc->append_child(Node::make(Type::Paragraph));
    EXPECT_EQ(walk(*doc), "+Document +Paragraph +Text(a) -Paragraph +Code +Paragraph -Paragraph -Document ");
    EXPECT_EQ(walk(*p->first_child()), "+Text(a) ");
    EXPECT_EQ(walk(*p), "+Paragraph +Text(a) -Paragraph ");
}

TEST(Node, WalkerDecidesAtHandOut) {
    // A container that was empty when entered is left next, even if children
    // are added in between.
    auto doc = Node::make(Type::Document);
    auto w = doc->walker();
    auto first = w.next();
    ASSERT_TRUE(first && first->entering);
    doc->append_child(Node::make(Type::Paragraph));
    auto second = w.next();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->node, doc.get());
    EXPECT_FALSE(second->entering);
    EXPECT_FALSE(w.next());
}

TEST(Node, AppendInsertUnlinkKeepLinksConsistent) {
    auto a = Node::make(Type::Paragraph);
    auto b = Node::make(Type::Paragraph);
    for (const char* t : {"1", "2", "3"}) a->append_child(Node::make_text(t));
    Node* two = a->first_child()->next();

    b->append_child(two);  // moves it
    EXPECT_EQ(child_texts(*a), (std::vector<std::string>{"1", "3"}));
    EXPECT_EQ(child_texts(*b), (std::vector<std::string>{"2"}));
    EXPECT_EQ(two->parent(), b.get());

    a->append_child(a->first_child());  // to the end of its own parent
    EXPECT_EQ(child_texts(*a), (std::vector<std::string>{"3", "1"}));

    a->last_child()->insert_after(Node::make_text("4"));
    EXPECT_EQ(a->last_child()->text, "4");
    a->first_child()->insert_after(Node::make_text("x"));
    EXPECT_EQ(child_texts(*a), (std::vector<std::string>{"3", "x", "1", "4"}));

    std::unique_ptr<Node> only = b->first_child()->unlink();
    ASSERT_TRUE(only);
    EXPECT_EQ(b->first_child(), nullptr);
    EXPECT_EQ(b->last_child(), nullptr);
    EXPECT_EQ(only->parent(), nullptr);
    EXPECT_EQ(only->next(), nullptr);
}

TEST(Node, RandomEditsKeepForwardAndBackwardLinksInStep) {
    // Appends, insertions after any child, unlinks and moves between two
    // parents, checked against a plain model after every step, for nodes of
    // an arena and of the heap. (A first child's back link names the last
    // child: the ends are where mistakes would show.)
    for (bool arena : {true, false}) {
        std::optional<Node::ArenaScope> scope;
        if (arena) scope.emplace();
        auto a = Node::make(Type::Paragraph);
        auto b = Node::make(Type::Paragraph);
        std::vector<std::string> model[2];
        Node* parents[2] = {a.get(), b.get()};
        std::uint32_t seed = 12345;
        auto next = [&](std::uint32_t n) {
            seed = seed * 1103515245u + 12345u;
            return (seed >> 8) % n;
        };
        std::vector<std::unique_ptr<Node>> detached;
        for (int step = 0; step < 3000; ++step) {
            const std::uint32_t side = next(2);
            Node* parent = parents[side];
            auto& m = model[side];
            const std::string label = std::to_string(step);
            auto nth = [&](std::size_t k) {
                Node* c = parent->first_child();
                while (k--) c = c->next();
                return c;
            };
            switch (next(5)) {
                case 0:
                    // Made and appended, or made in place at the end.
                    if (next(2) == 0)
                        parent->append_child(Node::make_text(label));
                    else
                        EXPECT_EQ(parent->append_new_text(label)->text, label);
                    m.push_back(label);
                    break;
                case 1:
                    if (m.empty()) break;
                    {
                        const std::size_t k = next(static_cast<std::uint32_t>(m.size()));
                        nth(k)->insert_after(Node::make_text(label));
                        m.insert(m.begin() + static_cast<std::ptrdiff_t>(k) + 1, label);
                    }
                    break;
                case 2:
                    if (m.empty()) break;
                    {
                        const std::size_t k = next(static_cast<std::uint32_t>(m.size()));
                        Node* c = nth(k);
                        detached.push_back(c->unlink());
                        ASSERT_TRUE(detached.back());
                        EXPECT_EQ(c->parent(), nullptr);
                        EXPECT_EQ(c->prev(), nullptr);
                        EXPECT_EQ(c->next(), nullptr);
                        m.erase(m.begin() + static_cast<std::ptrdiff_t>(k));
                    }
                    break;
                case 3:
                    // Move a run of the other parent's children (to its end
                    // or up to a later child) to the end here at once.
                    if (model[1 - side].empty()) break;
                    {
                        auto& other = model[1 - side];
                        const std::size_t k = next(static_cast<std::uint32_t>(other.size()));
                        const std::size_t stop = k + 1 + next(static_cast<std::uint32_t>(other.size() - k));
                        Node* c = parents[1 - side]->first_child();
                        for (std::size_t i = 0; i < k; ++i) c = c->next();
                        Node* s = c;
                        for (std::size_t i = k; i < stop; ++i) s = s->next();
                        parent->append_siblings(c, s);
                        m.insert(m.end(), other.begin() + static_cast<std::ptrdiff_t>(k),
                                 other.begin() + static_cast<std::ptrdiff_t>(stop));
                        other.erase(other.begin() + static_cast<std::ptrdiff_t>(k),
                                    other.begin() + static_cast<std::ptrdiff_t>(stop));
                    }
                    break;
                default:
                    // Move one of the other parent's children to the end here.
                    if (model[1 - side].empty()) break;
                    {
                        auto& other = model[1 - side];
                        const std::size_t k = next(static_cast<std::uint32_t>(other.size()));
                        Node* c = parents[1 - side]->first_child();
                        for (std::size_t i = 0; i < k; ++i) c = c->next();
                        parent->append_child(c);
                        m.push_back(other[k]);
                        other.erase(other.begin() + static_cast<std::ptrdiff_t>(k));
                    }
                    break;
            }
            for (int i = 0; i < 2; ++i) {
                ASSERT_EQ(child_texts(*parents[i]), model[i]) << "step " << step;
                for (Node* c = parents[i]->first_child(); c; c = c->next()) ASSERT_EQ(c->parent(), parents[i]);
                if (Node* f = parents[i]->first_child()) {
                    EXPECT_EQ(f->prev(), nullptr);
                    EXPECT_EQ(parents[i]->last_child()->next(), nullptr);
                    EXPECT_EQ(parents[i]->last_child()->parent(), parents[i]);
                } else {
                    EXPECT_EQ(parents[i]->last_child(), nullptr);
                }
            }
        }
    }
}

TEST(Node, DataMapIsEmptyUntilWrittenAndCanBeShared) {
    Node n(Type::Item);
    EXPECT_EQ(n.data_if_any(), nullptr);
    EXPECT_FALSE(n.get("tight"));
    auto shared = n.shared_data();
    Node list(Type::List);
    list.share_data(shared);
    list.set("tight", false);
    EXPECT_EQ(n.get_bool("tight"), false);
    n.set("start", std::int32_t{7});
    EXPECT_EQ(list.get_int("start"), 7);
    EXPECT_FALSE(list.get_string("start"));  // wrong type reads as absent
}

TEST(Node, DataValuesOfEveryKindAndSizeReadBackAsWritten) {
    // Strings short enough to sit in an entry, longer ones in the room the
    // map was made with, and longer still in buffers of their own; each one
    // overwritten by a value of another kind or size.
    const std::string room(20, 'r'), own(300, 'o');
    struct Case {
        Node::DataValue first, second;
    } cases[] = {
        {true, std::int32_t{-7}},
        {std::int32_t{INT32_MIN}, false},
        {std::string(""), std::string("12345678")},
        {std::string("123456789"), room},
        {room, own},
        {own, std::string("x")},
        {own, std::int32_t{3}},
        {std::string("ab"), own},
    };
    auto same = [](const Node::Data::Value& v, const Node::DataValue& want) {
        if (const bool* b = std::get_if<bool>(&want)) return v.kind == Node::Data::Value::Kind::Bool && v.boolean == *b;
        if (const std::int32_t* i = std::get_if<std::int32_t>(&want))
            return v.kind == Node::Data::Value::Kind::Int && v.integer == *i;
        return v.kind == Node::Data::Value::Kind::String && v.string == std::get<std::string>(want);
    };
    for (const auto& c : cases) {
        Node n(Type::Link);
        n.share_data(Node::DataRef::make(2, 40));
        n.set("title", c.first);
        n.set("destination", room);
        EXPECT_TRUE(same(n.value("title"), c.first));
        n.set("title", c.second);
        EXPECT_TRUE(same(n.value("title"), c.second));
        EXPECT_EQ(n.get_string("destination"), room);
        EXPECT_FALSE(n.value("level"));
        EXPECT_EQ(n.data_if_any()->size(), 2u);
        // The wide form holds the same; values read before stay readable.
        Node::Data::Value before = n.value("destination");
        ASSERT_NE(n.get("title"), nullptr);
        EXPECT_EQ(*n.get("title"), c.second);
        EXPECT_EQ(before.string, room);
        EXPECT_EQ(n.data_if_any()->begin()->first, "destination");
    }
    // Strings given as views go where strings of their size go, in the
    // compact form and in the wide one.
    for (const std::string& s : {std::string(), std::string("12345678"), std::string("123456789"), room, own}) {
        Node n(Type::Link);
        n.share_data(Node::DataRef::make(2, 40));
        n.data().append_string("destination", s);
        n.data().append_string("title", "first");
        n.data().append_string("title", s);
        EXPECT_EQ(n.get_string("destination"), s);
        EXPECT_EQ(n.get_string("title"), s);
        EXPECT_EQ(n.data_if_any()->size(), 2u);
        ASSERT_NE(n.get("title"), nullptr);
        n.data().append_string("title", own);
        n.data().append_string("level", s);
        EXPECT_EQ(n.get_string("title"), own);
        EXPECT_EQ(n.get_string("level"), s);
        EXPECT_EQ(n.get_string("destination"), s);
    }
}

// A map's block goes back to the thread when the map goes, and the next
// map of that size takes it: nothing of the old map may show through, in
// its compact or its wide form, with its entries grown out of the block or
// not, whatever the order maps come and go in.
TEST(Node, DataMapsMadeInTheBlocksOfDestroyedOnesStartEmpty) {
    const std::string long_value(60, 'v');
    for (int round = 0; round < 3; ++round) {
        std::vector<Node::DataRef> maps;
        for (std::size_t capacity = 1; capacity <= 12; ++capacity)
            for (std::size_t bytes : {std::size_t{0}, std::size_t{24}, std::size_t{100}, std::size_t{300}}) {
                Node::DataRef d = Node::DataRef::make(capacity, bytes);
                EXPECT_TRUE(d->empty());
                EXPECT_FALSE(d->value("title"));
                const std::size_t n = maps.size();
                d->append("title", std::string(long_value, 0, n % long_value.size()));
                d->append("level", static_cast<std::int32_t>(n));
                // Past the room it was made with: the entries move out.
                for (std::size_t k = 0; k < capacity + 2; ++k) d->append("x" + std::to_string(k), k % 2 == 0);
                if (n % 3 == 0) (void)d->find("level");  // the wide form
                maps.push_back(std::move(d));
            }
        for (std::size_t n = 0; n < maps.size(); ++n) {
            EXPECT_EQ(maps[n]->value("title").string, std::string(long_value, 0, n % long_value.size()));
            EXPECT_EQ(maps[n]->value("level").integer, static_cast<std::int32_t>(n));
        }
        // Every other map goes first, then the rest, in reverse; a third of
        // them on a thread of their own, which ends with blocks kept.
        for (std::size_t n = 0; n < maps.size(); n += 2) maps[n] = nullptr;
        std::vector<Node::DataRef> elsewhere(maps.begin(), maps.begin() + static_cast<std::ptrdiff_t>(maps.size() / 3));
        maps.erase(maps.begin(), maps.begin() + static_cast<std::ptrdiff_t>(maps.size() / 3));
        std::thread([&] {
            elsewhere.clear();
            Node::DataRef d = Node::DataRef::make(3, 10);
            d->append("title", std::string("on the thread"));
            EXPECT_EQ(d->value("title").string, "on the thread");
        }).join();
        while (!maps.empty()) maps.pop_back();
    }
}

TEST(Node, ClonedDataMapsHoldTheSameEntriesAndChangeAlone) {
    // Maps of flags, numbers and short strings (copied whole), with strings
    // in the map's room or in buffers of their own, with a name no known
    // key has, and in the wide form: the copy reads the same and is its own.
    const std::string room(20, 'r'), own(300, 'o');
    for (int shape = 0; shape < 5; ++shape) {
        Node::DataRef d = Node::DataRef::make(2, shape == 1 ? 40 : 0);
        d->append("tight", true);
        d->append("start", std::int32_t{-3});
        d->append("type", std::string("ordered"));
        if (shape == 1) d->append("title", room);
        if (shape == 2) d->append("title", own);
        if (shape == 3) d->append("my_key", std::string("x"));
        if (shape == 4) {
            EXPECT_EQ(d->begin()->first, "start");  // the wide form
        }
        const std::size_t size = d->size();
        auto entries = [](const Node::Data& m) {
            std::string out;
            m.for_each([&](std::string_view key, Node::Data::Value v) {
                out += std::string(key) + "=" + std::to_string(static_cast<int>(v.kind)) + ":" +
                       std::to_string(v.boolean) + std::to_string(v.integer) + std::string(v.string) + ";";
            });
            return out;
        };
        Node::DataRef copy = d.clone();
        ASSERT_TRUE(copy);
        EXPECT_NE(copy.get(), d.get());
        EXPECT_EQ(entries(*copy), entries(*d)) << shape;
        EXPECT_EQ(copy->size(), size);
        copy->append("tight", false);
        copy->append("start", std::int32_t{9});
        EXPECT_EQ(d->value("tight").boolean, true) << shape;
        EXPECT_EQ(d->value("start").integer, -3) << shape;
        EXPECT_EQ(copy->value("type").string, "ordered") << shape;
    }
    EXPECT_FALSE(Node::DataRef().clone());
}

TEST(Node, ListsOfEqualMarkersKeepTheirOwnTightness) {
    // Lists with equal markers start from one map each: one list turning
    // loose leaves the others tight.
    Sorrel::Options o;
    Sorrel::Parser::Block parser(o);
    auto doc = parser.parse("- a\n- b\n\npara\n\n- c\n\n- d\n\npara\n\n- e\n- f\n");
    std::vector<bool> tight;
    for (Node* n = doc->first_child(); n; n = n->next())
        if (n->type == Type::List) tight.push_back(n->get_bool("tight").value_or(false));
    EXPECT_EQ(tight, (std::vector<bool>{true, false, true}));
}

TEST(Node, DataMapsWorkTheSameBeforeAndAfterTheirWideForm) {
    // The same edits on a map read in place and on one already handed out
    // as DataValue entries.
    for (bool wide : {false, true}) {
        Node n(Type::Item);
        n.set("type", std::string("bullet"));
        n.set("my_key", std::int32_t{1});
        if (wide) {
            EXPECT_EQ(n.data().begin()->first, "my_key");
        }
        n.set("start", std::int32_t{4});
        n.set("a_key", std::string(50, 'a'));
        n.data().append("type", std::string("ordered"));
        n.data().erase("my_key");
        n.data().erase("never_set");
        EXPECT_EQ(n.get_string("type"), "ordered") << wide;
        EXPECT_EQ(n.get_int("start"), 4) << wide;
        EXPECT_FALSE(n.value("my_key")) << wide;
        EXPECT_TRUE(n.data().contains("a_key")) << wide;
        std::string order;
        n.data_if_any()->for_each(
            [&](std::string_view key, const Node::Data::Value&) { order += std::string(key) + " "; });
        EXPECT_EQ(order, "a_key start type ") << wide;
        order.clear();
        for (const auto& [key, value] : n.data()) order += std::string(key) + " ";
        EXPECT_EQ(order, "a_key start type ") << wide;
        n.data()["start"] = std::int32_t{5};
        EXPECT_EQ(n.get_int("start"), 5) << wide;
    }
}

TEST(Node, ThreadsReadingOneMapWidenItOnce) {
    Node n(Type::Heading);
    n.set("level", std::int32_t{2});
    n.set("title", std::string(30, 't'));
    std::vector<const Node::Data::value_type*> seen(8);
    std::vector<std::thread> readers;
    for (std::size_t i = 0; i < seen.size(); ++i)
        readers.emplace_back([&, i] {
            const Node& reader = n;
            seen[i] = reader.data_if_any()->begin();
            EXPECT_EQ(reader.get_int("level"), 2);
        });
    for (auto& t : readers) t.join();
    for (const auto* p : seen) EXPECT_EQ(p, seen[0]);
}

TEST(Node, DeepAndWideTreesAreDestroyedWithoutRecursion) {
    auto root = Node::make(Type::Document);
    Node* cur = root.get();
    for (int i = 0; i < 200000; ++i) {
        auto q = Node::make(Type::BlockQuote);
        Node* next = q.get();
        cur->append_child(std::move(q));
        cur = next;
    }
    for (int i = 0; i < 200000; ++i) root->append_child(Node::make_text("x"));
    root.reset();
    SUCCEED();
}

TEST(Node, ContainerKinds) {
    EXPECT_EQ(Node::CONTAINER_TYPES.size(), 18u);
    for (Type t : {Type::ThematicBreak, Type::Code, Type::CodeBlock, Type::Footnote, Type::HTMLBlock, Type::HTMLInline,
                   Type::LineBreak, Type::SoftBreak, Type::Text})
        EXPECT_FALSE(Node::is_container(t)) << Node::type_name(t);
    for (Type t : Node::CONTAINER_TYPES) EXPECT_TRUE(Node::is_container(t));
}

TEST(Node, TreesBuiltAndReleasedOnDifferentThreadsStayIntact) {
    // Node blocks are recycled per thread; a tree built on one thread and
    // released on another must neither corrupt nor share blocks with trees
    // that are still alive.
    auto build = [](int id) {
        auto root = Node::make(Type::Document);
        for (int i = 0; i < 3000; ++i) {
            auto p = Node::make(Type::Paragraph);
            p->append_child(Node::make_text("t" + std::to_string(id) + "." + std::to_string(i)));
            root->append_child(std::move(p));
        }
        return root;
    };
    auto check = [](Node& root, int id) {
        int i = 0;
        for (Node* p = root.first_child(); p; p = p->next(), ++i)
            if (p->first_child()->text != "t" + std::to_string(id) + "." + std::to_string(i)) return false;
        return i == 3000;
    };
    constexpr int kThreads = 4;
    std::vector<std::unique_ptr<Node>> trees(kThreads);
    std::vector<int> ok(kThreads, 0);
    {
        std::vector<std::jthread> builders;
        for (int t = 0; t < kThreads; ++t) builders.emplace_back([&, t] { trees[t] = build(t); });
    }
    {
        // Each thread releases a neighbour's tree, then builds and checks
        // a fresh one from the recycled blocks.
        std::vector<std::jthread> workers;
        for (int t = 0; t < kThreads; ++t)
            workers.emplace_back([&, t] {
                trees[(t + 1) % kThreads].reset();
                auto fresh = build(t + 10);
                ok[t] = check(*fresh, t + 10);
            });
    }
    for (int t = 0; t < kThreads; ++t) EXPECT_TRUE(ok[t]) << t;
    auto again = build(99);
    EXPECT_TRUE(check(*again, 99));
}

TEST(Node, CodeBlockFieldsReadAsStrings) {
    Node code(Type::CodeBlock);
    EXPECT_TRUE(code.fence_language.empty());
    EXPECT_TRUE(code.fence_char.empty());
    EXPECT_EQ(std::string_view(code.fence_language), "");
    code.fence_char = "~";
    code.fence_language = std::string("python linenos");
    EXPECT_EQ(code.fence_char.size(), 1u);
    EXPECT_EQ(code.fence_char[0], '~');
    EXPECT_EQ(std::string_view(code.fence_char), "~");
    EXPECT_EQ(code.fence_language.str(), "python linenos");
    // Copies are independent; assigning nothing empties the field again.
    Node::RareString copy = code.fence_language;
    code.fence_language = "";
    code.fence_char = "";
    EXPECT_TRUE(code.fence_language.empty());
    EXPECT_TRUE(code.fence_char.empty());
    EXPECT_EQ(copy, "python linenos");
}

// Parsed documents keep their nodes in an arena of their own; what follows
// holds however nodes move between documents, the heap and their callers.
namespace {
std::unique_ptr<Node> parse(const std::string& md) {
    Sorrel::Options options;
    options.gfm = true;
    Sorrel::Parser::Block parser(options);
    return parser.parse(md);
}
}  // namespace

// A node made in place under a parent of another arena, or of the heap,
// lives as long as that parent, whatever becomes of the arena open when it
// was made.
TEST(Node, NodesMadeInPlaceLiveAsLongAsTheirParent) {
    std::unique_ptr<Node> on_heap = Node::make(Type::Paragraph);
    std::unique_ptr<Node> of_other_arena;
    {
        Node::ArenaScope first;
        of_other_arena = Node::make(Type::Paragraph);
    }
    {
        Node::ArenaScope second;
        for (Node* parent : {on_heap.get(), of_other_arena.get()}) {
            parent->append_new_text("a");
            parent->append_new(Type::SoftBreak);
            parent->append_new(Type::Emphasis)->append_new_text("b");
        }
        // The new nodes' own arena has no other holder once the scope ends.
    }
    for (Node* parent : {on_heap.get(), of_other_arena.get()}) {
        EXPECT_EQ(walk(*parent), "+Paragraph +Text(a) +SoftBreak +Emphasis +Text(b) -Emphasis -Paragraph ");
        parent->append_new_text("c");
        EXPECT_EQ(child_texts(*parent), (std::vector<std::string>{"a", "", "", "c"}));
    }
    on_heap.reset();
    of_other_arena.reset();
}

TEST(Node, ParsedNodesOutliveTheirDocumentWhenHeldElsewhere) {
    std::unique_ptr<Node> quote;
    std::unique_ptr<Node> target = Node::make(Type::Document);
    {
        auto doc = parse("> kept *here*\n\npara one\n\npara two\n");
        quote = doc->first_child()->unlink();
        // Linked into another tree: the node must stay valid there too.
        target->append_child(doc->last_child());
        target->append_child(Node::make_text("made on the heap"));
        doc->first_child()->append_child(Node::make_text(" and more"));
    }
    EXPECT_EQ(walk(*quote),
              "+BlockQuote +Paragraph +Text(kept ) +Emphasis +Text(here) -Emphasis -Paragraph -BlockQuote ");
    EXPECT_EQ(walk(*target), "+Document +Paragraph +Text(para two) -Paragraph +Text(made on the heap) -Document ");
    // Moving a parsed node back under a node of its own document's arena, then
    // dropping the holders in either order, leaves nothing dangling.
    target->first_child()->append_child(quote.get()->first_child());
    EXPECT_EQ(walk(*target),
              "+Document +Paragraph +Text(para two) +Paragraph +Text(kept ) +Emphasis +Text(here) -Emphasis -Paragraph "
              "-Paragraph +Text(made on the heap) -Document ");
    target.reset();
    EXPECT_EQ(walk(*quote), "+BlockQuote -BlockQuote ");
}

TEST(Node, DocumentsFromManyParsesAndThreadsAreIndependent) {
    std::vector<std::unique_ptr<Node>> docs;
    for (int i = 0; i < 50; ++i) docs.push_back(parse("# title " + std::to_string(i) + "\n\n- a\n- b [link](/u)\n"));
    std::thread other([&] {
        // Dropped on another thread than the one that parsed them.
        for (std::size_t i = 0; i < docs.size(); i += 2) docs[i].reset();
    });
    other.join();
    for (std::size_t i = 1; i < docs.size(); i += 2)
        EXPECT_EQ(walk(*docs[i]),
                  "+Document +Heading +Text(title " + std::to_string(i) +
                      ") -Heading +List +Item +Paragraph +Text(a) -Paragraph -Item +Item +Paragraph +Text(b ) +Link "
                      "+Text(link) -Link -Paragraph -Item -List -Document ");
}

TEST(Node, LargeParsedDocumentsSpanManyChunks) {
    std::string md;
    for (int i = 0; i < 40000; ++i) md += "- item *" + std::to_string(i) + "*\n";
    auto doc = parse(md);
    std::size_t items = 0;
    auto w = doc->walker();
    while (auto ev = w.next())
        if (ev->entering && ev->node->type == Type::Item) ++items;
    EXPECT_EQ(items, 40000u);
    // A subtree taken out of the middle survives its document.
    std::unique_ptr<Node> item = doc->first_child()->first_child()->next()->unlink();
    doc.reset();
    EXPECT_EQ(walk(*item), "+Item +Paragraph +Text(item ) +Emphasis +Text(1) -Emphasis -Paragraph -Item ");
}

TEST(Node, DataMapsKeepKeysSortedAsTheyGrow) {
    // Past the room a map starts with, in an order unlike the sorted one,
    // with keys nobody else uses and a value that needs its own buffer.
    Node n(Type::Link);
    const std::vector<std::string> keys = {"title",      "zeta", "destination", "alpha", "level",
                                           "custom_key", "beta", "type",        "a",     "start"};
    for (std::size_t i = 0; i < keys.size(); ++i) n.set(keys[i], static_cast<std::int32_t>(i));
    n.set("destination", std::string(100, 'x'));
    n.data().erase("zeta");
    n.data().erase("missing");
    std::string order;
    for (const auto& [key, value] : *n.data_if_any()) order += std::string(key) + " ";
    EXPECT_EQ(order, "a alpha beta custom_key destination level start title type ");
    EXPECT_EQ(n.get_string("destination"), std::string(100, 'x'));
    EXPECT_EQ(n.get_int("custom_key"), 5);
    EXPECT_FALSE(n.get("zeta"));
    // A map made with room for more (a list item's) behaves the same.
    auto shared = Node::DataRef::make(8);
    (*shared)["tight"] = true;
    Node list(Type::List), item(Type::Item);
    list.share_data(shared);
    item.share_data(shared);
    shared = nullptr;
    list.set("tight", false);
    EXPECT_EQ(item.get_bool("tight"), false);
}

// A discarded subtree's slots are what the next nodes of its arena take, and
// nodes of elsewhere hanging in it are freed the usual way.
// A node destroyed outside a discard (an opening bracket's text that a
// link replaces) keeps its slot from the nodes made right after it, whose
// makers may still compare pointers with it; the next discard hands the
// slot out again, with the discarded block's.
TEST(Node, SlotsOfNodesDestroyedEarlierComeBackWithTheNextDiscard) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "under AddressSanitizer every node comes from the heap";
#endif
    Node::ArenaScope scope;
    std::unique_ptr<Node> doc = Node::make(Type::Document);
    auto block = Node::make(Type::Paragraph);
    std::set<const void*> gone;
    for (int i = 0; i < 3; ++i) {
        auto made = Node::make_text("[");
        Node* bracket = made.get();
        gone.insert(bracket);
        block->append_child(std::move(made));
        block->append_child(Node::make_text("x"));
        bracket->unlink();  // destroyed here
    }
    {
        auto lone = Node::make_text("alone");
        gone.insert(lone.get());
    }
    for (int i = 0; i < 8; ++i) {
        auto n = Node::make_text("meanwhile");
        EXPECT_FALSE(gone.contains(n.get()));
        block->append_child(std::move(n));
    }
    std::set<const void*> slots = gone;
    for (Node* c = block->first_child(); c; c = c->next()) slots.insert(c);
    slots.insert(block.get());
    doc->append_child(std::move(block));
    Node::discard(doc->first_child()->unlink());
    std::set<const void*> reused;
    std::vector<std::unique_ptr<Node>> kept;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        kept.push_back(Node::make_text("new"));
        reused.insert(kept.back().get());
    }
    EXPECT_EQ(reused, slots);
}

TEST(Node, DiscardedSubtreesLendTheirSlotsToTheNextNodes) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "under AddressSanitizer every node comes from the heap";
#endif
    auto heap_node = Node::make(Type::Emphasis);  // (no arena open yet)
    Node::ArenaScope scope;
    std::unique_ptr<Node> doc = Node::make(Type::Document);
    auto quote = Node::make(Type::BlockQuote);
    std::set<const void*> slots;
    for (int i = 0; i < 3; ++i) {
        auto p = Node::make(Type::Paragraph);
        p->append_child(Node::make_text("t" + std::to_string(i)));
        p->append_child(Node::make(Type::SoftBreak));
        quote->append_child(std::move(p));
    }
    // A node of elsewhere, with a child of the arena and a sibling after
    // it, in the middle of the tree: it goes with its subtree (whose slot
    // is reused too), and the walk goes on past it.
    heap_node->append_child(Node::make_text("under elsewhere"));
    quote->first_child()->insert_after(std::move(heap_node));
    doc->append_child(std::move(quote));
    doc->append_child(Node::make(Type::ThematicBreak));
    auto w = doc->first_child()->walker();
    while (auto ev = w.next())
        if (ev->entering) slots.insert(ev->node);
    slots.erase(doc->first_child()->first_child()->next());  // (not of the arena)

    Node::discard(doc->first_child()->unlink());
    EXPECT_EQ(walk(*doc), "+Document +ThematicBreak -Document ");
    std::set<const void*> reused;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        auto n = Node::make_text("new");
        reused.insert(n.get());
        doc->append_child(std::move(n));
    }
    EXPECT_EQ(reused, slots);
    EXPECT_EQ(walk(*doc).size(), std::string("+Document +ThematicBreak -Document ").size() + slots.size() * std::string("+Text(new) ").size());
}
