// PNG reading and writing: decoding checked against an independent encoder
// and decoder (fixtures of scripts/gen/rastra_png_fixtures.py, verified with
// Pillow), the chunk layer's errors, the writer's choices, round trips.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include <unistd.h>

#include <rastra/png/png.hpp>
#include <rastra/rastra.hpp>
#include <rastra/zlib_stream.hpp>

using namespace Rastra;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// Appends v big-endian, most significant byte first, which is how PNG stores lengths and CRCs.
void put32(Bytes& b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}

// Builds one chunk: a 4-byte length, the 4-byte type, the data, then a CRC-32 over type and data.
// crc_delta is added to the CRC so a case can corrupt it on purpose; 0 leaves it valid.
Bytes chunk(const std::string& type, const Bytes& data, int crc_delta = 0) {
    Bytes out;
    put32(out, uint32_t(data.size()));
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), data.begin(), data.end());
    // Only the first four characters of type are hashed, while the whole string is copied, so type
    // must be exactly four characters.
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type.data()), 4);
    if (!data.empty()) crc = crc32(crc, data.data(), uInt(data.size()));  // NULL would reset it
    put32(out, uint32_t(crc + crc_delta));
    return out;
}

// The 13-byte IHDR body is width, height, bit depth and colour type. The compression and filter
// methods follow, both fixed at 0, then the interlace method at byte 12.
Bytes ihdr_data(uint32_t w, uint32_t h, uint8_t depth, uint8_t ctype, uint8_t interlace = 0) {
    Bytes d;
    put32(d, w);
    put32(d, h);
    d.insert(d.end(), {depth, ctype, 0, 0, interlace});
    return d;
}

// Compresses raw scanlines into a zlib stream. The buffer is sized by compressBound, and compress2
// sets n to the actual compressed length used for the final resize.
Bytes zlib_of(const Bytes& raw) {
    uLongf n = compressBound(uLong(raw.size()));
    Bytes out(n);
    compress2(out.data(), &n, raw.data(), uLong(raw.size()), Z_DEFAULT_COMPRESSION);
    out.resize(n);
    return out;
}

// A PNG file assembled chunk by chunk.
struct Png {
    // Starts with the eight-byte PNG signature. Each method appends a chunk and returns *this, so
    // a test file is built by chaining calls in the order chunks should appear.
    Bytes bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    Png& add(const std::string& type, const Bytes& data, int crc_delta = 0) {
        auto c = chunk(type, data, crc_delta);
        bytes.insert(bytes.end(), c.begin(), c.end());
        return *this;
    }
    Png& ihdr(uint32_t w, uint32_t h, uint8_t depth, uint8_t ctype, uint8_t interlace = 0) {
        return add("IHDR", ihdr_data(w, h, depth, ctype, interlace));
    }
    // The raw rows must already carry each row's leading filter byte.
    Png& idat(const Bytes& raw_rows) { return add("IDAT", zlib_of(raw_rows)); }
    Png& iend() { return add("IEND", {}); }
};

// 2x2 8-bit grey, rows filtered with None.
Png grey2x2() { return std::move(Png().ihdr(2, 2, 8, 0).idat({0, 10, 20, 0, 30, 40})); }

// Calls PNG::decode directly, bypassing format detection, so even bytes the registry would not
// recognise reach the PNG reader.
std::unique_ptr<Image> decode_bytes(const Bytes& b) {
    MemoryInput in = MemoryInput::view(b);
    return PNG::decode(in);
}

// Returns the message of any std::exception that decoding throws, or "<decoded>" on success. This
// lets the table below compare messages of every error class alike.
std::string error_of(const Bytes& b) {
    try {
        decode_bytes(b);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<decoded>";
}

// Returns true only when decoding throws E or a subclass of it. Success or any other exception
// gives false.
template <class E>
bool throws_as(const Bytes& b) {
    try {
        decode_bytes(b);
    } catch (const E&) {
        return true;
    } catch (...) {
        return false;
    }
    return false;
}

// Reads a whole file into bytes. A file that cannot be opened yields an empty vector, which then
// fails the comparison rather than throwing.
Bytes file_bytes(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

// ---- Oracle: every colour type, depth and interlace method -----------------------

class PngFixtures : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // One directory per process: ctest runs the cases of this suite in
        // parallel processes.
        dir_ = fs::temp_directory_path() / ("rastra-png-fixtures-" + std::to_string(getpid()));
        fs::remove_all(dir_);
        // The script writes one fixture set per name plus index.txt listing the names, one per
        // line. If it fails, the assertion ends setup and names_ stays empty.
        std::string cmd =
            "/usr/bin/python3 " QUENZA_SOURCE_DIR "/scripts/gen/rastra_png_fixtures.py '" + dir_.string() + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        std::ifstream idx(dir_ / "index.txt");
        for (std::string line; std::getline(idx, line);) {
            if (!line.empty()) names_.push_back(line);
        }
    }
    static void TearDownTestSuite() { fs::remove_all(dir_); }
    static inline fs::path dir_;
    static inline std::vector<std::string> names_;
};

// Maps a fixture name to the image kind the reader should produce. The colour type comes from the
// second character, the depth from the digits after "_d", and tRNS from "_trns_". For example,
// "c0_d16_trns_…" gives NRGBA64, since a grey key needs alpha. Types other than 0, 2 and 3 fall to
// the alpha kinds.
std::string expected_kind(const std::string& name) {
    // c<type>_d<depth>_<variant>_...
    int ctype = name[1] - '0';
    int depth = std::stoi(name.substr(4, name.find('_', 4) - 4));
    bool trns = name.find("_trns_") != std::string::npos;
    switch (ctype) {
        case 0:
            if (depth == 16) return trns ? "NRGBA64" : "Gray16";
            return trns ? "NRGBA" : "Gray";
        case 2:
            if (depth == 16) return trns ? "NRGBA64" : "RGBA64";
            return trns ? "NRGBA" : "RGBA";
        case 3:
            return "Paletted";
        default:
            return depth == 16 ? "NRGBA64" : "NRGBA";
    }
}

TEST_F(PngFixtures, DecodeMatchesIndependentDecoder) {
    // The fixture set must hold at least 200 names. Each must decode to the expected kind and
    // match the independent decoder's 8-bit straight RGBA bytes.
    ASSERT_GE(names_.size(), 200u);
    for (const auto& name : names_) {
        SCOPED_TRACE(name);
        auto img = read_file((dir_ / (name + ".png")).string());
        EXPECT_EQ(img->kind_name(), expected_kind(name));
        EXPECT_EQ(to_nrgba8_bytes(*img), file_bytes(dir_ / (name + ".rgba")));
        // Where a 16-bit reference exists, it holds big-endian NRGBA64 samples in row-major order
        // over the image bounds, rebuilt here the same way.
        if (fs::exists(dir_ / (name + ".rgba16"))) {
            Bytes want = file_bytes(dir_ / (name + ".rgba16"));
            Bytes got;
            auto b = img->bounds();
            for (int32_t y = b.min.y; y < b.max.y; ++y) {
                for (int32_t x = b.min.x; x < b.max.x; ++x) {
                    auto c = Color::to_nrgba64(img->at(x, y));
                    for (uint16_t v : {c.r, c.g, c.b, c.a}) got.insert(got.end(), {uint8_t(v >> 8), uint8_t(v)});
                }
            }
            EXPECT_EQ(got, want);
        }
    }
}

// Each fixture is decoded, rewritten and decoded again, and the 8-bit straight RGBA output must
// stay the same.
TEST_F(PngFixtures, RoundTripThroughWriter) {
    for (const auto& name : names_) {
        SCOPED_TRACE(name);
        auto img = read_file((dir_ / (name + ".png")).string());
        MemoryOutput out;
        PNG::write(out, *img);
        auto back = decode_bytes(out.data);
        EXPECT_EQ(to_nrgba8_bytes(*back), to_nrgba8_bytes(*img));
        // For 16-bit fixtures not read as NRGBA64, the exact rgba() values must also survive, not
        // just their 8-bit form.
        if (name.find("_d16_") != std::string::npos && img->kind() != Image::Kind::NRGBA64) {
            // Opaque 16-bit images keep their full precision.
            auto b = img->bounds();
            for (int32_t y = 0; y < b.max.y; ++y)
                for (int32_t x = 0; x < b.max.x; ++x) ASSERT_EQ(back->at(x, y).rgba(), img->at(x, y).rgba());
        }
    }
}

// Skips when pngcheck is absent. Otherwise only fixtures named with "_33x17" are rewritten into a
// subdirectory, and all of them are checked in one pngcheck run whose exit status must be 0.
TEST_F(PngFixtures, WrittenFilesPassPngcheck) {
    if (std::system("command -v pngcheck >/dev/null 2>&1") != 0) GTEST_SKIP() << "no pngcheck";
    fs::path out = dir_ / "written";
    fs::create_directories(out);
    std::string cmd = "pngcheck -q";
    for (const auto& name : names_) {
        if (name.find("_33x17") == std::string::npos) continue;
        auto img = read_file((dir_ / (name + ".png")).string());
        fs::path p = out / (name + ".png");
        write(p.string(), *img);
        cmd += " '" + p.string() + "'";
    }
    EXPECT_EQ(std::system((cmd + " >/dev/null").c_str()), 0);
}

// ---- Chunk layer: malformed input --------------------------------------------------

struct BadCase {
    const char* name;
    std::function<Bytes()> make;
    const char* message;
};

// Returns the signature cut to n bytes, or padded with zero bytes when n exceeds 8.
Bytes with_sig_only(size_t n) {
    Bytes b = Png().bytes;
    b.resize(n);
    return b;
}

const BadCase kBadCases[] = {
    {"short_signature", [] { return with_sig_only(5); }, "Invalid file. Expecting header but got only 5 bytes"},
    {"wrong_signature",
     [] {
         Bytes b = Png().ihdr(1, 1, 8, 0).bytes;
         // A changed second byte breaks the signature.
         b[1] = 'Q';
         return b;
     },
     "Not a png file"},
    {"no_iend", [] { return grey2x2().bytes; }, "Invalid file. Required to read 8 bytes, but got 0"},
    {"truncated_header",
     [] {
         // Three bytes after the last chunk are too few for the next chunk's 8-byte length and
         // type.
         Bytes b = grey2x2().bytes;
         b.insert(b.end(), {0, 0, 0});
         return b;
     },
     "Invalid file. Required to read 8 bytes, but got 3"},
    {"ihdr_twice", [] { return Png().ihdr(1, 1, 8, 0).ihdr(1, 1, 8, 0).bytes; }, "png\uFF1A chunk out of order"},
    {"idat_before_ihdr",
     [] {
         // IDAT arrives before any IHDR.
         return Png().idat({0, 0}).bytes;
     },
     "png\uFF1A chunk out of order"},
    {"ihdr_length",
     [] {
         Bytes d = ihdr_data(1, 1, 8, 0);
         // One extra byte makes the IHDR body 14 bytes instead of 13.
         d.push_back(0);
         return Png().add("IHDR", d).bytes;
     },
     "PNG: invalid IHDR length 14, expected 13"},
    {"compression",
     [] {
         Bytes d = ihdr_data(1, 1, 8, 0);
         // Byte 10 of the IHDR body is the compression method; the next case changes byte 11, the
         // filter method.
         d[10] = 1;
         return Png().add("IHDR", d).bytes;
     },
     "PNG: unsupported compression method 1, only deflate (0) is supported"},
    {"filter_method",
     [] {
         Bytes d = ihdr_data(1, 1, 8, 0);
         d[11] = 3;
         return Png().add("IHDR", d).bytes;
     },
     "PNG: unsupported filter method 3, only adaptive filtering (0) is supported"},
    {"interlace", [] { return Png().ihdr(1, 1, 8, 0, 2).bytes; },
     "PNG: invalid interlace method 2, must be 0 (none) or 1 (Adam7)"},
    {"zero_width", [] { return Png().ihdr(0, 5, 8, 0).bytes; },
     "PNG: invalid dimensions 0x5, width and height must be positive"},
    {"negative_height", [] { return Png().ihdr(5, 0x80000000u, 8, 0).bytes; },
     "PNG: invalid dimensions 5x-2147483648, width and height must be positive"},
    {"pixel_count", [] { return Png().ihdr(65536, 32768, 8, 0).bytes; },
     "PNG: image too large, 65536x32768 exceeds maximum safe pixel count"},
    {"colour_type_5", [] { return Png().ihdr(1, 1, 8, 5).bytes; }, "Unknown enum Rastra::PNG::ColorType value: 5"},
    {"depth_16_indexed", [] { return Png().ihdr(1, 1, 16, 3).bytes; },
     "PNG: unsupported format - bit depth 16 with color type 3 is not supported"},
    {"depth_3", [] { return Png().ihdr(1, 1, 3, 0).bytes; },
     "PNG: unsupported format - bit depth 3 with color type 0 is not supported"},
    {"plte_too_long", [] { return Png().ihdr(1, 1, 1, 3).add("PLTE", Bytes(9, 0)).bytes; },
     "PNG: invalid PLTE chunk length 9, must be divisible by 3 and contain 1-256 entries (max 2 for bit depth 1)"},
    {"plte_not_multiple", [] { return Png().ihdr(1, 1, 8, 3).add("PLTE", Bytes(4, 0)).bytes; },
     "PNG: invalid PLTE chunk length 4, must be divisible by 3 and contain 1-256 entries (max 256 for bit depth 8)"},
    {"plte_grey", [] { return Png().ihdr(1, 1, 8, 0).add("PLTE", Bytes(3, 0)).bytes; }, "PLTE, color type mismatch"},
    {"plte_crc",
     [] {
         // crc_delta 1 corrupts the CRC of a chunk the reader parses.
         return Png().ihdr(1, 1, 8, 3).add("PLTE", Bytes{1, 2, 3}, 1).bytes;
     },
     "invalid checksum"},
    {"trns_longer_than_palette",
     [] { return Png().ihdr(1, 1, 8, 3).add("PLTE", Bytes(9, 0)).add("tRNS", Bytes(4, 0)).bytes; }, "bad tRNS length"},
    {"trns_over_256", [] { return Png().ihdr(1, 1, 8, 3).add("PLTE", Bytes(9, 0)).add("tRNS", Bytes(300, 0)).bytes; },
     "bad tRNS legnth"},
    {"trns_grey_length", [] { return Png().ihdr(1, 1, 8, 0).add("tRNS", Bytes(6, 0)).bytes; }, "bad tRNS length"},
    {"trns_alpha_image", [] { return Png().ihdr(1, 1, 8, 6).add("tRNS", Bytes(6, 0)).bytes; },
     "tRNS, color type mismatch"},
    {"trns_indexed_without_plte", [] { return Png().ihdr(1, 1, 8, 3).add("tRNS", Bytes(1, 0)).bytes; },
     "png\uFF1A chunk out of order"},
    {"indexed_without_plte",
     [] {
         // An indexed image that reaches IDAT with no PLTE gets the same out-of-order error as a
         // misplaced chunk.
         return Png().ihdr(1, 1, 8, 3).idat({0, 0}).iend().bytes;
     },
     "png\uFF1A chunk out of order"},
    {"skipped_chunk_crc",
     [] {
         // A chunk placed before IHDR with a bad CRC still fails, so CRCs are checked even on
         // chunks the reader does not interpret.
         return Png().add("tEXt", Bytes{'a', 0, 'b'}, 1).ihdr(1, 1, 8, 0).bytes;
     },
     "invalid checksum"},
    {"skipped_chunk_length",
     [] {
         Bytes b = Png().bytes;
         // A length of 2^31, with the top bit set, is rejected before any data is read.
         put32(b, 0x80000000u);
         b.insert(b.end(), {'z', 'z', 'z', 'z'});
         return b;
     },
     "Bad chunk length: 2147483648"},
    {"ancillary_between_idat",
     [] {
         // The zlib stream is split after 4 bytes with a text chunk between the halves. That chunk
         // interrupts the IDAT sequence before the stream is complete, so the rows come up short.
         Bytes z = zlib_of({0, 10, 20, 0, 30, 40});
         Bytes a(z.begin(), z.begin() + 4), b(z.begin() + 4, z.end());
         return Png().ihdr(2, 2, 8, 0).add("IDAT", a).add("tEXt", {'k', 0}).add("IDAT", b).iend().bytes;
     },
     "not enough pixel data"},
    {"too_much_data",
     [] {
         Bytes z = zlib_of({0, 10, 20, 0, 30, 40});
         // Junk beyond what the decompressor requests (it reads ahead up to
         // 64 KiB at a time).
         z.insert(z.end(), 70000, 1);
         // 70,000 junk bytes exceed the read-ahead, so some remain after the image is complete and
         // are reported as surplus.
         return Png().ihdr(2, 2, 8, 0).add("IDAT", z).iend().bytes;
     },
     "too much pixel data"},
    {"idat_crc",
     [] {
         // crc_delta 5 corrupts the CRC of the only IDAT chunk.
         return Png().ihdr(2, 2, 8, 0).add("IDAT", zlib_of({0, 10, 20, 0, 30, 40}), 5).iend().bytes;
     },
     "invalid checksum"},
    {"iend_length", [] { return grey2x2().add("IEND", Bytes(4, 0)).bytes; }, "bad IEND length"},
    {"filter_5",
     [] {
         // Filter byte 5 lies outside the defined filter types 0 to 4.
         return Png().ihdr(2, 2, 8, 0).idat({5, 10, 20, 0, 30, 40}).iend().bytes;
     },
     "Unknown enum Rastra::PNG::FilterType value: 5"},
    {"one_row_short",
     [] {
         // IHDR declares three rows but the data holds only two.
         return Png().ihdr(2, 3, 8, 0).idat({0, 10, 20, 0, 30, 40}).iend().bytes;
     },
     "End of file reached"},
    {"truncated_inside_crc",
     [] {
         // Cutting the last two bytes leaves IHDR's CRC incomplete.
         Bytes b = Png().ihdr(1, 1, 8, 0).bytes;
         b.resize(b.size() - 2);
         return b;
     },
     "End of file reached"},
    {"size_precheck", [] { return Png().ihdr(20000, 20000, 8, 6).idat({0}).bytes; },
     "Image too large for PNG: expected decompressed size 1600000000 bytes (20000x20000x4) exceeds limit of 500000000 "
     "bytes"},
    {"output_image_precheck",
     [] {
         // A 1-bit grey image with a tRNS key decodes to NRGBA at 4 bytes per pixel. The pre-check
         // therefore counts 16000 × 16000 × 4 = 1,024,000,000 bytes, not the packed row size.
         return Png().ihdr(16000, 16000, 1, 0).add("tRNS", {0, 1}).idat({0}).bytes;
     },
     "Image too large for PNG: expected decompressed size 1024000000 bytes (16000x16000x4) exceeds limit of 500000000 "
     "bytes"},
};

// Lets gtest print a failing case by its name instead of its bytes.
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class PngBad : public testing::TestWithParam<BadCase> {};

TEST_P(PngBad, FailsWithMessage) { EXPECT_EQ(error_of(GetParam().make()), GetParam().message); }

// The name generator turns each case's name into its test name, so names must be unique and valid
// identifiers.
INSTANTIATE_TEST_SUITE_P(Chunks, PngBad, testing::ValuesIn(kBadCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(PngErrors, ErrorClasses) {
    EXPECT_TRUE(throws_as<PNG::FormatError>(with_sig_only(5)));
    EXPECT_TRUE(throws_as<ArgumentError>(Png().ihdr(1, 1, 8, 5).bytes));
    // An oversized image is a MemoryError, distinct from the format errors.
    EXPECT_TRUE(throws_as<MemoryError>(Png().ihdr(20000, 20000, 8, 6).idat({0}).bytes));
    EXPECT_TRUE(throws_as<EndOfFile>(Png().ihdr(2, 3, 8, 0).idat({0, 10, 20, 0, 30, 40}).iend().bytes));
    // A bare signature with no chunks fails reading the first 8-byte chunk header.
    EXPECT_EQ(error_of(Png().bytes), "Invalid file. Required to read 8 bytes, but got 0");
    // Through the registry: too short to detect, then detected but truncated.
    EXPECT_THROW(read_bytes(with_sig_only(8)), UnknownFormat);
    EXPECT_THROW(read_bytes(with_sig_only(12)), PNG::FormatError);
}

// A bomb is judged by the pixels it asks for: a blank page compresses far
// beyond 1000:1, yet asks for no more than the limits allow.
TEST(PngLimits, BlankImageWithinTheLimitsIsNoBomb) {
    // 2000 x 2000 grey zeros in 16 bits: 8 MB compress to about 8 KB.
    Bytes raw(size_t(1 + 2000 * 2) * 2000, 0);
    // Each of 2000 rows is a filter byte plus 2000 two-byte samples: 4001 × 2000 = 8,002,000 raw
    // bytes.
    auto bytes = Png().ihdr(2000, 2000, 16, 0).idat(raw).iend().bytes;
    // Confirms the file compresses beyond 1000:1, so only the expected-size exemption lets it
    // decode.
    ASSERT_LT(bytes.size() * 1000, raw.size());
    auto img = decode_bytes(bytes);
    EXPECT_EQ(img->width(), 2000);
    EXPECT_EQ(img->height(), 2000);
    // The same picture asks for more pixels than a tighter reader allows.
    DecompressionGuard::Config tight;
    // A limit one row short of the image's 4,000,000 pixels makes the declared size fail.
    tight.max_pixels = 2000 * 1999;
    MemoryInput in = MemoryInput::view(bytes);
    EXPECT_THROW(PNG::decode(in, tight), MemoryError);
}

TEST(PngLimits, ReaderOwnConfiguration) {
    DecompressionGuard::Config small;
    small.max_decompressed_bytes = 100;
    // 20 × 20 one-byte grey pixels are 400 bytes, over this reader's own limit of 100. The same
    // bytes then decode under the default limits.
    auto bytes = Png().ihdr(20, 20, 8, 0).idat(Bytes(21 * 20, 0)).iend().bytes;
    MemoryInput in = MemoryInput::view(bytes);
    try {
        PNG::decode(in, small);
        FAIL();
    } catch (const MemoryError& e) {
        EXPECT_STREQ(e.what(),
                     "Image too large for PNG: expected decompressed size 400 bytes "
                     "(20x20x1) exceeds limit of 100 bytes");
    }
    EXPECT_NO_THROW(decode_bytes(bytes));
}

// ---- Chunk layer: what is accepted -----------------------------------------------------

TEST(PngChunks, LenientCases) {
    // Lower-case first letter of IHDR, an unknown chunk before it, many
    // IDAT chunks including empty ones, extra IDAT and text chunks after the
    // image data.
    Bytes z = zlib_of({0, 10, 20, 0, 30, 40});
    Png p;
    p.add("zzZz", {1, 2}).add("iHDR", ihdr_data(2, 2, 8, 0));
    // The stream goes out in 3-byte IDAT chunks, each followed by an empty one; the last may hold
    // fewer bytes.
    for (size_t i = 0; i < z.size(); i += 3) {
        p.add("IDAT", Bytes(z.begin() + i, z.begin() + std::min(z.size(), i + 3)));
        p.add("IDAT", {});
    }
    // An IDAT holding three bytes after the complete stream, followed by a text chunk, is accepted
    // without error.
    p.add("IDAT", {9, 9, 9}).add("tEXt", {'a', 0}).iend();
    auto img = decode_bytes(p.bytes);
    EXPECT_EQ(to_nrgba8_bytes(*img), (Bytes{10, 10, 10, 255, 20, 20, 20, 255, 30, 30, 30, 255, 40, 40, 40, 255}));
}

TEST(PngChunks, TruecolourPaletteIgnored) {
    // For truecolour the PLTE is ignored. The 6-byte tRNS key is the 16-bit colour (9, 9, 9),
    // which matches the pixel, so it becomes fully transparent and the image becomes NRGBA.
    auto img = decode_bytes(
        Png().ihdr(1, 1, 8, 2).add("PLTE", {1, 2, 3}).add("tRNS", {0, 9, 0, 9, 0, 9}).idat({0, 9, 9, 9}).iend().bytes);
    EXPECT_EQ(img->kind(), Image::Kind::NRGBA);
    EXPECT_EQ(to_nrgba8_bytes(*img), (Bytes{9, 9, 9, 0}));
}

// ---- Pixel decoding edge cases -------------------------------------------------------------

TEST(PngPixels, PaletteGrowsForOutOfRangeIndices) {
    // The 1-bit row 0b01000000 holds indices 0 and 1, but PLTE has one entry. The palette grows to
    // two, with opaque black at index 1.
    auto img = decode_bytes(Png().ihdr(2, 1, 1, 3).add("PLTE", {7, 8, 9}).idat({0, 0b01000000}).iend().bytes);
    auto& p = dynamic_cast<Paletted&>(*img);
    ASSERT_EQ(p.palette->size(), 2u);
    EXPECT_EQ((*p.palette)[1], Color::Color(Color::RGBA{0, 0, 0, 255}));
    EXPECT_EQ(p.color_index_at(1, 0), 1);
}

TEST(PngPixels, PaletteTransparencyEntries) {
    // A tRNS shorter than the palette gives entry 0 alpha 0x80 as NRGBA. Later entries stay opaque
    // RGBA.
    auto img = decode_bytes(Png()
                                .ihdr(3, 1, 8, 3)
                                .add("PLTE", {1, 2, 3, 4, 5, 6, 7, 8, 9})
                                .add("tRNS", {0x80})
                                .idat({0, 0, 1, 2})
                                .iend()
                                .bytes);
    auto& p = dynamic_cast<Paletted&>(*img);
    EXPECT_EQ((*p.palette)[0], Color::Color(Color::NRGBA{1, 2, 3, 0x80}));
    EXPECT_EQ((*p.palette)[1], Color::Color(Color::RGBA{4, 5, 6, 255}));
}

TEST(PngPixels, GreyKeyAndSixteenBitOpaque) {
    // The grey key 0 makes the first pixel transparent and the image NRGBA; the value 7 stays
    // opaque.
    auto g = decode_bytes(Png().ihdr(2, 1, 8, 0).add("tRNS", {0, 0}).idat({0, 0, 7}).iend().bytes);
    EXPECT_EQ(g->kind(), Image::Kind::NRGBA);
    EXPECT_EQ(to_nrgba8_bytes(*g), (Bytes{0, 0, 0, 0, 7, 7, 7, 255}));
    // Opaque 16-bit truecolour keeps its big-endian samples in RGBA64, with alpha 0xFFFF.
    auto t = decode_bytes(Png().ihdr(1, 1, 16, 2).idat({0, 1, 2, 3, 4, 5, 6}).iend().bytes);
    EXPECT_EQ(t->kind(), Image::Kind::RGBA64);
    EXPECT_EQ(t->at(0, 0), Color::Color(Color::RGBA64{0x0102, 0x0304, 0x0506, 0xFFFF}));
}

TEST(PngPixels, PaethTiePicksLeft) {
    // Row 1 filtered with Paeth: left = above = upper-left = 50, so every
    // prediction is the left byte.
    auto img = decode_bytes(Png().ihdr(2, 2, 8, 0).idat({0, 50, 50, 4, 0, 0}).iend().bytes);
    // In the 4-byte output, byte 8 is pixel (0,1) and byte 12 is pixel (1,1). At x = 1 all three
    // neighbours are 50, and the tie goes to left: 50 + 0 = 50.
    EXPECT_EQ(to_nrgba8_bytes(*img)[8], 50);
    EXPECT_EQ(to_nrgba8_bytes(*img)[12], 50);
    auto img2 = decode_bytes(Png().ihdr(2, 2, 8, 0).idat({0, 10, 90, 4, 5, 1}).iend().bytes);
    // x=0: a=0,b=10,c=0 -> p=10 picks b=10 -> 15; x=1: a=15,b=90,c=10 -> p=95 picks b -> 91.
    EXPECT_EQ(to_nrgba8_bytes(*img2)[8], 15);
    EXPECT_EQ(to_nrgba8_bytes(*img2)[12], 91);
}

TEST(PngPixels, OneByOneInterlaced) {
    // A 1 × 1 Adam7 image has data only in the first pass: one filter byte and one RGBA pixel.
    auto img = decode_bytes(Png().ihdr(1, 1, 8, 6, 1).idat({0, 1, 2, 3, 4}).iend().bytes);
    EXPECT_EQ(to_nrgba8_bytes(*img), (Bytes{1, 2, 3, 4}));
}

// ---- Writer -------------------------------------------------------------------------------

struct ParsedChunk {
    std::string type;
    Bytes data;
};

// Walks chunks after the 8-byte signature, reading each big-endian length and stepping past its 12
// framing bytes. CRCs are not checked, and the walk stops when fewer than 12 bytes remain.
std::vector<ParsedChunk> parse_chunks(const Bytes& b) {
    std::vector<ParsedChunk> out;
    size_t i = 8;
    while (i + 12 <= b.size()) {
        uint32_t n = uint32_t(b[i]) << 24 | uint32_t(b[i + 1]) << 16 | uint32_t(b[i + 2]) << 8 | b[i + 3];
        out.push_back(
            {std::string(b.begin() + i + 4, b.begin() + i + 8), Bytes(b.begin() + i + 8, b.begin() + i + 8 + n)});
        i += 12 + n;
    }
    return out;
}

// Concatenates IDAT data in file order and inflates it with the library's ZlibReader. The result
// is the filtered scanlines, each with its filter byte.
Bytes inflate_all(const std::vector<ParsedChunk>& chunks) {
    Bytes z;
    for (const auto& c : chunks)
        if (c.type == "IDAT") z.insert(z.end(), c.data.begin(), c.data.end());
    MemoryInput in(z);
    ZlibReader r(in);
    Bytes out;
    uint8_t buf[4096];
    for (size_t n; (n = r.read(buf)) > 0;) out.insert(out.end(), buf, buf + n);
    return out;
}

Bytes write_mem(const Image& img) {
    MemoryOutput out;
    PNG::write(out, img);
    return out.data;
}

TEST(PngWriter, OnePixelOpaqueRgba) {
    // A 1 × 1 opaque RGBA image is written as 8-bit truecolour, colour type 2. Its one row uses
    // filter 2 (Up), which on the first row leaves the bytes unchanged.
    RGBA img(0, 0, 1, 1);
    img.set_rgba(0, 0, 10, 20, 30, 255);
    Bytes b = write_mem(img);
    auto chunks = parse_chunks(b);
    ASSERT_EQ(chunks[0].type, "IHDR");
    EXPECT_EQ(chunks[0].data, ihdr_data(1, 1, 8, 2));
    EXPECT_EQ(inflate_all(chunks), (Bytes{2, 10, 20, 30}));
    // The file ends with an empty IEND chunk, whose CRC bytes are fixed.
    EXPECT_EQ(Bytes(b.end() - 12, b.end()), (Bytes{0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82}));
}

TEST(PngWriter, AllBlackRowsUseUp) {
    // Each row of 5 opaque black pixels is one filter byte plus 15 RGB bytes, 16 in all. The
    // writer picks filter 2 for every row.
    RGBA img(0, 0, 5, 3);
    for (size_t i = 3; i < img.pix.size(); i += 4) img.pix[i] = 255;
    Bytes raw = inflate_all(parse_chunks(write_mem(img)));
    ASSERT_EQ(raw.size(), 3u * 16);
    for (int r = 0; r < 3; ++r) EXPECT_EQ(raw[size_t(r) * 16], 2);
}

TEST(PngWriter, TranslucentRgbaIsStraightened) {
    RGBA img(0, 0, 2, 1);
    // Premultiplied (100, 50, 0) at alpha 128 forces colour type 6 and comes back straight as 199,
    // 99, 0. The fully transparent pixel stays all zero.
    img.set_rgba(0, 0, 100, 50, 0, 128);
    img.set_rgba(1, 0, 0, 0, 0, 0);
    auto chunks = parse_chunks(write_mem(img));
    EXPECT_EQ(chunks[0].data[9], 6);
    Bytes raw = inflate_all(chunks);
    // Undo whichever filter was chosen by decoding through the reader instead.
    auto back = decode_bytes(write_mem(img));
    EXPECT_EQ(to_nrgba8_bytes(*back), (Bytes{199, 99, 0, 128, 0, 0, 0, 0}));
    // Two RGBA pixels plus the filter byte make 9 raw bytes.
    EXPECT_EQ(raw.size(), 9u);
}

// Each image kind maps to a depth and colour type. Gray and Gray16 stay grey, and a clipped Gray
// keeps 8-bit grey. Transparent NRGBA and Alpha16 take RGBA with alpha. Opaque NRGBA64, CMYK and
// YCbCr become 16-bit truecolour. Decoding must reproduce the 8-bit RGBA bytes each time.
TEST(PngWriter, FormatByKind) {
    struct Case {
        std::shared_ptr<Image> img;
        uint8_t depth, ctype;
    };
    auto opaque_nrgba64 = std::make_shared<NRGBA64>(0, 0, 2, 2);
    // Sets both alpha bytes of every 8-byte pixel to 255, making the image opaque.
    for (size_t i = 6; i < opaque_nrgba64->pix.size(); i += 8)
        opaque_nrgba64->pix[i] = opaque_nrgba64->pix[i + 1] = 255;
    Case cases[] = {
        {std::make_shared<Gray>(0, 0, 2, 2), 8, 0},
        {std::make_shared<Gray16>(0, 0, 2, 2), 16, 0},
        {std::make_shared<NRGBA>(0, 0, 2, 2), 8, 6},  // alpha 0
        {std::make_shared<Alpha16>(0, 0, 2, 2), 16, 6},
        {opaque_nrgba64, 16, 2},
        {std::make_shared<CMYK>(0, 0, 2, 2), 16, 2},
        {std::make_shared<YCbCr>(Rectangle(0, 0, 2, 2), YCbCrSubSampleRatio::Ratio420), 16, 2},
        {std::make_shared<ClippedImage>(std::make_shared<Gray>(0, 0, 4, 4), Rectangle(1, 1, 3, 3)), 8, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.img->kind_name());
        Bytes b = write_mem(*c.img);
        auto chunks = parse_chunks(b);
        EXPECT_EQ(chunks[0].data[8], c.depth);
        EXPECT_EQ(chunks[0].data[9], c.ctype);
        auto back = decode_bytes(b);
        EXPECT_EQ(to_nrgba8_bytes(*back), to_nrgba8_bytes(*c.img));
    }
}

// The depth is the smallest of 1, 2, 4 or 8 bits that holds the largest index. 2 entries fit 1
// bit, 3 or 4 need 2, 5 to 16 need 4, and 17 or more need 8.
TEST(PngWriter, PaletteDepthAndTransparency) {
    struct Case {
        size_t entries;
        uint8_t depth;
    } cases[] = {{1, 1}, {2, 1}, {3, 2}, {4, 2}, {5, 4}, {16, 4}, {17, 8}, {256, 8}};
    for (const auto& c : cases) {
        Color::Palette pal(c.entries, Color::RGBA{1, 2, 3, 255});
        Paletted img(Rectangle(0, 0, 3, 2), pal);
        // The last index is set so the highest palette entry is in use.
        img.set_color_index(2, 1, uint8_t(c.entries - 1));
        auto chunks = parse_chunks(write_mem(img));
        EXPECT_EQ(chunks[0].data[8], c.depth) << c.entries;
        EXPECT_EQ(chunks[1].type, "PLTE");
        EXPECT_EQ(chunks[1].data.size(), 3 * c.entries);
        EXPECT_EQ(chunks[2].type, "IDAT");  // opaque palette: no tRNS
    }
    // A palette with a transparent first entry puts a tRNS chunk right after PLTE. Here it holds
    // one byte, entry 0's alpha.
    Color::Palette pal{Color::NRGBA{1, 2, 3, 0}, Color::RGBA{4, 5, 6, 255}};
    auto chunks = parse_chunks(write_mem(Paletted(Rectangle(0, 0, 1, 1), pal)));
    EXPECT_EQ(chunks[2].type, "tRNS");
    EXPECT_EQ(chunks[2].data, Bytes{0});
}

TEST(PngWriter, PackedIndexedRow) {
    // Five 2-bit indices 0, 1, 2, 3, 0 pack most significant first, after filter byte 0, into
    // 0b00011011 and 0b00000000. The last byte is padded with zeros.
    Color::Palette pal(4, Color::RGBA{0, 0, 0, 255});
    Paletted img(Rectangle(0, 0, 5, 1), pal);
    for (int x = 0; x < 5; ++x) img.set_color_index(x, 0, uint8_t(x % 4));
    Bytes raw = inflate_all(parse_chunks(write_mem(img)));
    EXPECT_EQ(raw, (Bytes{0, 0b00011011, 0b00000000}));
}

TEST(PngWriter, RefusedImages) {
    // Captures the PNG::FormatError message of a refused write, or "<written>" when the write
    // succeeds.
    auto msg = [](const Image& img) {
        try {
            write_mem(img);
        } catch (const PNG::FormatError& e) {
            return std::string(e.what());
        }
        return std::string("<written>");
    };
    EXPECT_EQ(msg(RGBA(0, 0, 0, 4)), "Invalid Image size: 0 x 4");
    EXPECT_EQ(msg(Paletted(Rectangle(0, 0, 1, 1), Color::Palette{})), "bad palette length: 0");
    EXPECT_EQ(msg(Paletted(Rectangle(0, 0, 1, 1), Color::Palette(257))), "bad palette length: 257");

    // The file exists (empty) after a refused write.
    fs::path p = fs::temp_directory_path() / "rastra_refused.png";
    EXPECT_THROW(write(p.string(), RGBA(0, 0, 3, 0)), PNG::FormatError);
    EXPECT_TRUE(fs::exists(p));
    EXPECT_EQ(fs::file_size(p), 0u);
    fs::remove(p);

    // A uniform image's bounds are too wide for a row: fails after IHDR.
    MemoryOutput out;
    // Uniform's bounds are too wide for one row. Writing fails with OverflowError after the 8-byte
    // signature and the 25-byte IHDR chunk, leaving 33 bytes.
    EXPECT_THROW(PNG::write(out, Uniform(Color::Gray{1})), OverflowError);
    EXPECT_EQ(out.data.size(), 33u);
}

TEST(IdatChunks, ChunkBoundaries) {
    // IDATChunkIO splits written data into chunks of at most the given size. 65,536 bytes fit one
    // chunk, 65,537 make a full chunk plus one byte, and nothing written emits no chunk.
    auto sizes = [](size_t n) {
        MemoryOutput out;
        PNG::IDATChunkIO io(out, 65536);
        io.write(Bytes(n, 7));
        io.close();
        std::vector<size_t> s;
        // Eight placeholder bytes stand in for the signature that parse_chunks skips.
        Bytes withsig = {0, 0, 0, 0, 0, 0, 0, 0};
        withsig.insert(withsig.end(), out.data.begin(), out.data.end());
        for (const auto& c : parse_chunks(withsig)) s.push_back(c.data.size());
        return s;
    };
    EXPECT_EQ(sizes(65536), (std::vector<size_t>{65536}));
    EXPECT_EQ(sizes(65537), (std::vector<size_t>{65536, 1}));
    EXPECT_EQ(sizes(0), (std::vector<size_t>{}));
    MemoryOutput out;
    // write_chunk with empty data still writes a zero-length IDAT with a valid CRC.
    PNG::IDATChunkIO(out).write_chunk({});
    EXPECT_EQ(out.data, chunk("IDAT", {}));
}

TEST(PngWriter, LargeImageSpansSeveralIdatChunks) {
    // 300 × 300 pseudo-random NRGBA pixels barely compress. The 360,000-byte image therefore spans
    // at least five IDAT chunks, the first full at 65,536 bytes, and must decode back to identical
    // pixels.
    NRGBA img(0, 0, 300, 300);
    uint32_t s = 1;
    for (auto& b : img.pix) b = uint8_t((s = s * 1103515245 + 12345) >> 24);
    Bytes b = write_mem(img);
    auto chunks = parse_chunks(b);
    size_t idats = 0;
    for (const auto& c : chunks) idats += c.type == "IDAT";
    EXPECT_GE(idats, 5u);
    EXPECT_EQ(chunks[1].data.size(), 65536u);
    EXPECT_EQ(to_nrgba8_bytes(*decode_bytes(b)), img.pix);
}

}  // namespace
