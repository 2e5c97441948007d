// The image viewer with a fake timg on PATH (arguments, private output
// directory, refusals, time limit), and once with the real one.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>
#include <sstream>

#include "support.hpp"
#include "tavrin/image_viewer.hpp"
#include "tavrin/process.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tavrin_test;

// Reads the whole file as bytes; the tests use it for the fake viewer's log, where a line-by-line
// read would lose nothing but a binary read keeps the output exact.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Each test gets a fresh directory with a shell script named timg placed first on PATH, TMPDIR
// pointed at a directory of its own, and a log file the script writes, so the arguments the viewer
// is given and the private directory it makes can both be inspected afterwards.
class FakeViewer : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/tavrin-test-XXXXXX";
        dir = ::mkdtemp(templ);
        bin = dir / "bin";
        fs::create_directory(bin);
        tmp = dir / "tmp";
        fs::create_directory(tmp);
        log = dir / "log";
        // The script writes each argument on its own line, takes the argument after -o as the
        // output file, appends the octal mode of that file's directory, then by FAKE_TIMG_MODE
        // either sleeps for 30 seconds, exits with status 3, or writes PIXELS to the output file.
        std::ofstream script(bin / "timg");
        script << "#!/bin/sh\n"
                  "printf '%s\\n' \"$@\" > \"$FAKE_TIMG_LOG\"\n"
                  "prev=''; out=''\n"
                  "for a in \"$@\"; do [ \"$prev\" = -o ] && out=\"$a\"; prev=\"$a\"; done\n"
                  "stat -c '%a' \"$(dirname \"$out\")\" >> \"$FAKE_TIMG_LOG\"\n"
                  "case \"$FAKE_TIMG_MODE\" in sleep) exec sleep 30;; fail) exit 3;; esac\n"
                  "printf 'PIXELS' > \"$out\"\n";
        script.close();
        // Owner-only permissions (0700) are enough to make the script executable for the test
        // process.
        fs::permissions(bin / "timg", fs::perms::owner_all);
        // PATH and TMPDIR are changed for the whole test process, so the old PATH is kept here for
        // TearDown to restore before the next test.
        old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
        ::setenv("TMPDIR", tmp.c_str(), 1);
        ::setenv("FAKE_TIMG_LOG", log.c_str(), 1);
        ::unsetenv("FAKE_TIMG_MODE");
        // The space in the name lets the tests check that a destination spelled with %20 is
        // decoded to this file.
        picture = dir / "pic one.png";
        std::ofstream(picture) << "not really a picture";
    }
    // PATH is restored before the directory goes so that no later test finds a timg that is no
    // longer there.
    void TearDown() override {
        ::setenv("PATH", old_path.c_str(), 1);
        ::unsetenv("TMPDIR");
        fs::remove_all(dir);
    }
    // Runs the fake script by its full path; an empty base means relative destinations are looked
    // for in the current directory.
    std::string view(const std::string& dest, bool forced = false,
                     std::chrono::milliseconds timeout = std::chrono::seconds(20), const std::string& base = "") {
        Tavrin::ImageRequest r;
        r.destination = dest;
        r.base_directory = base;
        r.images_forced = forced;
        r.timeout = timeout;
        return Tavrin::run_image_viewer((bin / "timg").string(), r);
    }
    fs::path dir, bin, tmp, log, picture;
    std::string old_path;
};

// Nine log lines are the eight arguments plus the mode line; the output file's grandparent being
// TMPDIR shows it sits in a directory made directly under TMPDIR, and 700 is that directory's
// mode.
TEST_F(FakeViewer, GetsOneFrameTheDecodedPathAfterDashDashAndAPrivateDirectory) {
    const std::string dest = (dir / "pic%20one.png").string();
    EXPECT_EQ(view(dest), "PIXELS");
    std::istringstream args(slurp(log));
    std::vector<std::string> lines;
    for (std::string l; std::getline(args, l);) lines.push_back(l);
    // A different count means the arguments changed shape, and every index check below would then
    // compare the wrong lines.
    ASSERT_EQ(lines.size(), 9u) << slurp(log);
    EXPECT_EQ(lines[0], "-p");
    EXPECT_EQ(lines[1], "q");
    EXPECT_EQ(lines[2], "--frames=1");
    EXPECT_EQ(lines[3], "-g80x25");
    EXPECT_EQ(lines[4], "-o");
    EXPECT_EQ(fs::path(lines[5]).parent_path().parent_path(), tmp);
    EXPECT_EQ(lines[6], "--");
    EXPECT_EQ(lines[7], picture.string());
    EXPECT_EQ(lines[8], "700");
    // The private directory must be gone after the run, even though the viewer wrote a file into
    // it.
    EXPECT_TRUE(fs::is_empty(tmp)) << "the private directory is removed";
}

// Each refused destination must leave no log, which shows the viewer was never started, not merely
// that its output was thrown away.
TEST_F(FakeViewer, RefusesWhatIsNoRegularFileAndRemoteAddressesUnlessForced) {
    ASSERT_EQ(::mkfifo((dir / "fifo.png").c_str(), 0600), 0);
    for (const std::string& dest :
         {dir.string(), (dir / "fifo.png").string(), (dir / "missing.png").string(),
          std::string("https://example.org/a.png"), std::string("ftp://x/y.png"), std::string("")}) {
        EXPECT_EQ(view(dest), "") << dest;
        EXPECT_FALSE(fs::exists(log)) << dest;
    }
    EXPECT_EQ(view("https://example.org/a.png", true), "PIXELS");
    EXPECT_EQ(view("file://" + (dir / "pic%20one.png").string()), "PIXELS");
}

// A relative destination is joined to the document's directory; absolute paths ignore the base
// even when the base does not exist.
TEST_F(FakeViewer, RelativePathsAreFoundBesideTheDocument) {
    const auto wait = std::chrono::seconds(20);
    EXPECT_EQ(view("pic%20one.png", false, wait, dir.string()), "PIXELS");
    EXPECT_EQ(slurp(log).find((dir / "pic one.png").string()) != std::string::npos, true) << slurp(log);
    // Without the document's directory: the current one, where it is not.
    EXPECT_EQ(view("pic%20one.png", false, wait), "");
    // Absolute paths and addresses do not move.
    EXPECT_EQ(view(picture.string(), false, wait, "/nonexistent"), "PIXELS");
}

// A one-letter prefix before a colon is kept as part of a file name; the cases show that file:
// without // and unknown schemes give no target.
TEST_F(FakeViewer, ASchemeIsTwoCharactersOrMoreInEitherCase) {
    // A one-letter "scheme" is a drive or a file name: a path like any other.
    std::ofstream(dir / "c:pic.png") << "x";
    struct Case {
        std::string dest;
        bool forced;
        std::optional<std::string> target;
    };
    const std::vector<Case> cases = {
        {"c:pic.png", false, (dir / "c:pic.png").string()},
        {"HTTPS://example.org/a.png", true, "HTTPS://example.org/a.png"},
        {"HTTPS://example.org/a.png", false, std::nullopt},
        {"File://localhost" + (dir / "pic%20one.png").string(), false, picture.string()},
        {"file:" + picture.string(), false, std::nullopt},       // no "//"
        {"x+y.z-w://" + picture.string(), false, std::nullopt},  // another scheme
        {"9p://" + picture.string(), false, std::nullopt},       // no scheme: a relative path
    };
    // image_target is called directly, so these cases check which file is chosen without running
    // any viewer.
    for (const Case& c : cases) {
        Tavrin::ImageRequest r;
        r.destination = c.dest;
        r.base_directory = dir.string();
        r.images_forced = c.forced;
        EXPECT_EQ(Tavrin::image_target(r), c.target) << c.dest;
    }
}

// Both a failing viewer and one killed at its time limit give an empty result, and the later
// is_empty check shows the private directory is removed in the timeout path too.
TEST_F(FakeViewer, FailureAndOverstayGivePlaceholderAndCleanUp) {
    ::setenv("FAKE_TIMG_MODE", "fail", 1);
    EXPECT_EQ(view(picture.string()), "");
    ::setenv("FAKE_TIMG_MODE", "sleep", 1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(view(picture.string(), false, std::chrono::milliseconds(400)), "");
    // The sleeping script would take 30 seconds, so finishing well under 10 shows the 400 ms limit
    // ended it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_TRUE(fs::is_empty(tmp));
}

// The picture is drawn only with colour on and images not turned off; otherwise the alt text
// stands in a placeholder, and a drawn image sits between empty lines.
TEST_F(FakeViewer, RendererDrawsInPlaceOrFallsBackToThePlaceholder) {
    auto image_doc = [&] {
        return doc(para(txt("see"), with(el(T::Image, txt("alt")), "destination", picture.string())));
    };
    EXPECT_EQ(render(image_doc(), {.color = true, .images = std::nullopt}), "  see\n\n  \x1b[0mPIXELS\n\n");
    // Colour off (no escape may be written) and --no-images: the placeholder.
    EXPECT_EQ(render(image_doc(), {.images = std::nullopt}), "  see\n  [image: alt]\n");
    EXPECT_EQ(render(image_doc(), {.color = true, .images = false}), "  see\n  [image: alt]\n");
    // A paragraph that opens with the image leaves one empty line above it,
    // drawn or not, like any paragraph.
    auto image_first = [&] {
        return doc(para(txt("above")),
                   para(with(el(T::Image, txt("alt")), "destination", picture.string()), txt(" below")));
    };
    EXPECT_EQ(render(image_first(), {.color = true, .images = std::nullopt}),
              "  above\n\n  \x1b[0mPIXELS\n\n   below");
    EXPECT_EQ(render(image_first(), {.images = std::nullopt}), "  above\n\n  [image: alt]\n   below");
    // An image with nothing to draw (its file is not there) stands as its
    // placeholder without the viewer being looked for; one after it that
    // can be drawn still is.
    auto missing_first = [&] {
        return doc(para(with(el(T::Image, txt("gone")), "destination", (tmp / "missing.png").string())),
                   para(with(el(T::Image, txt("alt")), "destination", picture.string())));
    };
    EXPECT_EQ(render(missing_first(), {.color = true, .images = std::nullopt}),
              "  [image: gone]\n\n  \x1b[0mPIXELS\n\n");
}

// Skipped unless timg is on PATH and at /usr/bin/timg, the path it is run from below.
TEST(RealViewer, DrawsASmallPicture) {
    const auto tool = Tavrin::find_executable("timg");
    if (!tool || !fs::exists("/usr/bin/timg")) GTEST_SKIP() << "timg is not installed";
    static const unsigned char png[] = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49,
                                        0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x04, 0x08, 0x02,
                                        0x00, 0x00, 0x00, 0x26, 0x93, 0x09, 0x29, 0x00, 0x00, 0x00, 0x10, 0x49, 0x44,
                                        0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0x00, 0x47, 0x0c, 0xc4, 0x71,
                                        0x00, 0xae, 0x93, 0x0f, 0xf1, 0xd0, 0x5f, 0x23, 0x9e, 0x00, 0x00, 0x00, 0x00,
                                        0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    char templ[] = "/tmp/tavrin-real-XXXXXX";
    const fs::path dir = ::mkdtemp(templ);
    const fs::path file = dir / "red.png";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(png), sizeof png);
    Tavrin::ImageRequest r;
    r.destination = file.string();
    r.columns = 8;
    r.rows = 4;
    // The test only checks that the real tool wrote at least one escape sequence for the small
    // picture.
    r.timeout = std::chrono::seconds(30);  // generous: the test machine may be busy
    const std::string drawn = Tavrin::run_image_viewer("/usr/bin/timg", r);
    fs::remove_all(dir);
    EXPECT_NE(drawn.find("\x1b["), std::string::npos);
}

}  // namespace
