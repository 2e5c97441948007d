#include <pdf_engine/nesting.hpp>

#include <gtest/gtest.h>

TEST(Nesting, EstimateFromTags) {
    struct Case {
        const char* html;
        size_t depth;
    } cases[] = {
        {"", 0},
        {"<html><body><p>text</p></body></html>", 0},
        {"<div><div><span>x</span></div></div>", 3},
        {"<div></div><div><em>x</em></div>", 2},
        {"<ul><li>a<ul><li>b</ul></ul>", 2},            // li has an optional end tag
        {"<div><br><img src=x><hr/><span/></div>", 1},  // void and self-closed
        {"<div><!-- <div><div> --></div>", 1},
        {"<style>div > p { }</style><script>if (a<b) x='<div>';</script>", 1},
        {"<DIV><Div>x</div></DIV>", 2},
        {"</div></div><div>", 1},  // stray end tags do not go below zero
        {"<div", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(PdfEngine::estimate_nesting_depth(c.html), c.depth) << c.html;
}
