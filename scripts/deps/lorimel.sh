#!/usr/bin/env bash
# Fetches the base16 scheme package whose schemes we convert and embed at
# build time. Without it the build ships only our own schemes.
set -euo pipefail
: "${ROOT:?ROOT must point at the repository root}"
source "$(dirname "$0")/lib/npm-fetch.sh"
NPM_FETCH_MISSING="building without the extra base16 schemes" \
  npm_fetch lorimel.sh base16-builder@1.3.0 "$ROOT/.cache/lorimel/base16-builder-1.3.0.tgz"
