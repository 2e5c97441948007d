// Colour values, their 16-bit premultiplied RGBA, and the model conversions.
#include <gtest/gtest.h>

#include <rastra/color.hpp>

using namespace Rastra::Color;

namespace {

// A colour of any kind and its expected 16-bit premultiplied RGBA.
struct RgbaCase {
    const char* name;
    Color color;
    RGBA16 expected;
};

// Lets gtest print a failing case by its name.
void PrintTo(const RgbaCase& c, std::ostream* os) { *os << c.name; }

class ColorRgba : public testing::TestWithParam<RgbaCase> {};

TEST_P(ColorRgba, Converts) { EXPECT_EQ(GetParam().color.rgba(), GetParam().expected); }

// Worked numbers: 8-bit values scale by 257, so 1 becomes 257. NRGBA red 255 at alpha 128 is
// premultiplied to 65535 x 32896 / 65535 = 32896. CMYK black 128 leaves (255 - 128) x 257 = 32639.
// The clamped YCbCr case shows a channel pushed out of range being limited. A hue of -240 wraps to
// 120, and saturation above 1 behaves as 1.
INSTANTIATE_TEST_SUITE_P(Kinds, ColorRgba,
                         testing::Values(RgbaCase{"rgba", RGBA{1, 2, 3, 255}, {257, 514, 771, 65535}},
                                         RgbaCase{"nrgba_half", NRGBA{255, 0, 0, 128}, {32896, 0, 0, 32896}},
                                         RgbaCase{"nrgba64", NRGBA64{65535, 32768, 0, 32768}, {32768, 16384, 0, 32768}},
                                         RgbaCase{"alpha", Alpha{2}, {514, 514, 514, 514}},
                                         RgbaCase{"alpha16", Alpha16{999}, {999, 999, 999, 999}},
                                         RgbaCase{"gray", Gray{255}, {65535, 65535, 65535, 65535}},
                                         RgbaCase{"gray16", Gray16{4660}, {4660, 4660, 4660, 65535}},
                                         RgbaCase{"cmyk_red", CMYK{0, 255, 255, 0}, {65535, 0, 0, 65535}},
                                         RgbaCase{"cmyk_half_black", CMYK{0, 0, 0, 128}, {32639, 32639, 32639, 65535}},
                                         RgbaCase{"ycbcr_white", YCbCr{255, 128, 128}, {65535, 65535, 65535, 65535}},
                                         RgbaCase{"ycbcr_grey", YCbCr{128, 128, 128}, {32896, 32896, 32896, 65535}},
                                         RgbaCase{"ycbcr_clamped", YCbCr{0, 128, 255}, {45581, 0, 0, 65535}},
                                         RgbaCase{"nycbcra", NYCbCrA{255, 128, 128, 128}, {32896, 32896, 32896, 32896}},
                                         RgbaCase{"hsl_green", HSL{120, 1, 0.5}, {0, 65535, 0, 65535}},
                                         RgbaCase{"hsl_negative_hue", HSL{-240, 1, 0.5}, {0, 65535, 0, 65535}},
                                         RgbaCase{"hsl_saturation_clamped", HSL{120, 1.7, 0.5}, {0, 65535, 0, 65535}},
                                         RgbaCase{"hsv_blue", HSV{240, 1, 1}, {0, 0, 65535, 65535}},
                                         RgbaCase{"lab_white", LAB{100, 0, 0}, {65535, 65535, 65535, 65535}},
                                         RgbaCase{"lab_black", LAB{0, 0, 0}, {0, 0, 0, 65535}}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(ModelConvert, SpecialisedRules) {
    EXPECT_EQ(gray_model_convert(RGBA{255, 255, 255, 255}), Color(Gray{255}));
    // Pure green gives 150, the same luma that rgb_to_ycbcr yields for it below.
    EXPECT_EQ(gray_model_convert(RGBA{0, 255, 0, 255}), Color(Gray{150}));
    EXPECT_EQ(gray16_model_convert(RGBA{255, 255, 255, 255}), Color(Gray16{65535}));
    // Un-premultiplies: red 128 at alpha 128 becomes 255.
    EXPECT_EQ(nrgba_model_convert(RGBA{128, 0, 0, 128}), Color(NRGBA{255, 0, 0, 128}));
    // Alpha 0 gives all zeros instead of dividing by zero.
    EXPECT_EQ(nrgba_model_convert(RGBA{0, 0, 0, 0}), Color(NRGBA{0, 0, 0, 0}));
    // 100 x 65535 / 200 = 32767.5, truncated to 32767.
    EXPECT_EQ(nrgba64_model_convert(RGBA64{100, 0, 0, 200}), Color(NRGBA64{32767, 0, 0, 200}));
    // Narrowing to 8 bits keeps the high byte: 0x1234 becomes 0x12.
    EXPECT_EQ(rgba_model_convert(Gray16{0x1234}), Color(RGBA{0x12, 0x12, 0x12, 0xFF}));
    // Values already of the target kind pass unchanged, even when invalid.
    EXPECT_EQ(rgba_model_convert(RGBA{200, 0, 0, 100}), Color(RGBA{200, 0, 0, 100}));
    // Pure black goes entirely into K, leaving C, M and Y at zero.
    EXPECT_EQ(cmyk_model_convert(RGBA{0, 0, 0, 255}), Color(CMYK{0, 0, 0, 255}));
    EXPECT_EQ(cmyk_model_convert(RGBA{255, 255, 255, 255}), Color(CMYK{0, 0, 0, 0}));
    EXPECT_EQ(cmyk_model_convert(RGBA{255, 0, 0, 255}), Color(CMYK{0, 255, 255, 0}));
    EXPECT_EQ(nycbcra_model_convert(RGBA{0, 0, 0, 0}), Color(NYCbCrA{0, 128, 128, 0}));
    // The conversion works on unpremultiplied colour: red at alpha 128 gets the same Y, Cb and Cr
    // as opaque red (76, 85, 255) and keeps its alpha.
    EXPECT_EQ(nycbcra_model_convert(NRGBA{255, 0, 0, 128}), Color(NYCbCrA{76, 85, 255, 128}));
    // Kinds without alpha, Gray and CMYK alike, convert to fully opaque.
    EXPECT_EQ(alpha_model_convert(Gray{3}), Color(Alpha{255}));
    EXPECT_EQ(alpha_model_convert(CMYK{1, 2, 3, 4}), Color(Alpha{255}));
    // Alpha 0x80 widens by 257 to 0x8080.
    EXPECT_EQ(alpha16_model_convert(RGBA{0, 0, 0, 0x80}), Color(Alpha16{0x8080}));
}

// Neutral greys, black and white among them, keep Cb and Cr at 128. The primaries check the
// extremes of each channel.
TEST(ModelConvert, RgbToYCbCr) {
    struct Case {
        uint8_t r, g, b, y, cb, cr;
    } cases[] = {{0, 0, 0, 0, 128, 128},   {255, 255, 255, 255, 128, 128}, {128, 128, 128, 128, 128, 128},
                 {255, 0, 0, 76, 85, 255}, {0, 255, 0, 150, 44, 21},       {0, 0, 255, 29, 255, 107}};
    for (const auto& c : cases) {
        auto t = rgb_to_ycbcr(c.r, c.g, c.b);
        EXPECT_EQ(int(t.y), c.y) << int(c.r) << "," << int(c.g) << "," << int(c.b);
        EXPECT_EQ(int(t.cb), c.cb);
        EXPECT_EQ(int(t.cr), c.cr);
    }
}

TEST(ModelConvert, PaletteModelPicksNearestEntry) {
    auto pal = std::make_shared<Palette>(Palette{Gray{0}, Gray{255}, RGBA{255, 0, 0, 255}});
    Model m = Model::of_palette(pal);
    // (250, 10, 10) lies nearest the red entry among black, white and red.
    EXPECT_EQ(m.convert(RGBA{250, 10, 10, 255}), Color(RGBA{255, 0, 0, 255}));
    // Grey 200 is nearer to white at 255 than to black at 0.
    EXPECT_EQ(m.convert(Gray{200}), Color(Gray{255}));
}

}  // namespace
