// JPEG writer: exact bytes of small streams, the header segments, quality
// scaling, the bit writer, the sampling of each image kind, failures, and
// files read back by an independent decoder (PSNR at quality 90).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <rastra/jpeg/writer.hpp>

#include "oracle_writer_support.hpp"

using namespace Rastra;
using namespace writer_test;

namespace {

Bytes jpeg_of(const Image& img, int quality = 90) {
    MemoryOutput out;
    JPEG::Writer(out, img, quality).write();
    return out.data;
}

Gray flat_gray(int w, int h, uint8_t v) {
    Gray g(0, 0, w, h);
    for (auto& p : g.pix) p = v;
    return g;
}

std::string format_error(const Image& img, int quality, size_t* written) {
    MemoryOutput out;
    std::string msg;
    try {
        JPEG::Writer(out, img, quality).write();
    } catch (const JPEG::FormatError& e) {
        msg = e.what();
    }
    *written = out.data.size();
    return msg;
}

double psnr(const Bytes& a, const Bytes& b) {
    double se = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = double(a[i]) - double(b[i]);
        se += d * d;
    }
    const double mse = se / double(a.size());
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace

TEST(JpegWriter, FlatBlocksCodeExactly) {
    struct Case {
        uint8_t value;
        std::string data;
    } cases[] = {{128, "2B"}, {255, "FD 53 AF"}, {0, "FC AA AF"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.value));
        Bytes b = jpeg_of(flat_gray(8, 8, c.value));
        EXPECT_EQ(hex(b, 328), c.data + " FF D9");
    }
    // Any quality codes the flat mid-grey block the same way.
    EXPECT_EQ(hex(jpeg_of(flat_gray(8, 8, 128), 1), 328), "2B FF D9");
}

TEST(JpegWriter, HeaderSegments) {
    Bytes g = jpeg_of(flat_gray(1, 1, 9), 50);
    EXPECT_EQ(hex(g, 0, 20), "FF D8 FF E0 00 10 4A 46 49 46 00 01 01 00 00 01 00 01 00 00");
    EXPECT_EQ(hex(g, 20, 13), "FF DB 00 43 00 10 0B 0C 0E 0C 0A 10 0E");
    EXPECT_EQ(hex(g, 89, 13), "FF C0 00 0B 08 00 01 00 01 01 01 11 00");
    EXPECT_EQ(hex(g, 102, 5), "FF C4 00 1F 00");
    EXPECT_EQ(hex(g, 135, 5), "FF C4 00 B5 10");
    EXPECT_EQ(hex(g, 318, 10), "FF DA 00 08 01 01 00 00 3F 00");

    RGBA c(0, 0, 300, 2);
    Bytes b = jpeg_of(c);
    EXPECT_EQ(hex(b, 20, 13), "FF DB 00 43 00 03 02 02 03 02 02 03 03");
    EXPECT_EQ(hex(b, 89, 13), "FF DB 00 43 01 03 04 04 05 04 05 09 05");
    EXPECT_EQ(hex(b, 158, 19), "FF C0 00 11 08 00 02 01 2C 03 01 22 00 02 11 01 03 11 01");
    EXPECT_EQ(b[177 + 4], 0x00);
    EXPECT_EQ(b[177 + 33 + 4], 0x01);
    EXPECT_EQ(b[177 + 66 + 4], 0x10);
    EXPECT_EQ(b[177 + 66 + 183 + 4], 0x11);
    EXPECT_EQ(hex(b, 609, 14), "FF DA 00 0C 03 01 00 02 11 03 11 00 3F 00");
    EXPECT_EQ(hex(b, b.size() - 2), "FF D9");
    EXPECT_NE(b[b.size() - 3], 0xFF);
}

TEST(JpegWriter, QualityScaling) {
    const std::array<uint16_t, 64> base = [] {
        std::array<uint16_t, 64> a{};
        for (size_t i = 0; i < 64; ++i) a[i] = uint16_t(10 + i);
        return a;
    }();
    EXPECT_EQ(JPEG::Writer::scale_quant_table(base, 50), base);
    for (uint16_t v : JPEG::Writer::scale_quant_table(base, 100)) EXPECT_EQ(v, 1);
    for (uint16_t v : JPEG::Writer::scale_quant_table(base, 1)) EXPECT_EQ(v, v >= 16 ? 255 : v);
    EXPECT_EQ(JPEG::Writer::scale_quant_table(base, 25)[0], 20);  // scale 200
    EXPECT_THROW(JPEG::Writer::scale_quant_table(base, 0), JPEG::FormatError);
    EXPECT_THROW(JPEG::Writer::scale_quant_table(base, 101), JPEG::FormatError);
    EXPECT_THROW(JPEG::Writer::scale_quant_table(std::span(base).first(63), 50), IndexError);
}

TEST(JpegWriter, BitWriterAndSymbols) {
    MemoryOutput out;
    {
        JPEG::ByteSink sink(out);
        JPEG::BitWriter bits(sink);
        bits.write_bits(0xFF00, 16);
        EXPECT_THROW(bits.write_bits(1, 0), ArgumentError);
        EXPECT_THROW(bits.write_bits(1, 17), ArgumentError);
        bits.write_bits(0x5, 3);  // 101 -> padded with ones: BF
        bits.flush();
        sink.flush();
    }
    EXPECT_EQ(hex(out.data), "FF 00 00 BF");

    const uint8_t counts[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1};
    const uint8_t symbols[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    JPEG::Writer::HuffmanCodes dc(counts, symbols);
    EXPECT_EQ(dc.symbol_sizes[9], 7);
    EXPECT_EQ(dc.symbol_codes[9], 0b1111110);
    MemoryOutput o2;
    JPEG::ByteSink sink(o2);
    JPEG::BitWriter bits(sink);
    try {
        JPEG::Writer::emit_huffman(bits, 17, dc);
        ADD_FAILURE();
    } catch (const JPEG::FormatError& e) {
        EXPECT_STREQ(e.what(), "Symbol 17 not found in Huffman table");
    }
    std::vector<int32_t> block(64, 128), res(64), small(63);
    EXPECT_THROW(JPEG::Writer::forward_dct(small, res), ArgumentError);
    EXPECT_THROW(JPEG::Writer::forward_dct(block, small), ArgumentError);
    block.assign(64, 255);
    JPEG::Writer::forward_dct(block, res);
    EXPECT_EQ(res[0], 1016);
    EXPECT_EQ(res[1], 0);
}

// The encoder's fixed-point transform against the exact one: every
// coefficient within one unit, and over a photo-like plane and extreme
// blocks an error far below what quantisation adds (coefficient error and
// sample error have the same energy, the transform being orthonormal).
TEST(JpegWriter, FastTransformStaysCloseToTheExactOne) {
    std::vector<int32_t> block(64), exact(64), fast(64), small(63);
    EXPECT_THROW(JPEG::Writer::fast_dct_8(small, fast), ArgumentError);
    EXPECT_THROW(JPEG::Writer::fast_dct_8(block, small), ArgumentError);

    std::vector<std::vector<int32_t>> blocks;
    for (int32_t v : {0, 128, 255}) blocks.emplace_back(64, v);
    {
        std::vector<int32_t> checker(64), stripes(64);
        for (int i = 0; i < 64; ++i) {
            checker[size_t(i)] = ((i / 8 + i % 8) % 2) * 255;
            stripes[size_t(i)] = (i % 8) < 4 ? 0 : 255;
        }
        blocks.push_back(checker);
        blocks.push_back(stripes);
    }
    const RGBA photo = photo_like(256, 128);
    for (int by = 0; by < 128; by += 8) {
        for (int bx = 0; bx < 256; bx += 8) {
            for (int i = 0; i < 64; ++i) {
                block[size_t(i)] = photo.pix[size_t(((by + i / 8) * 256 + bx + i % 8) * 4 + 1)];
            }
            blocks.push_back(block);
        }
    }
    Noise n(3);
    for (int k = 0; k < 200; ++k) {
        for (auto& v : block) v = int32_t(n.next() % 256);
        blocks.push_back(block);
    }

    double se = 0;
    double worst = 0;
    for (const auto& b : blocks) {
        JPEG::Writer::forward_dct(b, exact);
        JPEG::Writer::fast_dct_8(b, fast);
        for (size_t i = 0; i < 64; ++i) {
            const double d = double(fast[i]) / 8 - double(exact[i]);
            se += d * d;
            worst = std::max(worst, std::fabs(d));
        }
    }
    EXPECT_LE(worst, 1.0);
    const double mse = se / double(blocks.size() * 64);
    const double p = mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
    EXPECT_GE(p, 55.0);
    std::printf("fixed-point transform against the exact one: worst %.3f, PSNR %.2f dB\n", worst, p);
    // A flat block has its mean alone (to an eighth).
    JPEG::Writer::fast_dct_8(blocks[2], fast);
    EXPECT_NEAR(fast[0], 8 * 1016, 1);
    EXPECT_EQ(std::count(fast.begin(), fast.end(), 0), 63);
}

TEST(JpegWriter, Failures) {
    Gray g = flat_gray(4, 4, 1);
    Gray empty(0, 0, 0, 5);
    Gray wide(0, 0, 65536, 1);
    Uniform u(Color::Gray{1});
    struct Case {
        const Image* img;
        int quality;
        std::string message;
    } cases[] = {
        {&g, 0, "Quality must be between 1 and 100, got 0"},
        {&g, 101, "Quality must be between 1 and 100, got 101"},
        {&empty, 90, "JPEG dimensions must be positive, got 0x5"},
        {&empty, 0, "Quality must be between 1 and 100, got 0"},
        {&wide, 90, "Baseline JPEG supports dimensions up to 65535, got 65536x1"},
        {&u, 90, "Baseline JPEG supports dimensions up to 65535, got 2000000000x2000000000"},
    };
    for (const auto& c : cases) {
        size_t written = 99;
        EXPECT_EQ(format_error(*c.img, c.quality, &written), c.message);
        EXPECT_EQ(written, 0u);
    }
    // Too many pixels for 32-bit arithmetic, though each side is allowed.
    auto inner = std::make_shared<Gray>(0, 0, 1, 1);
    ClippedImage huge(inner, Rectangle(0, 0, 46341, 46341));
    MemoryOutput out;
    EXPECT_THROW(JPEG::Writer(out, huge).write(), OverflowError);
    EXPECT_TRUE(out.data.empty());
    // A palette index beyond the palette.
    Paletted p(0, 0, 2, 2, std::make_shared<Color::Palette>(Color::Palette{Color::Gray{1}}));
    p.pix[3] = 4;
    EXPECT_THROW(JPEG::Writer(out, p).write(), IndexError);
    EXPECT_TRUE(out.data.empty());
    EXPECT_EQ(JPEG::Writer::dimension_error_message(70000, 10),
              "Baseline JPEG supports dimensions up to 65535, got 70000x10");
}

// Hands out the rows of an RGBA image as a reader streaming its file would:
// as they are (RGBX), or as B, G, R rows with a byte of padding stored
// bottom first; notes every strip asked for.
class ImageRows : public PixelRows {
public:
    ImageRows(const RGBA& img, PixelLayout layout) : img_(img), layout_(layout) {}
    int32_t width() const override { return img_.rect.width(); }
    int32_t height() const override { return img_.rect.height(); }
    PixelLayout layout() const override { return layout_; }
    RowStrip rows(int32_t y_begin, int32_t y_end) override {
        strips.emplace_back(y_begin, y_end);
        const size_t n = size_t(y_end - y_begin), w = size_t(width()), row = size_t(img_.stride);
        if (layout_ == PixelLayout::RGBX) {
            auto all = std::span<const uint8_t>(img_.pix).subspan(size_t(y_begin) * row, n * row);
            return {all.first(all.size() - short_by_), 0, int64_t(row)};
        }
        const size_t line = 3 * w + 1;
        bgr_.assign(n * line, 0xEE);
        for (size_t i = 0; i < n; ++i) {
            const uint8_t* src = img_.pix.data() + (size_t(y_begin) + i) * row;
            uint8_t* dst = bgr_.data() + (n - 1 - i) * line;
            for (size_t x = 0; x < w; ++x) {
                dst[3 * x] = src[4 * x + 2];
                dst[3 * x + 1] = src[4 * x + 1];
                dst[3 * x + 2] = src[4 * x];
            }
        }
        bgr_.resize(bgr_.size() - short_by_);  // cuts the strip's top row
        return {bgr_, int64_t((n - 1) * line), -int64_t(line)};
    }
    void cut_short(size_t bytes) { short_by_ = bytes; }
    std::vector<std::pair<int32_t, int32_t>> strips;

private:
    const RGBA& img_;
    PixelLayout layout_;
    std::vector<uint8_t> bgr_;
    size_t short_by_ = 0;
};

TEST(JpegWriter, RowSourceCodesAsTheImage) {
    // Odd sizes for the edge cells and blocks; more than one strip of
    // blocks and a last strip cut by the height; rows long enough for the
    // vector conversion and its scalar end.
    const std::pair<int, int> sizes[] = {{1, 1}, {16, 16}, {17, 9}, {37, 35}, {64, 48}, {3, 50}, {50, 3}};
    for (PixelLayout layout : {PixelLayout::RGBX, PixelLayout::BGR}) {
        for (auto [w, h] : sizes) {
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + (layout == PixelLayout::BGR ? " BGR" : ""));
            RGBA img(0, 0, w, h);
            uint32_t state = 0x9E3779B9u + uint32_t(w * 131 + h);
            for (size_t i = 0; i < img.pix.size(); ++i) {
                state ^= state << 13, state ^= state >> 17, state ^= state << 5;
                img.pix[i] = i % 4 == 3 ? 255 : uint8_t((i / 4 % size_t(w)) * 5 + (state & 31) + i % 4 * 60);
            }
            ImageRows rows(img, layout);
            MemoryOutput out;
            JPEG::Writer(out, rows).write();
            EXPECT_EQ(out.data, jpeg_of(img));
            // Strips of at most one row of blocks, top to bottom, every row once.
            int32_t next = 0;
            for (auto [begin, end] : rows.strips) {
                EXPECT_EQ(begin, next);
                EXPECT_LE(end - begin, 16);
                next = end;
            }
            EXPECT_EQ(next, h);
        }
        // A source handing out fewer bytes than its rows need is refused
        // (the last byte of a BGR strip is padding: two bytes cut).
        RGBA img(0, 0, 20, 20);
        ImageRows rows(img, layout);
        rows.cut_short(2);
        MemoryOutput out;
        EXPECT_THROW(JPEG::Writer(out, rows).write(), IndexError);
    }
}

TEST(JpegWriter, SamplingOfEachKind) {
    struct Case {
        Color::RGBA rgb;
        uint8_t y, cb, cr;
    } colours[] = {{{255, 255, 255, 255}, 255, 128, 128}, {{0, 0, 0, 255}, 0, 128, 128},
                   {{128, 128, 128, 255}, 128, 128, 128}, {{255, 0, 0, 255}, 76, 85, 255},
                   {{0, 255, 0, 255}, 150, 44, 21},       {{0, 0, 255, 255}, 29, 255, 107},
                   {{255, 255, 0, 255}, 226, 1, 149}};
    for (const auto& c : colours) {
        RGBA img(0, 0, 1, 1);
        img.set_pixel(0, 0, c.rgb);
        MemoryOutput out;
        JPEG::Writer w(out, img);
        w.prepare_planes();
        EXPECT_EQ(w.y_plane()[0], c.y);
        EXPECT_EQ(w.cb_plane()[0], c.cb);
        EXPECT_EQ(w.cr_plane()[0], c.cr);
    }

    MemoryOutput out;
    // Straight alpha is ignored for NRGBA, applied for NRGBA64.
    NRGBA n(0, 0, 1, 1);
    n.set_nrgba(0, 0, 255, 0, 0, 0);
    JPEG::Writer wn(out, n);
    wn.prepare_planes();
    EXPECT_EQ(wn.y_plane()[0], 76);
    NRGBA64 n64(0, 0, 1, 1);
    n64.set_pixel(0, 0, {65535, 0, 0, 0});
    JPEG::Writer w64(out, n64);
    w64.prepare_planes();
    EXPECT_EQ(w64.y_plane()[0], 0);

    // Chroma averages drop the remainder; odd sizes average fewer pixels.
    RGBA odd(0, 0, 3, 1);
    odd.set_rgba(0, 0, 0, 0, 255, 255);
    odd.set_rgba(1, 0, 0, 0, 254, 255);
    odd.set_rgba(2, 0, 255, 0, 0, 255);
    JPEG::Writer wo(out, odd);
    wo.prepare_planes();
    ASSERT_EQ(wo.cb_plane().size(), 2u);
    const int cb0 = Color::rgb_to_ycbcr(0, 0, 255).cb, cb1 = Color::rgb_to_ycbcr(0, 0, 254).cb;
    EXPECT_EQ(wo.cb_plane()[0], (cb0 + cb1) / 2);
    EXPECT_EQ(wo.cb_plane()[1], 85);

    Gray16 g16(0, 0, 2, 1);
    g16.pix = {0x80, 0x00, 0xFF, 0xFF};
    JPEG::Writer wg(out, g16);
    wg.prepare_planes();
    EXPECT_EQ(wg.components(), 1);
    EXPECT_EQ(wg.y_plane(), (Bytes{128, 255}));

    auto inner = std::make_shared<Gray>(flat_gray(4, 4, 77));
    ClippedImage clip(inner, Rectangle(1, 1, 3, 3));
    JPEG::Writer wc(out, clip);
    wc.prepare_planes();
    EXPECT_EQ(wc.components(), 3);
    EXPECT_EQ(wc.y_plane(), (Bytes{77, 77, 77, 77}));
    EXPECT_EQ(wc.cb_plane(), (Bytes{128}));

    RGBA r17(0, 0, 17, 9);
    JPEG::Writer w17(out, r17);
    w17.prepare_planes();
    EXPECT_EQ(w17.cb_plane().size(), 45u);
}

TEST_F(ScratchDir, JpegFilesReadBackByAnIndependentDecoder) {
    if (!have("djpeg")) GTEST_SKIP() << "no independent JPEG decoder";
    // Photo-like colour picture at quality 90.
    RGBA photo = photo_like(512, 384);
    const std::string file = path("photo.jpg");
    Rastra::write(file, photo);
    Pnm dec = parse_pnm(run("djpeg -pnm '" + file + "'").out);
    ASSERT_TRUE(dec.ok);
    ASSERT_EQ(dec.width, 512);
    ASSERT_EQ(dec.height, 384);
    ASSERT_EQ(dec.channels, 3);
    Bytes want;
    for (size_t i = 0; i < photo.pix.size(); i += 4) {
        want.insert(want.end(), photo.pix.begin() + std::ptrdiff_t(i), photo.pix.begin() + std::ptrdiff_t(i + 3));
    }
    const double p = psnr(dec.data, want);
    // An exact double-precision transform reaches 40.9 dB on this picture;
    // the fixed-point one may lose a little, never more.
    EXPECT_GE(p, 40.5);
    std::printf("photo-like 512x384 at quality 90: PSNR %.2f dB\n", p);
    RecordProperty("psnr", std::to_string(p));

    // Grey, odd sizes, every kind through the generic path: decodable with the
    // right size and close to the source.
    struct Case {
        std::string name;
        std::unique_ptr<Image> img;
        int quality;
        double min_psnr;
    };
    std::vector<Case> cases;
    {
        auto g = std::make_unique<Gray>(0, 0, 131, 77);
        for (int y = 0; y < 77; ++y)
            for (int x = 0; x < 131; ++x) g->pix[size_t(y * 131 + x)] = uint8_t(x + y);
        cases.push_back({"gray", std::move(g), 90, 30});
    }
    {
        // Noise at quality 100: coefficients up to the last zigzag position.
        auto g = std::make_unique<Gray>(0, 0, 64, 64);
        Noise n(5);
        for (auto& v : g->pix) v = uint8_t(n.next());
        cases.push_back({"noise-q100", std::move(g), 100, 40});
    }
    {
        // Thin lines on a flat ground: long zero runs (ZRL codes) at quality 50.
        auto img = std::make_unique<Gray>(0, 0, 96, 64);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 96; ++x) {
                img->pix[size_t(y * 96 + x)] = x % 23 == 5 || y % 19 == 7 ? 250 : 40;
            }
        cases.push_back({"lines-q50", std::move(img), 50, 28});
    }
    cases.push_back({"one", std::make_unique<RGBA>(photo_like(1, 1)), 90, 0});
    cases.push_back({"odd", std::make_unique<RGBA>(photo_like(17, 9)), 90, 30});
    {
        auto c = std::make_unique<CMYK>(0, 0, 33, 31);
        for (size_t i = 0; i < c->pix.size(); ++i) c->pix[i] = uint8_t(i % 4 == 3 ? 0 : (i / 4) % 200);
        cases.push_back({"cmyk", std::move(c), 90, 30});
    }
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string f = path(c.name + ".jpeg");
        JPEG::write(f, *c.img, c.quality);
        // The decoder warns about any fault of the entropy-coded data.
        Cmd djpeg = run("djpeg -pnm '" + f + "' 2>" + path("err.txt"));
        EXPECT_EQ(read_bytes(path("err.txt")).size(), 0u);
        Pnm d = parse_pnm(djpeg.out);
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.width, c.img->width());
        EXPECT_EQ(d.height, c.img->height());
        Bytes src;
        const Rectangle r = c.img->bounds();
        for (int y = r.min.y; y < r.max.y; ++y)
            for (int x = r.min.x; x < r.max.x; ++x) {
                Color::RGBA16 px = c.img->at(x, y).rgba();
                if (d.channels == 1) {
                    src.push_back(uint8_t(px.r >> 8));
                } else {
                    src.insert(src.end(), {uint8_t(px.r >> 8), uint8_t(px.g >> 8), uint8_t(px.b >> 8)});
                }
            }
        // A lone pixel is not compared: chroma blocks are padded with mid-grey
        // rather than edge samples, which a decoder's upsampling blends in.
        EXPECT_GE(psnr(d.data, src), c.min_psnr);
    }
    if (have("identify")) {
        EXPECT_EQ(run("identify -format '%m %w %h %[colorspace]' '" + file + "'").out, "JPEG 512 384 sRGB");
    }
}
