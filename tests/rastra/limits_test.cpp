// Decompression limits: absolute size, expansion ratio, and the readers'
// size pre-check.
#include <gtest/gtest.h>

#include <rastra/decompression_guard.hpp>

using namespace Rastra;
using namespace Rastra::DecompressionGuard;

namespace {

// Builds a fresh guard under the default limits labelled "PNG", records the compressed count, runs
// one decompressed check, and returns the MemoryError message. It returns an empty string when the
// check passes. Any other exception type propagates out to the test.
std::string check_message(int64_t compressed, int64_t decompressed) {
    Guard g(default_config(), "PNG");
    g.add_compressed(compressed);
    try {
        g.check(decompressed);
    } catch (const MemoryError& e) {
        return e.what();
    }
    return "";
}

// With 1,000,000 compressed bytes the ratio stays at 500:1, so only the absolute cap of
// 500,000,000 decides. The cap itself passes and one byte more fails.
TEST(Guard, SizeLimit) {
    EXPECT_EQ(check_message(1000000, 500000000), "");
    EXPECT_EQ(check_message(1000000, 500000001),
              "Decompression bomb detected in PNG: decompressed size 500000001 bytes exceeds "
              "limit of 500000000 bytes");
}

// Below 1024 compressed bytes the ratio is not judged at all. At 1024 bytes, 1,024,000
// decompressed is exactly 1000:1 and passes. The next case, 1,025,025 bytes, is 1001.0009:1 and
// fails.
TEST(Guard, RatioLimit) {
    EXPECT_EQ(check_message(1023, 400000000), "");  // too little input to judge
    EXPECT_EQ(check_message(1024, 1024 * 1000), "");
    EXPECT_EQ(check_message(1024, 1024 * 1001 + 1),
              "Decompression bomb detected in PNG: expansion ratio 1001.0:1 exceeds limit of "
              "1000:1 (1024 bytes compressed \u2192 1025025 bytes decompressed)");
    // The test uses the exact quotient; the message shows it rounded.
    EXPECT_EQ(check_message(2048, 2048 * 1000 + 3),
              "Decompression bomb detected in PNG: expansion ratio 1000.0:1 exceeds limit of "
              "1000:1 (2048 bytes compressed \u2192 2048003 bytes decompressed)");
}

// Bytes the header asked for (and the size limits admitted) are no sign of
// a bomb; the ratio judges only what comes beyond them.
TEST(Guard, RatioJudgesOnlyBytesBeyondThoseExpected) {
    Guard g(default_config(), "PNG");
    g.add_compressed(1024);
    // Declaring 8,000,000 expected bytes exempts that many from the ratio test, even though
    // 8,000,000 / 1024 is about 7813:1.
    g.expect(8000000);
    EXPECT_NO_THROW(g.check(8000000));
    // A zero-byte check adds nothing, so the running total stays at the expected amount and still
    // passes.
    EXPECT_NO_THROW(g.check(0));
    try {
        // Checks accumulate, so this single byte takes the total to 8,000,001. That is past what
        // was expected, and the ratio check fails.
        g.check(1);
        FAIL() << "one byte beyond the expected ones at 7813:1";
    } catch (const MemoryError& e) {
        EXPECT_NE(std::string(e.what()).find("expansion ratio"), std::string::npos) << e.what();
    }
}

// 600,000,000 bytes from 2048 breaks both the size cap and the ratio. The message names the size,
// so the size check comes first.
TEST(Guard, SizeReportedBeforeRatio) {
    EXPECT_NE(check_message(2048, 600000000).find("decompressed size 600000000"), std::string::npos);
}

// Each check adds to a running decompressed total. 1,000,000 bytes from 2000 compressed is 500:1.
// Adding 1,000,001 more makes 2,000,001, which is 1000.0005:1 and over the limit.
TEST(Guard, CountsAccumulate) {
    Guard g(default_config(), "GIF");
    g.add_compressed(2000);
    g.check(1000000);
    EXPECT_THROW(g.check(1000001), MemoryError);
}

// format_ratio keeps at most two decimals and at least one: 1234.5678 becomes 1234.57, while
// 1001.0 keeps its trailing zero.
TEST(Guard, ShownRatio) {
    EXPECT_EQ(format_ratio(1024.5), "1024.5");
    EXPECT_EQ(format_ratio(1234.5678), "1234.57");
    EXPECT_EQ(format_ratio(1001.0), "1001.0");
}

// The expected size is width × height × bytes per pixel, here 20000 × 20000 × 4 = 1,600,000,000,
// against the 500,000,000 cap.
TEST(Precheck, ImageTooLarge) {
    try {
        precheck_image_size(default_config(), "PNG", 20000, 20000, 4);
        FAIL();
    } catch (const MemoryError& e) {
        EXPECT_STREQ(e.what(),
                     "Image too large for PNG: expected decompressed size 1600000000 bytes "
                     "(20000x20000x4) exceeds limit of 500000000 bytes");
    }
    // 25000 × 25000 = 625,000,000 one-byte pixels exceed the cap, while 22360 × 22360 =
    // 499,969,600 fit beneath it.
    EXPECT_THROW(precheck_image_size(default_config(), "GIF", 25000, 25000, 1), MemoryError);
    EXPECT_NO_THROW(precheck_image_size(default_config(), "GIF", 22360, 22360, 1));
}

TEST(TrackingIO, FeedsGuard) {
    MemoryInput in(std::vector<uint8_t>(100, 7));
    Guard g(default_config(), "PNG");
    TrackingIO t(in, g, true);
    uint8_t buf[60];
    // Reading into a 60-byte buffer from 100 available bytes returns 60, and exactly that amount
    // is added to the guard's compressed count.
    EXPECT_EQ(t.read(buf), 60u);
    EXPECT_EQ(g.compressed_bytes(), 60);
    // A write through this reading wrapper throws StreamError.
    EXPECT_THROW(t.write(buf), StreamError);
}

}  // namespace
