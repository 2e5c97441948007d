#pragma once
// TrueType and OpenType font files: the table directory, big-endian fields,
// and the components of composite glyphs, shared by everything that reads a
// font (the PDF engine's registry, loader and subsets, the math layout).
// Font bytes are untrusted: every offset and length is checked against the
// bytes at hand, and a table that lies outside them reads as absent.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Util::TrueType {

using Bytes = std::span<const unsigned char>;

inline uint16_t be16(const unsigned char* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t be32(const unsigned char* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
// The field at `at`, or none when it is not all inside `b`.
std::optional<uint16_t> u16(Bytes b, uint64_t at);
std::optional<uint32_t> u32(Bytes b, uint64_t at);

void append16(std::vector<unsigned char>& out, uint32_t v);
void append32(std::vector<unsigned char>& out, uint32_t v);
void put16(unsigned char* p, uint32_t v);
void put32(unsigned char* p, uint32_t v);

// The checksum of a table (or of a whole file): its big-endian 32-bit words
// summed, the last one padded with zeros.
uint32_t checksum(Bytes data);

// Bytes a directory of `tables` entries takes, header included.
constexpr std::size_t directory_size(uint32_t tables) { return 12 + std::size_t(tables) * 16; }

struct TableEntry {
    std::array<char, 4> tag{};
    uint32_t checksum = 0;
    uint32_t offset = 0;
    uint32_t length = 0;
};

// The table directory at the start of a font file.
struct Directory {
    uint32_t version = 0;  // 0x00010000 or "true" for TrueType outlines, "OTTO" for CFF
    std::vector<TableEntry> entries;

    // Reads the header and the table records from `head` (the start of the
    // file, at least directory_size(number of tables) bytes); none when
    // they are not all there. The tables themselves need not be in `head`.
    static std::optional<Directory> read(Bytes head);

    bool truetype_outlines() const { return version == 0x00010000u || version == 0x74727565u; }
    const TableEntry* find(std::string_view tag) const;
    // The table's bytes within `font` (the whole file); empty when the font
    // has no such table or it does not lie inside `font`.
    Bytes table(Bytes font, std::string_view tag) const;
    // Whether every table lies inside `font`.
    bool inside(Bytes font) const;
};

// The bytes the contents of a table take by its own fields: the fixed size
// of its version ("head", "hhea", "maxp", "OS/2"), the furthest string of a
// "name" table, the furthest subtable of a "cmap". None for another tag, a
// version that does not exist, or fields that `table` (the table's bytes as
// the directory gives them) does not hold. Bytes past that size are unused:
// no reader looks at them.
std::optional<uint64_t> content_size(std::string_view tag, Bytes table);

// Where each component's glyph index stands in the data of a composite
// glyph ("glyf" entry); empty for a simple glyph. A component cut off by
// the end of the data ends the list.
std::vector<std::size_t> component_fields(Bytes glyph);

// A font file from (tag, table) pairs in the order given (tags sorted, as
// the format asks, are the caller's), with the version, the search fields,
// table checksums, 4-byte alignment and the "head" checksum adjustment.
std::vector<unsigned char> build_font(uint32_t version,
                                      const std::vector<std::pair<std::string, std::vector<unsigned char>>>& tables);

}  // namespace Util::TrueType
