// libFuzzer target for one image reader, chosen at compile time
// (RASTRA_FUZZ_FORMAT): the reader is called directly on arbitrary bytes,
// without format detection, and must either return an image or throw a
// std::exception, never crash, hang or exhaust memory. Every pixel of a
// decoded image is read back, so palette indices and buffer sizes that do
// not fit the image show up here too.
#include <cstdint>
#include <cstdlib>

#include <rastra/rastra.hpp>
#if defined(RASTRA_FUZZ_BMP_ROWS)
#include <rastra/bmp/reader.hpp>
#include <rastra/jpeg/writer.hpp>
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Rastra::MemoryInput in = Rastra::MemoryInput::view(std::span<const uint8_t>(data, size));
    std::unique_ptr<Rastra::Image> img;
    try {
        img = Rastra::RASTRA_FUZZ_FORMAT::decode(in);
    } catch (const std::exception&) {
        return 0;
    }
    auto b = img->bounds();
    if (int64_t(b.width()) * b.height() > (1 << 18)) return 0;
    try {
        auto pixels = Rastra::to_nrgba8_bytes(*img);
        if (pixels.size() != size_t(b.width()) * size_t(b.height()) * 4) std::abort();
    } catch (const std::exception&) {
        // Reading a pixel back must not fail: every reader makes its palette
        // cover the indices it stores.
        std::abort();
    }
#if defined(RASTRA_FUZZ_BMP_ROWS)
    // A 24-bit picture converted to JPEG from rows read strip by strip out
    // of the file gives the bytes of the decoded image converted.
    if (img->kind() == Rastra::Image::Kind::RGBA) {
        Rastra::MemoryOutput whole, strips;
        try {
            Rastra::JPEG::Writer(whole, *img).write();
        } catch (const std::exception&) {
            return 0;
        }
        try {
            Rastra::MemoryInput again = Rastra::MemoryInput::view(std::span<const uint8_t>(data, size));
            Rastra::BMP::Reader header(again);
            header.read_header();
            Rastra::BMP::Rows24 rows(again, header);
            Rastra::JPEG::Writer(strips, rows).write();
        } catch (const std::exception&) {
            std::abort();
        }
        if (strips.data != whole.data) std::abort();
    }
#endif
    return 0;
}
