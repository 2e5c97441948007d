#!/usr/bin/env bash
# Fetches the CommonMark examples (spec.txt of commonmark-spec) that the
# conformance test runs through sorrel-html. Idempotent: does nothing when the
# file is already cached; without npm the conformance test skips itself.
set -euo pipefail
: "${ROOT:?ROOT must point at the repository root}"
version=0.31.2
cache="$ROOT/.cache/sorrel"
target="$cache/commonmark-spec-$version.txt"
[ -s "$target" ] && exit 0
mkdir -p "$cache"
if ! command -v npm >/dev/null 2>&1; then
  echo "sorrel.sh: npm not found; the CommonMark conformance test will be skipped" >&2
  exit 0
fi
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
(cd "$tmp" && npm pack --silent "commonmark-spec@$version" >/dev/null)
tar -xzf "$tmp/commonmark-spec-$version.tgz" -C "$tmp" package/spec.txt
mv "$tmp/package/spec.txt" "$target"
