// The PNG writer refuses palette indices that its palette does not cover.
#include <gtest/gtest.h>

#include <rastra/png/png.hpp>

#include "oracle_writer_support.hpp"

using namespace Rastra;
using namespace writer_test;

TEST(PngWriterIndices, IndexBeyondThePaletteIsRefused) {
    // Each case pairs a palette size with the index written, and an index is valid only below the
    // size: {4, 3} passes, {4, 4} fails, and {256, 255} is the largest index a byte can hold.
    struct Case {
        size_t colors;
        uint8_t index;
        bool ok;
    } cases[] = {{4, 3, true}, {4, 4, false}, {2, 200, false}, {256, 255, true}, {17, 17, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.colors) + " colours, index " + std::to_string(c.index));
        Color::Palette pal(c.colors, Color::RGBA{1, 2, 3, 255});
        Paletted img(Rectangle(2, 3, 7, 5), pal);
        // The round trip below reads this pixel back as pix.back(), the last pixel of the image.
        img.set_color_index(6, 4, c.index);
        MemoryOutput out;
        if (c.ok) {
            PNG::write(out, img);
            auto back = read_bytes(out.data);
            EXPECT_EQ(static_cast<const Paletted&>(*back).pix.back(), c.index);
            // Valid cases stop here, so the refusal checks apply only to out-of-range indices.
            continue;
        }
        try {
            PNG::write(out, img);
            ADD_FAILURE() << "no error";
        } catch (const PNG::FormatError& e) {
            EXPECT_EQ(std::string(e.what()), "Palette index " + std::to_string(c.index) +
                                                 " out of range for a palette of " + std::to_string(c.colors) +
                                                 " colours");
        }
        // 33 is the 8-byte signature plus the 25-byte IHDR chunk (4 length, 4 type, 13 data, 4
        // CRC), so the error comes before any palette or pixel data is written.
        EXPECT_EQ(out.data.size(), 33u);  // signature and IHDR only
    }
}
