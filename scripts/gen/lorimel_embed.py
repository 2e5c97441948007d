#!/usr/bin/env python3
"""Embeds the highlighter's data files into the program.

Every file is gzip-compressed (one member, no file name, OS byte 255) and
written into a generated C++ source as a byte string, grouped into the three
file sets the program looks files up in. The lexer alias table is derived
from the lexer definitions at the same time, and the base16 schemes of the
npm package fetched by scripts/deps/lorimel.sh are converted to our YAML
scheme format on the way.

usage: lorimel_embed.py OUT_DATA_CPP OUT_ALIASES_CPP LEXER_DIR THEME_DIR
                        BASE16_DIR PUBLIC_BASE16_DIR
                        [BASE16_TARBALL [CONVERTED_DIR]]

PUBLIC_BASE16_DIR holds third-party schemes in the public YAML layout
(name, author, variant, a nested palette); they are converted like the npm
ones.
"""
import os
import re
import struct
import sys
import tarfile
import zlib

from c_blob import Blob

# Keys claimed by two definitions, and which one wins.
ALIAS_OVERRIDES = {"hcl": "terraform", "v": "verilog"}
# Names handed to the dedicated lexer; no definition file exists for them.
EXTRA_ALIASES = {"cr": "crystal", "crystal": "crystal"}


def gzip_member(data: bytes) -> bytes:
    comp = zlib.compressobj(9, zlib.DEFLATED, -15)
    body = comp.compress(data) + comp.flush()
    header = b"\x1f\x8b\x08\x00" + struct.pack("<I", 0) + b"\x02\xff"
    trailer = struct.pack("<II", zlib.crc32(data) & 0xFFFFFFFF, len(data) & 0xFFFFFFFF)
    return header + body + trailer


def lexer_keys(text: str):
    """The config's name and aliases, lower-cased, exactly as written."""
    m = re.search(r"<config\b[^>]*>(.*?)</config>", text, re.S)
    if not m:
        return []
    config = m.group(1)
    keys = []
    name = re.search(r"<name>(.*?)</name>", config, re.S)
    if name:
        keys.append(name.group(1))
    keys += re.findall(r"<alias>(.*?)</alias>", config, re.S)
    return [k.lower() for k in keys]


def parse_simple_yaml(text: str) -> dict:
    """The flat `key: "value"` files of the scheme package."""
    out = {}
    for line in text.splitlines():
        line = line.strip()
        if not line or line.startswith("#") or ":" not in line:
            continue
        key, _, value = line.partition(":")
        value = value.strip()
        if value.startswith('"'):
            end = value.find('"', 1)
            value = value[1:end if end > 0 else None]
        else:
            value = value.split("#", 1)[0].strip()
        out[key.strip()] = value
    return out


def lightness(hex6: str) -> float:
    r, g, b = (int(hex6[i:i + 2], 16) / 255 for i in (0, 2, 4))
    return (max(r, g, b) + min(r, g, b)) / 2


def yaml_quote(s: str) -> str:
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


def convert_scheme(slug: str, text: str) -> bytes:
    src = parse_simple_yaml(text)
    # The npm package calls the display name `scheme`, the public set `name`.
    display = src.get("scheme") or src.get("name") or slug
    palette = []
    for i in range(16):
        key = "base%02X" % i
        value = src[key].lstrip("#")
        if not re.fullmatch(r"[0-9A-Fa-f]{6}", value):
            raise ValueError(f"{slug}: bad colour {key}: {value!r}")
        palette.append((key, value))
    variant = src.get("variant")
    if variant not in ("dark", "light"):
        variant = "dark" if lightness(palette[0][1]) < 0.5 else "light"
    author = src.get("author", "")
    description = display + " (" + variant + ")" + (", by " + author if author else "")
    out = [
        "system: \"base16\"",
        "name: " + yaml_quote(display),
        "author: " + yaml_quote(src.get("author", "")),
        "variant: \"" + variant + "\"",
        "slug: " + yaml_quote(slug),
        "description: " + yaml_quote(description),
        "palette:",
    ]
    out += [f'  {k}: "#{v}"' for k, v in palette]
    return ("\n".join(out) + "\n").encode()


def plain_palette(data: bytes):
    """base00 to base0F of a scheme file, three bytes each, where the file
    lists them plainly under "palette:" (as `  base05: "#d8d8d8"`, the "#"
    optional, a comment after it allowed); None for any other file, which
    the programs read whole."""
    text = data.decode("utf-8", "replace")
    lines = text.splitlines()
    if "palette:" not in lines:
        return None
    found = {}
    for line in lines[lines.index("palette:") + 1:]:
        m = re.fullmatch(r'  (base0[0-9A-F]): "#?([0-9A-Fa-f]{6})"(?:[ \t]+#.*)?', line)
        if not m:
            break
        if m.group(1) in found:
            return None
        found[m.group(1)] = bytes.fromhex(m.group(2))
    if len(found) != 16:
        return None
    return b"".join(found["base%02X" % i] for i in range(16))


def read_dir(directory, suffixes, extra=()):
    files = []
    if os.path.isdir(directory):
        for name in sorted(os.listdir(directory)):
            path = os.path.join(directory, name)
            if os.path.isfile(path) and (name.endswith(suffixes) or name in extra):
                with open(path, "rb") as f:
                    files.append(("/" + name, f.read()))
    return files


def public_schemes(directory):
    out = []
    if os.path.isdir(directory):
        for name in sorted(os.listdir(directory)):
            m = re.fullmatch(r"([a-z0-9-]+)\.yaml", name)
            if not m:
                continue
            with open(os.path.join(directory, name), encoding="utf-8") as f:
                out.append(("/" + name, convert_scheme(m.group(1), f.read())))
    return out


def npm_schemes(tarball, converted_dir):
    out = []
    if not tarball or not os.path.isfile(tarball):
        return out
    with tarfile.open(tarball, "r:gz") as tar:
        for member in sorted(tar.getmembers(), key=lambda m: m.name):
            m = re.fullmatch(r"package/db/schemes/([a-z0-9-]+)\.yml", member.name)
            if not m or not member.isfile():
                continue
            slug = m.group(1)
            data = convert_scheme(slug, tar.extractfile(member).read().decode("utf-8"))
            out.append(("/" + slug + ".yaml", data))
    if converted_dir:
        os.makedirs(converted_dir, exist_ok=True)
        for path, data in out:
            with open(os.path.join(converted_dir, path[1:]), "wb") as f:
                f.write(data)
    return out


def main(argv):
    if len(argv) < 6:
        sys.exit(__doc__)
    if len(argv) < 7:
        sys.exit(__doc__)
    out_data, out_aliases, lexer_dir, theme_dir, base16_dir, public_dir = argv[1:7]
    tarball = argv[7] if len(argv) > 7 else ""
    converted = argv[8] if len(argv) > 8 else ""

    lexers = read_dir(lexer_dir, (".xml",), ("LICENSE", "heuristics.yml"))
    themes = read_dir(theme_dir, (".xml",), ("LICENSE",))
    base16 = read_dir(base16_dir, (".yaml",), ("README.md",))
    # Our own schemes win over converted ones of the same slug, and the
    # public set over the npm package.
    have = {p for p, _ in base16}
    for path, data in public_schemes(public_dir) + npm_schemes(tarball, converted):
        if path not in have:
            have.add(path)
            base16.append((path, data))
    base16.sort()

    sets = [
        ("Lorimel::LexerFiles", "lexer_files", lexer_dir, lexers),
        ("Palvet::DataFiles", "base16_files", base16_dir, base16),
        ("Lorimel::ThemeFiles", "theme_files", theme_dir, themes),
    ]
    out = ["// Generated by scripts/gen/lorimel_embed.py; do not edit.",
           "#include <cstddef>", "#include <cstdint>", "",
           '#include "lorimel/embed_data.hpp"', "",
           "namespace EmbedStore::Generated {"]
    for cls, ident, directory, files in sets:
        blob = Blob()
        entries = []
        for path, data in files:
            raw_path, member = path.encode("utf-8"), gzip_member(data)
            entries.append((blob.add(raw_path), len(raw_path), len(data), blob.add(member), len(member)))
        out.append(f"const char {ident}_bytes[] =\n{blob.literal()};")
        out.append(f"const Entry {ident}[] = {{")
        out += ["    {%d, %d, %d, %d, %d}," % e for e in entries]
        if not files:
            out.append("    {0, 0, 0, 0, 0},")
        out.append("};")
        out.append(f"const std::size_t {ident}_count = {len(files)};")
        out.append(f'const char {ident}_dir[] = "{os.path.basename(directory.rstrip("/"))}";')
    # The colours of each scheme whose file is laid out plainly, so that a
    # program taking a scheme as a code theme need not decompress and read
    # its file.
    blob = Blob()
    rows = []
    # (Sorted by the names the programs look up: "a" before "a-b", which
    # the file names have the other way round.)
    for path, data in sorted(base16, key=lambda f: f[0][1:-len(".yaml")].encode("utf-8")):
        colours = plain_palette(data)
        if colours is None:
            continue
        raw_name = path[1:-len(".yaml")].encode("utf-8")
        rows.append("    {%d, %d, %d}," % (blob.add(raw_name), len(raw_name), blob.add(colours)))
    out.append(f"const char base16_palettes_bytes[] =\n{blob.literal()};")
    out.append("const PaletteEntry base16_palettes[] = {")
    out += rows or ["    {0, 0, 0},"]
    out.append("};")
    out.append(f"const std::size_t base16_palettes_count = {len(rows)};")
    out.append("}  // namespace EmbedStore::Generated")
    write_if_changed(out_data, "\n".join(out) + "\n")

    aliases = {}
    for path, data in lexers:
        if not path.endswith(".xml"):
            continue
        base = path[1:-4]
        for key in lexer_keys(data.decode("utf-8")):
            if key in aliases and aliases[key] != base:
                if key not in ALIAS_OVERRIDES:
                    sys.exit(f"lorimel_embed: alias {key!r} claimed by {aliases[key]} and {base}")
                continue
            aliases[key] = base
    for key, base in ALIAS_OVERRIDES.items():
        if key in aliases:
            aliases[key] = base
    aliases.update(EXTRA_ALIASES)
    blob = Blob()
    rows = []
    for key in sorted(aliases, key=lambda k: k.encode()):
        raw_key, raw_file = key.encode("utf-8"), aliases[key].encode("utf-8")
        rows.append(f"    {{{blob.add(raw_key)}, {len(raw_key)}, {blob.add(raw_file)}, {len(raw_file)}}},")
    lines = ["// Generated by scripts/gen/lorimel_embed.py; do not edit.",
             '#include "lorimel/embed_data.hpp"', "",
             "namespace EmbedStore::Generated {",
             f"const char lexer_aliases_bytes[] =\n{blob.literal()};",
             "const AliasEntry lexer_aliases[] = {"] + (rows or ["    {0, 0, 0, 0},"])
    lines.append("};")
    lines.append(f"const std::size_t lexer_aliases_count = {len(aliases)};")
    lines.append("}  // namespace EmbedStore::Generated")
    write_if_changed(out_aliases, "\n".join(lines) + "\n")


def write_if_changed(path, text):
    try:
        with open(path) as f:
            if f.read() == text:
                return
    except OSError:
        pass
    with open(path, "w") as f:
        f.write(text)


if __name__ == "__main__":
    main(sys.argv)
