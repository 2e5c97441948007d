/*
 * Converts colours between models. Every conversion goes through Color::rgba(), which gives
 * alpha-premultiplied 16-bit channels for any alternative of the variant. Each *_model_convert
 * function returns its input unchanged when it already has the target type; otherwise it narrows
 * or re-encodes those channels, and the ModelFunc constants pair each function with a name. Y'CbCr
 * is converted in both directions with integer tables built at compile time, while HSL, HSV and
 * LAB are computed in doubles and rounded to 16 bits. Model::convert picks between a function, a
 * fixed colour and the nearest palette entry.
 */
#include <rastra/color.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Rastra::Color {

namespace {

// The tables hold each 8-bit component times a constant, so YCbCr::rgba only adds and shifts.
// luma[255] is 16777215 (2^24 - 1), which clamp_ycbcr_sum turns into 65535. Every chroma entry is
// zero at 128 and signed on either side of it.
constexpr YCbCrTables make_ycbcr_tables() {
    YCbCrTables t{};
    for (int v = 0; v < 256; ++v) {
        t.luma[v] = v * 65793;
        t.cr_to_r[v] = 91881 * (v - 128);
        t.cb_to_g[v] = 22554 * (v - 128);
        t.cr_to_g[v] = 46802 * (v - 128);
        t.cb_to_b[v] = 116130 * (v - 128);
    }
    return t;
}
constexpr YCbCrTables kYCbCr = make_ycbcr_tables();

// RGB -> Y'CbCr products, coefficient x i.
struct RgbTables {
    std::array<int32_t, 256> y_r, y_g, y_b, cb_r, cb_g, cb_b, cr_r, cr_g, cr_b;
};
// The three luma products for a value sum to 65536 times it (19595 + 38470 + 7471), and each
// chroma row's coefficients sum to zero, so any grey gives Cb = Cr = 128.
constexpr RgbTables make_rgb_tables() {
    RgbTables t{};
    for (int i = 0; i < 256; ++i) {
        t.y_r[i] = 19595 * i;
        t.y_g[i] = 38470 * i;
        t.y_b[i] = 7471 * i;
        t.cb_r[i] = -11056 * i;
        t.cb_g[i] = -21712 * i;
        t.cb_b[i] = 32768 * i;
        t.cr_r[i] = 32768 * i;
        t.cr_g[i] = -27440 * i;
        t.cr_b[i] = -5328 * i;
    }
    return t;
}
constexpr RgbTables kRgb = make_rgb_tables();

// Turns a 24-bit sum into 16 bits. A negative sum gives 0, a sum of 2^24 or more saturates at
// 65535, and otherwise the top 16 of the 24 bits are kept.
inline uint32_t clamp_ycbcr_sum(int32_t v) {
    if (v < 0) return 0;
    if (v >= (1 << 24)) return 65535;
    return static_cast<uint32_t>(v) >> 8;
}

// (channel' + m) x 255 rounded half to even, widened to 16 bits.
inline uint32_t unit_to_16(double v) {
    // Under the default rounding mode, 0.5 x 255 = 127.5 rounds to 128. Values outside 0..255 are
    // clamped first, and the product with 257 then maps 255 to 65535.
    double r = std::nearbyint(v * 255.0);
    if (!(r >= 0)) r = 0;  // also catches NaN
    if (r > 255) r = 255;
    return static_cast<uint32_t>(r) * 257;
}

double clamp01(double v) {
    if (!(v >= 0)) return 0;  // NaN counts as 0
    return v > 1 ? 1 : v;
}

RGBA16 hue_to_rgba(double hue, double c, double m) {
    // A tiny negative hue can come out as exactly 360. That falls into the last branch with x = 0,
    // which gives the same colour as hue 0. An infinite or NaN hue becomes 0.
    double h = hue - std::floor(hue / 360.0) * 360.0;
    if (h < 0) h += 360;
    if (!std::isfinite(h)) h = 0;
    double hp = h / 60.0;
    // For h = 90: hp = 1.5, its remainder modulo 2 is 1.5, and |1.5 - 1| = 0.5, so x = c/2. The
    // 60..120 branch then gives red c/2 and green c.
    double x = c * (1 - std::fabs(hp - 2 * std::floor(hp / 2) - 1));
    double r, g, b;
    if (h < 60) {
        r = c, g = x, b = 0;
    } else if (h < 120) {
        r = x, g = c, b = 0;
    } else if (h < 180) {
        r = 0, g = c, b = x;
    } else if (h < 240) {
        r = 0, g = x, b = c;
    } else if (h < 300) {
        r = x, g = 0, b = c;
    } else {
        r = c, g = 0, b = x;
    }
    return {unit_to_16(r + m), unit_to_16(g + m), unit_to_16(b + m), 65535};
}

}  // namespace

const YCbCrTables& ycbcr_tables() { return kYCbCr; }

RGBA16 YCbCr::rgba() const {
    int32_t l = kYCbCr.luma[y];
    return {clamp_ycbcr_sum(l + kYCbCr.cr_to_r[cr]), clamp_ycbcr_sum(l - kYCbCr.cb_to_g[cb] - kYCbCr.cr_to_g[cr]),
            clamp_ycbcr_sum(l + kYCbCr.cb_to_b[cb]), 65535};
}

RGBA16 NYCbCrA::rgba() const {
    RGBA16 c = YCbCr{y, cb, cr}.rgba();
    uint32_t a16 = a * 257u;
    return {c.r * a16 / 65535, c.g * a16 / 65535, c.b * a16 / 65535, a16};
}

RGBA16 HSL::rgba() const {
    double sat = clamp01(s), light = clamp01(l);
    // With S 1 and L 0.5: c = 1 and m = 0, so hue 0 gives pure red (65535, 0, 0).
    double c = (1 - std::fabs(2 * light - 1)) * sat;
    return hue_to_rgba(h, c, light - c / 2);
}

RGBA16 HSV::rgba() const {
    double sat = clamp01(s), val = clamp01(v);
    // With V 1 and S 0.5: c = 0.5 and m = 0.5, so hue 0 gives red 65535 and green and blue 32896
    // (127.5 rounds to 128, times 257).
    double c = sat * val;
    return hue_to_rgba(h, c, val - c);
}

RGBA16 LAB::rgba() const {
    // L 100 with a and b at 0 gives linear values within 0.0002 of 1, so every channel comes out
    // as 65535. The two yr branches meet near L 8.
    double fy = (l + 16) / 116;
    double yr = l > 7.9996 ? fy * fy * fy : l / 903.3;
    double fx = fy + a / 500, fz = fy - b / 200;
    double fx3 = fx * fx * fx, fz3 = fz * fz * fz;
    double xr = fx3 > 0.008856 ? fx3 : (fx - 16.0 / 116) / 7.787;
    double zr = fz3 > 0.008856 ? fz3 : (fz - 16.0 / 116) / 7.787;
    double X = xr * 95.047 / 100, Y = yr * 100 / 100, Z = zr * 108.883 / 100;
    double lin[3] = {3.2406 * X - 1.5372 * Y - 0.4986 * Z, -0.9689 * X + 1.8758 * Y + 0.0415 * Z,
                     0.0557 * X - 0.2040 * Y + 1.0570 * Z};
    uint32_t out[3];
    for (int i = 0; i < 3; ++i) {
        double v = lin[i];
        // This is the sRGB transfer curve. Negative linear values and values above 1 are clamped
        // by unit_to_16.
        double vp = v > 0.0031308 ? 1.055 * std::pow(v, 1 / 2.4) - 0.055 : 12.92 * v;
        out[i] = unit_to_16(vp);
    }
    return {out[0], out[1], out[2], 65535};
}

RGBA16 Color::rgba() const {
    // Every case returns premultiplied 16-bit channels, with 8-bit values widened by 257. Any
    // other alternative uses its own rgba().
    return std::visit(
        [](const auto& c) -> RGBA16 {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, RGBA>) {
                return {c.r * 257u, c.g * 257u, c.b * 257u, c.a * 257u};
            } else if constexpr (std::is_same_v<T, RGBA64>) {
                return {c.r, c.g, c.b, c.a};
            } else if constexpr (std::is_same_v<T, NRGBA>) {
                uint32_t a = c.a;
                // Here the channels are premultiplied. For example, red 255 with alpha 128 gives
                // 255 x 257 x 128 / 255 = 32896, and alpha 32896. Each product stays below 2^32.
                return {c.r * 257u * a / 255, c.g * 257u * a / 255, c.b * 257u * a / 255, a * 257};
            } else if constexpr (std::is_same_v<T, NRGBA64>) {
                uint32_t a = c.a;
                return {c.r * a / 65535, c.g * a / 65535, c.b * a / 65535, a};
            } else if constexpr (std::is_same_v<T, Alpha>) {
                uint32_t a = c.a * 257u;
                // A pure alpha acts as premultiplied white.
                return {a, a, a, a};
            } else if constexpr (std::is_same_v<T, Alpha16>) {
                return {c.a, c.a, c.a, c.a};
            } else if constexpr (std::is_same_v<T, Gray>) {
                uint32_t y = c.y * 257u;
                return {y, y, y, 65535};
            } else if constexpr (std::is_same_v<T, Gray16>) {
                return {c.y, c.y, c.y, 65535};
            } else if constexpr (std::is_same_v<T, CMYK>) {
                // Each ink is inverted and scaled by the inverted key. Alpha is always opaque.
                uint32_t w = 65535 - c.k * 257u;
                return {(65535 - c.c * 257u) * w / 65535, (65535 - c.m * 257u) * w / 65535,
                        (65535 - c.y * 257u) * w / 65535, 65535};
            } else {
                return c.rgba();
            }
        },
        value_);
}

Color rgba_model_convert(const Color& c) {
    if (c.is<RGBA>()) return c;
    RGBA16 v = c.rgba();
    // Each channel keeps the top byte of its 16 bits, which truncates rather than rounds.
    return RGBA{uint8_t(v.r >> 8), uint8_t(v.g >> 8), uint8_t(v.b >> 8), uint8_t(v.a >> 8)};
}

Color rgba64_model_convert(const Color& c) {
    if (c.is<RGBA64>()) return c;
    RGBA16 v = c.rgba();
    return RGBA64{uint16_t(v.r), uint16_t(v.g), uint16_t(v.b), uint16_t(v.a)};
}

Color nrgba_model_convert(const Color& c) {
    if (c.is<NRGBA>()) return c;
    RGBA16 v = c.rgba();
    // Opaque and fully transparent colours take short paths. Otherwise each channel is divided by
    // alpha and capped at 65535, so a channel above its alpha cannot wrap. For example, 32896 over
    // 32896 gives 255 with alpha 128.
    if (v.a == 65535) return NRGBA{uint8_t(v.r >> 8), uint8_t(v.g >> 8), uint8_t(v.b >> 8), 255};
    if (v.a == 0) return NRGBA{0, 0, 0, 0};
    auto ch = [&](uint32_t x) {
        uint64_t s = uint64_t(x) * 65535 / v.a;
        return uint8_t(std::min<uint64_t>(s, 65535) >> 8);
    };
    return NRGBA{ch(v.r), ch(v.g), ch(v.b), uint8_t(v.a >> 8)};
}

Color nrgba64_model_convert(const Color& c) {
    if (c.is<NRGBA64>()) return c;
    RGBA16 v = c.rgba();
    if (v.a == 65535) return NRGBA64{uint16_t(v.r), uint16_t(v.g), uint16_t(v.b), 65535};
    if (v.a == 0) return NRGBA64{0, 0, 0, 0};
    auto ch = [&](uint32_t x) { return uint16_t(std::min<uint64_t>(65535, uint64_t(x) * 65535 / v.a)); };
    return NRGBA64{ch(v.r), ch(v.g), ch(v.b), uint16_t(v.a)};
}

Color gray_model_convert(const Color& c) {
    if (c.is<Gray>()) return c;
    RGBA16 v = c.rgba();
    // The weights sum to 65536, so white maps to 255, and the total stays below 2^32. The channels
    // are premultiplied, so half-transparent white becomes mid grey.
    uint32_t y = (19595 * v.r + 38470 * v.g + 7471 * v.b + 32768) >> 24;
    return Gray{uint8_t(y)};
}

Color gray16_model_convert(const Color& c) {
    if (c.is<Gray16>()) return c;
    RGBA16 v = c.rgba();
    uint32_t y = (19595 * v.r + 38470 * v.g + 7471 * v.b + 32768) >> 16;
    return Gray16{uint16_t(y)};
}

Color alpha_model_convert(const Color& c) {
    if (c.is<Alpha>()) return c;
    return Alpha{uint8_t(c.rgba().a >> 8)};
}

Color alpha16_model_convert(const Color& c) {
    if (c.is<Alpha16>()) return c;
    return Alpha16{uint16_t(c.rgba().a)};
}

Color cmyk_model_convert(const Color& c) {
    if (c.is<CMYK>()) return c;
    RGBA16 v = c.rgba();
    uint32_t r = v.r >> 8, g = v.g >> 8, b = v.b >> 8;
    uint32_t w = std::max({r, g, b});
    // Black becomes key 255 with no inks. For (255, 128, 0), w = 255 and the result is C 0, M 127,
    // Y 255, K 0.
    if (w == 0) return CMYK{0, 0, 0, 255};
    return CMYK{uint8_t((w - r) * 255 / w), uint8_t((w - g) * 255 / w), uint8_t((w - b) * 255 / w), uint8_t(255 - w)};
}

YCbCrBytes rgb_to_ycbcr(uint8_t r, uint8_t g, uint8_t b) {
    // Adding 32768 before the shift rounds to nearest. The chroma constant 8421376 is 128 x 65536
    // + 32768, an offset of 128 plus the same rounding.
    int32_t y = (kRgb.y_r[r] + kRgb.y_g[g] + kRgb.y_b[b] + 32768) >> 16;
    auto chroma = [](int32_t s) -> uint8_t {
        if (s < 0) return 0;
        if (s >= (1 << 24)) return 255;
        return uint8_t(s >> 16);
    };
    int32_t cb = kRgb.cb_r[r] + kRgb.cb_g[g] + kRgb.cb_b[b] + 8421376;
    int32_t cr = kRgb.cr_r[r] + kRgb.cr_g[g] + kRgb.cr_b[b] + 8421376;
    return {uint8_t(y), chroma(cb), chroma(cr)};
}

Color ycbcr_model_convert(const Color& c) {
    if (c.is<YCbCr>()) return c;
    RGBA16 v = c.rgba();
    auto t = rgb_to_ycbcr(uint8_t(v.r >> 8), uint8_t(v.g >> 8), uint8_t(v.b >> 8));
    return YCbCr{t.y, t.cb, t.cr};
}

Color nycbcra_model_convert(const Color& c) {
    if (c.is<NYCbCrA>()) return c;
    RGBA16 v = c.rgba();
    uint64_t r = v.r, g = v.g, b = v.b;
    // With alpha 0 the channels are passed on without division.
    if (v.a != 0) {
        // A channel above its alpha is not a valid premultiplied colour; clamp
        // instead of letting the byte wrap.
        r = std::min<uint64_t>(65535, r * 65535 / v.a);
        g = std::min<uint64_t>(65535, g * 65535 / v.a);
        b = std::min<uint64_t>(65535, b * 65535 / v.a);
    }
    auto t = rgb_to_ycbcr(uint8_t(r >> 8), uint8_t(g >> 8), uint8_t(b >> 8));
    return NYCbCrA{t.y, t.cb, t.cr, uint8_t(v.a >> 8)};
}

RGBA to_rgba(const Color& c) { return rgba_model_convert(c).get<RGBA>(); }
NRGBA to_nrgba(const Color& c) { return nrgba_model_convert(c).get<NRGBA>(); }
NRGBA64 to_nrgba64(const Color& c) { return nrgba64_model_convert(c).get<NRGBA64>(); }

const ModelFunc rgba_model{"rgba_model", rgba_model_convert};
const ModelFunc rgba64_model{"rgba64_model", rgba64_model_convert};
const ModelFunc nrgba_model{"nrgba_model", nrgba_model_convert};
const ModelFunc nrgba64_model{"nrgba64_model", nrgba64_model_convert};
const ModelFunc gray_model{"gray_model", gray_model_convert};
const ModelFunc gray16_model{"gray16_model", gray16_model_convert};
const ModelFunc alpha_model{"alpha_model", alpha_model_convert};
const ModelFunc alpha16_model{"alpha16_model", alpha16_model_convert};
const ModelFunc cmyk_model{"cmyk_model", cmyk_model_convert};
const ModelFunc ycbcr_model{"ycbcr_model", ycbcr_model_convert};
const ModelFunc nycbcra_model{"nycbcra_model", nycbcra_model_convert};

Color Model::convert(const Color& c) const {
    switch (kind_) {
        case Kind::Func:
            return func_->convert(c);
        case Kind::Uniform:
            return uniform_;
        case Kind::OfPalette:
            break;
    }
    // An absent or empty palette leaves the colour unchanged. Otherwise the search is over squared
    // distances in premultiplied 16-bit RGBA, whose sum of four terms fits in 64 bits.
    if (!palette_ || palette_->empty()) return c;
    RGBA16 v = c.rgba();
    uint64_t best = std::numeric_limits<uint64_t>::max();
    size_t best_i = 0;
    for (size_t i = 0; i < palette_->size(); ++i) {
        RGBA16 p = (*palette_)[i].rgba();
        auto sq = [](uint32_t x, uint32_t y) {
            int64_t d = int64_t(x) - int64_t(y);
            return uint64_t(d * d);
        };
        uint64_t dist = sq(v.r, p.r) + sq(v.g, p.g) + sq(v.b, p.b) + sq(v.a, p.a);
        // The comparison is strict, so on a tie the earliest entry wins. An exact match ends the
        // search early.
        if (dist < best) {
            best = dist;
            best_i = i;
            if (dist == 0) break;
        }
    }
    return (*palette_)[best_i];
}

}  // namespace Rastra::Color
