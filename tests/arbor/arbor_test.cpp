/*
 * Checks Arbor::Tree, a prefix tree from route keys such as "/GET/users/:id" to payloads, through
 * its public interface. Keys that share a prefix are split so the prefix gets a node of its own,
 * and only nodes where a key ends carry a payload. Lookups fill params from ":" segments and "*"
 * globs. Inserting a duplicate key, or a second ":" name at one level, throws and leaves the tree
 * as it was.
 */
#include <gtest/gtest.h>

#include <string>

#include "arbor/tree.hpp"

namespace {

using Tree = Arbor::Tree<std::string>;
using Kind = Arbor::Node<std::string>::Kind;

// Each key is its own payload, so a lookup result names the key it matched; "/" is shared by all
// five keys and becomes the root.
Tree service_tree() {
    Tree t;
    for (const char* key : {"/GET/pico.css", "/GET/favicon.svg", "/GET/favicon.ico", "/GET/", "/POST/render"})
        t.insert(key, key);
    return t;
}

Tree users_tree() {
    Tree t;
    for (const char* key : {"/GET/users/:id", "/GET/users/new", "/GET/files/*path", "/GET/users/:id/posts"})
        t.insert(key, key);
    return t;
}

TEST(ArborTree, ShapeAfterInserts) {
    Tree t = service_tree();
    const auto& root = t.root();
    EXPECT_EQ(root.key(), "/");
    ASSERT_EQ(root.children().size(), 2u);
    EXPECT_EQ(root.children()[0]->key(), "POST/render");
    EXPECT_EQ(root.children()[0]->priority(), 11);
    const auto& get = *root.children()[1];
    EXPECT_EQ(get.key(), "GET/");
    EXPECT_EQ(get.priority(), 4);
    EXPECT_EQ(get.payload(), "/GET/");
    ASSERT_EQ(get.children().size(), 2u);
    EXPECT_EQ(get.children()[0]->key(), "favicon.");
    // The node made from the shared prefix of the two favicon keys carries no payload.
    EXPECT_FALSE(get.children()[0]->has_payload());
    EXPECT_EQ(get.children()[1]->key(), "pico.css");
    ASSERT_EQ(get.children()[0]->children().size(), 2u);
    EXPECT_EQ(get.children()[0]->children()[0]->key(), "svg");
    EXPECT_EQ(get.children()[0]->children()[1]->key(), "ico");
}

// The expected priorities equal the key's length up to its first ":" or "*": "POST/render" 11,
// "GET/" 4, "files/" 6, ":id/edit" 0.
TEST(ArborTree, KeyPriorityAndKind) {
    struct Case {
        const char* key;
        Kind kind;
        int priority;
    } cases[] = {{"pico.css", Kind::Normal, 8},
                 {":id/edit", Kind::Named, 0},
                 {"files/*path", Kind::Glob, 6},
                 {"", Kind::Normal, 0}};
    for (const auto& c : cases) {
        Arbor::Node<std::string> n(c.key, std::nullopt);
        EXPECT_EQ(n.kind(), c.kind) << c.key;
        EXPECT_EQ(n.priority(), c.priority) << c.key;
    }
}

struct LookupCase {
    const char* path;
    const char* payload;  // nullptr: not found
    std::vector<std::pair<std::string, std::string>> params;
};

void check(const Tree& t, const std::vector<LookupCase>& cases) {
    for (const auto& c : cases) {
        auto r = t.lookup(c.path);
        if (!c.payload) {
            EXPECT_FALSE(r.found()) << c.path;
            continue;
        }
        ASSERT_TRUE(r.found()) << c.path;
        EXPECT_EQ(r.get(), c.payload) << c.path;
        for (const auto& [k, v] : c.params) EXPECT_EQ(r.params.get(k, "<none>"), v) << c.path << " " << k;
    }
}

TEST(ArborTree, TrailingSlashesAndMisses) {
    // One trailing slash more or less, or a doubled one, still finds the key; a method segment in
    // another case finds nothing.
    check(service_tree(), {{"/GET/pico.css", "/GET/pico.css", {}},
                           {"/GET/pico.css/", "/GET/pico.css", {}},
                           {"/GET", "/GET/", {}},
                           {"/GET//", "/GET/", {}},
                           {"/GET/favicon.ico", "/GET/favicon.ico", {}},
                           {"/GET/render", nullptr, {}},
                           {"/HEAD/", nullptr, {}},
                           {"/get/pico.css", nullptr, {}}});
}

TEST(ArborTree, NamedAndGlobSegments) {
    // The literal "new" and ":id" share a level. A glob takes the rest of the path with its
    // slashes, or nothing at all, with or without the slash before it.
    check(users_tree(), {{"/GET/users/new", "/GET/users/new", {}},
                         {"/GET/users/5", "/GET/users/:id", {{"id", "5"}}},
                         {"/GET/users/5/posts", "/GET/users/:id/posts", {{"id", "5"}}},
                         {"/GET/files/a/b", "/GET/files/*path", {{"path", "a/b"}}},
                         {"/GET/files", "/GET/files/*path", {{"path", ""}}},
                         {"/GET/files/", "/GET/files/*path", {{"path", ""}}},
                         {"/GET/users/", nullptr, {}},
                         {"/GET/users", nullptr, {}}});
    // An empty named segment is bound as "" when more path follows it, unlike the bare
    // "/GET/users/" above.
    Tree t;
    t.insert("/GET/users/:id/x", "x");
    check(t, {{"/GET/users//x", "x", {{"id", ""}}}});
}

TEST(ArborTree, ParamsOfFailedRoadStay) {
    Tree t;
    t.insert("/GET/:id/edit", "edit");
    t.insert("/GET/*rest", "rest");
    // ":id/edit" binds id to "5", then fails on "show"; the glob answers, and the binding from the
    // failed branch stays in params.
    auto r = t.lookup("/GET/5/show");
    ASSERT_TRUE(r.found());
    EXPECT_EQ(r.get(), "rest");
    EXPECT_EQ(r.params.get("rest"), "5/show");
    EXPECT_EQ(r.params.get("id"), "5");
}

TEST(ArborTree, FirstCallShortcutAndEmptyTree) {
    Tree t;
    EXPECT_FALSE(t.lookup("/GET/x").found());
    t.insert("/GET/:id", "p");
    // A path equal to the key text itself matches without binding "id".
    auto literal = t.lookup("/GET/:id");
    ASSERT_TRUE(literal.found());
    EXPECT_TRUE(literal.params.empty());
    EXPECT_EQ(t.lookup("/GET/5").params.get("id"), "5");
}

TEST(ArborTree, InsertErrorsLeaveTreeUnchanged) {
    Tree t = users_tree();
    try {
        t.insert("/GET/users/new", "again");
        FAIL() << "duplicate accepted";
    } catch (const Tree::DuplicateError& e) {
        EXPECT_STREQ(e.what(), "Duplicate trail found 'new'");
    }
    try {
        t.insert("/GET/users/:name", "n");
        FAIL() << "shared key accepted";
    } catch (const Tree::SharedKeyError& e) {
        EXPECT_STREQ(e.what(), "Tried to place key ':name' at same level as ':id'");
    }
    // Neither failed insert changed what the earlier keys find.
    check(t, {{"/GET/users/new", "/GET/users/new", {}}, {"/GET/users/7", "/GET/users/:id", {{"id", "7"}}}});
    // The same name with more path after it is fine.
    EXPECT_NO_THROW(t.insert("/GET/users/:id/comments", "c"));
    check(t, {{"/GET/users/3/comments", "c", {{"id", "3"}}}});
}

}  // namespace
