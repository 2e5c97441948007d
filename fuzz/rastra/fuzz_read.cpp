// libFuzzer target: Rastra::read on arbitrary bytes must either return an
// image or throw a std::exception, never crash, hang or exhaust memory. A
// decoded image must also survive a PNG round trip unchanged.
#include <cstdint>
#include <cstdlib>

#include <rastra/png/png.hpp>
#include <rastra/rastra.hpp>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::unique_ptr<Rastra::Image> img;
    try {
        img = Rastra::read_bytes(std::span<const uint8_t>(data, size));
    } catch (const std::exception&) {
        return 0;
    }
    auto b = img->bounds();
    // PNG cannot hold an empty image (the writer refuses it); large ones only
    // slow the fuzzer down.
    if (b.width() == 0 || b.height() == 0) return 0;
    if (int64_t(b.width()) * b.height() > (1 << 20)) return 0;
    auto pixels = Rastra::to_nrgba8_bytes(*img);
    Rastra::MemoryOutput out;
    Rastra::PNG::write(out, *img);
    auto back = Rastra::read_bytes(out.data);
    if (Rastra::to_nrgba8_bytes(*back) != pixels) std::abort();
    return 0;
}
