// libFuzzer target: every writer (GIF, TIFF with each compression, JPEG at
// any quality, lossless WebP, PNG) on images of every kind built from
// arbitrary bytes must either write or throw a std::exception; never crash.
// Bytes: kind, width, height, palette size (two bytes), option byte, then
// the pixel bytes (repeated to fill the buffer).
#include <cstdint>
#include <cstdlib>
#include <memory>

#include <rastra/gif/writer.hpp>
#include <rastra/jpeg/writer.hpp>
#include <rastra/png/png.hpp>
#include <rastra/rastra.hpp>
#include <rastra/tiff/writer.hpp>
#include <rastra/webp/encoder.hpp>

namespace {

// Picks one of eleven image kinds from kind % 11. Case 9 gives a palette of `colors` entries whose
// bounds start at (3, -2), and the default case starts at (-5, 7), so writers also see origins
// away from zero. Palette channels wrap modulo 256: for i = 20 the colour is (140, 4, 20, 235).
std::unique_ptr<Rastra::Image> make(uint8_t kind, int32_t w, int32_t h, size_t colors) {
    using namespace Rastra;
    switch (kind % 11) {
        case 0:
            return std::make_unique<RGBA>(0, 0, w, h);
        case 1:
            return std::make_unique<NRGBA>(0, 0, w, h);
        case 2:
            return std::make_unique<RGBA64>(0, 0, w, h);
        case 3:
            return std::make_unique<NRGBA64>(0, 0, w, h);
        case 4:
            return std::make_unique<Gray>(0, 0, w, h);
        case 5:
            return std::make_unique<Gray16>(0, 0, w, h);
        case 6:
            return std::make_unique<Alpha>(0, 0, w, h);
        case 7:
            return std::make_unique<Alpha16>(0, 0, w, h);
        case 8:
            return std::make_unique<CMYK>(0, 0, w, h);
        case 9: {
            Color::Palette pal;
            for (size_t i = 0; i < colors; ++i) {
                pal.push_back(Color::NRGBA{uint8_t(i * 7), uint8_t(i * 13), uint8_t(i), uint8_t(255 - i)});
            }
            return std::make_unique<Paletted>(Rectangle(3, -2, 3 + w, -2 + h), pal);
        }
        default:
            return std::make_unique<NRGBA>(-5, 7, w - 5, h + 7);
    }
}

// Each writer runs under its own guard, so a std::exception from one still lets the next writer
// run. Anything else, including std::abort, is not caught here.
template <class F>
void guarded(F&& f) {
    try {
        f();
    } catch (const std::exception&) {}
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 6) return 0;
    // Sizes run from 0 to 40, so empty images reach every writer. Colors takes nine bits and
    // reduces them modulo 300: data[3] = 44 with data[4] odd gives 300, which becomes 0 colours.
    const int32_t w = data[1] % 41, h = data[2] % 41;
    const size_t colors = size_t(data[3] | (data[4] & 1) << 8) % 300;
    const uint8_t option = data[5];
    auto img = make(data[0], w, h, colors);
    // The size > 6 test keeps the modulo below from dividing by zero. The input tail is repeated
    // to fill the buffer.
    if (auto* pb = dynamic_cast<Rastra::PixelBuffer*>(img.get()); pb && size > 6) {
        for (size_t i = 0; i < pb->pix.size(); ++i) pb->pix[i] = data[6 + i % (size - 6)];
    }
    const Rastra::Image& image = *img;

    guarded([&] {
        Rastra::MemoryOutput out;
        std::optional<int32_t> transparent;
        // The transparent index is set only for odd options and falls in -63..191, so it can be
        // negative or past the palette.
        if (option & 1) transparent = int32_t(option) - 64;
        Rastra::GIF::Writer(out, image, transparent).write();
    });
    guarded([&] {
        Rastra::MemoryOutput out;
        Rastra::TIFF::Writer(out, image, Rastra::TIFF::Compression(option % 4)).write();
    });
    guarded([&] {
        Rastra::MemoryOutput out;
        // Quality runs from -20 to 235, well past the usual 1 to 100.
        Rastra::JPEG::Writer(out, image, int32_t(option) - 20).write();
        const auto& d = out.data;
        // Any JPEG that is written must end with the FF D9 end marker.
        if (d.size() < 4 || d[d.size() - 2] != 0xFF || d[d.size() - 1] != 0xD9) std::abort();
    });
    guarded([&] {
        Rastra::MemoryOutput out;
        Rastra::WEBP::encode(out, image);
    });
    guarded([&] {
        Rastra::MemoryOutput out;
        Rastra::PNG::write(out, image);
    });
    return 0;
}
