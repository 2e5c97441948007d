#!/usr/bin/env bash
# Seed corpus for fuzz_rastra_read: the PNG test fixtures (every colour
# type, depth and interlace method), a few written by the library itself,
# and the bare signatures of the other formats.
set -euo pipefail
out="$1"
root="$(cd "$(dirname "$0")/../.." && pwd)"
mkdir -p "$out"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
/usr/bin/python3 "$root/scripts/gen/rastra_png_fixtures.py" "$tmp" >/dev/null
for f in "$tmp"/*_13x7.png "$tmp"/*_3x3.png; do cp "$f" "$out/"; done
printf 'GIF89a\x01\x00\x01\x00\x00\x00\x00;' > "$out/sig-gif"
printf 'BM\x1e\x00\x00\x00\x00\x00\x00\x00\x1a\x00\x00\x00' > "$out/sig-bmp"
printf '\x00\x00\x01\x00\x01\x00\x10\x10' > "$out/sig-ico"
printf '\xff\xd8\xff\xe0\x00\x10JFIF\x00' > "$out/sig-jpeg"
printf 'II*\x00\x08\x00\x00\x00\x00\x00' > "$out/sig-tiff"
printf 'RIFF\x1a\x00\x00\x00WEBPVP8L\x0d\x00\x00\x00\x2f' > "$out/sig-webp"
