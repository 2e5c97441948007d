// Bare links with the autolink option: where they start and end, what
// trailing punctuation stays outside, which hosts are accepted, and that
// hostile text is handled in linear time.
#include <sorrel/dump.hpp>
#include <sorrel/parser/block.hpp>
#include <sorrel/parser/inline.hpp>

#include <gtest/gtest.h>

#include <string>

using namespace Sorrel;

namespace {

// The paragraph's inline content in a compact form: adjacent text nodes
// merged, links as [text](destination), emphasis as *...*.
void compact(const Node& n, std::string& out) {
    for (const Node* c = n.first_child(); c; c = c->next()) {
        switch (c->type) {
            case Node::Type::Text:
                out += c->text;
                break;
            case Node::Type::Link:
                out += '[';
                compact(*c, out);
                out += "](" + std::string(c->get_string("destination").value_or("")) + ")";
                break;
            case Node::Type::Emphasis:
                out += '*';
                compact(*c, out);
                out += '*';
                break;
            case Node::Type::SoftBreak:
                out += '\n';
                break;
            default:
                out += "{?}";
                break;
        }
    }
}

std::string inlines(std::string_view md, bool autolink = true) {
    Options o;
    o.autolink = autolink;
    Parser::Block parser(o);
    auto doc = parser.parse(md);
    std::string out;
    for (const Node* b = doc->first_child(); b; b = b->next()) compact(*b, out);
    return out;
}

struct Case {
    const char* markdown;
    const char* expected;
};

std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

}  // namespace

TEST(Autolink, WebAddresses) {
    const Case cases[] = {
        {"www.ab.cd", "[www.ab.cd](http://www.ab.cd)"},
        {"see www.ab.cd.", "see [www.ab.cd](http://www.ab.cd)."},
        {"www.ab.cd/x.", "[www.ab.cd/x](http://www.ab.cd/x)."},
        {"(www.ab.cd/x)", "([www.ab.cd/x](http://www.ab.cd/x))"},
        {"www.ab.cd/a_(b)", "[www.ab.cd/a_(b)](http://www.ab.cd/a_(b))"},
        {"www.ab.cd/x)).", "[www.ab.cd/x](http://www.ab.cd/x)))."},
        // Parentheses and punctuation are taken off together.
        {"(see www.ab.cd/x).", "(see [www.ab.cd/x](http://www.ab.cd/x))."},
        {"www.ab.cd/x&amp;", "[www.ab.cd/x](http://www.ab.cd/x)&amp;"},
        {"www.ab.cd/?a=1&b=2;", "[www.ab.cd/?a=1&b=2;](http://www.ab.cd/?a=1&b=2;)"},
        {"www.ab.cd?", "[www.ab.cd](http://www.ab.cd)?"},
        {"www.ab..cd", "[www.ab](http://www.ab)..cd"},
        {"www.\xE2\x98\x95.cd", "[www.\xE2\x98\x95.cd](http://www.%E2%98%95.cd)"},
        {"http://ab.cd", "[http://ab.cd](http://ab.cd)"},
        {"go to https://ab.cd/p?q=1, then", "go to [https://ab.cd/p?q=1](https://ab.cd/p?q=1), then"},
        {"ftp://ab.cd/f.txt!", "[ftp://ab.cd/f.txt](ftp://ab.cd/f.txt)!"},
        {"*http://ab.cd*", "*[http://ab.cd](http://ab.cd)*"},
        {"a\nhttp://ab.cd", "a\n[http://ab.cd](http://ab.cd)"},
        {"x(http://ab.cd/y)", "x([http://ab.cd/y](http://ab.cd/y))"},
        // A ">" in the path stays in the link text (nothing is dropped).
        {"http://ab.cd/x>", "[http://ab.cd/x>](http://ab.cd/x%3E)"},
        // Hosts with one label, or "_" in the last two labels, make no link.
        {"http://localhost/x", "http://localhost/x"},
        {"http://a_b.c_d/x", "http://a_b.c_d/x"},
        {"www.ab_c", "www.ab_c"},
        {"www.", "www."},
        {"http://", "http://"},
        // Other constructs keep their text.
        {"[http://ab.cd](x)", "[http://ab.cd](x)"},
        {"<http://ab.cd>", "[http://ab.cd](http://ab.cd)"},
        {"< http://ab.cd", "< http://ab.cd"},
        {"/www.ab.cd", "/www.ab.cd"},
        // A link may begin at the end of a run of its first letter.
        {"wwwwwww.ab.cd x", "wwww[www.ab.cd](http://www.ab.cd) x"},
        {"awwww.ab.cd", "aw[www.ab.cd](http://www.ab.cd)"},
        {"ww www.ab.cd", "ww [www.ab.cd](http://www.ab.cd)"},
        {"hhhhttps://ab.cd/a x", "hhh[https://ab.cd/a](https://ab.cd/a) x"},
        {"fffftp://ab.cd", "fff[ftp://ab.cd](ftp://ab.cd)"},
        {"/wwwwww.ab.cd", "/www[www.ab.cd](http://www.ab.cd)"},
        {"wwwww", "wwwww"},
        {"xxxmpp:ab mmmailto:ab", "xxxmpp:ab mmmailto:ab"},
    };
    for (const Case& c : cases) EXPECT_EQ(inlines(c.markdown), c.expected) << "input: " << c.markdown;
    EXPECT_EQ(inlines("see www.ab.cd and http://ab.cd", false), "see www.ab.cd and http://ab.cd");
}

TEST(Autolink, MailAddresses) {
    const Case cases[] = {
        {"foo@ab.cd", "[foo@ab.cd](mailto:foo@ab.cd)"},
        {"write to a.b+c@ab.cd.", "write to [a.b+c@ab.cd](mailto:a.b+c@ab.cd)."},
        {"foo@ab.cd_", "foo@ab.cd_"},
        {"foo@ab.cd-", "foo@ab.cd-"},
        {"foo@ab", "foo@ab"},
        {"foo@-ab.cd", "foo@-ab.cd"},
        {"mailto:foo@ab.cd", "[mailto:foo@ab.cd](mailto:foo@ab.cd)"},
        {"xmpp:foo@ab.cd/home", "[xmpp:foo@ab.cd/home](xmpp:foo@ab.cd/home)"},
        {"<foo@ab.cd>", "[foo@ab.cd](mailto:foo@ab.cd)"},
        {"a foo@ab.cd b@", "a [foo@ab.cd](mailto:foo@ab.cd) b@"},
    };
    for (const Case& c : cases) EXPECT_EQ(inlines(c.markdown), c.expected) << "input: " << c.markdown;
    EXPECT_EQ(inlines("foo@ab.cd", false), "foo@ab.cd");
}

TEST(Autolink, NodesAroundLinks) {
    // With an "@" in the text, every character is tried as an address
    // start; those that start none join the plain text before them.
    Options o;
    o.autolink = true;
    Parser::Block parser(o);
    auto doc = parser.parse("x foo@ab.cd");
    EXPECT_EQ(dump(*doc), R"--(Document
  Paragraph
    Text text="x "
    Link destination="mailto:foo@ab.cd" title=""
      Text text="foo@ab.cd"
)--");
}

TEST(Autolink, Trimming) {
    const Case cases[] = {
        {"", ""},
        {"www.ab.cd", "www.ab.cd"},
        {"www.ab.cd/x?!.,:*~_'\"", "www.ab.cd/x"},
        {"www.ab.cd/(x))", "www.ab.cd/(x)"},
        {"www.ab.cd/x&quot;", "www.ab.cd/x"},
        {"www.ab.cd/x&1;", "www.ab.cd/x"},
        {"www.ab.cd/x&;", "www.ab.cd/x&;"},
        {"http://ab/x", ""},
        {"http://user@ab.cd:80/x", "http://user@ab.cd:80/x"},
        {"xmpp:a@b", "xmpp:a@b"},
    };
    for (const Case& c : cases) EXPECT_EQ(Parser::Inline::trim_autolink(c.markdown), c.expected) << c.markdown;
}

TEST(Autolink, HostileInputStaysLinear) {
    // Each of these would take quadratic time if every start position
    // rescanned the rest of the text; at this size that would not finish.
    const std::string inputs[] = {
        repeat("a", 100000) + "@",
        repeat("ab.", 30000) + "@",
        "x@" + repeat("a.", 50000),
        repeat("(http://ab.cd/", 10000),
        repeat("(http://a_b/", 10000) + " ",
        "www." + repeat("a", 100000),
        "http://ab.cd/" + repeat(".", 100000) + "@",
        repeat("xmpp:", 20000) + "@",
        repeat("www.a/", 20000),
        repeat("*http://x_.y ", 8000),
        repeat(":a", 50000),
    };
    for (const std::string& md : inputs) {
        std::string out = inlines(md);
        EXPECT_GE(out.size(), md.size() / 2);
    }
}
