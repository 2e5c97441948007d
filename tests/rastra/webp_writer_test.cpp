// Lossless WebP encoder: the bit writer, prefix codes (including the repair
// of depth-limited codes into complete ones), the prefix coding of lengths
// and distances, the tokeniser, the container and its failures, and every
// file read back exactly by an independent decoder.
#include <gtest/gtest.h>

#include <set>

#include <rastra/webp/encoder.hpp>

#include "oracle_writer_support.hpp"

using namespace Rastra;
using namespace writer_test;

namespace {

// Runs f and returns the message of any ArgumentError it throws, or an empty string when f returns
// normally. Other exceptions pass through, so every check below compares an exact message.
std::string arg_error(const std::function<void()>& f) {
    try {
        f();
    } catch (const ArgumentError& e) {
        return e.what();
    }
    return "";
}

// Kraft sum of the used lengths, in units of 2^-max_depth.
int64_t kraft(const std::vector<WEBP::HuffmanCode>& codes, int max_depth) {
    // Each used length L adds 2^(max_depth - L). A complete code sums to exactly 2^max_depth: for
    // example lengths 1, 2, 2 at depth 2 give 2 + 1 + 1 = 4. Zero lengths (unused symbols) and the
    // -1 of a lone symbol are skipped.
    int64_t s = 0;
    for (const auto& c : codes)
        if (c.length > 0) s += int64_t(1) << (max_depth - c.length);
    return s;
}

// Encodes into memory so that the container bytes can be inspected without touching a file.
Bytes file_bytes(const Image& img) {
    MemoryOutput out;
    WEBP::encode(out, img);
    return out.data;
}

}  // namespace

// Eight 1-bits fill the first byte, giving FF. The value 5 in three bits goes least significant
// first into the next byte, which flush emits as 05. A zero-bit write of 0 adds nothing.
TEST(WebpWriter, BitWriter) {
    WEBP::BitWriter w;
    for (int i = 0; i < 8; ++i) w.write_bits(1, 1);
    w.write_bits(5, 3);
    w.write_bits(0, 0);
    w.flush();
    EXPECT_EQ(hex(w.bytes()), "FF 05");
    EXPECT_EQ(arg_error([&] { w.write_bits(8, 3); }), "too many bits for the given value");
    EXPECT_EQ(arg_error([&] { w.write_bits(1, 0); }), "too many bits for the given value");
    EXPECT_EQ(arg_error([&] { w.write_bits(1, 64); }), "too many bits for the given value");
    EXPECT_EQ(arg_error([&] { w.write_bits(1, 65); }), "Invalid bit count: must be between 1 and 64");
    EXPECT_EQ(arg_error([&] { WEBP::write_code(w, {0, 1, 65}); }), "Code depth must be between 1 and 64, got 65");
    WEBP::BitWriter c;
    // The three code bits 1, 1, 0 land in bits 0, 1 and 2 of the byte, so it reads as 03.
    WEBP::write_code(c, {0, 0b110, 3});  // most significant bit first: 1, 1, 0
    c.flush();
    EXPECT_EQ(hex(c.bytes()), "03");
}

// Two used symbols get length 1 and codes 0 and 1 in symbol order. In the expected bytes, the
// three flag bits fill bits 0 to 2, so 3 << 3 makes 1F; 9 starts at bit 11, giving 48 in the
// second byte.
TEST(WebpWriter, PrefixCodes) {
    {
        std::vector<int32_t> h(12, 0);
        h[3] = 5, h[9] = 5;
        auto codes = WEBP::build_huffman_codes(h, 15);
        EXPECT_EQ(codes[3].length, 1);
        EXPECT_EQ(codes[3].code, 0);
        EXPECT_EQ(codes[9].code, 1);
        WEBP::BitWriter w;
        WEBP::write_prefix_code(w, codes);
        w.flush();
        // 1 (simple), 1 (two symbols), 1 (8-bit first), 3, 9
        EXPECT_EQ(hex(w.bytes()), "1F 48 00");
    }
    {
        // Counts 1, 1, 2, 4 give lengths 3, 3, 2, 1. The codes are then handed out shortest first,
        // so symbol 3 gets 0, symbol 2 gets 10, and symbols 0 and 1 get 110 and 111.
        auto codes = WEBP::build_huffman_codes(std::vector<int32_t>{1, 1, 2, 4}, 15);
        const int lengths[] = {3, 3, 2, 1}, bits[] = {0b110, 0b111, 0b10, 0b0};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(codes[size_t(i)].length, lengths[i]);
            EXPECT_EQ(codes[size_t(i)].code, bits[i]);
        }
    }
    {
        WEBP::BitWriter w;
        // A histogram with no used symbol is still written, as the single byte 01.
        WEBP::write_prefix_code(w, WEBP::build_huffman_codes(std::vector<int32_t>(40, 0), 15));
        w.flush();
        EXPECT_EQ(hex(w.bytes()), "01");
        // A single used symbol gets length -1, unlike the 0 of unused ones.
        auto one = WEBP::build_huffman_codes(std::vector<int32_t>{7, 0, 0}, 15);
        EXPECT_EQ(one[0].length, -1);
    }
    {
        // 256 equal counts build a balanced tree, eight levels deep.
        auto codes = WEBP::build_huffman_codes(std::vector<int32_t>(256, 3), 15);
        for (const auto& c : codes) EXPECT_EQ(c.length, 8);
    }
    EXPECT_TRUE(WEBP::build_huffman_codes(std::vector<int32_t>{}, 15).empty());
}

// For each histogram, every length must stay within the limit and be non-zero exactly where the
// count is. With two or more used symbols the Kraft sum must be full. The limit of 7 is tried only
// on alphabets of at most 19 symbols.
TEST(WebpWriter, DepthLimitedCodesStayComplete) {
    // Counts growing like Fibonacci numbers make trees deeper than 15 levels
    // (17 to 19 symbols); random mixtures of tiny and huge counts make more.
    std::vector<std::vector<int32_t>> hists;
    for (int k = 17; k <= 19; ++k) {
        for (int32_t f : {1, 1000}) {
            std::vector<int32_t> fib = {f, f};
            while (int(fib.size()) < k) fib.push_back(fib[fib.size() - 1] + fib[fib.size() - 2]);
            hists.push_back(fib);
            // The same counts at offset 100 of a 296-symbol alphabet check that unused neighbours
            // keep length 0.
            std::vector<int32_t> padded(296, 0);
            std::copy(fib.begin(), fib.end(), padded.begin() + 100);
            hists.push_back(padded);
        }
    }
    Noise n(11);
    for (int t = 0; t < 200; ++t) {
        std::vector<int32_t> h(t % 2 ? 19 : 296);
        for (auto& v : h) {
            const uint32_t r = n.next();
            // About a third of the entries are zero. The rest span 1 to about 2^23, so the trees
            // come out very unbalanced.
            v = r % 3 == 0 ? 0 : int32_t(1u << (r % 24)) + int32_t(r % 7);
        }
        hists.push_back(h);
    }
    int limited = 0;
    for (const auto& h : hists) {
        for (int max_depth : {15, 7}) {
            if (max_depth == 7 && h.size() > 19) continue;
            auto codes = WEBP::build_huffman_codes(h, max_depth);
            int used = 0;
            for (size_t i = 0; i < h.size(); ++i) {
                if (h[i] > 0) ++used;
                EXPECT_LE(codes[i].length, max_depth);
                EXPECT_EQ(codes[i].length != 0, h[i] > 0);
            }
            if (used >= 2) {
                EXPECT_EQ(kraft(codes, max_depth), int64_t(1) << max_depth);
            }
            for (const auto& c : codes) limited += c.length == max_depth;
        }
    }
    EXPECT_GT(limited, 0);  // the limit was reached, so the repair ran
}

// Values 1 to 4 map to symbol v - 1 with no extra bits. 5 and 6 share symbol 4 and differ in one
// extra bit. For 4096, v - 1 = 4095 has top bit 11 and next bit 1, giving symbol 2 * 11 + 1 = 23
// and extra 4095 & 1023 = 1023.
TEST(WebpWriter, LengthsDistancesAndHashes) {
    struct P {
        int32_t v, sym, extra;
    } prefixes[] = {{1, 0, 0}, {5, 4, 0}, {6, 4, 1}, {7, 5, 0}, {4096, 23, 1023}};
    for (const auto& p : prefixes) {
        auto r = WEBP::prefix_encode(p.v);
        EXPECT_EQ(r.symbol, p.sym) << p.v;
        EXPECT_EQ(r.extra, p.extra) << p.v;
    }
    // At width 100: one pixel left gives code 2, straight up (100) gives 1, and up-right (99)
    // gives 4. A distance outside the neighbourhood map is shifted by 120, so 1000 becomes 1120.
    EXPECT_EQ(WEBP::distance_to_code(1, 100), 2);
    EXPECT_EQ(WEBP::distance_to_code(100, 100), 1);
    EXPECT_EQ(WEBP::distance_to_code(99, 100), 4);
    EXPECT_EQ(WEBP::distance_to_code(1000, 100), 1120);
    // Every distance code of the map is reached and maps back exactly.
    std::set<int32_t> seen;
    // At width 50, distances below 1000 reach all 120 neighbourhood codes.
    for (int32_t d = 1; d < 1000; ++d) {
        const int32_t c = WEBP::distance_to_code(d, 50);
        if (c <= 120) seen.insert(c);
    }
    EXPECT_EQ(seen.size(), 120u);
    EXPECT_EQ(WEBP::color_hash({0, 0, 0, 0}, 4), 0);
    EXPECT_EQ(WEBP::color_hash({1, 2, 3, 4}, 0), 0);
    EXPECT_EQ(WEBP::color_hash({0, 0, 1, 0}, 31), int32_t(0x1E35A7BDu >> 1));

    // Predictor 13 clamps a + (a - b) / 2 with truncation: a 10, b 13 -> 9.
    Bytes px = {10, 10, 10, 10, 0, 0, 0, 0,   // row 0: TL = (10), T
                10, 10, 10, 10, 0, 0, 0, 0};  // row 1: L, current
    // The loop sets TL to 13 and T and L to 10. Mode 13 then gives 10 + (10 - 13) / 2 = 10 - 1 =
    // 9, since the division truncates toward zero.
    for (int k = 0; k < 4; ++k) px[size_t(4 + k)] = 10, px[size_t(8 + k)] = 10, px[size_t(k)] = 13;
    auto p = WEBP::predict(px, 2, 1, 1, 13);
    EXPECT_EQ(p[0], 9);
    // The first pixel has no neighbours and is predicted as opaque black.
    EXPECT_EQ(WEBP::predict(px, 2, 0, 0, 5), (std::array<uint8_t, 4>{0, 0, 0, 255}));
    EXPECT_EQ(WEBP::predict(px, 2, 1, 1, 14), (std::array<uint8_t, 4>{0, 0, 0, 255}));
}

TEST(WebpWriter, Tokeniser) {
    // 101 equal pixels: a literal, then one reference of 100 at distance 1.
    Bytes row(101 * 4, 7);
    // The tokens are four literals, then the length's prefix symbol offset by 256 and its extra
    // bits. The last two, 1 and 0, are the prefix symbol and extra bits of distance code 2, since
    // prefix_encode(2) gives symbol 1 and extra 0.
    auto t = WEBP::tokenise(row, 200);
    EXPECT_EQ(t, (std::vector<int32_t>{7, 7, 7, 7, 256 + WEBP::prefix_encode(100).symbol,
                                       WEBP::prefix_encode(100).extra, 1, 0}));
    // A repeated pixel that starts no match comes from the colour cache.
    Bytes two = {1, 2, 3, 4, 9, 9, 9, 9, 1, 2, 3, 4};
    // The literals come green first: the pixel 1, 2, 3, 4 becomes 2, 1, 3, 4. The cache tokens
    // follow the 256 literal and 24 length symbols, so they start at 280.
    t = WEBP::tokenise(two, 3);
    const int32_t key = WEBP::color_hash({1, 2, 3, 4}, 4);
    EXPECT_EQ(t, (std::vector<int32_t>{2, 1, 3, 4, 9, 9, 9, 9, 280 + key}));
    // The first pixel is a literal even when it is the cache's zero entry.
    t = WEBP::tokenise(Bytes(4, 0), 1);
    EXPECT_EQ(t, (std::vector<int32_t>{0, 0, 0, 0}));
}

// The RIFF size counts the chunk plus the 4-byte form type and the 8-byte chunk header, hence l +
// 12. The whole file is 20 + l bytes.
TEST(WebpWriter, Container) {
    RGBA one(0, 0, 1, 1);
    one.set_rgba(0, 0, 1, 2, 3, 255);
    Bytes b = file_bytes(one);
    ASSERT_GE(b.size(), 25u);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
    EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WEBPVP8L");
    const uint32_t l = uint32_t(b[16] | b[17] << 8 | b[18] << 16 | b[19] << 24);
    EXPECT_EQ(l % 2, 0u);
    EXPECT_EQ(b.size(), 20 + l);
    EXPECT_EQ(uint32_t(b[4] | b[5] << 8 | b[6] << 16 | b[7] << 24), l + 12);
    EXPECT_EQ(b[20], 0x2F);
    // The signature byte is followed by 14 + 14 bits of size, so the alpha bit is bit 28 of the
    // header, which is bit 4 of byte 24.
    EXPECT_EQ((b[24] >> 4) & 1, 0);  // alpha not used
    one.set_rgba(0, 0, 1, 2, 3, 254);
    // An alpha of 254 is enough to set the bit.
    EXPECT_EQ((file_bytes(one)[24] >> 4) & 1, 1);
}

TEST_F(ScratchDir, WebpFailures) {
    struct Case {
        std::string name;
        std::function<std::unique_ptr<Image>()> make;
        std::string message;
    } cases[] = {
        {"empty", [] { return std::make_unique<RGBA>(0, 0, 0, 4); }, "Image must have at least 1 pixel"},
        {"wide", [] { return std::make_unique<Gray>(0, 0, 16385, 1); },
         "Image dimensions must be between 1 and 16384 pixels, got 16385x1"},
        {"uniform", [] { return std::make_unique<Uniform>(Color::Gray{1}); },
         "Image dimensions must be between 1 and 16384 pixels, got 2000000000x2000000000"},
    };
    for (const auto& c : cases) {
        const std::string file = path(c.name + ".webp");
        auto img = c.make();
        // Each rejected image leaves an empty file behind. A Uniform image reports its
        // 2000000000-pixel bounds.
        EXPECT_EQ(arg_error([&] { Rastra::write(file, *img); }), c.message);
        ASSERT_TRUE(fs::exists(file));  // created before the checks
        EXPECT_EQ(fs::file_size(file), 0u);
    }
    RGBA one(0, 0, 1, 1);
    try {
        WEBP::write(path("missing/dir/x.webp"), one);
        ADD_FAILURE();
    } catch (const IOError& e) {
        // rfind at position 0 tests that the message starts with the prefix.
        EXPECT_EQ(std::string(e.what()).rfind("Failed to write WebP data to file: ", 0), 0u) << e.what();
    }
}

// Each file is decoded by dwebp to a four-channel PAM and must equal the image's NRGBA bytes
// exactly.
TEST_F(ScratchDir, WebpFilesReadBackExactly) {
    if (!have("dwebp")) GTEST_SKIP() << "no independent WebP decoder";
    struct Case {
        std::string name;
        std::function<std::unique_ptr<Image>()> make;
    };
    auto noise = [](int w, int h, uint32_t seed, bool alpha) {
        auto img = std::make_unique<NRGBA>(0, 0, w, h);
        Noise n(seed);
        for (size_t i = 0; i < img->pix.size(); ++i) {
            img->pix[i] = (i % 4 == 3 && !alpha) ? 255 : uint8_t(n.next());
        }
        return img;
    };
    auto tiles = [](int w, int h) {
        // A random 7 x 5 tile repeated: matches at many short 2-D distances.
        auto img = std::make_unique<RGBA>(0, 0, w, h);
        Noise n(21);
        uint8_t tile[5][7][3];
        for (auto& r : tile)
            for (auto& p : r)
                for (auto& c : p) c = uint8_t(n.next() % 6 * 40);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // The tile column shifts by one every five rows, so matching pixels also lie
                // diagonally and not only straight above.
                const uint8_t* p = tile[y % 5][(x + y / 5) % 7];
                img->set_rgba(x, y, p[0], p[1], p[2], 255);
            }
        return img;
    };
    Case cases[] = {
        {"one",
         [] {
             auto i = std::make_unique<RGBA>(0, 0, 1, 1);
             i->set_rgba(0, 0, 9, 8, 7, 255);
             return i;
         }},
        {"photo", [] { return std::make_unique<RGBA>(photo_like(333, 211)); }},
        {"noise-alpha", [&] { return noise(97, 103, 5, true); }},
        {"noise-row", [&] { return noise(2000, 1, 6, false); }},
        {"column", [&] { return noise(1, 300, 7, false); }},
        {"tiles", [&] { return tiles(150, 120); }},
        {"tiles-narrow", [&] { return tiles(9, 200); }},
        {"deep-green-code",
         [] {
             // One row whose green differences follow Fibonacci counts over 18
             // values, with random red and blue: the green code is deeper than
             // 15 levels before it is limited.
             std::vector<uint8_t> diffs;
             int32_t a = 1, b = 1;
             // Symbol k appears F(k+1) times: 1, 1, 2, ..., 2584. That makes 6764 values, so the
             // image is 6764 pixels wide.
             for (uint8_t sym = 0; sym < 18; ++sym) {
                 diffs.insert(diffs.end(), size_t(a), sym);
                 const int32_t next = a + b;
                 a = b, b = next;
             }
             Noise n(12);
             // The Fisher-Yates shuffle changes the order but keeps every count.
             for (size_t i = diffs.size() - 1; i > 0; --i) std::swap(diffs[i], diffs[n.next() % (i + 1)]);
             auto img = std::make_unique<NRGBA>(0, 0, int32_t(diffs.size()), 1);
             uint8_t g = 0;
             for (size_t x = 0; x < diffs.size(); ++x) {
                 // Green is a running sum, so successive green differences are the shuffled
                 // symbols mod 256. Red and blue are random offsets from green.
                 g = uint8_t(g + diffs[x]);
                 img->set_nrgba(int32_t(x), 0, uint8_t(n.next() + g), g, uint8_t(n.next() + g), 255);
             }
             return img;
         }},
        {"flat",
         [] {
             auto g = std::make_unique<Gray>(0, 0, 600, 50);
             for (auto& v : g->pix) v = 77;
             return g;
         }},
        {"paletted",
         [] {
             Color::Palette p;
             for (int i = 0; i < 5; ++i) p.push_back(Color::NRGBA{uint8_t(50 * i), 3, 200, uint8_t(60 * i)});
             // The bounds start at 5, 5, so the image's origin differs from dwebp's output, which
             // starts at 0, 0.
             auto img = std::make_unique<Paletted>(Rectangle(5, 5, 45, 35), p);
             Noise n(8);
             for (auto& v : img->pix) v = uint8_t(n.next() % 5);
             return img;
         }},
        {"transparent-colours",
         [] {
             auto img = std::make_unique<NRGBA>(0, 0, 40, 40);
             // Fully transparent pixels keep their non-zero colours in NRGBA, so the comparison
             // checks that those colours survive the round trip.
             for (size_t i = 0; i < img->pix.size(); ++i) img->pix[i] = uint8_t(i % 4 == 3 ? 0 : i * 13);
             return img;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto img = c.make();
        const std::string file = path(c.name + ".webp");
        Rastra::write(file, *img);
        Pnm d = parse_pnm(run("dwebp -quiet -pam -o - '" + file + "' 2>&1").out);
        ASSERT_TRUE(d.ok);
        ASSERT_EQ(d.channels, 4);
        EXPECT_EQ(d.width, img->width());
        EXPECT_EQ(d.height, img->height());
        EXPECT_TRUE(d.data == to_nrgba8_bytes(*img));
    }
}
