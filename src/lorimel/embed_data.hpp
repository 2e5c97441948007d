#pragma once
// The tables written by scripts/gen/lorimel_embed.py at build time.
#include <cstddef>
#include <cstdint>

namespace EmbedStore::Generated {

// Each set of files is one string of bytes (`<set>_bytes`) and, per file,
// where its pieces lie in it: offsets rather than pointers, so the tables
// have nothing for the loader to rewrite at start-up.
struct Entry {
    std::uint32_t path_at, path_size;  // "/" + file name
    std::int32_t size;                 // decompressed size
    std::uint32_t data_at, length;     // one gzip member
};

// A key and the file it names, in lexer_aliases_bytes.
struct AliasEntry {
    std::uint32_t key_at, key_size;    // lower-case lexer name or alias
    std::uint32_t file_at, file_size;  // definition file name without "/" and ".xml"
};

extern const char lexer_files_bytes[];
extern const Entry lexer_files[];
extern const std::size_t lexer_files_count;
extern const char lexer_files_dir[];
extern const char base16_files_bytes[];
extern const Entry base16_files[];
extern const std::size_t base16_files_count;
extern const char base16_files_dir[];
extern const char theme_files_bytes[];
extern const Entry theme_files[];
extern const std::size_t theme_files_count;
extern const char theme_files_dir[];

// The colours of a base16 scheme whose file lists them plainly, by its name
// (file name without "/" and ".yaml"), sorted by the names' bytes: 48 bytes
// in base16_palettes_bytes, red, green and blue of base00 to base0F.
struct PaletteEntry {
    std::uint32_t name_at, name_size;
    std::uint32_t colours_at;
};
extern const char base16_palettes_bytes[];
extern const PaletteEntry base16_palettes[];
extern const std::size_t base16_palettes_count;

extern const char lexer_aliases_bytes[];
extern const AliasEntry lexer_aliases[];
extern const std::size_t lexer_aliases_count;

}  // namespace EmbedStore::Generated
