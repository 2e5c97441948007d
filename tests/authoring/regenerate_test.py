#!/usr/bin/env python3
"""Checks that a generator whose output is checked in still writes exactly
the checked-in files.

usage: regenerate_test.py lexers|code_themes|fennick_logo

The generator writes into a temporary folder; every file it writes must be
in the repository with the same content. A difference means a file was
edited by hand (the next run of the generator would silently undo that
edit) or the generator was changed without being run: mend the generator or
its table, run it, and commit both.
"""
import difflib
import os
import struct
import subprocess
import sys
import tempfile
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def png_image(data):
    """What a PNG shows (its header and its decompressed rows), not how
    zlib happened to compress them: another zlib version packs the same
    pixels into other bytes."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        return data
    header, rows, at = b"", b"", 8
    while at + 8 <= len(data):
        size, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + size]
        if kind == b"IHDR":
            header = body
        elif kind == b"IDAT":
            rows += body
        at += 12 + size
    return header, zlib.decompress(rows)


def same_bytes(data):
    return data


# name: (generator, checked-in folder, the file it is given to write (None:
#        it is given the folder), what of two files must be the same)
GENERATORS = {
    "lexers": ("scripts/authoring/lexers.py", "data/lorimel/lexers", None, same_bytes),
    "code_themes": ("scripts/authoring/code_themes.py", "data/lorimel/styles", None, same_bytes),
    "fennick_logo": ("scripts/gen/fennick_logo.py", "data/fennick", "logo.png", png_image),
}


def describe(name, ours, theirs):
    try:
        a = open(ours, encoding="utf-8").read().splitlines()
        b = open(theirs, encoding="utf-8").read().splitlines()
    except UnicodeDecodeError:
        return "  (binary content differs)\n"
    lines = list(difflib.unified_diff(b, a, "checked in/" + name, "generated/" + name, lineterm="", n=0))
    return "".join("  " + l + "\n" for l in lines[:12]) + ("  ...\n" if len(lines) > 12 else "")


def main(argv):
    if len(argv) != 2 or argv[1] not in GENERATORS:
        sys.exit(__doc__)
    name = argv[1]
    script, folder, file_name, compare = GENERATORS[name]
    with tempfile.TemporaryDirectory() as out_dir:
        output = os.path.join(out_dir, file_name) if file_name else out_dir
        subprocess.run([sys.executable, os.path.join(ROOT, script), output], check=True, stdout=subprocess.DEVNULL)
        written = sorted(os.listdir(out_dir))
        if not written:
            sys.exit("%s wrote nothing" % script)
        report = []
        for file_name in written:
            ours, theirs = os.path.join(out_dir, file_name), os.path.join(ROOT, folder, file_name)
            if not os.path.exists(theirs):
                report.append("%s/%s is written but not checked in\n" % (folder, file_name))
                continue
            a, b = open(ours, "rb").read(), open(theirs, "rb").read()
            if compare(a) == compare(b):
                continue
            report.append("%s/%s differs from what %s writes:\n%s"
                          % (folder, file_name, script, describe(file_name, ours, theirs)))
    if report:
        sys.stderr.write("".join(report))
        sys.exit("%d of %d files written by %s differ from the checked-in ones; change the generator "
                 "(or its table), not its output, and run it again" % (len(report), len(written), script))
    print("%s: %d files as checked in" % (script, len(written)))


if __name__ == "__main__":
    main(sys.argv)
