#!/usr/bin/env bash
# Seeds for fuzz_ombrel_roundtrip: the bundled sample, ombrel's own test
# samples and small documents full of the inline syntax that the writer has
# to guard (emphasis runs, escapes, references, code spans, links).
set -euo pipefail
out="$1"
root="$(cd "$(dirname "$0")/../.." && pwd)"
mkdir -p "$out"
cp "$root/data/samples/sample.md" "$out/sample"
for f in "$root"/tests/ombrel/samples/*.md; do cp "$f" "$out/ombrel-$(basename "$f" .md)"; done
seed() { printf '%b' "$2" > "$out/$1"; }
seed emphasis '*a _b_ c* **d** ***e*** *:*A***A** _x_y_ __*z*__\n'
seed escapes '\\* \\_ \\# 1\\. &amp; &#42; &#27; \\\\ \\` <b> a|b\n'
seed code '`a` ``b`c`` ` `` ` ```\nx\n```\n'
seed links '[a](b "t") ![i](s) <https://x.y> <a@b.cd> [r][] [r]: /u\n'
seed blocks '> q\n- a\n  - b\n1. c\n# h\nt\n---\n| a | b |\n|---|---|\n[^1]: n\n'
# Emphasis whose runs touch the runs around them, each once written so
# that it read back differently.
# A row of dashes and pipes inside a paragraph whose emphasis no choice of
# delimiters settles.
seed table-row-unsettled '**__*a\n-|-\nb*__x_*__*b**_**\n'
seed emphasis-runs-01 '__*z*_z__\n'
seed emphasis-runs-02 '__a_*.*_\n'
seed emphasis-runs-03 '__x_*_*_\n'
seed emphasis-runs-04 '***_:_*.*\n'
seed emphasis-runs-05 '**_*_* _*\n'
seed emphasis-runs-06 '__z_*x**_\n'
seed emphasis-runs-07 '***_*_a_*\n'
seed emphasis-runs-08 '**.x*_._*\n'
seed emphasis-runs-09 'z:__x_*.*_\n'
seed emphasis-runs-10 '***z*_\\*_*\n'
seed emphasis-runs-11 '_z_**_z_**\n'
seed emphasis-runs-12 '*_*z_*z*z*\n'
seed emphasis-runs-13 '.**_a_*a**\n'
seed emphasis-runs-14 '****_*_a_*\n'
seed emphasis-runs-15 '*:*__*_*__\n'
seed emphasis-runs-16 '**a*_:_\\**\n'
seed emphasis-runs-17 '__**_a_**__\n'
seed emphasis-runs-18 '_***.*__a*_\n'
seed emphasis-runs-19 ':***:_:_*_*\n'
seed emphasis-runs-20 '**a*a*a*__*\n'
seed emphasis-literal-01 '___*_*:*_\n'
seed emphasis-literal-02 '**_*__*_*\n'
seed emphasis-literal-03 '__*_**_*_\n'
seed emphasis-literal-04 '**x*_._**:\n'
seed emphasis-literal-05 '__* _*.*__\n'
seed emphasis-literal-06 '__*:a*_x__\n'
seed emphasis-literal-07 '___.*_*z*_\n'
seed emphasis-literal-08 '____*_*.*_\n'
seed emphasis-literal-09 '_****_a**a***a*z\n'
seed emphasis-literal-10 '_*._**x*_*_**\n'
seed emphasis-literal-11 '__*_***_\\__*_\n'
seed emphasis-literal-12 '__***\\**_._*_\n'
seed emphasis-literal-13 '*****_*__*_*\n'
seed emphasis-literal-14 ' __****_*_._*_\n'
seed strikethrough-nested 'a*ba_~&#95;~~``x~~"`)é~é~~~*\n'
seed emphasis-literal-15 'x_yx_y&#42;***)__*_`*&#95;_`a*bx_y*__~\\~\n'
# Indented HTML right after a list whose last item's content began after a
# tab or extra spaces: it moved into the item once written.
seed list-html-01 '-\tx\n  <p\n'
seed list-html-02 '-\tlist\n   <p>x</p>\n'
seed list-html-03 '1.\ta\n   <p>\n'
seed list-html-04 '- [ ]\tx\n  <p\n'
seed list-html-05 '- a\n   -\tb\n     <p\n'
seed list-html-06 '1. a\n10.\n     <p\n   <p\n'
seed list-html-07 '+\n   -\n    <g>\n'
seed list-html-08 '*\tz\n  +\n   <b>\n'
seed list-html-09 'x\n\n+\n   <b>\n'
seed list-html-10 '*\n  -\n   -\n    <a>\n'
seed list-html-11 '+ [x]\n   -\n    <g>\n'
seed list-html-12 '>+ 1)\n>    -\n>     <p\n'
seed list-html-13 '-  [r]:u\n    <!--\n  <p\n'
seed list-html-14 '1) -\n    *  [r]:>\n      <!A\n'
seed list-html-15 '1) 1\n   *  [r]:>\n     <!A\n'
seed quote-item-01 '* >~\n  >\n  <x>\n'
seed quote-item-02 '1. >a|~\n   >-|-\n   [r]:u\n   >\n'
seed quote-item-03 '*\n  >1) f\n  >\n  >[r]:>\n  >\n  |\n'
seed task-item-01 '0.\n   |\n   * [ ]\n   f\n'
# Deep emphasis stacks that need several delimiters changed at once.
seed emphasis-deep-01 '__*_***x***x*_*_*_**_*_\n'
seed emphasis-deep-02 '**_._*_**x***_._*_**x****_\n**_*\n'
# Tables in list items, and the blocks right under them.
seed box-before-text '- [x](u)\n- [ ]a\n+ [r]:"\n[x]()\n'
seed table-item-01 '-   | a |\n    | - |\n    <div>\n'
seed table-item-02 '* a |\n  -\n    x\n\n2. *|c\n   -|-\n    - x\n'
seed table-item-03 '2) >|\n   >\n   ~|b\n   -|-\n'
seed table-item-04 '+ >r\n  >\n  b |\n  -\n'
seed table-item-05 '9) | | |\n   -|-\n   >\n   >c |\n   >-\n'
seed table-item-06 '- c|`\n  -|-\n  1.\n  =\n'
seed table-item-07 '- |x|\n  -\n  * [r]:u\na|| |\n    -|-|-\n'
seed table-item-08 '2. *|c\n   -|-\n   * [r]:u\n`|`\n'
seed table-item-09 '-\n  9) a||b\n     -|-|-\n     +\n  =\n'
seed table-item-10 '2.\n   * o |\n     -\n     1.\n   x\n'
# Trees that only an unused reference definition can write.
seed inert-definition-01 '[r]: /u\n<g>\n\n1. b\n   * [r]: /u\n'
# Documents whose round trip broke until lately: footnotes nested in
# definitions, a hard break in image text, tabs before HTML in items, empty
# items and headings under tables, deep emphasis stacks.
seed footnote-nested-01 '[^1]: [^Foo]\n    [^Foo]:\n[^1]\n'
seed footnote-nested-02 '[^1]\n[^n]: [^1]: [^1][^n]\n    [^1]\n'
seed image-break-01 '[x]:(\n![[\n][x]  \n]()\n'
seed tab-html-item-01 '  * [x]    0. 1) )\n             \t<!A\n'
seed table-item-11 '>>>* ;|| |\n>>>   -|-|-\n>>>   1.\n>>>   o\n'
seed table-item-12 '- | ||;\n  -|-|-\n    ``\n|``| |\n  -\n'
seed table-item-13 '+ | ||| |\n  -|-|-|-\n  - [ ] 2) [R]:u\n|\n'
seed emphasis-deep-03 '***_*x* **\\**\n__#_* 2*3*4\n'
seed emphasis-deep-04 '***.**3*a ***]*** ***#***&a*b*__*__&copy;\n'
seed emphasis-deep-05 '__~*$*\n\xe3\x80\x80_$_\n'
# Headings and cells written as the source has them, stray bytes beside
# runs, and paragraphs from the source with reference links, carriage
# returns and later lines that would open blocks.
seed source-heading-01 '# __ ____a_**__*_***___\n'
seed source-heading-02 '*a *_*a_***&copy; ##\n-\n'
seed source-cell-01 '| *a *_*a_***&copy; | __ ____a_**__*_***\\|___ |\n| - | - |\n'
seed stray-byte-01 '# *a&nbsp;\x80*\n'
seed stray-byte-02 '*a&#32;\xaa*\n-\n'
seed source-reference-01 '[x]:a\n__*[x]*_\ra_ `[x]`\n'
seed source-lines-01 '***a*_*a* **_a\n [^a]:\n\\**a **\\a*[***_*a*\\a*a\n'
seed source-lines-02 '*a**_* **\\**[****_a>_*a*\n0. a*[***_*\n'
seed source-lines-03 'a\n    <div>**a*a\r*[a**_*\n'
seed source-lines-04 '**a\r**_>_***<* \\\n*\n'
