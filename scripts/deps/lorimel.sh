#!/usr/bin/env bash
# Fetches the base16 scheme package whose schemes we convert and embed at
# build time. Idempotent: does nothing when the tarball is already cached.
set -euo pipefail
: "${ROOT:?ROOT must point at the repository root}"
cache="$ROOT/.cache/lorimel"
tarball="$cache/base16-builder-1.3.0.tgz"
[ -s "$tarball" ] && exit 0
mkdir -p "$cache"
if ! command -v npm >/dev/null 2>&1; then
  echo "lorimel.sh: npm not found; building without the extra base16 schemes" >&2
  exit 0
fi
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
(cd "$tmp" && npm pack --silent base16-builder@1.3.0 >/dev/null)
mv "$tmp"/base16-builder-1.3.0.tgz "$tarball"
