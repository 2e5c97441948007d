#!/usr/bin/env bash
# Seed corpus for cmap12_fuzzer: cmap tables with format 4 and format 12
# subtables under the platform and encoding pairs the reader looks for.
set -euo pipefail
out="$1"
mkdir -p "$out"
python3 - "$out" <<'PY'
import struct, sys, os
out = sys.argv[1]
def cmap(subtables):
    head = struct.pack('>HH', 0, len(subtables)); body = b''
    off = 4 + 8 * len(subtables)
    for platform, encoding, data in subtables:
        head += struct.pack('>HHI', platform, encoding, off + len(body)); body += data
    return head + body
f4 = struct.pack('>HHHHHHH', 4, 32, 0, 4, 0, 0, 0) + struct.pack('>HHH', 0x5A, 0xFFFF, 0) + struct.pack('>HH', 0x41, 0xFFFF) + struct.pack('>HH', 10, 1) + struct.pack('>HH', 0, 0)
def f12(groups):
    return struct.pack('>HHIII', 12, 0, 16 + 12 * len(groups), 0, len(groups)) + b''.join(struct.pack('>III', *g) for g in groups)
seeds = {
    'both': cmap([(3, 1, f4), (3, 10, f12([(0x1F600, 0x1F64F, 1000)]))]),
    'only12': cmap([(0, 4, f12([(0x41, 0x5A, 3), (0x10000, 0x10010, 40)]))]),
    'unicode': cmap([(0, 3, f4), (0, 1, f4)]),
}
for name, data in seeds.items():
    open(os.path.join(out, name), 'wb').write(data)
PY
