#!/usr/bin/env python3
"""Writes GIF, BMP, ICO, TIFF and lossless WebP test images with their
expected pixels, for the image library's reader tests.

usage: rastra_reader_fixtures.py OUTDIR FORMAT

FORMAT is gif, bmp, ico, tiff or webp. The pictures are made here (seeded
noise, gradients, few-colour patterns), written by independent encoders
(Pillow, ImageMagick's convert, tiffcp, cwebp) and decoded again by an
independent decoder (Pillow, dwebp), whose pixels become the expectation.
For every fixture OUTDIR/index.txt gets a line "NAME KIND", NAME.<ext> is
the file and NAME.rgba its pixels as straight 8-bit RGBA, row by row.
Variants whose tool is missing are left out; the test checks the count.
"""
import io
import os
import random
import shutil
import struct
import subprocess
import sys

from PIL import Image

OUT = ""
INDEX = []


def noise_rgba(w, h, seed, alpha=True):
    rnd = random.Random(seed)
    im = Image.new("RGBA", (w, h))
    px = []
    for y in range(h):
        for x in range(w):
            if rnd.random() < 0.5:
                # Smooth areas give the compressors something to match.
                px.append(((x * 255) // max(w - 1, 1), (y * 255) // max(h - 1, 1),
                           (x * y) & 255, 255 if not alpha else (x * 7 + y * 3) & 255))
            else:
                px.append((rnd.randrange(256), rnd.randrange(256), rnd.randrange(256),
                           rnd.randrange(256) if alpha else 255))
    im.putdata(px)
    return im


def few_colours(w, h, colours, seed, mode="P"):
    """A paletted picture using exactly `colours` palette entries."""
    rnd = random.Random(seed)
    im = Image.new("P", (w, h))
    pal = []
    for _ in range(colours):
        pal += [rnd.randrange(256), rnd.randrange(256), rnd.randrange(256)]
    im.putpalette(pal)
    data = [i % colours for i in range(colours)]
    data += [((x // 3 + y // 2) % colours) if rnd.random() < 0.6 else rnd.randrange(colours)
             for y in range(h) for x in range(w)]
    im.putdata(data[: w * h] if w * h >= colours else data[:w * h])
    return im


def rgba_bytes(im):
    return im.convert("RGBA").tobytes()


def add(name, ext, kind, expected):
    INDEX.append(f"{name} {kind}")
    with open(os.path.join(OUT, name + ".rgba"), "wb") as f:
        f.write(expected)


def path(name, ext):
    return os.path.join(OUT, name + "." + ext)


def tool(name):
    for d in ("/usr/bin", "/bin"):
        p = os.path.join(d, name)
        if os.path.exists(p):
            return p
    return None


def run(*args):
    subprocess.run(list(args), check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def opaque(b):
    """Straight RGBA with every alpha 255 (readers that ignore transparency)."""
    b = bytearray(b)
    b[3::4] = b"\xff" * (len(b) // 4)
    return bytes(b)


# ---- GIF ------------------------------------------------------------------

def gif_expected(p):
    im = Image.open(p)
    im.seek(0)
    return opaque(im.convert("RGB").convert("RGBA").tobytes())


def gen_gif():
    for colours in (2, 3, 4, 16, 100, 256):
        for interlace in (False, True):
            for w, h in ((13, 7), (37, 23)):
                name = f"pil_c{colours}_{'il' if interlace else 'pr'}_{w}x{h}"
                im = few_colours(w, h, colours, colours * 31 + w)
                im.save(path(name, "gif"), interlace=interlace, optimize=False)
                add(name, "gif", "Paletted", gif_expected(path(name, "gif")))
    # A transparent index (graphic control extension) stays opaque.
    im = few_colours(9, 9, 8, 5)
    im.save(path("pil_transparent", "gif"), transparency=3, optimize=False)
    add("pil_transparent", "gif", "Paletted", gif_expected(path("pil_transparent", "gif")))
    # Two frames: only the first is read.
    a, b = few_colours(11, 6, 16, 1), few_colours(11, 6, 16, 2)
    a.save(path("pil_anim", "gif"), save_all=True, append_images=[b], duration=50, loop=0,
           optimize=False)
    add("pil_anim", "gif", "Paletted", gif_expected(path("pil_anim", "gif")))
    # Large enough to fill the 12-bit code table several times.
    im = few_colours(300, 200, 256, 77)
    im.save(path("pil_big", "gif"), optimize=False)
    add("pil_big", "gif", "Paletted", gif_expected(path("pil_big", "gif")))
    convert = tool("convert")
    if convert:
        src = path("src_gif", "png")
        noise_rgba(29, 17, 9, alpha=False).save(src)
        # (ImageMagick's GIF encoding is slow: two variants only.)
        for name, args in (("im_87a", ["GIF87:"]),
                           ("im_il_c4", ["-colors", "4", "-interlace", "GIF", "GIF:"])):
            out = path(name, "gif")
            run(convert, src, *args[:-1], args[-1] + out)
            add(name, "gif", "Paletted", gif_expected(out))
        os.remove(src)


# ---- BMP and ICO ----------------------------------------------------------

def pil_expected(p, keep_alpha=True):
    b = Image.open(p).convert("RGBA").tobytes()
    return b if keep_alpha else opaque(b)


def gen_bmp():
    for w, h in ((1, 1), (5, 3), (13, 7), (32, 9)):
        src = noise_rgba(w, h, w * 100 + h)
        for name, im, kind in ((f"pil24_{w}x{h}", src.convert("RGB"), "RGBA"),
                               (f"pil32_{w}x{h}", src, "NRGBA"),
                               (f"pilgrey_{w}x{h}", src.convert("L"), "Paletted"),
                               (f"pilpal_{w}x{h}", src.convert("RGB").quantize(256), "Paletted")):
            im.save(path(name, "bmp"))
            want = pil_expected(path(name, "bmp"))
            if kind == "NRGBA":
                # Pillow reads a 32-bit file with the short header as RGB and
                # drops the alpha bytes it wrote: check the colours, expect
                # the alpha as made.
                assert opaque(want) == opaque(rgba_bytes(im))
                want = rgba_bytes(im)
            add(name, "bmp", kind, want)
    convert = tool("convert")
    if convert:
        for w, h in ((6, 5), (19, 4)):
            src = path("src_bmp", "png")
            noise_rgba(w, h, w + 7).save(src)
            for name, args, kind in ((f"im24_{w}x{h}", ["-alpha", "off", "BMP3:"], "RGBA"),
                                     (f"im32_{w}x{h}", ["BMP:"], "NRGBA")):
                out = path(name, "bmp")
                run(convert, src, *args[:-1], args[-1] + out)
                add(name, "bmp", kind, pil_expected(out))
            os.remove(src)


def dib(im, bits, colours=0):
    """A headerless bitmap as icons hold it: info header (height doubled),
    palette, pixel rows bottom-up, an all-zero AND mask."""
    w, h = im.size
    out = bytearray()
    ncol = colours or (1 << bits if bits <= 8 else 0)
    out += struct.pack("<IiiHHIIiiII", 40, w, 2 * h, 1, bits, 0, 0, 0, 0, colours, 0)
    if bits <= 8:
        pal = im.getpalette()[: 3 * ncol]
        pal += [0] * (3 * ncol - len(pal))
        for i in range(ncol):
            out += bytes([pal[3 * i + 2], pal[3 * i + 1], pal[3 * i], 0])
    px = im.load()
    row_size = ((w * bits + 31) // 32) * 4
    for y in range(h - 1, -1, -1):
        row = bytearray()
        if bits == 32:
            for x in range(w):
                r, g, b, a = px[x, y]
                row += bytes([b, g, r, a])
        elif bits == 24:
            for x in range(w):
                r, g, b = px[x, y][:3]
                row += bytes([b, g, r])
        else:
            acc, n = 0, 0
            for x in range(w):
                acc = (acc << bits) | px[x, y]
                n += bits
                if n == 8:
                    row.append(acc)
                    acc, n = 0, 0
            if n:
                row.append(acc << (8 - n))
        out += row + bytes(row_size - len(row))
    mask_row = ((w + 31) // 32) * 4
    out += bytes(mask_row * h)
    return bytes(out)


def ico_file(entries):
    """entries: (width, height, colour count, bits, data)."""
    out = bytearray(struct.pack("<HHH", 0, 1, len(entries)))
    offset = 6 + 16 * len(entries)
    for w, h, colours, bits, data in entries:
        out += struct.pack("<BBBBHHII", w % 256, h % 256, colours, 0, 1, bits, len(data), offset)
        offset += len(data)
    for e in entries:
        out += e[4]
    return bytes(out)


def gen_ico():
    # Hand-made bitmap icons of every depth, checked by Pillow.
    for bits in (1, 2, 4, 8):
        for w, h in ((16, 16), (13, 7)):
            name = f"dib{bits}_{w}x{h}"
            im = few_colours(w, h, 1 << bits, bits * 10 + w)
            with open(path(name, "ico"), "wb") as f:
                f.write(ico_file([(w, h, 0, bits, dib(im, bits))]))
            if bits in (2,):
                # Pillow does not read 2-bit icons: take the pixels as made.
                add(name, "ico", "Paletted", opaque(rgba_bytes(im)))
            else:
                add(name, "ico", "Paletted", pil_expected(path(name, "ico"), keep_alpha=False))
    for bits, kind in ((24, "RGBA"), (32, "NRGBA")):
        for w, h in ((16, 16), (5, 9)):
            name = f"dib{bits}_{w}x{h}"
            im = noise_rgba(w, h, bits + w, alpha=bits == 32)
            with open(path(name, "ico"), "wb") as f:
                f.write(ico_file([(w, h, 0, bits, dib(im, bits))]))
            add(name, "ico", kind, pil_expected(path(name, "ico"), keep_alpha=bits == 32))
    # Several entries, PNG and bitmap mixed: the largest is returned.
    small = noise_rgba(16, 16, 3)
    big = noise_rgba(48, 48, 4)
    buf = io.BytesIO()
    big.save(buf, "PNG")
    with open(path("mixed", "ico"), "wb") as f:
        f.write(ico_file([(16, 16, 0, 32, dib(small, 32)), (48, 48, 0, 32, buf.getvalue())]))
    add("mixed", "ico", "NRGBA", rgba_bytes(big))
    # Pillow's own icons (PNG entries).
    src = noise_rgba(64, 64, 11)
    src.save(path("pil", "ico"), sizes=[(16, 16), (32, 32), (64, 64)])
    add("pil", "ico", "NRGBA", pil_expected(path("pil", "ico")))
    convert = tool("convert")
    if convert:
        png = path("src_ico", "png")
        noise_rgba(64, 64, 12).save(png)
        for name, sizes in (("im_small", "48,16,32"), ("im_256", "16,256")):
            out = path(name, "ico")
            run(convert, png, "-define", "icon:auto-resize=" + sizes, out)
            add(name, "ico", "NRGBA", pil_expected(out))
        os.remove(png)


# ---- TIFF -----------------------------------------------------------------

def gen_tiff():
    made = []  # (name, kind) of Pillow-written bases, transformed by tiffcp below
    for w, h in ((13, 7), (40, 33)):
        src = noise_rgba(w, h, w * 3 + h)
        for mode, kind in (("RGB", "RGBA"), ("RGBA", "NRGBA"), ("L", "Gray"), ("P", "Paletted"),
                           ("1", "Gray")):
            im = src.convert("RGB").quantize(200) if mode == "P" else src.convert(mode)
            for comp in ("raw", "tiff_lzw", "tiff_adobe_deflate"):
                name = f"pil_{mode.lower()}_{comp.split('_')[-1]}_{w}x{h}"
                im.save(path(name, "tif"), compression=comp)
                add(name, "tif", kind, pil_expected(path(name, "tif")))
                if comp == "raw":
                    made.append((name, kind))
    tiffcp = tool("tiffcp")
    if tiffcp:
        variants = (("lzwpred", ["-c", "lzw:2"]), ("zippred", ["-c", "zip:2"]),
                    ("strips3", ["-c", "none", "-r", "3"]), ("lzwstrips", ["-c", "lzw", "-r", "5"]),
                    ("tiles", ["-c", "none", "-t", "-w", "16", "-l", "16"]),
                    ("tileslzw", ["-c", "lzw:2", "-t", "-w", "32", "-l", "16"]),
                    ("bigendian", ["-B", "-c", "zip:2"]), ("bigraw", ["-B", "-c", "none", "-r", "2"]))
        for base, kind in made:
            for suffix, args in variants:
                if base.startswith("pil_1_") and ":2" in "".join(args):
                    continue  # no predictor for 1-bit images
                name = f"{base}_{suffix}"
                run(tiffcp, *args, path(base, "tif"), path(name, "tif"))
                add(name, "tif", kind, pil_expected(path(name, "tif")))
    convert = tool("convert")
    if convert:
        png = path("src_tiff", "png")
        noise_rgba(17, 9, 5).save(png)
        for name, args, kind in (
                ("im_rgb16", ["-alpha", "off", "-depth", "16"], "RGBA64"),
                ("im_rgba16", ["-depth", "16"], "NRGBA64"),
                ("im_miniswhite", ["-alpha", "off", "-colorspace", "gray", "-depth", "8", "-define",
                                   "quantum:polarity=min-is-white"], "Gray"),
                ("im_rgb_none", ["-alpha", "off", "-compress", "none"], "RGBA"),
                ("im_rgba_lzw", ["-compress", "lzw"], "NRGBA")):
            out = path(name, "tif")
            run(convert, png, *args, out)
            add(name, "tif", kind, pil_expected(out))
        # 16-bit grey from a grey picture (Pillow cannot read it back): the
        # high bytes are the grey levels made.
        grey = noise_rgba(17, 9, 6).convert("L")
        grey.save(png)
        out = path("im_gray16", "tif")
        run(convert, png, "-alpha", "off", "-depth", "16", out)
        add("im_gray16", "tif", "Gray16", rgba_bytes(grey))
        # Associated alpha with alpha 0 or 255 only, so that premultiplying
        # loses nothing.
        im = noise_rgba(11, 6, 8)
        im.putdata([(r, g, b, 255 if a >= 128 else 0) if a >= 128 else (0, 0, 0, 0)
                    for r, g, b, a in im.getdata()])
        im.save(png)
        out = path("im_associated", "tif")
        run(convert, png, "-define", "tiff:alpha=associated", out)
        add("im_associated", "tif", "RGBA", pil_expected(out))
        os.remove(png)


# ---- WebP -----------------------------------------------------------------

def pam_rgba(p):
    """Pixels of a PAM file as dwebp writes it (RGB_ALPHA, 8 bits)."""
    data = open(p, "rb").read()
    end = data.index(b"ENDHDR\n") + len(b"ENDHDR\n")
    fields = dict(line.split(b" ", 1) for line in data[:end].split(b"\n")[1:-2])
    assert fields[b"TUPLTYPE"] == b"RGB_ALPHA" and fields[b"MAXVAL"] == b"255"
    return data[end:]


def webp_expected(p):
    dwebp = tool("dwebp")
    if dwebp:
        pam = p + ".pam"
        run(dwebp, p, "-pam", "-o", pam)
        b = pam_rgba(pam)
        os.remove(pam)
        return b
    return Image.open(p).convert("RGBA").tobytes()


def gradient(w, h, alpha):
    im = Image.new("RGBA", (w, h))
    im.putdata([((x * 3 + y) & 255, (y * 5) & 255, (x * y) & 255, (255 - x) & 255 if alpha else 255)
                for y in range(h) for x in range(w)])
    return im


def gen_webp():
    pictures = {
        "noise": noise_rgba(37, 23, 1),
        "opaque": noise_rgba(29, 31, 2, alpha=False),
        "grad": gradient(64, 48, True),
        "pal2": few_colours(33, 9, 2, 3).convert("RGBA"),
        "pal3": few_colours(17, 5, 3, 4).convert("RGBA"),
        "pal16": few_colours(40, 21, 16, 5).convert("RGBA"),
        "pal200": few_colours(50, 30, 200, 6).convert("RGBA"),
        "grey": noise_rgba(20, 20, 7).convert("L").convert("RGBA"),
        "one": noise_rgba(1, 1, 8),
        "big": Image.merge("RGBA", [gradient(300, 200, True).getchannel(c) if c != "B" else
                                    noise_rgba(300, 200, 9).getchannel("B") for c in "RGBA"]),
    }
    cwebp = tool("cwebp")
    for pname, im in pictures.items():
        src = path("src_" + pname, "png")
        im.save(src)
        if cwebp:
            for oname, opts in (("z0", ["-z", "0"]), ("z6", ["-z", "6"]), ("z9", ["-z", "9"]),
                                ("exact", ["-exact", "-q", "100", "-m", "6"]),
                                ("nearlossless", ["-near_lossless", "60"])):
                if pname == "big" and oname in ("z9", "exact"):
                    continue  # slow, and covered by the smaller pictures
                name = f"cwebp_{pname}_{oname}"
                run(cwebp, "-quiet", "-lossless", *opts, src, "-o", path(name, "webp"))
                add(name, "webp", "NRGBA", webp_expected(path(name, "webp")))
        name = f"pil_{pname}"
        im.save(path(name, "webp"), lossless=True, quality=80, method=4)
        add(name, "webp", "NRGBA", webp_expected(path(name, "webp")))
        os.remove(src)
    # Extended container: VP8X with metadata chunks (odd-sized, padded)
    # before the image.
    im = pictures["noise"]
    exif = Image.Exif()
    exif[0x010E] = "x" * 11
    im.save(path("pil_vp8x_exif", "webp"), lossless=True, exif=exif.tobytes(), icc_profile=b"abc")
    add("pil_vp8x_exif", "webp", "NRGBA", webp_expected(path("pil_vp8x_exif", "webp")))


def main():
    global OUT
    OUT, fmt = sys.argv[1], sys.argv[2]
    os.makedirs(OUT, exist_ok=True)
    {"gif": gen_gif, "bmp": gen_bmp, "ico": gen_ico, "tiff": gen_tiff, "webp": gen_webp}[fmt]()
    with open(os.path.join(OUT, "index.txt"), "w") as f:
        f.write("\n".join(INDEX) + "\n")


if __name__ == "__main__":
    main()
