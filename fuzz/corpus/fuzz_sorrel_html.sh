#!/usr/bin/env bash
# Seed corpus for fuzz_sorrel_html: every CommonMark example (when the
# examples have been fetched) and a few documents with the extensions, each
# once with plain options and once with all of them (the first byte).
set -euo pipefail
out="$1"
root="$(cd "$(dirname "$0")/../.." && pwd)"
mkdir -p "$out"
python3 - "$root/.cache/commonmark/examples-0.31.2.txt" "$out" <<'PY'
import os, sys
examples_file, out = sys.argv[1], sys.argv[2]
docs = [
    "| a | b |\n|:-|-:|\n| `c` | **d** |\n",
    "- [ ] todo\n- [x] done\n\n> [!NOTE] Title\n> body\n",
    "Text[^1] and[^n].\n\n[^1]: One *a*.\n\n    more\n[^n]: ```\n    code\n    ```\n",
    "~~del~~ ***a** b* ![im *g*](x.png \"t\") <b>raw</b> www.example.org :smile: \"quote\" -- ...\n",
    "# Head\n\n```ruby x\ncode\n```\n\n<script>x</script>\n\n[l](javascript:x) [r][ref]\n\n[ref]: /u \"t\"\n",
]
if os.path.exists(examples_file):
    fence, take, cur = "`" * 32, False, []
    for line in open(examples_file, encoding="utf-8"):
        if line.startswith(fence + " example"):
            take, cur = True, []
        elif take and line.rstrip("\n") == ".":
            take = False
            docs.append("".join(cur).replace("\u2192", "\t"))
        elif take:
            cur.append(line)
for i, d in enumerate(docs):
    for flags in (0, 255):
        with open(os.path.join(out, "seed-%03d-%d" % (i, flags)), "wb") as f:
            f.write(bytes([flags]) + d.encode("utf-8"))
PY
