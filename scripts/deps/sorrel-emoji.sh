#!/usr/bin/env bash
# Fetches the npm package whose emoji values the parser's shortcode table is
# built from (the names themselves are ours, in data/sorrel/emoji-names.txt).
# Without it the build still works, but shortcodes stay plain text.
set -euo pipefail
: "${ROOT:?ROOT must point at the repository root}"
source "$(dirname "$0")/lib/npm-fetch.sh"
NPM_FETCH_MISSING="building with an empty emoji table" \
  npm_fetch sorrel-emoji.sh gemoji@7.1.0 "$ROOT/.cache/sorrel/gemoji-7.1.0.tgz"
