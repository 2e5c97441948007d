// TIFF writer: file layout (offsets of the directory and its values), the
// sample layout of each image kind, the three strip codings, failures, and
// files read back by independent decoders.
#include <gtest/gtest.h>

#include <rastra/tiff/writer.hpp>

#include "oracle_writer_support.hpp"

using namespace Rastra;
using namespace writer_test;

namespace {

// Writes the image through an in-memory output and returns the file bytes; the coding defaults to
// uncompressed.
Bytes tiff_of(const Image& img, TIFF::Compression c = TIFF::Compression::None) {
    MemoryOutput out;
    TIFF::Writer(out, img, c).write();
    return out.data;
}

// Little-endian readers for the files the writer makes; `at` throws on a short buffer, so a bad
// offset fails the test instead of reading past the end.
uint32_t le16(const Bytes& b, size_t at) { return uint32_t(b.at(at) | b.at(at + 1) << 8); }
uint32_t le32(const Bytes& b, size_t at) { return le16(b, at) | le16(b, at + 2) << 16; }

// Finds a directory entry: {type, count, value-or-offset field}.
struct Entry {
    // `field` holds the value itself when it fits in four bytes, otherwise the file offset of the
    // values; `found` stays false when the tag is absent.
    uint32_t type = 0, count = 0, field = 0;
    bool found = false;
};
// Takes the directory offset from bytes 4..7 and the entry count from the directory, then scans
// 12-byte entries (tag, type, count, field). Only the first directory of a little-endian file is
// searched.
Entry entry(const Bytes& b, uint32_t tag) {
    const uint32_t ifd = le32(b, 4);
    const uint32_t n = le16(b, ifd);
    for (uint32_t i = 0; i < n; ++i) {
        const size_t at = ifd + 2 + 12 * i;
        if (le16(b, at) == tag) return {le16(b, at + 2), le32(b, at + 4), le32(b, at + 8), true};
    }
    return {};
}

// Every byte of the pixel buffer comes from the seeded noise, so for 16-bit kinds both bytes of
// each sample are random and different seeds give different images.
template <class Img>
Img filled(int w, int h, uint32_t seed = 1) {
    Img img(0, 0, w, h);
    Noise n(seed);
    for (auto& v : img.pix) v = uint8_t(n.next());
    return img;
}

// Decodes TIFF LZW (codes widening one early, Clear codes allowed).
Bytes lzw_decode(const Bytes& in, int* clears) {
    Bytes out;
    std::vector<Bytes> table(4096);
    uint32_t width = 9, next = 258, acc = 0;
    int bits = 0;
    size_t pos = 0;
    Bytes prev;
    *clears = 0;
    for (;;) {
        while (bits < int(width)) {
            if (pos >= in.size()) return out;
            acc = acc << 8 | in[pos++];
            bits += 8;
        }
        const uint32_t code = (acc >> (bits - int(width))) & ((1u << width) - 1);
        bits -= int(width);
        if (code == 257) return out;
        if (code == 256) {
            ++*clears;
            // A Clear resets the width and the next free code; stale entries above 257 stay in the
            // table, but the `code < next` check keeps them from being used.
            for (int i = 0; i < 256; ++i) table[size_t(i)] = {uint8_t(i)};
            width = 9, next = 258;
            prev.clear();
            continue;
        }
        Bytes e;
        // A code not yet in the table is only valid as the entry about to be made: previous string
        // plus its own first byte. Right after a Clear, `prev.at(0)` throws on such a code.
        if (code < next && !table[code].empty()) {
            e = table[code];
        } else {
            e = prev;
            e.push_back(prev.at(0));
        }
        // The first code after a Clear adds no entry. The width grows one code early: when next
        // becomes 511, 511 + 1 >= 512 switches to 10 bits. Past 4095 without a Clear, `table.at`
        // throws.
        if (!prev.empty()) {
            Bytes add = prev;
            add.push_back(e[0]);
            table.at(next++) = add;
            if (next + 1 >= (1u << width) && width < 12) ++width;
        }
        out.insert(out.end(), e.begin(), e.end());
        prev = e;
    }
}

}  // namespace

// For a 1x1 grey image the pixel sits at byte 8, so the directory starts at 9: 9 + 2 + 12 * 12 + 4
// = 159, then two 8-byte rationals (72/1) at 159 and 167 end the file at 175.
TEST(TiffWriter, LayoutOfSmallFiles) {
    {
        Gray g(0, 0, 1, 1);
        g.pix[0] = 0x5A;
        Bytes b = tiff_of(g);
        EXPECT_EQ(b.size(), 175u);
        EXPECT_EQ(hex(b, 0, 9), "49 49 2A 00 09 00 00 00 5A");
        EXPECT_EQ(le16(b, 9), 12u);
        EXPECT_EQ(entry(b, 258).field, 8u);
        EXPECT_EQ(entry(b, 282).field, 159u);
        EXPECT_EQ(entry(b, 283).field, 167u);
        EXPECT_EQ(le32(b, 159), 72u);
        EXPECT_EQ(le32(b, 163), 1u);
        EXPECT_FALSE(entry(b, 338).found);
    }
    {
        // 24 pixel bytes put the directory at 32; its 13 entries end at s + 170, where the four
        // BitsPerSample SHORTs (8 bytes) go, then both resolutions. ExtraSamples 1 marks
        // associated alpha.
        RGBA img(0, 0, 3, 2);
        const size_t s = 24;
        Bytes b = tiff_of(img);
        EXPECT_EQ(b.size(), s + 194);
        EXPECT_EQ(entry(b, 258).field, s + 170);
        EXPECT_EQ(entry(b, 282).field, s + 178);
        EXPECT_EQ(entry(b, 283).field, s + 186);
        EXPECT_EQ(entry(b, 338).field, 1u);
        EXPECT_EQ(entry(b, 279).field, s);
    }
    {
        // The ColorMap holds 768 SHORTs: all reds, then all greens (from byte 512), then all blues
        // (from byte 1024), each 8-bit value times 257, with unused slots zero. Byte map + 1026 is
        // the blue of index 1.
        Paletted p(0, 0, 5, 1,
                   std::make_shared<Color::Palette>(
                       Color::Palette{Color::RGBA{10, 20, 30, 255}, Color::RGBA{40, 50, 60, 255}}));
        const size_t s = 5;
        Bytes b = tiff_of(p);
        EXPECT_EQ(b.size(), s + 1722);
        EXPECT_EQ(entry(b, 282).field, s + 170);
        EXPECT_EQ(entry(b, 320).field, s + 186);
        EXPECT_EQ(entry(b, 320).count, 768u);
        const size_t map = s + 186;
        EXPECT_EQ(le16(b, map), 10u * 257);
        EXPECT_EQ(le16(b, map + 2), 40u * 257);
        EXPECT_EQ(le16(b, map + 4), 0u);
        EXPECT_EQ(le16(b, map + 512), 20u * 257);
        EXPECT_EQ(le16(b, map + 1026), 60u * 257);
        EXPECT_FALSE(entry(b, 338).found);

        // An empty palette still gets a full 1536-byte map, all of it zero.
        p.palette->clear();
        Bytes e = tiff_of(p);
        for (size_t i = 0; i < 1536; ++i) ASSERT_EQ(e[map + i], 0) << i;
    }
}

// NRGBA writes straight alpha with ExtraSamples 2 and RGBA premultiplied with 1. The 16-bit
// buffers are big-endian, so each sample comes out byte-swapped in the little-endian file.
TEST(TiffWriter, SamplesAsTheImageHoldsThem) {
    NRGBA n(0, 0, 1, 1);
    n.set_nrgba(0, 0, 255, 0, 0, 128);
    Bytes b = tiff_of(n);
    EXPECT_EQ(hex(b, 8, 4), "FF 00 00 80");
    EXPECT_EQ(entry(b, 338).field, 2u);

    RGBA r(0, 0, 1, 1);
    r.set_rgba(0, 0, 128, 0, 0, 128);
    b = tiff_of(r);
    EXPECT_EQ(hex(b, 8, 4), "80 00 00 80");
    EXPECT_EQ(entry(b, 338).field, 1u);

    Gray16 g(0, 0, 1, 1);
    g.pix = {0x12, 0x34};
    EXPECT_EQ(hex(tiff_of(g), 8, 2), "34 12");

    NRGBA64 w(0, 0, 1, 1);
    w.pix = {1, 2, 3, 4, 5, 6, 7, 8};
    b = tiff_of(w);
    EXPECT_EQ(hex(b, 8, 8), "02 01 04 03 06 05 08 07");
    EXPECT_EQ(entry(b, 258).count, 4u);
    EXPECT_EQ(le16(b, entry(b, 258).field), 16u);

    // Other kinds become 8-bit premultiplied RGBA.
    CMYK c(0, 0, 1, 1);
    // CMYK with only magenta full converts to opaque magenta, FF 00 FF.
    c.pix = {0, 255, 0, 0};
    b = tiff_of(c);
    EXPECT_EQ(hex(b, 8, 4), "FF 00 FF FF");
    EXPECT_EQ(entry(b, 338).field, 1u);
}

TEST(TiffWriter, StripCodings) {
    // A 4x0 image has no pixel bytes: StripByteCounts is 0 uncompressed, yet Deflate still writes
    // a zlib stream of empty input and LZW writes Clear then EOI (9 bits each, padded: 80 40 40).
    // An unknown coding falls back to 1.
    RGBA none(0, 0, 4, 0);
    EXPECT_EQ(entry(tiff_of(none), 279).field, 0u);
    EXPECT_EQ(hex(tiff_of(none, TIFF::Compression::Deflate), 8, 8), "78 9C 03 00 00 00 00 01");
    Bytes lzw = tiff_of(none, TIFF::Compression::LZW);
    EXPECT_EQ(hex(lzw, 8, 3), "80 40 40");
    EXPECT_EQ(entry(lzw, 259).field, 5u);
    EXPECT_EQ(entry(tiff_of(none, TIFF::Compression::Deflate), 259).field, 8u);
    EXPECT_EQ(entry(tiff_of(none, TIFF::Compression(3)), 259).field, 1u);

    TIFF::LZW::Writer w;
    // Clear 256, literal 0, EOI 257 as 9-bit codes: 100000000 000000000 100000001, padded to 80 00
    // 20 20.
    EXPECT_EQ(hex(w.encode(Bytes{0})), "80 00 20 20");
    EXPECT_EQ(hex(w.encode(Bytes{'a', 'b', 'c'})), "80 18 4C 46 38 08");

    // A single repeated byte builds ever longer strings, so 100000 bytes never fill the table and
    // only the leading Clear appears.
    int clears = 0;
    Bytes same(100000, 7);
    EXPECT_EQ(lzw_decode(w.encode(same), &clears), same);
    EXPECT_EQ(clears, 1);

    // Noise fills the table over and over: each time a Clear code follows.
    Bytes noise(200000);
    Noise n(9);
    // Twenty symbols keep the strings short, so the 4096-entry table fills quickly and repeatedly.
    for (auto& v : noise) v = uint8_t(n.next() % 20);
    EXPECT_EQ(lzw_decode(w.encode(noise), &clears), noise);
    EXPECT_GT(clears, 3);
}

// `written` pins how many bytes reached the output before the exception, so a failure after
// partial output is caught as well as the exception type.
TEST(TiffWriter, Failures) {
    struct Case {
        std::string name;
        std::function<std::unique_ptr<Image>()> make;
        bool overflow;  // else index error
        size_t written;
    };
    Case cases[] = {
        {"uniform", [] { return std::make_unique<Uniform>(Color::Gray{1}); }, true, 4},
        {"width 65536", [] { return std::make_unique<Gray>(0, 0, 65536, 1); }, true, 4 + 4 + 65536 + 2},
        {"height 65536", [] { return std::make_unique<Gray>(0, 0, 1, 65536); }, true, 4 + 4 + 65536 + 2 + 12},
        {"palette of 257",
         [] {
             auto p = std::make_unique<Paletted>(0, 0, 2, 2, nullptr);
             p->palette->resize(257);
             return p;
         },
         false, 4 + 4 + 4},
        {"short buffer",
         [] {
             auto g = std::make_unique<Gray>(0, 0, 4, 4);
             g->pix.resize(10);
             return g;
         },
         false, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto img = c.make();
        MemoryOutput out;
        if (c.overflow) {
            EXPECT_THROW(TIFF::Writer(out, *img).write(), OverflowError);
        } else {
            EXPECT_THROW(TIFF::Writer(out, *img).write(), IndexError);
        }
        EXPECT_EQ(out.data.size(), c.written);
    }
}

// Runs only when PIL, tiffinfo and convert are all present. Each case is written in all three
// codings, and tiffinfo must accept it without warnings.
TEST_F(ScratchDir, TiffFilesReadBackExactly) {
    if (!have_pil() || !have("tiffinfo") || !have("convert")) {
        GTEST_SKIP() << "no independent TIFF decoder";
    }
    // Alpha forced to 255 makes premultiplied and straight values equal, so PIL's RGBA output
    // matches the buffer byte for byte.
    auto opaque = [] {
        auto img = std::make_unique<RGBA>(filled<RGBA>(131, 67, 2));
        for (size_t i = 3; i < img->pix.size(); i += 4) img->pix[i] = 255;
        return img;
    };
    auto pal = [] {
        Color::Palette p;
        for (int i = 0; i < 200; ++i) p.push_back(Color::RGBA{uint8_t(i), uint8_t(3 * i), 9, 255});
        auto img = std::make_unique<Paletted>(0, 0, 90, 71, std::make_shared<Color::Palette>(p));
        Noise n(4);
        for (auto& v : img->pix) v = uint8_t(n.next() % 200);
        return img;
    };
    struct Case {
        std::string name;
        std::function<std::unique_ptr<Image>()> make;
        std::string mode;  // PIL mode of the raw comparison; "" for 16-bit RGBA
    };
    Case cases[] = {
        {"rgba", opaque, "RGBA"},
        {"nrgba", [] { return std::make_unique<NRGBA>(filled<NRGBA>(300, 200, 3)); }, "RGBA"},
        {"gray", [] { return std::make_unique<Gray>(filled<Gray>(517, 301, 5)); }, "L"},
        {"gray16", [] { return std::make_unique<Gray16>(filled<Gray16>(77, 45, 6)); }, "I;16"},
        {"nrgba64", [] { return std::make_unique<NRGBA64>(filled<NRGBA64>(61, 33, 7)); }, ""},
        {"paletted", pal, "P"},
    };
    const TIFF::Compression codings[] = {TIFF::Compression::None, TIFF::Compression::Deflate, TIFF::Compression::LZW};
    struct Written {
        std::string file, name, mode;
        Bytes want;
    };
    std::vector<Written> written;
    for (const auto& c : cases) {
        auto img = c.make();
        const auto& pb = static_cast<const PixelBuffer&>(*img);
        for (auto coding : codings) {
            SCOPED_TRACE(c.name + " coding " + std::to_string(int(coding)));
            const std::string file = path(c.name + std::to_string(int(coding)) + ".tif");
            if (coding == TIFF::Compression::None) {
                // Rastra::write picks TIFF from the extension and writes it uncompressed.
                Rastra::write(file, *img);  // by extension, uncompressed
            } else {
                TIFF::write(file, *img, coding);
            }
            Cmd info = run("tiffinfo '" + file + "' 2>&1");
            EXPECT_EQ(info.status, 0) << info.out;
            EXPECT_EQ(info.out.find("Warning"), std::string::npos) << info.out;
            if (c.mode.empty()) {
                // 16-bit RGBA goes through convert as big-endian 16-bit samples, which match the
                // buffer's byte order directly.
                Cmd im = run("convert '" + file + "' -endian MSB -depth 16 rgba:- 2>&1");
                EXPECT_TRUE(Bytes(im.out.begin(), im.out.end()) == pb.pix);
                continue;
            }
            Bytes want = pb.pix;
            // PIL's raw "I;16" is little-endian, so each pair of the big-endian buffer is swapped
            // before comparing.
            if (c.mode == "I;16") {
                for (size_t i = 0; i + 1 < want.size(); i += 2) std::swap(want[i], want[i + 1]);
            }
            written.push_back({file, c.name + " coding " + std::to_string(int(coding)), c.mode, want});
        }
    }
    std::vector<std::string> files;
    for (const auto& w : written) files.push_back(w.file);
    // All the remaining files are decoded in a single PIL batch, and results come back in the
    // order of `files`.
    auto decoded = decode_raw_with_pil(files);
    for (size_t i = 0; i < written.size(); ++i) {
        SCOPED_TRACE(written[i].name);
        EXPECT_EQ(decoded[i].mode, written[i].mode);
        EXPECT_TRUE(decoded[i].bytes == written[i].want);
    }
}
