// Encoding speed of the image writers. The JPEG case encodes a 12-megapixel
// (4000 x 3000) photo-like image at quality 90; jpeg_vs_cjpeg.sh runs it
// next to the system's reference encoder on the same pixels. The lossless
// writers encode a 2-megapixel crop of the same picture.
//
//   rastra_writers_bench --dump-ppm FILE   writes the 12-megapixel picture
//                                          as a binary PPM and exits.
//   rastra_writers_bench --dump-bmp FILE   the same as a 24-bit BMP, an
//                                          input both encoders read.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include <rastra/gif/writer.hpp>
#include <rastra/jpeg/writer.hpp>
#include <rastra/rastra.hpp>
#include <rastra/tiff/writer.hpp>
#include <rastra/webp/encoder.hpp>

namespace {

// The gradient terms divide by 4000 and 3000 whatever w and h are. The 1600 x 1250 crop therefore
// has the smooth content of the big picture's top-left corner. The noise stream restarts at seed
// 12345 and advances once per pixel in row order, so with a different width the noise lands on
// different pixels.
Rastra::RGBA make_photo(int32_t w, int32_t h) {
    Rastra::RGBA img(0, 0, w, h);
    uint32_t seed = 12345;
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* row = img.row(y);
        for (int32_t x = 0; x < w; ++x, row += 4) {
            seed = seed * 1664525u + 1013904223u;
            // seed >> 29 is 0..7, so noise is -4..3 levels.
            const int noise = int(seed >> 29) - 4;
            const double fx = x / 4000.0, fy = y / 3000.0;
            // Values are clamped to 0..255. For example, v = 1.2 gives 306, which becomes 255.
            auto ch = [&](double v) { return uint8_t(std::clamp(int(v * 255) + noise, 0, 255)); };
            row[0] = ch(0.5 + 0.4 * std::sin(fx * 6.0 + fy * 2.0) + 0.05 * std::sin(x * 0.3));
            row[1] = ch(0.5 + 0.4 * std::cos(fy * 5.0 - fx) + 0.05 * std::cos(y * 0.2));
            row[2] = ch(0.3 + 0.3 * fx * fy + 0.2 * std::sin((fx + fy) * 9.0));
            row[3] = 255;
        }
    }
    return img;
}

// The picture is built on first use and kept: 4000 * 3000 * 4 = 48,000,000 bytes of RGBA. The
// benchmark and both dump modes share it.
const Rastra::RGBA& photo() {
    static const Rastra::RGBA img = make_photo(4000, 3000);
    return img;
}

const Rastra::RGBA& crop() {
    // 1600 * 1250 = 2,000,000 pixels, the "2MP" of the lossless benchmark names.
    static const Rastra::RGBA img = make_photo(1600, 1250);
    return img;
}

void BM_JpegEncode12MP(benchmark::State& state) {
    const auto& img = photo();
    size_t bytes = 0;
    for (auto _ : state) {
        // Each iteration gets a fresh buffer, so output never accumulates across runs. The 8 MiB
        // reservation is meant to keep buffer growth out of the encode.
        Rastra::MemoryOutput out;
        out.data.reserve(8 << 20);
        Rastra::JPEG::Writer(out, img, 90).write();
        // Only the last iteration's size survives, and it is reported as output_KiB.
        bytes = out.data.size();
        benchmark::DoNotOptimize(out.data);
    }
    state.counters["output_KiB"] = double(bytes) / 1024;
}
BENCHMARK(BM_JpegEncode12MP)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Each encoder is passed in as a lambda that takes an OutputStream and an Image. The MemoryOutput
// and RGBA given here bind to those parameters.
template <class F>
void encode_crop(benchmark::State& state, F&& encode) {
    const auto& img = crop();
    size_t bytes = 0;
    for (auto _ : state) {
        Rastra::MemoryOutput out;
        encode(out, img);
        bytes = out.data.size();
        benchmark::DoNotOptimize(out.data);
    }
    state.counters["output_KiB"] = double(bytes) / 1024;
}

void BM_GifEncode2MP(benchmark::State& state) {
    encode_crop(state, [](Rastra::OutputStream& o, const Rastra::Image& i) { Rastra::GIF::Writer(o, i).write(); });
}
BENCHMARK(BM_GifEncode2MP)->Unit(benchmark::kMillisecond);

void BM_TiffLzwEncode2MP(benchmark::State& state) {
    encode_crop(state, [](Rastra::OutputStream& o, const Rastra::Image& i) {
        Rastra::TIFF::Writer(o, i, Rastra::TIFF::Compression::LZW).write();
    });
}
BENCHMARK(BM_TiffLzwEncode2MP)->Unit(benchmark::kMillisecond);

void BM_WebpEncode2MP(benchmark::State& state) {
    encode_crop(state, [](Rastra::OutputStream& o, const Rastra::Image& i) { Rastra::WEBP::encode(o, i); });
}
BENCHMARK(BM_WebpEncode2MP)->Unit(benchmark::kMillisecond);

// Drops alpha by copying the first 3 of every 4 bytes per pixel. The return value is the process
// exit status; fclose is checked because buffered write errors can surface there.
int dump_ppm(const char* path) {
    const auto& img = photo();
    FILE* f = std::fopen(path, "wb");
    if (!f) return 1;
    std::fprintf(f, "P6\n4000 3000\n255\n");
    std::vector<uint8_t> row(4000 * 3);
    for (int32_t y = 0; y < 3000; ++y) {
        const uint8_t* src = img.row(y);
        for (int32_t x = 0; x < 4000; ++x) std::memcpy(&row[size_t(x) * 3], src + 4 * x, 3);
        std::fwrite(row.data(), 1, row.size(), f);
    }
    return std::fclose(f) == 0 ? 0 : 1;
}

// 24-bit BMP, rows bottom-up in BGR order (4000 * 3 bytes: no padding).
int dump_bmp(const char* path) {
    const auto& img = photo();
    FILE* f = std::fopen(path, "wb");
    if (!f) return 1;
    // kRow is 12,000 bytes, a multiple of 4, so BMP rows need no padding. kData is 36,000,000
    // bytes, and the header is the 14-byte file header plus the 40-byte info header.
    constexpr uint32_t kRow = 4000 * 3, kData = kRow * 3000, kHeader = 14 + 40;
    // The rest of the header is zero, which leaves compression as none and the palette fields
    // empty.
    uint8_t h[kHeader] = {'B', 'M'};
    auto le32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) h[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    // The offsets are: 2 holds the file size (36,000,054), 10 the pixel data offset (54), 14 the
    // info header size, 18 the width and 22 the height. A positive height means rows are stored
    // bottom-up.
    le32(2, kHeader + kData);
    le32(10, kHeader);
    le32(14, 40);
    le32(18, 4000);
    le32(22, 3000);
    h[26] = 1;   // planes
    h[28] = 24;  // bits per pixel
    le32(34, kData);
    std::fwrite(h, 1, sizeof h, f);
    std::vector<uint8_t> row(kRow);
    for (int32_t y = 2999; y >= 0; --y) {
        const uint8_t* src = img.row(y);
        for (int32_t x = 0; x < 4000; ++x) {
            // Swaps R and B, because BMP stores BGR.
            row[size_t(x) * 3] = src[4 * x + 2];
            row[size_t(x) * 3 + 1] = src[4 * x + 1];
            row[size_t(x) * 3 + 2] = src[4 * x];
        }
        std::fwrite(row.data(), 1, row.size(), f);
    }
    return std::fclose(f) == 0 ? 0 : 1;
}

}  // namespace

// The dump options are checked before benchmark::Initialize, so benchmark flag parsing never sees
// them; each needs exactly one file argument.
int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--dump-ppm") == 0) return dump_ppm(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "--dump-bmp") == 0) return dump_bmp(argv[2]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
