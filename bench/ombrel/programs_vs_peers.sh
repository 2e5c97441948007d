#!/usr/bin/env bash
# ombrel against `cmark -t commonmark`, and tavrin against `lowdown -tterm`
# with colour off and on, in one run, on two corpora:
#
#   real documents   the repository's own prose documents (README, sample
#                    documents, test samples), repeated to about SIZE bytes;
#   with examples    the same documents after the Markdown of every
#                    CommonMark example, repeated to about SIZE bytes.
#
# The examples are corner cases one after the other, which some programs
# handle far slower than ordinary text; the real documents show the
# everyday speed.
#
#   bench/ombrel/programs_vs_peers.sh [BUILD_DIR]     (default: build)
#
# Each program reads the corpus from a file, RUNS times interleaved with its
# peer; the best CPU time (user + system) and the largest peak memory of
# each count. ombrel and tavrin run from fresh copies in the output folder,
# as installed programs run.
#
# Then the start of a run: the same pairs on a small README (the repository's
# short documents, about 7 KB), SMALL_RUNS times
# interleaved; the median CPU time of each counts, since a run of a
# millisecond or two is mostly starting and stopping the process.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-${BUILD:-$root/build}}" && pwd)"
out="$build/bench/programs"
mkdir -p "$out"
RUNS="${RUNS:-5}"
SMALL_RUNS="${SMALL_RUNS:-101}"
SIZE="${SIZE:-4000000}"

for tool in ombrel tavrin; do
  [ -x "$build/bin/$tool" ] || { echo "programs_vs_peers: $build/bin/$tool not built" >&2; exit 1; }
done
for peer in cmark lowdown; do
  command -v "$peer" >/dev/null || { echo "programs_vs_peers: $peer is not installed (scripts/install-deps)" >&2; exit 1; }
done

python3 - "$root" "$out" "$SIZE" "$RUNS" "$build/bin" "$SMALL_RUNS" <<'PY'
import os, statistics, sys
root, out, size, runs, bin_dir = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
small_runs = int(sys.argv[6])
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(root, "bench", "sorrel"))
from make_corpus import examples, real_documents, repeated
from measure import Runner, installed, ratio

documents = real_documents(root)
if not documents:
    sys.exit("programs_vs_peers: no documents found")
examples_file = os.path.join(root, ".cache", "commonmark", "examples-0.31.2.txt")
corpora = [("real documents", "corpus-real.md", documents)]
if os.path.exists(examples_file):
    corpora.append(("with examples", "corpus.md", examples(examples_file) + documents))
for _, name, text in corpora:
    with open(os.path.join(out, name), "w", encoding="utf-8") as f:
        f.write(repeated(text, size))

# Colour is decided by the programs themselves: off when not on a terminal
# unless asked for, so the environment must not switch it off for the peer.
env = {k: v for k, v in os.environ.items() if k not in ("NO_COLOR", "NO_COLOUR")}
runner = Runner(os.path.join(out, "tools"), env)
# (Ours run from copies, as installed programs and the peers do.)
ombrel, tavrin = installed(bin_dir, "ombrel", out), installed(bin_dir, "tavrin", out)

def pairs(corpus):
    return [
        ("ombrel", [ombrel, corpus], "cmark -t commonmark", ["cmark", "-t", "commonmark", corpus]),
        ("tavrin, colour off", [tavrin, "--width", "80", "--no-pager", corpus],
         "lowdown -tterm --term-no-ansi", ["lowdown", "-tterm", "--term-width", "80", "--term-no-ansi", corpus]),
        ("tavrin, colour on", [tavrin, "--width", "80", "--color", "--no-pager", corpus],
         "lowdown -tterm", ["lowdown", "-tterm", "--term-width", "80", corpus]),
    ]

print("best of %d interleaved runs; time and memory as ours / peer" % runs)
for label, name, _ in corpora:
    corpus = os.path.join(out, name)
    size = os.path.getsize(corpus)
    print("corpus %s: %d bytes (%.2f MB)" % (label, size, size / 1e6))
    for ours_name, ours, peer_name, peer in pairs(corpus):
        best = {}
        for _ in range(runs):
            for key, cmd in (("ours", ours), ("peer", peer)):
                r = runner.run(cmd)
                if not r.ok:
                    sys.exit("programs_vs_peers: %s failed" % " ".join(cmd))
                t, m = best.get(key, (float("inf"), 0.0))
                best[key] = (min(t, r.seconds), max(m, r.peak_mib))
        (t, m), (pt, pm) = best["ours"], best["peer"]
        print("  %-20s %8.1f ms %7.1f MiB | %-30s %8.1f ms %7.1f MiB | time %.2fx  memory %.2fx"
              % (ours_name, t * 1e3, m, peer_name, pt * 1e3, pm, ratio(t, pt), ratio(m, pm)))

# The small README: the repository's own short documents (its samples and
# test documents, not the long README), whole, one after the other to about
# 7 KB.
import glob
from make_corpus import REAL_DOCUMENTS
head = ""
for pattern in REAL_DOCUMENTS[1:]:
    for path in sorted(glob.glob(os.path.join(root, pattern))):
        with open(path, encoding="utf-8") as f:
            text = f.read().rstrip("\n") + "\n\n"
        if len(head) < 7000 and len(head) + len(text) < 10000:
            head += text
small = os.path.join(out, "small-readme.md")
with open(small, "w", encoding="utf-8") as f:
    f.write(head)
print("small README: %d bytes, median of %d interleaved runs (target 1.00x at most)"
      % (os.path.getsize(small), small_runs))
for ours_name, ours, peer_name, peer in pairs(small):
    times = {"ours": [], "peer": []}
    peaks = {"ours": 0.0, "peer": 0.0}
    for _ in range(small_runs):
        for key, cmd in (("ours", ours), ("peer", peer)):
            r = runner.run(cmd)
            if not r.ok:
                sys.exit("programs_vs_peers: %s failed" % " ".join(cmd))
            times[key].append(r.seconds)
            peaks[key] = max(peaks[key], r.peak_mib)
    t, pt = statistics.median(times["ours"]), statistics.median(times["peer"])
    m, pm = peaks["ours"], peaks["peer"]
    print("  %-20s %8.2f ms %7.1f MiB | %-30s %8.2f ms %7.1f MiB | time %.2fx  memory %.2fx"
          % (ours_name, t * 1e3, m, peer_name, pt * 1e3, pm, ratio(t, pt), ratio(m, pm)))
PY
