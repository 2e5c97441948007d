#!/usr/bin/env bash
# Decoding: `rastra-tool pixels` on a 12-megapixel (4000 x 3000) photo-like
# JPEG (baseline 4:2:0, quality 90, made with cjpeg) next to djpeg decoding
# the same file to pixels. Both write their pixels to /dev/null (ours as
# RGBA, djpeg as RGB with replicating upsampling, as ours does).
# Encoding: `rastra-tool convert` of the same picture as a 24-bit BMP to a
# quality-90 JPEG next to cjpeg doing the same (4:2:0 as ours), both reading
# the BMP and writing a file.
# Header: `rastra-tool info` on the same JPEG next to `rdjpgcom -verbose`,
# both reading the segments up to the frame and printing its size (the
# median of HEADER_RUNS, default 101, paired runs).
# Each in the same run: the best of several interleaved whole runs of each,
# CPU time (user + system) and peak resident memory, and the ratios ours /
# theirs.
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
"$writers" --dump-bmp "$tmp/photo.bmp"
cjpeg -quality 90 -outfile "$tmp/photo.jpg" "$tmp/photo.ppm"
rm -f "$tmp/photo.ppm"
# Ours runs from a copy, as an installed program (and the peers) run: a
# program the linker has just written starts slower than a copy of it.
cp "$tool" "$tmp/rastra-tool"
tool="$tmp/rastra-tool"

# "cpu_ms peak_kib" of one run of the command. The CPU time comes from the
# shell's own timing of the run, to the millisecond (GNU time prints
# hundredths of a second, too coarse for runs of 50 ms); the peak memory
# from GNU time.
measure() {
  local TIMEFORMAT='%3U %3S'
  { time /usr/bin/time -f "%M" -o "$tmp/time" "$@" >/dev/null 2>/dev/null; } 2>"$tmp/cpu"
  awk -v peak="$(cat "$tmp/time")" '{printf "%.1f %d\n", ($1 + $2) * 1000, peak}' "$tmp/cpu"
}

# compare TITLE OURS_LABEL THEIRS_LABEL TARGET -- OURS... -- THEIRS...:
# interleaved runs of both commands, the best CPU time and the peak memory
# of each, and the ratios.
compare() {
  local title="$1" ours_label="$2" theirs_label="$3" target="$4"
  shift 5
  local ours=() theirs=()
  while [ "$1" != "--" ]; do ours+=("$1"); shift; done
  shift
  theirs=("$@")
  local best_ours="" best_theirs="" rss_ours=0 rss_theirs=0 t m
  for _ in $(seq 1 "$runs"); do
    read -r t m < <(measure "${ours[@]}")
    if [ -z "$best_ours" ] || awk -v a="$t" -v b="$best_ours" 'BEGIN {exit !(a < b)}'; then best_ours=$t; fi
    [ "$m" -gt "$rss_ours" ] && rss_ours=$m
    read -r t m < <(measure "${theirs[@]}")
    if [ -z "$best_theirs" ] || awk -v a="$t" -v b="$best_theirs" 'BEGIN {exit !(a < b)}'; then best_theirs=$t; fi
    [ "$m" -gt "$rss_theirs" ] && rss_theirs=$m
  done
  echo "$title, best of $runs CPU times:"
  printf "%-20s%8.1f ms  peak %6d KiB\n" "$ours_label:" "$best_ours" "$rss_ours"
  printf "%-20s%8.1f ms  peak %6d KiB\n" "$theirs_label:" "$best_theirs" "$rss_theirs"
  awk -v a="$best_ours" -v b="$best_theirs" -v ma="$rss_ours" -v mb="$rss_theirs" \
    -v who="$theirs_label" -v target="$target" \
    'BEGIN {printf "ratio rastra / %s: %.2f (target at most %s), peak memory %.1fx\n", who, a / b, target, ma / mb}'
}

compare "JPEG 12 MP to pixels ($(( $(stat -c %s "$tmp/photo.jpg") / 1024 )) KiB file)" \
  "rastra-tool pixels" djpeg 1.5 -- \
  "$tool" pixels "$tmp/photo.jpg" -- \
  djpeg -nosmooth -outfile /dev/null "$tmp/photo.jpg"
if command -v rdjpgcom >/dev/null; then
  # A header is read in under a millisecond, mostly starting the process:
  # the median CPU time of many paired runs, to the microsecond (the
  # benchmarks' run-stats), where the best of a few in milliseconds says
  # nothing.
  here="$(cd "$(dirname "$0")" && pwd)"
  python3 - "$here/../sorrel" "$tmp" "${HEADER_RUNS:-101}" "$tool" "$tmp/photo.jpg" <<'PY'
import statistics, sys
sys.dont_write_bytecode = True
sys.path.insert(0, sys.argv[1])
from measure import Runner
tmp, runs, tool, photo = sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5]
runner = Runner(tmp)
pairs = (("rastra-tool info", [tool, "info", photo]), ("rdjpgcom -verbose", ["rdjpgcom", "-verbose", photo]))
times, peaks = {}, {}
for _ in range(runs):
    for label, cmd in pairs:
        r = runner.run(cmd)
        if not r.ok:
            sys.exit("pixels_vs_djpeg: %s failed" % " ".join(cmd))
        times.setdefault(label, []).append(r.seconds)
        peaks[label] = max(peaks.get(label, 0.0), r.peak_mib)
print("JPEG 12 MP header only, median of %d interleaved CPU times:" % runs)
for label, _ in pairs:
    print("%-20s%8.3f ms  peak %6d KiB" % (label + ":", statistics.median(times[label]) * 1e3, peaks[label] * 1024))
(ours, _), (theirs, _) = pairs
print("ratio rastra / %s: %.2f (target at most 1.0), peak memory %.1fx"
      % (theirs, statistics.median(times[ours]) / statistics.median(times[theirs]), peaks[ours] / peaks[theirs]))
PY
fi
compare "12 MP BMP to JPEG at quality 90" "rastra-tool convert" cjpeg 1.2 -- \
  "$tool" convert "$tmp/photo.bmp" "$tmp/ours.jpg" -- \
  cjpeg -quality 90 -sample 2x2 -outfile "$tmp/theirs.jpg" "$tmp/photo.bmp"
printf "output sizes: rastra %d KiB, cjpeg %d KiB\n" \
  "$(( $(stat -c %s "$tmp/ours.jpg") / 1024 ))" "$(( $(stat -c %s "$tmp/theirs.jpg") / 1024 ))"
