// Which rules of a style sheet may apply to a document.
#include <pdf_engine/css_in_use.hpp>

#include <gtest/gtest.h>

#include <string>

using namespace PdfEngine;

TEST(CssInUse, NamesOfTheDocument) {
    const NameSet tags = tag_names_in("<P>text <em class=x>e</em><H2>t</H2> a<b < c <!-- <kbd> --></p>");
    for (const char* name : {"p", "em", "h2", "b", "kbd", "html", "head", "body", "br", "img"})
        EXPECT_TRUE(tags.count(name)) << name;
    EXPECT_FALSE(tags.count("table"));
    EXPECT_FALSE(tags.count("c"));
    // A table brings the parts the parser may add to it.
    const NameSet table = tag_names_in("<td>cell</td>");
    for (const char* name : {"table", "tbody", "tr", "td", "thead", "col"}) EXPECT_TRUE(table.count(name)) << name;

    const auto classes = class_names_in("<p class=\"a  B\">x</p><span CLASS = 'c'>y</span><i class=d>z</i>");
    ASSERT_TRUE(classes);
    EXPECT_EQ(*classes, (NameSet{"a", "b", "c", "d"}));
    EXPECT_FALSE(class_names_in("<p class=\"&#97;\">x</p>"));
}

TEST(CssInUse, RulesThatMayMatch) {
    const NameSet tags = {"p", "em", "li", "ul"}, classes = {"note"};
    struct Case {
        const char* css;
        const char* kept;
    } cases[] = {
        {"p { margin: 0; }\nh1 { font-size: 2em; }", "p { margin: 0; }"},
        // Of a group, the selectors that may match stay, in their order.
        {"h1, p { color: red; }", "p { color: red; }"},
        {"h1 em, ul li,\n  ol li, p.note { a: 1; }\nh2, h3 { b: 2; }", "ul li, p.note { a: 1; }"},
        {"p, em { a: 1; }\np,, h1 { b: 2; }", "p, em { a: 1; }\np,, h1 { b: 2; }"},
        // Split where the layout engine splits them: not at a comma in
        // double quotes, which stays as written.
        {"p[title=\"a,b\"], h1 { a: 1; }", "p[title=\"a,b\"] { a: 1; }"},
        {"ul li { x: 1; }\nol li { x: 2; }\nul > li { x: 3; }", "ul li { x: 1; }\nul > li { x: 3; }"},
        {".note { a: 1; }\n.tip { a: 2; }\np.note { a: 3; }\np.tip { a: 4; }\n.note.tip { a: 5; }",
         ".note { a: 1; }\np.note { a: 3; }"},
        // Rules over several lines, comments between them.
        {"/* one */ h6 {\n  a: 1;\n}\n/* two */\nem {\n  b: 2;\n}", "em {\n  b: 2;\n}"},
        // Selectors it does not judge, and quoted braces, are kept.
        {"h1:first-child { a: 1; }\n* { b: 2; }\n#id { c: 3; }\na[href] { d: 4; }\nh2 + p { e: 5; }",
         "h1:first-child { a: 1; }\n* { b: 2; }\n#id { c: 3; }\na[href] { d: 4; }\nh2 + p { e: 5; }"},
        {"h1 { content: \"}\"; }\np { a: 1; }", "p { a: 1; }"},
        // From an at-rule, or what it cannot read, the rest stays as it is.
        {"h1 { a: 1; }\n@media print { h1 { b: 2; } }\nh2 { c: 3; }", "@media print { h1 { b: 2; } }\nh2 { c: 3; }"},
        {"h1 { a: 1; }\np { b: 2;", "p { b: 2;"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(rules_in_use(c.css, tags, classes), c.kept) << c.css;
}
