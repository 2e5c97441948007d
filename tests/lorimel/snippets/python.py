#!/usr/bin/env python3
"""Inventory helpers."""
import json
from collections import defaultdict


@dataclass
class Item(Base):
    def __init__(self, name: str, count=0x1F):
        self.name = name  # the label
        self.ratio = 1.5e-3
        print(f"item {name!r}: {count}\n", 'it\'s', rb"raw")

    async def total(self) -> int:
        return sum(x for x in range(10) if x is not None and True)
