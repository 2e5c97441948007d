#include <pdf_engine/font_registry.hpp>

#include <pdf_engine/errors.hpp>

#include <util/truetype.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <span>
#include <system_error>

namespace PdfEngine {
namespace {

// An open font file with reads clamped to its size: a table directory that
// claims gigabytes never makes us allocate them.
class FontReader {
public:
    explicit FontReader(const std::string& path) : file_(std::fopen(path.c_str(), "rb")) {
        if (!file_) return;
        if (std::fseek(file_, 0, SEEK_END) == 0) {
            long end = std::ftell(file_);
            if (end > 0) size_ = static_cast<uint64_t>(end);
        }
    }
    ~FontReader() {
        if (file_) std::fclose(file_);
    }
    FontReader(const FontReader&) = delete;
    FontReader& operator=(const FontReader&) = delete;

    bool ok() const { return file_ != nullptr; }
    uint64_t size() const { return size_; }

    // Reads exactly n bytes at offset; false when they are not all there.
    bool read_at(uint64_t offset, uint64_t n, std::vector<unsigned char>& buf) {
        if (!file_ || offset > size_ || n > size_ - offset) return false;
        if (std::fseek(file_, static_cast<long>(offset), SEEK_SET) != 0) return false;
        buf.assign(static_cast<std::size_t>(n), 0);
        return n == 0 || std::fread(buf.data(), 1, buf.size(), file_) == buf.size();
    }

private:
    std::FILE* file_ = nullptr;
    uint64_t size_ = 0;
};

uint16_t u16(const std::vector<unsigned char>& b, std::size_t off) { return Util::TrueType::u16(b, off).value_or(0); }
uint32_t u32(const std::vector<unsigned char>& b, std::size_t off) { return Util::TrueType::u32(b, off).value_or(0); }

struct TableRef {
    uint32_t offset = 0;
    uint32_t length = 0;
};

// Reads the sfnt header and directory; fills the wanted tables. False for
// anything but a TrueType-outline font.
bool read_directory(FontReader& in, const char* const* tags, TableRef* refs, std::size_t count) {
    std::vector<unsigned char> head;
    if (!in.read_at(0, 12, head)) return false;
    if (!in.read_at(0, Util::TrueType::directory_size(u16(head, 4)), head)) return false;
    const auto directory = Util::TrueType::Directory::read(head);
    if (!directory || !directory->truetype_outlines()) return false;
    for (std::size_t t = 0; t < count; ++t)
        if (const Util::TrueType::TableEntry* e = directory->find(tags[t])) refs[t] = {e->offset, e->length};
    return true;
}

std::string decode_name(uint16_t platform, const unsigned char* p, std::size_t len) {
    if (platform == 1) return std::string(reinterpret_cast<const char*>(p), len);
    std::string out;
    for (std::size_t i = 0; i + 1 < len; i += 2) {
        unsigned unit = (unsigned(p[i]) << 8) | p[i + 1];
        // Each UTF-16 unit on its own, surrogates unpaired: the family only
        // has to compare equal to itself.
        if (unit < 0x80) {
            out += static_cast<char>(unit);
        } else if (unit < 0x800) {
            out += static_cast<char>(0xC0 | (unit >> 6));
            out += static_cast<char>(0x80 | (unit & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (unit >> 12));
            out += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (unit & 0x3F));
        }
    }
    return out;
}

int platform_rank(uint16_t platform) {
    switch (platform) {
        case 3:
            return 0;
        case 0:
            return 1;
        case 1:
            return 2;
        default:
            return 3;
    }
}

std::string ascii_lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

int cmap_rank(uint16_t platform, uint16_t encoding) {
    if (platform == 3 && encoding == 10) return 0;
    if (platform == 0) {
        switch (encoding) {
            case 4:
                return 1;
            case 6:
                return 2;
            case 3:
                return 4;
            case 2:
                return 5;
            case 1:
                return 6;
            case 0:
                return 7;
        }
    }
    if (platform == 3 && encoding == 1) return 3;
    if (platform == 1 && encoding == 0) return 8;
    return -1;
}

void add_range(std::vector<std::pair<uint32_t, uint32_t>>& ranges, uint32_t a, uint32_t b) {
    ranges.emplace_back(a, b);
}

void read_format0(const std::vector<unsigned char>& b, Coverage& cov) {
    for (uint32_t c = 0; c < 256; ++c)
        if (6 + c < b.size() && b[6 + c] != 0) add_range(cov.ranges, c, c);
}

// Code points tested one by one across a whole format-4 table. Real fonts
// stay far below it; a hostile table of thousands of overlapping segments
// that read their glyphs from the array would otherwise cost minutes.
constexpr uint32_t kFormat4Budget = 1u << 22;

void read_format4(const std::vector<unsigned char>& b, Coverage& cov) {
    uint32_t seg_x2 = u16(b, 6);
    if (seg_x2 < 2) return;
    uint32_t segs = seg_x2 / 2;
    uint32_t budget = kFormat4Budget;
    for (uint32_t i = 0; i < segs; ++i) {
        std::size_t end_pos = 14 + 2 * i;
        std::size_t start_pos = 16 + seg_x2 + 2 * i;
        std::size_t delta_pos = 16 + 2 * seg_x2 + 2 * i;
        std::size_t range_pos = 16 + 3 * seg_x2 + 2 * i;
        if (start_pos + 2 > b.size() || end_pos + 2 > b.size()) break;
        uint32_t end = u16(b, end_pos);
        uint32_t start = u16(b, start_pos);
        if (start == 0xFFFF) break;
        if (end < start) continue;
        uint16_t delta = u16(b, delta_pos);
        uint16_t range_offset = u16(b, range_pos);
        uint32_t last = std::min<uint32_t>(end, 0xFFFE);
        if (range_offset == 0) {
            // Glyph (c + delta) mod 65536: only one code point can map to 0.
            uint32_t hole = (0x10000u - delta) & 0xFFFF;
            if (hole < start || hole > last) {
                add_range(cov.ranges, start, last);
            } else {
                if (hole > start) add_range(cov.ranges, start, hole - 1);
                if (hole < last) add_range(cov.ranges, hole + 1, last);
            }
            continue;
        }
        // Glyphs read from the array: code points whose entry lies past the
        // buffer are not covered, so the loop stops there.
        std::size_t base = range_pos + range_offset;
        if (base + 2 > b.size()) continue;
        last = std::min<uint32_t>(last, start + static_cast<uint32_t>((b.size() - 2 - base) / 2));
        bool in_run = false;
        uint32_t run_start = 0;
        for (uint32_t c = start; c <= last; ++c) {
            if (budget-- == 0) return;
            bool covered = u16(b, base + 2 * (c - start)) != 0;
            if (covered && !in_run) {
                in_run = true;
                run_start = c;
            } else if (!covered && in_run) {
                in_run = false;
                add_range(cov.ranges, run_start, c - 1);
            }
        }
        if (in_run) add_range(cov.ranges, run_start, last);
    }
}

void read_format6(const std::vector<unsigned char>& b, Coverage& cov) {
    uint32_t first = u16(b, 6);
    uint32_t count = u16(b, 8);
    for (uint32_t j = 0; j < count && 10 + 2 * j + 2 <= b.size(); ++j)
        if (u16(b, 10 + 2 * j) != 0) add_range(cov.ranges, first + j, first + j);
}

void read_format12(const std::vector<unsigned char>& b, Coverage& cov) {
    uint64_t groups = u32(b, 12);
    // The group count is bounded by what the buffer can hold.
    uint64_t fit = b.size() >= 16 ? (b.size() - 16) / 12 : 0;
    groups = std::min(groups, fit);
    for (uint64_t k = 0; k < groups; ++k) {
        std::size_t at = static_cast<std::size_t>(16 + 12 * k);
        uint32_t first = u32(b, at), last = u32(b, at + 4), glyph = u32(b, at + 8);
        if (glyph != 0 && last >= first) add_range(cov.ranges, first, std::min<uint32_t>(last, 0x10FFFF));
    }
}

bool g_system_scanned = false;

// Whether font_damage reads every glyph record, or leaves them to the
// font's first use (shared_font_file): the system scan takes the second,
// since a run draws with a few of the system's fonts and then has their
// bytes in memory anyway.
enum class GlyphRecords { Read, AtFirstUse };

std::optional<std::string> font_damage(const std::string& path, GlyphRecords records);

}  // namespace

bool Coverage::contains(uint32_t cp) const {
    auto it = std::lower_bound(ranges.begin(), ranges.end(), cp,
                               [](const std::pair<uint32_t, uint32_t>& r, uint32_t c) { return r.second < c; });
    return it != ranges.end() && it->first <= cp;
}

uint32_t Coverage::count_in(uint32_t lo, uint32_t hi) const {
    uint32_t n = 0;
    auto it = std::lower_bound(ranges.begin(), ranges.end(), lo,
                               [](const std::pair<uint32_t, uint32_t>& r, uint32_t c) { return r.second < c; });
    for (; it != ranges.end() && it->first <= hi; ++it) n += std::min(it->second, hi) - std::max(it->first, lo) + 1;
    return n;
}

const std::shared_ptr<Coverage>& FontFile::ensure_coverage() {
    if (!coverage) {
        // Attached first: a failure below never leads to a second attempt.
        coverage = std::make_shared<Coverage>();
        *coverage = read_coverage(path);
    }
    return coverage;
}

bool FontFile::covers(uint32_t cp) { return ensure_coverage()->contains(cp); }

bool probe_font_file(const std::string& path, FontFile& record) {
    FontReader in(path);
    if (!in.ok()) return false;
    static const char* const tags[] = {"name", "OS/2"};
    TableRef refs[2];
    if (!read_directory(in, tags, refs, 2)) return false;

    std::string family, subfamily;
    if (refs[0].offset != 0) {
        std::vector<unsigned char> t;
        uint64_t room = in.size() > refs[0].offset ? in.size() - refs[0].offset : 0;
        uint64_t len = std::min<uint64_t>(refs[0].length, room);
        if (in.read_at(refs[0].offset, len, t) && t.size() >= 6) {
            uint16_t count = u16(t, 2);
            uint16_t string_offset = u16(t, 4);
            int family_rank = 4, sub_rank = 4;
            for (uint32_t i = 0; i < count && 6 + 12ull * i + 12 <= t.size(); ++i) {
                std::size_t r = 6 + 12 * i;
                uint16_t platform = u16(t, r), name_id = u16(t, r + 6);
                uint16_t length = u16(t, r + 8), offset = u16(t, r + 10);
                if (name_id != 1 && name_id != 2 && name_id != 16 && name_id != 17) continue;
                std::size_t start = std::size_t(string_offset) + offset;
                if (start + length > t.size()) continue;
                int rank = platform_rank(platform);
                bool typographic = name_id == 16 || name_id == 17;
                bool is_family = name_id == 1 || name_id == 16;
                int& best = is_family ? family_rank : sub_rank;
                std::string& target = is_family ? family : subfamily;
                if (typographic) {
                    if (rank < best) {
                        best = rank;
                        target = decode_name(platform, t.data() + start, length);
                    }
                } else if (best >= 3) {
                    best = 3;
                    target = decode_name(platform, t.data() + start, length);
                }
            }
        }
    }
    unsigned weight_class = 0, selection = 0;
    if (refs[1].offset != 0) {
        std::vector<unsigned char> t;
        if (in.read_at(refs[1].offset, 96, t)) {
            weight_class = u16(t, 4);
            selection = t[63];
        }
    }
    if (family.empty()) return false;
    record.path = path;
    record.family = ascii_lower(family);
    std::string sub = ascii_lower(subfamily);
    if (weight_class != 0)
        record.weight = static_cast<int32_t>(weight_class);
    else
        record.weight = ((selection & 0x20) || sub.find("bold") != std::string::npos) ? 700 : 400;
    record.italic =
        (selection & 0x01) || sub.find("italic") != std::string::npos || sub.find("oblique") != std::string::npos;
    return true;
}

namespace {

// The code point ranges of the best subtable the engine reads, as the
// subtable gives them: unsorted, overlapping. Enough to tell whether a font
// maps any character; sorting them cost the system scan more than reading.
Coverage mapped_ranges(FontReader& in) {
    Coverage cov;
    static const char* const tags[] = {"cmap"};
    TableRef ref;
    if (!read_directory(in, tags, &ref, 1) || ref.offset == 0) return cov;
    std::vector<unsigned char> head;
    if (!in.read_at(ref.offset, 4, head)) return cov;
    uint16_t count = u16(head, 2);
    int best_rank = 100;
    uint32_t best_offset = 0;
    // The encoding records in one read, as many as the file holds.
    std::vector<unsigned char> records;
    const uint64_t first = uint64_t(ref.offset) + 4;
    in.read_at(first, std::min<uint64_t>(8ull * count, in.size() - std::min(in.size(), first)), records);
    for (std::size_t at = 0; at + 8 <= records.size(); at += 8) {
        uint32_t sub = u32(records, at + 4);
        if (sub >= ref.length) continue;
        int rank = cmap_rank(u16(records, at), u16(records, at + 2));
        if (rank >= 0 && rank < best_rank) {
            best_rank = rank;
            best_offset = sub;
        }
    }
    if (best_rank == 100) return cov;
    uint64_t start = uint64_t(ref.offset) + best_offset;
    if (!in.read_at(start, 4, head)) return cov;
    uint16_t format = u16(head, 0);
    if (format != 0 && format != 4 && format != 6 && format != 12) return cov;
    // The subtable up to the end of the cmap, and never past the file.
    uint64_t len = std::min<uint64_t>(ref.length - best_offset, in.size() - std::min(in.size(), start));
    std::vector<unsigned char> b;
    if (!in.read_at(start, len, b)) return cov;
    switch (format) {
        case 0:
            read_format0(b, cov);
            break;
        case 4:
            read_format4(b, cov);
            break;
        case 6:
            read_format6(b, cov);
            break;
        case 12:
            read_format12(b, cov);
            break;
    }
    return cov;
}

Coverage coverage_of(FontReader& in) {
    Coverage cov = mapped_ranges(in);
    std::sort(cov.ranges.begin(), cov.ranges.end());
    // Overlapping and touching ranges are merged, so that the binary search
    // over the last code points of the ranges is sound.
    std::vector<std::pair<uint32_t, uint32_t>> merged;
    for (const auto& r : cov.ranges) {
        if (!merged.empty() && r.first <= merged.back().second + 1ull)
            merged.back().second = std::max(merged.back().second, r.second);
        else
            merged.push_back(r);
    }
    cov.ranges = std::move(merged);
    return cov;
}

}  // namespace

Coverage read_coverage(const std::string& path) {
    FontReader in(path);
    if (!in.ok()) return {};
    return coverage_of(in);
}

std::vector<FontFile>& registered_fonts() {
    static std::vector<FontFile> list;
    return list;
}

std::vector<FontFile>& system_fonts() {
    static std::vector<FontFile> list;
    return list;
}

namespace {
std::string& emoji_path_storage() {
    static std::string path;
    return path;
}
}  // namespace

const std::string& emoji_font_path() { return emoji_path_storage(); }

void scan_font_directory(const std::string& dir) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::exists(dir, ec) || ec) return;
    fs::recursive_directory_iterator it(dir, ec), end;
    if (ec) return;
    for (; it != end; it.increment(ec)) {
        if (ec) return;
        std::error_code fec;
        if (!it->is_regular_file(fec)) continue;
        std::string path = it->path().string();
        std::string lower = ascii_lower(path);
        if (lower.size() < 5 || lower.compare(lower.size() - 4, 4, ".ttf") != 0) continue;
        // A font that cannot draw is left out here as at registration: it
        // would stand in for its family's faces. Its glyph records are read
        // when it is first drawn with (shared_font_file), which a damaged one
        // then fails, and its family's other faces serve.
        FontFile record;
        if (probe_font_file(path, record) && !font_damage(path, GlyphRecords::AtFirstUse))
            system_fonts().push_back(std::move(record));
    }
}

void scan_system_fonts() {
    if (g_system_scanned) return;
    g_system_scanned = true;
    scan_font_directory("/usr/share/fonts");
    scan_font_directory("/usr/local/share/fonts");
    if (const char* home = std::getenv("HOME")) {
        scan_font_directory(std::string(home) + "/.local/share/fonts");
        scan_font_directory(std::string(home) + "/.fonts");
    }
    // Directory order differs between file systems; fallback choices that
    // tie are settled by this order, so the same fonts give the same PDF.
    std::stable_sort(system_fonts().begin(), system_fonts().end(),
                     [](const FontFile& a, const FontFile& b) { return a.path < b.path; });
}

namespace {

// The first table of the directory whose bytes run past the end of the file
// (its tag, or "directory" when the directory itself does), or none; leaves
// the directory, read in one read, in `head`. Such a font was read again at
// every render only to be left out of every PDF.
std::optional<std::string> table_past_end(FontReader& in, std::vector<unsigned char>& head) {
    if (!in.read_at(0, 12, head)) return "directory";
    const uint32_t count = u16(head, 4);
    in.read_at(0, std::min<uint64_t>(Util::TrueType::directory_size(count), in.size()), head);
    for (uint32_t i = 0; i < count; ++i) {
        const std::size_t record = Util::TrueType::directory_size(i);
        if (record + 16 > head.size()) return "directory";
        if (uint64_t(u32(head, record + 8)) + u32(head, record + 12) > in.size()) {
            std::string tag(head.begin() + record, head.begin() + record + 4);
            for (char& c : tag)
                if (c < 0x20 || c > 0x7e) c = '?';
            return tag;
        }
    }
    return std::nullopt;
}

// The bytes of a table (inside the file, as table_past_end has seen).
Util::TrueType::Bytes table_bytes(FontReader& in, const Util::TrueType::TableEntry& e,
                                  std::vector<unsigned char>& buf) {
    if (!in.read_at(e.offset, e.length, buf)) buf.clear();
    return buf;
}

// The first of the tables that registration and font loading read whose
// contents do not fit its directory length, or whose bytes past its contents
// take in where another table starts, or none. Unused bytes after the contents are
// harmless, however many: nothing reads them, and an embedded subset copies
// only the contents. A table whose length claims its neighbours' bytes,
// though (every table running to the end of the file), is damaged.
std::optional<std::string> table_of_wrong_size(FontReader& in, const Util::TrueType::Directory& directory) {
    std::vector<unsigned char> buf;
    for (const char* tag : {"head", "hhea", "maxp", "OS/2", "name", "cmap"}) {
        const Util::TrueType::TableEntry* e = directory.find(tag);
        if (!e || e->offset == 0) continue;
        const std::optional<uint64_t> size = Util::TrueType::content_size(tag, table_bytes(in, *e, buf));
        if (!size || e->length < *size) return tag;
        if (e->length == *size) continue;
        const uint64_t unused_from = e->offset + *size, end = uint64_t(e->offset) + e->length;
        for (const Util::TrueType::TableEntry& other : directory.entries)
            if (&other != e && other.length > 0 && unused_from <= other.offset && other.offset < end) return tag;
    }
    return std::nullopt;
}

// How a font finds its glyph records: the glyph count ("maxp") and the size
// of one "loca" offset (the format "head" names).
struct OutlineIndex {
    uint64_t count = 0;
    uint64_t unit = 2;
};

OutlineIndex outline_index(Util::TrueType::Bytes head, Util::TrueType::Bytes maxp) {
    return {Util::TrueType::u16(maxp, 4).value_or(0), Util::TrueType::u16(head, 50).value_or(0) != 0 ? 4u : 2u};
}

// What the record of one glyph in "glyf" holds, told from its header.
enum class GlyphRecord { Empty, Outline, Blank, Nonsense };

// A record: none (Empty); contours or components (Outline); a header of no
// contours, which draws nothing (Blank); or a header no glyph has
// (Nonsense): shorter than itself, a bounding box upside down, contour ends
// going back, instructions past the record, a component naming a glyph the
// font lacks. Offsets into the middle of other glyphs or into zeros read as
// one of the last two.
GlyphRecord glyph_record(Util::TrueType::Bytes record, uint64_t glyph_count) {
    using Util::TrueType::be16;
    if (record.empty()) return GlyphRecord::Empty;
    if (record.size() < 10) return GlyphRecord::Nonsense;
    const auto s16 = [&](std::size_t off) { return static_cast<int16_t>(be16(record.data() + off)); };
    const int contours = s16(0);
    if (s16(2) > s16(6) || s16(4) > s16(8)) return GlyphRecord::Nonsense;
    if (contours < 0) {
        // Composite: its first component's flags and glyph index.
        if (record.size() < 14) return GlyphRecord::Nonsense;
        return be16(record.data() + 12) < glyph_count ? GlyphRecord::Outline : GlyphRecord::Nonsense;
    }
    if (contours == 0) return GlyphRecord::Blank;
    // The contours' last points, ascending, then the instructions' length;
    // at least one flag byte follows the instructions.
    const std::size_t fields = 2 * std::size_t(contours) + 2;
    if (10 + fields > record.size()) return GlyphRecord::Nonsense;
    const unsigned char* ends = record.data() + 10;
    for (std::size_t i = 1; i < std::size_t(contours); ++i)
        if (be16(ends + 2 * i) < be16(ends + 2 * i - 2)) return GlyphRecord::Nonsense;
    if (10 + fields + be16(ends + fields - 2) + 1 > record.size()) return GlyphRecord::Nonsense;
    return GlyphRecord::Outline;
}

// Garbled offsets make nearly every record nonsense, and one in two of them
// leaves every other letter blank; more than one in this many refuses the
// font, a stray odd record or two is let pass.
constexpr uint64_t kNonsenseShare = 16;

// What keeps the glyph records of a font from drawing, or none: "loca" too
// short for its glyphs or its offsets going back (the format has them
// ascending) or past "glyf"; records whose headers no glyph has (garbled
// offsets land in the middle of other glyphs, every other one is enough to
// blank half the letters); or not a single contour (a glyph table of
// zeros). Every record is read, from the tables' bytes in memory. Such fonts
// load, and every word they were asked for came out blank or as scribbles;
// registered, they took the place of their family's real faces.
std::optional<std::string> glyph_records_damage(const OutlineIndex& index, Util::TrueType::Bytes loca,
                                                Util::TrueType::Bytes glyf) {
    const uint64_t count = index.count, unit = index.unit;
    if (loca.size() / unit < count + 1) return "its loca table is not the size its contents take";
    const auto offset = [&](uint64_t glyph) {
        const unsigned char* p = loca.data() + glyph * unit;
        return unit == 4 ? uint64_t(Util::TrueType::be32(p)) : 2ull * Util::TrueType::be16(p);
    };
    for (uint64_t g = 0; g < count; ++g)
        if (offset(g + 1) < offset(g)) return "its loca table holds offsets out of order";
    if (offset(count) > glyf.size()) return "its glyf table is not the size its contents take";
    uint64_t records = 0, outlines = 0, nonsense = 0;
    for (uint64_t g = 0; g < count; ++g) {
        const uint64_t at = offset(g);
        const GlyphRecord r = glyph_record(glyf.subspan(at, offset(g + 1) - at), count);
        if (r == GlyphRecord::Empty) continue;
        ++records;
        if (r == GlyphRecord::Outline) ++outlines;
        if (r == GlyphRecord::Nonsense) ++nonsense;
    }
    if (nonsense * kNonsenseShare > records) return "its glyf table holds records whose headers no glyph has";
    if (outlines == 0) return "its glyf table holds no outlines";
    return std::nullopt;
}

// What keeps a font from drawing text, or none: glyph outlines that its
// "loca" offsets cannot reach or that are not there at all, glyph records
// that draw nothing (when read), or no character map the engine reads. Such
// a font loads, yet every character it is asked for comes out blank, and as
// a registered face it stood in for its family's real ones.
std::optional<std::string> undrawable(FontReader& in, const Util::TrueType::Directory& directory,
                                      GlyphRecords records) {
    const auto damage = [](const char* tag, const char* what) { return std::string("its ") + tag + " table " + what; };
    const Util::TrueType::TableEntry *head = directory.find("head"), *maxp = directory.find("maxp"),
                                     *loca = directory.find("loca"), *glyf = directory.find("glyf");
    for (const auto& [tag, e] : {std::pair{"head", head}, {"maxp", maxp}, {"loca", loca}, {"glyf", glyf}})
        if (!e) return damage(tag, "is missing");
    // head and maxp hold their contents (table_of_wrong_size).
    std::vector<unsigned char> head_bytes, maxp_bytes, last;
    in.read_at(head->offset, 54, head_bytes);
    in.read_at(maxp->offset, 6, maxp_bytes);
    const OutlineIndex index = outline_index(head_bytes, maxp_bytes);
    const uint64_t count = index.count, unit = index.unit;
    // The offset after the last glyph is where the outlines end.
    if (loca->length < (count + 1) * unit || !in.read_at(uint64_t(loca->offset) + count * unit, unit, last))
        return damage("loca", "is not the size its contents take");
    const uint64_t end = unit == 4 ? u32(last, 0) : 2ull * u16(last, 0);
    if (count == 0 || glyf->length == 0 || end == 0) return damage("glyf", "holds no outlines");
    if (end > glyf->length) return damage("glyf", "is not the size its contents take");
    if (records == GlyphRecords::Read) {
        // One read for each table, however many glyphs: both lie inside the
        // file (table_past_end), so neither read allocates more than it holds.
        std::vector<unsigned char> offsets, outlines;
        if (!in.read_at(loca->offset, (count + 1) * unit, offsets) || !in.read_at(glyf->offset, end, outlines))
            return damage("glyf", "is not the size its contents take");
        if (auto records_damage = glyph_records_damage(index, offsets, outlines)) return records_damage;
    }
    if (!directory.find("cmap")) return damage("cmap", "is missing");
    if (mapped_ranges(in).ranges.empty()) return damage("cmap", "maps no characters");
    return std::nullopt;
}

std::optional<std::string> font_damage(const std::string& path, GlyphRecords records) {
    FontReader in(path);
    std::vector<unsigned char> head;
    if (const auto table = table_past_end(in, head)) return "its " + *table + " table runs past the end of the file";
    // The directory is whole (table_past_end).
    const auto directory = Util::TrueType::Directory::read(head);
    if (!directory) return "its directory table runs past the end of the file";
    if (const auto table = table_of_wrong_size(in, *directory))
        return "its " + *table + " table is not the size its contents take";
    return undrawable(in, *directory, records);
}

}  // namespace

std::optional<std::string> font_damage(const std::string& path) { return font_damage(path, GlyphRecords::Read); }

std::optional<std::string> glyph_records_damage(std::span<const unsigned char> font) {
    const auto directory = Util::TrueType::Directory::read(font);
    if (!directory) return "its directory table runs past the end of the file";
    return glyph_records_damage(outline_index(directory->table(font, "head"), directory->table(font, "maxp")),
                                directory->table(font, "loca"), directory->table(font, "glyf"));
}

int register_font(const char* path, char* err, int err_len) {
    clear_error(err, err_len);
    if (!path || !*path) {
        write_error(err, err_len, "empty font path");
        return 0;
    }
    FontFile record;
    if (!probe_font_file(path, record)) {
        write_error(err, err_len, "'%s' is not a usable TrueType font", path);
        return 0;
    }
    if (const auto damage = font_damage(path)) {
        write_error(err, err_len, "'%s' is not a usable TrueType font: %s", path, damage->c_str());
        return 0;
    }
    auto& list = registered_fonts();
    for (const FontFile& f : list)
        if (f.path == record.path) return 1;
    list.push_back(std::move(record));
    return 1;
}

int set_emoji_font(const char* path, char* err, int err_len) {
    if (!path || !*path) {
        emoji_path_storage().clear();
        return 1;
    }
    FontFile scratch;
    if (!probe_font_file(path, scratch)) {
        write_error(err, err_len, "'%s' is not a usable TrueType font", path);
        return 0;
    }
    emoji_path_storage() = path;
    return 1;
}

}  // namespace PdfEngine
