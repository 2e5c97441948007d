#!/usr/bin/env bash
# Seed corpus for fuzz_prepare_images: HTML with every kind of image source
# (first byte 0x00), and small images of each format to be embedded (first
# byte 0x01, the rest taken from the image reader's seeds).
set -euo pipefail
out="$1"
root="$(cd "$(dirname "$0")/../.." && pwd)"
mkdir -p "$out"
html() { { printf '\x00'; printf '%s' "$2"; } > "$out/html-$1"; }
html data '<p><img src="data:image/gif;base64,R0lGODlhAQABAAAAACw=" alt=x></p>'
html quotes "<img src='math:3'><img src=\"math:3\"><div data-src='math:3'></div>"
html mixed '<img alt="a" src="x.png"><img src="https://example.com/a.svg?x=1&amp;y=2"><IMG SRC="y.gif">'
html broken '<img src="data:image/png;base64,iVBO=R"><img src="data:image/png,"><img src="data:image/svg+xml,<svg/>">'
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
"$root/fuzz/corpus/fuzz_rastra_read.sh" "$tmp"
for f in "$tmp"/*; do
  { printf '\x01'; cat "$f"; } > "$out/image-$(basename "$f")"
done
