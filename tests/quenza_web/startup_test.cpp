/*
 * Tests the service's start-up helpers: registering fonts from a directory tree, and choosing a
 * private per-user directory under TMPDIR for the no-local-images setting. Each test works inside
 * its own Scratch directory. The TMPDIR tests save the variable first and restore or unset it at
 * the end, so later tests see the original environment.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pdf_engine/font_registry.hpp"
#include "print/errors.hpp"
#include "quenza_web/startup.hpp"

namespace {

namespace fs = std::filesystem;

// A private scratch directory, removed at the end.
struct Scratch {
    Scratch() : path(QuenzaWeb::make_private_dir("/tmp", "qw-startup-test-")) {}
    // Removes the whole tree, including fonts copied in and directories made below TMPDIR.
    ~Scratch() { fs::remove_all(path); }
    fs::path path;
};

TEST(RegisterFonts, EveryTtfBelowTheDirectoryInPathOrder) {
    Scratch s;
    const fs::path font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    // The test relies on this font being installed, and stops here if it is not.
    ASSERT_TRUE(fs::exists(font));
    // The expected list shows which of these are registered: names under a dot-directory,
    // dot-named files and the upper-case extension are all left out.
    for (const char* name : {"b/x.ttf", "a.ttf", "a/z.ttf", "c.TTF", ".hidden/y.ttf", "a/.dot.ttf"}) {
        fs::create_directories((s.path / name).parent_path());
        fs::copy_file(font, s.path / name);
    }
    std::ofstream(s.path / "broken.ttf") << "not a font";  // refused, skipped without a message
    QuenzaWeb::register_fonts(s.path.string());
    std::vector<std::string> ours;
    for (const auto& f : PdfEngine::registered_fonts())
        if (f.path.starts_with(s.path.string())) ours.push_back(f.path.substr(s.path.string().size() + 1));
    // Path order puts "a.ttf" before "a/z.ttf" before "b/x.ttf".
    EXPECT_EQ(ours, (std::vector<std::string>{"a.ttf", "a/z.ttf", "b/x.ttf"}));
}

TEST(RegisterFonts, MissingDirectoryOrAFileIsRefusedWithItsAbsolutePath) {
    Scratch s;
    std::ofstream(s.path / "file") << "x";
    // A regular file is refused with the same "does not exist" message as a missing path.
    for (const std::string& dir : {(s.path / "missing").string(), (s.path / "file").string()}) {
        try {
            QuenzaWeb::register_fonts(dir);
            ADD_FAILURE() << dir << " was accepted";
        } catch (const Sorrel::Pdf::Error& e) {
            EXPECT_EQ(std::string(e.what()), "font directory '" + dir + "' does not exist");
        }
    }
    const fs::path cwd = fs::current_path();
    // A relative name is resolved against the current directory, and the message reports it as an
    // absolute path.
    fs::current_path(s.path);
    try {
        QuenzaWeb::register_fonts("missing");
        ADD_FAILURE() << "a relative missing directory was accepted";
    } catch (const Sorrel::Pdf::Error& e) {
        EXPECT_EQ(std::string(e.what()), "font directory '" + (s.path / "missing").string() + "' does not exist");
    }
    fs::current_path(cwd);
}

TEST(NoLocalImagesDir, PrivateReusedWhileSoundAndNeverTakenOver) {
    Scratch s;
    const char* old = getenv("TMPDIR");
    std::string saved = old ? old : "";
    // The trailing slash must not cause a doubled separator in the expected path.
    setenv("TMPDIR", (s.path.string() + "/").c_str(), 1);
    const std::string first = QuenzaWeb::no_local_images_dir();
    EXPECT_EQ(first, s.path.string() + "/quenza-web-no-local-images-" + std::to_string(geteuid()));
    struct stat st {};
    ASSERT_EQ(stat(first.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(QuenzaWeb::no_local_images_dir(), first);  // reused
    // Something put into it, or a looser mode, and it is not used again.
    std::ofstream(first + "/planted.png") << "x";
    std::string second = QuenzaWeb::no_local_images_dir();
    EXPECT_NE(second, first);
    EXPECT_TRUE(fs::is_empty(second));
    fs::remove(first + "/planted.png");
    // A mode looser than 0700 also stops reuse.
    chmod(first.c_str(), 0777);
    EXPECT_NE(QuenzaWeb::no_local_images_dir(), first);
    if (old)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

// A TMPDIR that does not exist yet is made with its missing parents (mode
// 0777 less the umask), and the private directory below it as ever. (The
// service used to stop at start-up.)
TEST(NoLocalImagesDir, AMissingTmpdirIsMadeWithItsParents) {
    Scratch s;
    const char* old = getenv("TMPDIR");
    std::string saved = old ? old : "";
    const fs::path missing = s.path / "not" / "yet";
    setenv("TMPDIR", (missing.string() + "/").c_str(), 1);
    std::string made;
    EXPECT_NO_THROW(made = QuenzaWeb::no_local_images_dir());
    EXPECT_EQ(made, missing.string() + "/quenza-web-no-local-images-" + std::to_string(geteuid()));
    // Setting the umask is the only way to read it, so it is set to 0 and then put straight back.
    const mode_t mask = umask(0);
    umask(mask);
    for (const fs::path& parent : {s.path / "not", missing}) {
        struct stat st {};
        ASSERT_EQ(stat(parent.c_str(), &st), 0) << parent;
        // For example, with umask 022 each parent directory is expected to be 0755.
        EXPECT_EQ(st.st_mode & 0777, 0777u & ~mask) << parent;
    }
    struct stat st {};
    ASSERT_EQ(stat(made.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    if (old)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

}  // namespace
