#!/usr/bin/env bash
# Seed corpus for fuzz_lorimel, built from the lexer test snippets and two
# bundled theme files, so the seeds follow those files instead of copying
# them. fuzz_lorimel reads its first byte as a choice: below 240 the index
# of a language in its list (taken modulo the length of that list), 240-247 a base16 scheme,
# 248 and up a theme in XML; the rest of the input is the text.
set -euo pipefail
out="$1"
root="$(cd "$(dirname "$0")/../.." && pwd)"
mkdir -p "$out"
snippets="$root/tests/lorimel/snippets"

# name in the fuzzer's language list = the snippet's base name; order and
# positions as in fuzz/lorimel/fuzz_lorimel.cpp (html+php has no snippet).
langs=(python bash javascript html markdown yaml cpp ruby php rust sql console latex nginx elixir html+php crystal vue svelte astro)
seed() {  # seed CHOICE FILE
  { printf "\\$(printf '%03o' "$1")"; cat "$2"; } > "$out/$(basename "$2")"
}
for i in "${!langs[@]}"; do
  for f in "$snippets/${langs[$i]}".*; do
    [ -e "$f" ] || continue
    case "$f" in *.tokens) continue ;; esac
    seed "$i" "$f"
  done
done
seed 240 "$root/data/lorimel/base16/nord.yaml"
seed 248 "$root/data/lorimel/styles/friendly.xml"
