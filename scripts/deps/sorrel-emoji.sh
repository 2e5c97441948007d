#!/usr/bin/env bash
# Fetches the npm package whose emoji values the parser's shortcode table is
# built from (the names themselves are ours, in data/sorrel/emoji-names.txt).
# Idempotent: does nothing when the tarball is already cached. Without npm the
# build still works, but shortcodes then stay plain text.
set -euo pipefail
: "${ROOT:?ROOT must point at the repository root}"
cache="$ROOT/.cache/sorrel"
tarball="$cache/gemoji-7.1.0.tgz"
[ -s "$tarball" ] && exit 0
mkdir -p "$cache"
if ! command -v npm >/dev/null 2>&1; then
  echo "sorrel-emoji.sh: npm not found; building with an empty emoji table" >&2
  exit 0
fi
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
(cd "$tmp" && npm pack --silent gemoji@7.1.0 >/dev/null)
mv "$tmp"/gemoji-7.1.0.tgz "$tarball.tmp"
mv "$tarball.tmp" "$tarball"
echo "sorrel-emoji.sh: gemoji cached in $cache"
