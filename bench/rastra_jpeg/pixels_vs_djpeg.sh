#!/usr/bin/env bash
# `rastra-tool pixels` on a 12-megapixel (4000 x 3000) photo-like JPEG
# (baseline 4:2:0, quality 90, made with cjpeg) next to djpeg decoding the
# same file to pixels, in the same run: the best of several interleaved whole
# runs of each, CPU time (user + system) and peak resident memory, and the
# ratios ours / djpeg. Both write their pixels to /dev/null (ours as RGBA,
# djpeg as RGB with replicating upsampling, as ours does).
set -euo pipefail
build="${BUILD:-build}"
tool="$build/bin/rastra-tool"
writers="$build/bench/rastra_writers_bench"
runs="${PIXELS_RUNS:-7}"
for c in djpeg cjpeg; do
  command -v "$c" >/dev/null || { echo "pixels_vs_djpeg: $c not installed, skipped"; exit 0; }
done
[ -x "$tool" ] && [ -x "$writers" ] || { echo "pixels_vs_djpeg: $tool or $writers not built, skipped"; exit 0; }
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
"$writers" --dump-ppm "$tmp/photo.ppm"
cjpeg -quality 90 -outfile "$tmp/photo.jpg" "$tmp/photo.ppm"
rm -f "$tmp/photo.ppm"

# "cpu_ms peak_kib" of one run of the command.
measure() {
  /usr/bin/time -f "%U %S %M" -o "$tmp/time" "$@" >/dev/null
  awk '{printf "%.1f %d\n", ($1 + $2) * 1000, $3}' "$tmp/time"
}
best_ours="" best_theirs="" rss_ours=0 rss_theirs=0
for _ in $(seq 1 "$runs"); do
  read -r t m < <(measure "$tool" pixels "$tmp/photo.jpg")
  if [ -z "$best_ours" ] || awk -v a="$t" -v b="$best_ours" 'BEGIN {exit !(a < b)}'; then best_ours=$t; fi
  [ "$m" -gt "$rss_ours" ] && rss_ours=$m
  read -r t m < <(measure djpeg -nosmooth -outfile /dev/null "$tmp/photo.jpg")
  if [ -z "$best_theirs" ] || awk -v a="$t" -v b="$best_theirs" 'BEGIN {exit !(a < b)}'; then best_theirs=$t; fi
  [ "$m" -gt "$rss_theirs" ] && rss_theirs=$m
done
echo "JPEG 12 MP to pixels ($(( $(stat -c %s "$tmp/photo.jpg") / 1024 )) KiB file), best of $runs CPU times:"
printf "rastra-tool pixels: %8.1f ms  peak %6d KiB\n" "$best_ours" "$rss_ours"
printf "djpeg:              %8.1f ms  peak %6d KiB\n" "$best_theirs" "$rss_theirs"
awk -v a="$best_ours" -v b="$best_theirs" -v ma="$rss_ours" -v mb="$rss_theirs" \
  'BEGIN {printf "ratio rastra / djpeg: %.2f (target at most 1.5), peak memory %.1fx\n", a / b, ma / mb}'
