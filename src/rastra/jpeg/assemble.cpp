// Image assembly: sample planes -> Gray or RGBA. Chroma planes are
// replicated to full size (nearest sample); Y'CbCr goes through the colour
// model's fixed-point tables, YCCK through them and then the CMYK rule, and
// CMYK is taken as inverted ink values (255: no ink), as Adobe writes it.
#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>

#include <rastra/checked.hpp>
#include <rastra/color.hpp>
#include <rastra/jpeg/lanes.hpp>
#include <rastra/jpeg/reader.hpp>

namespace Rastra::JPEG {

namespace {

// Entry i: i - 256 limited to 0..255; indexed by (sum >> 16) + 256.
struct ClampTable {
    std::array<uint8_t, 768> v{};
    constexpr ClampTable() {
        for (int i = 0; i < 768; ++i) v[size_t(i)] = uint8_t(i <= 256 ? 0 : i >= 511 ? 255 : i - 256);
    }
};
constexpr ClampTable CLAMP;

inline uint8_t clamp16(int32_t s) { return CLAMP.v[size_t((s >> 16) + 256)]; }

// Eight pixels at a time: the same sums as the tables give, as products.
using Lanes::VS;
using Lanes::VU;

// s >> 16 limited to 0..255.
[[gnu::always_inline]] inline void clamp_sum(VS& s) {
    s >>= 16;
    Lanes::clamp_byte(s);
}

// Eight RGBA pixels (alpha 255) from the luma and chroma terms of each.
[[gnu::always_inline]] inline void store_pixels(const VS& luma, const VS& red, const VS& green, const VS& blue,
                                                uint8_t* out) {
    VS R = luma + red, G = luma - green, B = luma + blue;
    clamp_sum(R);
    clamp_sum(G);
    clamp_sum(B);
    const VU px = (VU)R | ((VU)G << 8) | ((VU)B << 16) | 0xFF000000u;
    std::memcpy(out, &px, sizeof px);
}

// Converts pixels [0, n - n % 16) of a row; returns how many it did. With
// `half`, the chroma rows hold one sample for every two pixels, whose
// chroma terms are computed once and used for both.
template <bool half>
[[gnu::always_inline]] inline int32_t ycbcr_row(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* out,
                                                int32_t n) {
    if constexpr (std::endian::native != std::endian::little) return 0;
    int32_t x = 0;
    for (; x + 16 <= n; x += 16) {
        VS l[2], b[2], r[2];
        Lanes::load8(y + x, l[0]);
        Lanes::load8(y + x + 8, l[1]);
        const int halves = half ? 1 : 2;
        for (int i = 0; i < halves; ++i) {
            const size_t c = half ? size_t(x / 2) : size_t(x + 8 * i);
            Lanes::load8(cb + c, b[i]);
            Lanes::load8(cr + c, r[i]);
        }
        for (int i = 0; i < halves; ++i) {
            b[i] -= 128;
            r[i] -= 128;
            VS red = r[i] * 91881, green = b[i] * 22554 + r[i] * 46802, blue = b[i] * 116130;
            if (half) {
                // Chroma sample j serves pixels 2j and 2j + 1.
                VS red2, green2, blue2;
                red2 = __builtin_shufflevector(red, red, 4, 4, 5, 5, 6, 6, 7, 7);
                green2 = __builtin_shufflevector(green, green, 4, 4, 5, 5, 6, 6, 7, 7);
                blue2 = __builtin_shufflevector(blue, blue, 4, 4, 5, 5, 6, 6, 7, 7);
                red = __builtin_shufflevector(red, red, 0, 0, 1, 1, 2, 2, 3, 3);
                green = __builtin_shufflevector(green, green, 0, 0, 1, 1, 2, 2, 3, 3);
                blue = __builtin_shufflevector(blue, blue, 0, 0, 1, 1, 2, 2, 3, 3);
                store_pixels(l[1] * 65793, red2, green2, blue2, out + size_t(x + 8) * 4);
            }
            store_pixels(l[i] * 65793, red, green, blue, out + size_t(x + 8 * i) * 4);
        }
    }
    return x;
}

RASTRA_JPEG_VECTOR_CLONES
int32_t ycbcr_row_fast(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* out, int32_t n) {
    return ycbcr_row<false>(y, cb, cr, out, n);
}

RASTRA_JPEG_VECTOR_CLONES
int32_t ycbcr_row_half(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* out, int32_t n) {
    return ycbcr_row<true>(y, cb, cr, out, n);
}

inline uint8_t ink(uint32_t s, uint32_t k) { return uint8_t(257u * s * k / 16776960u); }

enum class Conversion { YCbCr, RGB, CMYK, YCCK };

template <class Tables>
inline void ycbcr_pixel(const Tables& t, uint8_t y, uint8_t cb, uint8_t cr, uint8_t* out) {
    int32_t l = t.luma[y];
    out[0] = clamp16(l + t.cr_to_r[cr]);
    out[1] = clamp16(l - t.cb_to_g[cb] - t.cr_to_g[cr]);
    out[2] = clamp16(l + t.cb_to_b[cb]);
    out[3] = 255;
}

// Full-size rows of the decoded planes as RGBA (alpha 255), one at a time.
class RowAssembler {
public:
    explicit RowAssembler(const Reader& r) : f_(*r.frame), g_(f_), planes_(*r.planes) {
        n_ = f_.components.size();
        if (n_ != 1 && n_ != 3 && n_ != 4) {
            throw FormatError("Unsupported number of components: " + std::to_string(n_));
        }
        if (planes_.size() < n_) throw IndexError();
        width_ = f_.width;
        conv_ = n_ == 3 ? (r.adobe_transform == AdobeTransform::None ? Conversion::RGB : Conversion::YCbCr)
                        : (r.adobe_transform == AdobeTransform::YCCK ? Conversion::YCCK : Conversion::CMYK);
        // Per component: the plane column of every image column, unless the
        // component is at full resolution (then the row is used as it is).
        colmap_.resize(n_);
        expanded_.resize(n_);
        for (size_t i = 0; i < n_; ++i) {
            const Component& c = f_.components[i];
            if (n_ == 1 || c.h == g_.hmax) continue;
            colmap_[i].resize(size_t(width_));
            for (int32_t x = 0; x < width_; ++x) colmap_[i][size_t(x)] = int32_t(int64_t(x) * c.h / g_.hmax);
            expanded_[i].resize(size_t(width_));
        }
    }

    size_t components() const { return n_; }

    // Planes that hold one strip: strip `strip` of strip_rows[i] rows each.
    void set_strip(int32_t strip, const std::vector<int32_t>& strip_rows) {
        for (size_t i = 0; i < n_; ++i) first_rows_[i] = int64_t(strip) * strip_rows.at(i);
    }

    // Component i's plane row for image row y, as stored.
    const uint8_t* plane_row(size_t i, int32_t y) const {
        const Component& c = f_.components[i];
        const auto& p = planes_[i];
        int64_t py = int64_t(y) * c.v / g_.vmax - first_rows_[i];
        if (py < 0) throw IndexError();
        size_t start = size_t(py) * size_t(g_.comp_w[i]);
        if (size_t(g_.comp_w[i]) < size_t(width_) && colmap_[i].empty()) throw IndexError();
        if (start + size_t(g_.comp_w[i]) > p.size()) throw IndexError();
        return p.data() + start;
    }

    // Whether component i has one sample for every two pixels of a row.
    bool half_width(size_t i) const { return 2 * f_.components[i].h == g_.hmax; }

    // The samples of component i on image row y, at full width.
    const uint8_t* samples(size_t i, int32_t y) {
        const Component& c = f_.components[i];
        const uint8_t* src = plane_row(i, y);
        if (colmap_[i].empty()) return src;
        uint8_t* dst = expanded_[i].data();
        if (2 * c.h == g_.hmax) {
            for (int32_t x = 0; x < width_; ++x) dst[x] = src[x >> 1];
        } else {
            const int32_t* m = colmap_[i].data();
            for (int32_t x = 0; x < width_; ++x) dst[x] = src[m[x]];
        }
        return dst;
    }

    // Image row y as RGBA into out (4 x width bytes).
    void rgba_row(int32_t y, uint8_t* out) {
        const auto& t = Color::ycbcr_tables();
        if (n_ == 1) {
            const uint8_t* s0 = samples(0, y);
            for (int32_t x = 0; x < width_; ++x, out += 4) {
                out[0] = out[1] = out[2] = s0[x];
                out[3] = 255;
            }
            return;
        }
        if (conv_ == Conversion::YCbCr && colmap_[0].empty() && half_width(1) && half_width(2)) {
            // The usual 4:2:0 and 4:2:2 layouts: chroma doubled while converting.
            const uint8_t *s0 = plane_row(0, y), *s1 = plane_row(1, y), *s2 = plane_row(2, y);
            int32_t done = ycbcr_row_half(s0, s1, s2, out, width_);
            out += size_t(done) * 4;
            for (int32_t x = done; x < width_; ++x, out += 4) ycbcr_pixel(t, s0[x], s1[x >> 1], s2[x >> 1], out);
            return;
        }
        const uint8_t* row[4] = {};
        for (size_t i = 0; i < n_; ++i) row[i] = samples(i, y);
        const uint8_t *s0 = row[0], *s1 = row[1], *s2 = row[2], *s3 = row[3];
        switch (conv_) {
            case Conversion::YCbCr: {
                int32_t done = ycbcr_row_fast(s0, s1, s2, out, width_);
                out += size_t(done) * 4;
                for (int32_t x = done; x < width_; ++x, out += 4) ycbcr_pixel(t, s0[x], s1[x], s2[x], out);
                break;
            }
            case Conversion::RGB:
                for (int32_t x = 0; x < width_; ++x, out += 4) {
                    out[0] = s0[x];
                    out[1] = s1[x];
                    out[2] = s2[x];
                    out[3] = 255;
                }
                break;
            case Conversion::CMYK:
                for (int32_t x = 0; x < width_; ++x, out += 4) {
                    uint32_t k = 257u * s3[x];
                    out[0] = ink(s0[x], k);
                    out[1] = ink(s1[x], k);
                    out[2] = ink(s2[x], k);
                    out[3] = 255;
                }
                break;
            case Conversion::YCCK:
                // Y'CbCr gives the complements of the stored ink values.
                for (int32_t x = 0; x < width_; ++x, out += 4) {
                    int32_t l = t.luma[s0[x]];
                    uint8_t cb = s1[x], cr = s2[x];
                    uint32_t k = 257u * s3[x];
                    out[0] = ink(255u - clamp16(l + t.cr_to_r[cr]), k);
                    out[1] = ink(255u - clamp16(l - t.cb_to_g[cb] - t.cr_to_g[cr]), k);
                    out[2] = ink(255u - clamp16(l + t.cb_to_b[cb]), k);
                    out[3] = 255;
                }
                break;
        }
    }

private:
    const FrameHeader& f_;
    Geometry g_;
    const std::vector<ZeroedArray<uint8_t>>& planes_;
    size_t n_ = 0;
    int32_t width_ = 0;
    Conversion conv_ = Conversion::YCbCr;
    std::vector<std::vector<int32_t>> colmap_;
    std::vector<std::vector<uint8_t>> expanded_;
    // Per component: the plane row held first (0: the whole plane).
    std::array<int64_t, 4> first_rows_{};
};

}  // namespace

std::unique_ptr<Image> Reader::build_image() const {
    if (!frame) throw FormatError("No frame header");
    if (!planes) throw FormatError("No decoded data");
    RowAssembler rows(*this);
    const auto& f = *frame;
    const int32_t width = f.width, height = f.height;

    if (rows.components() == 1) {
        Checked::mul(width, height);
        auto img = std::make_unique<Gray>(0, 0, width, height);
        const auto& p = (*planes)[0];
        Geometry g(f);
        if (g.comp_w[0] != width || p.size() > img->pix.size()) throw IndexError();
        std::copy(p.begin(), p.end(), img->pix.begin());
        return img;
    }

    Checked::mul(Checked::mul(width, height), 4);
    auto img = std::make_unique<RGBA>(0, 0, width, height);
    for (int32_t y = 0; y < height; ++y) rows.rgba_row(y, img->pix.data() + size_t(y) * size_t(width) * 4);
    return img;
}

void Reader::decode_rows(const std::function<void(std::span<const uint8_t>)>& sink) {
    std::optional<RowAssembler> rows;
    std::vector<uint8_t> chunk;
    size_t row_bytes = 0, filled = 0;
    int32_t next_row = 0;
    // Converts the image rows up to `end` into the chunk, handing on every
    // full chunk (whole rows of about a megabyte).
    auto convert_until = [&](int32_t end) {
        if (!rows) {
            rows.emplace(*this);
            row_bytes = size_t(Checked::mul(frame->width, 4));
            const size_t per_chunk = std::max<size_t>(1, (size_t(1) << 20) / std::max<size_t>(row_bytes, 1));
            chunk.resize(per_chunk * row_bytes);
        }
        for (; next_row < end; ++next_row) {
            rows->rgba_row(next_row, chunk.data() + filled);
            filled += row_bytes;
            if (filled == chunk.size()) {
                sink(std::span<const uint8_t>(chunk.data(), filled));
                filled = 0;
            }
        }
    };
    {
        // A frame decoded strip by strip is converted as it goes, while its
        // samples are in cache; the planes never hold the whole image.
        int32_t rows_per_strip = 0;
        strip_done_ = [&](int32_t strip) {
            if (rows_per_strip == 0) {
                rows_per_strip = frame->components.size() == 1 ? 8 : 8 * Geometry(*frame).vmax;
            }
            convert_until(0);  // the assembler exists before it is moved on
            rows->set_strip(strip, strip_rows_);
            convert_until(int32_t(std::min<int64_t>(frame->height, int64_t(strip + 1) * rows_per_strip)));
        };
        struct Unhook {
            std::function<void(int32_t)>& hook;
            ~Unhook() { hook = nullptr; }
        } unhook{strip_done_};
        read_image_data();
    }
    if (!frame) throw FormatError("No frame header");
    if (!planes) throw FormatError("No decoded data");
    if (strip_rows_.empty()) convert_until(frame->height);
    if (filled > 0) sink(std::span<const uint8_t>(chunk.data(), filled));
}

}  // namespace Rastra::JPEG
