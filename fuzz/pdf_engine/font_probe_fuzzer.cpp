// Font files are untrusted input: probing and coverage reading of arbitrary
// bytes must neither crash nor allocate what a table length claims.
#include <pdf_engine/font_registry.hpp>

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/font_probe_fuzzer." + std::to_string(getpid()) + ".ttf";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
    PdfEngine::FontFile record;
    PdfEngine::probe_font_file(path, record);
    PdfEngine::Coverage cov = PdfEngine::read_coverage(path);
    cov.contains(0x41);
    cov.contains(0x1F600);
    return 0;
}
