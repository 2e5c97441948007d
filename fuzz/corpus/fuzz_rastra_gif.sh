#!/usr/bin/env bash
# Seed corpus for fuzz_rastra_gif: the small GIF test fixtures (Pillow and
# ImageMagick variants: palettes of 2 to 256 colours, interlaced,
# animated, transparent, GIF87a).
exec "$(dirname "$0")/rastra_reader_seeds.sh" gif "$1"
