// rastra-tool end to end: info, pixels and convert on real files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <tuple>

#include <rastra/jpeg/writer.hpp>

#include <rastra/png/png.hpp>
#include <rastra/rastra.hpp>

namespace fs = std::filesystem;

namespace {

struct ToolRun {
    int status;
    std::string out;
};

ToolRun run(const std::string& args) {
    std::string cmd = std::string(QUENZA_BIN_DIR) + "/rastra-tool " + args + " 2>&1";
    ToolRun r{0, ""};
    FILE* p = popen(cmd.c_str(), "r");
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

class Tool : public testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("rastra-tool-" + std::to_string(getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string path(const std::string& name) { return (dir_ / name).string(); }
    fs::path dir_;
};

TEST_F(Tool, InfoPixelsConvert) {
    Rastra::NRGBA img(0, 0, 3, 2);
    for (size_t i = 0; i < img.pix.size(); ++i) img.pix[i] = uint8_t(i * 11);
    Rastra::PNG::write(path("a.png"), img);

    ToolRun info = run("info " + path("a.png"));
    EXPECT_EQ(info.status, 0);
    EXPECT_EQ(info.out, "png NRGBA 3 2\n");

    ToolRun px = run("pixels " + path("a.png"));
    EXPECT_EQ(px.status, 0);
    EXPECT_EQ(std::vector<uint8_t>(px.out.begin(), px.out.end()), img.pix);

    EXPECT_EQ(run("convert " + path("a.png") + " " + path("b.out")).status, 0);
    EXPECT_EQ(run("info " + path("b.out")).out, "png NRGBA 3 2\n");
}

// info reads a JPEG's headers only: it reports what a decode gives (Gray for
// one component, RGBA for three) and still answers when the scan data after
// the headers is cut off, where a decode fails.
TEST_F(Tool, InfoOfJpegReadsTheHeadersOnly) {
    Rastra::Gray gray(0, 0, 40, 24);
    Rastra::NRGBA colour(0, 0, 33, 17);
    for (size_t i = 0; i < gray.pix.size(); ++i) gray.pix[i] = uint8_t(i * 7);
    for (size_t i = 0; i < colour.pix.size(); ++i) colour.pix[i] = uint8_t(i % 4 == 3 ? 255 : i * 5);
    const std::tuple<const char*, const Rastra::Image*, const char*> cases[] = {
        {"gray.jpg", &gray, "jpeg Gray 40 24\n"},
        {"colour.jpg", &colour, "jpeg RGBA 33 17\n"},
    };
    for (const auto& [name, image, want] : cases) {
        Rastra::JPEG::write(path(name), *image);
        auto decoded = Rastra::read_file(path(name));
        EXPECT_EQ(want, "jpeg " + decoded->kind_name() + " " + std::to_string(decoded->width()) + " " +
                            std::to_string(decoded->height()) + "\n");
        EXPECT_EQ(run("info " + path(name)).out, want);

        // Cut in the middle of the scan data: the headers are whole.
        std::ifstream in(path(name), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::size_t sos = bytes.find("\xFF\xDA");
        ASSERT_NE(sos, std::string::npos);
        std::ofstream(path("cut.jpg"), std::ios::binary) << bytes.substr(0, sos + 20);
        EXPECT_THROW(Rastra::read_file(path("cut.jpg")), std::exception);
        EXPECT_EQ(run("info " + path("cut.jpg")).out, want);
    }
    // Without a frame header there is nothing to tell (as a decode says).
    std::ofstream(path("bare.jpg"), std::ios::binary) << std::string("\xFF\xD8\xFF\xFE\x00\x0A" "comments\xFF\xD9", 16);
    const ToolRun bare = run("info " + path("bare.jpg"));
    EXPECT_EQ(bare.status, 1);
    EXPECT_EQ(bare.out, "rastra-tool: No frame header\n");
}

// A 24-bit BMP of w x h pixels (stored bottom row first unless top_down)
// with a pattern that varies across rows and columns.
std::vector<uint8_t> bmp24(int32_t w, int32_t h, bool top_down) {
    std::vector<uint8_t> b{'B', 'M'};
    auto le32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
    };
    const size_t line = (3 * size_t(w) + 3) & ~size_t(3);
    le32(uint32_t(54 + line * size_t(h)));
    le32(0);
    le32(54);
    le32(40);
    le32(uint32_t(w));
    le32(uint32_t(top_down ? -h : h));
    le32(1 | 24 << 16);  // planes, bits per pixel
    b.resize(54, 0);
    for (int32_t y = 0; y < h; ++y) {
        for (size_t i = 0; i < line; ++i) b.push_back(uint8_t(y * 7 + int32_t(i) * 13 + (i % 3 == 0 ? y * y : 0)));
    }
    return b;
}

void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<uint8_t> bytes_of(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

TEST_F(Tool, ConvertBmpToJpeg) {
    // Converted as it is read, the file holds the bytes of the decoded
    // picture written out.
    for (auto [w, h, top_down] : {std::tuple{37, 41, false}, {40, 16, true}, {1, 1, false}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        write_bytes(path("in.bmp"), bmp24(w, h, top_down));
        Rastra::JPEG::write(path("want.jpg"), *Rastra::read_file(path("in.bmp")));
        ToolRun r = run("convert " + path("in.bmp") + " " + path("out.jpg"));
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(bytes_of(path("out.jpg")), bytes_of(path("want.jpg")));
    }

    // A file cut short fails as reading it whole does, before any output.
    std::vector<uint8_t> cut = bmp24(9, 9, false);
    cut.pop_back();
    write_bytes(path("cut.bmp"), cut);
    ToolRun r = run("convert " + path("cut.bmp") + " " + path("cut.jpg"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "rastra-tool: End of file reached\n");
    EXPECT_FALSE(fs::exists(path("cut.jpg")));

    // An output that is the input through a link: the picture is read whole
    // before the file is replaced.
    write_bytes(path("self.bmp"), bmp24(37, 41, false));
    Rastra::JPEG::write(path("want.jpg"), *Rastra::read_file(path("self.bmp")));
    fs::create_symlink(path("self.bmp"), path("self.jpg"));
    EXPECT_EQ(run("convert " + path("self.bmp") + " " + path("self.jpg")).status, 0);
    EXPECT_EQ(bytes_of(path("self.bmp")), bytes_of(path("want.jpg")));
}

TEST_F(Tool, ErrorsAndUsage) {
    std::ofstream(path("junk.png")) << std::string(20, '\0');
    ToolRun bad = run("info " + path("junk.png"));
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.out,
              "rastra-tool: Unknown image format. Supported formats are "
              "[bmp,gif,ico,jpeg,png,tiff,webp]\n");
    EXPECT_EQ(run("pixels " + path("missing.png")).status, 1);
    ToolRun usage = run("frobnicate");
    EXPECT_EQ(usage.status, 2);
    EXPECT_NE(usage.out.find("usage: rastra-tool info FILE"), std::string::npos);
}

}  // namespace
