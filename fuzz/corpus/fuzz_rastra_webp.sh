#!/usr/bin/env bash
# Seed corpus for fuzz_rastra_webp: the small webp test fixtures.
exec "$(dirname "$0")/rastra_reader_seeds.sh" webp "$1"
