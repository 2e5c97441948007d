#!/usr/bin/env python3
"""Writes a benchmark corpus of about SIZE bytes.

The examples corpus: every CommonMark example's Markdown, then long
generated documents (prose with inline markup, lists, quotes, code,
headings, reference links). The real-document corpus: the repository's own
prose documents (README, sample documents, test samples), repeated.

usage: make_corpus.py SPEC_TXT OUT [SIZE]   (SPEC_TXT may be missing)
       make_corpus.py --real ROOT OUT [SIZE]
"""
import glob
import os
import random
import sys

WORDS = ("the parser reads each line once and keeps a stack of open blocks while inline "
         "content waits until the block closes renderer output buffer escape tag list item "
         "quote heading table cell footnote link image emphasis strong code span fence "
         "delimiter run flanking punctuation whitespace reference label destination title "
         "document tree node walker entering leaving tight loose marker offset padding").split()


def examples(examples_file):
    out, take, fence = [], False, "`" * 32
    with open(examples_file, encoding="utf-8") as f:
        for line in f:
            if line.startswith(fence + " example"):
                take = True
            elif take and line.rstrip("\n") == ".":
                take = False
                out.append("\n")
            elif take:
                out.append(line.replace("\u2192", "\t"))
    return "".join(out)


# The repository's own documents, written by people for people: the
# corpus of real prose (no third-party files, no generated text).
REAL_DOCUMENTS = ("README.md", "data/samples/*.md", "data/quenza_web/samples/*.md", "tests/ombrel/samples/*.md",
                  "tests/print/fixtures/*.md", "bench/quenza_web/*.md")


def real_documents(root):
    """The real documents of the repository at ROOT, one after the other,
    each ending in one blank line."""
    parts = []
    for pattern in REAL_DOCUMENTS:
        for path in sorted(glob.glob(os.path.join(root, pattern))):
            with open(path, encoding="utf-8") as f:
                parts.append(f.read().rstrip("\n") + "\n\n")
    return "".join(parts)


def repeated(text, size):
    """TEXT repeated to about SIZE bytes (at least once)."""
    return text * max(1, size // max(1, len(text.encode("utf-8"))))


def sentence(rng):
    words = [rng.choice(WORDS) for _ in range(rng.randint(6, 18))]
    i = rng.randrange(len(words))
    kind = rng.random()
    if kind < 0.2:
        words[i] = "*%s*" % words[i]
    elif kind < 0.35:
        words[i] = "**%s**" % words[i]
    elif kind < 0.5:
        words[i] = "`%s()`" % words[i]
    elif kind < 0.6:
        words[i] = "[%s](https://example.org/%s?q=%d)" % (words[i], words[i], rng.randint(1, 99))
    elif kind < 0.65:
        words[i] = "[%s][ref%d]" % (words[i], rng.randint(1, 20))
    elif kind < 0.7:
        words[i] = "<https://example.com/%s>" % words[i]
    elif kind < 0.75:
        words[i] = "%s &amp; &copy;" % words[i]
    text = " ".join(words)
    return text[0].upper() + text[1:] + rng.choice([".", ".", "!", "?"])


def paragraph(rng):
    lines, line = [], []
    for _ in range(rng.randint(2, 7)):
        line.append(sentence(rng))
        if len(" ".join(line)) > 70:
            lines.append(" ".join(line))
            line = []
    if line:
        lines.append(" ".join(line))
    return "\n".join(lines) + "\n"


def block(rng, depth=0):
    r = rng.random()
    if r < 0.45 or depth > 1:
        return paragraph(rng)
    if r < 0.6:
        marker = rng.choice(["-", "*", "1."])
        items = []
        for _ in range(rng.randint(2, 6)):
            body = sentence(rng)
            if rng.random() < 0.2:
                body += "\n\n" + "".join("   " + l + "\n" for l in block(rng, depth + 1).splitlines())
            items.append("%s %s\n" % (marker, body))
        return "".join(items)
    if r < 0.7:
        return "".join("> " + l + "\n" if l else ">\n" for l in (paragraph(rng) + "\n" + paragraph(rng)).splitlines())
    if r < 0.82:
        lang = rng.choice(["", "c", "python", "sh"])
        code = "".join("%sif (x < %d && y > 0) { return \"%s\"; }\n" % ("    " * rng.randint(0, 2), i, rng.choice(WORDS))
                       for i in range(rng.randint(3, 15)))
        return "```%s\n%s```\n" % (lang, code)
    if r < 0.9:
        return "%s %s\n" % ("#" * rng.randint(1, 4), sentence(rng).rstrip(".!?"))
    if r < 0.95:
        return "<div class=\"note\">\n%s</div>\n" % paragraph(rng)
    return "---\n"


def document(rng, index):
    parts = ["# Generated document %d\n" % index]
    for _ in range(rng.randint(80, 200)):
        parts.append(block(rng))
    parts.extend("[ref%d]: https://example.net/r/%d \"Reference %d\"\n" % (i, i, i) for i in range(1, 21))
    return "\n".join(parts) + "\n"


def main():
    if sys.argv[1] == "--real":
        root, out = sys.argv[2], sys.argv[3]
        size = int(sys.argv[4]) if len(sys.argv) > 4 else 1 << 20
        text = real_documents(root)
        if not text:
            sys.exit("make_corpus: no documents under %s" % root)
        with open(out, "w", encoding="utf-8") as f:
            f.write(repeated(text, size))
        return
    examples_file, out = sys.argv[1], sys.argv[2]
    size = int(sys.argv[3]) if len(sys.argv) > 3 else 1 << 20
    text = examples(examples_file) if os.path.exists(examples_file) else ""
    rng = random.Random(20261213)
    parts, total, index = [text], len(text.encode("utf-8")), 1
    while total < size:
        doc = document(rng, index)
        parts.append(doc)
        total += len(doc.encode("utf-8"))
        index += 1
    with open(out, "w", encoding="utf-8") as f:
        f.write("\n".join(parts))


if __name__ == "__main__":
    main()
