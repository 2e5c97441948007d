#pragma once
// Font files known to the engine: the fonts the host registers and those of
// the system's font directories, with family, weight, style and the set of
// code points each one maps to a glyph. Font files are untrusted input: every
// read is bounded by the file's size.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace PdfEngine {

// Sorted inclusive code point ranges.
struct Coverage {
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    bool contains(uint32_t cp) const;
    // How many code points of [lo, hi] are covered.
    uint32_t count_in(uint32_t lo, uint32_t hi) const;
};

struct FontFile {
    std::string path;
    std::string family;  // lower-cased
    int32_t weight = 400;
    bool italic = false;
    std::shared_ptr<Coverage> coverage;  // built on the first query
    // The PDF library failed to load it once: the other faces of its family
    // (an installed one of the same name) serve in its place.
    bool unloadable = false;

    bool covers(uint32_t cp);
    // Builds the coverage if needed and returns it.
    const std::shared_ptr<Coverage>& ensure_coverage();
};

// Reads the name and OS/2 tables; true when a family name was found.
bool probe_font_file(const std::string& path, FontFile& record);

// Reads the cmap of a file. A cmap that cannot be read covers nothing.
Coverage read_coverage(const std::string& path);

// What makes a probed font file unfit to register or to take from a font
// directory ("its cmap table runs past the end of the file", ...), or none:
// a table that the file does not hold; one of the tables registration and
// loading read (head, hhea, maxp, OS/2, name, cmap) that is shorter than its
// own contents or whose bytes past them reach into another table (unused
// bytes after the contents are accepted however many); or a font that cannot
// draw: glyph outlines missing, empty, all blank or out of reach of their
// offsets, offsets out of order or leading into the middle of glyphs, or no
// character map that maps anything.
std::optional<std::string> font_damage(const std::string& path);

// What keeps the glyph records of a font from drawing, as font_damage tells
// it ("its glyf table holds no outlines", ...), or none; `font` is the whole
// file. Every record is read. The system scan leaves this to a font's first
// use, where its bytes are in memory (shared_font_file).
std::optional<std::string> glyph_records_damage(std::span<const unsigned char> font);

std::vector<FontFile>& registered_fonts();
std::vector<FontFile>& system_fonts();
const std::string& emoji_font_path();

// Walks the system font directories once per process.
void scan_system_fonts();
void scan_font_directory(const std::string& dir);

// Registry operations behind the C exports; they may throw.
int register_font(const char* path, char* err, int err_len);
int set_emoji_font(const char* path, char* err, int err_len);

}  // namespace PdfEngine
