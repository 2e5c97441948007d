// libFuzzer target for the JPEG reader: any bytes must decode or throw a
// std::exception, never crash, hang, overflow or exhaust memory. A decoded
// image must have the frame's size and a full pixel buffer. The memory
// limit is lowered so that huge frames are refused quickly instead of
// being decoded from padding bits.
#include <cstdint>
#include <cstdlib>

#include <rastra/jpeg/reader.hpp>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Rastra::DecompressionGuard::Config config;
    config.max_decompressed_bytes = 1 << 25;
    auto in = Rastra::MemoryInput::view(std::span<const uint8_t>(data, size));
    std::unique_ptr<Rastra::Image> img;
    try {
        Rastra::JPEG::Reader reader(in, config);
        img = reader.decode();
    } catch (const std::exception&) {
        return 0;
    }
    auto* pb = dynamic_cast<const Rastra::PixelBuffer*>(img.get());
    if (!pb || img->width() < 1 || img->height() < 1) std::abort();
    size_t want = size_t(img->width()) * size_t(img->height()) * size_t(pb->bytes_per_pixel());
    if (pb->pix.size() != want) std::abort();
    return 0;
}
