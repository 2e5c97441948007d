// cmap tables of untrusted fonts: the subtable choice and the format 12
// group reader must neither crash nor allocate what a count claims.
#include <pdf_engine/cmap12.hpp>

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<unsigned char> bytes(data, data + size);
    const PdfEngine::Cmap::Table table = PdfEngine::Cmap::read_table(bytes);
    if (table.status == 0) {
        for (uint32_t code : {0x41u, 0xFFFFu, 0x1F600u, 0x10FFFFu, 0xFFFFFFFFu})
            PdfEngine::Cmap::find_glyph(table.groups, code);
    }
    return 0;
}
