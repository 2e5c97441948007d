#!/usr/bin/env bash
# Fetches the CommonMark 0.31.2 examples (the test file of its npm package)
# that the HTML conformance test and the formatter's round-trip test run
# over. Without them both tests skip those examples.
set -euo pipefail
: "${ROOT:?ROOT must point at the repository root}"
source "$(dirname "$0")/lib/npm-fetch.sh"
NPM_FETCH_MISSING="the CommonMark example tests will be skipped" \
  npm_fetch commonmark.sh commonmark-spec@0.31.2 "$ROOT/.cache/commonmark/examples-0.31.2.txt" package/spec.txt
