#pragma once
// Helpers of the image preparation tests: small images written with the
// image library's own writers, private directories, environment changes
// undone at the end of a test, and stand-in converters on PATH.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <print/images.hpp>
#include <rastra/rastra.hpp>
#include <util/base64.hpp>
#include <util/temp_dir.hpp>

namespace ImageTest {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

inline Bytes read_bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

inline void write_bytes(const std::string& path, const Bytes& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline void write_text(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
}

// A w x h image with a colour ramp and a half-transparent last column.
inline Rastra::NRGBA ramp(int w, int h) {
    Rastra::NRGBA img(0, 0, w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.set_nrgba(x, y, uint8_t(40 * x), uint8_t(30 * y), 200, x == w - 1 ? 128 : 255);
    return img;
}

// The bytes of an image written by the library's writer for `extension`.
inline Bytes encoded(const Rastra::Image& img, const std::string& extension) {
    const std::string path =
        (fs::temp_directory_path() / ("image-test-" + std::to_string(getpid()) + extension)).string();
    Rastra::write(path, img);
    Bytes b = read_bytes(path);
    fs::remove(path);
    return b;
}

// A 24-bit bottom-up BMP of w x h grey pixels (the library has no BMP writer).
inline Bytes bmp(int w, int h, uint8_t grey) {
    auto le32 = [](Bytes& b, uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
    };
    const int row = (3 * w + 3) & ~3;
    Bytes b{'B', 'M'};
    le32(b, uint32_t(54 + row * h));
    le32(b, 0);
    le32(b, 54);
    le32(b, 40);
    le32(b, uint32_t(w));
    le32(b, uint32_t(h));
    b.insert(b.end(), {1, 0, 24, 0});
    le32(b, 0);
    le32(b, uint32_t(row * h));
    for (int i = 0; i < 4; ++i) le32(b, 0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) b.insert(b.end(), {grey, grey, grey});
        b.resize(b.size() + size_t(row - 3 * w), 0);
    }
    return b;
}

// An icon with one 32-bit w x h bitmap (and its AND mask).
inline Bytes ico(int w, int h) {
    auto le = [](Bytes& b, uint32_t v, int n) {
        for (int i = 0; i < n; ++i) b.push_back(uint8_t(v >> (8 * i)));
    };
    Bytes bitmap;
    le(bitmap, 40, 4);
    le(bitmap, uint32_t(w), 4);
    le(bitmap, uint32_t(2 * h), 4);
    le(bitmap, 1, 2);
    le(bitmap, 32, 2);
    bitmap.resize(40, 0);
    for (int i = 0; i < w * h; ++i) bitmap.insert(bitmap.end(), {10, 20, 30, 255});
    bitmap.resize(bitmap.size() + size_t(4 * h), 0);  // AND mask rows
    Bytes b;
    le(b, 0, 2);
    le(b, 1, 2);
    le(b, 1, 2);
    b.insert(b.end(), {uint8_t(w), uint8_t(h), 0, 0});
    le(b, 1, 2);
    le(b, 32, 2);
    le(b, uint32_t(bitmap.size()), 4);
    le(b, 22, 4);
    b.insert(b.end(), bitmap.begin(), bitmap.end());
    return b;
}

// A lossless WebP whose header declares w x h pixels and holds nothing else.
inline Bytes webp_header_only(int w, int h) {
    const uint32_t bits = uint32_t(w - 1) | uint32_t(h - 1) << 14;
    Bytes b{'R',
            'I',
            'F',
            'F',
            0,
            0,
            0,
            0,
            'W',
            'E',
            'B',
            'P',
            'V',
            'P',
            '8',
            'L',
            5,
            0,
            0,
            0,
            0x2F,
            uint8_t(bits),
            uint8_t(bits >> 8),
            uint8_t(bits >> 16),
            uint8_t(bits >> 24),
            0};  // and a padding byte
    const uint32_t riff = uint32_t(b.size() - 8);
    for (int i = 0; i < 4; ++i) b[4 + size_t(i)] = uint8_t(riff >> (8 * i));
    return b;
}

// A lossy WebP container: the library refuses its bitstream, the external
// converters are asked instead.
inline Bytes webp_lossy() {
    Bytes b{'R', 'I', 'F', 'F', 24, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', ' ', 12, 0, 0, 0};
    b.resize(b.size() + 12, 0x55);
    return b;
}

inline std::string data_uri(const std::string& type, const Bytes& bytes) {
    return "data:image/" + type + ";base64," +
           Util::base64_encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Sets (or, with none, removes) an environment variable until the end of
// the scope.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) old_ = old;
        if (value)
            ::setenv(name_.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_.c_str(), old_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// Stand-in converters in a directory that becomes the whole PATH. Each
// records its arguments (one line per run) in log() and then does what its
// script says.
class StubConverters {
public:
    StubConverters() : dir_("stub-"), path_(std::make_unique<ScopedEnv>("PATH", dir_.path())) {}

    // `body` runs under /bin/sh after the arguments were logged.
    void add(const std::string& name, const std::string& body) {
        const std::string file = dir_.path() + "/" + name;
        write_text(file, "#!/bin/sh\necho \"" + name + " $*\" >> '" + log_path() + "'\n" + body + "\n");
        ::chmod(file.c_str(), 0755);
    }
    // A converter that writes a copy of `png` to its output argument.
    void add_writing(const std::string& name, const Bytes& png) {
        const std::string source = dir_.path() + "/" + name + ".result";
        write_bytes(source, png);
        add(name, "for a; do out=$a; done\nout=${out#png:}\n/bin/cp '" + source + "' \"$out\"");
    }
    std::string log() const {
        std::ifstream f(log_path());
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    const std::string& dir() const { return dir_.path(); }

private:
    std::string log_path() const { return dir_.path() + "/calls.log"; }
    Util::TempDir dir_;
    std::unique_ptr<ScopedEnv> path_;
};

}  // namespace ImageTest
