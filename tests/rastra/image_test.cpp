// Image kinds, constructors and their limits, pixel access.
#include <gtest/gtest.h>

#include <rastra/rastra.hpp>

using namespace Rastra;

namespace {

// Runs f and returns what() of an E it throws, or "<no exception>" so a missing throw shows in the
// comparison; other exceptions pass through.
template <class E, class F>
std::string message_of(F&& f) {
    try {
        f();
    } catch (const E& e) {
        return e.what();
    }
    return "<no exception>";
}

TEST(ImageConstructor, RefusesNegativeSizeBeforeAllocating) {
    // Arguments are min x, min y, max x, max y, so the width is 3 - 5 = -2 and the height 8 - 5 =
    // 3.
    EXPECT_EQ(message_of<DimensionError>([] { RGBA(5, 5, 3, 8); }), "Invalid image dimensions: -2x3");
    EXPECT_EQ(message_of<DimensionError>([] { Paletted(0, 0, 4, -1, nullptr); }), "Invalid image dimensions: 4x-1");
}

TEST(ImageConstructor, BufferCapAt2To31Bytes) {
    // 23171 × 23171 × 4 = 2147580964 bytes, just over 2^31 = 2147483648.
    EXPECT_EQ(message_of<MemoryError>([] { RGBA(0, 0, 23171, 23171); }),
              "Memory allocation would exceed safe limits: 2147580964 bytes requested");
    // One column more than 16384 square at 8 bytes per pixel: 16385 × 16384 × 8 = 2147614720.
    EXPECT_EQ(message_of<MemoryError>([] { RGBA64(0, 0, 16385, 16384); }),
              "Memory allocation would exceed safe limits: 2147614720 bytes requested");
}

TEST(ImageConstructor, RowSizeOverflowWithZeroHeight) {
    // Each width times bytes per pixel is exactly 2^31, one past the int32 range, so the row size
    // is refused although there are no rows.
    EXPECT_EQ(message_of<MemoryError>([] { RGBA(0, 0, 536870912, 0); }),
              "Integer overflow in multiplication: 536870912 * 4");
    EXPECT_EQ(message_of<MemoryError>([] { NRGBA64(0, 0, 268435456, 0); }),
              "Integer overflow in multiplication: 268435456 * 8");
    EXPECT_EQ(message_of<MemoryError>([] { Gray16(0, 0, 1073741824, 0); }),
              "Integer overflow in multiplication: 1073741824 * 2");
    Gray wide(0, 0, 2000000000, 0);  // one byte per pixel: no row check
    EXPECT_EQ(wide.stride, 2000000000);
}

// The width INT32_MAX - INT32_MIN does not fit in 32 bits.
TEST(ImageConstructor, CoordinateOverflowIsAnError) { EXPECT_THROW(RGBA(INT32_MIN, 0, INT32_MAX, 1), OverflowError); }

TEST(ImageConstructor, EmptyImagesAreValid) {
    RGBA img(0, 0, 0, 7);
    EXPECT_TRUE(img.pix.empty());
    img.set_rgba(0, 0, 1, 2, 3, 4);
    // With no alpha bytes to scan an empty image counts as opaque, and the write above lands
    // nowhere.
    EXPECT_TRUE(img.is_opaque());
}

TEST(PixelAccess, LayoutAndBoundsPerKind) {
    RGBA rgba(2, 3, 5, 6);
    rgba.set_rgba(3, 4, 10, 20, 30, 40);
    // Width 3 gives stride 12; pixel (3, 4) is row 1, column 1, starting at byte 16, and +2 picks
    // blue.
    EXPECT_EQ(rgba.pix[(4 - 3) * 12 + (3 - 2) * 4 + 2], 30);
    EXPECT_EQ(rgba.at(3, 4), Color::Color(Color::RGBA{10, 20, 30, 40}));
    // x = 1 is left of min x = 2, so the read gives the zero colour.
    EXPECT_EQ(rgba.at(1, 4), Color::Color(Color::RGBA{}));
    auto before = rgba.pix;
    rgba.set_rgba(5, 4, 1, 1, 1, 1);  // max is exclusive
    rgba.set_rgba(-100, -100, 1, 1, 1, 1);
    EXPECT_EQ(rgba.pix, before);

    Gray16 g16(0, 0, 2, 1);
    g16.pix = {0x12, 0x34, 0, 0};
    // 16-bit samples are stored high byte first.
    EXPECT_EQ(g16.pixel(0, 0).y, 0x1234);
    EXPECT_EQ(Gray(0, 0, 1, 1).at(9, 9), Color::Color(Color::Gray{0}));

    RGBA64 r64(0, 0, 1, 1);
    r64.set_pixel(0, 0, {0x0102, 0x0304, 0x0506, 0x0708});
    EXPECT_EQ(r64.pix, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(PixelAccess, TamperedStrideRaisesIndexError) {
    RGBA img(0, 0, 2, 2);
    img.stride = 100;
    // The offset 1 × 100 + 1 × 4 = 104 lies past the 16-byte buffer.
    EXPECT_THROW(img.at(1, 1), IndexError);
    img.stride = INT32_MAX;
    // With stride INT32_MAX the offset arithmetic itself overflows, a different error from a bad
    // index.
    EXPECT_THROW(img.at(1, 1), OverflowError);
}

TEST(PixelAccess, Paletted) {
    auto pal = std::make_shared<Color::Palette>(Color::Palette{Color::RGBA{1, 2, 3, 255}, Color::NRGBA{4, 5, 6, 7}});
    Paletted img(0, 0, 3, 1, pal);
    EXPECT_EQ(img.palette.get(), pal.get());  // shared, not copied
    img.set_color_index(1, 0, 1);
    img.set_color_index(2, 0, 9);  // stored unchecked
    EXPECT_EQ(img.at(1, 0), Color::Color(Color::NRGBA{4, 5, 6, 7}));
    // Out of bounds, at() gives palette entry 0 rather than the zero colour, while color_index_at
    // gives index 0.
    EXPECT_EQ(img.at(-1, 0), Color::Color(Color::RGBA{1, 2, 3, 255}));
    EXPECT_EQ(img.color_index_at(2, 0), 9);
    EXPECT_EQ(img.color_index_at(7, 0), 0);
    // Index 9 against two entries fails only when read as a colour.
    EXPECT_EQ(message_of<IndexError>([&] { img.at(2, 0); }), "Index out of bounds");
    pal->push_back(Color::Gray{0});
    // The push through the caller's pointer shows in the image because the palette is shared.
    EXPECT_EQ(img.palette->size(), 3u);

    Paletted empty(0, 0, 2, 2, std::make_shared<Color::Palette>());
    // With no entries, reads in and out of bounds alike give Gray16 zero.
    EXPECT_EQ(empty.at(0, 0), Color::Color(Color::Gray16{0}));
    EXPECT_EQ(empty.at(50, 50), Color::Color(Color::Gray16{0}));
}

TEST(PixelAccess, PlanarYCbCrChromaIndex) {
    YCbCr img(Rectangle(1, 1, 5, 5), YCbCrSubSampleRatio::Ratio420);
    // In 4:2:0 chroma coordinates are halved: (2, 2) maps to row 2/2 - 1/2 = 1, column 1, and (1,
    // 1) to the first sample.
    EXPECT_EQ(img.c_offset(2, 2), int64_t(1) * img.c_stride + 1);
    EXPECT_EQ(img.c_offset(1, 1), 0);
    img.y[img.y_offset(2, 2)] = 255;
    img.cb[img.c_offset(2, 2)] = 128;
    img.cr[img.c_offset(2, 2)] = 128;
    // Full luma with neutral chroma 128 converts to opaque white.
    EXPECT_EQ(img.at(2, 2).rgba(), (Color::RGBA16{65535, 65535, 65535, 65535}));
    EXPECT_EQ(img.at(0, 0), Color::Color(Color::YCbCr{0, 0, 0}));
    img.cb.clear();
    // Reading through the emptied Cb plane fails with IndexError.
    EXPECT_THROW(img.at(2, 2), IndexError);
}

TEST(ColorModel, ByKind) {
    auto gray = std::make_shared<Gray>(0, 0, 2, 2);
    EXPECT_EQ(gray->color_model().name(), "gray_model");
    // The clipped view reports the model of the image it wraps.
    EXPECT_EQ(ClippedImage(gray, Rectangle(0, 0, 1, 1)).color_model().name(), "gray_model");
    EXPECT_EQ(RGBA64(0, 0, 1, 1).color_model().name(), "rgba64_model");
    EXPECT_EQ(CMYK(0, 0, 1, 1).color_model().name(), "cmyk_model");
    EXPECT_EQ(Paletted(0, 0, 1, 1, nullptr).color_model().kind(), Color::Model::Kind::OfPalette);
    Uniform u(Color::Gray{7});
    EXPECT_EQ(u.color_model().kind(), Color::Model::Kind::Uniform);
    EXPECT_EQ(u.bounds(), Rectangle(-1000000000, -1000000000, 1000000000, 1000000000));
}

TEST(Opacity, ScansAlphaBytesOnly) {
    RGBA img(0, 0, 3, 2);
    for (auto& b : img.pix) b = 255;
    EXPECT_TRUE(img.is_opaque());
    // Byte 19 is the alpha of pixel 4, row 1, column 1 of the 3-wide image.
    img.pix[4 * 4 + 3] = 254;
    EXPECT_FALSE(img.is_opaque());
    NRGBA64 n(0, 0, 1, 1);
    // A 16-bit alpha of 0xFFFE is not opaque; both alpha bytes must be 0xFF.
    n.pix = {0, 0, 0, 0, 0, 0, 0xFF, 0xFE};
    EXPECT_FALSE(n.is_opaque());
    n.pix[7] = 0xFF;
    EXPECT_TRUE(n.is_opaque());
}

TEST(Convert, ToRgbaAndStraightBytes) {
    NRGBA n(0, 0, 2, 1);
    n.set_nrgba(0, 0, 255, 0, 0, 128);
    n.set_nrgba(1, 0, 10, 20, 30, 255);
    RGBA r = to_rgba_image(n);
    EXPECT_EQ(r.pixel(0, 0), (Color::RGBA{128, 0, 0, 128}));
    EXPECT_EQ(to_nrgba8_bytes(n), (std::vector<uint8_t>{255, 0, 0, 128, 10, 20, 30, 255}));
    NRGBA64 n64(0, 0, 1, 1);
    n64.set_pixel(0, 0, {0xAB00, 0x1200, 0x3400, 0x0100});
    // The straight 8-bit bytes of a 16-bit pixel are the high byte of each channel, colour kept
    // even at alpha 0x0100.
    EXPECT_EQ(to_nrgba8_bytes(n64), (std::vector<uint8_t>{0xAB, 0x12, 0x34, 0x01}));
}

// The fast paths per pixel kind give what the colour model gives pixel by
// pixel, and rows streamed in pieces give the same bytes as the whole copy.
TEST(Convert, StraightBytesPerKindAndInRows) {
    const Rectangle r(-3, 5, 1200, 9);  // rows of 4.8 kB: several pieces of a megabyte
    std::vector<std::unique_ptr<Image>> images;
    images.push_back(std::make_unique<RGBA>(r));
    images.push_back(std::make_unique<NRGBA>(r));
    images.push_back(std::make_unique<Gray>(r));
    images.push_back(std::make_unique<NRGBA64>(r));
    images.push_back(std::make_unique<CMYK>(r));
    uint32_t seed = 7;
    for (auto& img : images) {
        // Each of the five kinds is a PixelBuffer, so its raw bytes can be filled directly.
        auto& pb = static_cast<PixelBuffer&>(*img);
        for (auto& b : pb.pix) b = uint8_t((seed = seed * 1103515245u + 12345u) >> 24);
        if (img->kind() == Image::Kind::RGBA) {
            // Valid premultiplied values, with clear, opaque and partial alpha.
            for (size_t i = 0; i + 3 < pb.pix.size(); i += 4) {
                // Pixels cycle through alpha 0, 255 and random; each colour byte taken modulo a +
                // 1 stays at most a, so alpha 0 forces black.
                const uint8_t a = i % 12 == 0 ? 0 : i % 12 == 4 ? 255 : pb.pix[i + 3];
                pb.pix[i + 3] = a;
                for (int c = 0; c < 3; ++c) pb.pix[i + size_t(c)] = uint8_t(pb.pix[i + size_t(c)] % (a + 1));
            }
        }
        std::vector<uint8_t> expected;
        for (int32_t y = r.min.y; y < r.max.y; ++y)
            for (int32_t x = r.min.x; x < r.max.x; ++x) {
                const Color::Color c = img->at(x, y);
                Color::NRGBA n;
                // 16-bit straight colours are cut to their high bytes, the same rule the 16-bit
                // conversion test checks.
                if (c.is<Color::NRGBA64>()) {
                    const auto& w = c.get<Color::NRGBA64>();
                    n = {uint8_t(w.r >> 8), uint8_t(w.g >> 8), uint8_t(w.b >> 8), uint8_t(w.a >> 8)};
                } else {
                    n = Color::to_nrgba(c);
                }
                expected.insert(expected.end(), {n.r, n.g, n.b, n.a});
            }
        EXPECT_EQ(to_nrgba8_bytes(*img), expected) << img->kind_name();
        std::vector<uint8_t> rows;
        size_t pieces = 0;
        write_nrgba8_rows(*img, [&](std::span<const uint8_t> piece) {
            // Each row is 1203 × 4 = 4812 bytes, and every piece must end on a row boundary.
            EXPECT_EQ(piece.size() % (size_t(r.width()) * 4), 0u) << "whole rows";
            rows.insert(rows.end(), piece.begin(), piece.end());
            ++pieces;
        });
        EXPECT_EQ(rows, expected) << img->kind_name();
        EXPECT_GE(pieces, 1u);
    }
    std::vector<uint8_t> none;
    // An image with no pixels yields no bytes.
    write_nrgba8_rows(RGBA(0, 0, 0, 0),
                      [&](std::span<const uint8_t> p) { none.insert(none.end(), p.begin(), p.end()); });
    EXPECT_TRUE(none.empty());
}

}  // namespace
