#!/usr/bin/env bash
# rastra_reader_seeds.sh FORMAT DIR: copies the reader test fixtures of one
# format that are at most 64 KiB into DIR, as a fuzzing seed corpus.
set -euo pipefail
fmt="$1"; out="$2"
root="$(cd "$(dirname "$0")/../.." && pwd)"
mkdir -p "$out"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
/usr/bin/python3 "$root/scripts/gen/rastra_reader_fixtures.py" "$tmp" "$fmt" >/dev/null
find "$tmp" -type f ! -name '*.rgba' ! -name 'index.txt' -size -65k -exec cp {} "$out/" \;
