#!/usr/bin/env python3
"""Draws the framework's logo (data/fennick/logo.png, 426x426 RGBA): an
orange rounded badge with a white, stylised fox head. Run by hand; the PNG
is committed and embedded at build time (a test, regenerate_fennick_logo,
fails when the committed image is not what this draws)."""
import struct, sys, zlib

S = 426
ORANGE = (233, 94, 32, 255)
WHITE = (255, 255, 255, 255)
DARK = (40, 30, 30, 255)
CLEAR = (0, 0, 0, 0)


def inside_polygon(x, y, pts):
    inside = False
    j = len(pts) - 1
    for i in range(len(pts)):
        xi, yi = pts[i]
        xj, yj = pts[j]
        if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
            inside = not inside
        j = i
    return inside


def inside_badge(x, y, r=90, lo=8, hi=S - 8):
    if x < lo or x > hi or y < lo or y > hi:
        return False
    cx = min(max(x, lo + r), hi - r)
    cy = min(max(y, lo + r), hi - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


shapes = [
    (WHITE, [(95, 70), (175, 165), (110, 200)]),
    (WHITE, [(331, 70), (251, 165), (316, 200)]),
    (WHITE, [(90, 170), (336, 170), (213, 360)]),
    (ORANGE, [(120, 190), (306, 190), (213, 330)]),
    (DARK, [(198, 290), (228, 290), (213, 312)]),
]
eyes = [(172, 227), (254, 227)]


def pixel(x, y):
    if not inside_badge(x, y):
        return CLEAR
    colour = ORANGE
    for c, pts in shapes:
        if inside_polygon(x, y, pts):
            colour = c
    for ex, ey in eyes:
        if (x - ex) ** 2 + (y - ey) ** 2 <= 144:
            colour = DARK
    return colour


rows = bytearray()
for y in range(S):
    rows.append(0)
    for x in range(S):
        rows.extend(pixel(x + 0.5, y + 0.5))


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", S, S, 8, 6, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b"")
with open(sys.argv[1] if len(sys.argv) > 1 else "data/fennick/logo.png", "wb") as f:
    f.write(png)
