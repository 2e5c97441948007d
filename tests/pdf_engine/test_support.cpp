/*
 * Implements the test helpers declared in test_support.hpp. render goes through the engine's C
 * interface, copies the PDF and heading buffers it hands back and then frees them. grey_page and
 * check_pdf_and_extract write the PDF into a TempDir and run the command-line tools pdftoppm, qpdf
 * and pdftotext on it through run. The font builders put together big-endian TrueType structures,
 * and dejavu_sans_with uses build_font to reassemble the installed DejaVu Sans with some of its
 * tables replaced.
 */
#include "test_support.hpp"

#include <pdf_engine/dezediz.h>
#include <util/truetype.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <tuple>
#include <unistd.h>

namespace PdfTest {

Rendered render(const std::string& html, const RenderOptions& o) {
    Rendered r;
    // The buffer starts zeroed, so r.error is empty unless the engine writes a message into it. An
    // empty css or base is passed as null, while header, footer and color are always passed as
    // strings, even empty ones.
    char err[512] = {0};
    unsigned char* pdf = nullptr;
    size_t len = 0;
    char* headings = nullptr;
    size_t headings_len = 0;
    r.pages = dezediz_render_to_memory(
        html.c_str(), o.css.empty() ? nullptr : o.css.c_str(), o.base.empty() ? nullptr : o.base.c_str(),
        o.header.c_str(), o.footer.c_str(), o.color.c_str(), o.width_mm, o.height_mm, o.top, o.right, o.bottom, o.left,
        o.inner, err, sizeof err, o.pageless, o.kdp, o.mirror, &pdf, &len, &headings, &headings_len);
    // The engine owns both output buffers, so they are copied into the Rendered value first and
    // only then handed back through dezediz_free_buffer.
    if (pdf) r.pdf.assign(reinterpret_cast<char*>(pdf), len);
    if (headings) r.headings.assign(headings, headings_len);
    dezediz_free_buffer(pdf);
    dezediz_free_buffer(headings);
    r.error = err;
    return r;
}

TempDir::TempDir() {
    // mkdtemp replaces the XXXXXX in place, which is why the call gets tmpl.data() and the path is
    // read back from tmpl afterwards.
    std::string tmpl = (std::filesystem::temp_directory_path() / "pdf_engine_test.XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

CommandResult run(const std::string& command) {
    CommandResult r;
    // Standard error is merged into the same pipe, so r.output holds everything the tool printed.
    // If popen fails, status stays -1 and output stays empty.
    std::string full = command + " 2>&1";
    FILE* p = popen(full.c_str(), "r");
    if (!p) return r;
    std::array<char, 4096> buf;
    std::size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.output.append(buf.data(), n);
    int status = pclose(p);
    // A child that did not exit normally, for example one killed by a signal, reports -1.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

GreyPage grey_page(const std::string& pdf_bytes, int page, int dpi) {
    TempDir dir;
    write_file(dir.file("x.pdf"), pdf_bytes);
    const std::string n = std::to_string(page);
    // -singlefile together with -gray makes pdftoppm write one file named after the prefix, here
    // g.pgm. Setting both -f and -l to n renders only that page.
    CommandResult r = run("pdftoppm -r " + std::to_string(dpi) + " -gray -f " + n + " -l " + n + " -singlefile '" +
                          dir.file("x.pdf") + "' '" + dir.file("g") + "'");
    EXPECT_EQ(r.status, 0) << r.output;
    GreyPage g;
    // pdftoppm draws at dpi pixels per inch and a point is 1/72 inch, so at 144 dpi there are 2
    // pixels per point.
    g.pixels_per_point = dpi / 72.0;
    std::ifstream in(dir.file("g.pgm"), std::ios::binary);
    std::string magic;
    int max = 0;
    in >> magic >> g.width >> g.height >> max;
    // After the maxval, the binary P5 header ends with a single whitespace byte, which this call
    // consumes. The read that follows takes one byte per pixel.
    in.get();
    EXPECT_EQ(magic, "P5");
    g.pixels.resize(static_cast<std::size_t>(g.width) * static_cast<std::size_t>(g.height));
    in.read(reinterpret_cast<char*>(g.pixels.data()), static_cast<std::streamsize>(g.pixels.size()));
    return g;
}

int GreyPage::dark_in_row(int y) const {
    int dark = 0;
    // A row outside the image counts as having no dark pixels.
    if (y < 0 || y >= height) return 0;
    for (int x = 0; x < width; ++x)
        dark += pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] < 128;
    return dark;
}

bool GreyPage::inked(double x0, double x1, double y0, double y1, int level) const {
    const double k = pixels_per_point;
    // Point coordinates are scaled and truncated to pixels, and the range is half-open and clipped
    // to the image. At 144 dpi, x0 = 10 and x1 = 12 cover columns 20 to 23.
    for (int y = std::max(0, static_cast<int>(y0 * k)); y < static_cast<int>(y1 * k) && y < height; ++y)
        for (int x = std::max(0, static_cast<int>(x0 * k)); x < static_cast<int>(x1 * k) && x < width; ++x)
            if (pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] < level)
                return true;
    return false;
}

std::string check_pdf_and_extract(const std::string& pdf_bytes, const std::string& name) {
    TempDir dir;
    std::string path = dir.file(name + ".pdf");
    write_file(path, pdf_bytes);
    // A clean check must exit with 0, print qpdf's no-error line and print no WARNING anywhere in
    // its output.
    CommandResult check = run("qpdf --check '" + path + "'");
    EXPECT_EQ(check.status, 0) << name << ": " << check.output;
    EXPECT_NE(check.output.find("No syntax or stream encoding errors"), std::string::npos)
        << name << ": " << check.output;
    EXPECT_EQ(check.output.find("WARNING"), std::string::npos) << name << ": " << check.output;
    std::string txt = dir.file(name + ".txt");
    CommandResult text = run("pdftotext -enc UTF-8 '" + path + "' '" + txt + "'");
    EXPECT_EQ(text.status, 0) << name << ": " << text.output;
    // Poppler reports every doubt on standard error: any output is a failure.
    EXPECT_EQ(text.output, "") << name;
    std::ifstream in(txt, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Big-endian, as TrueType stores all of its integers: be16(0x0102) gives the bytes 01 02.
std::string be16(uint16_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; }
std::string be32(uint32_t v) { return be16(static_cast<uint16_t>(v >> 16)) + be16(static_cast<uint16_t>(v)); }

std::string build_font(const std::vector<std::pair<std::string, std::string>>& tables, uint32_t version) {
    // The offset table is the version, the table count, and searchRange, entrySelector and
    // rangeShift all left at zero.
    std::string out = be32(version) + be16(static_cast<uint16_t>(tables.size())) + be16(0) + be16(0) + be16(0);
    // Table data starts after the 12-byte header and one 16-byte directory entry per table. With
    // two tables the first one starts at 12 + 32 = 44.
    uint32_t offset = static_cast<uint32_t>(12 + 16 * tables.size());
    std::string data;
    for (const auto& [tag, bytes] : tables) {
        // Each entry is the tag cut to four characters, a zero checksum, the offset and the
        // unpadded length.
        out += tag.substr(0, 4) + be32(0) + be32(offset + static_cast<uint32_t>(data.size())) +
               be32(static_cast<uint32_t>(bytes.size()));
        data += bytes;
        while (data.size() % 4) data += '\0';
    }
    return out + data;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string dejavu_sans_with(const std::map<std::string, std::optional<std::string>>& replaced) {
    const std::string font = read_file(kDejaVuSansPath);
    const Util::TrueType::Bytes bytes(reinterpret_cast<const unsigned char*>(font.data()), font.size());
    const auto directory = Util::TrueType::Directory::read(bytes);
    std::vector<std::pair<std::string, std::string>> tables;
    for (const Util::TrueType::TableEntry& e : directory->entries) {
        const std::string tag(e.tag.data(), 4);
        const auto it = replaced.find(tag);
        // Tables are kept in the installed font's own order. A replacement given as nullopt drops
        // its table.
        if (it == replaced.end())
            tables.emplace_back(tag, font.substr(e.offset, e.length));
        else if (it->second)
            tables.emplace_back(tag, *it->second);
    }
    // Tags the font lacks are added at the end, in the map's sorted order.
    for (const auto& [tag, table] : replaced)
        if (table && std::none_of(tables.begin(), tables.end(), [&](const auto& t) { return t.first == tag; }))
            tables.emplace_back(tag, *table);
    return build_font(tables);
}

std::string name_table(const std::vector<std::tuple<uint16_t, uint16_t, std::string>>& records) {
    std::string strings, recs;
    for (const auto& [platform, id, text] : records) {
        std::string encoded;
        if (platform == 1) {
            encoded = text;
        } else {
            for (unsigned char c : text) encoded += be16(c);
        }
        // Each record is platform, encoding (1 for platform 3, else 0), language 0x409, nameID,
        // length and offset into the string area. For platforms other than 1, each ASCII byte is
        // widened to a 16-bit code unit.
        recs += be16(platform) + be16(platform == 3 ? 1 : 0) + be16(0x409) + be16(id) +
                be16(static_cast<uint16_t>(encoded.size())) + be16(static_cast<uint16_t>(strings.size()));
        strings += encoded;
    }
    // The header is format 0, the record count and the string offset. The string offset is 6 + 12
    // × count, because the strings follow the 6-byte header and the 12-byte records.
    return be16(0) + be16(static_cast<uint16_t>(records.size())) +
           be16(static_cast<uint16_t>(6 + 12 * records.size())) + recs + strings;
}

std::string os2_table(uint16_t weight, uint8_t selection) {
    std::string t(96, '\0');
    // usWeightClass is the big-endian value at offset 4 of the OS/2 table.
    t.replace(4, 2, be16(weight));
    // fsSelection is the 16-bit value at offset 62, so byte 63 is its low byte. The high byte
    // stays zero.
    t[63] = static_cast<char>(selection);
    return t;
}

std::string format4(std::vector<Segment> segs) {
    // Format 4 requires a final segment mapping 0xFFFF. Its delta of 1 sends 0xFFFF to glyph 0
    // modulo 65536.
    segs.push_back({0xFFFF, 0xFFFF, 1});
    uint16_t n = static_cast<uint16_t>(segs.size());
    // The header is format, length (patched below), language, segCountX2 and three search fields
    // left at zero. With one segment given, n is 2 and segCountX2 is 4.
    std::string t = be16(4) + be16(0) + be16(0) + be16(static_cast<uint16_t>(n * 2)) + be16(0) + be16(0) + be16(0);
    for (auto& s : segs) t += be16(s.end);
    t += be16(0);
    for (auto& s : segs) t += be16(s.start);
    for (auto& s : segs) t += be16(s.delta);
    // All idRangeOffset values are zero, so each segment maps through its delta alone.
    for (size_t i = 0; i < segs.size(); ++i) t += be16(0);
    // The length is only known once all arrays are appended, so it is written back into bytes 2 to
    // 3.
    t.replace(2, 2, be16(static_cast<uint16_t>(t.size())));
    return t;
}

std::string format12(const std::vector<std::tuple<uint32_t, uint32_t, uint32_t>>& groups, uint32_t claimed) {
    // The header is format 12, reserved, length 16 + 12 × groups, language and numGroups. A
    // nonzero claimed value lets a test put a count in the header that differs from the groups
    // actually written.
    std::string t = be16(12) + be16(0) + be32(static_cast<uint32_t>(16 + 12 * groups.size())) + be32(0) +
                    be32(claimed ? claimed : static_cast<uint32_t>(groups.size()));
    for (auto& [a, b, g] : groups) t += be32(a) + be32(b) + be32(g);
    return t;
}

}  // namespace PdfTest
