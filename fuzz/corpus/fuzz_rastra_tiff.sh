#!/usr/bin/env bash
# Seed corpus for fuzz_rastra_tiff: the small tiff test fixtures.
exec "$(dirname "$0")/rastra_reader_seeds.sh" tiff "$1"
