// GIF reading: files written by Pillow and ImageMagick decoded exactly as
// Pillow decodes them; hand-made streams for the lenient cases, the errors
// and the decompression limits.
#include <gtest/gtest.h>

#include <rastra/gif/reader.hpp>

#include "reader_fixtures.hpp"

using namespace Rastra;
using namespace ReaderTest;

namespace {

TEST(GifOracle, MatchesIndependentDecoder) {
    FixtureDir fx("gif");
    ASSERT_TRUE(fx.ok);
    // Pillow's variants always; ImageMagick's two when it is installed.
    ASSERT_GE(fx.fixtures.size(), have_tool("/usr/bin/convert") ? 29u : 27u);
    expect_fixtures_match(fx, "gif");
    expect_tool_converts(fx, "gif");
}

// LZW codes packed least significant bit first, tracking the code width
// the way the decoder does.
struct LzwWriter {
    explicit LzwWriter(int literal_width) : lw(literal_width) { reset(); }
    void reset() {
        width = lw + 1;
        hi = (1u << lw) + 1;
    }
    void put(uint32_t code) {
        acc |= code << nbits;
        nbits += width;
        while (nbits >= 8) {
            out.push_back(uint8_t(acc));
            acc >>= 8;
            nbits -= 8;
        }
    }
    void clear() {
        put(1u << lw);
        reset();
    }
    // A code that is not clear or end: the table grows by one.
    void code(uint32_t c) {
        put(c);
        ++hi;
        if (hi >= (1u << width) && width < 12) ++width;
    }
    void end() { put((1u << lw) + 1); }
    Bytes finish() {
        if (nbits) out.push_back(uint8_t(acc));
        return out;
    }
    int lw;
    uint32_t width = 0, hi = 0, acc = 0, nbits = 0;
    Bytes out;
};

// A GIF stream: header, logical screen, optional global table, then the
// blocks given.
struct Gif {
    Bytes b;
    explicit Gif(uint16_t w = 4, uint16_t h = 1, int global_entries = 4, const char* sig = "GIF89a") : b(sig, sig + 6) {
        le16(b, w);
        le16(b, h);
        int bits = 0;
        while ((2 << bits) < global_entries) ++bits;
        b.push_back(global_entries ? uint8_t(0x80 | bits) : 0);
        b.insert(b.end(), {0, 0});
        for (int i = 0; i < global_entries; ++i)
            b.insert(b.end(), {uint8_t(i * 10), uint8_t(i * 10 + 1), uint8_t(i * 10 + 2)});
    }
    Gif& raw(const Bytes& more) {
        b.insert(b.end(), more.begin(), more.end());
        return *this;
    }
    Gif& image(uint16_t w, uint16_t h, uint8_t flags, const Bytes& data, int min_code = 8,
               const Bytes& local_table = {}) {
        b.push_back(0x2C);
        le16(b, 0);
        le16(b, 0);
        le16(b, w);
        le16(b, h);
        b.push_back(flags);
        raw(local_table);
        b.push_back(uint8_t(min_code));
        for (size_t i = 0; i < data.size(); i += 255) {
            size_t n = std::min<size_t>(255, data.size() - i);
            b.push_back(uint8_t(n));
            b.insert(b.end(), data.begin() + long(i), data.begin() + long(i + n));
        }
        b.push_back(0);
        b.push_back(0x3B);
        return *this;
    }
};

Bytes literals(const std::vector<uint8_t>& px, bool with_end = true) {
    LzwWriter w(8);
    w.clear();
    for (size_t i = 0; i < px.size(); ++i) {
        if (i && i % 200 == 0) w.clear();
        w.code(px[i]);
    }
    if (with_end) w.end();
    return w.finish();
}

std::vector<uint8_t> indices(const Paletted& p) {
    std::vector<uint8_t> v;
    for (int32_t y = 0; y < p.height(); ++y)
        for (int32_t x = 0; x < p.width(); ++x) v.push_back(p.color_index_at(x, y));
    return v;
}

std::unique_ptr<Paletted> decode_gif(const Bytes& b,
                                     const DecompressionGuard::Config& c = DecompressionGuard::default_config()) {
    MemoryInput in = MemoryInput::view(b);
    GIF::Reader r(in, c);
    return r.decode();
}

TEST(GifDecode, SignaturesAndImageSize) {
    for (const char* sig : {"GIF87a", "GIF89a"}) {
        // The image descriptor's size wins over a larger logical screen.
        auto img = read_bytes(Gif(50, 40, 4, sig).image(3, 2, 0, literals({1, 2, 3, 0, 1, 2})).b);
        auto& p = dynamic_cast<Paletted&>(*img);
        EXPECT_EQ(p.bounds(), Rectangle(0, 0, 3, 2));
        EXPECT_EQ(indices(p), (std::vector<uint8_t>{1, 2, 3, 0, 1, 2}));
        EXPECT_EQ(p.at(1, 0), Color::Color(Color::RGBA{20, 21, 22, 255}));
    }
}

TEST(GifDecode, ExtensionsSkippedFirstImageOnly) {
    // Graphic control extension naming index 2 transparent, a comment, then
    // two images.
    Gif g;
    g.raw({0x21, 0xF9, 4, 0x01, 0, 0, 2, 0, 0x21, 0xFE, 3, 'a', 'b', 'c', 0});
    g.image(4, 1, 0, literals({0, 1, 2, 3}));
    g.b.pop_back();  // the trailer: a second image follows
    g.image(2, 2, 0, literals({3, 3, 3, 3}));
    auto img = decode_gif(g.b);
    EXPECT_EQ(indices(*img), (std::vector<uint8_t>{0, 1, 2, 3}));
    EXPECT_EQ(img->at(2, 0), Color::Color(Color::RGBA{20, 21, 22, 255}));
}

TEST(GifDecode, PaletteChoice) {
    // Local table over the global one.
    auto img = decode_gif(Gif().image(2, 1, 0x80, literals({0, 1}), 8, {9, 9, 9, 7, 7, 7}).b);
    EXPECT_EQ(img->palette->size(), 2u);
    EXPECT_EQ(img->at(1, 0), Color::Color(Color::RGBA{7, 7, 7, 255}));
    // Neither: one opaque black entry.
    img = decode_gif(Gif(2, 1, 0).image(2, 1, 0, literals({0, 0})).b);
    ASSERT_EQ(img->palette->size(), 1u);
    EXPECT_EQ(img->at(0, 0), Color::Color(Color::RGBA{0, 0, 0, 255}));
}

TEST(GifDecode, IndicesBeyondThePaletteShowBlack) {
    auto img = decode_gif(Gif().image(3, 1, 0, literals({1, 9, 200})).b);
    EXPECT_EQ(indices(*img), (std::vector<uint8_t>{1, 9, 200}));
    ASSERT_EQ(img->palette->size(), 201u);
    EXPECT_EQ(img->at(2, 0), Color::Color(Color::RGBA{0, 0, 0, 255}));
    EXPECT_NO_THROW(to_rgba_image(*img));
}

TEST(GifDecode, InterlacedRowOrder) {
    auto img = decode_gif(Gif(1, 10).image(1, 10, 0x40, literals({0, 1, 2, 3, 4, 5, 6, 7, 8, 9})).b);
    // Rows 0, 8 | 4 | 2, 6 | 1, 3, 5, 7, 9 receive the bytes in that order.
    EXPECT_EQ(indices(*img), (std::vector<uint8_t>{0, 5, 3, 6, 2, 7, 4, 8, 1, 9}));
}

TEST(GifDecode, ShortAndLongData) {
    // No end code, too few pixels: the rest keeps index 0.
    auto img = decode_gif(Gif().image(4, 2, 0, literals({1, 2, 3}, false)).b);
    EXPECT_EQ(indices(*img), (std::vector<uint8_t>{1, 2, 3, 0, 0, 0, 0, 0}));
    // More pixels than the image holds: the surplus is ignored.
    img = decode_gif(Gif().image(2, 1, 0, literals({1, 2, 3, 3, 3, 3})).b);
    EXPECT_EQ(indices(*img), (std::vector<uint8_t>{1, 2}));
    // Missing minimum code size and sub-block terminator.
    Gif g;
    g.raw({0x2C, 0, 0, 0, 0, 2, 0, 1, 0, 0});
    img = decode_gif(g.b);
    EXPECT_EQ(indices(*img), (std::vector<uint8_t>{0, 0}));
}

TEST(GifDecode, RepeatsAndFullTable) {
    // KwKwK codes (the code being defined) and a table that fills up to 4095
    // and then goes on without new entries.
    LzwWriter w(2);
    w.clear();
    w.code(1);
    std::vector<uint8_t> want{1};
    uint32_t len = 1;
    for (uint32_t c = 6; c < 60; ++c) {  // each code = the next free one
        w.code(c);
        ++len;
        want.insert(want.end(), len, 1);
    }
    w.end();
    auto img = decode_gif(Gif(uint16_t(want.size()), 1).image(uint16_t(want.size()), 1, 0, w.finish(), 2).b);
    EXPECT_EQ(indices(*img), want);

    LzwWriter f(8);
    f.clear();
    std::vector<uint8_t> px;
    for (int i = 0; i < 5000; ++i) {
        f.code(uint32_t(i % 7));
        px.push_back(uint8_t(i % 7));
    }
    f.end();
    img = decode_gif(Gif(100, 50).image(100, 50, 0, f.finish()).b);
    EXPECT_EQ(indices(*img), px);
}

struct BadGif {
    const char* name;
    std::function<Bytes()> make;
    std::string outcome;
};

const BadGif kBad[] = {
    {"trailer first", [] { return Gif().raw({0x3B}).b; }, "format: No image data found in GIF"},
    {"stream ends", [] { return Gif().b; }, "format: No image data found in GIF"},
    {"introducer 0", [] { return Gif().raw({0x00}).b; }, "format: Unknown block type: 0x0"},
    {"introducer 0x0A", [] { return Gif().raw({0x0A}).b; }, "format: Unknown block type: 0xa"},
    {"cut in a 16-bit field",
     [] {
         return Gif().raw({0x2C, 0, 0, 0}).b;
     },
     "other: End of file reached"},
    {"cut in an extension",
     [] {
         return Gif().raw({0x21, 0xFE, 5, 'a'}).b;
     },
     "other: End of file reached"},
    {"minimum code size 12",
     [] {
         return Gif().image(1, 1, 0, {0, 0}, 12).b;
     },
     "format: Invalid GIF LZW minimum code size: 12"},
    {"code above the next free one",
     [] {
         LzwWriter w(8);
         w.clear();
         w.code(1);
         w.code(259);  // next free is 258
         return Gif().image(4, 1, 0, w.finish()).b;
     },
     "other: LZW: invalid code 259"},
    {"too large", [] { return Gif(1, 1).image(25000, 25000, 0, literals({0})).b; },
     "memory: Image too large for GIF: expected decompressed size 625000000 bytes "
     "(25000x25000x1) exceeds limit of 500000000 bytes"},
};

class GifBad : public testing::TestWithParam<BadGif> {};
TEST_P(GifBad, Fails) { EXPECT_EQ(outcome_of(GetParam().make()), GetParam().outcome); }
INSTANTIATE_TEST_SUITE_P(Errors, GifBad, testing::ValuesIn(kBad), [](const auto& param_info) {
    std::string n = param_info.param.name;
    for (char& c : n)
        if (!isalnum(uint8_t(c))) c = '_';
    return n;
});

TEST(GifErrors, SignatureAndErrorClasses) {
    // Only reachable past detection when the reader is called directly.
    auto b = Gif().image(1, 1, 0, literals({0})).b;
    b[4] = '8';
    EXPECT_EQ(outcome([&] { decode_gif(b); }), "format: Invalid GIF header");
    EXPECT_THROW(decode_gif(Gif().raw({0x3B}).b), GIF::FormatError);
}

TEST(GifLimits, CheckedWhileDecoding) {
    // A tiny stream whose codes expand quadratically: with a ratio limit the
    // decode stops as soon as the output crosses it, long before the image is
    // full.
    LzwWriter w(8);
    w.clear();
    w.code(0);
    int64_t total = 1;
    for (uint32_t c = 258; c < 4000; ++c) {
        w.code(c);
        total += c - 256;
    }
    Bytes data = w.finish();
    ASSERT_GT(total, 4000 * 1000);
    DecompressionGuard::Config c;
    c.min_compressed_for_ratio = 100;
    std::string err = outcome([&] { decode_gif(Gif(3000, 3000).image(3000, 3000, 0, data).b, c); });
    EXPECT_EQ(err.rfind("memory: Decompression bomb detected in GIF: expansion ratio ", 0), 0u) << err;
    EXPECT_EQ(err.find(std::to_string(total) + " bytes decompressed"), std::string::npos) << err;

    // The size pre-check uses the configured maximum.
    c = {};
    c.max_decompressed_bytes = 100;
    EXPECT_EQ(outcome([&] { decode_gif(Gif().image(10, 10, 0, literals({0})).b, c); }), "ok");
    EXPECT_EQ(outcome([&] { decode_gif(Gif().image(11, 10, 0, literals({0})).b, c); }),
              "memory: Image too large for GIF: expected decompressed size 110 bytes (11x10x1) "
              "exceeds limit of 100 bytes");
}

}  // namespace
