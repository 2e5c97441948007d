#!/usr/bin/env bash
# print-pdf on a long document (about 300 A4 pages: headings, paragraphs
# with inline code, links and emphasis, lists, highlighted code blocks in
# four languages, tables, quotations) next to wkhtmltopdf printing the same
# print HTML (made by print-html) to the same page size and margins.
#
#   bench/print/pages_vs_wkhtmltopdf.sh [BUILD_DIR]     (default: build)
#
# Each program reads its input from a file and writes a PDF file; RUNS
# interleaved runs of each (default 5). The best wall time, the best CPU
# time (user + system) and the largest peak memory of each count, with the
# ratios print-pdf / wkhtmltopdf.
#
# Debian's wkhtmltopdf is built on Qt without the project's own patches: it
# needs no X server, but it ignores its --zoom option and sets a CSS pixel
# smaller on paper than print-pdf does. A `zoom` rule added to the print
# HTML's style sheet makes its type the size print-pdf's is, so that both
# set about the same lines on about the same number of pages. (Not given
# with --custom-css: custom CSS changes the HTML print-pdf lays out.)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-${BUILD:-$root/build}}" && pwd)"
RUNS="${RUNS:-5}"
SECTIONS="${SECTIONS:-365}"
for tool in print-pdf print-html; do
  [ -x "$build/bin/$tool" ] || { echo "pages_vs_wkhtmltopdf: $build/bin/$tool not built, skipped"; exit 0; }
done
command -v wkhtmltopdf >/dev/null || { echo "pages_vs_wkhtmltopdf: wkhtmltopdf not installed, skipped"; exit 0; }
out="$build/bench/pages_vs_wkhtmltopdf"
mkdir -p "$out"

python3 - "$root" "$out" "$build/bin" "$RUNS" "$SECTIONS" <<'PY'
import os, subprocess, sys
root, out, bin_dir, runs, sections = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(root, "bench", "sorrel"))
from measure import Runner, ratio

CODE = [
    ("python", 'def scale(values, factor=2):\n    """Scale every value."""\n    result = []\n'
               "    for v in values:\n        if v > 0:\n            result.append(v * factor)  # positive only\n"
               "    return result\n"),
    ("cpp", "#include <vector>\n\nint sum(const std::vector<int>& xs) {\n    int total = 0;\n"
            "    for (int x : xs) {\n        total += x;  // add\n    }\n    return total;\n}\n"),
    ("javascript", "function debounce(fn, ms) {\n  let timer = null;\n  return (...args) => {\n"
                   "    clearTimeout(timer);\n    timer = setTimeout(() => fn(...args), ms);\n  };\n}\n"),
    ("sh", 'for f in *.md; do\n  echo "converting $f"\n  print-pdf "$f" "${f%.md}.pdf" || exit 1\ndone\n'),
]


def document(count):
    parts = ["# A long document\n\n"]
    for i in range(count):
        lang, code = CODE[i % len(CODE)]
        parts += [
            "## Section %d: notes on typesetting\n\n" % i,
            "A paragraph with `inline code`, a [link](https://example.com/%d) and **strong** and *emphasised* "
            "words that runs over a few lines of the page, so that the text wraps and the line breaker has some "
            "work to do on every paragraph of the document.\n\n" % i,
            "Another paragraph follows it, plainer, about margins, gutters, widows and orphans, and the measure "
            "of a line of text set in a book face.\n\n",
            "- first item\n- second item with `code`\n  - nested item\n  - another nested item\n- third item\n\n",
            "1. one\n2. two\n3. three\n\n",
            "```%s\n%s```\n\n" % (lang, code),
            "| name | value | note |\n|------|------:|------|\n| alpha | %d | first |\n| beta | %d | second |\n"
            "| gamma | %d | third |\n\n" % (i, 2 * i, 3 * i),
        ]
        if i % 5 == 0:
            parts.append("> A quotation in section %d, set off from the text.\n\n" % i)
    return "".join(parts)


md = os.path.join(out, "long.md")
with open(md, "w", encoding="utf-8") as f:
    f.write(document(sections))
with open(md, "rb") as src:
    page = subprocess.run([os.path.join(bin_dir, "print-html")], stdin=src, stdout=subprocess.PIPE,
                          check=True).stdout
html = os.path.join(out, "long.html")
with open(html, "wb") as f:
    f.write(page.replace(b"</style>", b"html { zoom: 1.735; }\n</style>", 1))
geometry = subprocess.run([os.path.join(bin_dir, "print-html"), "--geometry"], stdout=subprocess.PIPE, text=True,
                          check=True).stdout
if "210 x 297" not in geometry or "top 20, right 20, bottom 20, left 20" not in geometry:
    sys.exit("pages_vs_wkhtmltopdf: print-html's default page is no longer A4 with 20 mm margins:\n" + geometry)

ours_pdf, peer_pdf = os.path.join(out, "print-pdf.pdf"), os.path.join(out, "wkhtmltopdf.pdf")
commands = {
    "ours": [os.path.join(bin_dir, "print-pdf"), md, ours_pdf],
    "peer": ["wkhtmltopdf", "--quiet", "--page-size", "A4", "-T", "20mm", "-B", "20mm", "-L", "20mm", "-R", "20mm",
             html, peer_pdf],
}
env = dict(os.environ)
env.setdefault("XDG_RUNTIME_DIR", out)  # Qt warns on every run without one
runner = Runner(os.path.join(out, "tools"), env)
best = {}
for _ in range(runs):
    for key, cmd in commands.items():
        r = runner.run(cmd, timeout=600)
        if not r.ok:
            sys.exit("pages_vs_wkhtmltopdf: %s failed" % " ".join(cmd))
        wall, cpu, peak = best.get(key, (float("inf"), float("inf"), 0.0))
        best[key] = (min(wall, r.wall), min(cpu, r.seconds), max(peak, r.peak_mib))


def pages(pdf):
    info = subprocess.run(["pdfinfo", pdf], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
    return next((line.split()[1] for line in info.splitlines() if line.startswith("Pages:")), "?")


print("document: %d bytes of Markdown, print HTML %d bytes; pages: print-pdf %s, wkhtmltopdf %s"
      % (os.path.getsize(md), os.path.getsize(html), pages(ours_pdf), pages(peer_pdf)))
print("best of %d interleaved runs (wall, CPU), largest peak memory" % runs)
for key, name in (("ours", "print-pdf"), ("peer", "wkhtmltopdf")):
    wall, cpu, peak = best[key]
    print("  %-12s wall %8.1f ms  CPU %8.1f ms  peak %7.1f MiB" % (name, wall * 1e3, cpu * 1e3, peak))
(w, c, m), (pw, pc, pm) = best["ours"], best["peer"]
print("print-pdf / wkhtmltopdf: wall %.2fx, CPU %.2fx (target 1.00x at most), peak memory %.2fx"
      % (ratio(w, pw), ratio(c, pc), ratio(m, pm)))
PY
