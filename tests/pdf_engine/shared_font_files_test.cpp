// Fonts loaded from the process-wide shared bytes: the document must come
// out exactly as when the PDF library reads the file itself.
#include <pdf_engine/shared_font_files.hpp>

#include <util/temp_dir.hpp>

#include <gtest/gtest.h>
#include <hpdf_doc.h>
#include <hpdf_fontdef.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using namespace PdfEngine;

namespace {

// Paths are built by appending file names to this directory, so the trailing slash is needed, and
// the tests need DejaVu installed there.
const std::string kDejaVu = "/usr/share/fonts/truetype/dejavu/";

struct Doc {
    // No error handler is passed, so failures stay in the document's error state; the tests
    // inspect it and clear it with HPDF_ResetError.
    HPDF_Doc pdf = HPDF_New(nullptr, nullptr);
    Doc() {
        // UTF encodings are enabled so that HPDF_GetFont accepts "UTF-8" in render.
        HPDF_UseUTFEncodings(pdf);
        HPDF_SetCompressionMode(pdf, HPDF_COMP_ALL);
    }
    ~Doc() { HPDF_Free(pdf); }
    // Copying is deleted so that each HPDF_Doc is freed exactly once.
    Doc(const Doc&) = delete;
    Doc& operator=(const Doc&) = delete;
};

using Loader = std::function<const char*(HPDF_Doc, const std::string&)>;

const Loader kLibrary = [](HPDF_Doc pdf, const std::string& path) {
    // HPDF_TRUE asks the library to embed the font. The name it returns is what render later
    // passes to HPDF_GetFont.
    return HPDF_LoadTTFontFromFile(pdf, path.c_str(), HPDF_TRUE);
};
// Both loaders share one signature, so render runs identical steps for the library and for the
// shared loader.
const Loader kShared = [](HPDF_Doc pdf, const std::string& path) { return load_shared_ttf_font(pdf, path); };

std::vector<std::string> system_fonts(std::size_t at_most) {
    std::vector<std::string> paths;
    for (const auto& entry : std::filesystem::recursive_directory_iterator("/usr/share/fonts/truetype"))
        if (entry.is_regular_file() && entry.path().extension() == ".ttf") paths.push_back(entry.path());
    // Directory iteration order is unspecified. Sorting gives both renders the same fonts in the
    // same order before the list is cut to at_most.
    std::sort(paths.begin(), paths.end());
    if (paths.size() > at_most) paths.resize(at_most);
    return paths;
}

// Loads `paths` into a new document, draws a line of text in each font that
// loaded and returns the saved PDF, with the name each load gave.
std::string render(const Loader& load, const std::vector<std::string>& paths, std::vector<std::string>& names) {
    Doc doc;
    HPDF_Page page = HPDF_AddPage(doc.pdf);
    float y = 800;
    for (const std::string& path : paths) {
        const char* name = load(doc.pdf, path);
        // A name is recorded before the null check, so names stays index-aligned with paths, with
        // "(none)" for a failed load.
        names.push_back(name ? name : "(none)");
        if (!name) {
            // The error is cleared after a failed load so that it does not carry into the next
            // font's calls.
            HPDF_ResetError(doc.pdf);
            continue;
        }
        HPDF_Font font = HPDF_GetFont(doc.pdf, name, "UTF-8");
        if (!font) {
            HPDF_ResetError(doc.pdf);
            continue;
        }
        HPDF_Page_SetFontAndSize(page, font, 10);
        HPDF_Page_BeginText(page);
        HPDF_Page_TextOut(page, 20, y, "Quartz glyph jumps, \xC3\xA9t\xC3\xA9 \xE2\x82\xAC 42");
        HPDF_Page_EndText(page);
        // Any error the text calls left is cleared for the same reason.
        HPDF_ResetError(doc.pdf);
        y -= 12;
    }
    HPDF_SaveToStream(doc.pdf);
    std::string bytes(HPDF_GetStreamSize(doc.pdf), '\0');
    HPDF_UINT32 size = static_cast<HPDF_UINT32>(bytes.size());
    // size goes in as the buffer length and comes back as the bytes actually read, which the
    // resize then keeps.
    HPDF_ReadFromStream(doc.pdf, reinterpret_cast<HPDF_BYTE*>(bytes.data()), &size);
    bytes.resize(size);
    return bytes;
}

TEST(SharedFontFiles, DocumentsMatchTheLibrarysOwnLoading) {
    // Thirty fonts carry the subset tags past "HPDFAZ".
    const std::vector<std::string> paths = system_fonts(30);
    // At least three installed fonts are needed.
    ASSERT_GE(paths.size(), 3u);
    std::vector<std::string> library_names, shared_names;
    const std::string library = render(kLibrary, paths, library_names);
    const std::string shared = render(kShared, paths, shared_names);
    // The subset names appear inside the PDF, so the names must match before a byte-for-byte match
    // is possible.
    EXPECT_EQ(shared_names, library_names);
    // The size floor keeps two trivially small documents from passing the comparison.
    EXPECT_GT(library.size(), 1000u);
    EXPECT_TRUE(shared == library) << "the PDFs differ (" << shared.size() << " and " << library.size() << " bytes)";
}

TEST(SharedFontFiles, SameFontFromAnotherFileServesUnderItsFirstName) {
    Util::TempDir dir("shared-fonts-");
    ASSERT_TRUE(dir.ok());
    const std::string copy = dir.path() + "/copy.ttf";
    // The copy has the same bytes as the original but lives at another path.
    std::filesystem::copy_file(kDejaVu + "DejaVuSans.ttf", copy);
    const std::vector<std::string> paths = {kDejaVu + "DejaVuSans.ttf", copy, kDejaVu + "DejaVuSans-Bold.ttf"};
    std::vector<std::string> library_names, shared_names;
    const std::string library = render(kLibrary, paths, library_names);
    const std::string shared = render(kShared, paths, shared_names);
    // The shared loader must return the original's name for the copy rather than register it
    // again, and the library must do the same.
    EXPECT_EQ(shared_names[1], shared_names[0]);
    EXPECT_EQ(shared_names, library_names);
    EXPECT_TRUE(shared == library);
}

TEST(SharedFontFiles, FilesThatAreNoFontsFailWithoutHarm) {
    Util::TempDir dir("shared-fonts-");
    ASSERT_TRUE(dir.ok());
    const std::string text = dir.path() + "/text.ttf", empty = dir.path() + "/empty.ttf",
                      pipe = dir.path() + "/pipe.ttf", cut = dir.path() + "/cut.ttf";
    // The bad inputs are plain text, an empty file, a FIFO no one writes to, a font cut to its
    // first 2000 bytes, a missing file and a directory.
    std::ofstream(text) << "not a font at all, just some words in a file";
    std::ofstream{empty};
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    {
        std::ifstream in(kDejaVu + "DejaVuSans.ttf", std::ios::binary);
        std::string head(2000, '\0');
        in.read(head.data(), static_cast<std::streamsize>(head.size()));
        std::ofstream(cut, std::ios::binary) << head;
    }
    for (const std::string& path : {text, empty, pipe, cut, dir.path() + "/missing.ttf", dir.path()}) {
        SCOPED_TRACE(path);
        Doc doc;
        EXPECT_EQ(load_shared_ttf_font(doc.pdf, path), nullptr);
        // A failed load must return null and leave an error set on the document.
        EXPECT_NE(HPDF_GetError(doc.pdf), HPDF_OK);
        HPDF_ResetError(doc.pdf);
        // The document goes on: a real font still loads, with the first tag.
        const char* name = load_shared_ttf_font(doc.pdf, kDejaVu + "DejaVuSans.ttf");
        ASSERT_NE(name, nullptr);
        // Reading the document's tag shows the failed load did not advance it.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(doc.pdf->ttfont_tag), 6), "HPDFAA");
    }
}

TEST(SharedFontFiles, FileIsReadOnceAndItsStreamKnown) {
    const std::string path = kDejaVu + "DejaVuSansMono.ttf";
    const FontBytes first = shared_font_file(path);
    ASSERT_TRUE(first);
    // A second lookup must return the same handle, which shows the file is cached rather than read
    // again.
    EXPECT_EQ(shared_font_file(path), first);
    // The whole file was read.
    EXPECT_EQ(first->bytes().size(), std::filesystem::file_size(path));

    Doc doc;
    const char* name = load_shared_ttf_font(doc.pdf, path);
    ASSERT_NE(name, nullptr);
    HPDF_FontDef def = HPDF_GetFontDef(doc.pdf, name);
    ASSERT_NE(def, nullptr);
    auto* attr = static_cast<HPDF_TTFontDefAttr>(def->attr);
    // The font's stream must be recognised as shared and expose the very same bytes, not a copy.
    EXPECT_EQ(shared_font_bytes(attr->stream).data(), first->bytes().data());
    HPDF_Stream other = HPDF_MemStream_New(doc.pdf->mmgr, 64);
    // A stream made any other way is not recognised and yields empty bytes.
    EXPECT_TRUE(shared_font_bytes(other).empty());
    HPDF_Stream_Free(other);
}

}  // namespace
