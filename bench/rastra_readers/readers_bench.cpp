// Decoding speed of the GIF, BMP, TIFF (LZW with predictor, Deflate) and
// lossless WebP readers on one 1200 x 900 photo-like picture, converted at
// start-up by the Debian tools the tests use (ImageMagick's convert, tiffcp,
// cwebp). A format whose tool is missing is reported as skipped.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include <unistd.h>

#include <rastra/png/png.hpp>
#include <rastra/rastra.hpp>

namespace {

namespace fs = std::filesystem;

// Holds the fixtures, built once by files(). The bytes map takes a fixture name ("gif", "bmp",
// "tif", "zip.tif", "webp") to that encoded file's contents. A name is present only when its
// command succeeded, and decode() reads an absent name as a missing tool.
struct Files {
    fs::path dir;
    std::map<std::string, std::vector<uint8_t>> bytes;

    Files() {
        // The folder name carries the process id, so two benchmark processes running at once write
        // to different folders.
        dir = fs::temp_directory_path() / ("rastra-readers-bench-" + std::to_string(getpid()));
        fs::create_directories(dir);
        Rastra::RGBA img(0, 0, 1200, 900);
        uint32_t seed = 7;
        // Noise comes from a linear congruential generator: seed >> 29 is 0..7, so noise is -4..3.
        // Alpha is always 255, so readers of formats written with -alpha off get back the same
        // pixels.
        for (int32_t y = 0; y < 900; ++y) {
            uint8_t* row = img.row(y);
            for (int32_t x = 0; x < 1200; ++x, row += 4) {
                seed = seed * 1664525u + 1013904223u;
                int noise = int(seed >> 29) - 4;
                double fx = x / 1200.0, fy = y / 900.0;
                auto ch = [&](double v) { return uint8_t(std::clamp(int(v * 255) + noise, 0, 255)); };
                row[0] = ch(0.5 + 0.4 * std::sin(fx * 6.0 + fy * 2.0));
                row[1] = ch(0.5 + 0.4 * std::cos(fy * 5.0 - fx));
                row[2] = ch(0.3 + 0.3 * fx * fy);
                row[3] = 255;
            }
        }
        std::string png = (dir / "src.png").string();
        // The PNG is the one source that every conversion command below reads.
        Rastra::PNG::write(png, img);
        auto make = [&](const std::string& name, const std::string& cmd) {
            std::string out = (dir / name).string();
            std::string full = cmd + " >/dev/null 2>&1";
            // Each loop repeats until no placeholder is left, so every occurrence is replaced. IN
            // is replaced first; "OUT.raw.tif" becomes the output path plus ".raw.tif".
            for (size_t at; (at = full.find("IN")) != std::string::npos;) full.replace(at, 2, png);
            for (size_t at; (at = full.find("OUT")) != std::string::npos;) full.replace(at, 3, out);
            // A fixture counts only if the command exits with 0 and its file exists; the tools'
            // own output is discarded by the redirection added above.
            if (std::system(full.c_str()) == 0 && fs::exists(out)) bytes[name] = Rastra::read_file_bytes(out);
        };
        make("gif", "/usr/bin/convert IN GIF:OUT");
        make("bmp", "/usr/bin/convert IN -alpha off BMP3:OUT");
        // This is a two-step command: an uncompressed TIFF first, then tiffcp recompresses it with
        // LZW and predictor 2. The intermediate .raw.tif file stays in dir until the destructor
        // removes it.
        make("tif", "/usr/bin/convert IN -alpha off -compress none OUT.raw.tif && tiffcp -c lzw:2 OUT.raw.tif OUT");
        make("zip.tif", "/usr/bin/convert IN -alpha off -compress zip OUT");
        make("webp", "cwebp -quiet -lossless IN -o OUT");
    }
    ~Files() { fs::remove_all(dir); }
};

const Files& files() {
    static const Files f;
    return f;
}

// A fixture whose tool is missing is reported as skipped and never times anything.
void decode(benchmark::State& state, const std::string& name) {
    auto it = files().bytes.find(name);
    if (it == files().bytes.end()) {
        state.SkipWithError("fixture tool missing");
        return;
    }
    for (auto _ : state) {
        auto img = Rastra::read_bytes(it->second);
        benchmark::DoNotOptimize(img);
    }
    // The byte count is the decoded RGBA size (1200 * 900 * 4 = 4,320,000 per iteration), not the
    // file size. Rates therefore compare formats on the same pixel work.
    state.SetBytesProcessed(int64_t(state.iterations()) * 1200 * 900 * 4);
}

BENCHMARK_CAPTURE(decode, gif, std::string("gif"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode, bmp24, std::string("bmp"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode, tiff_lzw_predictor, std::string("tif"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode, tiff_deflate, std::string("zip.tif"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode, webp_lossless, std::string("webp"))->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
