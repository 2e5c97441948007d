#!/usr/bin/env bash
# Encodes one 12-megapixel (4000 x 3000) photo-like image as JPEG at
# quality 90 with the image library and with the system's cjpeg in the same
# run, and prints both timings and their ratio. cjpeg's time is the best of
# five whole runs (reading the 36 MB PPM included); ours is the in-memory
# encode of the benchmark binary.
set -euo pipefail
build="${BUILD:-build}"
bench="$build/bench/rastra_writers_bench"
if ! command -v cjpeg >/dev/null; then echo "jpeg_vs_cjpeg: cjpeg not installed, skipped"; exit 0; fi
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
"$bench" --dump-ppm "$tmp/photo.ppm"
ours_ms="$("$bench" --benchmark_filter=BM_JpegEncode12MP --benchmark_format=csv 2>/dev/null |
  awk -F, '/BM_JpegEncode12MP/ {print $4}')"
best=""
for _ in 1 2 3 4 5; do
  s=$(date +%s%N)
  cjpeg -quality 90 -sample 2x2 -outfile "$tmp/ref.jpg" "$tmp/photo.ppm"
  e=$(date +%s%N)
  t=$(( (e - s) / 1000 ))
  if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
done
cjpeg_ms=$(awk -v us="$best" 'BEGIN {printf "%.1f", us / 1000}')
printf "rastra JPEG encode 12 MP q90: %8.1f ms\n" "$ours_ms"
printf "cjpeg  JPEG encode 12 MP q90: %8.1f ms  (%s KiB)\n" "$cjpeg_ms" "$(( $(stat -c %s "$tmp/ref.jpg") / 1024 ))"
awk -v a="$ours_ms" -v b="$cjpeg_ms" 'BEGIN {printf "ratio rastra / cjpeg: %.2f\n", a / b}'
