#pragma once
// Shared helpers of the writer tests: a scratch directory, running an
// independent decoder on a file we wrote, and deterministic test images.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <filesystem>
#include <string>
#include <vector>

#include <rastra/rastra.hpp>

namespace writer_test {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

struct Cmd {
    int status = -1;
    std::string out;
};

// Runs a shell command and collects its standard output (binary safe).
inline Cmd run(const std::string& cmd) {
    Cmd r;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[65536];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

inline bool have(const std::string& program) { return run("command -v " + program + " >/dev/null 2>&1").status == 0; }

// The system interpreter, which sees the packaged imaging library.
inline std::string python() { return "/usr/bin/python3"; }

inline bool have_pil() { return run(python() + " -c 'import PIL' 2>/dev/null").status == 0; }

// Decodes any image file with the imaging library of the system Python
// and returns "W H" followed by straight RGBA bytes.
struct Decoded {
    int width = 0, height = 0;
    Bytes rgba;
    bool ok = false;
    std::string error;
};

inline Decoded decode_with_pil(const std::string& path, const std::string& mode = "RGBA") {
    std::string script =
        "import sys\n"
        "from PIL import Image\n"
        "im = Image.open(sys.argv[1])\n"
        "im.load()\n"
        "im = im.convert(sys.argv[2])\n"
        "sys.stdout.buffer.write(b'%d %d\\n' % im.size)\n"
        "sys.stdout.buffer.write(im.tobytes())\n";
    fs::path py = fs::temp_directory_path() / ("rastra-pil-" + std::to_string(getpid()) + ".py");
    if (FILE* f = fopen(py.c_str(), "w")) {
        fputs(script.c_str(), f);
        fclose(f);
    }
    Cmd r = run(python() + " " + py.string() + " '" + path + "' " + mode + " 2>&1");
    Decoded d;
    auto nl = r.out.find('\n');
    if (r.status != 0 || nl == std::string::npos) {
        d.error = r.out;
        return d;
    }
    if (sscanf(r.out.c_str(), "%d %d", &d.width, &d.height) != 2) {
        d.error = r.out;
        return d;
    }
    d.rgba.assign(r.out.begin() + std::ptrdiff_t(nl + 1), r.out.end());
    d.ok = true;
    return d;
}

// Reads a binary PNM (P5 or P6, maxval 255) or a PAM (P7) as written by
// the command-line decoders; channels is 1, 3 or 4.
struct Pnm {
    int width = 0, height = 0, channels = 0;
    Bytes data;
    bool ok = false;
};

inline Pnm parse_pnm(const std::string& s) {
    Pnm p;
    size_t pos = 0;
    auto token = [&]() {
        while (pos < s.size()) {
            if (s[pos] == '#') {
                while (pos < s.size() && s[pos] != '\n') ++pos;
            } else if (isspace(static_cast<unsigned char>(s[pos]))) {
                ++pos;
            } else {
                break;
            }
        }
        size_t start = pos;
        while (pos < s.size() && !isspace(static_cast<unsigned char>(s[pos]))) ++pos;
        return s.substr(start, pos - start);
    };
    std::string magic = token();
    if (magic == "P7") {
        for (;;) {
            std::string key = token();
            if (key.empty()) return p;
            if (key == "ENDHDR") break;
            std::string v = token();
            if (key == "WIDTH") p.width = std::stoi(v);
            if (key == "HEIGHT") p.height = std::stoi(v);
            if (key == "DEPTH") p.channels = std::stoi(v);
        }
    } else if (magic == "P5" || magic == "P6") {
        p.width = std::stoi(token());
        p.height = std::stoi(token());
        token();  // maxval
        p.channels = magic == "P5" ? 1 : 3;
    } else {
        return p;
    }
    ++pos;  // the single whitespace byte before the samples
    size_t n = size_t(p.width) * size_t(p.height) * size_t(p.channels);
    if (pos + n > s.size()) return p;
    p.data.assign(s.begin() + std::ptrdiff_t(pos), s.begin() + std::ptrdiff_t(pos + n));
    p.ok = true;
    return p;
}

class ScratchDir : public testing::Test {
protected:
    void SetUp() override {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() / ("rastra-writer-" + std::to_string(getpid()) + "-" + info->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    fs::path dir_;
};

// A deterministic pseudo-random sequence (xorshift).
struct Noise {
    uint32_t s;
    explicit Noise(uint32_t seed) : s(seed ? seed : 1) {}
    uint32_t next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
};

// A photo-like picture: smooth gradients, a few soft discs, fine texture
// and mild noise, opaque.
inline Rastra::RGBA photo_like(int w, int h, uint32_t seed = 7) {
    Rastra::RGBA img(0, 0, w, h);
    Noise n(seed);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            double fx = double(x) / w, fy = double(y) / h;
            double r = 120 + 90 * std::sin(fx * 3.1 + fy * 1.7);
            double g = 110 + 80 * std::cos(fy * 4.3 - fx * 0.9);
            double b = 100 + 70 * std::sin((fx + fy) * 2.2);
            double d1 = std::hypot(fx - 0.3, fy - 0.4), d2 = std::hypot(fx - 0.7, fy - 0.6);
            if (d1 < 0.2) r += 60 * (1 - d1 / 0.2);
            if (d2 < 0.25) b += 70 * (1 - d2 / 0.25);
            double tex = 6 * std::sin(x * 0.7) * std::cos(y * 0.5);
            double noise = int(n.next() % 7) - 3;
            auto clamp = [](double v) { return uint8_t(std::lround(std::fmin(255, std::fmax(0, v)))); };
            img.set_rgba(x, y, clamp(r + tex + noise), clamp(g + tex + noise), clamp(b + tex - noise), 255);
        }
    }
    return img;
}

inline Bytes read_bytes(const std::string& path) { return Rastra::read_file_bytes(path); }

inline std::string hex(const Bytes& b, size_t from = 0, size_t count = SIZE_MAX) {
    std::string s;
    char buf[4];
    for (size_t i = from; i < b.size() && i - from < count; ++i) {
        snprintf(buf, sizeof buf, "%02X ", b[i]);
        s += buf;
    }
    if (!s.empty()) s.pop_back();
    return s;
}

}  // namespace writer_test

namespace writer_test {

// Decodes many files in one run of the imaging library: for each its mode
// and its raw bytes in that mode (no conversion); a failed file gives the
// mode "error" and the message.
struct RawImage {
    std::string mode;
    Bytes bytes;
};
inline std::vector<RawImage> decode_raw_with_pil(const std::vector<std::string>& files) {
    std::string script =
        "import sys\n"
        "from PIL import Image\n"
        "for p in sys.argv[1:]:\n"
        "    try:\n"
        "        im = Image.open(p); im.load(); mode = im.mode; data = im.tobytes()\n"
        "    except Exception as e:\n"
        "        mode = 'error'; data = str(e).encode()\n"
        "    sys.stdout.buffer.write(b'%s %d\\n' % (mode.encode(), len(data)) + data)\n";
    fs::path py = fs::temp_directory_path() / ("rastra-pil-raw-" + std::to_string(getpid()) + ".py");
    if (FILE* f = fopen(py.c_str(), "w")) {
        fputs(script.c_str(), f);
        fclose(f);
    }
    std::string cmd = python() + " " + py.string();
    for (const auto& f : files) cmd += " '" + f + "'";
    Cmd r = run(cmd + " 2>&1");
    std::vector<RawImage> out;
    size_t pos = 0;
    while (pos < r.out.size() && out.size() < files.size()) {
        size_t nl = r.out.find('\n', pos);
        if (nl == std::string::npos) break;
        std::string head = r.out.substr(pos, nl - pos);
        size_t sp = head.rfind(' ');
        if (sp == std::string::npos) break;
        size_t len = std::stoul(head.substr(sp + 1));
        RawImage img{head.substr(0, sp),
                     Bytes(r.out.begin() + std::ptrdiff_t(nl + 1), r.out.begin() + std::ptrdiff_t(nl + 1 + len))};
        out.push_back(std::move(img));
        pos = nl + 1 + len;
    }
    out.resize(files.size(), RawImage{"error", {}});
    return out;
}

}  // namespace writer_test
