#pragma once
// The tables written by scripts/gen/lorimel_embed.py at build time.
#include <cstddef>
#include <cstdint>

namespace EmbedStore::Generated {

struct Entry {
    const char* path;    // "/" + file name
    std::int32_t size;   // decompressed size
    const char* data;    // one gzip member
    std::size_t length;  // bytes of `data`
};

struct AliasEntry {
    const char* key;   // lower-case lexer name or alias
    const char* file;  // definition file name without "/" and ".xml"
};

extern const Entry lexer_files[];
extern const std::size_t lexer_files_count;
extern const char* const lexer_files_dir;
extern const Entry base16_files[];
extern const std::size_t base16_files_count;
extern const char* const base16_files_dir;
extern const Entry theme_files[];
extern const std::size_t theme_files_count;
extern const char* const theme_files_dir;

extern const AliasEntry lexer_aliases[];
extern const std::size_t lexer_aliases_count;

}  // namespace EmbedStore::Generated
