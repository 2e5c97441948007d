#pragma once
// TrueType cmap reading for code points above U+FFFF: the choice among a
// font's cmap subtables and the groups of a format 12 (full repertoire)
// subtable, read from the bytes of the "cmap" table. Fonts are untrusted
// input: every offset and count is checked against the table's size.
#include <util/truetype.hpp>

#include <cstdint>
#include <optional>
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

// A run of codes whose glyphs are code + delta (modulo 65536).
struct Segment {
    uint16_t start = 0;
    uint16_t end = 0;
    uint16_t delta = 0;
};

// A format 4 subtable of the segments (sorted, apart, below 0xFFFF), with
// the closing segment added.
std::vector<unsigned char> format4(const std::vector<Segment>& segments);

// A cmap table of one format 4 subtable (3, 1) that maps nothing.
std::vector<unsigned char> empty_table();

// The PDF library reads a BMP mapping only from a (3, 1) format 4 subtable
// (or a byte encoding) and refuses any other font. For a cmap without a
// (3, 1) format 4 subtable: the same table as the library reads it, the
// mapping chosen for BMP lookups (a Unicode BMP subtable, a byte encoding
// or the BMP part of the format 12 groups; none maps nothing) under
// (3, 1), and the format 12 subtable under (3, 10). None when the table
// needs no change or is refused (the font then fails to load as before).
std::optional<std::vector<unsigned char>> library_table(const std::vector<unsigned char>& cmap);

// The font file with its cmap made one the library reads (library_table);
// none when it needs no change or cannot be read whole.
std::optional<std::vector<unsigned char>> with_library_table(Util::TrueType::Bytes font);

}  // namespace PdfEngine::Cmap
