"""Bytes gathered into one C++ string literal, each piece found by its offset.

A generated table that holds offsets into one such literal instead of a
pointer per piece has nothing for the loader to rewrite when a program
starts: it stays in read-only memory, shared and untouched until read.
"""


def c_string(data: bytes) -> str:
    """A C++ string literal (split over lines) holding exactly `data`."""
    lines = []
    for i in range(0, len(data), 64):
        lines.append('"' + "".join("\\%03o" % b for b in data[i:i + 64]) + '"')
    return "\n".join(lines) if lines else '""'


class Blob:
    def __init__(self):
        self._parts = []
        self.size = 0

    def add(self, data: bytes) -> int:
        """Appends `data`; returns where it starts."""
        at = self.size
        self._parts.append(data)
        self.size += len(data)
        if self.size >= 2 ** 32:
            raise ValueError("a blob of 4 GiB or more")
        return at

    def literal(self) -> str:
        return c_string(b"".join(self._parts))
