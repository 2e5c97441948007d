#pragma once
// The lexer definitions in compact form, written from the XML files by
// scripts/gen/lorimel_compact.py at build time (the format is described
// there). A definition without one is read from its XML.
#include <cstddef>
#include <cstdint>

namespace Lorimel::CompactData {

// Offsets into definitions_bytes rather than pointers, so the table has
// nothing for the loader to rewrite at start-up.
struct Entry {
    std::uint32_t name_at, name_size;  // definition file name without "/" and ".xml"
    std::uint32_t data_at, length;
};

// In ascending byte order of the names.
extern const char definitions_bytes[];
extern const Entry definitions[];
extern const std::size_t definitions_count;

}  // namespace Lorimel::CompactData
