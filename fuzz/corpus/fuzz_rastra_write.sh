#!/usr/bin/env bash
# Seed corpus for fuzz_rastra_write: one small image of every kind, with
# a few palette sizes and option bytes.
set -euo pipefail
export LC_ALL=C
out="$1"
mkdir -p "$out"
for kind in 0 1 2 3 4 5 6 7 8 9 10; do
  for opt in 0 1 70 117; do
    printf "\\x$(printf %02x "$kind")\\x11\\x09\\x05\\x00\\x$(printf %02x "$opt")" > "$out/k$kind-o$opt"
    awk -v s="$((kind * 11 + opt))" 'BEGIN { for (i = 0; i < 300; i++) printf "%c", (i * 37 + s) % 256 }' \
      >> "$out/k$kind-o$opt"
  done
done
printf '\x09\x08\x08\x2c\x01\x01' > "$out/palette-300"
