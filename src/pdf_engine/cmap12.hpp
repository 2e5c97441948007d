#pragma once
// TrueType cmap reading for code points above U+FFFF: the choice among a
// font's cmap subtables and the groups of a format 12 (full repertoire)
// subtable, read from the bytes of the "cmap" table. Fonts are untrusted
// input: every offset and count is checked against the table's size.
#include <cstdint>
#include <vector>

namespace PdfEngine::Cmap {

struct Group {
    uint32_t start = 0;
    uint32_t end = 0;
    uint32_t glyph = 0;
};

// Offsets (from the start of the cmap table) of the subtables the engine
// uses; 0 means none of that kind (a subtable never starts at 0).
struct Subtables {
    uint32_t windows_bmp = 0;      // platform 3, encoding 1, format 4: the first
    uint32_t full_repertoire = 0;  // format 12, (3,10) or (0,4): the first
    uint32_t byte_encoding = 0;    // platform 1, encoding 0, format 0: the last
    uint32_t unicode_bmp = 0;      // platform 0, encoding 1 or 3, format 4, before any (3,1): the last
    bool has_bmp() const { return windows_bmp || unicode_bmp || byte_encoding; }
};

struct Table {
    int status = 0;  // 0, or the PDF library's error code
    Subtables subtables;
    std::vector<Group> groups;
    // The font maps nothing through a BMP subtable: the groups serve every lookup.
    bool groups_for_bmp = false;
};

// Reads the subtable directory and the format 12 groups. A group count that
// the table cannot hold is refused before anything is allocated (no groups).
Table read_table(const std::vector<unsigned char>& cmap);

// Binary search of the groups (sorted by start code, as the format requires).
uint16_t find_glyph(const std::vector<Group>& groups, uint32_t code);

}  // namespace PdfEngine::Cmap
