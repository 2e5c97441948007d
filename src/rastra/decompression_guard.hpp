#pragma once
// Limits on what one decode may decompress: an absolute size and a ratio of
// decompressed to compressed bytes. A small compressed image from an
// anonymous user must not be able to expand into gigabytes.
#include <cstdint>
#include <string>

#include <rastra/checked.hpp>
#include <rastra/stream.hpp>

namespace Rastra::DecompressionGuard {

struct Config {
    int64_t max_expansion_ratio = 1000;
    int64_t max_decompressed_bytes = 500000000;
    // The ratio is only meaningful once this much input has been counted.
    int64_t min_compressed_for_ratio = 1024;
    // Largest width x height of one image; 0 for no limit beyond the bytes.
    int64_t max_pixels = 0;
};

// The configuration readers use when they are given none: the library's
// defaults, or the limits of the innermost ScopedConfig active on this
// thread. Every reader (nested ones too, such as the PNG images inside an
// icon) picks it up, so a caller can tighten the limits of one read.
const Config& default_config();

// Makes `config` the one default_config() returns on this thread for the
// lifetime of the object (the previous one comes back afterwards).
class ScopedConfig {
public:
    explicit ScopedConfig(const Config& config);
    ~ScopedConfig();
    ScopedConfig(const ScopedConfig&) = delete;
    ScopedConfig& operator=(const ScopedConfig&) = delete;

private:
    Config config_;
    const Config* previous_;
};

class Guard {
public:
    Guard(const Config& config, std::string format_name) : config_(config), format_(std::move(format_name)) {}

    // Counts consumed compressed input; checks nothing.
    void add_compressed(int64_t n) { compressed_ = Checked::add(compressed_, n); }
    // Declares n more bytes that the image's header asks for and that the
    // size limits admitted (precheck_image_size): a bomb is judged by what
    // it asks for, so a plain image that compresses very well (a blank page
    // in 16 bits) is no bomb. The ratio is judged only beyond them.
    void expect(int64_t n) { expected_ = Checked::add(expected_, n); }
    // Counts n freshly decompressed bytes and throws MemoryError when the
    // total crosses its limit, or when the bytes beyond those expected cross
    // the expansion ratio (the total first).
    void check(int64_t n);

    const Config& config() const { return config_; }
    int64_t compressed_bytes() const { return compressed_; }
    int64_t decompressed_bytes() const { return decompressed_; }
    const std::string& format_name() const { return format_; }

private:
    Config config_;
    int64_t compressed_ = 0;
    int64_t decompressed_ = 0;
    int64_t expected_ = 0;
    std::string format_;
};

// "Image too large for PNG: expected decompressed size ... exceeds limit of
// ... bytes"; readers raise it as MemoryError before decompressing.
std::string image_too_large_message(const std::string& format, int64_t size, int32_t width, int32_t height,
                                    int32_t bytes_per_pixel, int64_t limit);

// Throws MemoryError when width x height exceeds the configuration's
// maximum pixels ("Image too large for PNG: 16384x6144 pixels exceeds limit
// of ... pixels"), or with the message above when width x height x bpp
// exceeds its maximum decompressed bytes.
void precheck_image_size(const Config& config, const std::string& format, int32_t width, int32_t height,
                         int32_t bytes_per_pixel);

// A read-only stream that reports what passes through it to a guard: as
// compressed input, or as decompressed output to be checked.
class TrackingIO : public InputStream {
public:
    TrackingIO(InputStream& inner, Guard& guard, bool compressed)
        : inner_(inner), guard_(guard), compressed_(compressed) {}
    size_t read(std::span<uint8_t> buf) override;
    void seek(uint64_t pos) override { inner_.seek(pos); }
    uint64_t tell() const override { return inner_.tell(); }
    // Always throws StreamError "Cannot write to TrackingIO".
    void write(std::span<const uint8_t> bytes);

private:
    InputStream& inner_;
    Guard& guard_;
    bool compressed_;
};

// The shown ratio of the expansion message: rounded to two decimals, printed
// as the shortest decimal that reads back the same, at least one digit after
// the point ("1001.0", "1234.57").
std::string format_ratio(double ratio);

}  // namespace Rastra::DecompressionGuard
