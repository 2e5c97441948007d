// Limits a caller sets for its own reads (ScopedConfig), the pixel limit
// checked before decoding, the WebP expansion ratio, and the memory of
// colour conversions and writes counted together with the image.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include <rastra/png/png.hpp>
#include <rastra/rastra.hpp>

using namespace Rastra;
using namespace Rastra::DecompressionGuard;

namespace {

// Runs f and sorts its outcome into "ok", a "memory: " message for MemoryError, or an "other: "
// message for any other std::exception. The MemoryError handler is listed first, so it wins
// whenever both would match.
std::string outcome(const std::function<void()>& f) {
    try {
        f();
    } catch (const MemoryError& e) {
        return std::string("memory: ") + e.what();
    } catch (const std::exception& e) {
        return std::string("other: ") + e.what();
    }
    return "ok";
}

// Encodes a blank w × h Gray image as PNG in memory. It is small input whose declared pixel count
// the limits judge.
std::vector<uint8_t> png_of(int w, int h) {
    Gray img(0, 0, w, h);
    MemoryOutput out;
    PNG::write(out, img);
    return out.data;
}

// A lossless WebP whose bitstream declares w x h pixels, its chunk padded
// with `filler` bytes.
std::vector<uint8_t> webp_declaring(int w, int h, size_t filler) {
    // Width minus one fills the low 14 bits and height minus one the next 14. For example, 16384 ×
    // 6144 packs as 16383 | 6143 << 14.
    const uint32_t bits = uint32_t(w - 1) | uint32_t(h - 1) << 14;
    std::vector<uint8_t> chunk{0x2F, uint8_t(bits), uint8_t(bits >> 8), uint8_t(bits >> 16), uint8_t(bits >> 24)};
    chunk.resize(chunk.size() + filler, 0);
    // An odd chunk gets one pad byte, and the length written below counts that byte too.
    if (chunk.size() % 2) chunk.push_back(0);
    std::vector<uint8_t> b{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'L'};
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(chunk.size() >> (8 * i)));
    b.insert(b.end(), chunk.begin(), chunk.end());
    // The RIFF size field is patched in once the whole buffer exists. It counts every byte after
    // the first eight.
    const uint32_t riff = uint32_t(b.size() - 8);
    for (int i = 0; i < 4; ++i) b[4 + size_t(i)] = uint8_t(riff >> (8 * i));
    return b;
}

TEST(ScopedConfig, TightensReadsOnThisThreadUntilItEnds) {
    const auto png = png_of(10, 10);
    Config tight = default_config();
    // ScopedConfig changes what default_config returns until the scope ends, and nested scopes
    // restore the outer setting. Once the last one ends, max_pixels is back to 0 and the 100-pixel
    // image reads fine.
    tight.max_pixels = 99;
    {
        ScopedConfig scope(tight);
        EXPECT_EQ(default_config().max_pixels, 99);
        EXPECT_EQ(outcome([&] { read_bytes(png); }),
                  "memory: Image too large for PNG: 10x10 pixels exceeds limit of 99 pixels");
        Config looser = tight;
        looser.max_pixels = 100;
        {
            ScopedConfig inner(looser);
            // 100 pixels equals the looser limit and passes, so the pixel limit is inclusive.
            EXPECT_EQ(outcome([&] { read_bytes(png); }), "ok");
        }
        EXPECT_EQ(default_config().max_pixels, 99);
    }
    EXPECT_EQ(default_config().max_pixels, 0);
    EXPECT_EQ(outcome([&] { read_bytes(png); }), "ok");
}

TEST(WebpLimits, DeclaredSizeIsCheckedBeforeDecoding) {
    Config limits = default_config();
    limits.max_pixels = 40000000;
    ScopedConfig scope(limits);
    // A few dozen bytes declaring 16384 x 6144 pixels.
    const auto tiny = webp_declaring(16384, 6144, 0);
    // With under 32 bytes of input, the compressed count is far below the 1024 needed to judge the
    // ratio. Only the declared 100,663,296 pixels can stop this read.
    ASSERT_LT(tiny.size(), 32u);
    EXPECT_EQ(outcome([&] { read_bytes(tiny); }),
              "memory: Image too large for WebP: 16384x6144 pixels exceeds limit of 40000000 pixels");
    // Enough bytes to judge the ratio: 2000 x 2000 x 4 bytes from about 1 KiB.
    EXPECT_EQ(outcome([&] {
                  // 2000 × 2000 = 4,000,000 pixels pass the 40,000,000 limit. But 16,000,000 bytes
                  // of output from about 1.1 KB of input is far beyond 1000:1.
                  read_bytes(webp_declaring(2000, 2000, 1100));
              }).rfind("memory: Decompression bomb detected in WebP: expansion ratio ", 0),
              0u);
}

TEST(OperationMemory, ConversionsAndWritesCountTheImageToo) {
    Config limits = default_config();
    limits.max_decompressed_bytes = 100;
    ScopedConfig scope(limits);
    // A conversion counts the source and its 4-byte-per-pixel result together. 4 × 5 gives 20 + 80
    // = 100, exactly at the limit. 5 × 5 gives 25 + 100 = 125 and fails.
    Gray small(0, 0, 4, 5), large(0, 0, 5, 5);  // 20 + 80 and 25 + 100 bytes
    EXPECT_EQ(outcome([&] { to_rgba_image(small); }), "ok");
    EXPECT_EQ(outcome([&] { to_rgba_image(large); }),
              "memory: Memory limit exceeded in RGBA conversion: 125 bytes needed exceeds limit "
              "of 100 bytes");
    // The NRGBA byte export is charged the same way and also fails for the 5 × 5 image.
    EXPECT_EQ(outcome([&] { to_nrgba8_bytes(large); }).rfind("memory: Memory limit exceeded in NRGBA", 0), 0u);

    const std::string dir = std::filesystem::temp_directory_path().string();
    // The process id keeps separate test processes from writing to the same files.
    const std::string base = dir + "/oplimits-" + std::to_string(getpid());
    RGBA tile(0, 0, 2, 2);                                          // 16 bytes
    EXPECT_EQ(outcome([&] { write(base + ".png", tile); }), "ok");  // + 16
    // The PNG write needs 16 bytes beyond the 16-byte tile, 32 in all, and succeeds. The WebP
    // write needs 96 more, 112 in all, and exceeds the 100-byte limit.
    EXPECT_EQ(outcome([&] { write(base + ".webp", tile); }),        // + 96
              "memory: Memory limit exceeded in writing " + base +
                  ".webp: 112 bytes needed exceeds "
                  "limit of 100 bytes");
    // std::filesystem::remove returns false rather than throwing when a file is missing, so
    // cleanup works whichever writes produced files.
    std::filesystem::remove(base + ".png");
    std::filesystem::remove(base + ".webp");
}

}  // namespace
