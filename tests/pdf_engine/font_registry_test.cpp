#include "test_support.hpp"

#include <pdf_engine/dezediz.h>
#include <pdf_engine/font_registry.hpp>
#include <util/truetype.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <tuple>

using namespace PdfTest;
using PdfEngine::FontFile;

namespace {

const std::string kDejaVu = "/usr/share/fonts/truetype/dejavu/";

std::string basic_name(const std::string& family = "Test Sans") {
    return name_table({{3, 1, family}, {3, 2, "Regular"}});
}

// A cmap with one subtable (platform 3 / encoding given).
std::string cmap_with(uint16_t platform, uint16_t encoding, const std::string& subtable) {
    return be16(0) + be16(1) + be16(platform) + be16(encoding) + be32(12) + subtable;
}

FontFile probe_bytes(const TempDir& dir, const std::string& bytes, bool* ok = nullptr) {
    std::string path = dir.file("f.ttf");
    write_file(path, bytes);
    FontFile f;
    bool r = PdfEngine::probe_font_file(path, f);
    if (ok) *ok = r;
    return f;
}

}  // namespace

TEST(FontProbe, InstalledFonts) {
    struct Case {
        std::string path, family;
        int weight;
        bool italic;
    } cases[] = {
        {kDejaVu + "DejaVuSans.ttf", "dejavu sans", 400, false},
        {kDejaVu + "DejaVuSans-BoldOblique.ttf", "dejavu sans", 700, true},
        {kDejaVu + "DejaVuSerif-Italic.ttf", "dejavu serif", 400, true},
        {"/usr/share/fonts/truetype/liberation2/LiberationMono-Bold.ttf", "liberation mono", 700, false},
    };
    for (const Case& c : cases) {
        FontFile f;
        ASSERT_TRUE(PdfEngine::probe_font_file(c.path, f)) << c.path;
        EXPECT_EQ(f.path, c.path);
        EXPECT_EQ(f.family, c.family) << c.path;
        EXPECT_EQ(f.weight, c.weight) << c.path;
        EXPECT_EQ(f.italic, c.italic) << c.path;
    }
}

TEST(FontProbe, NameAndStyleChoice) {
    TempDir dir;
    struct Case {
        const char* what;
        std::string name, os2;
        std::string family;
        int weight;
        bool italic;
    } cases[] = {
        {"typographic family wins over nameID 1 before and after it",
         name_table({{3, 1, "Short"}, {3, 16, "Typo Family"}, {1, 1, "Mac"}}), "", "typo family", 400, false},
        {"last nameID 1 wins", name_table({{3, 1, "First"}, {3, 1, "Second"}}), "", "second", 400, false},
        {"weight 0 with a bold oblique subfamily", name_table({{3, 1, "X"}, {3, 2, "Bold Oblique"}}), os2_table(0, 0),
         "x", 700, true},
        {"fsSelection italic bit", name_table({{3, 1, "Y"}, {3, 2, "Regular"}}), os2_table(400, 1), "y", 400, true},
        {"weight class taken as it is", name_table({{3, 1, "Z"}}), os2_table(300, 0), "z", 300, false},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<std::string, std::string>> tables{{"name", c.name}};
        if (!c.os2.empty()) tables.push_back({"OS/2", c.os2});
        bool ok = false;
        FontFile f = probe_bytes(dir, build_font(tables), &ok);
        ASSERT_TRUE(ok) << c.what;
        EXPECT_EQ(f.family, c.family) << c.what;
        EXPECT_EQ(f.weight, c.weight) << c.what;
        EXPECT_EQ(f.italic, c.italic) << c.what;
    }
}

TEST(FontProbe, RefusedFiles) {
    TempDir dir;
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"collection", build_font({{"name", basic_name()}}, 0x74746366)},
        {"CFF outlines", build_font({{"name", basic_name()}}, 0x4F54544F)},
        {"short file", std::string("\0\1\0\0\0", 5)},
        {"no name table", build_font({{"OS/2", os2_table(400, 0)}})},
        {"empty file", ""},
    };
    for (const Case& c : cases) {
        bool ok = true;
        probe_bytes(dir, c.bytes, &ok);
        EXPECT_FALSE(ok) << c.what;
    }
}

TEST(FontProbe, HostileTableLengthsDoNotAllocateThem) {
    TempDir dir;
    // A name table that claims nearly 4 GiB and a cmap that does the same.
    std::string font = build_font({{"name", basic_name()}, {"cmap", cmap_with(3, 10, format12({{65, 90, 1}}))}});
    // Patch both directory lengths to 0xFFFFFFF0.
    font.replace(12 + 12, 4, be32(0xFFFFFFF0));
    font.replace(12 + 16 + 12, 4, be32(0xFFFFFFF0));
    std::string path = dir.file("big.ttf");
    write_file(path, font);
    FontFile f;
    ASSERT_TRUE(PdfEngine::probe_font_file(path, f));
    EXPECT_EQ(f.family, "test sans");
    EXPECT_TRUE(f.covers('A'));
    EXPECT_FALSE(f.covers('a'));
}

TEST(FontCoverage, Formats) {
    TempDir dir;
    struct Case {
        const char* what;
        std::string cmap;
        std::vector<uint32_t> in, out;
    } cases[] = {
        {"format 4 with delta",
         cmap_with(3, 1, format4({{0x41, 0x43, 10}, {0x400, 0x402, 5}})),
         {0x41, 0x43, 0x400, 0x402},
         {0x40, 0x44, 0x403, 0x1F600}},
        {"format 4 delta that maps to glyph 0",
         cmap_with(3, 1, format4({{0x41, 0x42, static_cast<uint16_t>(-0x41)}})),
         {0x42},
         {0x41}},
        {"format 12 drops groups starting at glyph 0",
         cmap_with(3, 10, format12({{0x1F600, 0x1F64F, 1000}, {0x2600, 0x26FF, 0}})),
         {0x1F601, 0x1F64F},
         {0x1F650, 0x2600, 0x2601}},
        {"format 12 with a group count far beyond the table",
         cmap_with(3, 10, format12({{0x41, 0x5A, 3}}, 0xFFFFFFFF)),
         {0x41, 0x5A},
         {0x61}},
        {"overlapping format 12 groups",
         cmap_with(3, 10, format12({{0x100, 0x200, 5}, {0x150, 0x160, 7}, {0x170, 0x180, 9}})),
         {0x100, 0x175, 0x200},
         {0xFF, 0x201}},
        {"format 6",
         cmap_with(3, 1, be16(6) + be16(14) + be16(0) + be16(0x30) + be16(2) + be16(5) + be16(0)),
         {0x30},
         {0x31, 0x32}},
        {"unreadable cmap (format 2) covers nothing",
         cmap_with(3, 1, be16(2) + std::string(20, '\0')),
         {},
         {0x41, 0x20, 0x10FFFF}},
        {"symbol-only cmap covers nothing", cmap_with(3, 0, format4({{0x41, 0x43, 10}})), {}, {0x41}},
    };
    for (const Case& c : cases) {
        bool ok = false;
        FontFile f = probe_bytes(dir, build_font({{"name", basic_name()}, {"cmap", c.cmap}}), &ok);
        ASSERT_TRUE(ok) << c.what;
        for (uint32_t cp : c.in) EXPECT_TRUE(f.covers(cp)) << c.what << " U+" << std::hex << cp;
        for (uint32_t cp : c.out) EXPECT_FALSE(f.covers(cp)) << c.what << " U+" << std::hex << cp;
    }
    bool ok = false;
    FontFile none = probe_bytes(dir, build_font({{"name", basic_name()}}), &ok);
    ASSERT_TRUE(ok);
    EXPECT_FALSE(none.covers('A')) << "a font without cmap covers nothing";
}

TEST(FontCoverage, HostileFormat4StaysBounded) {
    // Thousands of segments spanning the whole BMP, each reading its glyphs
    // from the array: the reader must neither hang nor read past the table.
    const uint16_t segs = 8000;
    std::string t = be16(4) + be16(0) + be16(0) + be16(segs * 2) + be16(0) + be16(0) + be16(0);
    for (int i = 0; i < segs; ++i) t += be16(0xFFFE);
    t += be16(0);
    for (int i = 0; i < segs; ++i) t += be16(0);
    for (int i = 0; i < segs; ++i) t += be16(0);
    for (int i = 0; i < segs; ++i) t += be16(2);
    t += std::string(4000, '\1');
    TempDir dir;
    bool ok = false;
    FontFile f = probe_bytes(dir, build_font({{"name", basic_name()}, {"cmap", cmap_with(3, 1, t)}}), &ok);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(f.covers(0));
    EXPECT_FALSE(f.covers(0xFFFE));
}

TEST(FontCoverage, InstalledFonts) {
    FontFile sans, symbola;
    ASSERT_TRUE(PdfEngine::probe_font_file(kDejaVu + "DejaVuSans.ttf", sans));
    ASSERT_TRUE(PdfEngine::probe_font_file("/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf", symbola));
    EXPECT_TRUE(sans.covers('A'));
    EXPECT_TRUE(sans.covers(0x0416));   // Cyrillic Zhe
    EXPECT_FALSE(sans.covers(0x65E5));  // CJK
    EXPECT_TRUE(symbola.covers(0x2605));
    EXPECT_TRUE(symbola.covers(0x1F600));  // only in its format-12 subtable
    FontFile copy = symbola;
    EXPECT_EQ(copy.coverage, symbola.coverage) << "copies share the coverage";
}

TEST(FontRegistry, RegisterMessagesAndDuplicates) {
    char err[512];
    EXPECT_EQ(dezediz_register_font(nullptr, err, sizeof err), 0);
    EXPECT_STREQ(err, "empty font path");
    EXPECT_EQ(dezediz_register_font("", err, sizeof err), 0);
    EXPECT_STREQ(err, "empty font path");
    EXPECT_EQ(dezediz_register_font("/nonexistent/x.ttf", err, sizeof err), 0);
    EXPECT_STREQ(err, "'/nonexistent/x.ttf' is not a usable TrueType font");

    TempDir dir;
    std::string path = dir.file("dup.ttf");
    write_file(path, dejavu_sans_with({{"name", basic_name("Duplicate Family")}}));
    size_t before = PdfEngine::registered_fonts().size();
    EXPECT_EQ(dezediz_register_font(path.c_str(), err, sizeof err), 1);
    EXPECT_STREQ(err, "");
    EXPECT_EQ(dezediz_register_font(path.c_str(), err, sizeof err), 1);
    EXPECT_EQ(PdfEngine::registered_fonts().size(), before + 1);
    std::string other = dir.path().string() + "/./dup.ttf";
    EXPECT_EQ(dezediz_register_font(other.c_str(), nullptr, 0), 1);
    EXPECT_EQ(PdfEngine::registered_fonts().size(), before + 2) << "another form of the path is another record";
    // The registry keeps its records; the files go with the temp dir, and a
    // later coverage query of them covers nothing.
}

// A font whose table claims more bytes than the file holds is refused once,
// when it is registered, with the table named: it could never be embedded,
// and reading it again at every render cost seconds.
TEST(FontRegistry, TableRunningPastTheFileIsRefusedAtRegistration) {
    TempDir dir;
    std::string font =
        build_font({{"name", basic_name("Damaged Family")}, {"cmap", cmap_with(3, 10, format12({{65, 90, 1}}))}});
    font.replace(12 + 16 + 12, 4, be32(0x7fffffff));  // the second table, cmap
    const std::string path = dir.file("damaged.ttf");
    write_file(path, font);
    const size_t before = PdfEngine::registered_fonts().size();
    char err[512];
    EXPECT_EQ(dezediz_register_font(path.c_str(), err, sizeof err), 0);
    EXPECT_EQ(std::string(err),
              "'" + path + "' is not a usable TrueType font: its cmap table runs past the end of the file");
    EXPECT_EQ(PdfEngine::registered_fonts().size(), before);
}

namespace {

// A copy of an installed font whose table directory says `length(offset,
// length, file size)` for each table named in `tags` (all when empty).
std::string with_table_lengths(const std::string& font, const std::vector<std::string>& tags,
                               uint32_t (*length)(uint32_t, uint32_t, uint32_t)) {
    std::string bytes = read_file(font);
    const auto field = [&](std::size_t at) {
        return uint32_t(uint8_t(bytes[at])) << 24 | uint32_t(uint8_t(bytes[at + 1])) << 16 |
               uint32_t(uint8_t(bytes[at + 2])) << 8 | uint32_t(uint8_t(bytes[at + 3]));
    };
    const std::size_t tables = (uint8_t(bytes[4]) << 8) | uint8_t(bytes[5]);
    for (std::size_t i = 0; i < tables; ++i) {
        const std::size_t record = 12 + 16 * i;
        const std::string tag = bytes.substr(record, 4);
        if (!tags.empty() && std::find(tags.begin(), tags.end(), tag) == tags.end()) continue;
        bytes.replace(record + 12, 4,
                      be32(length(field(record + 8), field(record + 12), static_cast<uint32_t>(bytes.size()))));
    }
    return bytes;
}

uint32_t to_the_end(uint32_t offset, uint32_t, uint32_t size) { return size - offset; }
uint32_t sixteen_more(uint32_t, uint32_t length, uint32_t) { return length + 16; }
uint32_t four_short(uint32_t, uint32_t length, uint32_t) { return length - 4; }

// A table of the installed DejaVu Sans.
std::string dejavu_table(const std::string& tag) {
    const std::string font = read_file(kDejaVuSansPath);
    const Util::TrueType::Bytes bytes(reinterpret_cast<const unsigned char*>(font.data()), font.size());
    const Util::TrueType::TableEntry* e = Util::TrueType::Directory::read(bytes)->find(tag);
    return font.substr(e->offset, e->length);
}

bool dejavu_long_offsets() { return dejavu_table("head")[51] != 0; }

// The glyph offsets of the installed DejaVu Sans, in bytes.
std::vector<uint64_t> dejavu_offsets() {
    const std::string loca = dejavu_table("loca");
    const std::size_t unit = dejavu_long_offsets() ? 4 : 2;
    std::vector<uint64_t> offsets;
    for (std::size_t at = 0; at + unit <= loca.size(); at += unit) {
        uint64_t value = 0;
        for (std::size_t i = 0; i < unit; ++i) value = value << 8 | uint8_t(loca[at + i]);
        offsets.push_back(unit == 4 ? value : 2 * value);
    }
    return offsets;
}

// Glyph offsets written as a loca table in DejaVu Sans's format.
std::string dejavu_loca(const std::vector<uint64_t>& offsets) {
    const bool long_offsets = dejavu_long_offsets();
    std::string out;
    for (uint64_t offset : offsets) out += long_offsets ? be32(uint32_t(offset)) : be16(uint16_t(offset / 2));
    return out;
}

// Two neighbouring glyphs' offsets swapped halfway through the table.
std::string swapped_loca() {
    std::vector<uint64_t> offsets = dejavu_offsets();
    const std::size_t middle = offsets.size() / 2;
    std::swap(offsets[middle], offsets[middle + 1]);
    return dejavu_loca(offsets);
}

// Every glyph but the first and the last starting 2 bytes late, inside its
// own header: the offsets still ascend and stay inside glyf.
std::string shifted_loca() {
    std::vector<uint64_t> offsets = dejavu_offsets();
    for (std::size_t g = 1; g + 1 < offsets.size(); ++g) offsets[g] += 2;
    return dejavu_loca(offsets);
}

// Every odd glyph that has a record starting 3 bytes late: the even ones,
// all that a sample of every 12th glyph reads, stay whole (and 3 bytes
// longer), the odd ones start inside their own headers. The offsets still
// ascend, so only the records tell.
std::string odd_shifted_loca() {
    std::vector<uint64_t> offsets = dejavu_offsets();
    for (std::size_t g = 1; g + 1 < offsets.size(); g += 2)
        if (offsets[g + 1] - offsets[g] > 3) offsets[g] += 3;
    return dejavu_loca(offsets);
}

}  // namespace

// Every table of a font claiming the rest of the file keeps inside it, yet
// the tables that registration and loading read then claim each other's
// bytes, or are shorter than their contents: such a font is refused like any
// other damaged one, naming the first of them. Installed fonts are all
// accepted.
TEST(FontRegistry, TablesShorterThanTheirContentsOrReachingIntoOthersAreRefused) {
    TempDir dir;
    const std::string sans = kDejaVuSansPath;
    struct Case {
        const char* what;
        std::vector<std::string> tags;
        uint32_t (*length)(uint32_t, uint32_t, uint32_t);
        std::string table;
    } cases[] = {
        {"every table runs to the end of the file", {}, to_the_end, "head"},
        {"hhea longer, into hmtx", {"hhea"}, sixteen_more, "hhea"},
        {"maxp longer, into name", {"maxp"}, sixteen_more, "maxp"},
        {"OS/2 runs to the end", {"OS/2"}, to_the_end, "OS/2"},
        {"name runs to the end", {"name"}, to_the_end, "name"},
        {"cmap runs to the end", {"cmap"}, to_the_end, "cmap"},
        {"cmap shorter than its subtables", {"cmap"}, four_short, "cmap"},
        {"head shorter", {"head"}, four_short, "head"},
    };
    for (const Case& c : cases) {
        const std::string path = dir.file("damaged.ttf");
        write_file(path, with_table_lengths(sans, c.tags, c.length));
        FontFile probed;
        ASSERT_TRUE(PdfEngine::probe_font_file(path, probed)) << c.what << ": the family is still read";
        EXPECT_EQ(PdfEngine::font_damage(path), "its " + c.table + " table is not the size its contents take")
            << c.what;
    }
    const std::string path = dir.file("all-to-the-end.ttf");
    write_file(path, with_table_lengths(sans, {}, to_the_end));
    const size_t before = PdfEngine::registered_fonts().size();
    char err[512];
    EXPECT_EQ(dezediz_register_font(path.c_str(), err, sizeof err), 0);
    EXPECT_EQ(std::string(err),
              "'" + path + "' is not a usable TrueType font: its head table is not the size its contents take");
    EXPECT_EQ(PdfEngine::registered_fonts().size(), before);

    int installed = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator("/usr/share/fonts")) {
        const std::string font = entry.path().string();
        if (!font.ends_with(".ttf")) continue;
        FontFile probed;
        if (PdfEngine::probe_font_file(font, probed)) {
            EXPECT_EQ(PdfEngine::font_damage(font), std::nullopt) << font;
            ++installed;
        }
    }
    EXPECT_GT(installed, 0);
}

// A font that cannot draw (outlines missing, empty or out of their offsets'
// reach; no character map the engine reads) is refused: registered, it took
// its family's place and every character came out blank. Unused bytes after
// a table's contents harm nothing and are accepted, however many.
TEST(FontRegistry, UndrawableFontsAreRefusedAndUnusedBytesAccepted) {
    TempDir dir;
    const std::string loca = dejavu_table("loca"), glyf = dejavu_table("glyf");
    const std::string unused(16, '\0');
    struct Case {
        const char* what;
        std::map<std::string, std::optional<std::string>> tables;
        std::optional<std::string> damage;
    } cases[] = {
        {"glyf of length 0", {{"glyf", ""}}, "its glyf table holds no outlines"},
        {"every glyph empty", {{"loca", std::string(loca.size(), '\0')}}, "its glyf table holds no outlines"},
        {"no glyf", {{"glyf", std::nullopt}}, "its glyf table is missing"},
        {"no loca", {{"loca", std::nullopt}}, "its loca table is missing"},
        {"loca short of its glyphs",
         {{"loca", loca.substr(0, loca.size() / 2)}},
         "its loca table is not the size its contents take"},
        {"glyf short of its offsets",
         {{"glyf", glyf.substr(0, glyf.size() / 2)}},
         "its glyf table is not the size its contents take"},
        {"a glyf of zeros", {{"glyf", std::string(glyf.size(), '\0')}}, "its glyf table holds no outlines"},
        {"two offsets swapped", {{"loca", swapped_loca()}}, "its loca table holds offsets out of order"},
        {"offsets into the glyphs' headers",
         {{"loca", shifted_loca()}},
         "its glyf table holds records whose headers no glyph has"},
        {"every odd glyph's record 3 bytes late",
         {{"loca", odd_shifted_loca()}},
         "its glyf table holds records whose headers no glyph has"},
        {"no cmap", {{"cmap", std::nullopt}}, "its cmap table is missing"},
        {"only a format no reader knows",
         {{"cmap", cmap_with(3, 1, be16(2) + std::string(20, '\0'))}},
         "its cmap table maps no characters"},
        {"only a symbol subtable",
         {{"cmap", cmap_with(3, 0, format4({{0x41, 0x43, 10}}))}},
         "its cmap table maps no characters"},
        {"name with 16 unused bytes", {{"name", dejavu_table("name") + unused}}, std::nullopt},
        {"cmap with 16 unused bytes", {{"cmap", dejavu_table("cmap") + unused}}, std::nullopt},
        {"OS/2 with 16 unused bytes", {{"OS/2", dejavu_table("OS/2") + unused}}, std::nullopt},
        {"name with 64 KiB unused", {{"name", dejavu_table("name") + std::string(65536, 'x')}}, std::nullopt},
        {"glyf and loca with unused bytes", {{"glyf", glyf + unused}, {"loca", loca + unused}}, std::nullopt},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string path = dir.file("font" + std::to_string(n++) + ".ttf");
        write_file(path, dejavu_sans_with(c.tables));
        FontFile probed;
        ASSERT_TRUE(PdfEngine::probe_font_file(path, probed)) << c.what;
        EXPECT_EQ(PdfEngine::font_damage(path), c.damage) << c.what;
        if (!c.damage) continue;  // registering it would put a second DejaVu Sans before the installed one
        const size_t before = PdfEngine::registered_fonts().size();
        char err[512];
        EXPECT_EQ(dezediz_register_font(path.c_str(), err, sizeof err), 0) << c.what;
        EXPECT_EQ(std::string(err), "'" + path + "' is not a usable TrueType font: " + *c.damage) << c.what;
        EXPECT_EQ(PdfEngine::registered_fonts().size(), before) << c.what;
    }
}

TEST(FontRegistry, EmojiFontChoice) {
    char err[512] = "untouched";
    std::string symbola = "/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf";
    EXPECT_EQ(dezediz_set_emoji_font(symbola.c_str(), err, sizeof err), 1);
    EXPECT_EQ(PdfEngine::emoji_font_path(), symbola);
    EXPECT_STREQ(err, "untouched") << "the buffer is not cleared on success";
    EXPECT_EQ(dezediz_set_emoji_font("/nonexistent.ttf", err, sizeof err), 0);
    EXPECT_STREQ(err, "'/nonexistent.ttf' is not a usable TrueType font");
    EXPECT_EQ(PdfEngine::emoji_font_path(), symbola) << "a refused file keeps the previous choice";
    EXPECT_EQ(dezediz_set_emoji_font(nullptr, err, sizeof err), 1);
    EXPECT_EQ(PdfEngine::emoji_font_path(), "");
}

TEST(FontRegistry, DirectoryWalkTakesTtfNamesOnly) {
    TempDir dir;
    std::filesystem::create_directories(dir.path() / "sub");
    std::string font = dejavu_sans_with({{"name", basic_name("Walk Family")}});
    write_file(dir.file("sub/upper.TTF"), font);
    write_file(dir.file("sub/backup.ttf.bak"), font);
    write_file(dir.file("broken.ttf"), "not a font");
    write_file(dir.file("blank.ttf"), dejavu_sans_with({{"name", basic_name("Walk Family")}, {"glyf", ""}}));
    size_t before = PdfEngine::system_fonts().size();
    PdfEngine::scan_font_directory(dir.path().string());
    PdfEngine::scan_font_directory(dir.file("missing"));
    ASSERT_EQ(PdfEngine::system_fonts().size(), before + 1);
    EXPECT_EQ(PdfEngine::system_fonts().back().path, dir.file("sub/upper.TTF"));
    PdfEngine::system_fonts().pop_back();
}

// A blank or garbled face offered as the family's regular one is refused,
// so bold and oblique text keep the family's real faces.
TEST(FontRegistry, RefusedBlankFaceLeavesItsFamilyTheRealFaces) {
    TempDir dir;
    const struct {
        const char* what;
        std::map<std::string, std::optional<std::string>> tables;
    } cases[] = {
        {"no outlines", {{"glyf", ""}}},
        {"a glyf of zeros", {{"glyf", std::string(dejavu_table("glyf").size(), '\0')}}},
        {"offsets into the glyphs' headers", {{"loca", shifted_loca()}}},
        {"every odd glyph's record 3 bytes late", {{"loca", odd_shifted_loca()}}},
    };
    for (const auto& c : cases) {
        const std::string path = dir.file("DejaVuSans.ttf");
        write_file(path, dejavu_sans_with(c.tables));
        const size_t before = PdfEngine::registered_fonts().size();
        EXPECT_EQ(dezediz_register_font(path.c_str(), nullptr, 0), 0) << c.what;
        const Rendered r = render("<p style=\"font-family: 'DejaVu Sans'\">plain <b>bold</b> <i>oblique</i></p>");
        // Taken in all the same, it would stand before the installed face
        // in the tests after this one.
        PdfEngine::registered_fonts().resize(before);
        ASSERT_EQ(r.pages, 1) << r.error;
        for (const char* face : {"DejaVuSans-Bold", "DejaVuSans-Oblique"})
            EXPECT_NE(r.pdf.find(face), std::string::npos) << c.what << ": " << face;
    }
}

// A scanned system font whose glyph records are nonsense is never drawn
// with (the scan leaves the records to the font's first use, since a run
// draws with a few of the system's fonts): its family's text falls to
// another font instead of coming out half blank.
TEST(FontRegistry, ScannedFontWithNonsenseRecordsIsNotDrawnWith) {
    PdfEngine::scan_system_fonts();  // before ours, so that render() adds none after it
    TempDir dir;
    // With a PostScript name, which the PDF library needs to load it.
    const std::string name = name_table({{3, 1, "Shifted Family"}, {3, 2, "Regular"}, {3, 6, "ShiftedFamily"}});
    const std::string path = dir.file("shifted.ttf");
    write_file(path, dejavu_sans_with({{"name", name}, {"loca", odd_shifted_loca()}}));
    PdfEngine::scan_font_directory(dir.path().string());
    const Rendered r = render("<p style=\"font-family: 'Shifted Family'\">plain text</p>");
    std::erase_if(PdfEngine::system_fonts(), [&](const FontFile& f) { return f.path == path; });
    ASSERT_EQ(r.pages, 1) << r.error;
    EXPECT_EQ(r.pdf.find("/FontFile2"), std::string::npos) << "the damaged font is embedded";
    EXPECT_NE(r.pdf.find("/Helvetica"), std::string::npos);
}
