#!/usr/bin/env bash
# Seed corpus for fuzz_rastra_ico: the small ico test fixtures.
exec "$(dirname "$0")/rastra_reader_seeds.sh" ico "$1"
