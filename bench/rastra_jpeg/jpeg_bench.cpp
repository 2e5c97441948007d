// JPEG decoding of a 12-megapixel (4000 x 3000) photo-like image, baseline
// 4:2:0 and progressive, next to djpeg on the same files in the same run.
// The files are made here with cjpeg from a synthesised picture (gradients,
// edges, texture and noise, which codes like a camera photo), or the file
// named by RASTRA_BENCH_JPEG is used as the baseline one.
//
// Each Rastra benchmark reports `x_djpeg`: its best CPU time divided by
// djpeg's best CPU time on the same file (djpeg writes its PPM to /dev/null
// with replicating upsampling, as Rastra does; its time includes starting
// the process).
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <rastra/rastra.hpp>

namespace {

namespace fs = std::filesystem;

struct Files {
    fs::path dir;
    fs::path baseline, progressive;
    bool ok = false;
    Files() {
        std::string t = (fs::temp_directory_path() / "rastra-jpeg-bench-XXXXXX").string();
        if (!mkdtemp(t.data())) return;
        dir = t;
        fs::path ppm = dir / "photo.ppm";
        {
            std::ofstream out(ppm, std::ios::binary);
            const int w = 4000, h = 3000;
            out << "P6\n" << w << " " << h << "\n255\n";
            std::string row(size_t(w) * 3, '\0');
            uint32_t seed = 12345;
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    seed = seed * 1664525u + 1013904223u;
                    int noise = int(seed >> 28) - 8;
                    double fx = x / double(w), fy = y / double(h);
                    double tex = 0.08 * std::sin(x * 0.7) * std::cos(y * 0.5);
                    double edge = ((x / 250 + y / 250) % 2) ? 0.1 : -0.1;
                    auto ch = [&](double v) { return char(std::clamp(int(v * 255) + noise, 0, 255)); };
                    row[size_t(x) * 3] = ch(0.5 + 0.35 * std::sin(fx * 6.0 + fy * 2.0) + edge + tex);
                    row[size_t(x) * 3 + 1] = ch(0.5 + 0.35 * std::cos(fy * 5.0 - fx) + tex);
                    row[size_t(x) * 3 + 2] = ch(0.3 + 0.3 * fx * fy + 0.2 * std::sin((fx + fy) * 9.0) - edge);
                }
                out.write(row.data(), std::streamsize(row.size()));
            }
        }
        const char* given = std::getenv("RASTRA_BENCH_JPEG");
        baseline = given && *given ? fs::path(given) : dir / "photo.jpg";
        progressive = dir / "photo-progressive.jpg";
        std::string p = ppm.string();
        ok = (given && *given
                  ? true
                  : std::system(("cjpeg -quality 90 -outfile '" + baseline.string() + "' '" + p + "'").c_str()) == 0) &&
             std::system(
                 ("cjpeg -quality 90 -progressive -outfile '" + progressive.string() + "' '" + p + "'").c_str()) == 0;
        fs::remove(ppm);
    }
    ~Files() {
        std::error_code ec;
        if (!dir.empty()) fs::remove_all(dir, ec);
    }
};

const Files& files() {
    static const Files f;
    return f;
}

double cpu_seconds() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double children_cpu_seconds() {
    rusage ru;
    getrusage(RUSAGE_CHILDREN, &ru);
    auto secs = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
    return secs(ru.ru_utime) + secs(ru.ru_stime);
}

// CPU time (user + system) of one djpeg run, or a negative value when it
// failed.
double djpeg_seconds(const fs::path& jpeg) {
    std::string file = jpeg.string();
    const char* argv[] = {"djpeg", "-nosmooth", "-outfile", "/dev/null", file.c_str(), nullptr};
    double before = children_cpu_seconds();
    pid_t pid;
    if (posix_spawnp(&pid, "djpeg", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) {
        return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return children_cpu_seconds() - before;
}

// Times are CPU times, and djpeg runs once per iteration too, so that a
// busy machine slows both sides alike; the ratio compares the best runs.
void decode(benchmark::State& state, const fs::path& path) {
    if (!files().ok) {
        state.SkipWithError("cjpeg/djpeg not available");
        return;
    }
    auto bytes = Rastra::read_file_bytes(path.string());
    double best = 1e9, reference = 1e9;
    for (auto _ : state) {
        double t0 = cpu_seconds();
        auto img = Rastra::read_bytes(bytes);
        benchmark::DoNotOptimize(img);
        best = std::min(best, cpu_seconds() - t0);
        state.PauseTiming();
        double d = djpeg_seconds(path);
        if (d < 0) {
            state.SkipWithError("djpeg failed");
            break;
        }
        reference = std::min(reference, d);
        state.ResumeTiming();
    }
    state.counters["rastra_cpu_ms"] = best * 1000;
    state.counters["djpeg_cpu_ms"] = reference * 1000;
    state.counters["x_djpeg"] = best / reference;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

void BM_JpegDecodeBaseline420(benchmark::State& state) { decode(state, files().baseline); }
BENCHMARK(BM_JpegDecodeBaseline420)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_JpegDecodeProgressive420(benchmark::State& state) { decode(state, files().progressive); }
BENCHMARK(BM_JpegDecodeProgressive420)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
