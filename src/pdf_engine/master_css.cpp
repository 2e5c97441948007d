/*
 * Holds the engine's default style sheet as one raw string literal, declared extern in the header
 * so that every document starts from the same rules. It gives elements their usual block, inline,
 * list and table display types and hides the head's elements. It sizes and spaces headings from
 * 2em down to 0.67em, indents quotes, lists and definitions by 40px, and picks list markers by
 * nesting depth.
 */
#include <pdf_engine/master_css.hpp>

namespace PdfEngine {

// The raw string's delimiter lets the sheet hold quotes and parentheses without escapes, and its
// text starts with a newline. Later or more specific selectors refine earlier ones. A bulleted
// list inside another shows circles, and one three levels deep shows squares. Any list nested in a
// list loses its vertical margins. The second "figure" rule adds margins to the block display set
// earlier, and "th" takes bold from one rule and centring from another.
const char* const kMasterCss = R"CSS(
html { display: block; }
head, script, style, title, meta, link, base, template, noscript { display: none; }
body { display: block; margin: 8px; }
address, article, aside, div, footer, header, main, nav, section, figure, figcaption,
details, summary, fieldset, form, hgroup, center { display: block; }
p { display: block; margin-top: 1em; margin-bottom: 1em; }
h1 { display: block; font-size: 2em; font-weight: bold; margin-top: 0.67em; margin-bottom: 0.67em; }
h2 { display: block; font-size: 1.5em; font-weight: bold; margin-top: 0.83em; margin-bottom: 0.83em; }
h3 { display: block; font-size: 1.17em; font-weight: bold; margin-top: 1em; margin-bottom: 1em; }
h4 { display: block; font-size: 1em; font-weight: bold; margin-top: 1.33em; margin-bottom: 1.33em; }
h5 { display: block; font-size: 0.83em; font-weight: bold; margin-top: 1.67em; margin-bottom: 1.67em; }
h6 { display: block; font-size: 0.67em; font-weight: bold; margin-top: 2.33em; margin-bottom: 2.33em; }
blockquote { display: block; margin-top: 1em; margin-bottom: 1em; margin-left: 40px; margin-right: 40px; }
figure { margin-top: 1em; margin-bottom: 1em; margin-left: 40px; margin-right: 40px; }
pre, xmp, listing, plaintext { display: block; font-family: monospace; white-space: pre; margin-top: 1em; margin-bottom: 1em; }
code, kbd, samp, tt, var { font-family: monospace; }
em, i, cite, dfn, var, address { font-style: italic; }
strong, b, th { font-weight: bold; }
u, ins { text-decoration: underline; }
s, strike, del { text-decoration: line-through; }
a { color: #0000ee; text-decoration: underline; }
small { font-size: 0.83em; }
big { font-size: 1.2em; }
/* litehtml 0.6 neither shifts sub/super text nor knows the relative sizes
   smaller/larger: a relative offset and fixed ratios stand in for them. */
sub { vertical-align: sub; font-size: 0.83em; position: relative; top: 0.25em; }
sup { vertical-align: super; font-size: 0.83em; position: relative; top: -0.4em; }
mark { background-color: #ffff00; color: #000000; }
hr { display: block; margin-top: 0.5em; margin-bottom: 0.5em; border-style: inset; border-width: 1px;
     border-color: #808080; height: 0; }
ul, menu, dir { display: block; list-style-type: disc; margin-top: 1em; margin-bottom: 1em; padding-left: 40px; }
ol { display: block; list-style-type: decimal; margin-top: 1em; margin-bottom: 1em; padding-left: 40px; }
li { display: list-item; }
ul ul, ol ul { list-style-type: circle; }
ol ol ul, ol ul ul, ul ol ul, ul ul ul { list-style-type: square; }
ul ul, ul ol, ol ol, ol ul { margin-top: 0; margin-bottom: 0; }
dl { display: block; margin-top: 1em; margin-bottom: 1em; }
dt { display: block; }
dd { display: block; margin-left: 40px; }
table { display: table; border-collapse: separate; border-spacing: 2px; }
caption { display: table-caption; text-align: center; }
/* litehtml 0.6 lays header and footer groups over the first row; as plain
   row groups they keep their rows in source order. */
thead { display: table-row-group; vertical-align: middle; }
tbody { display: table-row-group; vertical-align: middle; }
tfoot { display: table-row-group; vertical-align: middle; }
colgroup { display: table-column-group; }
col { display: table-column; }
tr { display: table-row; vertical-align: inherit; }
td, th { display: table-cell; vertical-align: inherit; padding: 1px; }
th { text-align: center; }
img { display: inline-block; }
br { display: block; }
input, select, textarea, button { display: inline-block; }
)CSS";

}  // namespace PdfEngine
