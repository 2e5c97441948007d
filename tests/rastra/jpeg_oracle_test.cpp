// JPEG decoding checked against an independent decoder: images made here
// are encoded with Debian's cjpeg, jpegtran and tjbench (baseline and
// progressive, every common chroma layout, grey, RGB, CMYK and YCCK,
// restart intervals, non-interleaved scans, odd sizes) and every file is
// decoded both by Rastra and by djpeg with replicating upsampling. The IDCT
// need not be bit-exact: per channel the mean absolute difference must stay
// within 1 and the largest within 8.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <rastra/rastra.hpp>

using namespace Rastra;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

struct TempDir {
    fs::path path;
    TempDir() {
        std::string t = (fs::temp_directory_path() / "rastra-jpeg-XXXXXX").string();
        if (!mkdtemp(t.data())) throw std::runtime_error("mkdtemp failed");
        path = t;
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

bool have_tools() {
    return std::system(
               "command -v cjpeg >/dev/null 2>&1 && command -v djpeg >/dev/null 2>&1 && "
               "command -v jpegtran >/dev/null 2>&1 && command -v tjbench >/dev/null 2>&1") == 0;
}

void run(const std::string& cmd) { ASSERT_EQ(std::system((cmd + " >/dev/null 2>&1").c_str()), 0) << cmd; }

Bytes read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_all(const fs::path& p, const Bytes& b) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// A photo-like picture: smooth gradients, a few hard edges, fine texture
// and a little noise, so that every frequency band carries something.
Bytes make_ppm(int w, int h, bool grey) {
    std::string head = std::string(grey ? "P5" : "P6") + "\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    Bytes b(head.begin(), head.end());
    uint32_t seed = 12345;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            seed = seed * 1103515245 + 12345;
            int noise = int((seed >> 16) % 17) - 8;
            double r = 128 + 100 * std::sin(x / 9.0) * std::cos(y / 13.0);
            double g = (x * 255.0 / std::max(1, w - 1) + y * 128.0 / std::max(1, h - 1)) / 1.5;
            double bl = ((x / 6 + y / 6) % 2) ? 200 : 40;
            if ((x - w / 2) * (x - w / 2) + (y - h / 3) * (y - h / 3) < w * h / 16) bl = 250 - r / 2;
            auto px = [&](double v) { return uint8_t(std::clamp(int(v) + noise, 0, 255)); };
            if (grey) {
                b.push_back(px((r + g + bl) / 3));
            } else {
                b.insert(b.end(), {px(r), px(g), px(bl)});
            }
        }
    }
    return b;
}

struct Pnm {
    int w = 0, h = 0, channels = 0;
    Bytes data;
};

Pnm parse_pnm(const Bytes& b) {
    Pnm p;
    size_t pos = 0;
    auto token = [&] {
        while (pos < b.size() && std::isspace(b[pos])) ++pos;
        std::string t;
        while (pos < b.size() && !std::isspace(b[pos])) t += char(b[pos++]);
        return t;
    };
    std::string magic = token();
    p.channels = magic == "P6" ? 3 : 1;
    p.w = std::stoi(token());
    p.h = std::stoi(token());
    token();
    ++pos;
    p.data.assign(b.begin() + long(pos), b.end());
    return p;
}

// Compares Rastra's decode of `jpeg` with djpeg's.
void expect_matches_djpeg(const fs::path& jpeg, const std::string& label) {
    SCOPED_TRACE(label + " (" + jpeg.filename().string() + ")");
    fs::path ref = jpeg.string() + ".pnm";
    run("djpeg -nosmooth -pnm -outfile '" + ref.string() + "' '" + jpeg.string() + "'");
    Pnm want = parse_pnm(read_all(ref));
    auto img = read_file(jpeg.string());
    ASSERT_EQ(img->width(), want.w);
    ASSERT_EQ(img->height(), want.h);
    const PixelBuffer* pb = dynamic_cast<const PixelBuffer*>(img.get());
    ASSERT_NE(pb, nullptr);
    int bpp = pb->bytes_per_pixel();
    ASSERT_EQ(bpp, want.channels == 1 ? 1 : 4) << img->kind_name();
    ASSERT_EQ(want.data.size(), size_t(want.w) * size_t(want.h) * size_t(want.channels));
    for (int c = 0; c < want.channels; ++c) {
        double sum = 0;
        int worst = 0;
        for (size_t i = 0; i < size_t(want.w) * size_t(want.h); ++i) {
            int d = std::abs(int(pb->pix[i * size_t(bpp) + size_t(c)]) -
                             int(want.data[i * size_t(want.channels) + size_t(c)]));
            sum += d;
            worst = std::max(worst, d);
        }
        double mean = sum / (double(want.w) * want.h);
        EXPECT_LE(mean, 1.0) << "channel " << c;
        EXPECT_LE(worst, 8) << "channel " << c;
    }
    if (bpp == 4) {
        for (size_t i = 3; i < pb->pix.size(); i += 4) ASSERT_EQ(pb->pix[i], 255);
    }
    // Rows straight from the decoded samples are the image's own bytes.
    FileInput in(jpeg.string());
    Bytes rows;
    read_nrgba8_rows(in, [&](std::span<const uint8_t> r) { rows.insert(rows.end(), r.begin(), r.end()); });
    EXPECT_EQ(rows, to_nrgba8_bytes(*img));
}

struct CjpegCase {
    const char* label;
    int w, h;
    bool grey;
    const char* cjpeg_args;     // encoder switches
    const char* jpegtran_args;  // then rewritten by jpegtran (empty: not)
    const char* scans;          // scan script for -scans (empty: none)
};

const CjpegCase kCjpegCases[] = {
    {"baseline 4:4:4", 37, 29, false, "-sample 1x1", "", ""},
    {"baseline 4:2:2 odd size", 61, 33, false, "-sample 2x1", "", ""},
    {"baseline 4:2:0 odd size", 77, 45, false, "", "", ""},
    {"baseline 4:4:0", 50, 41, false, "-sample 1x2", "", ""},
    {"baseline grey", 45, 23, true, "-grayscale", "", ""},
    {"baseline 1x1", 1, 1, false, "", "", ""},
    {"baseline 17x9", 17, 9, false, "", "", ""},
    {"baseline RGB (Adobe transform 0)", 40, 24, false, "-rgb", "", ""},
    {"baseline quality 100, optimised codes", 64, 48, false, "-quality 100 -optimize", "", ""},
    {"baseline quality 5", 64, 48, false, "-quality 5 -baseline", "", ""},
    {"baseline restart every MCU row", 120, 80, false, "-restart 1", "", ""},
    {"baseline restart every 5 MCUs", 91, 70, false, "-restart 5B", "", ""},
    {"baseline grey restart every 3 blocks", 35, 27, true, "-grayscale -restart 3B", "", ""},
    {"baseline non-interleaved scans", 53, 37, false, "", "", "0;\n1;\n2;\n"},
    {"baseline mixed scans", 53, 37, false, "-sample 1x1", "", "0;\n1 2;\n"},
    {"baseline non-interleaved with restarts", 70, 50, false, "-restart 2B", "", "0;\n1;\n2;\n"},
    {"progressive 4:2:0", 99, 67, false, "-progressive", "", ""},
    {"progressive 4:4:4 restart", 70, 35, false, "-progressive -sample 1x1 -restart 2B", "", ""},
    {"progressive 4:2:2", 66, 31, false, "-progressive -sample 2x1", "", ""},
    {"progressive grey", 31, 50, true, "-progressive -grayscale", "", ""},
    {"progressive grey restart", 40, 40, true, "-progressive -grayscale -restart 1", "", ""},
    {"progressive quality 100", 64, 64, false, "-progressive -quality 100", "", ""},
    {"jpegtran progressive", 83, 61, false, "", "-progressive", ""},
    {"jpegtran progressive with restarts", 83, 61, false, "", "-progressive -restart 3B", ""},
    {"jpegtran optimised", 83, 61, false, "-sample 2x1", "-optimize", ""},
    {"larger photo", 640, 427, false, "-quality 85", "", ""},
};

void PrintTo(const CjpegCase& c, std::ostream* os) { *os << c.label; }

class JpegOracle : public ::testing::TestWithParam<CjpegCase> {};

TEST_P(JpegOracle, MatchesDjpeg) {
    if (!have_tools()) GTEST_SKIP() << "cjpeg/djpeg/jpegtran/tjbench not installed";
    const CjpegCase& c = GetParam();
    TempDir dir;
    fs::path src = dir.path / (c.grey ? "in.pgm" : "in.ppm");
    write_all(src, make_ppm(c.w, c.h, c.grey));
    fs::path jpg = dir.path / "out.jpg";
    std::string args = c.cjpeg_args;
    if (*c.scans) {
        write_all(dir.path / "scans.txt", Bytes(c.scans, c.scans + std::strlen(c.scans)));
        args += " -scans '" + (dir.path / "scans.txt").string() + "'";
    }
    run("cjpeg " + args + " -outfile '" + jpg.string() + "' '" + src.string() + "'");
    if (*c.jpegtran_args) {
        fs::path t = dir.path / "t.jpg";
        run("jpegtran " + std::string(c.jpegtran_args) + " -outfile '" + t.string() + "' '" + jpg.string() + "'");
        jpg = t;
    }
    expect_matches_djpeg(jpg, c.label);
}

INSTANTIATE_TEST_SUITE_P(Cjpeg, JpegOracle, ::testing::ValuesIn(kCjpegCases),
                         [](const auto& param_info) { return "case" + std::to_string(param_info.index); });

// tjbench makes the layouts cjpeg cannot: YCCK (Adobe transform 2) and
// the 4:1:1 chroma layout. Plain CMYK (transform 0) is the same file with the
// transform byte cleared.
TEST(JpegOracleTjbench, YcckCmykAndUnusualLayouts) {
    if (!have_tools()) GTEST_SKIP() << "cjpeg/djpeg/jpegtran/tjbench not installed";
    struct Case {
        const char* args;
        int w, h;
    };
    const Case cases[] = {
        {"-cmyk -subsamp 420", 45, 38},
        {"-cmyk -subsamp 444 -progressive", 30, 21},
        {"-subsamp 411", 71, 30},
        {"-subsamp 411 -progressive", 71, 30},
    };
    for (const Case& c : cases) {
        TempDir dir;
        fs::path src = dir.path / "a.ppm";
        write_all(src, make_ppm(c.w, c.h, false));
        run("cd '" + dir.path.string() + "' && tjbench a.ppm 90 " + c.args + " -benchtime 0.001 -warmup 0 -quiet");
        int found = 0;
        for (const auto& e : fs::directory_iterator(dir.path)) {
            if (e.path().extension() != ".jpg") continue;
            ++found;
            expect_matches_djpeg(e.path(), c.args);
            if (std::string(c.args).find("-cmyk") == std::string::npos) continue;
            Bytes b = read_all(e.path());
            std::string s(b.begin(), b.end());
            size_t at = s.find("Adobe");
            ASSERT_NE(at, std::string::npos);
            ASSERT_EQ(b[at + 11], 2);  // YCCK
            b[at + 11] = 0;            // the same samples taken as CMYK
            fs::path cmyk = dir.path / "cmyk.jpeg";
            write_all(cmyk, b);
            expect_matches_djpeg(cmyk, std::string(c.args) + " as CMYK");
        }
        EXPECT_EQ(found, 1) << c.args;
    }
}

// A second frame header with a larger geometry after the first frame's
// scans: the decoder starts afresh and the result is the second image.
TEST(JpegOracleHostile, SecondFrameHeaderReplacesTheFirst) {
    if (!have_tools()) GTEST_SKIP() << "cjpeg/djpeg/jpegtran/tjbench not installed";
    TempDir dir;
    write_all(dir.path / "small.ppm", make_ppm(16, 16, false));
    write_all(dir.path / "big.ppm", make_ppm(96, 64, false));
    run("cd '" + dir.path.string() + "' && cjpeg -progressive -outfile small.jpg small.ppm && " +
        "cjpeg -progressive -outfile big.jpg big.ppm");
    Bytes small = read_all(dir.path / "small.jpg"), big = read_all(dir.path / "big.jpg");
    auto find = [](const Bytes& b, uint8_t m) {
        for (size_t i = 0; i + 1 < b.size(); ++i) {
            if (b[i] == 0xFF && b[i + 1] == m) return i;
        }
        return b.size();
    };
    ASSERT_EQ(small.end()[-2], 0xFF);
    ASSERT_EQ(small.end()[-1], 0xD9);
    Bytes joined(small.begin(), small.end() - 2);  // without its EOI
    joined.insert(joined.end(), big.begin() + long(find(big, 0xC2)), big.end());
    write_all(dir.path / "joined.jpg", joined);
    auto img = read_file((dir.path / "joined.jpg").string());
    ASSERT_EQ(img->width(), 96);
    // The joined file must look like the big one alone.
    auto ref = read_file((dir.path / "big.jpg").string());
    EXPECT_EQ(dynamic_cast<const RGBA&>(*img).pix, dynamic_cast<const RGBA&>(*ref).pix);
    expect_matches_djpeg(dir.path / "big.jpg", "big");
}

}  // namespace

namespace {

// rastra-tool on a camera-style JPEG: info names it, convert writes a PNG
// that holds exactly the decoded pixels, and a broken file is reported (by
// info only where its headers are broken: info reads no further).
TEST(JpegTool, InfoAndConvert) {
    if (!have_tools()) GTEST_SKIP() << "cjpeg/djpeg/jpegtran/tjbench not installed";
    TempDir dir;
    write_all(dir.path / "in.ppm", make_ppm(50, 30, false));
    std::string jpg = (dir.path / "photo.jpg").string(), png = (dir.path / "photo.png").string();
    run("cjpeg -progressive -restart 1 -outfile '" + jpg + "' '" + (dir.path / "in.ppm").string() + "'");
    std::string tool = std::string(QUENZA_BIN_DIR) + "/rastra-tool";
    FILE* p = popen((tool + " info '" + jpg + "'").c_str(), "r");
    char buf[256] = {};
    size_t n = fread(buf, 1, sizeof buf - 1, p);
    pclose(p);
    EXPECT_EQ(std::string(buf, n), "jpeg RGBA 50 30\n");
    run(tool + " convert '" + jpg + "' '" + png + "'");
    auto a = read_file(jpg), b = read_file(png);
    EXPECT_EQ(to_nrgba8_bytes(*a), to_nrgba8_bytes(*b));
    const Bytes whole = read_all(jpg);
    Bytes broken = whole;
    broken.resize(broken.size() / 2);
    write_all(jpg, broken);
    EXPECT_NE(std::system((tool + " convert '" + jpg + "' '" + png + "' >/dev/null 2>&1").c_str()), 0);
    broken.resize(20);  // inside the segments before the frame header
    write_all(jpg, broken);
    EXPECT_NE(std::system((tool + " info '" + jpg + "' >/dev/null 2>&1").c_str()), 0);
}

}  // namespace
