#!/usr/bin/env bash
# Fetches the English and Spanish hyphenation pattern files that the hyphen
# library embeds at build time. Only the three pattern files are unpacked from
# the Debian packages; nothing is installed. Idempotent: does nothing once the
# files are in the cache.
set -euo pipefail
: "${ROOT:?ROOT must be the repository root}"
cache="$ROOT/.cache/hyphen"
files=(hyph-en-us.pat.txt hyph-en-us.hyp.txt hyph-es.pat.txt)

have_all=1
for f in "${files[@]}"; do
  [ -s "$cache/$f" ] || have_all=0
done
[ "$have_all" -eq 1 ] && exit 0

mkdir -p "$cache"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# As root, apt would hand the download to its sandbox user, who cannot write
# into our private temporary directory.
apt_opts=()
[ "$(id -u)" -ne 0 ] || apt_opts=(-o APT::Sandbox::User=root)
download() {
  (cd "$work" && apt-get download -q "${apt_opts[@]}" texlive-lang-english texlive-lang-spanish >/dev/null)
}
if ! download; then
  # A fresh machine may not have package lists yet.
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  download
fi
for deb in "$work"/*.deb; do
  dpkg-deb -x "$deb" "$work/root"
done
for f in "${files[@]}"; do
  src="$(find "$work/root" -name "$f" -type f | head -n 1)"
  if [ -z "$src" ]; then
    echo "hyphen.sh: $f not found in the downloaded packages" >&2
    exit 1
  fi
  cp "$src" "$cache/$f.tmp"
  mv "$cache/$f.tmp" "$cache/$f"
done
echo "hyphen.sh: pattern files cached in $cache"
