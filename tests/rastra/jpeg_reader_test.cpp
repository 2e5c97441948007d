// The JPEG reader's own rules on hand-built streams: Huffman tables, the
// bit reader, the inverse DCT, every header check and its message, and the
// hostile inputs the reader must refuse cleanly.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

#include <rastra/jpeg/bit_reader.hpp>
#include <rastra/jpeg/reader.hpp>
#include <rastra/rastra.hpp>

using namespace Rastra;
using Bytes = std::vector<uint8_t>;

namespace {

// A JPEG stream assembled segment by segment.
struct Jpeg {
    Bytes b{0xFF, 0xD8};
    Jpeg& raw(const Bytes& r) {
        b.insert(b.end(), r.begin(), r.end());
        return *this;
    }
    Jpeg& seg(uint8_t m, const Bytes& payload) {
        size_t n = payload.size() + 2;
        raw({0xFF, m, uint8_t(n >> 8), uint8_t(n)});
        return raw(payload);
    }
    Jpeg& dqt(uint8_t id = 0, uint8_t value = 1) {
        Bytes p{id};
        p.resize(65, value);
        return seg(0xDB, p);
    }
    Jpeg& dht(uint8_t tc_th, Bytes counts, const Bytes& symbols) {
        counts.resize(16, 0);
        Bytes p{tc_th};
        p.insert(p.end(), counts.begin(), counts.end());
        p.insert(p.end(), symbols.begin(), symbols.end());
        return seg(0xC4, p);
    }
    // DC table: "0" -> category 0, "10" -> `category`; AC table: "0" -> EOB.
    Jpeg& tables(uint8_t category = 1) { return dqt().dht(0x00, {1, 1}, {0, category}).dht(0x10, {1}, {0x00}); }
    Jpeg& sof(uint8_t m, int w, int h, const std::vector<std::array<uint8_t, 3>>& comps) {
        Bytes p{8, uint8_t(h >> 8), uint8_t(h), uint8_t(w >> 8), uint8_t(w), uint8_t(comps.size())};
        for (auto& c : comps) p.insert(p.end(), c.begin(), c.end());
        return seg(m, p);
    }
    Jpeg& grey_sof(uint8_t m = 0xC0, int w = 8, int h = 8) { return sof(m, w, h, {{1, 0x11, 0}}); }
    Jpeg& sos(const std::vector<std::pair<uint8_t, uint8_t>>& comps, uint8_t ss = 0, uint8_t se = 63,
              uint8_t ahal = 0) {
        Bytes p{uint8_t(comps.size())};
        for (auto& [id, t] : comps) p.insert(p.end(), {id, t});
        p.insert(p.end(), {ss, se, ahal});
        return seg(0xDA, p);
    }
    Jpeg& eoi() { return raw({0xFF, 0xD9}); }
};

// One 8x8 grey block: DC difference 0 and end of block, padded with 1-bits.
Jpeg grey8() { return Jpeg().tables().grey_sof().sos({{1, 0}}).raw({0x3F}); }

// The message the registry reports (streams shorter than the longest
// signature are decoded straight, since detection needs that many bytes).
std::string read_error(const Bytes& b) {
    try {
        if (b.size() >= 16) {
            read_bytes(b);
        } else {
            MemoryInput in(b);
            try {
                JPEG::decode(in);
            } catch (const JPEG::FormatError&) {
                throw;
            } catch (const std::exception& e) {
                throw JPEG::FormatError(std::string("Failed to decode JPEG: ") + e.what());
            }
        }
    } catch (const JPEG::FormatError& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("other: ") + e.what();
    }
    return "no error";
}

// The reader itself, without the registry's "Failed to decode JPEG: ".
std::string reader_error(const Bytes& b) {
    try {
        MemoryInput in(b);
        JPEG::Reader(in).decode();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

TEST(JpegHuffmanTable, StandardDcTable) {
    Bytes counts{0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
    Bytes symbols{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    auto t = JPEG::HuffmanTable::make(counts, symbols);
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(t.lookup[size_t(i)], 0x0200) << i;
    for (int i = 4088; i < 4096; ++i) ASSERT_EQ(t.lookup[size_t(i)], 0) << i;
    EXPECT_EQ(t.symbol_codes[11], 510);
    EXPECT_EQ(t.symbol_sizes[11], 9);
    EXPECT_EQ(t.maxcode[2], 0);
    EXPECT_EQ(t.mincode[3], 2);
    EXPECT_EQ(t.maxcode[3], 6);
    EXPECT_EQ(t.valptr[3], 1);
}

// The lookahead entries decode exactly what the code lookup and the sign
// extension of the magnitude bits give, and stand empty wherever the code
// or its magnitude reach past the lookahead.
TEST(JpegHuffmanTable, LookaheadAgreesWithTheCodes) {
    const Bytes ac_counts{0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
    Bytes ac_symbols{0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61,
                     0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52,
                     0xd1, 0xf0};
    for (int s = 0; int(ac_symbols.size()) < 162; ++s) {
        if (std::find(ac_symbols.begin(), ac_symbols.end(), uint8_t(s)) == ac_symbols.end()) {
            ac_symbols.push_back(uint8_t(s));
        }
    }
    struct Case {
        const char* name;
        JPEG::HuffmanTable table;
    } cases[] = {
        {"standard DC", JPEG::HuffmanTable::make(Bytes{0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0},
                                                 Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11})},
        {"AC shaped", JPEG::HuffmanTable::make(ac_counts, ac_symbols)},
        // Short codes for end of block and ZRL, then a size-15 value.
        {"short", JPEG::HuffmanTable::make(Bytes{1, 1, 1}, Bytes{0x00, 0xF0, 0x0F})},
    };
    constexpr int kBits = JPEG::HuffmanTable::kFastBits;
    using E = JPEG::FastEntry;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (uint32_t peek = 0; peek < (1u << kBits); ++peek) {
            const uint16_t code = c.table.lookup[peek << (12 - kBits)];
            const int len = code >> 8, symbol = code & 0xFF;
            auto value = [&](int size) {
                const uint32_t raw = (peek >> (kBits - len - size)) & ((1u << size) - 1);
                return raw < (1u << (size - 1)) ? int32_t(raw) - (1 << size) + 1 : int32_t(raw);
            };
            const int32_t ac = c.table.fast_ac[peek], dc = c.table.fast_dc[peek];
            const int run = symbol >> 4, size = symbol & 15;
            if (code == 0 || len > kBits) {
                ASSERT_EQ(ac, 0) << peek;
                ASSERT_EQ(dc, 0) << peek;
                continue;
            }
            if (size == 0) {
                ASSERT_EQ(ac, E::pack(0, run == 15 ? 16 : 0, 0, len)) << peek;
            } else if (len + size > kBits) {
                ASSERT_EQ(ac, 0) << peek;
            } else {
                ASSERT_EQ(E::value(ac), value(size)) << peek;
                ASSERT_EQ(E::run(ac), run) << peek;
                ASSERT_EQ(E::size(ac), size) << peek;
                ASSERT_EQ(E::length(ac), len) << peek;
            }
            if (symbol > 15 || len + symbol > kBits) {
                ASSERT_EQ(dc, 0) << peek;
            } else {
                ASSERT_EQ(E::value(dc), symbol == 0 ? 0 : value(symbol)) << peek;
                ASSERT_EQ(E::length(dc) + E::size(dc), len + symbol) << peek;
            }
        }
    }
    // A lone 1-bit code of size 9: magnitudes -511 and 511 at the two ends,
    // 256 the smallest positive one.
    auto nine = JPEG::HuffmanTable::make(Bytes{1}, Bytes{0x09});
    EXPECT_EQ(E::value(nine.fast_ac[0]), -511);
    EXPECT_EQ(E::value(nine.fast_ac[(1u << (kBits - 1)) - 1]), 511);
    EXPECT_EQ(E::value(nine.fast_dc[1u << (kBits - 2)]), 256);
}

TEST(JpegHuffmanTable, ShapesAndFailures) {
    auto one = JPEG::HuffmanTable::make(Bytes{1}, Bytes{7});
    EXPECT_EQ(one.lookup[0], 0x0107);
    EXPECT_EQ(one.lookup[2047], 0x0107);
    EXPECT_EQ(one.lookup[2048], 0);

    Bytes long_counts(16, 0);
    long_counts[12] = 2;
    long_counts[15] = 3;
    auto longs = JPEG::HuffmanTable::make(long_counts, Bytes{1, 2, 3, 4, 5});
    for (auto e : longs.lookup) ASSERT_EQ(e, 0);

    auto empty = JPEG::HuffmanTable::make(Bytes(16, 0), Bytes{});
    for (int l = 1; l <= 16; ++l) EXPECT_EQ(empty.maxcode[size_t(l)], -1);

    EXPECT_THROW(JPEG::HuffmanTable::make(Bytes{3}, Bytes{1, 2, 3}), IndexError);
    EXPECT_THROW(JPEG::HuffmanTable::make(Bytes{2}, Bytes{1}), IndexError);
    EXPECT_THROW(JPEG::HuffmanTable::make(Bytes(17, 0), Bytes{}), IndexError);
    // Codes 0, 10, 110, ... reach the all-ones 16-bit code.
    Bytes full(16, 1);
    full[15] = 2;
    EXPECT_THROW(JPEG::HuffmanTable::make(full, Bytes(17, 1)), OverflowError);
}

TEST(JpegBitReader, UnstuffingMarkersAndTheEndOfData) {
    struct Case {
        Bytes data;
        std::function<void(JPEG::BitReader&)> check;
        std::optional<uint8_t> marker;
    };
    const Case cases[] = {
        // FF 00 is one data byte 0xFF.
        {{0xFF, 0x00, 0x12},
         [](JPEG::BitReader& br) {
             EXPECT_EQ(br.receive(8), 0xFFu);
             EXPECT_EQ(br.receive(8), 0x12u);
         },
         std::nullopt},
        // FF FF: fill byte before a marker.
        {{0xA5, 0xFF, 0xFF, 0xD9},
         [](JPEG::BitReader& br) {
             EXPECT_EQ(br.receive(8), 0xA5u);
             EXPECT_EQ(br.receive(16), 0xFFFFu);  // 1-bits after the end
         },
         uint8_t(0xFF)},
        // A restart marker ends the data too; from then on only 1-bits.
        {{0x00, 0xFF, 0xD0, 0x00},
         [](JPEG::BitReader& br) {
             EXPECT_EQ(br.receive(8), 0u);
             EXPECT_EQ(br.read_bit(), 1u);
             EXPECT_EQ(br.receive(12), 4095u);
         },
         uint8_t(0xD0)},
        // A lone FF at the end is dropped.
        {{0x0F, 0xFF},
         [](JPEG::BitReader& br) {
             EXPECT_EQ(br.receive(4), 0u);
             EXPECT_EQ(br.receive(16), 0xFFFFu);
         },
         std::nullopt},
    };
    for (const auto& c : cases) {
        MemoryInput in(c.data);
        JPEG::BitReader br(in);
        c.check(br);
        br.finish();
        EXPECT_EQ(br.pending_marker, c.marker);
    }
}

TEST(JpegBitReader, RefusesOverlongValuesAndHandsBackTheStream) {
    MemoryInput in(Bytes(8, 0xEE));
    JPEG::BitReader br(in);
    EXPECT_THROW(br.receive(32), OverflowError);
    EXPECT_THROW(br.receive(20), OverflowError);  // 0xEEEEE > 65535
    EXPECT_EQ(JPEG::BitReader::extend(0, 20), -(1 << 20) + 1);
    EXPECT_EQ(JPEG::BitReader::extend(3, 2), 3);
    EXPECT_EQ(JPEG::BitReader::extend(1, 2), -2);

    // Only the bytes whose bits were used are consumed; the marker after the
    // data stays in the stream when it was not reached.
    Bytes data{0xAB, 0xCD, 0xEF, 0x12, 0xFF, 0xD9};
    MemoryInput in2(data);
    JPEG::BitReader br2(in2);
    EXPECT_EQ(br2.receive(12), 0xABCu);
    br2.finish();
    EXPECT_EQ(in2.tell(), 2u);
    EXPECT_FALSE(br2.pending_marker);
}

TEST(JpegIdct, DcOnlyBlocksAreExact) {
    std::array<uint16_t, 64> ones;
    ones.fill(1);
    for (auto [f, want] : {std::pair{80, 138}, {-1024, 0}, {1016, 255}, {-4, 128}, {4, 129}}) {
        std::array<int32_t, 64> block{}, work{};
        std::array<uint8_t, 64> out{};
        block[0] = f;
        JPEG::idct(block, ones, work, out);
        for (uint8_t s : out) ASSERT_EQ(s, want) << f;
    }
}

TEST(JpegIdct, MatchesTheTransformWithinOneStep) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> coef(-300, 300);
    std::array<uint16_t, 64> q;
    for (size_t k = 0; k < 64; ++k) q[k] = uint16_t(1 + k % 5);
    int worst = 0;
    for (int trial = 0; trial < 200; ++trial) {
        std::array<int32_t, 64> block{}, work{};
        std::array<uint8_t, 64> out{};
        for (size_t k = 0; k < 64; ++k) block[k] = (rng() % 3 == 0) ? coef(rng) / int(1 + k / 8) : 0;
        JPEG::idct(block, q, work, out);
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) {
                double s = 0;
                for (int v = 0; v < 8; ++v) {
                    for (int u = 0; u < 8; ++u) {
                        double cu = u ? 1 : M_SQRT1_2, cv = v ? 1 : M_SQRT1_2;
                        s += cu * cv * block[size_t(v * 8 + u)] * q[size_t(v * 8 + u)] *
                             std::cos((2 * x + 1) * u * M_PI / 16) * std::cos((2 * y + 1) * v * M_PI / 16);
                    }
                }
                int want = std::clamp(int(std::lround(s / 4 + 128)), 0, 255);
                worst = std::max(worst, std::abs(want - int(out[size_t(y * 8 + x)])));
            }
        }
    }
    EXPECT_LE(worst, 1);

    std::vector<int32_t> short_block(63), work(64);
    std::vector<uint16_t> values(64);
    std::vector<uint8_t> out(64);
    EXPECT_THROW(JPEG::idct(short_block, values, work, out), ArgumentError);
    // Corrupt data far beyond 8-bit ranges only clamps.
    std::array<int32_t, 64> huge;
    huge.fill(INT32_MAX);
    std::array<uint16_t, 64> big;
    big.fill(255);
    EXPECT_NO_THROW(JPEG::idct(huge, big, work, out));
}

TEST(JpegReader, DecodesHandBuiltStreams) {
    // DC-only grey block: 128 everywhere; no EOI needed after a baseline scan.
    auto img = read_bytes(grey8().b);
    ASSERT_EQ(img->kind(), Image::Kind::Gray);
    for (uint8_t v : dynamic_cast<Gray&>(*img).pix) ASSERT_EQ(v, 128);
    // Whatever follows a complete baseline scan is never read.
    EXPECT_NO_THROW(read_bytes(grey8().raw({0x12, 0x34}).b));
    // Fill bytes before a marker, skipped segments (APPn, COM, DNL, RST0).
    auto padded = Jpeg().raw({0xFF, 0xFF}).seg(0xE1, {1, 2, 3}).seg(0xFE, {}).seg(0xD0, {0, 0});
    padded.tables().grey_sof().sos({{1, 0}}).raw({0x3F, 0xFF, 0xFF, 0xFF, 0xD9});
    EXPECT_NO_THROW(read_bytes(padded.b));
    // A progressive frame without scans: zero planes.
    auto empty = read_bytes(Jpeg().tables().grey_sof(0xC2, 9, 3).eoi().b);
    ASSERT_EQ(empty->width(), 9);
    for (uint8_t v : dynamic_cast<Gray&>(*empty).pix) ASSERT_EQ(v, 0);
    // A sequential frame whose scans stop before naming every component: the
    // missing chroma planes stay zero (Y 128 with Cb = Cr = 0 is pure green).
    auto partial = Jpeg().tables().sof(0xC0, 8, 8, {{1, 0x11, 0}, {2, 0x11, 0}, {3, 0x11, 0}});
    auto green = read_bytes(partial.sos({{1, 0}}).raw({0x3F}).eoi().b);
    ASSERT_EQ(green->kind(), Image::Kind::RGBA);
    EXPECT_EQ(dynamic_cast<RGBA&>(*green).pixel(7, 7), (Color::RGBA{0, 255, 0, 255}));
    // DC category 1 with the bit 1 is a difference of +1; dequantised by 16
    // that is 16, and 128 + ((16 + 4) >> 3) = 130.
    auto dc = Jpeg().dqt(0, 16).dht(0x00, {1, 1}, {0, 1}).dht(0x10, {1}, {0});
    dc.grey_sof().sos({{1, 0}}).raw({0b10101111}).eoi();
    auto dcimg = read_bytes(dc.b);
    for (uint8_t v : dynamic_cast<Gray&>(*dcimg).pix) ASSERT_EQ(v, 130);
}

TEST(JpegReader, HeaderMessages) {
    const std::pair<Jpeg, std::string> cases[] = {
        {Jpeg(), "Unexpected end of file while reading marker"},
        {Jpeg().raw({0xFF, 0x00}), "Invalid marker: FF 00"},
        {Jpeg().raw({0x12}), "Expected marker (0xFF), got 0x12"},
        {Jpeg().raw({0xFF}), "Unexpected end of file after 0xFF"},
        {Jpeg().raw({0xFF, 0xC1}), "Unsupported JPEG type (marker 0xc1)"},
        {Jpeg().raw({0xFF, 0xCC}), "Unsupported JPEG type (marker 0xcc)"},
        {Jpeg().raw({0xFF, 0xE0, 0x00, 0x01}), "Invalid marker length: 1"},
        {Jpeg().raw({0xFF, 0xE0, 0x00, 0x10, 1}), "Failed to decode JPEG: End of file reached"},
        {Jpeg().seg(0xDB, {0x10}), "16-bit quantization tables not supported"},
        {Jpeg().seg(0xDB, {0x14}), "Invalid quantization table index: 4"},
        {Jpeg().raw({0xFF, 0xDB, 0x00, 60, 0}).raw(Bytes(64, 1)), "Failed to decode JPEG: Arithmetic overflow"},
        {Jpeg().seg(0xC4, {0x04}), "Invalid Huffman table index: 4"},
        {Jpeg().dht(0x00, {255, 1}, Bytes(256, 0)), "Failed to decode JPEG: Arithmetic overflow"},
        {Jpeg().seg(0xC0, {12, 0, 8, 0, 8, 1, 1, 0x11, 0}),
         "JPEG: unsupported precision 12 bits, only 8-bit baseline JPEG is supported"},
        {Jpeg().sof(0xC0, 0, 480, {{1, 0x11, 0}}),
         "JPEG: invalid image dimensions 0x480, width and height must be positive"},
        {Jpeg().sof(0xC0, 8, 8, {{1, 0x11, 0}, {2, 0x11, 0}}),
         "JPEG: invalid number of components 2, must be 1 (grayscale), 3 (YCbCr), or 4 (CMYK)"},
        {Jpeg().sof(0xC0, 8, 8, {{1, 0x11, 0}, {2, 0x11, 4}, {3, 0x11, 0}}),
         "JPEG: invalid quantization table index 4 for component 2, must be 0-3"},
        {Jpeg().tables().sos({{1, 0}}), "No frame header found before SOS"},
        {Jpeg().tables().sof(0xC0, 8, 8, {{1, 0x11, 0}, {2, 0x11, 0}, {3, 0x11, 0}}).sos({{7, 0}}),
         "Unknown component ID in SOS: 7"},
        {Jpeg().tables().sof(0xC0, 8, 8, {{1, 0x11, 0}, {2, 0x11, 0}, {3, 0x11, 0}}).sos({{1, 0}, {1, 0}}),
         "Repeated component selector in SOS"},
        {Jpeg().tables().grey_sof().sos({{1, 0x40}}), "Invalid DC table index: 4"},
        {Jpeg().tables().grey_sof().sos({{1, 0x04}}), "Invalid AC table index: 4"},
        {Jpeg().tables().grey_sof().sos({{1, 0}}, 0, 63, 1),
         "JPEG: invalid spectral selection for baseline (expected 0, 63, 0)"},
        {Jpeg().tables().grey_sof(0xC2).sos({{1, 0}}, 0, 5), "JPEG: bad spectral selection bounds 0-5"},
        {Jpeg().tables().grey_sof(0xC2).sos({{1, 0}}, 1, 64), "JPEG: bad spectral selection bounds 1-64"},
        {Jpeg().tables().sof(0xC2, 8, 8, {{1, 0x11, 0}, {2, 0x11, 0}, {3, 0x11, 0}}).sos({{1, 0}, {2, 0}}, 1, 5),
         "JPEG: progressive AC coefficients for more than one component"},
        {Jpeg().tables().grey_sof(0xC2).sos({{1, 0}}, 0, 0, 0x20),
         "JPEG: bad successive approximation values ah=2 al=0"},
        {Jpeg().eoi(), "No frame header"},
        {Jpeg().tables().grey_sof().eoi(), "No decoded data"},
        {Jpeg().tables().grey_sof(0xC2).sos({{1, 0}}, 0, 0, 0).raw({0x3F}),
         "Unexpected end of file while reading marker"},
        {Jpeg().dqt().grey_sof().sos({{1, 0}}), "DC Huffman table 0 not defined"},
        {Jpeg().dqt().dht(0x00, {1}, {0}).grey_sof().sos({{1, 0}}), "AC Huffman table 0 not defined"},
        {Jpeg().dht(0x00, {1}, {0}).dht(0x10, {1}, {0}).grey_sof().sos({{1, 0}}), "Quantization table 0 not defined"},
        {Jpeg().tables().grey_sof(0xC2).sos({{1, 0x11}}, 1, 5), "AC Huffman table 1 not defined"},
        {Jpeg().tables().grey_sof(0xC2).sos({{1, 0x10}}, 0, 0, 0x10), "DC Huffman table 1 not defined"},
        // Data that run out decode 1-bits, which these tables have no code for.
        {Jpeg().tables().sof(0xC0, 64, 64, {{1, 0x11, 0}}).sos({{1, 0}}).raw({0x00}).eoi(), "bad Huffman code"},
    };
    for (const auto& [jpeg, message] : cases) {
        EXPECT_EQ(read_error(jpeg.b), message);
    }
    EXPECT_EQ(reader_error({0x89, 0x50}), "Invalid JPEG: missing SOI marker (expected FF D8, got 89 50)");
    EXPECT_EQ(reader_error({0xFF, 0xFF, 0xD8}), "Invalid JPEG: missing SOI marker (expected FF D8, got ff ff)");
    EXPECT_EQ(reader_error({0xFF}), "Invalid JPEG: unexpected end of file");
    // A DQT of 132 bytes holds two tables; a DHT of class 2 is an AC table.
    Bytes two{0x00};
    two.resize(65, 1);
    two.push_back(0x01);
    two.resize(130, 1);
    EXPECT_EQ(
        read_error(
            Jpeg().seg(0xDB, two).dht(0x00, {1, 1}, {0, 1}).dht(0x20, {1}, {0}).grey_sof().sos({{1, 0}}).raw({0x3F}).b),
        "no error");
}

TEST(JpegReader, RefusesHostileGeometryBeforeAllocating) {
    const std::pair<Jpeg, std::string> cases[] = {
        {Jpeg().sof(0xC0, 8, 8, {{1, 0x51, 0}}), "JPEG: invalid sampling factors 5x1 for component 1, must be 1-4"},
        {Jpeg().sof(0xC0, 8, 8, {{1, 0x10, 0}}), "JPEG: invalid sampling factors 1x0 for component 1, must be 1-4"},
        {Jpeg().sof(0xC2, 65535, 65535, {{1, 0x11, 0}, {2, 0x11, 0}, {3, 0x11, 0}}),
         "Failed to decode JPEG: Image too large for JPEG: expected decompressed size 12884508675 "
         "bytes (65535x65535x3) exceeds limit of 500000000 bytes"},
        // Within the plain size limit, but not with the coefficient stores.
        {Jpeg().sof(0xC2, 12000, 12000, {{1, 0x11, 0}}),
         "Failed to decode JPEG: Image too large for JPEG: decoding 12000x12000 needs 576000000 "
         "bytes, which exceeds limit of 500000000 bytes"},
        // A DC category of 32 or more cannot be received.
        {Jpeg().tables(40).grey_sof().sos({{1, 0}}).raw({0x80, 0, 0, 0, 0, 0, 0}),
         "Failed to decode JPEG: Arithmetic overflow"},
        {Jpeg().tables(20).grey_sof().sos({{1, 0}}).raw({0xBF, 0xFF, 0xFF}),
         "Failed to decode JPEG: Arithmetic overflow"},
        {Jpeg().raw({0xFF, 0xDD, 0x00, 0x05, 0, 1, 0}), "Invalid DRI length: 5"},
    };
    for (const auto& [jpeg, message] : cases) EXPECT_EQ(read_error(jpeg.b), message);

    // Endless scans of one frame are cut off.
    Jpeg many = Jpeg().tables().grey_sof(0xC2);
    many.sos({{1, 0}}, 0, 0, 0x01).raw({0x3F});
    for (int i = 0; i < 1000; ++i) many.sos({{1, 0}}, 0, 0, 0x10).raw({0x00});
    EXPECT_EQ(read_error(many.eoi().b), "JPEG: too many scans in one frame (more than 1000)");
}

TEST(JpegReader, RestartMarkersResetThePredictor) {
    // Two blocks in one row, a restart after each: both have DC difference
    // +1 (x quant 16 = 16), which only gives 130 twice when the predictor is
    // reset in between (else the second would be 32 -> 132).
    auto j = Jpeg().dqt(0, 16).dht(0x00, {1, 1}, {0, 1}).dht(0x10, {1}, {0});
    j.raw({0xFF, 0xDD, 0x00, 0x04, 0x00, 0x01}).grey_sof(0xC0, 16, 8).sos({{1, 0}});
    j.raw({0b10101111, 0xFF, 0xD0, 0b10101111}).eoi();
    auto img = read_bytes(j.b);
    for (uint8_t v : dynamic_cast<Gray&>(*img).pix) ASSERT_EQ(v, 130);
}

}  // namespace
