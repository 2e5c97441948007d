// rastra-tool end to end: info, pixels and convert on real files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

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
