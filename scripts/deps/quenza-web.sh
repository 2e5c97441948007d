#!/usr/bin/env bash
# Fetches the CSS framework that quenza-web embeds and serves at /pico.css,
# and the browser driver of its playground test. Without the CSS the build
# embeds a small fallback sheet of ours; without the driver the playground
# test is skipped.
set -euo pipefail
: "${ROOT:?ROOT must point at the repository root}"
source "$(dirname "$0")/lib/npm-fetch.sh"
NPM_FETCH_MISSING="quenza-web will serve its small fallback style sheet" \
  npm_fetch quenza-web.sh @picocss/pico@2.1.1 "$ROOT/.cache/quenza_web/pico-2.1.1.min.css" package/css/pico.min.css

driver="$ROOT/.cache/quenza_web/node_modules/playwright-core/package.json"
if [ ! -s "$driver" ] && command -v npm >/dev/null 2>&1; then
  mkdir -p "$ROOT/.cache/quenza_web"
  if (cd "$ROOT/.cache/quenza_web" && npm install --loglevel=error --no-audit --no-fund --no-save \
        --prefix . playwright-core@1.49.1 >/dev/null); then
    echo "quenza-web.sh: playwright-core installed in $ROOT/.cache/quenza_web"
  else
    echo "quenza-web.sh: npm install playwright-core failed; the playground test will be skipped" >&2
  fi
fi
