// Style sheet and HTML lengths rewritten in layout units.
#include <pdf_engine/layout_units.hpp>

#include <gtest/gtest.h>

#include <string>

using namespace PdfEngine;

TEST(LayoutUnits, StyleSheetLengths) {
    // Every expectation below follows from this constant: 9px gives 9 × 500 = 4500.
    static_assert(kUnitsPerPoint == 500, "the expectations below are in 1/500 pt");
    struct Case {
        const char* css;
        const char* scaled;
    } cases[] = {
        {"p { margin: 0 0 9px 0; font-size: 10.5px }", "p { margin: 0 0 4500px 0; font-size: 5250px }"},
        {"p{font-size:36pt;width:100mm;height:2in;top:1cm;left:1pc;right:4q}",
         "p{font-size:18000px;width:141732px;height:72000px;top:14173px;left:6000px;right:1417px}"},
        {"h1 { margin: -2px +3PX .5px }", "h1 { margin: -1000px 1500px 250px }"},
        {"em, ex, percent, plain: 1.5em 2ex 50% 1.5 3vw", "em, ex, percent, plain: 1.5em 2ex 50% 1.5 3vw"},
        {"a { color: #10a0ff; background: url(img10px.png) } .w10px, h2 { x: 1px }",
         "a { color: #10a0ff; background: url(img10px.png) } .w10px, h2 { x: 500px }"},
        {"p { font-family: \"Mono 12pt\" } /* 4px */ q { quotes: '2px' }",
         "p { font-family: \"Mono 12pt\" } /* 4px */ q { quotes: '2px' }"},
        {"td { border: thin solid; border-top-width: thick } p { font-size: medium; border-style: medium }",
         "td { border: 500px solid; border-top-width: 2500px } p { font-size: medium; border-style: medium }"},
        {"@media (max-width: 600px) { p { margin: 1px } }", "@media (max-width: 300000px) { p { margin: 500px } }"},
        {"div { height: 99999999999px }", "div { height: 1073741824px }"},
        {"margin: 2px", "margin: 1000px"},
    };
    for (const Case& c : cases) EXPECT_EQ(scale_css_lengths(c.css), c.scaled) << c.css;
}

// In HTML only style attributes, style elements (in any case) and numeric size attributes are
// scaled. width=100 gives 50000, and height='50px' loses its unit to give 25000. Percentages, src,
// font size, body text, comments and scripts stay as they are. An unclosed attribute value is
// still scaled, and markup cut off before a value comes back unchanged.
TEST(LayoutUnits, HtmlLengths) {
    struct Case {
        const char* html;
        const char* scaled;
    } cases[] = {
        {"<p style=\"margin:2px\">3px</p>", "<p style=\"margin:1000px\">3px</p>"},
        {"<img width=100 height='50px' src=\"a100.png\"><td width=\"50%\">",
         "<img width=50000 height='25000' src=\"a100.png\"><td width=\"50%\">"},
        {"<table border=1 cellpadding=\"4\" cellspacing=2><font size=3>",
         "<table border=500 cellpadding=\"2000\" cellspacing=1000><font size=3>"},
        {"<style>p { margin: 1pt }</style><p>1pt</p><STYLE>b{x:2px}</STYLE >",
         "<style>p { margin: 500px }</style><p>1pt</p><STYLE>b{x:1000px}</STYLE >"},
        {"<!-- <p style=\"margin:2px\"> --><script>a = '<p width=2>'</script>a < b",
         "<!-- <p style=\"margin:2px\"> --><script>a = '<p width=2>'</script>a < b"},
        {"<p style='margin:2px", "<p style='margin:1000px"},
        {"<div style=", "<div style="},
        {"<", "<"},
    };
    for (const Case& c : cases) EXPECT_EQ(scale_html_lengths(c.html), c.scaled) << c.html;
}
