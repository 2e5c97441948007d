#!/usr/bin/env python3
"""Writes PNG test images of every colour type, bit depth and interlace
method, with their expected pixels, for the image library's tests.

usage: rastra_png_fixtures.py OUTDIR

The encoder here is deliberately independent of the library: its own
filters (a random filter per row), its own Adam7 scan, IDAT data split into
small and empty chunks, ancillary chunks in between. For every NAME.png it
writes NAME.rgba (straight 8-bit RGBA; 16-bit samples keep their high byte)
and, for 16-bit images, NAME.rgba16 (straight 16-bit RGBA, big-endian).
When Pillow is installed, each image is also decoded by Pillow and compared
with the expected pixels, so the fixtures are checked by a second decoder.
"""
import os
import random
import struct
import sys
import zlib

ADAM7 = [(8, 8, 0, 0), (8, 8, 4, 0), (4, 8, 0, 4), (4, 4, 2, 0), (2, 4, 0, 2), (2, 2, 1, 0),
         (1, 2, 0, 1)]

COMBOS = [(0, 1), (0, 2), (0, 4), (0, 8), (0, 16), (2, 8), (2, 16), (3, 1), (3, 2), (3, 4),
          (3, 8), (4, 8), (4, 16), (6, 8), (6, 16)]
CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(
        ">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def filter_row(ftype, row, prev, bpp):
    out = bytearray(len(row))
    for i, v in enumerate(row):
        a = row[i - bpp] if i >= bpp else 0
        b = prev[i]
        c = prev[i - bpp] if i >= bpp else 0
        pred = [0, a, b, (a + b) // 2, paeth(a, b, c)][ftype]
        out[i] = (v - pred) & 0xFF
    return bytes([ftype]) + bytes(out)


def pack_row(samples, depth):
    """samples: flat list of sample values of one row."""
    if depth == 8:
        return bytes(samples)
    if depth == 16:
        return b"".join(struct.pack(">H", s) for s in samples)
    out = bytearray()
    per = 8 // depth
    for i in range(0, len(samples), per):
        byte = 0
        group = samples[i:i + per]
        for s in group:
            byte = (byte << depth) | s
        byte <<= depth * (per - len(group))
        out.append(byte)
    return bytes(out)


def encode_pass(pixels, width, height, channels, depth, rng):
    """pixels[y][x] is a tuple of samples; returns the filtered rows."""
    bpp = max(1, channels * depth // 8)
    data = bytearray()
    prev = None
    for y in range(height):
        row = pack_row([s for x in range(width) for s in pixels[y][x]], depth)
        if prev is None:
            prev = bytes(len(row))
        data += filter_row(rng.randrange(5), row, prev, bpp)
        prev = row
    return bytes(data)


def make_png(width, height, ctype, depth, pixels, interlace, rng, plte=None, trns=None,
             split=True):
    channels = CHANNELS[ctype]
    if interlace:
        raw = bytearray()
        for xf, yf, xo, yo in ADAM7:
            pw = (width - xo + xf - 1) // xf
            ph = (height - yo + yf - 1) // yf
            if pw <= 0 or ph <= 0:
                continue
            sub = [[pixels[yo + y * yf][xo + x * xf] for x in range(pw)] for y in range(ph)]
            raw += encode_pass(sub, pw, ph, channels, depth, rng)
    else:
        raw = encode_pass(pixels, width, height, channels, depth, rng)
    z = zlib.compress(bytes(raw), 9)
    out = b"\x89PNG\r\n\x1a\n"
    out += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, ctype, 0, 0, interlace))
    out += chunk(b"gAMA", struct.pack(">I", 45455))
    if plte is not None:
        out += chunk(b"PLTE", b"".join(bytes(c) for c in plte))
    if trns is not None:
        out += chunk(b"tRNS", trns)
    out += chunk(b"tEXt", b"Comment\x00generated fixture")
    if split:
        # Uneven pieces, with an empty IDAT chunk in the middle.
        pieces = []
        i = 0
        while i < len(z):
            n = rng.randrange(1, 40)
            pieces.append(z[i:i + n])
            i += n
        pieces.insert(len(pieces) // 2, b"")
    else:
        pieces = [z]
    for p in pieces:
        out += chunk(b"IDAT", p)
    out += chunk(b"IEND", b"")
    return out


def expected(width, height, ctype, depth, pixels, plte, trns):
    """Straight RGBA per pixel at 16 bits."""
    maxv = (1 << depth) - 1
    scale = lambda v: v * 65535 // maxv
    key = None
    if trns is not None and ctype == 0:
        key = struct.unpack(">H", trns)[0]
    if trns is not None and ctype == 2:
        key = struct.unpack(">HHH", trns)
    alphas = list(trns) if (trns is not None and ctype == 3) else []
    out = []
    for y in range(height):
        for x in range(width):
            s = pixels[y][x]
            if ctype == 0:
                g = scale(s[0])
                a = 0 if key is not None and s[0] == key else 65535
                out.append((g, g, g, a))
            elif ctype == 2:
                a = 0 if key is not None and tuple(s) == key else 65535
                out.append((scale(s[0]), scale(s[1]), scale(s[2]), a))
            elif ctype == 3:
                i = s[0]
                if i < len(plte):
                    r, g, b = plte[i]
                    a = alphas[i] if i < len(alphas) else 255
                else:
                    r, g, b, a = 0, 0, 0, 255
                out.append((r * 257, g * 257, b * 257, a * 257))
            elif ctype == 4:
                g = scale(s[0])
                out.append((g, g, g, scale(s[1])))
            else:
                out.append(tuple(scale(v) for v in s))
    return out


def pillow_pixels(path, ctype, depth, trns):
    """Straight 8-bit RGBA per pixel as Pillow decodes it, or None when this
    combination cannot be compared through Pillow's modes."""
    try:
        from PIL import Image
    except ImportError:
        return None
    im = Image.open(path)
    im.load()
    if depth == 16:
        if ctype == 0:
            vals = [v >> 8 for v in im.getdata()]
            return [(v, v, v, None) for v in vals]
        rgba = im.convert("RGBA") if im.mode != "RGBA" else im
        return [(r, g, b, a if ctype in (4, 6) else None) for r, g, b, a in rgba.getdata()]
    px = list(im.convert("RGBA").getdata())
    if ctype == 0 and depth < 8 and trns is not None:
        # Pillow keeps the unscaled key of low-depth grey images, so its
        # alpha cannot be compared; the colours still can.
        px = [(r, g, b, None) for r, g, b, _ in px]
    return px


def random_samples(rng, ctype, depth, count, key=None):
    maxv = (1 << depth) - 1
    ch = CHANNELS[ctype]
    vals = []
    for _ in range(count):
        if key is not None and rng.random() < 0.25:
            vals.append(tuple(key))
        else:
            vals.append(tuple(rng.randrange(maxv + 1) for _ in range(ch)))
    return vals


def main():
    outdir = sys.argv[1]
    os.makedirs(outdir, exist_ok=True)
    rng = random.Random(20261213)
    names = []
    sizes = [(1, 1), (3, 3), (13, 7), (33, 17)]
    for ctype, depth in COMBOS:
        variants = [None]
        if ctype in (0, 2) or ctype == 3:
            variants.append("trns")
        for variant in variants:
            for interlace in (0, 1):
                for (w, h) in sizes:
                    name = "c%d_d%d_%s_i%d_%dx%d" % (ctype, depth, variant or "plain", interlace,
                                                     w, h)
                    maxv = (1 << depth) - 1
                    plte = None
                    trns = None
                    key = None
                    if ctype == 3:
                        n = min(1 << depth, 1 + rng.randrange(1 << depth))
                        plte = [(rng.randrange(256), rng.randrange(256), rng.randrange(256))
                                for _ in range(n)]
                        if variant == "trns":
                            trns = bytes(rng.randrange(256) for _ in range(rng.randrange(1, n + 1)))
                    elif variant == "trns":
                        key = tuple(rng.randrange(maxv + 1) for _ in range(CHANNELS[ctype]))
                        trns = b"".join(struct.pack(">H", k) for k in key)
                    if ctype == 2 and depth == 8 and variant is None and w == 13:
                        # Truecolour images may carry a (suggested) palette.
                        plte = [(1, 2, 3), (4, 5, 6)]
                    flat = random_samples(rng, ctype, depth, w * h, key)
                    if ctype == 3:
                        # Indices stay inside the palette here; the out-of-range
                        # case has its own test.
                        flat = [(s[0] % len(plte),) for s in flat]
                    pixels = [flat[y * w:(y + 1) * w] for y in range(h)]
                    data = make_png(w, h, ctype, depth, pixels, interlace, rng, plte, trns)
                    path = os.path.join(outdir, name + ".png")
                    with open(path, "wb") as f:
                        f.write(data)
                    exp = expected(w, h, ctype, depth, pixels, plte, trns)
                    with open(os.path.join(outdir, name + ".rgba"), "wb") as f:
                        f.write(bytes(v >> 8 for px in exp for v in px))
                    if depth == 16:
                        with open(os.path.join(outdir, name + ".rgba16"), "wb") as f:
                            f.write(b"".join(struct.pack(">HHHH", *px) for px in exp))
                    got = pillow_pixels(path, ctype, depth, trns)
                    if got is not None:
                        want = [tuple(v >> 8 for v in px) for px in exp]
                        for i, (g, e) in enumerate(zip(got, want)):
                            if any(gv is not None and gv != ev for gv, ev in zip(g, e)):
                                sys.exit("%s: Pillow disagrees at pixel %d: %r vs %r" %
                                         (name, i, g, e))
                    names.append(name)
    with open(os.path.join(outdir, "index.txt"), "w") as f:
        f.write("\n".join(names) + "\n")


if __name__ == "__main__":
    main()
