#!/usr/bin/env bash
# Parse + HTML render of a ~1 MB Markdown corpus: sorrel-html against cmark
# and md4c (CommonMark mode for all three), in one run.
#
#   bench/sorrel/html_bench.sh [BUILD_DIR]     (default: build)
#
# The corpus is the CommonMark examples plus generated documents; each tool
# renders it REPEAT times in one process (the corpus repeated), RUNS times,
# and the best CPU time (user + system) of each counts. Needs a built
# sorrel-html, cmark and libmd4c-html (scripts/install-deps).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
out="$build/bench/sorrel"
mkdir -p "$out"
RUNS="${RUNS:-7}"
REPEAT="${REPEAT:-8}"

sorrel="$build/bin/sorrel-html"
[ -x "$sorrel" ] || { echo "html_bench: $sorrel not built" >&2; exit 1; }
command -v cmark >/dev/null || { echo "html_bench: cmark is not installed (scripts/install-deps)" >&2; exit 1; }
cc -O2 -o "$out/md4c-driver" "$here/md4c_driver.c" -lmd4c-html -lmd4c

python3 "$here/make_corpus.py" "$root/.cache/commonmark/examples-0.31.2.txt" "$out/corpus.md"
: > "$out/corpus-repeated.md"
for _ in $(seq "$REPEAT"); do cat "$out/corpus.md" >> "$out/corpus-repeated.md"; done

python3 - "$out/corpus.md" "$out/corpus-repeated.md" "$RUNS" "$REPEAT" "$sorrel" cmark "$out/md4c-driver" <<'PY'
import os, subprocess, sys
corpus, repeated, runs, repeat = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
tools = {"sorrel-html": sys.argv[5], "cmark": sys.argv[6], "md4c": sys.argv[7]}
size = os.path.getsize(corpus)

def cpu_seconds(tool):
    with open(repeated, "rb") as f:
        p = subprocess.Popen([tool], stdin=f, stdout=subprocess.DEVNULL)
        _, status, usage = os.wait4(p.pid, 0)
    if status != 0:
        sys.exit("html_bench: %s failed" % tool)
    return usage.ru_utime + usage.ru_stime

best = {name: min(cpu_seconds(path) for _ in range(runs)) for name, path in tools.items()}
print("corpus: %d bytes (%.2f MB), rendered %d times per run, best of %d runs" % (size, size / 1e6, repeat, runs))
for name, t in best.items():
    per = t / repeat
    print("  %-12s %8.2f ms per corpus  %7.1f MB/s" % (name, per * 1e3, size / per / 1e6))
print("ratios (time, lower is faster for sorrel-html):")
print("  sorrel-html / cmark = %.2f" % (best["sorrel-html"] / best["cmark"]))
print("  sorrel-html / md4c  = %.2f" % (best["sorrel-html"] / best["md4c"]))
PY
