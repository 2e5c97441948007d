#!/usr/bin/env bash
# Fetches the CommonMark examples (spec.txt of the commonmark-spec package)
# that the formatter's round-trip test runs over. Idempotent: does nothing
# when the file is already cached. Without npm the test skips them.
set -euo pipefail
: "${ROOT:?ROOT must point at the repository root}"
cache="$ROOT/.cache/ombrel"
target="$cache/spec.txt"
[ -s "$target" ] && exit 0
mkdir -p "$cache"
if ! command -v npm >/dev/null 2>&1; then
  echo "ombrel.sh: npm not found; the round-trip test will skip the CommonMark examples" >&2
  exit 0
fi
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
(cd "$tmp" && npm pack --silent commonmark-spec@0.31.2 >/dev/null)
tar -xzf "$tmp"/commonmark-spec-0.31.2.tgz -C "$tmp" package/spec.txt
mv "$tmp"/package/spec.txt "$target.part"
mv "$target.part" "$target"
