// Lossless WebP reading: files written by cwebp and Pillow at several
// effort levels (predictor, cross-colour, subtract-green and colour-indexing
// transforms, colour cache, meta prefix codes, LZ77) decoded exactly as
// dwebp decodes them; hand-made bitstreams for the transforms' details, the
// LZ77 and cache checks, and the container's rules and messages.
#include <gtest/gtest.h>

#include <rastra/webp/reader.hpp>
#include <rastra/webp/vp8l_decoder.hpp>

#include "reader_fixtures.hpp"

using namespace Rastra;
using namespace ReaderTest;
using namespace Rastra::WEBP::VP8L;

namespace {

TEST(WebpOracle, MatchesIndependentDecoder) {
    FixtureDir fx("webp");
    ASSERT_TRUE(fx.ok);
    ASSERT_GE(fx.fixtures.size(), have_tool("cwebp") ? 59u : 11u);
    expect_fixtures_match(fx, "webp");
    expect_tool_converts(fx, "webp");
}

// Bits least significant first.
struct Bits {
    Bytes out;
    uint64_t acc = 0;
    int n = 0;
    Bits& put(uint32_t v, int bits) {
        acc |= uint64_t(v) << n;
        n += bits;
        while (n >= 8) {
            out.push_back(uint8_t(acc));
            acc >>= 8;
            n -= 8;
        }
        return *this;
    }
    Bytes bytes() const {
        Bytes b = out;
        if (n) b.push_back(uint8_t(acc));
        return b;
    }
    Bits& header(uint32_t w, uint32_t h) { return put(0x2F, 8).put(w - 1, 14).put(h - 1, 14).put(0, 1).put(0, 3); }
    // Simple prefix code of one or two 8-bit symbols.
    Bits& code1(uint32_t s) { return put(1, 1).put(0, 1).put(1, 1).put(s, 8); }
    Bits& code2(uint32_t s0, uint32_t s1) { return put(1, 1).put(1, 1).put(1, 1).put(s0, 8).put(s1, 8); }
    // Normal code over `alphabet` symbols where exactly the two given ones
    // have length 1 (code-length code: symbols 0 and 1, one bit each).
    Bits& code_pair(uint32_t a, uint32_t b, uint32_t alphabet) {
        put(0, 1).put(0, 4);  // 4 code-length code lengths: 17, 18, 0, 1
        put(0, 3).put(0, 3).put(1, 3).put(1, 3);
        put(0, 1);  // every symbol's length follows
        for (uint32_t s = 0; s < alphabet; ++s) put(s == a || s == b ? 1 : 0, 1);
        return *this;
    }
    // The five codes of a group whose every tree has a single symbol.
    Bits& solid(uint8_t r, uint8_t g, uint8_t b, uint8_t a) { return code1(g).code1(r).code1(b).code1(a).code1(0); }
};

std::unique_ptr<NRGBA> vp8l(const Bytes& b) {
    MemoryInput in = MemoryInput::view(b);
    BufferedReader buf(in);
    BitReader bits(buf);
    WEBP::VP8L::Decoder d(bits);
    return d.decode();
}

std::string vp8l_outcome(const Bytes& b) {
    return outcome([&] { vp8l(b); });
}

TEST(Vp8lDecode, SolidImageCostsNoBits) {
    Bits b;
    b.header(3, 2).put(0, 1).put(0, 1).put(0, 1).solid(1, 2, 3, 4);
    auto img = vp8l(b.bytes());
    ASSERT_EQ(img->bounds(), Rectangle(0, 0, 3, 2));
    for (size_t i = 0; i < img->pix.size(); i += 4)
        EXPECT_EQ(Bytes(img->pix.begin() + long(i), img->pix.begin() + long(i) + 4), (Bytes{1, 2, 3, 4}));
}

// 1-row image: a literal, then a backward reference (green symbol 259:
// length 4) with distance code 2 (one pixel back).
Bits lz77(uint32_t width, bool ref_first = false) {
    Bits b;
    b.header(width, 1).put(0, 1).put(0, 1).put(0, 1);
    b.code_pair(7, 259, 280).code1(1).code1(2).code1(255).code1(1);
    if (!ref_first) b.put(0, 1);  // literal (7: code 0)
    b.put(1, 1);                  // length 4, distance code 2
    return b;
}

TEST(Vp8lDecode, BackwardReferences) {
    auto img = vp8l(lz77(5).bytes());
    for (int x = 0; x < 5; ++x) EXPECT_EQ(img->pixel(x, 0), (Color::NRGBA{1, 7, 2, 255}));
    // One pixel short of room for the copy, and a copy before the first pixel.
    EXPECT_EQ(vp8l_outcome(lz77(4).bytes()), "format: vp8l: invalid LZ77 parameters");
    EXPECT_EQ(vp8l_outcome(lz77(5, true).bytes()), "format: vp8l: invalid LZ77 parameters");
}

TEST(Vp8lDecode, SubtractGreenAndColourIndexing) {
    Bits b;
    b.header(1, 1).put(1, 1).put(2, 2).put(0, 1).put(0, 1).put(0, 1).solid(5, 10, 250, 9);
    EXPECT_EQ(vp8l(b.bytes())->pixel(0, 0), (Color::NRGBA{15, 10, 4, 9}));

    // Three colours (2 bits per index, four pixels per packed byte, first
    // pixel lowest), stored as differences to the previous colour.
    Bits c;
    c.header(5, 1).put(1, 1).put(3, 2).put(2, 8);
    c.put(0, 1).code2(20, 1).code2(10, 1).code2(30, 1).code2(255, 0).code1(0);
    c.put(0, 4).put(0xFF, 8);         // colours: all bits 0, then all 1, all 1
    c.put(0, 1).put(0, 1).put(0, 1);  // no more transforms; main image: no cache, no meta codes
    c.code2(0, 0x64).code1(0).code1(0).code1(0).code1(0);
    c.put(1, 1).put(0, 1);  // packed pixels 0x64 (0, 1, 2, 1) and 0 (0)
    auto img = vp8l(c.bytes());
    std::vector<Color::NRGBA> want{
        {10, 20, 30, 255}, {11, 21, 31, 255}, {12, 22, 32, 255}, {11, 21, 31, 255}, {10, 20, 30, 255}};
    for (int x = 0; x < 5; ++x) EXPECT_EQ(img->pixel(x, 0), want[size_t(x)]) << x;
}

TEST(Vp8lDecode, PredictorModesThirteenAndFourteen) {
    for (uint8_t mode : {13, 14, 15}) {
        Transform t;
        t.type = Transform::Type::Predictor;
        t.xsize = 2;
        t.size_bits = 2;
        t.data = {0, mode, 0, 0};
        // Residuals giving TL = 13, T = L = 10 in every channel.
        Bytes px{13, 13, 13, 14, 253, 253, 253, 253, 253, 253, 253, 253, 0, 0, 0, 0};
        inverse_predictor(t, px, 2);
        // Average2(L, T) + (Average2(L, T) - TL) / 2 = 10 + (-3) / 2 = 9.
        EXPECT_EQ(px[12], mode == 13 ? 9 : 0) << int(mode);
        EXPECT_EQ(px[0], 13);
        EXPECT_EQ(px[3], 13);
    }
}

TEST(Vp8lTree, BuildRules) {
    // Over-subscribed lengths are accepted: the third code lands on the first
    // symbol's leaf and replaces it.
    HTree t;
    EXPECT_NO_THROW(t.build({1, 1, 1}));
    // A single coded symbol costs no bits, even at the end of the data.
    HTree one;
    one.build({0, 0, 5});
    MemoryInput in(Bytes{});
    BufferedReader buf(in);
    BitReader r(buf);
    EXPECT_EQ(one.next(r), 2u);
    EXPECT_EQ(r.read_bits(0), 0u);
    EXPECT_THROW(r.read_bits(1), WEBP::FormatError);
    // No non-zero length, a length above 15, a simple symbol beyond the
    // alphabet.
    EXPECT_EQ(outcome([] { HTree().build({0, 0}); }), "format: Invalid Huffman tree");
    EXPECT_EQ(outcome([] { HTree().build({16, 1}); }), "format: Invalid Huffman tree");
    EXPECT_EQ(outcome([] { HTree().build_simple(1, 40, 0, 40); }), "format: Invalid Huffman tree");
}

struct BadVp8l {
    const char* name;
    std::function<Bytes()> make;
    std::string outcome;
};

const BadVp8l kBadVp8l[] = {
    {"signature", [] { return Bits().put(0x2E, 8).put(0, 32).bytes(); }, "format: Invalid VP8L header"},
    {"version", [] { return Bits().put(0x2F, 8).put(0, 28).put(0, 1).put(1, 3).bytes(); },
     "format: Invalid VP8L version"},
    {"cut_header",
     [] {
         return Bytes{0x2F, 0};
     },
     "format: Unexpected EOF in read(14)"},
    {"cache_bits_12", [] { return Bits().header(1, 1).put(0, 1).put(1, 1).put(12, 4).bytes(); },
     "format: vp8l: invalid color cache parameters"},
    {"repeated_transform", [] { return Bits().header(1, 1).put(1, 1).put(2, 2).put(1, 1).put(2, 2).bytes(); },
     "format: Invalid transform type: 2 repeated"},
    {"code_lengths_past_alphabet",
     [] {
         Bits b;
         b.header(1, 1).put(0, 1).put(0, 1).put(0, 1);
         b.put(0, 1).put(0, 4).put(0, 3).put(1, 3).put(1, 3).put(0, 3);  // symbols 18 and 0
         b.put(0, 1);
         for (int i = 0; i < 3; ++i) b.put(1, 1).put(127, 7);  // 3 x 138 zeros > 280
         return b.bytes();
     },
     "format: Invalid code lengths"},
    {"max_symbol_too_large",
     [] {
         Bits b;
         b.header(1, 1).put(0, 1).put(0, 1).put(0, 1);
         b.put(0, 1).put(0, 4).put(0, 3).put(0, 3).put(1, 3).put(1, 3);
         b.put(1, 1).put(4, 3).put(300, 10);  // nb = 10: max_symbol = 302 > 280
         return b.bytes();
     },
     "format: Invalid code lengths"},
    {"too_large", [] { return Bits().header(16384, 16384).bytes(); },
     "memory: Image too large for WebP: expected decompressed size 1073741824 bytes "
     "(16384x16384x4) exceeds limit of 500000000 bytes"},
    {"too_many_groups",
     [] {
         Bits b;
         b.header(4, 4).put(0, 1).put(0, 1).put(1, 1).put(0, 3);  // meta codes, 4 x 4 blocks
         b.put(0, 1).solid(0, 9, 0, 0);                           // entropy image: one pixel naming group 9
         return b.bytes();
     },
     "format: vp8l: too many prefix-code groups"},
};

class Vp8lBad : public testing::TestWithParam<BadVp8l> {};
TEST_P(Vp8lBad, Fails) { EXPECT_EQ(vp8l_outcome(GetParam().make()), GetParam().outcome); }
INSTANTIATE_TEST_SUITE_P(Errors, Vp8lBad, testing::ValuesIn(kBadVp8l),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// ---- Container -----------------------------------------------------------------

Bytes chunk(const char* code, const Bytes& payload) {
    Bytes b(code, code + 4);
    le32(b, uint32_t(payload.size()));
    b.insert(b.end(), payload.begin(), payload.end());
    if (payload.size() % 2) b.push_back(0);
    return b;
}

Bytes riff(const std::vector<Bytes>& chunks, int64_t length = -1) {
    Bytes body{'W', 'E', 'B', 'P'};
    for (const auto& c : chunks) body.insert(body.end(), c.begin(), c.end());
    Bytes b{'R', 'I', 'F', 'F'};
    le32(b, length >= 0 ? uint32_t(length) : uint32_t(body.size()));
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

Bytes vp8x(uint8_t flags, uint32_t w = 3, uint32_t h = 2) {
    Bytes p{flags, 0, 0, 0};
    for (uint32_t v : {w - 1, h - 1}) p.insert(p.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16)});
    return chunk("VP8X", p);
}

Bytes solid_vp8l() {
    Bits b;
    b.header(3, 2).put(0, 1).put(0, 1).put(0, 1).solid(1, 2, 3, 4);
    return chunk("VP8L", b.bytes());
}

TEST(WebpContainer, ChunksBeforeTheImage) {
    // Plain, and after VP8X with odd-sized chunks of other kinds (with and
    // without the alpha flag: the lossless bitstream carries its own alpha).
    for (const Bytes& file :
         {riff({solid_vp8l()}), riff({vp8x(0), chunk("ICCP", {1, 2, 3}), chunk("XYZW", {}), solid_vp8l()}),
          riff({vp8x(0x10), chunk("EXIF", {1}), solid_vp8l()})}) {
        auto img = read_bytes(file);
        ASSERT_EQ(img->kind_name(), "NRGBA");
        EXPECT_EQ(img->at(2, 1), Color::Color(Color::NRGBA{1, 2, 3, 4}));
    }
}

struct BadWebp {
    const char* name;
    std::function<Bytes()> make;
    std::string outcome;
};

Bytes lossy() { return chunk("VP8 ", Bytes(10, 0)); }
Bytes alph(uint8_t method, const Bytes& plane) {
    Bytes p{method};
    p.insert(p.end(), plane.begin(), plane.end());
    return chunk("ALPH", p);
}

const BadWebp kBadWebp[] = {
    {"lossy", [] { return riff({lossy()}); }, "unsupported: VP8 lossy WebP decoding is not yet supported"},
    {"lossy_alpha_flag_no_alph",
     [] {
         return riff({vp8x(0x10), lossy()});
     },
     "format: Invalid VP8 chunk"},
    {"lossy_raw_alpha",
     [] {
         return riff({vp8x(0x10), alph(0, Bytes(6, 9)), lossy()});
     },
     "unsupported: VP8 lossy WebP decoding is not yet supported"},
    {"lossy_lossless_alpha",
     [] {
         // The alpha plane's own VP8L stream has no header: the reader makes
         // one from the canvas size.
         Bits b;
         b.put(0, 1).put(0, 1).put(0, 1).solid(0, 200, 0, 0);
         return riff({vp8x(0x10), alph(1, b.bytes()), lossy()});
     },
     "unsupported: VP8 lossy WebP decoding is not yet supported"},
    {"alpha_then_vp8l",
     [] {
         return riff({vp8x(0x10), alph(0, Bytes(6, 9)), solid_vp8l()});
     },
     "format: Invalid VP8L chunk"},
    {"alph_without_flag",
     [] {
         return riff({vp8x(0), alph(0, Bytes(6, 9)), lossy()});
     },
     "format: Unexpected ALPH chunk"},
    {"empty_alph",
     [] {
         return riff({vp8x(0x10), chunk("ALPH", {}), lossy()});
     },
     "format: Invalid ALPH chunk"},
    {"alpha_compression_2",
     [] {
         return riff({vp8x(0x10), alph(2, {}), lossy()});
     },
     "format: Invalid alpha compression"},
    {"short_raw_alpha",
     [] {
         return riff({vp8x(0x10), alph(0, Bytes(5, 9)), lossy()});
     },
     "other: End of file reached"},
    {"huge_canvas_raw_alpha",
     [] {
         return riff({vp8x(0x10, 1 << 24, 1 << 24), alph(0, Bytes(5, 9)), lossy()});
     },
     "other: End of file reached"},
    {"huge_canvas_lossless_alpha",
     [] {
         return riff({vp8x(0x10, 16385, 1), alph(1, {}), lossy()});
     },
     "format: Invalid alpha dimensions"},
    {"duplicate_vp8x",
     [] {
         return riff({vp8x(0), vp8x(0), solid_vp8l()});
     },
     "format: Duplicate VP8X chunk"},
    {"vp8x_size",
     [] {
         return riff({chunk("VP8X", Bytes(9, 0)), solid_vp8l()});
     },
     "format: Invalid VP8X chunk size"},
    {"no_image",
     [] {
         return riff({vp8x(0), chunk("EXIF", Bytes(4, 0))});
     },
     "format: Invalid WEBP format"},
    {"chunk_longer_than_list",
     [] {
         Bytes b = riff({solid_vp8l()});
         b[16] = 0xFF;
         return b;
     },
     "format: List subchunk too long"},
    {"list_ends_in_chunk_header",
     [] {
         Bytes b = riff({solid_vp8l()});
         b.resize(18);
         b[4] = 10;
         return b;
     },
     "format: Short chunk header"},
    {"list_length_3",
     [] {
         Bytes b = riff({solid_vp8l()});
         b[4] = 3, b[5] = b[6] = b[7] = 0;
         return b;
     },
     "format: Short chunk data"},
    {"truncated_vp8l",
     [] {
         Bytes b = riff({solid_vp8l()});
         b.resize(b.size() - 6);
         return b;
     },
     "format: Unexpected EOF in read(8)"},
};

class WebpBad : public testing::TestWithParam<BadWebp> {};
TEST_P(WebpBad, Fails) { EXPECT_EQ(outcome_of(GetParam().make()), GetParam().outcome); }
INSTANTIATE_TEST_SUITE_P(Errors, WebpBad, testing::ValuesIn(kBadWebp),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(WebpContainer, HeaderErrors) {
    auto direct = [](Bytes b) {
        MemoryInput in(std::move(b));
        return outcome([&] { WEBP::decode(in); });
    };
    EXPECT_EQ(direct({'R', 'I', 'F'}), "format: Missing RIFF header");
    EXPECT_EQ(direct({'R', 'I', 'F', 'X', 4, 0, 0, 0, 'W', 'E', 'B', 'P'}), "format: Missing RIFF header");
    EXPECT_EQ(direct({'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'E', 'B'}), "format: Short chunk data");
    EXPECT_EQ(direct({'R', 'I', 'F', 'F', 4, 0, 0, 0, 'A', 'V', 'I', ' '}), "format: Not a WEBP file");
    Bytes b = riff({solid_vp8l()});
    MemoryInput in(b);
    in.seek(0);
    WEBP::RIFFReader r(in);
    auto c = r.next();
    EXPECT_THROW(c.reader->write(Bytes{1}), StreamError);
}

}  // namespace
