#!/usr/bin/env bash
# Seed corpus for fuzz_print_render: documents with math, code, task items
# and words to hyphenate, as Markdown (first byte 0x07: hyphenated, sepia)
# and as HTML bodies for the passes alone (first byte 0x80).
set -euo pipefail
out="$1"
mkdir -p "$out"
python3 - "$out" <<'PY'
import os, sys
out = sys.argv[1]
docs = [
    "# Title *x*\n\nInline $a^2_{i}$ and $5 or $10; hyphenation everywhere.\n\n$$\n\\frac{a}{b} < c\n$$\n",
    "- [x] done\n- [ ] open\n\n```python\nprint('x')\n```\n\n```nolang\n<x>\n```\n",
    "<code>$x$ <pre>$y$</pre> <span class=\"math\">nested <span>words</span></span> &amp;entities&#173;\n",
    "<!DOCTYPE html><p>$x$</p>\n",
]
for i, doc in enumerate(docs):
    for first in (b"\x07", b"\x80", b"\x3c"):
        with open(os.path.join(out, f"seed-{i}-{first[0]:02x}"), "wb") as f:
            f.write(first + doc.encode())
PY
