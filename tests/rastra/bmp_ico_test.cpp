// BMP and ICO reading: files written by Pillow and ImageMagick (and icon
// bitmaps of every depth made by the fixture script) decoded exactly as
// Pillow decodes them; hand-made files for row order, the strict header
// checks of BMP, icon bitmaps and every error.
#include <gtest/gtest.h>

#include <array>

#include <rastra/bmp/reader.hpp>
#include <rastra/ico/reader.hpp>

#include "reader_fixtures.hpp"

using namespace Rastra;
using namespace ReaderTest;

namespace {

TEST(BmpOracle, MatchesIndependentDecoder) {
    FixtureDir fx("bmp");
    ASSERT_TRUE(fx.ok);
    // The floor is 20 fixtures when /usr/bin/convert exists and 16 otherwise, so a fixture
    // directory that has lost files fails here before any pixel comparison runs.
    ASSERT_GE(fx.fixtures.size(), have_tool("/usr/bin/convert") ? 20u : 16u);
    expect_fixtures_match(fx, "bmp");
    expect_tool_converts(fx, "bmp");
}

TEST(IcoOracle, MatchesIndependentDecoder) {
    FixtureDir fx("ico");
    ASSERT_TRUE(fx.ok);
    // As for BMP, the floor on the fixture count rises only when /usr/bin/convert is present: 16
    // with it, 14 without.
    ASSERT_GE(fx.fixtures.size(), have_tool("/usr/bin/convert") ? 16u : 14u);
    expect_fixtures_match(fx, "ico");
    expect_tool_converts(fx, "ico");
}

// A BMP file: file header, info header of `info_size` bytes, palette (for
// 8 bits), rows as given.
struct Bmp {
    // A negative offset means bytes() computes the pixel offset from the header and palette sizes.
    // Any value of 0 or more is written as given, which the error cases use to place the pixels
    // wrongly.
    int32_t offset = -1, info_size = 40, width = 2, height = 2;
    uint16_t planes = 1, bits = 24;
    uint32_t compression = 0;
    std::vector<uint32_t> masks;
    // Used only when bits is 8: it sets both the written palette and the computed offset.
    int palette_entries = 256;
    Bytes rows;

    // The file size and reserved fields are always written as zero. Masks go right after the
    // 40-byte core header, and the palette follows the header of info_size bytes.
    Bytes bytes() const {
        Bytes b{'B', 'M'};
        le32(b, 0);
        le32(b, 0);
        // For the default 24 bits, the offset is 14 + 40 = 54. For 8 bits with 256 entries it is
        // 14 + 40 + 1024 = 1078, and with 16 entries it is 118. These are the numbers the offset
        // errors below quote.
        int32_t off = offset >= 0 ? offset : 14 + info_size + (bits == 8 ? 4 * palette_entries : 0);
        le32(b, uint32_t(off));
        le32(b, uint32_t(info_size));
        le32(b, uint32_t(width));
        le32(b, uint32_t(height));
        le16(b, planes);
        le16(b, bits);
        le32(b, compression);
        // Zero-fills the rest of the 40-byte core header, so masks always start at byte 54.
        b.resize(14 + 40, 0);
        for (uint32_t m : masks) le32(b, m);
        // For a 124-byte header, this zero-fills past the 16 mask bytes. For a 40-byte header it
        // shrinks the buffer back to 54 bytes, dropping any masks written above.
        b.resize(size_t(14 + info_size), 0);
        if (bits == 8) {
            // Entry i is stored as the bytes (i, i+1, i+2, 0), wrapping in uint8_t, so entry 255
            // is (255, 0, 1). Read as B, G, R, that is red 1, green 0, blue 255.
            for (int i = 0; i < palette_entries; ++i)
                b.insert(b.end(), {uint8_t(i), uint8_t(i + 1), uint8_t(i + 2), 0});
        }
        b.insert(b.end(), rows.begin(), rows.end());
        return b;
    }
};

TEST(BmpDecode, RowOrderAndPadding) {
    // 24-bit, width 1: 3 pixel bytes and 1 padding byte per row.
    Bmp up;
    up.width = 1;
    // The first stored row is the picture's bottom row (y = 1). Its bytes are B, G, R, so (1, 2,
    // 3) decodes as red 3, green 2, blue 1.
    up.rows = {1, 2, 3, 0, 4, 5, 6, 0};  // bottom row first
    auto img = read_bytes(up.bytes());
    ASSERT_EQ(img->kind_name(), "RGBA");
    EXPECT_EQ(img->at(0, 0), Color::Color(Color::RGBA{6, 5, 4, 255}));
    EXPECT_EQ(img->at(0, 1), Color::Color(Color::RGBA{3, 2, 1, 255}));
    // Height -2: the same picture stored top row first.
    Bmp down = up;
    // A negative height flips the stored order, so the rows are swapped to describe the same
    // picture.
    down.height = -2;
    down.rows = {4, 5, 6, 0, 1, 2, 3, 0};
    EXPECT_EQ(to_nrgba8_bytes(*read_bytes(down.bytes())), to_nrgba8_bytes(*img));

    // 8-bit, width 5: three padding bytes; palette entry i is (i+2, i+1, i).
    Bmp pal;
    pal.bits = 8;
    pal.width = 5;
    pal.height = 1;
    // Five index bytes plus three padding bytes (the 9s) bring the row to 8, a multiple of 4. The
    // padding must never be read as pixels.
    pal.rows = {0, 1, 2, 3, 255, 9, 9, 9};
    img = read_bytes(pal.bytes());
    ASSERT_EQ(img->kind_name(), "Paletted");
    EXPECT_EQ(img->at(4, 0), Color::Color(Color::RGBA{1, 0, 255, 255}));
    // The paletted image keeps the raw index, not just the looked-up colour.
    EXPECT_EQ(dynamic_cast<Paletted&>(*img).color_index_at(3, 0), 3);
}

TEST(BmpDecode, ThirtyTwoBitAndBitFields) {
    Bmp b;
    b.bits = 32;
    b.width = 1;
    b.height = 1;
    b.rows = {10, 20, 30, 0};
    auto img = read_bytes(b.bytes());
    ASSERT_EQ(img->kind_name(), "NRGBA");
    // The fourth byte is read as alpha, so 0 leaves the pixel fully transparent. NRGBA is not
    // premultiplied, so the colour bytes survive.
    EXPECT_EQ(img->at(0, 0), Color::Color(Color::NRGBA{30, 20, 10, 0}));  // fully transparent
    // Bit fields in the plain B, G, R, A layout with a long header.
    b.info_size = 124;
    b.compression = 3;
    b.masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
    EXPECT_EQ(to_nrgba8_bytes(*read_bytes(b.bytes())), to_nrgba8_bytes(*img));
    // Any other masks, or bit fields with the short header, are refused.
    const std::string refused = "format: Unsupported BMP format: planes=1 (expected 1), compression=3 (expected 0)";
    // An alpha mask of zero differs from the one accepted layout.
    b.masks[3] = 0;
    EXPECT_EQ(outcome_of(b.bytes()), refused);
    b.masks[3] = 0xFF000000;
    // With a 40-byte header, bytes() drops the masks anyway. Compression 3 is refused here because
    // the header is too short to hold them.
    b.info_size = 40;
    b.masks.clear();
    EXPECT_EQ(outcome_of(b.bytes()), refused);
}

// Each case mutates a default 2x2 24-bit Bmp through change and names the test with name. outcome
// is the exact error text expected.
struct BadBmp {
    const char* name;
    std::function<void(Bmp&)> change;
    std::string outcome;
};

const BadBmp kBadBmp[] = {
    {"info_header_64", [](Bmp& b) { b.info_size = 64; },
     "format: Invalid BMP info header length: 64 (expected 40, 108, or 124)"},
    {"width_0", [](Bmp& b) { b.width = 0; },
     "format: Invalid BMP dimensions: width=0, height=2 (must be positive after orientation adjustment)"},
    {"height_min", [](Bmp& b) { b.height = INT32_MIN; },
     "format: Invalid BMP dimensions: width=2, height=2147483648 (must be positive after orientation adjustment)"},
    {"planes_2", [](Bmp& b) { b.planes = 2; },
     "format: Unsupported BMP format: planes=2 (expected 1), compression=0 (expected 0)"},
    {"rle", [](Bmp& b) { b.compression = 1; },
     "format: Unsupported BMP format: planes=1 (expected 1), compression=1 (expected 0)"},
    {"bits_16", [](Bmp& b) { b.bits = 16; }, "format: Unsupported BMP bit depth: 16 (supported: 8, 24, 32)"},
    {"short_palette",
     [](Bmp& b) {
         // With 16 entries the written offset is 14 + 40 + 64 = 118, while the reader insists on a
         // full 256-entry table at 1078.
         b.bits = 8;
         b.palette_entries = 16;
     },
     "format: Invalid BMP 8-bit offset: 118 (expected 1078)"},
    {"offset_24", [](Bmp& b) { b.offset = 60; }, "format: Invalid BMP 24-bit offset: 60 (expected 54)"},
    {"offset_32",
     [](Bmp& b) {
         // A 32-bit file has no palette here, so only 54 is accepted; 0 is written explicitly
         // instead of being computed.
         b.bits = 32;
         b.offset = 0;
     },
     "format: Invalid BMP 32-bit offset: 0 (expected 54)"},
    {"truncated_rows",
     [](Bmp& b) {
         // Three bytes cannot fill even the first 8-byte stored row.
         b.rows = {1, 2, 3};
     },
     "other: End of file reached"},
    {"too_large",
     [](Bmp& b) {
         // 20000 x 20000 x 4 bytes is 1.6e9, above the 5e8 limit. The size check fires before the
         // missing rows are noticed, because only 16 row bytes are present.
         b.width = 20000;
         b.height = 20000;
     },
     "memory: Image too large for BMP: expected decompressed size 1600000000 bytes "
     "(20000x20000x4) exceeds limit of 500000000 bytes"},
};

class BmpBad : public testing::TestWithParam<BadBmp> {};
TEST_P(BmpBad, Fails) {
    Bmp b;
    // Two rows of the default 2x2 24-bit picture, each 6 pixel bytes padded to 8.
    b.rows = Bytes(16, 7);
    GetParam().change(b);
    EXPECT_EQ(outcome_of(b.bytes()), GetParam().outcome);
}
INSTANTIATE_TEST_SUITE_P(Errors, BmpBad, testing::ValuesIn(kBadBmp),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(BmpRows, StripsMatchTheDecodedImage) {
    // Widths 1 to 5 cover every amount of row padding; both row orders.
    for (int32_t w = 1; w <= 5; ++w) {
        for (bool top_down : {false, true}) {
            SCOPED_TRACE(std::to_string(w) + (top_down ? " top down" : " bottom up"));
            Bmp b;
            b.width = w;
            b.height = top_down ? -7 : 7;
            // Row length rounded up to a multiple of 4. For w = 1 it is (3 + 3) & ~3 = 4, and for
            // w = 5 it is (15 + 3) & ~3 = 16.
            const size_t line = (3 * size_t(w) + 3) & ~size_t(3);
            // The pattern wraps in uint8_t so neighbouring bytes differ. Padding bytes get values
            // too, so reading them as pixels would show.
            for (size_t i = 0; i < 7 * line; ++i) b.rows.push_back(uint8_t(i * 37 + 11));
            const Bytes file = b.bytes();
            const Bytes want = to_nrgba8_bytes(*read_bytes(file));

            MemoryInput in = MemoryInput::view(file);
            // read_header must run before Rows24 is built from the same input and header.
            BMP::Reader header(in);
            header.read_header();
            BMP::Rows24 rows(in, header);
            EXPECT_EQ(rows.layout(), PixelLayout::BGR);
            // The stored size counts the padding bytes of every row.
            EXPECT_EQ(rows.stored_bytes(), 7 * line);
            // Strips of uneven heights, and one asked for again.
            for (auto [begin, end] : {std::pair{0, 2}, {2, 5}, {5, 7}, {2, 3}, {0, 7}}) {
                const RowStrip got = rows.rows(begin, end);
                for (int32_t y = begin; y < end; ++y) {
                    // Only first and stride locate each row, and the asserts check that every row
                    // stays inside the returned buffer. Nothing is assumed about the sign of
                    // stride or the buffer's extent.
                    const int64_t start = got.first + (y - begin) * got.stride;
                    ASSERT_GE(start, 0);
                    ASSERT_LE(start + 3 * w, int64_t(got.bytes.size()));
                    for (int32_t x = 0; x < w; ++x) {
                        const uint8_t* bgr = got.bytes.data() + start + 3 * x;
                        const uint8_t* rgba = want.data() + 4 * (size_t(y) * size_t(w) + size_t(x));
                        // Stored B, G, R is compared with the decoded R, G, B, reversing the byte
                        // order.
                        EXPECT_EQ((std::array{bgr[2], bgr[1], bgr[0]}), (std::array{rgba[0], rgba[1], rgba[2]}));
                    }
                }
            }
            // A negative begin, an empty range and an end past the height all throw IndexError, so
            // an empty strip is refused rather than returned.
            for (auto [begin, end] : {std::pair{-1, 2}, {3, 3}, {5, 8}}) {
                EXPECT_THROW(rows.rows(begin, end), IndexError);
            }
        }
    }
}

TEST(BmpRows, RefusedAndCutShort) {
    Bmp b;
    b.rows = Bytes(16, 7);
    Bytes file = b.bytes();
    // The file is stored bottom up, so the last stored row is y = 0.
    file.resize(file.size() - 1);  // the last stored row, the picture's top, misses a byte
    MemoryInput in = MemoryInput::view(file);
    BMP::Reader header(in);
    header.read_header();
    BMP::Rows24 rows(in, header);
    // Row 1 is stored first and is complete, so it reads fine. The shortage shows only when row 0
    // is requested, so errors surface per strip rather than at construction.
    EXPECT_EQ(outcome([&] { rows.rows(1, 2); }), "ok");
    EXPECT_EQ(outcome([&] { rows.rows(0, 1); }), "other: End of file reached");

    // The limits of the decoder, and only 24 bits.
    b.width = b.height = 20000;
    Bytes large = b.bytes();
    MemoryInput large_in = MemoryInput::view(large);
    BMP::Reader large_header(large_in);
    large_header.read_header();
    // Building Rows24 applies the decoder's size limit itself, with the same message as a full
    // decode.
    EXPECT_EQ(outcome([&] { BMP::Rows24(large_in, large_header); }),
              "memory: Image too large for BMP: expected decompressed size 1600000000 bytes "
              "(20000x20000x4) exceeds limit of 500000000 bytes");
    b = Bmp();
    b.bits = 32;
    b.rows = Bytes(16, 7);
    Bytes deep = b.bytes();
    MemoryInput deep_in = MemoryInput::view(deep);
    BMP::Reader deep_header(deep_in);
    deep_header.read_header();
    // Rows24 handles only 24 bits and rejects a 32-bit header as an argument error, not a format
    // error.
    EXPECT_THROW(BMP::Rows24(deep_in, deep_header), ArgumentError);
}

TEST(BmpErrors, SignatureAndClass) {
    Bmp b;
    b.rows = Bytes(16, 0);
    Bytes bytes = b.bytes();
    // "BA" passes to BMP::Reader directly, so the reader's own signature message appears rather
    // than detection's.
    bytes[1] = 'A';
    MemoryInput in = MemoryInput::view(bytes);
    EXPECT_EQ(outcome([&] { BMP::Reader(in).decode(); }), "format: Invalid BMP Format");
    // "BM" with non-zero reserved bytes is not recognised as BMP at all.
    bytes[1] = 'M';
    // Byte 7 lies in the reserved field at bytes 6 to 9. Going through detection, such a file is
    // turned away as an unknown format.
    bytes[7] = 1;
    EXPECT_EQ(outcome_of(bytes),
              "format: Unknown image format. Supported formats are [bmp,gif,ico,jpeg,png,tiff,webp]");
}

// ---- ICO -----------------------------------------------------------------------

struct IcoEntry {
    // w and h are the directory's one-byte sizes, where 0 stands for 256. colours is the
    // directory's colour count.
    uint8_t w, h, colours;
    uint16_t bits;
    Bytes data;
    int64_t offset = -1;  // default: laid out after the directory
};

// Writes the 6-byte header (reserved 0, type, count), one 16-byte directory entry per image, then
// each entry's data in order.
Bytes ico(const std::vector<IcoEntry>& entries, uint16_t type = 1) {
    Bytes b;
    le16(b, 0);
    le16(b, type);
    le16(b, uint16_t(entries.size()));
    // The first data blob starts right after the directory: 6 + 16 x count.
    uint32_t off = uint32_t(6 + 16 * entries.size());
    for (const auto& e : entries) {
        b.insert(b.end(), {e.w, e.h, e.colours, 0});
        le16(b, 1);
        le16(b, e.bits);
        le32(b, uint32_t(e.data.size()));
        // An explicit offset is written as given, but the running offset still advances past this
        // entry's data.
        le32(b, e.offset >= 0 ? uint32_t(e.offset) : off);
        off += uint32_t(e.data.size());
    }
    for (const auto& e : entries) b.insert(b.end(), e.data.begin(), e.data.end());
    return b;
}

// Info header of an icon bitmap (height doubled for the AND mask).
Bytes dib_header(int32_t w, int32_t h, uint16_t bits, uint32_t compression = 0) {
    Bytes b;
    le32(b, 40);
    le32(b, uint32_t(w));
    // The stored height covers the colour bitmap and the AND mask, hence twice the picture height.
    le32(b, uint32_t(2 * h));
    le16(b, 1);
    le16(b, bits);
    le32(b, compression);
    b.resize(40, 0);
    return b;
}

Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(IcoDecode, LargestEntryWins) {
    auto entry = [](uint8_t side, uint8_t fill) {
        // A side of 0 means 256 pixels, as in the directory.
        int32_t px = side ? side : 256;
        // Each bitmap is one row high, padded to a multiple of 4. The fill sets every B, G and R
        // byte, giving grey (fill, fill, fill). No AND mask is supplied.
        return IcoEntry{side, side, 0, 24, cat(dib_header(px, 1, 24), Bytes(size_t(((3 * px + 3) & ~3)), fill))};
    };
    // 16, 256 (stored as 0) and 48: the 256 x 1 image (directory area 256 x 256).
    auto img = read_bytes(ico({entry(16, 1), entry(0, 2), entry(48, 3)}));
    // The choice goes by directory area: the entry stored as 0 counts as 256 x 256 and wins, even
    // though its bitmap is one row.
    EXPECT_EQ(img->bounds(), Rectangle(0, 0, 256, 1));
    // Equal areas: the first.
    img = read_bytes(ico({entry(32, 5), entry(32, 6)}));
    // With a tie, the first entry (fill 5) is kept.
    EXPECT_EQ(img->at(0, 0), Color::Color(Color::RGBA{5, 5, 5, 255}));
    // A broken entry fails the file even when it is not the largest.
    EXPECT_EQ(outcome_of(ico({entry(48, 1), IcoEntry{16, 16, 0, 24, dib_header(16, 16, 24, 1)}})),
              "format: Compressed BMP in ICO not supported");
}

TEST(IcoDecode, LenientBitmaps) {
    // 4 bits with colour count 3: three palette entries; indices beyond them
    // show as opaque black.
    Bytes pal{1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0};
    // The directory's colour count 3 limits the palette to 12 bytes. Pixel byte 0x12 gives indices
    // 1 and 2, high nibble first, and 0xF0 gives 15 and 0. Two padding bytes complete the 4-byte
    // row.
    auto img = read_bytes(ico({{4, 1, 3, 4, cat(cat(dib_header(4, 1, 4), pal), {0x12, 0xF0, 0, 0})}}));
    auto& p = dynamic_cast<Paletted&>(*img);
    EXPECT_EQ(p.color_index_at(0, 0), 1);
    EXPECT_EQ(p.color_index_at(1, 0), 2);
    EXPECT_EQ(p.color_index_at(2, 0), 15);
    // Entry 2 is stored as (7, 8, 9), read as B, G, R.
    EXPECT_EQ(p.at(1, 0), Color::Color(Color::RGBA{9, 8, 7, 255}));
    EXPECT_EQ(p.at(2, 0), Color::Color(Color::RGBA{0, 0, 0, 255}));
    // Colour count 0 and 4 bits: 16 entries.
    img = read_bytes(ico({{1, 1, 0, 4, cat(cat(dib_header(1, 1, 4), Bytes(64, 0)), {0, 0, 0, 0})}}));
    EXPECT_EQ(dynamic_cast<Paletted&>(*img).palette->size(), 16u);

    // A stored height of 64 gives 32 rows.
    img = read_bytes(ico({{32, 32, 0, 32, cat(dib_header(32, 32, 32), Bytes(32 * 32 * 4, 9))}}));
    EXPECT_EQ(img->bounds(), Rectangle(0, 0, 32, 32));
}

// An icon bitmap cut short anywhere in its palette or colour bitmap is an
// error, never an image with made-up pixels; only the AND mask after it is
// not needed.
TEST(IcoDecode, TruncatedBitmapsFail) {
    struct Case {
        uint16_t bits;
        Bytes body;  // palette and pixel rows of a 4 x 4 bitmap
    };
    // Body sizes: 32 bits, 64 bytes. 24 bits, 4 rows of 12. 8 bits, 1024 palette bytes and 4 rows
    // of 4. 4 bits, 64 palette bytes and rows of 2 padded to 4. 1 bit, 8 palette bytes and rows of
    // 1 padded to 4.
    const Case cases[] = {
        {32, Bytes(4 * 4 * 4, 7)},
        {24, Bytes(4 * 12, 7)},
        {8, cat(Bytes(256 * 4, 1), Bytes(4 * 4, 2))},
        {4, cat(Bytes(16 * 4, 1), Bytes(4 * 4, 0x11))},
        {1, cat(Bytes(2 * 4, 1), Bytes(4 * 4, 0x80))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bits);
        Bytes full = cat(dib_header(4, 4, c.bits), c.body);
        EXPECT_NO_THROW(read_bytes(ico({{4, 4, 0, c.bits, full}})));
        // Every length from the bare 40-byte header up to one byte short must give the same error.
        for (size_t cut = 40; cut < full.size(); ++cut) {
            SCOPED_TRACE(cut);
            EXPECT_EQ(outcome_of(ico({{4, 4, 0, c.bits, Bytes(full.begin(), full.begin() + long(cut))}})),
                      "format: Invalid ICO file: bitmap data cut short");
        }
    }
}

struct BadIco {
    const char* name;
    std::function<Bytes()> make;
    std::string outcome;
};

const BadIco kBadIco[] = {
    {"reserved",
     [] {
         auto b = ico({{1, 1, 0, 32, dib_header(1, 1, 32)}});
         // Non-zero reserved bytes: detection does not take this file for an ICO.
         b[0] = 1;
         return b;
     },
     "unknown"},
    {"type_2",
     [] {
         // Type 2 is not accepted as an icon either. Both cases are marked "unknown" and go
         // straight to the reader.
         return ico({{1, 1, 0, 32, dib_header(1, 1, 32)}}, 2);
     },
     "unknown"},
    {"no_images",
     [] {
         // A count of 0 with 4 stray bytes, so the failure comes from the count and not from
         // running out of data.
         return cat(ico({}), {0, 0, 0, 0});
     },
     "format: Invalid ICO file: no images"},
    {"cut_directory",
     [] {
         auto b = ico({{1, 1, 0, 32, dib_header(1, 1, 32)}});
         // The first directory entry starts at byte 6, so 12 bytes cut it in the middle.
         b.resize(12);
         return b;
     },
     "other: End of file reached"},
    {"offset_beyond_end",
     [] {
         return ico({{1, 1, 0, 32, dib_header(1, 1, 32), 5000}});
     },
     "other: End of file reached"},
    {"offset_over_2g",
     [] {
         // An offset of 2^31 or more is refused as out of range rather than as end of file.
         return ico({{1, 1, 0, 32, dib_header(1, 1, 32), 0x80000000}});
     },
     "format: Invalid ICO file: entry offset 2147483648 out of range"},
    {"bits_0",
     [] {
         return ico({{1, 1, 0, 0, dib_header(1, 1, 0)}});
     },
     "format: Unsupported bit depth: 0"},
    {"bits_16",
     [] {
         return ico({{1, 1, 0, 16, dib_header(1, 1, 16)}});
     },
     "format: Unsupported bit depth: 16"},
    {"short_info_header",
     [] {
         // A 12-byte blob whose header size field says 12. The test expects an index error, not a
         // format error.
         Bytes h{12, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0};
         return ico({{1, 1, 0, 32, h}});
     },
     "other: Index out of bounds"},
    {"width_min",
     [] {
         return ico({{1, 1, 0, 32, dib_header(INT32_MIN, 1, 32)}});
     },
     "format: Invalid BMP in ICO: dimensions out of range"},
    {"width_2_26",
     [] {
         // 1 << 26 has its own width range check, with a message distinct from INT32_MIN's.
         return ico({{1, 1, 0, 32, dib_header(1 << 26, 1, 32)}});
     },
     "format: Invalid BMP in ICO: width 67108864 out of range"},
    {"too_large",
     [] {
         // 24-bit icons are still sized at 4 bytes per pixel: 20000 x 20000 x 4 = 1.6e9, above
         // 5e8.
         return ico({{1, 1, 0, 24, dib_header(20000, 20000, 24)}});
     },
     "memory: Image too large for ICO: expected decompressed size 1600000000 bytes "
     "(20000x20000x4) exceeds limit of 500000000 bytes"},
    {"too_many_together",
     [] {
         // Many entries sharing one 10000 x 10000 bitmap header and no
         // pixels: the first is refused for its missing data before any
         // buffer is filled.
         std::vector<IcoEntry> e(6, IcoEntry{1, 1, 0, 8, {}, 6 + 16 * 6});
         // All six entries point at byte 6 + 96 = 102, where the first entry's 40-byte header
         // lands, and the other five have size 0. Each would need 10000 x 10000 bytes of pixels,
         // but the first is already refused for its missing data.
         e[0].data = dib_header(10000, 10000, 8);
         return ico(e);
     },
     "format: Invalid ICO file: bitmap data cut short"},
    {"24_bit_padding_past_end",
     [] {
         // Two rows of 1 x 1 at 24 bits, each 3 bytes padded to 4. The three bytes given lack even
         // the first row's padding byte, and this already counts as cut short.
         return ico({{1, 1, 0, 24, cat(dib_header(1, 2, 24), {1, 2, 3})}});
     },
     "format: Invalid ICO file: bitmap data cut short"},
    {"broken_png",
     [] {
         // The eight-byte PNG signature plus one byte. An embedded PNG is handed to the PNG
         // reader, which finds 1 byte where it wants 8.
         return ico({{1, 1, 0, 32, {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0}}});
     },
     "format: Invalid file. Required to read 8 bytes, but got 1"},
};

class IcoBad : public testing::TestWithParam<BadIco> {};
TEST_P(IcoBad, Fails) {
    Bytes b = GetParam().make();
    // Detection rejects these files, so the reader is called directly. Either of its two messages
    // is accepted, since the reserved and type cases fail on different checks.
    if (GetParam().outcome == "unknown") {
        // Not recognised by its signature: the reader itself names the fault.
        MemoryInput in = MemoryInput::view(b);
        std::string got = outcome([&] { ICO::Reader(in).decode(); });
        EXPECT_TRUE(got == "format: Invalid ICO file: bad magic bytes" || got == "format: Not an ICO file (type=2)")
            << got;
        return;
    }
    EXPECT_EQ(outcome_of(b), GetParam().outcome);
}
INSTANTIATE_TEST_SUITE_P(Errors, IcoBad, testing::ValuesIn(kBadIco),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// One failure is caught as ICO::FormatError, Rastra::FormatError and Rastra::Error, which pins
// down the exception hierarchy.
TEST(IcoErrors, CaughtAsLibraryErrors) {
    Bytes b = ico({{1, 1, 0, 0, dib_header(1, 1, 0)}});
    EXPECT_THROW(read_bytes(b), ICO::FormatError);
    EXPECT_THROW(read_bytes(b), Rastra::FormatError);
    EXPECT_THROW(read_bytes(b), Rastra::Error);
}

}  // namespace
