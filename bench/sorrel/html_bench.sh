#!/usr/bin/env bash
# Parse + HTML render: sorrel-html against cmark and md4c (CommonMark mode,
# raw HTML passed through, for all three), in one run, on two corpora of
# about 1 MB each, each repeated to about 1, 10 and 64 MB:
#
#   examples         the CommonMark examples plus generated documents;
#   real documents   the repository's own prose documents, repeated.
#
#   bench/sorrel/html_bench.sh [BUILD_DIR]     (default: build)
#
# Each tool renders each size RUNS times, interleaved; the best CPU time
# (user + system) and the largest peak memory of each count. Printed per
# corpus and size: time and memory of each tool, and sorrel-html's ratios to
# cmark and to md4c. SIZES (in MB, default "1 10 64") sets the sizes. Needs
# a built sorrel-html, cmark and libmd4c-html (scripts/install-deps).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-${BUILD:-$root/build}}" && pwd)"
out="$build/bench/sorrel"
mkdir -p "$out"
RUNS="${RUNS:-7}"
SIZES="${SIZES:-1 10 64}"

sorrel="$build/bin/sorrel-html"
[ -x "$sorrel" ] || { echo "html_bench: $sorrel not built" >&2; exit 1; }
command -v cmark >/dev/null || { echo "html_bench: cmark is not installed (scripts/install-deps)" >&2; exit 1; }

python3 "$here/make_corpus.py" "$root/.cache/commonmark/examples-0.31.2.txt" "$out/corpus.md"
python3 "$here/make_corpus.py" --real "$root" "$out/corpus-real.md"
for name in corpus corpus-real; do
  for mb in $SIZES; do
    # Whole copies of the corpus, as many as reach the size.
    : > "$out/$name-$mb.md"
    while [ "$(stat -c %s "$out/$name-$mb.md")" -lt $((mb * 1000000 * 95 / 100)) ]; do cat "$out/$name.md" >> "$out/$name-$mb.md"; done
  done
done

python3 - "$here" "$out" "$RUNS" "$sorrel" $SIZES <<'PY'
import os, sys
here, out, runs, sorrel, sizes = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5:]
sys.dont_write_bytecode = True
sys.path.insert(0, here)
from measure import Runner, installed, md4c_driver, ratio

runner = Runner(os.path.join(out, "tools"))
tools = {"sorrel-html": [installed(os.path.dirname(sorrel), "sorrel-html", out)], "cmark": ["cmark", "--unsafe"], "md4c": [md4c_driver(os.path.join(out, "tools"))]}
print("best time and largest peak memory of %d interleaved runs" % runs)
for label, name in (("examples", "corpus"), ("real documents", "corpus-real")):
    for mb in sizes:
        path = os.path.join(out, "%s-%s.md" % (name, mb))
        size = os.path.getsize(path)
        best = {}
        for _ in range(runs):  # interleaved, so that a busy moment hits all alike
            for tool, cmd in tools.items():
                r = runner.run(cmd, path)
                if not r.ok:
                    sys.exit("html_bench: %s failed" % tool)
                t, m = best.get(tool, (float("inf"), 0.0))
                best[tool] = (min(t, r.seconds), max(m, r.peak_mib))
        print("corpus %s, %.1f MB:" % (label, size / 1e6))
        for tool, (t, m) in best.items():
            print("  %-12s %8.2f ms  %7.1f MB/s  %7.1f MiB peak" % (tool, t * 1e3, size / t / 1e6, m))
        (t, m), (ct, cm), (mt, mm) = best["sorrel-html"], best["cmark"], best["md4c"]
        print("  sorrel-html / cmark: time %.2f (target 0.80 at most)  memory %.2f (target 1.50 at most)"
              % (ratio(t, ct), ratio(m, cm)))
        print("  sorrel-html / md4c:  time %.2f (target 1.00 at most)  memory %.2f (target 2.00 at most)"
              % (ratio(t, mt), ratio(m, mm)))
PY
