// The TrueType subsets embedded in the PDF hold every glyph the page draws:
// a composite glyph (most Chinese characters of the fallback font are built
// from two or three components) comes with all of its components.
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

using namespace PdfTest;

namespace {

const char* const kCjkFont = "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf";

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint32_t get16(const std::string& b, std::size_t at) {
    if (at + 2 > b.size()) throw std::out_of_range("font data too short");
    return (static_cast<unsigned char>(b[at]) << 8) | static_cast<unsigned char>(b[at + 1]);
}
uint32_t get32(const std::string& b, std::size_t at) { return (get16(b, at) << 16) | get16(b, at + 2); }

// The glyphs of a TrueType file as its loca and glyf tables cut them.
struct Glyphs {
    std::vector<std::string> data;  // per glyph id

    explicit Glyphs(const std::string& font) {
        std::size_t loca = 0, glyf = 0, head = 0, loca_length = 0;
        for (uint32_t i = 0, n = get16(font, 4); i < n; ++i) {
            const std::size_t rec = 12 + 16 * i;
            const std::string tag = font.substr(rec, 4);
            const std::size_t offset = get32(font, rec + 8);
            if (tag == "loca") loca = offset, loca_length = get32(font, rec + 12);
            if (tag == "glyf") glyf = offset;
            if (tag == "head") head = offset;
        }
        const bool long_offsets = get16(font, head + 50) == 1;
        const std::size_t count = loca_length / (long_offsets ? 4 : 2);
        auto offset = [&](std::size_t i) {
            return long_offsets ? get32(font, loca + 4 * i) : 2 * get16(font, loca + 2 * i);
        };
        for (std::size_t i = 0; i + 1 < count; ++i)
            data.push_back(font.substr(glyf + offset(i), offset(i + 1) - offset(i)));
    }

    // The components of a composite glyph; empty for a simple one.
    std::vector<uint32_t> components(uint32_t gid) const {
        std::vector<uint32_t> out;
        const std::string& g = data.at(gid);
        if (g.size() < 10 || static_cast<int16_t>(get16(g, 0)) >= 0) return out;
        for (std::size_t at = 10;;) {
            const uint32_t flags = get16(g, at);
            out.push_back(get16(g, at + 2));
            at += 4 + ((flags & 0x1) ? 4 : 2) + ((flags & 0x8) ? 2 : (flags & 0x40) ? 4 : (flags & 0x80) ? 8 : 0);
            if (!(flags & 0x20)) return out;
        }
    }
};

// The embedded font programs of a PDF, with the CID-to-glyph map of the
// font each belongs to (libharu writes one descendant font per program).
struct EmbeddedFont {
    std::string program;
    std::string cid_to_gid;
};

std::string stream_of(const std::string& pdf_path, const std::string& object) {
    TempDir dir;
    CommandResult r =
        run("qpdf --show-object=" + object + " --filtered-stream-data '" + pdf_path + "' > '" + dir.file("s") + "'");
    EXPECT_EQ(r.status, 0) << r.output;
    return read_file(dir.file("s"));
}

// The object number that `key` refers to in the object starting at `from`.
std::string reference_in_object(const std::string& pdf, const std::string& key, std::size_t from) {
    const std::size_t end = pdf.find("endobj", from);
    const std::size_t at = pdf.find(key + " ", from);
    if (at == std::string::npos || at > end) return "";
    const std::size_t start = at + key.size() + 1;
    return pdf.substr(start, pdf.find(' ', start) - start);
}

std::vector<EmbeddedFont> embedded_fonts(const std::string& pdf) {
    TempDir dir;
    const std::string path = dir.file("in.pdf");
    write_file(path, pdf);
    std::vector<EmbeddedFont> fonts;
    // Dictionaries are written in the clear: the descendant font names its
    // map and its descriptor, the descriptor its font program.
    for (std::size_t at = pdf.find("/CIDFontType2"); at != std::string::npos; at = pdf.find("/CIDFontType2", at + 1)) {
        const std::size_t object = pdf.rfind(" obj", at);
        const std::string map = reference_in_object(pdf, "/CIDToGIDMap", object);
        const std::string descriptor = reference_in_object(pdf, "/FontDescriptor", object);
        const std::size_t descriptor_at = pdf.find("\n" + descriptor + " 0 obj");
        if (map.empty() || descriptor.empty() || descriptor_at == std::string::npos) continue;
        const std::string program = reference_in_object(pdf, "/FontFile2", descriptor_at);
        if (!program.empty()) fonts.push_back({stream_of(path, program), stream_of(path, map)});
    }
    return fonts;
}

}  // namespace

TEST(FontSubset, CompositeGlyphsKeepTheirComponents) {
    if (!std::filesystem::exists(kCjkFont)) GTEST_SKIP() << kCjkFont << " is not installed";
    const std::string text = "[解析]：证明 已知集合的信息熵的定义为";
    Rendered r = render("<p>" + text + "</p><p style=\"font-weight: bold\">" + text + "</p>");
    ASSERT_EQ(r.pages, 1) << r.error;
    EXPECT_NE(check_pdf_and_extract(r.pdf, "cjk").find(text), std::string::npos);

    const std::vector<EmbeddedFont> fonts = embedded_fonts(r.pdf);
    ASSERT_FALSE(fonts.empty());
    std::size_t composites = 0, cjk_glyphs = 0;
    for (const EmbeddedFont& font : fonts) {
        const Glyphs glyphs(font.program);
        // Every glyph in the subset is whole: its components are there too.
        for (uint32_t gid = 0; gid < glyphs.data.size(); ++gid) {
            for (uint32_t component : glyphs.components(gid)) {
                ++composites;
                ASSERT_LT(component, glyphs.data.size());
                EXPECT_FALSE(glyphs.data[component].empty()) << "glyph " << gid << " lacks its component " << component;
            }
        }
        // Every CJK character of the text has its outline in the font that draws it.
        for (std::size_t at = 0; at < text.size();) {
            const unsigned char lead = static_cast<unsigned char>(text[at]);
            const std::size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
            uint32_t cp = n == 1 ? lead : lead & (0x7F >> n);
            for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3F);
            at += n;
            if (cp < 0x3000 || 2 * cp + 2 > font.cid_to_gid.size()) continue;
            const uint32_t gid = get16(font.cid_to_gid, 2 * cp);
            if (gid == 0) continue;
            ++cjk_glyphs;
            ASSERT_LT(gid, glyphs.data.size());
            EXPECT_FALSE(glyphs.data[gid].empty()) << "U+" << std::hex << cp;
        }
    }
    EXPECT_GT(composites, 10u) << "the text is drawn with composite glyphs";
    EXPECT_GT(cjk_glyphs, 10u);
}
