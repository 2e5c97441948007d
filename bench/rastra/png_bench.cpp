// PNG decode and encode of a 4000 x 3000 photo-like image. The image is the
// file named by RASTRA_BENCH_PNG when set (bench/rastra/png_vs_pillow.sh sets
// it, to compare with Pillow on the same file), else one synthesised here:
// smooth colour gradients with a little noise, which compresses like a photo.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>

#include <rastra/png/png.hpp>
#include <rastra/rastra.hpp>

namespace {

std::vector<uint8_t> synthetic_png() {
    Rastra::RGBA img(0, 0, 4000, 3000);
    uint32_t seed = 12345;
    for (int32_t y = 0; y < 3000; ++y) {
        uint8_t* row = img.row(y);
        for (int32_t x = 0; x < 4000; ++x, row += 4) {
            seed = seed * 1664525u + 1013904223u;
            int noise = int(seed >> 28) - 8;
            double fx = x / 4000.0, fy = y / 3000.0;
            auto ch = [&](double v) { return uint8_t(std::clamp(int(v * 255) + noise, 0, 255)); };
            row[0] = ch(0.5 + 0.4 * std::sin(fx * 6.0 + fy * 2.0));
            row[1] = ch(0.5 + 0.4 * std::cos(fy * 5.0 - fx));
            row[2] = ch(0.3 + 0.3 * fx * fy + 0.2 * std::sin((fx + fy) * 9.0));
            row[3] = 255;
        }
    }
    Rastra::MemoryOutput out;
    Rastra::PNG::write(out, img);
    return out.data;
}

const std::vector<uint8_t>& png_bytes() {
    static const std::vector<uint8_t> bytes = [] {
        const char* path = std::getenv("RASTRA_BENCH_PNG");
        return path && *path ? Rastra::read_file_bytes(path) : synthetic_png();
    }();
    return bytes;
}

void BM_PngDecode(benchmark::State& state) {
    const auto& bytes = png_bytes();
    for (auto _ : state) {
        auto img = Rastra::read_bytes(bytes);
        benchmark::DoNotOptimize(img);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_PngDecode)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_PngEncode(benchmark::State& state) {
    auto img = Rastra::read_bytes(png_bytes());
    for (auto _ : state) {
        Rastra::MemoryOutput out;
        out.data.reserve(png_bytes().size() * 2);
        Rastra::PNG::write(out, *img);
        benchmark::DoNotOptimize(out.data);
    }
}
BENCHMARK(BM_PngEncode)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
