#pragma once
// Helpers for the engine tests: rendering through the C interface, running
// the PDF oracles, building small synthetic font files.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace PdfTest {

struct Rendered {
    int pages = -1;
    std::string pdf;
    std::string error;
    std::string headings;
};

struct RenderOptions {
    std::string css;
    std::string header, footer, color;
    std::string base;  // the base directory of relative paths; empty for none
    float width_mm = 210, height_mm = 297;
    float top = 72, right = 72, bottom = 72, left = 72, inner = -1;
    bool pageless = false, kdp = false, mirror = false;
};

Rendered render(const std::string& html, const RenderOptions& opts = {});

// A scratch directory removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

struct CommandResult {
    int status = -1;
    std::string output;  // standard output and standard error together
};
CommandResult run(const std::string& command);

void write_file(const std::string& path, const std::string& bytes);

// One page (from 1) of a PDF as pdftoppm draws it in grey.
struct GreyPage {
    int width = 0, height = 0;
    double pixels_per_point = 1;
    std::vector<unsigned char> pixels;  // row by row, 0 black
    // Dark pixels in one row of pixels.
    int dark_in_row(int y) const;
    // Whether a pixel darker than `level` (mid-grey by default) lies in the
    // rectangle, given in points from the page's top left corner.
    bool inked(double x0, double x1, double y0, double y1, int level = 128) const;
};
GreyPage grey_page(const std::string& pdf_bytes, int page, int dpi);

// Runs qpdf --check and pdftotext on the PDF; fails the test on any
// complaint. Returns the extracted text.
std::string check_pdf_and_extract(const std::string& pdf_bytes, const std::string& name);

std::string read_file(const std::string& path);

// An installed font, DejaVu Sans, with the tables named in `replaced` in
// place of its own (none drops the table; a tag it lacks is added at the
// end), the others as they are, in their order.
inline const std::string kDejaVuSansPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
std::string dejavu_sans_with(const std::map<std::string, std::optional<std::string>>& replaced);

// A TrueType file from (tag, table bytes) pairs.
std::string build_font(const std::vector<std::pair<std::string, std::string>>& tables, uint32_t version = 0x00010000);
std::string be16(uint16_t v);
std::string be32(uint32_t v);
// A name table with (platform, nameID, text) records; text is taken as
// UTF-16BE code units from ASCII for platforms 0 and 3.
std::string name_table(const std::vector<std::tuple<uint16_t, uint16_t, std::string>>& records);
std::string os2_table(uint16_t weight, uint8_t selection);

// cmap subtables: format 4 from (first, last, delta) segments (the closing
// 0xFFFF segment is added), format 12 from (first, last, glyph) groups with
// the group count claimed in its header (their number when 0).
struct Segment {
    uint16_t start, end, delta;
};
std::string format4(std::vector<Segment> segs);
std::string format12(const std::vector<std::tuple<uint32_t, uint32_t, uint32_t>>& groups, uint32_t claimed = 0);

}  // namespace PdfTest
