// GIF writer: exact streams for small cases, the LZW code widths and
// dictionary resets, failures, and every written file read back by an
// independent decoder.
#include <gtest/gtest.h>

#include <rastra/gif/writer.hpp>

#include "oracle_writer_support.hpp"

using namespace Rastra;
using namespace writer_test;

namespace {

// Runs a writer into memory and returns every byte it produced; an empty transparent argument asks
// for no transparent index.
Bytes gif_of(const Image& img, std::optional<int32_t> transparent = {}) {
    MemoryOutput out;
    GIF::Writer(out, img, transparent).write();
    return out.data;
}

// Palette entry i is (i, 255 - i, 7, 255), and pixels cycle through the indices in buffer order,
// so a 2×2 image with 4 colours holds 0, 1, 2, 3.
Paletted paletted(int w, int h, size_t colors) {
    Color::Palette pal;
    for (size_t i = 0; i < colors; ++i) pal.push_back(Color::RGBA{uint8_t(i), uint8_t(255 - i), 7, 255});
    Paletted img(0, 0, w, h, std::make_shared<Color::Palette>(pal));
    for (size_t i = 0; i < img.pix.size(); ++i) img.pix[i] = uint8_t(i % colors);
    return img;
}

}  // namespace

// One red pixel makes a one-colour palette, so the packed byte is 0xF0 and the table is padded to
// two entries with black, the rule the table-size cases check.
TEST(GifWriter, OnePixelStreamIsExact) {
    RGBA img(0, 0, 1, 1);
    img.set_rgba(0, 0, 255, 0, 0, 255);
    EXPECT_EQ(hex(gif_of(img)),
              "47 49 46 38 39 61 01 00 01 00 F0 00 00 FF 00 00 00 00 00 "
              "2C 00 00 00 00 01 00 01 00 00 02 02 44 01 00 3B");
}

// All four pixels map to index 0; with minimum code size 2, clear is 4 and end is 5, so the first
// new string takes code 6.
TEST(GifWriter, LzwCodesWidenWithTheDictionary) {
    RGBA img(0, 0, 4, 1);
    for (int x = 0; x < 4; ++x) img.set_rgba(x, 0, 9, 9, 9, 255);
    Bytes b = gif_of(img);
    // codes 4, 0, 6, 0, 5 at widths 3, 3, 3, 3, 4
    EXPECT_EQ(hex(b, b.size() - 6), "02 02 84 51 00 3B");
}

// The table has the smallest power of two entries that holds the colours, at least two, and the
// minimum code size is never below 2. For 5 colours: 8 entries, bytes 28 to 36 black, the image
// separator at 13 + 24 = 37 with no extension before it, and code size 3 ten bytes later.
TEST(GifWriter, TableSizeAndMinimumCodeSizeFollowThePalette) {
    struct Case {
        size_t colors;
        uint8_t packed;
        size_t table_entries;
        uint8_t min_code_size;
    } cases[] = {{1, 0xF0, 2, 2}, {3, 0xF1, 4, 2}, {5, 0xF2, 8, 3}, {9, 0xF3, 16, 4}, {256, 0xF7, 256, 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.colors);
        Bytes b = gif_of(paletted(16, 16, c.colors));
        EXPECT_EQ(b[10], c.packed);
        const size_t table_end = 13 + 3 * c.table_entries;
        // padding entries are black
        for (size_t i = 13 + 3 * c.colors; i < table_end; ++i) EXPECT_EQ(b[i], 0);
        EXPECT_EQ(b[table_end], 0x2C);
        EXPECT_EQ(b[table_end + 10], c.min_code_size);
    }
}

TEST(GifWriter, PaletteBuilding) {
    // Two colours that differ only in alpha are two entries with the same
    // table colour; pixels map to the first met.
    RGBA a(0, 0, 3, 1);
    // Transparent black, opaque black and transparent black give two palette entries, both written
    // as black because the table stores no alpha.
    a.set_rgba(0, 0, 0, 0, 0, 0);
    a.set_rgba(1, 0, 0, 0, 0, 255);
    a.set_rgba(2, 0, 0, 0, 0, 0);
    Bytes b = gif_of(a);
    EXPECT_EQ(b[10], 0xF0);
    EXPECT_EQ(hex(b, 13, 6), "00 00 00 00 00 00");

    // A straight-alpha pixel is stored premultiplied.
    NRGBA n(0, 0, 1, 1);
    // Straight red at alpha 128 premultiplies to 255 × 128 / 255 = 128, so the entry's red byte is
    // 0x80.
    n.set_nrgba(0, 0, 255, 0, 0, 128);
    EXPECT_EQ(hex(gif_of(n), 13, 3), "80 00 00");

    // No pixels: empty palette, two black entries, no sub-block.
    RGBA empty(0, 0, 0, 3);
    Bytes e = gif_of(empty);
    EXPECT_EQ(e[10], 0xF0);
    EXPECT_EQ(hex(e, e.size() - 3), "02 00 3B");
}

TEST(GifWriter, TransparentIndexAndFailures) {
    Paletted p = paletted(2, 2, 4);
    // With four colours the table ends at byte 25, where a graphic control extension carrying
    // transparent index 3 comes before the image separator.
    Bytes b = gif_of(p, 3);
    EXPECT_EQ(hex(b, 13 + 12, 9), "21 F9 04 01 00 00 03 00 2C");

    {
        MemoryOutput out;
        // Index 256 does not fit the extension's one-byte field, and the throw comes after six
        // bytes of the extension are out, leaving partial output.
        EXPECT_THROW(GIF::Writer(out, p, 256).write(), OverflowError);
        EXPECT_EQ(hex(out.data, out.data.size() - 6), "21 F9 04 01 00 00");
    }
    {
        // A dimension of 65536 overflows its 16-bit field; the wide image fails after the first 6
        // bytes and the tall one after 8, once its width is written.
        Gray wide(0, 0, 65536, 1);
        MemoryOutput out;
        EXPECT_THROW(GIF::Writer(out, wide).write(), OverflowError);
        EXPECT_EQ(out.data.size(), 6u);
    }
    {
        Gray tall(0, 0, 1, 65536);
        MemoryOutput out;
        EXPECT_THROW(GIF::Writer(out, tall).write(), OverflowError);
        EXPECT_EQ(out.data.size(), 8u);
    }
    {
        // A Uniform image spans two billion pixels each way and is refused with MemoryError before
        // any byte is written.
        Uniform u(Color::Gray{3});
        MemoryOutput out;
        EXPECT_THROW(GIF::Writer(out, u).write(), MemoryError);
        EXPECT_TRUE(out.data.empty());
    }
}

TEST(GifWriter, RefusesPalettesItCannotDescribe) {
    struct Case {
        size_t colors;
        uint8_t bad_index;
        std::string message;
    } cases[] = {
        {257, 0, "GIF palettes hold at most 256 colours, got 257"},
        {4, 4, "Palette index 4 out of range for a palette of 4 colours"},
        {0, 0, "Palette index 0 out of range for a palette of 0 colours"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // At least one colour is built so paletted() never takes a remainder by zero; the palette
        // is then cut to the tested size.
        Paletted p = paletted(3, 3, std::max<size_t>(c.colors, 1));
        p.palette->resize(c.colors);
        for (auto& i : p.pix) i = 0;
        // Every pixel is 0 except the centre of the 3×3 image, which gets the index under test.
        p.pix[4] = c.bad_index;
        MemoryOutput out;
        try {
            GIF::Writer(out, p).write();
            ADD_FAILURE() << "no error";
        } catch (const GIF::FormatError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        // Each format error leaves the output empty, so the palette is checked before anything is
        // written.
        EXPECT_TRUE(out.data.empty());
    }
}

TEST(GifWriter, LzwResetsWhenTheCodeSpaceIsUsedUp) {
    // 256 colours of noise: with m = 8 every 3838th miss resets.
    std::vector<uint8_t> idx(20000);
    Noise n(3);
    for (auto& v : idx) v = uint8_t(n.next());
    // Minimum code size 8: clear is 256, end 257, first free code 258, and codes stop at 4096,
    // leaving 4096 - 258 = 3838 entries per dictionary.
    GIF::LZW::Writer w(8);
    w.encode(idx);
    // Decode the code stream and count the clear codes.
    const auto& out = w.output();
    uint32_t width = 9, next = 258, acc = 0;
    int bits = 0, clears = 0;
    size_t pos = 0;
    bool first = true;
    std::vector<uint8_t> decoded;
    std::vector<std::vector<uint8_t>> table(4096);
    for (int i = 0; i < 256; ++i) table[size_t(i)] = {uint8_t(i)};
    std::vector<uint8_t> prev;
    for (;;) {
        // Codes are packed least significant bit first, so each new byte goes above the bits
        // already held.
        while (bits < int(width)) {
            ASSERT_LT(pos, out.size());
            acc |= uint32_t(out[pos++]) << bits;
            bits += 8;
        }
        uint32_t code = acc & ((1u << width) - 1);
        acc >>= width;
        bits -= int(width);
        if (code == 256) {
            ++clears;
            width = 9;
            next = 258;
            // After a clear the next code is a plain byte, and no entry is added for it.
            first = true;
            continue;
        }
        if (code == 257) break;
        std::vector<uint8_t> entry;
        if (code < next && !table[code].empty()) {
            entry = table[code];
        } else {
            ASSERT_EQ(code, next);
            entry = prev;
            entry.push_back(prev[0]);
        }
        if (!first) {
            std::vector<uint8_t> add = prev;
            add.push_back(entry[0]);
            table[next++] = add;
            // The width grows once the next free code no longer fits, up to 12 bits.
            if (next == (1u << width) && width < 12) ++width;
        }
        first = false;
        decoded.insert(decoded.end(), entry.begin(), entry.end());
        prev = entry;
    }
    EXPECT_EQ(decoded, idx);
    // Three clears need 3 × 3838 = 11514 new entries from the 20000 random bytes.
    EXPECT_GE(clears, 3);
}

TEST_F(ScratchDir, GifFilesReadBackExactly) {
    if (!have_pil()) GTEST_SKIP() << "no independent GIF decoder";
    struct Case {
        std::string name;
        std::function<std::unique_ptr<Image>()> make;
    };
    // Blue equals the colour number, so each number gives a distinct opaque colour and at most 256
    // of them keep each case within one palette.
    auto noise = [](int w, int h, int colors, uint32_t seed) {
        auto img = std::make_unique<RGBA>(0, 0, w, h);
        Noise n(seed);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint32_t c = n.next() % uint32_t(colors);
                img->set_rgba(x, y, uint8_t(c * 37), uint8_t(c * 91), uint8_t(c), 255);
            }
        return img;
    };
    Case cases[] = {
        {"noise256", [&] { return std::unique_ptr<Image>(noise(301, 157, 256, 1)); }},
        {"noise3", [&] { return std::unique_ptr<Image>(noise(513, 99, 3, 2)); }},
        {"noise17", [&] { return std::unique_ptr<Image>(noise(64, 640, 17, 4)); }},
        {"flat", [&] { return std::unique_ptr<Image>(noise(400, 300, 1, 5)); }},
        {"paletted",
         [] {
             auto p = std::make_unique<Paletted>(paletted(97, 61, 200));
             return std::unique_ptr<Image>(std::move(p));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto img = c.make();
        const std::string file = path(c.name + ".gif");
        Rastra::write(file, *img);
        Decoded d = decode_with_pil(file, "RGB");
        ASSERT_TRUE(d.ok) << d.error;
        ASSERT_EQ(d.width, img->width());
        ASSERT_EQ(d.height, img->height());
        Bytes want;
        const Rectangle r = img->bounds();
        for (int y = r.min.y; y < r.max.y; ++y)
            for (int x = r.min.x; x < r.max.x; ++x) {
                // The expected RGB is the high byte of each 16-bit channel; every pixel here is
                // opaque, so dropping alpha loses nothing.
                Color::RGBA16 px = img->at(x, y).rgba();
                want.insert(want.end(), {uint8_t(px.r >> 8), uint8_t(px.g >> 8), uint8_t(px.b >> 8)});
            }
        EXPECT_TRUE(d.rgba == want);
        if (have("identify")) {
            Cmd id = run("identify -format '%m %w %h' '" + file + "' 2>&1");
            EXPECT_EQ(id.out, "GIF " + std::to_string(img->width()) + " " + std::to_string(img->height()));
        }
    }
}
