#!/usr/bin/env bash
# ombrel against `cmark -t commonmark`, and tavrin against `lowdown -tterm`
# with colour off and on, on a corpus of real documents, in one run.
#
#   bench/ombrel/programs_vs_peers.sh [BUILD_DIR]     (default: build)
#
# The corpus is made here from what the repository holds: the Markdown of
# every CommonMark example and our own documents (README, sample documents,
# test samples), repeated to about SIZE bytes. Each program reads the corpus
# from a file, RUNS times interleaved with its peer; the best CPU time (user +
# system) and the largest peak memory of each count.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-${BUILD:-$root/build}}" && pwd)"
out="$build/bench/programs"
mkdir -p "$out"
RUNS="${RUNS:-5}"
SIZE="${SIZE:-4000000}"

for tool in ombrel tavrin; do
  [ -x "$build/bin/$tool" ] || { echo "programs_vs_peers: $build/bin/$tool not built" >&2; exit 1; }
done
for peer in cmark lowdown; do
  command -v "$peer" >/dev/null || { echo "programs_vs_peers: $peer is not installed (scripts/install-deps)" >&2; exit 1; }
done

python3 - "$root" "$out/corpus.md" "$SIZE" <<'PY'
import glob, os, sys
root, out, size = sys.argv[1], sys.argv[2], int(sys.argv[3])
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(root, "bench", "sorrel"))
from make_corpus import examples
examples_file = os.path.join(root, ".cache", "commonmark", "examples-0.31.2.txt")
parts = [examples(examples_file)] if os.path.exists(examples_file) else []
names = ["README.md", "data/samples/*.md", "data/quenza_web/samples/*.md", "tests/ombrel/samples/*.md",
         "tests/print/fixtures/*.md", "bench/quenza_web/*.md"]
for pattern in names:
    for path in sorted(glob.glob(os.path.join(root, pattern))):
        with open(path, encoding="utf-8") as f:
            parts.append(f.read().rstrip("\n") + "\n\n")
one = "".join(parts)
if not one:
    sys.exit("programs_vs_peers: no documents found")
with open(out, "w", encoding="utf-8") as f:
    f.write(one * max(1, size // len(one.encode("utf-8"))))
PY

python3 - "$out/corpus.md" "$RUNS" "$build/bin" <<'PY'
import os, subprocess, sys
corpus, runs, bin_dir = sys.argv[1], int(sys.argv[2]), sys.argv[3]
ombrel, tavrin = os.path.join(bin_dir, "ombrel"), os.path.join(bin_dir, "tavrin")
# Colour is decided by the programs themselves: off when not on a terminal
# unless asked for, so the environment must not switch it off for the peer.
env = {k: v for k, v in os.environ.items() if k not in ("NO_COLOR", "NO_COLOUR")}
pairs = [
    ("ombrel", [ombrel, corpus], "cmark -t commonmark", ["cmark", "-t", "commonmark", corpus]),
    ("tavrin, colour off", [tavrin, "--width", "80", "--no-pager", corpus],
     "lowdown -tterm --term-no-ansi", ["lowdown", "-tterm", "--term-width", "80", "--term-no-ansi", corpus]),
    ("tavrin, colour on", [tavrin, "--width", "80", "--color", "--no-pager", corpus],
     "lowdown -tterm", ["lowdown", "-tterm", "--term-width", "80", corpus]),
]

def measure(cmd):
    p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, env=env)
    _, status, usage = os.wait4(p.pid, 0)
    if status != 0:
        sys.exit("programs_vs_peers: %s failed" % " ".join(cmd))
    return usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024.0

size = os.path.getsize(corpus)
print("corpus: %d bytes (%.2f MB) of real documents, best of %d interleaved runs" % (size, size / 1e6, runs))
for name, ours, peer_name, peer in pairs:
    best = {"ours": (float("inf"), 0.0), "peer": (float("inf"), 0.0)}
    for _ in range(runs):
        for key, cmd in (("ours", ours), ("peer", peer)):
            t, m = measure(cmd)
            best[key] = (min(best[key][0], t), max(best[key][1], m))
    (t, m), (pt, pm) = best["ours"], best["peer"]
    print("  %-20s %8.1f ms %7.1f MiB | %-30s %8.1f ms %7.1f MiB | time %.2fx  memory %.2fx"
          % (name, t * 1e3, m, peer_name, pt * 1e3, pm, t / pt, m / pm))
PY
