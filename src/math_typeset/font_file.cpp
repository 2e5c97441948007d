/*
 * Loads a font file into memory once per path and opens it with stb_truetype for metrics and glyph
 * lookup. It also parses the OpenType MATH table by hand. Reader wraps the file's bytes so that
 * any big-endian read past the end throws Damaged. read_math_table catches that and keeps whatever
 * was already read. load_font holds a mutex over a process-wide cache keyed by path, and it stores
 * null results too, so a path that failed is never opened again. The macro makes this translation
 * unit hold stb_truetype's implementation, which the program may compile only once.
 */
#define STB_TRUETYPE_IMPLEMENTATION
#include "math_typeset/font_file.hpp"

#include "util/truetype.hpp"

#include <cstdio>
#include <map>
#include <mutex>

namespace MathTypeset {
namespace {

// Big-endian reads that refuse to leave the file: a damaged table stops the
// reading of its part instead of reading beyond the data.
class Reader {
public:
    Reader(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}

    // An empty result from Util::TrueType::u16 becomes Damaged, which unwinds every reader up to
    // read_math_table.
    std::uint16_t u16(std::size_t at) const {
        const auto v = Util::TrueType::u16(bytes(), at);
        if (!v) throw Damaged();
        return *v;
    }
    Util::TrueType::Bytes bytes() const { return {data_, size_}; }
    // The same bits reinterpreted, so 0xFFFE reads as -2.
    std::int16_t s16(std::size_t at) const { return static_cast<std::int16_t>(u16(at)); }
    // Two 16-bit reads, so either half lying outside the data throws.
    std::uint32_t u32(std::size_t at) const { return static_cast<std::uint32_t>(u16(at)) << 16 | u16(at + 2); }

    struct Damaged {};

private:
    const unsigned char* data_;
    std::size_t size_;
};

// The offset of a table inside the file, 0 when it has none there.
std::size_t find_table(const Reader& r, const char* tag) {
    const auto directory = Util::TrueType::Directory::read(r.bytes());
    // The non-empty check comes first, so find is only dereferenced for a table that exists.
    // Offset 0 can stand for "absent" because the table directory occupies the start of the file.
    return directory && !directory->table(r.bytes(), tag).empty() ? directory->find(tag)->offset : 0;
}

// Coverage table: glyph -> coverage index.
std::vector<std::pair<std::uint16_t, std::uint16_t>> read_coverage(const Reader& r, std::size_t at) {
    std::vector<std::pair<std::uint16_t, std::uint16_t>> out;
    // Any format other than 1 or 2 gives an empty list, so no glyph is covered.
    std::uint16_t format = r.u16(at);
    if (format == 1) {
        std::uint16_t count = r.u16(at + 2);
        // Format 1 is a glyph array, and a glyph's coverage index is its position in it.
        for (std::uint16_t i = 0; i < count; ++i) out.emplace_back(r.u16(at + 4 + 2u * i), i);
    } else if (format == 2) {
        std::uint16_t ranges = r.u16(at + 2);
        for (std::uint16_t i = 0; i < ranges; ++i) {
            std::size_t rec = at + 4 + 6u * i;
            std::uint16_t first = r.u16(rec), last = r.u16(rec + 2), index = r.u16(rec + 4);
            // The range's indices must fit in 16 bits. For example, an index of 0xFFF0 with a
            // range of 0x20 glyphs throws.
            if (last < first || last - first > 0xFFFF - index) throw Reader::Damaged();
            // An unsigned counter cannot wrap when last is 0xFFFF, which a 16-bit counter would.
            for (unsigned g = first; g <= last; ++g)
                out.emplace_back(static_cast<std::uint16_t>(g), static_cast<std::uint16_t>(index + (g - first)));
        }
    }
    return out;
}

// A coverage table with one MathValueRecord per covered glyph.
void read_values(const Reader& r, std::size_t table, std::unordered_map<std::uint16_t, int>& out) {
    // The coverage offset is at +0 and the count at +2. Then come 4-byte records (value, device
    // table offset) from +4, and only the value is read. Coverage indices at or above count are
    // skipped.
    auto coverage = read_coverage(r, table + r.u16(table));
    std::uint16_t count = r.u16(table + 2);
    for (auto [glyph, index] : coverage)
        if (index < count) out[glyph] = r.s16(table + 4 + 4u * index);
}

void read_constants(const Reader& r, std::size_t at, MathTable& m) {
    // The first two constants are signed percentages and the next two are unsigned minimum
    // heights.
    m.constants[0] = r.s16(at);
    m.constants[1] = r.s16(at + 2);
    m.constants[2] = r.u16(at + 4);
    m.constants[3] = r.u16(at + 6);
    // Then one value record (value, device table offset) per constant up to
    // the last, which is a plain percentage.
    const int records = static_cast<int>(Constant::RadicalDegreeBottomRaisePercent) - 4;
    for (int i = 0; i < records; ++i) m.constants[4 + i] = r.s16(at + 8 + 4u * i);
    m.constants[static_cast<int>(Constant::RadicalDegreeBottomRaisePercent)] = r.s16(at + 8 + 4u * records);
}

GlyphConstruction read_construction(const Reader& r, std::size_t at) {
    GlyphConstruction c;
    // The assembly offset is 0 when there is none. It is followed by the variant count, then
    // 4-byte variant records (glyph, advance).
    std::uint16_t assembly = r.u16(at);
    std::uint16_t variants = r.u16(at + 2);
    for (std::uint16_t i = 0; i < variants; ++i)
        c.variants.emplace_back(r.u16(at + 4 + 4u * i), r.u16(at + 6 + 4u * i));
    if (assembly) {
        std::size_t a = at + assembly;
        // The first 4 bytes of the assembly (its italic correction record) are skipped. The part
        // count sits at +4, and 10-byte part records start at +6.
        std::uint16_t parts = r.u16(a + 4);
        for (std::uint16_t i = 0; i < parts; ++i) {
            std::size_t p = a + 6 + 10u * i;
            GlyphPart part;
            part.glyph = r.u16(p);
            part.start_connector = r.u16(p + 2);
            part.end_connector = r.u16(p + 4);
            part.full_advance = r.u16(p + 6);
            // Only bit 0 of the part flags is used, and it marks an extender.
            part.extender = r.u16(p + 8) & 1;
            c.parts.push_back(part);
        }
    }
    return c;
}

void read_variants(const Reader& r, std::size_t at, MathTable& m) {
    // Field order: overlap, vertical and horizontal coverage offsets, vertical and horizontal
    // counts, then the vertical construction offsets from +10.
    m.min_connector_overlap = r.u16(at);
    std::uint16_t vert_cov = r.u16(at + 2), horiz_cov = r.u16(at + 4);
    std::uint16_t vert_count = r.u16(at + 6), horiz_count = r.u16(at + 8);
    auto read = [&](std::uint16_t cov, std::uint16_t count, std::size_t first,
                    std::unordered_map<std::uint16_t, GlyphConstruction>& out) {
        // A zero coverage offset means the font grows no glyph in this direction.
        if (!cov) return;
        for (auto [glyph, index] : read_coverage(r, at + cov)) {
            if (index >= count) continue;
            std::uint16_t offset = r.u16(first + 2u * index);
            // An offset of 0 leaves the glyph without a construction.
            if (offset) out[glyph] = read_construction(r, at + offset);
        }
    };
    read(vert_cov, vert_count, at + 10, m.vertical);
    // The horizontal offsets follow the vertical ones, which is why vert_count entries are
    // skipped.
    read(horiz_cov, horiz_count, at + 10 + 2u * vert_count, m.horizontal);
}

std::mutex cache_mutex;
// Entries are never removed, and a null value records a path that failed.
std::map<std::string, std::shared_ptr<const LoadedFont>>& cache() {
    static std::map<std::string, std::shared_ptr<const LoadedFont>> fonts;
    return fonts;
}

// Font files larger than this are not math fonts worth reading.
constexpr long MAX_FONT_BYTES = 64L * 1024 * 1024;

std::shared_ptr<const LoadedFont> read_font(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return nullptr;
    // Closes the file on every return path below.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(f, &std::fclose);
    if (std::fseek(f, 0, SEEK_END) != 0) return nullptr;
    long length = std::ftell(f);
    // ftell gives -1 on failure, which the length < 1 test rejects.
    if (length < 1 || length > MAX_FONT_BYTES || std::fseek(f, 0, SEEK_SET) != 0) return nullptr;
    auto font = std::make_shared<LoadedFont>();
    font->data.resize(static_cast<std::size_t>(length));
    if (std::fread(font->data.data(), 1, font->data.size(), f) != font->data.size()) return nullptr;
    // stb_truetype keeps a pointer into font->data, so that buffer must not be resized after this
    // point.
    if (length < 12 || !stbtt_InitFont(&font->info, font->data.data(), 0)) return nullptr;
    font->scale = stbtt_ScaleForMappingEmToPixels(&font->info, 1.0f);
    if (!(font->scale > 0)) return nullptr;
    int gap = 0;
    stbtt_GetFontVMetrics(&font->info, &font->ascent, &font->descent, &gap);
    // The scale is one em over the units per em, so rounding its inverse recovers the units. For
    // example, a scale of 0.0005 gives 2000.
    font->units_per_em = static_cast<int>(1.0f / font->scale + 0.5f);
    font->math = read_math_table(font->data.data(), font->data.size());
    return font;
}

}  // namespace

int LoadedFont::glyph(char32_t cp) const { return stbtt_FindGlyphIndex(&info, static_cast<int>(cp)); }

int LoadedFont::advance(int g) const {
    int adv = 0, lsb = 0;
    stbtt_GetGlyphHMetrics(&info, g, &adv, &lsb);
    return adv;
}

GlyphBox LoadedFont::box(int g) const {
    GlyphBox b;
    // Glyphs without an outline, such as a space, get an all-zero box.
    if (!stbtt_GetGlyphBox(&info, g, &b.x0, &b.y0, &b.x1, &b.y1)) return GlyphBox{};
    return b;
}

MathTable read_math_table(const unsigned char* data, std::size_t size) {
    MathTable m;
    Reader r(data, size);
    try {
        std::size_t at = find_table(r, "MATH");
        if (!at) return m;
        // The constants, glyph info and variants offsets follow the 4-byte version and are
        // relative to the table start.
        std::uint16_t constants = r.u16(at + 4), info = r.u16(at + 6), variants = r.u16(at + 8);
        // Without constants, present stays false.
        if (!constants) return m;
        read_constants(r, at + constants, m);
        // present is set once the constants are read. Damage found later in glyph info or variants
        // leaves it true, with those maps only partly filled.
        m.present = true;
        if (info) {
            std::size_t gi = at + info;
            // MathGlyphInfo starts with the italic corrections offset, followed by the top accent
            // offset.
            if (std::uint16_t italics = r.u16(gi)) read_values(r, gi + italics, m.italic_correction);
            if (std::uint16_t accents = r.u16(gi + 2)) read_values(r, gi + accents, m.top_accent);
        }
        if (variants) read_variants(r, at + variants, m);
    } catch (const Reader::Damaged&) {
        // The parts read so far stay; the constants decide whether the
        // table is usable at all.
    }
    return m;
}

std::shared_ptr<const LoadedFont> load_font(const std::string& path) {
    // The lock is held across the whole file read, so concurrent loads of one path read it once.
    // Loads of other paths wait meanwhile.
    std::lock_guard<std::mutex> lock(cache_mutex);
    auto it = cache().find(path);
    if (it != cache().end()) return it->second;
    std::shared_ptr<const LoadedFont> font;
    try {
        font = read_font(path);
    } catch (const std::bad_alloc&) {
        font = nullptr;
    }
    cache().emplace(path, font);
    return font;
}

}  // namespace MathTypeset
