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
