#!/usr/bin/env bash
# Seed corpus for fuzz_rastra_bmp: the small bmp test fixtures.
exec "$(dirname "$0")/rastra_reader_seeds.sh" bmp "$1"
