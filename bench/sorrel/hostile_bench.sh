#!/usr/bin/env bash
# Hostile shapes of input, each at a size and at twice that size: our
# programs against their peers in the same run (sorrel-html and ombrel
# against cmark, tavrin against lowdown -tterm).
#
#   bench/sorrel/hostile_bench.sh [BUILD_DIR]     (default: build)
#
# Prints, per case, the best CPU time (user + system) of RUNS runs of each
# program, the ratio ours / peer, and how much doubling the input costs us
# (linear work gives about 2). Peak memory (max RSS) is printed alongside.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-${BUILD:-$root/build}}" && pwd)"
out="$build/bench/hostile"
mkdir -p "$out"
RUNS="${RUNS:-3}"

for tool in cmark lowdown; do
  command -v "$tool" >/dev/null || { echo "hostile_bench: $tool is not installed (scripts/install-deps)" >&2; exit 1; }
done

python3 - "$out" "$RUNS" "$build/bin" <<'PY'
import os, subprocess, sys
out, runs, bin_dir = sys.argv[1], int(sys.argv[2]), sys.argv[3]

def long_line(letter):
    return lambda n: letter * n + "\n"

def nested_list(n):
    return "".join(" " * (2 * i) + "- a\n" for i in range(n))

def backtick_runs(n):
    return "".join("`" * i + "a " for i in range(1, n + 1))

def wide_table(n):
    return "|" + "a|" * n + "\n|" + "-|" * n + "\n"

def nested_quotes(n):
    return ">" * n + " a\n" + "b\n" * (40 * n)

sorrel = [os.path.join(bin_dir, "sorrel-html")]
sorrel_auto = sorrel + ["--autolink"]
ombrel = [os.path.join(bin_dir, "ombrel"), "-"]
tavrin = [os.path.join(bin_dir, "tavrin"), "--no-pager", "--width", "80", "-"]
cmark = ["cmark", "--unsafe"]
lowdown = ["lowdown", "-tterm"]

# name, generator, size, ours, peer
cases = [
    ("10 MB line of 'a'", long_line("a"), 10_000_000, sorrel, cmark),
    ("20 MB line of 'w'", long_line("w"), 20_000_000, sorrel, cmark),
    ("20 MB line of 'w', bare links on", long_line("w"), 20_000_000, sorrel_auto, cmark),
    ("10 MB line of 'w', ombrel", long_line("w"), 10_000_000, ombrel, ["cmark", "-t", "commonmark"]),
    ("10 MB line of 'w', tavrin", long_line("w"), 10_000_000, tavrin, lowdown),
    ("nested list items", nested_list, 2_500, sorrel, cmark),
    ("backtick runs 1..n", backtick_runs, 2_500, sorrel, cmark),
    ("table columns, tavrin", wide_table, 20_000, tavrin, lowdown),
    ("table columns, HTML", wide_table, 20_000, sorrel + ["--gfm"], ["lowdown", "-thtml"]),
    ("nested quotes, tavrin", nested_quotes, 1_500, tavrin, lowdown),
]

# The inputs are written by a separate process: a child forked from this
# one would otherwise count the generator's memory in its peak.
jobs = []
for name, make, n, ours, peer in cases:
    paths = []
    for size in (n, 2 * n):
        slug = "".join(c if c.isalnum() else "_" for c in name)
        paths.append(os.path.join(out, "%s-%d.md" % (slug, size)))
    jobs.append((name, n, ours, peer, paths))
    todo = [(p, size) for p, size in zip(paths, (n, 2 * n)) if not os.path.exists(p)]
    for p, size in todo:
        pid = os.fork()
        if pid == 0:
            with open(p, "w") as f:
                f.write(make(size))
            os._exit(0)
        os.waitpid(pid, 0)

def measure(cmd, path):
    best, peak, ok = None, 0, True
    for _ in range(runs):
        with open(path, "rb") as f:
            p = subprocess.Popen(cmd, stdin=f, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            _, status, usage = os.wait4(p.pid, 0)
        ok = ok and status == 0
        t = usage.ru_utime + usage.ru_stime
        best = t if best is None else min(best, t)
        peak = max(peak, usage.ru_maxrss)
    return best, peak / 1024, ok

print("%-44s %8s %8s %7s %9s %9s %6s" % ("case", "ours s", "peer s", "ratio", "ours MiB", "peer MiB", "mem"))
for name, n, ours, peer, paths in jobs:
    row = []
    for size, path in zip((n, 2 * n), paths):
        o, p = measure(ours, path), measure(peer, path)
        row.append(o)
        note = ("" if o[2] else " (ours failed)") + ("" if p[2] else " (peer failed)")
        print("%-44s %8.3f %8.3f %7.2f %9.1f %9.1f %6.2f%s" %
              ("%s, n=%d" % (name, size), o[0], p[0], o[0] / max(p[0], 1e-3), o[1], p[1], o[1] / max(p[1], 1e-3), note))
    grow = os.path.getsize(paths[1]) / os.path.getsize(paths[0])
    print("  doubling n (input x%.1f) costs us x%.2f" % (grow, row[1][0] / max(row[0][0], 1e-3)))
PY
