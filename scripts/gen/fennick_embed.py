#!/usr/bin/env python3
"""Writes a C++ source holding a file as base64 text:
fennick_embed.py INPUT OUTPUT -> const char* Fennick::ExceptionPageData::LOGO_PNG_BASE64."""
import base64, sys

data = base64.b64encode(open(sys.argv[1], "rb").read()).decode("ascii")
lines = [data[i:i + 100] for i in range(0, len(data), 100)]
with open(sys.argv[2], "w") as out:
    out.write("// Generated from %s; do not edit.\n" % sys.argv[1].split("/")[-1])
    out.write("namespace Fennick::ExceptionPageData {\nextern const char* const LOGO_PNG_BASE64;\n")
    out.write("const char* const LOGO_PNG_BASE64 =\n")
    for l in lines:
        out.write('    "%s"\n' % l)
    out.write("    ;\n}  // namespace Fennick::ExceptionPageData\n")
