#!/usr/bin/env bash
# Decodes and encodes one 4000 x 3000 photo-like PNG with the image library
# and with Pillow (a C codec over the same zlib) in the same
# run, and prints both timings.
set -euo pipefail
build="${BUILD:-build}"
py=/usr/bin/python3
if ! "$py" -c 'import PIL' 2>/dev/null; then echo "png_vs_pillow: Pillow not installed, skipped"; exit 0; fi
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
img="$tmp/photo.png"
"$py" - "$img" <<'PY'
import sys
from PIL import Image, ImageChops
w, h = 4000, 3000
r = Image.linear_gradient("L").resize((w, h))
g = Image.radial_gradient("L").resize((w, h))
b = Image.effect_mandelbrot((w, h), (-2.0, -1.2, 1.0, 1.2), 60)
noise = Image.effect_noise((w, h), 6)
chan = [ImageChops.add(c, noise, scale=1.0, offset=-128) for c in (r, g, b)]
Image.merge("RGB", chan).save(sys.argv[1])
PY
echo "image: $(du -k "$img" | cut -f1) KiB"
RASTRA_BENCH_PNG="$img" "$build/bench/rastra_png_bench" --benchmark_min_time=2 2>/dev/null | grep -E "^BM_" | \
  awk '{printf "rastra  %-14s %8.1f ms\n", $1, $2}'
"$py" - "$img" <<'PY'
import io, sys, time
from PIL import Image
path = sys.argv[1]
def best(f, n=5):
    t = []
    for _ in range(n):
        s = time.perf_counter(); f(); t.append(time.perf_counter() - s)
    return min(t) * 1000
img = Image.open(path); img.load()
dec = best(lambda: Image.open(path).load())
enc = best(lambda: img.save(io.BytesIO(), "PNG"))
print("pillow  %-14s %8.1f ms" % ("decode", dec))
print("pillow  %-14s %8.1f ms" % ("encode", enc))
PY
