// End to end: rastra-tool converts a PNG into every written format, chosen
// by the target's extension (in any letter case), and independent tools
// recognise each file; the lossless ones give back the same pixels.
#include <gtest/gtest.h>

#include <rastra/png/png.hpp>

#include "oracle_writer_support.hpp"

using namespace Rastra;
using namespace writer_test;

TEST_F(ScratchDir, ToolConvertsByExtension) {
    if (!have("identify") || !have_pil()) GTEST_SKIP() << "no independent image tools";
    // Opaque with fewer than 256 colours, so that every lossless format,
    // GIF included, keeps the pixels exactly.
    RGBA img(0, 0, 45, 23);
    for (int y = 0; y < 23; ++y)
        for (int x = 0; x < 45; ++x) img.set_rgba(x, y, uint8_t(x % 16 * 16), uint8_t(y % 8 * 30), 90, 255);
    const std::string src = path("src.png");
    PNG::write(src, img);
    Bytes rgb;
    for (size_t i = 0; i < img.pix.size(); i += 4) {
        rgb.insert(rgb.end(), img.pix.begin() + std::ptrdiff_t(i), img.pix.begin() + std::ptrdiff_t(i + 3));
    }
    struct Case {
        std::string name, format;
        bool lossless;
    } cases[] = {{"a.gif", "GIF", true},   {"b.tif", "TIFF", true},  {"c.TIFF", "TIFF", true},
                 {"d.webp", "WEBP", true}, {"e.jpg", "JPEG", false}, {"f.Jpeg", "JPEG", false},
                 {"g.other", "PNG", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = path(c.name);
        Cmd conv = run(std::string(QUENZA_BIN_DIR) + "/rastra-tool convert '" + src + "' '" + out + "' 2>&1");
        ASSERT_EQ(conv.status, 0) << conv.out;
        EXPECT_EQ(run("identify -format '%m %w %h' '" + out + "' 2>&1").out, c.format + " 45 23");
        if (!c.lossless) continue;
        Decoded d = decode_with_pil(out, "RGB");
        ASSERT_TRUE(d.ok) << d.error;
        EXPECT_TRUE(d.rgba == rgb);
    }
}
