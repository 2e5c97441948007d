#!/usr/bin/env bash
# Seeds for fuzz_sorrel: the bundled sample and small documents with every
# block construct, each with a first byte that switches gfm on; and inline
# samples with bare links and shortcodes (first byte: gfm, autolink, emoji).
set -euo pipefail
out="$1"
root="$(cd "$(dirname "$0")/../.." && pwd)"
mkdir -p "$out"
seed() { printf '\001%b' "$2" > "$out/$1"; }
{ printf '\001'; cat "$root/data/samples/sample.md"; } > "$out/sample"
seed quote '> a\n> > b\nlazy\n> [!NOTE] T\n> x\n'
seed lists '- a\n  - b\n\n1. x\n2) y\n- [ ] t\n- [x] u\n*\n'
seed code '```py\nx\n```\n    ind\n~~~\ny\n'
seed html '<div>\nx\n\n<!-- c\n-->\n<script>\n</script>\n<span>\n'
seed table '| a | b |\n|:-|-:|\n| 1 | 2 |\nx\n\na | b\n---\n'
seed refs '[a]: /u "t"\n[b]:\n<x y> (t)\n[c]: /v\n"bad" x\n'
seed notes '[^1]: note\n    more\n\n> [^2]: no\n[^3]: a | b\n'
seed heads '# a #\nb\n===\nc\n---\n***\n'
seed tabs '>\t\tfoo\n-\tx\n\t\tcode\n'
seed html-ends '<!-- x -->\n> <?x?>\n\nab\n<!--\nxyzxyz -->\n'
printf '\061%b' 'see www.ab.cd/x). http://ab.cd/a_(b) ftp://x.y\nmailto:a@b.cd xmpp:a@b.cd/r foo.bar@ab.cd_ a@b\n' > "$out/autolink"
printf '\061%b' ':smile: :+1::x:no: :hash: ::\n*:e-mail:* [:t-rex:](u)\n' > "$out/emoji"
