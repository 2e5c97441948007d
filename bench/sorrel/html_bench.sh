#!/usr/bin/env bash
# Parse + HTML render: sorrel-html against cmark and md4c (CommonMark mode,
# raw HTML passed through, for all three), in one run, on two corpora of
# about 1 MB each:
#
#   examples         the CommonMark examples plus generated documents;
#   real documents   the repository's own prose documents, repeated.
#
#   bench/sorrel/html_bench.sh [BUILD_DIR]     (default: build)
#
# Each tool renders a corpus REPEAT times in one process (the corpus
# repeated), RUNS times; the best CPU time (user + system) and the largest
# peak memory of each count. Printed per corpus: time and memory of each
# tool, and sorrel-html's ratios to cmark and to md4c. Needs a built
# sorrel-html, cmark and libmd4c-html (scripts/install-deps).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-${BUILD:-$root/build}}" && pwd)"
out="$build/bench/sorrel"
mkdir -p "$out"
RUNS="${RUNS:-7}"
REPEAT="${REPEAT:-8}"

sorrel="$build/bin/sorrel-html"
[ -x "$sorrel" ] || { echo "html_bench: $sorrel not built" >&2; exit 1; }
command -v cmark >/dev/null || { echo "html_bench: cmark is not installed (scripts/install-deps)" >&2; exit 1; }

python3 "$here/make_corpus.py" "$root/.cache/commonmark/examples-0.31.2.txt" "$out/corpus.md"
python3 "$here/make_corpus.py" --real "$root" "$out/corpus-real.md"
for name in corpus corpus-real; do
  : > "$out/$name-repeated.md"
  for _ in $(seq "$REPEAT"); do cat "$out/$name.md" >> "$out/$name-repeated.md"; done
done

python3 - "$here" "$out" "$RUNS" "$REPEAT" "$sorrel" <<'PY'
import os, sys
here, out, runs, repeat, sorrel = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
sys.dont_write_bytecode = True
sys.path.insert(0, here)
from measure import Runner, md4c_driver, ratio

runner = Runner(os.path.join(out, "tools"))
tools = {"sorrel-html": [sorrel], "cmark": ["cmark", "--unsafe"], "md4c": [md4c_driver(os.path.join(out, "tools"))]}
print("each corpus rendered %d times per run, best time and largest peak memory of %d runs" % (repeat, runs))
for label, name in (("examples", "corpus"), ("real documents", "corpus-real")):
    size = os.path.getsize(os.path.join(out, name + ".md"))
    repeated = os.path.join(out, name + "-repeated.md")
    best = {}
    for _ in range(runs):  # interleaved, so that a busy moment hits all alike
        for tool, cmd in tools.items():
            r = runner.run(cmd, repeated)
            if not r.ok:
                sys.exit("html_bench: %s failed" % tool)
            t, m = best.get(tool, (float("inf"), 0.0))
            best[tool] = (min(t, r.seconds), max(m, r.peak_mib))
    print("corpus %s: %d bytes (%.2f MB)" % (label, size, size / 1e6))
    for tool, (t, m) in best.items():
        per = t / repeat
        print("  %-12s %8.2f ms per corpus  %7.1f MB/s  %7.1f MiB peak" % (tool, per * 1e3, size / per / 1e6, m))
    (t, m), (ct, cm), (mt, mm) = best["sorrel-html"], best["cmark"], best["md4c"]
    print("  sorrel-html / cmark: time %.2f (target 0.80 at most)  memory %.2f (target 1.50 at most)"
          % (ratio(t, ct), ratio(m, cm)))
    print("  sorrel-html / md4c:  time %.2f  memory %.2f" % (ratio(t, mt), ratio(m, mm)))
PY
