#!/usr/bin/env python3
"""Runs every CommonMark example through sorrel-html (gfm off) and compares
the HTML after normalising insignificant whitespace.

usage: commonmark_conformance.py SPEC_TXT SORREL_HTML EXPECTED_FAILURES

The expected-failures file lists one example per line: its number, a blank
and a one-line reason. The run fails on a failure that is not listed and on
a listed example that passes, so the list stays true. With
CONFORMANCE_UPDATE=1 the list is rewritten instead: reasons of examples that
still fail are kept, new failures (and examples still listed as "inline
parser pending") get the reason in CONFORMANCE_REASON (default "inline
parser pending"). Exit status 77 means skipped (no example
file).
"""
import concurrent.futures
import html
import html.parser
import os
import re
import subprocess
import sys

FENCE = "`" * 32
SKIP = 77

# Elements around which whitespace carries no meaning.
BLOCK_TAGS = {
    "address", "article", "aside", "blockquote", "body", "dd", "details", "dialog", "div", "dl",
    "dt", "fieldset", "figcaption", "figure", "footer", "form", "h1", "h2", "h3", "h4", "h5",
    "h6", "head", "header", "hr", "html", "legend", "li", "link", "main", "menu", "nav", "ol",
    "p", "pre", "section", "summary", "table", "tbody", "td", "tfoot", "th", "thead", "title",
    "tr", "ul",
}


def read_examples(path):
    """[(number, section, markdown, html)] in the order of the file."""
    examples = []
    section = ""
    state = 0  # 0 outside, 1 markdown, 2 html
    md, out = [], []
    with open(path, encoding="utf-8") as f:
        for line in f:
            if state == 0:
                if line.startswith(FENCE + " example"):
                    state, md, out = 1, [], []
                elif re.match(r"#{1,6} ", line):
                    section = line.lstrip("#").strip()
            elif state == 1:
                if line.rstrip("\n") == ".":
                    state = 2
                else:
                    md.append(line)
            else:
                if line.startswith(FENCE):
                    state = 0
                    tab = lambda s: "".join(s).replace("\u2192", "\t")
                    examples.append((len(examples) + 1, section, tab(md), tab(out)))
                else:
                    out.append(line)
    return examples


class Normaliser(html.parser.HTMLParser):
    """Re-writes HTML in one canonical form: character references decoded
    and re-escaped the same way, attributes sorted, runs of whitespace
    outside pre elements collapsed, whitespace next to block tags dropped."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.parts = []
        self.pre = 0

    def tag(self, name, attrs, end=False):
        if end:
            return "</%s>" % name
        text = "<" + name
        for key, value in sorted(attrs, key=lambda a: a[0]):
            text += ' %s="%s"' % (key, html.escape(value or "", quote=True))
        return text + ">"

    def handle_starttag(self, name, attrs):
        if name == "pre":
            self.pre += 1
        self.parts.append(("tag", name, self.tag(name, attrs)))

    def handle_startendtag(self, name, attrs):
        self.parts.append(("tag", name, self.tag(name, attrs)))

    def handle_endtag(self, name):
        if name == "pre" and self.pre:
            self.pre -= 1
        self.parts.append(("tag", name, self.tag(name, [], end=True)))

    def handle_data(self, data):
        text = html.escape(data, quote=True)
        if not self.pre:
            text = re.sub(r"\s+", " ", text)
        self.parts.append(("text", None, text))

    def handle_comment(self, data):
        self.parts.append(("raw", None, "<!--%s-->" % data))

    def handle_decl(self, decl):
        self.parts.append(("raw", None, "<!%s>" % decl))

    def handle_pi(self, data):
        self.parts.append(("raw", None, "<?%s>" % data))

    def unknown_decl(self, data):
        self.parts.append(("raw", None, "<![%s]>" % data))

    def result(self):
        self.close()
        out = []
        for i, (kind, name, text) in enumerate(self.parts):
            if kind == "text":
                before = self.parts[i - 1] if i > 0 else None
                after = self.parts[i + 1] if i + 1 < len(self.parts) else None
                if before is None or (before[0] == "tag" and before[1] in BLOCK_TAGS and before[1] != "pre"):
                    text = text.lstrip()
                if after is None or (after[0] == "tag" and after[1] in BLOCK_TAGS and after[2] != "</pre>"):
                    text = text.rstrip()
            out.append(text)
        return "".join(out)


def normalise(text):
    n = Normaliser()
    try:
        n.feed(text)
        return n.result()
    except Exception:  # malformed beyond the parser: compare as it stands
        return text.strip()


def load_expected(path):
    expected = {}
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            for line in f:
                line = line.strip()
                if not line or line.startswith("#"):
                    continue
                number, _, reason = line.partition(" ")
                expected[int(number)] = reason.strip()
    return expected


def main():
    if len(sys.argv) != 4:
        sys.stderr.write(__doc__)
        return 2
    examples_file, tool, expected_path = sys.argv[1:]
    if not os.path.exists(examples_file):
        print("skipped: %s is missing (run scripts/install-deps)" % examples_file)
        return SKIP
    examples = read_examples(examples_file)
    expected = load_expected(expected_path)

    def render(md):
        return subprocess.run([tool], input=md.encode("utf-8"), capture_output=True, timeout=20)

    # One process per example; a few at a time.
    with concurrent.futures.ThreadPoolExecutor(max_workers=min(4, os.cpu_count() or 1)) as pool:
        runs = list(pool.map(render, [e[2] for e in examples]))
    failing = {}
    for (number, section, md, want), run in zip(examples, runs):
        got = run.stdout.decode("utf-8", errors="replace")
        if run.returncode != 0 or normalise(got) != normalise(want):
            failing[number] = (section, md, want, got, run.stderr.decode("utf-8", errors="replace"))
    passed = len(examples) - len(failing)
    print("CommonMark examples: %d of %d pass" % (passed, len(examples)))

    if os.environ.get("CONFORMANCE_UPDATE") == "1":
        default = os.environ.get("CONFORMANCE_REASON", "inline parser pending")
        with open(expected_path, "w", encoding="utf-8") as f:
            f.write("# CommonMark 0.31.2 examples that sorrel-html renders differently (gfm off):\n")
            f.write("# the example number and a one-line reason. Rewritten by running the\n")
            f.write("# conformance test with CONFORMANCE_UPDATE=1 (reasons of examples that\n")
            f.write("# still fail are kept).\n")
            for number in sorted(failing):
                reason = expected.get(number, "")
                # Placeholder reasons are refreshed; written ones are kept.
                if not reason or reason.startswith("inline parser pending"):
                    reason = "%s (%s)" % (default, failing[number][0])
                f.write("%d %s\n" % (number, reason))
        print("rewrote %s: %d expected failures" % (expected_path, len(failing)))
        return 0

    new = sorted(set(failing) - set(expected))
    fixed = sorted(set(expected) - set(failing))
    for number in new:
        section, md, want, got, err = failing[number]
        print("\nNEW FAILURE: example %d (%s)\n--- markdown\n%s--- expected\n%s--- got\n%s%s"
              % (number, section, md, want, got, ("--- stderr\n" + err) if err else ""))
    for number in fixed:
        print("NOW PASSING: example %d (listed as: %s); take it off the list" % (number, expected[number]))
    if new or fixed:
        print("\n%d new failures, %d listed examples now pass" % (len(new), len(fixed)))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
