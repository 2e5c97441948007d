#pragma once
// The lexer definitions in compact form, written from the XML files by
// scripts/gen/lorimel_compact.py at build time (the format is described
// there). A definition without one is read from its XML.
#include <cstddef>

namespace Lorimel::CompactData {

struct Entry {
    const char* name;  // definition file name without "/" and ".xml"
    const char* data;
    std::size_t length;
};

// In ascending byte order of `name`.
extern const Entry definitions[];
extern const std::size_t definitions_count;

}  // namespace Lorimel::CompactData
