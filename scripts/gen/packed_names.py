"""The C++ form of a constant table of names and their texts (Sorrel::PackedNames).

The table is one string of bytes (each name followed by its text) and, per
entry, where its name starts and the sizes of both: no pointers, so the
loader has nothing to rewrite in it when a program starts.
"""


_PLAIN = set(b"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-_")


def _c_bytes(data: bytes) -> str:
    # Letters and digits as they are (each piece is a literal of its own, so
    # none follows a hexadecimal escape it could extend).
    if all(b in _PLAIN for b in data):
        return data.decode("ascii")
    return "".join("\\x%02x" % b for b in data)


def packed_names(prefix: str, entries) -> list:
    """Lines defining k{prefix}Count, k{prefix}Bytes and k{prefix}Entries for
    (name, text bytes) pairs, which must be sorted by name, bytewise (names
    given as str are written in UTF-8)."""
    names = [name if isinstance(name, bytes) else name.encode("utf-8") for name, _ in entries]
    if names != sorted(names) or len(set(names)) != len(names):
        raise ValueError(f"{prefix}: names must be sorted and distinct")
    lines = [f"inline constexpr std::size_t k{prefix}Count = {len(entries)};",
             f"inline constexpr char k{prefix}Bytes[] ="]
    places = []
    at = 0
    for (name, text), raw in zip(entries, names):
        if len(raw) > 255 or len(text) > 255:
            raise ValueError(f"{prefix}: {name!r} or its text is longer than 255 bytes")
        lines.append(f'    "{_c_bytes(raw)}" "{_c_bytes(text)}"')
        places.append((at, len(raw), len(text)))
        at += len(raw) + len(text)
    if at >= 2 ** 32:
        raise ValueError(f"{prefix}: the table is too large")
    lines.append('    "";')
    lines.append(f"inline constexpr PackedName k{prefix}Entries[k{prefix}Count ? k{prefix}Count : 1] = {{")
    lines += [f"    {{{a}, {n}, {t}}}," for a, n, t in places] or ["    {0, 0, 0},"]
    lines.append("};")
    return lines
