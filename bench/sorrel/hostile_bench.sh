#!/usr/bin/env bash
# Hostile shapes of input, each at a size n and at 2n: our programs against
# their peers in the same run (sorrel-html against cmark and md4c, ombrel
# against cmark -t commonmark, tavrin against lowdown -tterm).
#
#   bench/sorrel/hostile_bench.sh [BUILD_DIR]     (default: build)
#   ONLY=table bench/sorrel/hostile_bench.sh      (the cases whose name holds "table")
#
# Prints, per case and size, the best CPU time (user + system) of RUNS runs
# of ours and of the peer, the ratio ours / peer, and the peak memory (max
# RSS) of both; then what doubling n costs us (linear work gives about 2).
# The goals: within 3x the peer's time at n, and doubling n at most doubles
# our time (for inputs that grow faster than n, such as the backtick runs,
# the input's growth is printed alongside). Every run is stopped after TIMEOUT seconds and limited to MEMORY
# MiB of address space, so a superlinear case cannot hold the benchmark or
# the machine; a case that runs out of either is shown as such, and its
# doubled size is not run.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-${BUILD:-$root/build}}" && pwd)"
out="$build/bench/hostile"
mkdir -p "$out"
RUNS="${RUNS:-3}"
TIMEOUT="${TIMEOUT:-10}"
MEMORY="${MEMORY:-4096}"

for tool in cmark lowdown; do
  command -v "$tool" >/dev/null || { echo "hostile_bench: $tool is not installed (scripts/install-deps)" >&2; exit 1; }
done

python3 - "$here" "$out" "$RUNS" "$TIMEOUT" "$MEMORY" "$build/bin" "${ONLY:-}" <<'PY'
import os, sys
here, out, runs, timeout, memory, bin_dir, only = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), \
    int(sys.argv[5]), sys.argv[6], sys.argv[7]
sys.dont_write_bytecode = True
sys.path.insert(0, here)
from measure import Runner, installed, md4c_driver, ratio

def long_line(letter):
    return lambda n: letter * n + "\n"

def nested_list(n):
    return "".join(" " * (2 * i) + "- a\n" for i in range(n))

def backtick_runs(n):
    return "".join("`" * i + "a " for i in range(1, n + 1))

def wide_table(n):
    return "|" + "a|" * n + "\n|" + "-|" * n + "\n"

# The peer reads the shape above as a paragraph (its delimiter cells need
# three dashes), so against it that case times a table against a paragraph.
# This shape is a table to both (checked with lowdown -tterm and -thtml):
# spaced header cells, delimiter cells of three dashes and one body row.
def wide_table_both(n):
    return "|" + " a |" * n + "\n|" + "---|" * n + "\n|" + " 1 |" * n + "\n"

# A narrow table of many rows (the other way round): both read it as a table.
def long_table(n):
    return "| a | b |\n|---|---|\n" + "".join("| %d | x%d |\n" % (i, i) for i in range(n))

def long_word(n):
    return "internationalization" * n + "\n"

def nested_quotes(n):
    return ">" * n + " a\n" + "b\n" * (40 * n)

def link_definitions(n):
    return "".join("[ref %d]: https://example.org/%d \"title %d\"\n" % (i, i, i) for i in range(n)) + "[ref 1]\n"

def emphasis_openers(n):
    return "*a " * n + "\n"

# Emphasis runs one, two and three long, each opening a nesting level.
def emphasis_runs(n):
    return "*a **b ***c " * n + "\n"

# One paragraph naming n labels, n short paragraphs, then a line that may
# define the first label: the paragraph waits while the others are read.
def waiting_labels(n):
    return "".join("[l%d] " % i for i in range(n)) + "\n\n" + "p\n\n" * n + "[l0]: /u\n"

sorrel = [installed(bin_dir, "sorrel-html", out)]
sorrel_auto = sorrel + ["--autolink"]
ombrel = [installed(bin_dir, "ombrel", out), "-"]
tavrin = [installed(bin_dir, "tavrin", out), "--no-pager", "--width", "80", "-"]
cmark = ["cmark", "--unsafe"]
cmark_md = ["cmark", "-t", "commonmark"]
lowdown = ["lowdown", "-tterm"]
md4c = [md4c_driver(os.path.join(out, "tools"))]

shapes = {
    "line-a": long_line("a"),
    "line-w": long_line("w"),
    "nested-list": nested_list,
    "backticks": backtick_runs,
    "table": wide_table,
    "table-both": wide_table_both,
    "table-rows": long_table,
    "quotes": nested_quotes,
    "word": long_word,
    "definitions": link_definitions,
    "openers": emphasis_openers,
    "emphasis-runs": emphasis_runs,
    "waiting-labels": waiting_labels,
}

# name, input shape, n, ours, peer: the cases and sizes of the performance
# goals. A line of "w" (the first letter of "www.") stands for the link
# prefixes: it costs every program the same, bare links on or off.
cases = [
    ("10 MB line of 'a', vs md4c", "line-a", 10_000_000, sorrel, md4c),
    ("20 MB line of 'w'", "line-w", 20_000_000, sorrel, cmark),
    ("20 MB line of 'w', bare links on", "line-w", 20_000_000, sorrel_auto, cmark),
    ("20 MB line of 'w', ombrel", "line-w", 20_000_000, ombrel, cmark_md),
    ("20 MB line of 'w', tavrin", "line-w", 20_000_000, tavrin, lowdown),
    ("nested list items", "nested-list", 5_000, sorrel, cmark),
    ("backtick runs 1..n", "backticks", 5_000, sorrel, cmark),
    ("links waiting for a definition further down", "waiting-labels", 100_000, sorrel, cmark),
    ("backtick runs 1..n, tavrin", "backticks", 5_000, tavrin, lowdown),
    ("table columns, tavrin", "table", 20_000, tavrin, lowdown),
    ("table columns, HTML", "table", 20_000, sorrel + ["--gfm"], ["lowdown", "-thtml"]),
    ("table columns, a table to both, tavrin", "table-both", 20_000, tavrin, lowdown),
    ("table columns, a table to both, HTML", "table-both", 20_000, sorrel + ["--gfm"], ["lowdown", "-thtml"]),
    ("table rows, tavrin", "table-rows", 20_000, tavrin, lowdown),
    ("nested quotes, tavrin", "quotes", 1_500, tavrin, lowdown),
    # The peer refuses quotes nested 127 deep or more ("failed parse"), so
    # the size above has no ratio; this one is within its limit.
    ("nested quotes under 127, tavrin", "quotes", 120, tavrin, lowdown),
    # The whole output (300 MB at 2n) is written back by ombrel; the peer
    # keeps no nesting limit here.
    ("nested quotes, ombrel", "quotes", 1_500, ombrel, cmark_md),
    ("link reference definitions, ombrel", "definitions", 100_000, ombrel, cmark_md),
    ("emphasis openers '*a ', tavrin", "openers", 50_000, tavrin, lowdown),
    ("emphasis runs '*a **b ***c ', tavrin", "emphasis-runs", 50_000, tavrin, lowdown),
    # Hyphenated, one long word becomes thousands of pieces between soft
    # hyphens, cut a line at a time (the peer does not hyphenate).
    ("one long word, tavrin --hyphenate", "word", 50_000, tavrin + ["--hyphenate"], lowdown),
]

def input_file(shape, size):
    path = os.path.join(out, "%s-%d.md" % (shape, size))
    if not os.path.exists(path):
        with open(path + ".part", "w") as f:
            f.write(shapes[shape](size))
        os.replace(path + ".part", path)
    return path

runner = Runner(os.path.join(out, "tools"), memory_mib=memory)

def shown(r):
    if r.timed_out:
        return ">%ds" % timeout
    return "%.3f" % r.seconds + ("" if r.ok else " failed")

print("best of %d runs, each stopped after %d s and limited to %d MiB" % (runs, timeout, memory))
print("%-50s %10s %10s %7s %9s %9s %6s" % ("case", "ours s", "peer s", "ratio", "ours MiB", "peer MiB", "mem"))
for name, shape, n, ours, peer in cases:
    if only not in name:
        continue
    row = []
    for size in (n, 2 * n):
        path = input_file(shape, size)
        o = runner.best_of(ours, runs, path, timeout)
        p = runner.best_of(peer, runs, path, timeout)
        row.append(o)
        # A ratio to a peer that failed (some stop at a nesting limit) means
        # nothing.
        both = o.ok and p.ok
        print("%-50s %10s %10s %7s %9.1f %9.1f %6s" %
              ("%s, n=%d" % (name, size), shown(o), shown(p), "%.2f" % ratio(o.seconds, p.seconds) if both else "-",
               o.peak_mib, p.peak_mib, "%.2f" % ratio(o.peak_mib, p.peak_mib) if both else "-"))
        if not o.ok:
            break
    if len(row) == 2 and row[1].ok:
        grow = os.path.getsize(input_file(shape, 2 * n)) / os.path.getsize(input_file(shape, n))
        print("  doubling n (input x%.1f) costs us x%.2f" % (grow, ratio(row[1].seconds, row[0].seconds)))
    else:
        print("  doubling n: not measured (ours did not finish at n=%d)" % (n * len(row)))
PY
