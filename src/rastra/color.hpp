#pragma once
// Colour values, their 16-bit premultiplied RGBA, and the colour models
// (conversions from any colour to one colour kind).
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace Rastra::Color {

// 16-bit alpha-premultiplied red, green, blue, alpha, each 0..65535.
struct RGBA16 {
    uint32_t r = 0, g = 0, b = 0, a = 0;
    friend bool operator==(const RGBA16&, const RGBA16&) = default;
};

// Alpha-premultiplied: each colour channel <= alpha.
struct RGBA {
    uint8_t r = 0, g = 0, b = 0, a = 0;
    friend bool operator==(const RGBA&, const RGBA&) = default;
};
struct NRGBA {
    uint8_t r = 0, g = 0, b = 0, a = 0;
    friend bool operator==(const NRGBA&, const NRGBA&) = default;
};
struct RGBA64 {
    uint16_t r = 0, g = 0, b = 0, a = 0;
    friend bool operator==(const RGBA64&, const RGBA64&) = default;
};
struct NRGBA64 {
    uint16_t r = 0, g = 0, b = 0, a = 0;
    friend bool operator==(const NRGBA64&, const NRGBA64&) = default;
};
struct Alpha {
    uint8_t a = 0;
    friend bool operator==(const Alpha&, const Alpha&) = default;
};
struct Alpha16 {
    uint16_t a = 0;
    friend bool operator==(const Alpha16&, const Alpha16&) = default;
};
struct Gray {
    uint8_t y = 0;
    friend bool operator==(const Gray&, const Gray&) = default;
};
struct Gray16 {
    uint16_t y = 0;
    friend bool operator==(const Gray16&, const Gray16&) = default;
};
// Full-range (JFIF) Y'CbCr, opaque.
struct YCbCr {
    uint8_t y = 0, cb = 0, cr = 0;
    RGBA16 rgba() const;
    friend bool operator==(const YCbCr&, const YCbCr&) = default;
};
// Y'CbCr with straight (not premultiplied) alpha.
struct NYCbCrA {
    uint8_t y = 0, cb = 0, cr = 0, a = 0;
    RGBA16 rgba() const;
    friend bool operator==(const NYCbCrA&, const NYCbCrA&) = default;
};
struct CMYK {
    uint8_t c = 0, m = 0, y = 0, k = 0;
    friend bool operator==(const CMYK&, const CMYK&) = default;
};
// Hue in degrees; saturation and lightness 0..1.
struct HSL {
    double h = 0, s = 0, l = 0;
    RGBA16 rgba() const;
    friend bool operator==(const HSL&, const HSL&) = default;
};
struct HSV {
    double h = 0, s = 0, v = 0;
    RGBA16 rgba() const;
    friend bool operator==(const HSV&, const HSV&) = default;
};
// CIE L*a*b* against the D65 white point.
struct LAB {
    double l = 0, a = 0, b = 0;
    RGBA16 rgba() const;
    friend bool operator==(const LAB&, const LAB&) = default;
};

// Any colour: a kind tag plus the value. Passed by value.
class Color {
public:
    using Value =
        std::variant<RGBA, NRGBA, RGBA64, NRGBA64, Alpha, Alpha16, Gray, Gray16, YCbCr, NYCbCrA, CMYK, HSL, HSV, LAB>;

    Color() : value_(RGBA{}) {}
    template <class T, class = std::enable_if_t<std::is_constructible_v<Value, T>>>
    Color(T v) : value_(v) {}  // NOLINT: implicit on purpose, colours convert freely

    // 16-bit alpha-premultiplied RGBA of the colour.
    RGBA16 rgba() const;

    template <class T>
    bool is() const {
        return std::holds_alternative<T>(value_);
    }
    template <class T>
    const T& get() const {
        return std::get<T>(value_);
    }
    const Value& value() const { return value_; }

    friend bool operator==(const Color&, const Color&) = default;

private:
    Value value_;
};

// The palette of a paletted image. Shared, not copied: the PNG reader grows
// the palette of the image it is building when the data uses indices beyond
// the PLTE entries.
using Palette = std::vector<Color>;
using PalettePtr = std::shared_ptr<Palette>;

// Conversions of the colour models.
Color rgba_model_convert(const Color& c);
Color rgba64_model_convert(const Color& c);
Color nrgba_model_convert(const Color& c);
Color nrgba64_model_convert(const Color& c);
Color gray_model_convert(const Color& c);
Color gray16_model_convert(const Color& c);
Color alpha_model_convert(const Color& c);
Color alpha16_model_convert(const Color& c);
Color cmyk_model_convert(const Color& c);
Color ycbcr_model_convert(const Color& c);
Color nycbcra_model_convert(const Color& c);

// Typed shortcuts of the conversions above.
RGBA to_rgba(const Color& c);
NRGBA to_nrgba(const Color& c);
NRGBA64 to_nrgba64(const Color& c);

// A named conversion function.
struct ModelFunc {
    const char* name;
    Color (*convert)(const Color&);
};

extern const ModelFunc rgba_model;
extern const ModelFunc rgba64_model;
extern const ModelFunc nrgba_model;
extern const ModelFunc nrgba64_model;
extern const ModelFunc gray_model;
extern const ModelFunc gray16_model;
extern const ModelFunc alpha_model;
extern const ModelFunc alpha16_model;
extern const ModelFunc cmyk_model;
extern const ModelFunc ycbcr_model;
extern const ModelFunc nycbcra_model;

// The colour model of an image: a conversion function, a palette (the
// image's own array) or a uniform colour (a Uniform image is its own model).
class Model {
public:
    enum class Kind { Func, OfPalette, Uniform };

    Model(const ModelFunc& f) : kind_(Kind::Func), func_(&f) {}  // NOLINT
    static Model of_palette(PalettePtr p) {
        Model m(rgba_model);
        m.kind_ = Kind::OfPalette;
        m.palette_ = std::move(p);
        return m;
    }
    static Model of_uniform(const Color& c) {
        Model m(rgba_model);
        m.kind_ = Kind::Uniform;
        m.uniform_ = c;
        return m;
    }

    Kind kind() const { return kind_; }
    // The model function's name ("rgba_model"); "" for palette and uniform.
    std::string name() const { return kind_ == Kind::Func ? func_->name : ""; }
    const ModelFunc* func() const { return kind_ == Kind::Func ? func_ : nullptr; }
    const PalettePtr& palette() const { return palette_; }
    // Func: the conversion; Palette: the nearest entry (squared RGBA
    // distance, first wins ties); Uniform: the uniform colour.
    Color convert(const Color& c) const;

private:
    Kind kind_;
    const ModelFunc* func_;
    PalettePtr palette_;
    Color uniform_;
};

// Fixed-point RGB to Y'CbCr (full range).
struct YCbCrBytes {
    uint8_t y, cb, cr;
};
YCbCrBytes rgb_to_ycbcr(uint8_t r, uint8_t g, uint8_t b);

// The fixed-point tables of the Y'CbCr to RGB direction, for decoders that
// convert whole planes (luminance, red-from-Cr, green-from-Cb, green-from-Cr,
// blue-from-Cb). Read-only.
struct YCbCrTables {
    std::array<int32_t, 256> luma, cr_to_r, cb_to_g, cr_to_g, cb_to_b;
};
const YCbCrTables& ycbcr_tables();

}  // namespace Rastra::Color
