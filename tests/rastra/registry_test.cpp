// Format detection by signature and the reader/writer dispatch.
#include <gtest/gtest.h>

#include <rastra/rastra.hpp>

using namespace Rastra;

namespace {

std::string read_error(std::vector<uint8_t> bytes) {
    try {
        read_bytes(bytes);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<decoded>";
}

std::vector<uint8_t> bytes_of(std::string s, size_t pad_to = 0) {
    std::vector<uint8_t> v(s.begin(), s.end());
    if (v.size() < pad_to) v.resize(pad_to, 0);
    return v;
}

const std::string kUnknown = "Unknown image format. Supported formats are [bmp,gif,ico,jpeg,png,tiff,webp]";

TEST(Detect, ShortAndUnknownStreams) {
    EXPECT_EQ(read_error(bytes_of("\x89PNG\r\n\x1A\n\0", 9)), "Invalid file format");
    EXPECT_EQ(read_error({}), "Invalid file format");
    EXPECT_EQ(read_error(bytes_of("RIFF", 12)), "Invalid file format");
    EXPECT_EQ(read_error(std::vector<uint8_t>(20, 0)), kUnknown);
    EXPECT_THROW(read_bytes(std::vector<uint8_t>(20, 0)), UnknownFormat);
    // "BM" with non-zero reserved bytes is not a BMP.
    EXPECT_EQ(read_error(bytes_of("BM\x10\0\0\0\1\0\0\0" + std::string(20, 'x'))), kUnknown);
    // A WebP whose first chunk is not VP8*.
    EXPECT_EQ(read_error(bytes_of("RIFF\x20\0\0\0WEBPALPH" + std::string(20, '\0'))), kUnknown);
}

TEST(Detect, SignaturesInOrder) {
    struct Case {
        std::string head;
        const char* name;
    } cases[] = {
        {std::string("BM\x10\0\0\0\0\0\0\0", 10), "bmp"},
        {"GIF89a", "gif"},
        {"GIF87a", "gif"},
        {std::string("\0\0\1\0", 4), "ico"},
        {"\xFF\xD8\xFF", "jpeg"},
        {"\x89PNG\r\n\x1A\n", "png"},
        {std::string("II\x2A\0", 4), "tiff"},
        {std::string("MM\0\x2A", 4), "tiff"},
        {std::string("RIFF\x10\0\0\0WEBPVP8L", 16), "webp"},
    };
    for (const auto& c : cases) {
        MemoryInput in(bytes_of(c.head, 32));
        const Format& f = detect(in);
        EXPECT_EQ(f.name, c.name) << c.name;
        EXPECT_EQ(in.tell(), 0u);
    }
}

TEST(Detect, JpegFailuresAreJpegFormatErrors) {
    try {
        // An APP0 segment longer than the data: the end-of-file error comes
        // back as a JPEG format error.
        read_bytes(bytes_of(std::string("\xFF\xD8\xFF\xE0\x00\x40", 6), 16));
        FAIL();
    } catch (const JPEG::FormatError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Failed to decode JPEG: ", 0), 0u) << e.what();
    }
}

// Rows straight from a JPEG's samples: decoding failures are JPEG format
// errors as for a whole decode; a failure of the sink comes back as it is.
TEST(Detect, JpegRowsKeepTheirErrors) {
    auto rows_of = [](std::vector<uint8_t> bytes, const std::function<void(std::span<const uint8_t>)>& sink) {
        MemoryInput in = MemoryInput::view(bytes);
        read_nrgba8_rows(in, sink);
    };
    const auto ignore = [](std::span<const uint8_t>) {};
    EXPECT_THROW(rows_of(bytes_of(std::string("\xFF\xD8\xFF\xE0\x00\x40", 6), 16), ignore), JPEG::FormatError);
    EXPECT_THROW(rows_of(bytes_of("not an image", 16), ignore), UnknownFormat);

    RGBA img(0, 0, 3, 2);
    img.set_rgba(1, 1, 10, 20, 30, 255);
    const std::string path = testing::TempDir() + "/rows.jpg";
    JPEG::write_file(path, img);
    const std::vector<uint8_t> jpeg = read_file_bytes(path);
    std::vector<uint8_t> rows;
    rows_of(jpeg, [&](std::span<const uint8_t> p) { rows.insert(rows.end(), p.begin(), p.end()); });
    EXPECT_EQ(rows, to_nrgba8_bytes(*read_bytes(jpeg)));
    EXPECT_THROW(rows_of(jpeg, [](std::span<const uint8_t>) { throw IOError("cannot write to standard output"); }),
                 IOError);
}

// A sequential frame is converted strip by strip as it is decoded: the rows
// of the chunks filled before damaged data reach the sink, then the error
// ends the decode; the same stream whole gives the image's own bytes.
TEST(Detect, JpegRowsAheadOfDamagedData) {
    const int32_t w = 512, h = 1040;  // 2 KiB rows: a chunk of 512 rows
    RGBA img(0, 0, w, h);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) img.set_rgba(x, y, uint8_t(x), uint8_t(y), uint8_t(x ^ y), 255);
    }
    const std::string path = testing::TempDir() + "/strips.jpg";
    JPEG::write_file(path, img);
    std::vector<uint8_t> jpeg = read_file_bytes(path);
    std::vector<size_t> chunks;
    std::vector<uint8_t> rows;
    auto collect = [&](std::span<const uint8_t> p) {
        chunks.push_back(p.size());
        rows.insert(rows.end(), p.begin(), p.end());
    };
    MemoryInput whole = MemoryInput::view(jpeg);
    read_nrgba8_rows(whole, collect);
    EXPECT_EQ(rows, to_nrgba8_bytes(*read_bytes(jpeg)));
    EXPECT_EQ(chunks, (std::vector<size_t>{512 * 2048, 512 * 2048, 16 * 2048}));

    // Stuffed 0xFF bytes over the last tenth of the data read as all-ones
    // codes, which no table holds.
    for (size_t i = jpeg.size() - jpeg.size() / 10; i + 2 < jpeg.size() - 2; i += 2) {
        jpeg[i] = 0xFF;
        jpeg[i + 1] = 0x00;
    }
    chunks.clear();
    rows.clear();
    MemoryInput damaged = MemoryInput::view(jpeg);
    EXPECT_THROW(read_nrgba8_rows(damaged, collect), JPEG::FormatError);
    ASSERT_FALSE(chunks.empty());
    EXPECT_EQ(chunks[0], size_t(512 * 2048));
    EXPECT_LT(rows.size(), size_t(w) * size_t(h) * 4);
}

TEST(Writers, ChosenByExtension) {
    EXPECT_EQ(writer_for("/tmp/a.PNG"), &PNG::write_file);
    EXPECT_EQ(writer_for("/tmp/a.Gif"), &GIF::write_file);
    EXPECT_EQ(writer_for("a.tif"), &TIFF::write_file);
    EXPECT_EQ(writer_for("a.TIFF"), &TIFF::write_file);
    EXPECT_EQ(writer_for("a.webp"), &WEBP::write_file);
    EXPECT_EQ(writer_for("a.jpeg"), &JPEG::write_file);
    EXPECT_EQ(writer_for("a.xyz"), &PNG::write_file);
    EXPECT_EQ(writer_for("dir.gif/file"), &PNG::write_file);
}

}  // namespace
