#!/usr/bin/env bash
# Seed corpus for font_probe_fuzzer: small synthetic TrueType files with a
# name table and cmap subtables of formats 4 and 12.
set -euo pipefail
out="$1"
mkdir -p "$out"
python3 - "$out" <<'PY'
import struct, sys, os
out = sys.argv[1]
def name_table(family):
    s = family.encode('utf-16-be')
    return struct.pack('>HHH', 0, 1, 18) + struct.pack('>HHHHHH', 3, 1, 0x409, 1, len(s), 0) + s
def font(tables):
    head = struct.pack('>IHHHH', 0x00010000, len(tables), 0, 0, 0)
    off = 12 + 16 * len(tables); dirs = b''; data = b''
    for tag, body in tables:
        dirs += tag + struct.pack('>III', 0, off + len(data), len(body))
        data += body + b'\0' * (-len(body) % 4)
    return head + dirs + data
f4 = struct.pack('>HHHHHHH', 4, 32, 0, 4, 0, 0, 0) + struct.pack('>HHH', 0x5A, 0xFFFF, 0) + struct.pack('>HH', 0x41, 0xFFFF) + struct.pack('>HH', 10, 1) + struct.pack('>HH', 0, 0)
f12 = struct.pack('>HHIII', 12, 0, 28, 0, 1) + struct.pack('>III', 0x1F600, 0x1F64F, 5)
cmap = lambda pe, sub: struct.pack('>HH', 0, 1) + struct.pack('>HHI', pe[0], pe[1], 12) + sub
open(os.path.join(out, 'f4.ttf'), 'wb').write(font([(b'name', name_table('Seed')), (b'cmap', cmap((3, 1), f4))]))
open(os.path.join(out, 'f12.ttf'), 'wb').write(font([(b'name', name_table('Seed')), (b'cmap', cmap((3, 10), f12))]))
PY
