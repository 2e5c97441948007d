#!/usr/bin/env bash
# Seed corpus for truetype_subset_fuzzer: small TrueType fonts of the system
# (the first byte of each seed chooses the glyphs kept).
set -euo pipefail
out="$1"
mkdir -p "$out"
for font in /usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf /usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf; do
  [ -f "$font" ] || continue
  { printf '\003'; cat "$font"; } >"$out/$(basename "$font" .ttf)"
done
