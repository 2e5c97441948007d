// TIFF reading: files written by Pillow, ImageMagick and tiffcp (strips,
// tiles, LZW and Deflate with and without predictor, both byte orders,
// 1/8/16 bits, grey, palette, RGB with and without alpha) decoded exactly
// as Pillow decodes them; hand-made files for the directory rules, the
// lenient pixel data and every error.
#include <gtest/gtest.h>
#include <zlib.h>

#include <rastra/tiff/reader.hpp>

#include "reader_fixtures.hpp"

using namespace Rastra;
using namespace ReaderTest;

namespace {

TEST(TiffOracle, MatchesIndependentDecoder) {
    FixtureDir fx("tiff");
    ASSERT_TRUE(fx.ok);
    // 30 Pillow files; 76 tiffcp and 7 ImageMagick variants when installed.
    size_t want = 30 + (have_tool("tiffcp") ? 72 : 0) + (have_tool("/usr/bin/convert") ? 7 : 0);
    ASSERT_GE(fx.fixtures.size(), want);
    expect_fixtures_match(fx, "tif");
    expect_tool_converts(fx, "tif");
}

// A little- or big-endian TIFF with one directory: entries are (tag, type,
// values); values that do not fit the entry go after the directory, the
// image data after them.
struct Tiff {
    struct Entry {
        uint16_t tag, type;
        std::vector<uint32_t> values;
    };
    bool big = false;
    std::vector<Entry> entries;
    Bytes data;

    Tiff& e(uint16_t tag, uint16_t type, std::vector<uint32_t> v) {
        entries.push_back({tag, type, std::move(v)});
        return *this;
    }
    void put16(Bytes& b, uint32_t v) const { big ? be16(b, v) : le16(b, v); }
    void put32(Bytes& b, uint32_t v) const { big ? be32(b, v) : le32(b, v); }
    void put(Bytes& b, uint16_t type, uint32_t v) const {
        if (type == 1)
            b.push_back(uint8_t(v));
        else if (type == 3)
            put16(b, v);
        else
            put32(b, v);
    }
    static uint32_t size_of(uint16_t type) { return type == 1 || type == 2 ? 1 : type == 3 ? 2 : type == 5 ? 8 : 4; }

    // StripOffsets/TileOffsets values are relative to the start of `data`.
    Bytes bytes() const {
        Bytes b = big ? Bytes{'M', 'M', 0, 42} : Bytes{'I', 'I', 42, 0};
        put32(b, 8);
        put16(b, uint32_t(entries.size()));
        uint32_t extra_at = uint32_t(8 + 2 + 12 * entries.size() + 4);
        Bytes extra;
        uint32_t data_at = extra_at;
        for (const auto& en : entries) {
            uint32_t len = size_of(en.type) * uint32_t(en.values.size());
            if (len > 4) data_at += len;
        }
        for (const auto& en : entries) {
            put16(b, en.tag);
            put16(b, en.type);
            put32(b, uint32_t(en.values.size()));
            std::vector<uint32_t> v = en.values;
            if (en.tag == 273 || en.tag == 324)
                for (auto& x : v) x += data_at;
            uint32_t len = size_of(en.type) * uint32_t(v.size());
            Bytes vb;
            for (uint32_t x : v) {
                if (en.type == 5) {
                    put32(vb, x);
                    put32(vb, 1);
                } else if (en.type == 2)
                    vb.push_back(uint8_t(x));
                else
                    put(vb, en.type, x);
            }
            if (len <= 4) {
                vb.resize(4, 0);
                b.insert(b.end(), vb.begin(), vb.end());
            } else {
                put32(b, extra_at + uint32_t(extra.size()));
                extra.insert(extra.end(), vb.begin(), vb.end());
            }
        }
        put32(b, 0);
        b.insert(b.end(), extra.begin(), extra.end());
        b.insert(b.end(), data.begin(), data.end());
        return b;
    }
};

// w x h grey image, one strip holding `pixels`.
Tiff grey(uint32_t w, uint32_t h, Bytes pixels, uint32_t bits = 8, uint32_t photometric = 1) {
    Tiff t;
    t.data = std::move(pixels);
    t.e(256, 3, {w})
        .e(257, 3, {h})
        .e(258, 3, {bits})
        .e(262, 3, {photometric})
        .e(273, 4, {0})
        .e(278, 3, {h})
        .e(279, 4, {uint32_t(t.data.size())});
    return t;
}

std::vector<uint8_t> grey_levels(const Image& img) {
    std::vector<uint8_t> v;
    for (int32_t y = 0; y < img.height(); ++y)
        for (int32_t x = 0; x < img.width(); ++x) v.push_back(Color::to_nrgba(img.at(x, y)).r);
    return v;
}

TEST(TiffDecode, GreyAndByteOrders) {
    auto img = read_bytes(grey(2, 2, {0, 50, 100, 255}).bytes());
    ASSERT_EQ(img->kind_name(), "Gray");
    EXPECT_EQ(grey_levels(*img), (std::vector<uint8_t>{0, 50, 100, 255}));
    // 16 bits in either byte order.
    for (bool big : {false, true}) {
        Tiff t = grey(2, 1, big ? Bytes{0x12, 0x34, 0xAB, 0xCD} : Bytes{0x34, 0x12, 0xCD, 0xAB}, 16);
        t.big = big;
        img = read_bytes(t.bytes());
        ASSERT_EQ(img->kind_name(), "Gray16");
        EXPECT_EQ(dynamic_cast<Gray16&>(*img).pixel(1, 0).y, 0xABCD);
    }
    // No PhotometricInterpretation: white is zero, a 1-bit 0 becomes 255.
    Tiff t;
    t.data = {0b01000000};
    t.e(256, 3, {2}).e(257, 3, {1}).e(258, 3, {1}).e(273, 4, {0}).e(279, 4, {1});
    EXPECT_EQ(grey_levels(*read_bytes(t.bytes())), (std::vector<uint8_t>{255, 0}));
}

TEST(TiffDecode, PaletteAndItsChecks) {
    Tiff t = grey(3, 1, {0, 1, 1}, 8, 3);
    t.e(320, 3, {0xFFFF, 0x1000, 0, 0x2000, 0, 0x3000});
    auto img = read_bytes(t.bytes());
    ASSERT_EQ(img->kind_name(), "Paletted");
    EXPECT_EQ(img->at(1, 0), Color::Color(Color::RGBA64{0x1000, 0x2000, 0x3000, 65535}));
    // An index beyond the colour map.
    t.data = {0, 2, 1};
    EXPECT_EQ(outcome_of(t.bytes()), "format: invalid color index");
    // No colour map at all.
    EXPECT_EQ(outcome_of(grey(1, 1, {0}, 8, 3).bytes()), "format: invalid color index");
    // Colour map of a length that is no multiple of 3, or too long.
    Tiff bad = grey(1, 1, {0}, 8, 3);
    bad.e(320, 3, {1, 2});
    EXPECT_EQ(outcome_of(bad.bytes()),
              "format: Invalid TIFF ColorMap: length 2 (must be multiple of 3, with 1-256 colors)");
    bad.entries.back().values.assign(3 * 257, 0);
    EXPECT_EQ(outcome_of(bad.bytes()),
              "format: Invalid TIFF ColorMap: length 771 (must be multiple of 3, with 1-256 colors)");
    // Colour map values above 16 bits.
    bad.entries.back() = {320, 4, {70000, 0, 0}};
    EXPECT_EQ(outcome_of(bad.bytes()), "other: Arithmetic overflow");
}

TEST(TiffDecode, LenientData) {
    // A strip longer than needed decodes; a short one leaves zeros.
    EXPECT_EQ(grey_levels(*read_bytes(grey(2, 1, {7, 8, 9, 9, 9}).bytes())), (std::vector<uint8_t>{7, 8}));
    Tiff t = grey(2, 2, {7, 8, 9});
    EXPECT_EQ(grey_levels(*read_bytes(t.bytes())), (std::vector<uint8_t>{7, 8, 9, 0}));
    // Width 0: an empty image of the mode.
    auto img = read_bytes(grey(0, 3, {}).bytes());
    EXPECT_EQ(img->kind_name(), "Gray");
    EXPECT_EQ(img->bounds(), Rectangle(0, 0, 0, 3));
    // Resolution entries are not read (a RATIONAL is fine); tags outside the
    // known set are skipped.
    t = grey(1, 1, {5});
    t.e(282, 5, {72}).e(284, 3, {1}).e(305, 2, {'x', 'y', 0, 0, 0, 0}).e(306, 2, {'1', 0});
    EXPECT_EQ(grey_levels(*read_bytes(t.bytes())), (std::vector<uint8_t>{5}));
}

TEST(TiffDecode, TilesSkipWhatLiesOutside) {
    // 20 x 1 image, 16 x 16 tiles: the second tile's first 4 columns only.
    Tiff t;
    Bytes tile0(256, 1), tile1(256, 9);
    for (int i = 0; i < 4; ++i) tile1[size_t(i)] = uint8_t(100 + i);
    t.data = tile0;
    t.data.insert(t.data.end(), tile1.begin(), tile1.end());
    t.e(256, 3, {20})
        .e(257, 3, {1})
        .e(258, 3, {8})
        .e(262, 3, {1})
        .e(322, 3, {16})
        .e(323, 3, {16})
        .e(324, 4, {0, 256})
        .e(325, 4, {256, 256});
    auto levels = grey_levels(*read_bytes(t.bytes()));
    EXPECT_EQ(std::vector<uint8_t>(levels.begin() + 15, levels.end()), (std::vector<uint8_t>{1, 100, 101, 102, 103}));
    t.entries[6].values = {0};
    EXPECT_EQ(outcome_of(t.bytes()), "format: Inconsistent TIFF header: expected 2 blocks, got 1 offsets and 2 counts");
    t.entries[6].values = {0, 256};
    t.entries[4] = {322, 3, {4}};
    EXPECT_EQ(outcome_of(t.bytes()), "format: TIFF tile size too small: 4x16 (minimum 8x8)");
}

// TIFF LZW of a byte string (codes MSB first, early change), literal codes
// only, with a clear code before the table would grow past 9 bits.
Bytes tiff_lzw(const Bytes& in) {
    Bytes out;
    uint32_t acc = 0, n = 0;
    auto put = [&](uint32_t code) {
        acc = acc << 9 | code;
        n += 9;
        while (n >= 8) {
            out.push_back(uint8_t(acc >> (n - 8)));
            n -= 8;
        }
    };
    put(256);
    for (size_t i = 0; i < in.size(); ++i) {
        if (i && i % 200 == 0) put(256);
        put(in[i]);
    }
    put(257);
    if (n) out.push_back(uint8_t(acc << (8 - n)));
    return out;
}

TEST(TiffDecode, LzwTableFullWithoutClear) {
    // Literals only, no clear code after the first: the code width grows one
    // code early up to 12 bits, then the table stays full and decoding goes on.
    Bytes px;
    Bytes packed;
    uint64_t acc = 0;
    int n = 0;
    uint32_t width = 9, hi = 257;
    auto put = [&](uint32_t code) {
        acc = acc << width | code;
        n += int(width);
        while (n >= 8) {
            packed.push_back(uint8_t(acc >> (n - 8)));
            n -= 8;
        }
    };
    put(256);
    for (int i = 0; i < 6000; ++i) {
        uint8_t v = uint8_t(i * 7);
        px.push_back(v);
        put(v);
        ++hi;
        if (hi + 1 >= (1u << width)) {
            if (width == 12)
                --hi;
            else
                ++width;
        }
    }
    if (n) packed.push_back(uint8_t(acc << (8 - n)));
    ASSERT_EQ(width, 12u);
    LZW::Reader lzw = TIFF::make_lzw_reader(packed);
    Bytes out(7000);
    out.resize(lzw.read(out));
    EXPECT_EQ(out, px);
}

TEST(TiffDecode, CompressedStrips) {
    Bytes px{10, 20, 30, 40, 50, 60};
    Tiff t = grey(3, 2, tiff_lzw(px));
    t.e(259, 3, {5});
    std::sort(t.entries.begin(), t.entries.end(), [](auto& a, auto& b) { return a.tag < b.tag; });
    EXPECT_EQ(grey_levels(*read_bytes(t.bytes())), px);
    // Horizontal predictor: differences along each row.
    t.data = tiff_lzw({10, 10, 10, 40, 10, 10});
    t.e(317, 3, {2});
    EXPECT_EQ(grey_levels(*read_bytes(t.bytes())), px);

    // Deflate with a bad header, and with a preset dictionary.
    Tiff z = grey(1, 1, {0x78, 0x9D, 0, 0});
    z.e(259, 3, {8});
    std::sort(z.entries.begin(), z.entries.end(), [](auto& a, auto& b) { return a.tag < b.tag; });
    z.data = {0x79, 0x9C, 0, 0};
    EXPECT_EQ(outcome_of(z.bytes()), "other: Invalid header");
    z.data = {0x78, 0xBB, 0, 0, 0, 1};
    EXPECT_EQ(outcome_of(z.bytes()), "other: Missing dictionary");
}

TEST(TiffLimits, CompressedStripsStopAtTheLimit) {
    // A Deflate strip of zeros declared as a 20000 x 20000 grey image: with a
    // small limit the decode stops while inflating, not after.
    Bytes zeros(4 << 20, 0);
    uLongf n = compressBound(uLong(zeros.size()));
    Bytes packed(n);
    compress2(packed.data(), &n, zeros.data(), uLong(zeros.size()), 9);
    packed.resize(n);
    Tiff t = grey(20000, 20000, packed);
    t.e(259, 3, {8});
    std::sort(t.entries.begin(), t.entries.end(), [](auto& a, auto& b) { return a.tag < b.tag; });
    Bytes b = t.bytes();
    MemoryInput in = MemoryInput::view(b);
    DecompressionGuard::Config c;
    c.max_decompressed_bytes = 1 << 20;
    c.max_expansion_ratio = 1000000;
    // The size pre-check comes first.
    EXPECT_EQ(outcome([&] { TIFF::Reader(in, c).read_image(); }),
              "memory: Image too large for TIFF: expected decompressed size 400000000 bytes "
              "(20000x20000x1) exceeds limit of 1048576 bytes");
    // An image that fits, with a strip that expands beyond the ratio.
    t.entries[0].values = {1000};
    t.entries[1].values = {1000};
    t.entries[6].values = {1000};
    b = t.bytes();
    MemoryInput in2 = MemoryInput::view(b);
    c = {};
    c.max_expansion_ratio = 100;
    std::string err = outcome([&] { TIFF::Reader(in2, c).read_image(); });
    EXPECT_EQ(err.rfind("memory: Decompression bomb detected in TIFF: expansion ratio", 0), 0u) << err;
}

struct BadTiff {
    const char* name;
    std::function<Bytes()> make;
    std::string outcome;
};

Bytes with(std::function<void(Tiff&)> f) {
    Tiff t = grey(1, 1, {0});
    f(t);
    return t.bytes();
}

const BadTiff kBadTiff[] = {
    {"unsorted", [] { return with([](Tiff& t) { std::swap(t.entries[0], t.entries[1]); }); },
     "format: Invalid TIFF: tags not sorted in ascending order (tag 256 after 257)"},
    {"datatype_7", [] { return with([](Tiff& t) { t.entries[2].type = 7; }); },
     "unsupported: Unsupported feature: Invalid TIFF IFD entry datatype: 7 (valid range: 1-5)"},
    {"ascii_fill_order", [] { return with([](Tiff& t) {
                                  t.entries.insert(t.entries.begin() + 4, {266, 2, {'a'}});
                              }); },
     "unsupported: Unsupported feature: Unsupported TIFF data type: 2"},
    {"count_too_large",
     [] {
         Bytes b = with([](Tiff&) {});
         b[10 + 12 * 4 + 4] = 0xFF, b[10 + 12 * 4 + 5] = 0xFF, b[10 + 12 * 4 + 6] = 0xFF, b[10 + 12 * 4 + 7] = 0x7F;
         return b;
     },
     "format: TIFF IFD data too large: count=2147483647, max=536870911"},
    {"value_beyond_end", [] { return with([](Tiff& t) { t.entries[4].values.assign(3, 5000); }); },
     "other: End of file reached"},
    {"sample_format_float", [] { return with([](Tiff& t) { t.e(339, 3, {3}); }); },
     "unsupported: Unsupported feature: Unsupported TIFF sample format: 3 (only unsigned integer format 1 is "
     "supported)"},
    {"bits_0", [] { return with([](Tiff& t) { t.entries[2].values = {0}; }); },
     "format: Invalid TIFF: BitsPerSample must not be 0"},
    {"bits_4", [] { return with([](Tiff& t) { t.entries[2].values = {4}; }); },
     "unsupported: Unsupported feature: Unsupported TIFF BitsPerSample: 4 (supported: 1, 8, 16)"},
    {"cmyk", [] { return with([](Tiff& t) { t.entries[3].values = {5}; }); },
     "unsupported: Unsupported feature: Unsupported TIFF color model: PhotometricInterpretation=5"},
    {"rgb_mixed_bits",
     [] {
         return with([](Tiff& t) {
             t.entries[2].values = {8, 8, 16};
             t.entries[3].values = {2};
         });
     },
     "format: Invalid TIFF 8-bit RGB: expected 8 bits per sample, got 16"},
    {"rgb16_mixed_bits",
     [] {
         return with([](Tiff& t) {
             t.entries[2].values = {16, 8, 16};
             t.entries[3].values = {2};
         });
     },
     "format: Invalid TIFF 16-bit RGB: expected 16 bits per sample, got 8"},
    {"rgb_two_samples",
     [] {
         return with([](Tiff& t) {
             t.entries[2].values = {8, 8};
             t.entries[3].values = {2};
         });
     },
     "format: Invalid TIFF RGB format: expected 3 or 4 samples, got 2"},
    {"rgba_no_extra",
     [] {
         return with([](Tiff& t) {
             t.entries[2].values = {8, 8, 8, 8};
             t.entries[3].values = {2};
         });
     },
     "format: Invalid TIFF RGB format: unsupported ExtraSamples value 0 (expected 1 or 2)"},
    {"grey_two_samples", [] { return with([](Tiff& t) {
                                  t.entries[2].values = {8, 8};
                              }); },
     "unsupported: Unsupported feature: TIFF extra samples not supported for non-RGB images (BitsPerSample count: 2)"},
    {"packbits", [] { return with([](Tiff& t) {
                          t.entries.insert(t.entries.begin() + 3, {259, 3, {32773}});
                      }); },
     "unsupported: Unsupported feature: compression value 32773"},
    {"planar_2", [] { return with([](Tiff& t) { t.e(284, 3, {2}); }); },
     "unsupported: Unsupported feature: TIFF PlanarConfiguration 2 (only 1, interleaved samples, is supported)"},
    {"strip_beyond_end", [] { return with([](Tiff& t) { t.entries[4].values = {100}; }); },
     "other: End of file reached"},
    {"width_2_31", [] { return with([](Tiff& t) {
                            t.entries[0] = {256, 4, {0x80000000u}};
                        }); },
     "other: Arithmetic overflow"},
    {"bad_lzw_code",
     [] {
         return with([](Tiff& t) {
             t.entries.insert(t.entries.begin() + 3, {259, 3, {5}});
             t.data = {0x80, 0x40, 0x80};  // clear, then 258 before any entry exists
             t.entries.back().values = {3};
         });
     },
     "other: LZW: invalid code 258"},
};

class TiffBad : public testing::TestWithParam<BadTiff> {};
TEST_P(TiffBad, Fails) { EXPECT_EQ(outcome_of(GetParam().make()), GetParam().outcome); }
INSTANTIATE_TEST_SUITE_P(Errors, TiffBad, testing::ValuesIn(kBadTiff),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(TiffErrors, ByteOrderMark) {
    Bytes b = grey(1, 1, {0}).bytes();
    b[1] = 'X';
    MemoryInput in = MemoryInput::view(b);
    EXPECT_EQ(outcome([&] { TIFF::Reader(in).read_image(); }),
              "format: Invalid TIFF header: unrecognized byte order marker");
}

}  // namespace
