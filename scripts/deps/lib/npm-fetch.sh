# Sourced by the fetch hooks in scripts/deps. Build-time data from the npm
# registry is optional: when npm is missing or the registry cannot be reached,
# the build goes on without it and says so.
#
# npm_fetch WHO PACKAGE@VERSION TARGET [MEMBER]
#   Caches the package tarball at TARGET, or, with MEMBER (a path inside the
#   tarball, e.g. package/README.md), only that file. Does nothing when TARGET
#   already exists. WHO names the calling script in messages; the last
#   message tells what the build does without the data ($NPM_FETCH_MISSING).
npm_fetch() {
  local who="$1" pkg="$2" target="$3" member="${4:-}"
  [ -s "$target" ] && return 0
  if ! command -v npm >/dev/null 2>&1; then
    echo "$who: npm not found; ${NPM_FETCH_MISSING:-going on without $pkg}" >&2
    return 0
  fi
  mkdir -p "$(dirname "$target")"
  local tmp
  tmp="$(mktemp -d)"
  if ! (cd "$tmp" && npm pack --loglevel=error "$pkg" >/dev/null); then
    echo "$who: npm pack $pkg failed; ${NPM_FETCH_MISSING:-going on without it}" >&2
    rm -rf "$tmp"
    return 0
  fi
  local tarball
  tarball="$(ls "$tmp"/*.tgz | head -n 1)"
  if [ -n "$member" ]; then
    tar -xzf "$tarball" -C "$tmp" "$member"
    mv "$tmp/$member" "$target.part"
  else
    mv "$tarball" "$target.part"
  fi
  mv "$target.part" "$target"
  rm -rf "$tmp"
  echo "$who: $pkg cached in $(dirname "$target")"
}
