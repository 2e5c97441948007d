/*
 * Enforces decompression limits as bytes flow: TrackingIO counts the bytes it reads into a Guard,
 * either as compressed input (counted only) or as decompressed output (checked). Guard::check
 * applies the absolute byte limit first, then the expansion ratio. precheck_image_size rejects
 * oversized headers before any decompression starts. default_config is the per-thread config a
 * reader uses when given none; ScopedConfig sets it for one scope.
 */
#include <rastra/decompression_guard.hpp>

#include <charconv>
#include <cmath>

#include <rastra/checked.hpp>

namespace Rastra::DecompressionGuard {

namespace {
// Points at the innermost ScopedConfig's own copy, so the caller's Config need not outlive the
// constructor call.
thread_local const Config* scoped_config = nullptr;
}  // namespace

const Config& default_config() {
    static const Config config{};
    return scoped_config ? *scoped_config : config;
}

// Scopes nest like a stack: each saves the previous pointer and its destructor restores it, so
// they must end in reverse order of creation.
ScopedConfig::ScopedConfig(const Config& config) : config_(config), previous_(scoped_config) {
    scoped_config = &config_;
}

ScopedConfig::~ScopedConfig() { scoped_config = previous_; }

std::string format_ratio(double ratio) {
    double shown = std::nearbyint(ratio * 100) / 100;
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, shown);
    std::string s(buf, res.ptr);
    // to_chars gives the shortest form, so 1001 prints as "1001"; the ".0" makes it "1001.0". An
    // exponent or "inf"/"nan" (which contain 'n') is left as printed.
    if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
    return s;
}

void Guard::check(int64_t n) {
    decompressed_ = Checked::add(decompressed_, n);
    if (decompressed_ > config_.max_decompressed_bytes) {
        throw MemoryError("Decompression bomb detected in " + format_ + ": decompressed size " +
                          std::to_string(decompressed_) + " bytes exceeds limit of " +
                          std::to_string(config_.max_decompressed_bytes) + " bytes");
    }
    // Bytes the header declared and the size limits already admitted are never judged by ratio.
    if (decompressed_ <= expected_) return;
    // The positivity test also keeps the division below from dividing by zero when
    // min_compressed_for_ratio is 0 or less.
    if (compressed_ < config_.min_compressed_for_ratio || compressed_ <= 0) return;
    // The ratio uses the whole totals, not only the excess. With 2048 compressed and 2100000
    // decompressed bytes it is about 1025.39, which exceeds the default 1000 and throws.
    double ratio = double(decompressed_) / double(compressed_);
    if (ratio > double(config_.max_expansion_ratio)) {
        throw MemoryError("Decompression bomb detected in " + format_ + ": expansion ratio " + format_ratio(ratio) +
                          ":1 exceeds limit of " + std::to_string(config_.max_expansion_ratio) + ":1 (" +
                          std::to_string(compressed_) + " bytes compressed \u2192 " + std::to_string(decompressed_) +
                          " bytes decompressed)");
    }
}

std::string image_too_large_message(const std::string& format, int64_t size, int32_t width, int32_t height,
                                    int32_t bytes_per_pixel, int64_t limit) {
    return "Image too large for " + format + ": expected decompressed size " + std::to_string(size) + " bytes (" +
           std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(bytes_per_pixel) +
           ") exceeds limit of " + std::to_string(limit) + " bytes";
}

void precheck_image_size(const Config& config, const std::string& format, int32_t width, int32_t height,
                         int32_t bytes_per_pixel) {
    int64_t pixels = Checked::mul(int64_t(width), int64_t(height));
    // A max_pixels of 0 or less disables the pixel limit; the byte limit below still applies.
    if (config.max_pixels > 0 && pixels > config.max_pixels) {
        throw MemoryError("Image too large for " + format + ": " + std::to_string(width) + "x" +
                          std::to_string(height) + " pixels exceeds limit of " + std::to_string(config.max_pixels) +
                          " pixels");
    }
    // Non-negative 32-bit factors: the product fits comfortably in 64 bits
    // only when computed step by step with checks.
    int64_t size = Checked::mul(Checked::mul(int64_t(width), int64_t(height)), int64_t(bytes_per_pixel));
    if (size > config.max_decompressed_bytes) {
        throw MemoryError(
            image_too_large_message(format, size, width, height, bytes_per_pixel, config.max_decompressed_bytes));
    }
}

size_t TrackingIO::read(std::span<uint8_t> buf) {
    size_t n = inner_.read(buf);
    // n is what the inner stream actually returned, which can be less than buf's size.
    if (compressed_) {
        guard_.add_compressed(int64_t(n));
    } else {
        guard_.check(int64_t(n));
    }
    return n;
}

void TrackingIO::write(std::span<const uint8_t>) { throw StreamError("Cannot write to TrackingIO"); }

}  // namespace Rastra::DecompressionGuard
