/*
 * Holds the storage behind the image kinds: byte buffers with a rectangle and stride, paletted
 * images, planar Y'CbCr with optional alpha, and whole-image conversion to 8-bit RGBA. Every
 * allocation is sized in 64-bit arithmetic and refused at 2^31 bytes before memory is touched.
 * Pixel access checks both the rectangle and the buffer's length, and throws IndexError instead of
 * reading outside. The conversions first compare the bytes an image already holds, plus the bytes
 * they will add, against the default decompression limit.
 */
#include <rastra/image.hpp>

#include <algorithm>
#include <cstring>

#include <sys/mman.h>

#include <rastra/checked.hpp>
#include <rastra/decompression_guard.hpp>

namespace Rastra {

namespace {

// Buffers must stay below 2^31 bytes, so 65536 x 8192 RGBA (exactly 2^31) is refused, while one
// row fewer fits.
constexpr int64_t kMaxBufferBytes = int64_t(1) << 31;

// Width and height of r, refusing negative sizes before anything is
// allocated.
std::pair<int32_t, int32_t> checked_size(const Rectangle& r) {
    int32_t w = r.width(), h = r.height();
    if (w < 0 || h < 0) {
        throw DimensionError("Invalid image dimensions: " + std::to_string(w) + "x" + std::to_string(h));
    }
    return {w, h};
}

void check_buffer_size(int64_t size) {
    if (size < 0 || size >= kMaxBufferBytes) {
        throw MemoryError("Memory allocation would exceed safe limits: " + std::to_string(size) + " bytes requested");
    }
}

}  // namespace

// Clearing first makes resize zero every byte. Reserving before resize keeps the advised address
// range inside the one allocation that resize then fills.
void allocate_zeroed(std::vector<uint8_t>& buf, size_t size) {
    buf.clear();
    buf.reserve(size);
    // First-touch page faults dominate the cost of a large zeroed buffer
    // (several times the decoding itself on some virtual machines); huge pages
    // cut their number by 512. Only a hint: failure changes nothing.
    constexpr uintptr_t kHuge = uintptr_t(1) << 21;
    if (size >= 4 * kHuge) {
        // Only whole 2 MiB pages inside the buffer are advised, because begin rounds up and end
        // rounds down. An 8 MiB buffer starting 1 MiB into a page therefore gets three huge pages.
        uintptr_t begin = (reinterpret_cast<uintptr_t>(buf.data()) + kHuge - 1) & ~(kHuge - 1);
        uintptr_t end = (reinterpret_cast<uintptr_t>(buf.data()) + size) & ~(kHuge - 1);
        if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
    buf.resize(size);
}

std::string Image::name_of(Kind k) {
    switch (k) {
        case Kind::RGBA:
            return "RGBA";
        case Kind::NRGBA:
            return "NRGBA";
        case Kind::RGBA64:
            return "RGBA64";
        case Kind::NRGBA64:
            return "NRGBA64";
        case Kind::Gray:
            return "Gray";
        case Kind::Gray16:
            return "Gray16";
        case Kind::Alpha:
            return "Alpha";
        case Kind::Alpha16:
            return "Alpha16";
        case Kind::CMYK:
            return "CMYK";
        case Kind::Paletted:
            return "Paletted";
        case Kind::YCbCr:
            return "YCbCr";
        case Kind::NYCbCrA:
            return "NYCbCrA";
        case Kind::Uniform:
            return "Uniform";
        case Kind::Clipped:
            return "ClippedImage";
    }
    // Reached only for a value outside the listed kinds.
    return "Image";
}

PixelBuffer::PixelBuffer(Rectangle r, int bpp, bool check_stride) : rect(r), bpp_(bpp) {
    auto [w, h] = checked_size(r);
    // The whole buffer is checked first. check_stride adds the rule that one row's byte length
    // fits the 32-bit stride, and Paletted skips that rule.
    int64_t size = int64_t(w) * bpp * h;
    check_buffer_size(size);
    int64_t row = int64_t(w) * bpp;
    if (check_stride && row > INT32_MAX) {
        throw MemoryError("Integer overflow in multiplication: " + std::to_string(w) + " * " + std::to_string(bpp));
    }
    allocate_zeroed(pix, static_cast<size_t>(size));
    stride = static_cast<int32_t>(row);
}

size_t PixelBuffer::offset(int32_t x, int32_t y) const {
    // Example: with the rectangle starting at (10,20), stride 40 and bpp 4, the point (12,21)
    // gives 1*40 + 2*4 = 48. The pixel's bpp bytes must then lie inside pix.
    int32_t off = Checked::add(Checked::mul(Checked::sub(y, rect.min.y), stride),
                               Checked::mul(Checked::sub(x, rect.min.x), int32_t(bpp_)));
    if (off < 0 || size_t(off) + size_t(bpp_) > pix.size()) throw IndexError();
    return size_t(off);
}

const uint8_t* PixelBuffer::row(int32_t y) const {
    if (y < rect.min.y || y >= rect.max.y) throw IndexError();
    // The full row of width*bpp bytes must fit in pix, so callers can index every pixel of the
    // returned row.
    int64_t off = int64_t(y - int64_t(rect.min.y)) * stride;
    int64_t len = int64_t(std::max(0, rect.width())) * bpp_;
    if (off < 0 || off + len > int64_t(pix.size())) throw IndexError();
    return pix.data() + off;
}

// Shares the const version's checks instead of repeating them.
uint8_t* PixelBuffer::row(int32_t y) { return const_cast<uint8_t*>(static_cast<const PixelBuffer*>(this)->row(y)); }

namespace {

// Whether every pixel's alpha bytes (at `alpha_at` within a pixel of
// `bpp` bytes, `alpha_len` bytes long) are 0xFF.
bool alpha_bytes_opaque(const PixelBuffer& img, int bpp, int alpha_at, int alpha_len) {
    if (img.rect.empty()) return true;
    for (int32_t y = img.rect.min.y; y < img.rect.max.y; ++y) {
        const uint8_t* p = img.row(y);
        int64_t n = int64_t(img.rect.width()) * bpp;
        // Steps one pixel at a time from the alpha offset, for example bytes 6 and 7 of each
        // 8-byte RGBA64 pixel.
        for (int64_t i = alpha_at; i < n; i += bpp) {
            for (int k = 0; k < alpha_len; ++k) {
                if (p[i + k] != 0xFF) return false;
            }
        }
    }
    return true;
}

}  // namespace

bool RGBA::is_opaque() const { return alpha_bytes_opaque(*this, 4, 3, 1); }
bool NRGBA::is_opaque() const { return alpha_bytes_opaque(*this, 4, 3, 1); }
bool RGBA64::is_opaque() const { return alpha_bytes_opaque(*this, 8, 6, 2); }
bool NRGBA64::is_opaque() const { return alpha_bytes_opaque(*this, 8, 6, 2); }
bool Alpha::is_opaque() const { return alpha_bytes_opaque(*this, 1, 0, 1); }
bool Alpha16::is_opaque() const { return alpha_bytes_opaque(*this, 2, 0, 2); }

// ---- Paletted --------------------------------------------------------------

Paletted::Paletted(int32_t x0, int32_t y0, int32_t x1, int32_t y1, Color::PalettePtr p)
    : Paletted(Rectangle(x0, y0, x1, y1), std::move(p)) {}

// A null palette becomes an empty one, so a freshly built image always has a palette. Rows are one
// byte per pixel, and the stride check is skipped.
Paletted::Paletted(Rectangle r, Color::PalettePtr p)
    : PixelBuffer(r, 1, false), palette(p ? std::move(p) : std::make_shared<Color::Palette>()) {}

Color::Color Paletted::at(int32_t x, int32_t y) const {
    // With no colours there is nothing to look up, so Gray16 zero comes back. Points outside the
    // rectangle read as palette entry 0, and an index past the palette's end throws IndexError.
    if (!palette || palette->empty()) return Color::Gray16{0};
    if (!rect.contains(x, y)) return (*palette)[0];
    uint8_t i = pix[offset(x, y)];
    if (i >= palette->size()) throw IndexError();
    return (*palette)[i];
}

std::unique_ptr<Image> Paletted::clone() const {
    auto copy = std::make_unique<Paletted>(*this);
    // The copied shared palette pointer is replaced by a fresh copy, so changing the clone's
    // colours leaves this image's palette alone.
    copy->palette = std::make_shared<Color::Palette>(palette ? *palette : Color::Palette{});
    return copy;
}

uint8_t Paletted::color_index_at(int32_t x, int32_t y) const {
    // Outside the rectangle, reads give 0 and writes are ignored, matching at().
    if (!rect.contains(x, y)) return 0;
    return pix[offset(x, y)];
}

void Paletted::set_color_index(int32_t x, int32_t y, uint8_t index) {
    if (!rect.contains(x, y)) return;
    pix[offset(x, y)] = index;
}

// ---- Planar Y'CbCr ------------------------------------------------------------

namespace {

// Floor division for the chroma coordinates of negative positions, so that
// planes are sized like the offsets below (which truncate toward zero, as
// the sampling positions of planar images are defined).
int64_t div_up(int64_t a, int64_t d) { return a >= 0 ? (a + d - 1) / d : -((-a) / d); }

}  // namespace

void YCbCr::allocate(Rectangle r, YCbCrSubSampleRatio ratio, int64_t extra_planes) {
    auto [w, h] = checked_size(r);
    int64_t cw = w, ch = h;
    // Chroma extents cover every chroma sample a luma point maps to. For x from -3 to 5 at 4:2:2,
    // div_up(5,2) = 3 and -3/2 = -1, so cw = 4, and c_offset maps x = -3..4 to columns 0..3.
    auto half_w = [&] { return div_up(r.max.x, 2) - r.min.x / 2; };
    auto quarter_w = [&] { return div_up(r.max.x, 4) - r.min.x / 4; };
    auto half_h = [&] { return div_up(r.max.y, 2) - r.min.y / 2; };
    switch (ratio) {
        case YCbCrSubSampleRatio::Ratio422:
            cw = half_w();
            break;
        case YCbCrSubSampleRatio::Ratio420:
            cw = half_w();
            ch = half_h();
            break;
        case YCbCrSubSampleRatio::Ratio440:
            ch = half_h();
            break;
        case YCbCrSubSampleRatio::Ratio411:
            cw = quarter_w();
            break;
        case YCbCrSubSampleRatio::Ratio410:
            cw = quarter_w();
            ch = half_h();
            break;
        default:
            break;
    }
    // An empty image gets empty chroma planes even where the half-width formula would give a
    // column.
    if (w == 0 || h == 0) cw = ch = 0;
    cw = std::max<int64_t>(cw, 0);
    ch = std::max<int64_t>(ch, 0);
    int64_t luma = int64_t(w) * h;
    // extra_planes adds luma-sized planes (the alpha plane of NYCbCrA) to the budget. For example,
    // 4:2:0 over 5x3 gives 15 luma bytes plus 2 * 3 * 2 chroma bytes = 27. Nothing is assigned
    // until this check passes, so a refusal leaves the object as it was.
    int64_t total = luma * (1 + extra_planes) + 2 * cw * ch;
    check_buffer_size(total);
    rect = r;
    subsample_ratio = ratio;
    y_stride = w;
    c_stride = int32_t(cw);
    y.assign(size_t(luma), 0);
    cb.assign(size_t(cw * ch), 0);
    cr.assign(size_t(cw * ch), 0);
}

YCbCr::YCbCr(Rectangle r, YCbCrSubSampleRatio ratio) { allocate(r, ratio, 0); }

int64_t YCbCr::y_offset(int32_t x, int32_t yy) const {
    return (int64_t(yy) - rect.min.y) * y_stride + (int64_t(x) - rect.min.x);
}

// Each ratio divides x, y or both by its sampling factor, truncating toward zero for the point and
// the rectangle's minimum alike.
int64_t YCbCr::c_offset(int32_t x, int32_t yy) const {
    int64_t mx = rect.min.x, my = rect.min.y;
    switch (subsample_ratio) {
        case YCbCrSubSampleRatio::Ratio422:
            return (yy - my) * c_stride + (x / 2 - mx / 2);
        case YCbCrSubSampleRatio::Ratio420:
            return (yy / 2 - my / 2) * c_stride + (x / 2 - mx / 2);
        case YCbCrSubSampleRatio::Ratio440:
            return (yy / 2 - my / 2) * c_stride + (x - mx);
        case YCbCrSubSampleRatio::Ratio411:
            return (yy - my) * c_stride + (x / 4 - mx / 4);
        case YCbCrSubSampleRatio::Ratio410:
            return (yy / 2 - my / 2) * c_stride + (x / 4 - mx / 4);
        default:
            return (yy - my) * c_stride + (x - mx);
    }
}

namespace {
uint8_t plane_at(const std::vector<uint8_t>& plane, int64_t i) {
    // Indices beyond 32 bits throw OverflowError; others outside the plane throw IndexError.
    if (i > INT32_MAX || i < INT32_MIN) throw OverflowError();
    if (i < 0 || size_t(i) >= plane.size()) throw IndexError();
    return plane[size_t(i)];
}
}  // namespace

Color::YCbCr YCbCr::pixel(int32_t x, int32_t yy) const {
    // Points outside the rectangle give a default colour rather than throwing.
    if (!rect.contains(x, yy)) return {};
    int64_t yi = y_offset(x, yy), ci = c_offset(x, yy);
    return {plane_at(y, yi), plane_at(cb, ci), plane_at(cr, ci)};
}

NYCbCrA::NYCbCrA(Rectangle r, YCbCrSubSampleRatio ratio) {
    allocate(r, ratio, 1);
    // The alpha plane mirrors the luma plane's size and stride.
    a_stride = y_stride;
    a.assign(y.size(), 0);
}

Color::NYCbCrA NYCbCrA::pixel(int32_t x, int32_t yy) const {
    if (!rect.contains(x, yy)) return {};
    int64_t yi = y_offset(x, yy), ci = c_offset(x, yy);
    int64_t ai = (int64_t(yy) - rect.min.y) * a_stride + (int64_t(x) - rect.min.x);
    uint8_t Y = plane_at(y, yi), Cb = plane_at(cb, ci), Cr = plane_at(cr, ci);
    return {Y, Cb, Cr, plane_at(a, ai)};
}

bool NYCbCrA::is_opaque() const {
    if (rect.empty()) return true;
    // Scans only the width of each row, using a_stride to find where the row starts.
    for (int64_t row = 0; row < rect.height(); ++row) {
        for (int64_t x = 0; x < rect.width(); ++x) {
            if (plane_at(a, row * a_stride + x) != 0xFF) return false;
        }
    }
    return true;
}

// ---- Whole-image conversion ------------------------------------------------

int64_t held_bytes(const Image& img) {
    // NYCbCrA is tested before YCbCr so that its alpha plane is counted. Images without stored
    // planes are estimated at 4 bytes per point, using checked multiplication.
    if (const auto* p = dynamic_cast<const PixelBuffer*>(&img)) return int64_t(p->pix.size());
    if (const auto* a = dynamic_cast<const NYCbCrA*>(&img))
        return int64_t(a->y.size() + a->cb.size() + a->cr.size() + a->a.size());
    if (const auto* y = dynamic_cast<const YCbCr*>(&img)) return int64_t(y->y.size() + y->cb.size() + y->cr.size());
    Rectangle r = img.bounds();
    if (r.empty()) return 0;
    return Checked::mul(Checked::mul(int64_t(r.width()), int64_t(r.height())), int64_t(4));
}

void check_operation_memory(const Image& img, int64_t extra, const std::string& what) {
    // Uses the default limit, not any guard configuration a decoder ran with. For example,
    // converting a 1000x1000 RGBA image to RGBA needs 4,000,000 held bytes plus 4,000,000 new
    // bytes.
    const int64_t limit = DecompressionGuard::default_config().max_decompressed_bytes;
    const int64_t total = Checked::add(held_bytes(img), extra);
    if (total > limit) {
        throw MemoryError("Memory limit exceeded in " + what + ": " + std::to_string(total) +
                          " bytes needed exceeds limit of " + std::to_string(limit) + " bytes");
    }
}

namespace {
int64_t rgba8_bytes(const Rectangle& r) {
    if (r.empty()) return 0;
    return Checked::mul(Checked::mul(int64_t(r.width()), int64_t(r.height())), int64_t(4));
}
}  // namespace

RGBA to_rgba_image(const Image& img) {
    Rectangle r = img.bounds();
    check_operation_memory(img, rgba8_bytes(r), "RGBA conversion");
    RGBA out(r);
    // An RGBA source with a matching layout is copied byte for byte. Other images go through their
    // 16-bit colour, keeping its top byte.
    if (const auto* src = dynamic_cast<const RGBA*>(&img);
        src && src->stride == out.stride && src->pix.size() == out.pix.size()) {
        out.pix = src->pix;
        return out;
    }
    for (int32_t y = r.min.y; y < r.max.y; ++y) {
        uint8_t* row = out.row(y);
        for (int32_t x = r.min.x; x < r.max.x; ++x, row += 4) {
            Color::RGBA16 c = img.at(x, y).rgba();
            row[0] = uint8_t(c.r >> 8);
            row[1] = uint8_t(c.g >> 8);
            row[2] = uint8_t(c.b >> 8);
            row[3] = uint8_t(c.a >> 8);
        }
    }
    return out;
}

namespace {

// Straight 8-bit RGBA of one premultiplied pixel, as the colour model
// converts it: opaque and clear pixels directly, the others through their
// 16-bit values.
inline void unpremultiply(const uint8_t* p, uint8_t* out) {
    const uint32_t a = p[3];
    if (a == 255) {
        std::memcpy(out, p, 4);
        return;
    }
    if (a == 0) {
        std::memset(out, 0, 4);
        return;
    }
    const uint64_t a16 = a * 257u;
    for (int i = 0; i < 3; ++i) {
        // Example: premultiplied red 64 at alpha 128 gives 64*257*65535/32896 = 32767, whose top
        // byte is 127. The clamp keeps a channel above its alpha from passing 65535.
        const uint64_t s = uint64_t(p[i]) * 257u * 65535u / a16;
        out[i] = uint8_t(std::min<uint64_t>(s, 65535) >> 8);
    }
    out[3] = uint8_t(a);
}

// Row y of `img` (inside its bounds) as straight 8-bit RGBA: the pixel
// kinds decoders make go straight from their bytes, the others through the
// colour model pixel by pixel.
void nrgba8_row(const Image& img, int32_t y, uint8_t* out) {
    const Rectangle r = img.bounds();
    const size_t width = size_t(r.width());
    switch (img.kind()) {
        case Image::Kind::NRGBA:
            std::memcpy(out, static_cast<const PixelBuffer&>(img).row(y), width * 4);
            return;
        case Image::Kind::RGBA: {
            const uint8_t* p = static_cast<const PixelBuffer&>(img).row(y);
            for (size_t x = 0; x < width; ++x) unpremultiply(p + 4 * x, out + 4 * x);
            return;
        }
        case Image::Kind::Gray: {
            const uint8_t* p = static_cast<const PixelBuffer&>(img).row(y);
            for (size_t x = 0; x < width; ++x) {
                out[4 * x] = out[4 * x + 1] = out[4 * x + 2] = p[x];
                out[4 * x + 3] = 255;
            }
            return;
        }
        case Image::Kind::NRGBA64: {
            // Big-endian samples: the high byte comes first.
            const uint8_t* p = static_cast<const PixelBuffer&>(img).row(y);
            // Takes every second byte, which is the high byte of each of the four 16-bit channels.
            for (size_t i = 0; i < width * 4; ++i) out[i] = p[2 * i];
            return;
        }
        default:
            break;
    }
    for (int32_t x = r.min.x; x < r.max.x; ++x, out += 4) {
        Color::NRGBA n = Color::to_nrgba(img.at(x, y));
        out[0] = n.r;
        out[1] = n.g;
        out[2] = n.b;
        out[3] = n.a;
    }
}

}  // namespace

void write_nrgba8_rows(const Image& img, const std::function<void(std::span<const uint8_t>)>& sink) {
    const Rectangle r = img.bounds();
    if (r.empty()) return;
    const size_t row_bytes = size_t(r.width()) * 4;
    // Whole rows of about a megabyte at a time.
    const size_t rows = std::max<size_t>(1, (size_t(1) << 20) / row_bytes);
    std::vector<uint8_t> chunk(rows * row_bytes);
    for (int32_t y = r.min.y; y < r.max.y;) {
        const int32_t end = int32_t(std::min<int64_t>(int64_t(y) + int64_t(rows), r.max.y));
        uint8_t* out = chunk.data();
        for (; y < end; ++y, out += row_bytes) nrgba8_row(img, y, out);
        // The span points into the reused chunk, whose bytes the next chunk overwrites. The last
        // chunk may hold fewer rows.
        sink(std::span<const uint8_t>(chunk.data(), size_t(out - chunk.data())));
    }
}

std::vector<uint8_t> to_nrgba8_bytes(const Image& img) {
    Rectangle r = img.bounds();
    // An empty image returns before the memory checks. Otherwise both the operation limit and the
    // 2^31-byte buffer limit apply.
    if (r.empty()) return {};
    check_operation_memory(img, rgba8_bytes(r), "NRGBA conversion");
    int64_t size = int64_t(r.width()) * r.height() * 4;
    check_buffer_size(size);
    std::vector<uint8_t> out(static_cast<size_t>(size));
    const size_t row_bytes = size_t(r.width()) * 4;
    // Each row lands at its distance from the rectangle's top, so a rectangle that does not start
    // at 0 still fills the buffer from the start.
    for (int32_t y = r.min.y; y < r.max.y; ++y) nrgba8_row(img, y, out.data() + size_t(y - r.min.y) * row_bytes);
    return out;
}

}  // namespace Rastra
