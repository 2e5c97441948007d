#!/usr/bin/env bash
# Seed corpus for fuzz_rastra_jpeg: small JPEGs of every kind the reader
# takes (baseline and progressive, grey, 4:4:4/4:2:2/4:2:0, RGB, restart
# intervals, non-interleaved scans, YCCK), made with cjpeg, jpegtran and
# tjbench when they are installed.
set -euo pipefail
out="$1"
mkdir -p "$out"
command -v cjpeg >/dev/null 2>&1 || { echo "no cjpeg: empty seed corpus"; exit 0; }
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
/usr/bin/python3 - "$tmp" <<'PY'
import math, sys
d = sys.argv[1]
for name, w, h in (("a", 21, 13), ("b", 40, 24)):
    with open(f"{d}/{name}.ppm", "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (w, h))
        for y in range(h):
            for x in range(w):
                f.write(bytes([int(128 + 100 * math.sin(x / 3)), (x * 9 + y * 5) % 256, (x * y) % 256]))
    with open(f"{d}/{name}.pgm", "wb") as f:
        f.write(b"P5\n%d %d\n255\n" % (w, h))
        f.write(bytes((x * 7 + y * 11) % 256 for y in range(h) for x in range(w)))
PY
printf '0;\n1;\n2;\n' > "$tmp/scans"
n=0
for args in "" "-sample 1x1" "-sample 2x1" "-rgb" "-restart 2B" "-progressive" \
            "-progressive -sample 1x1 -restart 1" "-scans $tmp/scans" "-quality 100 -optimize"; do
  n=$((n + 1))
  cjpeg $args -outfile "$out/c$n.jpg" "$tmp/a.ppm"
done
cjpeg -grayscale -outfile "$out/grey.jpg" "$tmp/b.pgm"
cjpeg -grayscale -progressive -outfile "$out/grey-p.jpg" "$tmp/b.pgm"
jpegtran -progressive -restart 1B -outfile "$out/t1.jpg" "$out/c1.jpg"
if command -v tjbench >/dev/null 2>&1; then
  (cd "$tmp" && tjbench b.ppm 80 -cmyk -subsamp 420 -benchtime 0.001 -warmup 0 -quiet >/dev/null 2>&1 || true)
  for f in "$tmp"/*.jpg; do [ -e "$f" ] && cp "$f" "$out/ycck.jpg"; done
fi
