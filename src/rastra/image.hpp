#pragma once
// Image kinds. Every reader returns one of these (as std::unique_ptr<Image>);
// every writer accepts any of them.
//
// Pixel-buffer images (RGBA, NRGBA, RGBA64, NRGBA64, Gray, Gray16, Alpha,
// Alpha16, CMYK, Paletted) own one contiguous, zero-filled byte buffer `pix`;
// the pixel (x, y) inside `rect` starts at byte
//   (y - rect.min.y) * stride + (x - rect.min.x) * bytes_per_pixel
// and 16-bit samples are stored high byte first. The fields are public so
// that decoders can fill whole rows at once; every accessor below still
// checks its offsets against the buffer, so an image whose stride or buffer
// was tampered with raises Rastra::IndexError instead of reading out of
// bounds.
//
// The generic pixel access is the virtual `at(x, y)` (a Color::Color, the
// zero colour of the kind outside the bounds). Each class also has a typed
// `pixel(x, y)` returning its own colour struct; C++ cannot overload `at` on
// the return type alone, hence the second name.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <rastra/color.hpp>
#include <rastra/errors.hpp>
#include <rastra/geometry.hpp>

namespace Rastra {

class Image {
public:
    enum class Kind {
        RGBA,
        NRGBA,
        RGBA64,
        NRGBA64,
        Gray,
        Gray16,
        Alpha,
        Alpha16,
        CMYK,
        Paletted,
        YCbCr,
        NYCbCrA,
        Uniform,
        Clipped
    };

    virtual ~Image() = default;
    virtual Kind kind() const = 0;
    virtual Rectangle bounds() const = 0;
    // The colour at (x, y); outside the bounds the zero colour of the kind
    // (Paletted: its first palette entry).
    virtual Color::Color at(int32_t x, int32_t y) const = 0;
    virtual Color::Model color_model() const = 0;
    // A copy of the image with its own buffers.
    virtual std::unique_ptr<Image> clone() const = 0;

    int32_t width() const { return bounds().width(); }
    int32_t height() const { return bounds().height(); }
    // "RGBA", "NRGBA64", "Paletted", ...
    std::string kind_name() const { return name_of(kind()); }
    static std::string name_of(Kind k);
};

// Common part of the pixel-buffer images.
class PixelBuffer : public Image {
public:
    std::vector<uint8_t> pix;
    int32_t stride = 0;
    Rectangle rect;

    Rectangle bounds() const override { return rect; }
    int bytes_per_pixel() const { return bpp_; }

    // Byte offset of (x, y), which must lie inside rect, with the pixel's
    // bytes inside pix; 32-bit overflow raises OverflowError, bytes outside
    // the buffer IndexError.
    size_t offset(int32_t x, int32_t y) const;
    // Start of row y (inside rect) with room for width() pixels, checked.
    uint8_t* row(int32_t y);
    const uint8_t* row(int32_t y) const;

protected:
    // Checks the bounds and allocates width x height x bpp zero bytes.
    // `check_stride`: refuse a row size that does not fit in 32 bits.
    PixelBuffer(Rectangle r, int bpp, bool check_stride);

private:
    int bpp_;
};

namespace Detail {
inline uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
inline void put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
inline void load(const uint8_t* p, Color::RGBA& c) { c = {p[0], p[1], p[2], p[3]}; }
inline void load(const uint8_t* p, Color::NRGBA& c) { c = {p[0], p[1], p[2], p[3]}; }
inline void load(const uint8_t* p, Color::CMYK& c) { c = {p[0], p[1], p[2], p[3]}; }
inline void load(const uint8_t* p, Color::Gray& c) { c = {p[0]}; }
inline void load(const uint8_t* p, Color::Alpha& c) { c = {p[0]}; }
inline void load(const uint8_t* p, Color::Gray16& c) { c = {be16(p)}; }
inline void load(const uint8_t* p, Color::Alpha16& c) { c = {be16(p)}; }
inline void load(const uint8_t* p, Color::RGBA64& c) { c = {be16(p), be16(p + 2), be16(p + 4), be16(p + 6)}; }
inline void load(const uint8_t* p, Color::NRGBA64& c) { c = {be16(p), be16(p + 2), be16(p + 4), be16(p + 6)}; }
template <class C>
inline void store4(uint8_t* p, const C& c) {
    p[0] = c.r;
    p[1] = c.g;
    p[2] = c.b;
    p[3] = c.a;
}
inline void store(uint8_t* p, const Color::RGBA& c) { store4(p, c); }
inline void store(uint8_t* p, const Color::NRGBA& c) { store4(p, c); }
inline void store(uint8_t* p, const Color::CMYK& c) {
    p[0] = c.c;
    p[1] = c.m;
    p[2] = c.y;
    p[3] = c.k;
}
inline void store(uint8_t* p, const Color::Gray& c) { p[0] = c.y; }
inline void store(uint8_t* p, const Color::Alpha& c) { p[0] = c.a; }
inline void store(uint8_t* p, const Color::Gray16& c) { put16(p, c.y); }
inline void store(uint8_t* p, const Color::Alpha16& c) { put16(p, c.a); }
template <class C>
inline void store8(uint8_t* p, const C& c) {
    put16(p, c.r);
    put16(p + 2, c.g);
    put16(p + 4, c.b);
    put16(p + 6, c.a);
}
inline void store(uint8_t* p, const Color::RGBA64& c) { store8(p, c); }
inline void store(uint8_t* p, const Color::NRGBA64& c) { store8(p, c); }
}  // namespace Detail

// A pixel-buffer image whose pixels are colour structs of type C.
template <Image::Kind K, class C, int BPP>
class TypedBuffer : public PixelBuffer {
public:
    using ColorType = C;
    static constexpr int kBytesPerPixel = BPP;

    TypedBuffer(int32_t x0, int32_t y0, int32_t x1, int32_t y1)
        : PixelBuffer(Rectangle(x0, y0, x1, y1), BPP, BPP > 1) {}
    explicit TypedBuffer(Rectangle r) : PixelBuffer(r, BPP, BPP > 1) {}

    Kind kind() const override { return K; }
    // The pixel as its colour struct; all zero outside the bounds.
    C pixel(int32_t x, int32_t y) const {
        if (!rect.contains(x, y)) return C{};
        C c;
        Detail::load(pix.data() + offset(x, y), c);
        return c;
    }
    Color::Color at(int32_t x, int32_t y) const override { return pixel(x, y); }
    // Stores c; a position outside the bounds is ignored.
    void set_pixel(int32_t x, int32_t y, const C& c) {
        if (!rect.contains(x, y)) return;
        Detail::store(pix.data() + offset(x, y), c);
    }
    // Stores any colour, converted by the image's colour model.
    void set(int32_t x, int32_t y, const Color::Color& c) {
        if (!rect.contains(x, y)) return;
        set_pixel(x, y, color_model().convert(c).template get<C>());
    }
};

class RGBA : public TypedBuffer<Image::Kind::RGBA, Color::RGBA, 4> {
public:
    using TypedBuffer::TypedBuffer;
    Color::Model color_model() const override { return Color::rgba_model; }
    std::unique_ptr<Image> clone() const override { return std::make_unique<RGBA>(*this); }
    void set_rgba(int32_t x, int32_t y, uint8_t r, uint8_t g, uint8_t b, uint8_t a) { set_pixel(x, y, {r, g, b, a}); }
    // Every alpha byte is 255 (an empty image is opaque).
    bool is_opaque() const;
};

class NRGBA : public TypedBuffer<Image::Kind::NRGBA, Color::NRGBA, 4> {
public:
    using TypedBuffer::TypedBuffer;
    Color::Model color_model() const override { return Color::nrgba_model; }
    std::unique_ptr<Image> clone() const override { return std::make_unique<NRGBA>(*this); }
    void set_nrgba(int32_t x, int32_t y, uint8_t r, uint8_t g, uint8_t b, uint8_t a) { set_pixel(x, y, {r, g, b, a}); }
    // Same as set_nrgba: the four bytes are stored as given.
    void set_rgba(int32_t x, int32_t y, uint8_t r, uint8_t g, uint8_t b, uint8_t a) { set_pixel(x, y, {r, g, b, a}); }
    bool is_opaque() const;
};

class RGBA64 : public TypedBuffer<Image::Kind::RGBA64, Color::RGBA64, 8> {
public:
    using TypedBuffer::TypedBuffer;
    Color::Model color_model() const override { return Color::rgba64_model; }
    std::unique_ptr<Image> clone() const override { return std::make_unique<RGBA64>(*this); }
    bool is_opaque() const;
};

class NRGBA64 : public TypedBuffer<Image::Kind::NRGBA64, Color::NRGBA64, 8> {
public:
    using TypedBuffer::TypedBuffer;
    Color::Model color_model() const override { return Color::nrgba64_model; }
    std::unique_ptr<Image> clone() const override { return std::make_unique<NRGBA64>(*this); }
    bool is_opaque() const;
};

class Gray : public TypedBuffer<Image::Kind::Gray, Color::Gray, 1> {
public:
    using TypedBuffer::TypedBuffer;
    Color::Model color_model() const override { return Color::gray_model; }
    std::unique_ptr<Image> clone() const override { return std::make_unique<Gray>(*this); }
};

class Gray16 : public TypedBuffer<Image::Kind::Gray16, Color::Gray16, 2> {
public:
    using TypedBuffer::TypedBuffer;
    Color::Model color_model() const override { return Color::gray16_model; }
    std::unique_ptr<Image> clone() const override { return std::make_unique<Gray16>(*this); }
};

class Alpha : public TypedBuffer<Image::Kind::Alpha, Color::Alpha, 1> {
public:
    using TypedBuffer::TypedBuffer;
    Color::Model color_model() const override { return Color::alpha_model; }
    std::unique_ptr<Image> clone() const override { return std::make_unique<Alpha>(*this); }
    bool is_opaque() const;
};

class Alpha16 : public TypedBuffer<Image::Kind::Alpha16, Color::Alpha16, 2> {
public:
    using TypedBuffer::TypedBuffer;
    Color::Model color_model() const override { return Color::alpha16_model; }
    std::unique_ptr<Image> clone() const override { return std::make_unique<Alpha16>(*this); }
    bool is_opaque() const;
};

class CMYK : public TypedBuffer<Image::Kind::CMYK, Color::CMYK, 4> {
public:
    using TypedBuffer::TypedBuffer;
    Color::Model color_model() const override { return Color::cmyk_model; }
    std::unique_ptr<Image> clone() const override { return std::make_unique<CMYK>(*this); }
};

// One palette index per pixel. The palette is shared with whoever made the
// image (not copied), and indices are not checked against it when stored.
class Paletted : public PixelBuffer {
public:
    Color::PalettePtr palette;

    Paletted(int32_t x0, int32_t y0, int32_t x1, int32_t y1, Color::PalettePtr p);
    Paletted(Rectangle r, Color::PalettePtr p);
    Paletted(Rectangle r, Color::Palette p) : Paletted(r, std::make_shared<Color::Palette>(std::move(p))) {}

    Kind kind() const override { return Kind::Paletted; }
    // Empty palette: Gray16 0 everywhere. Outside the bounds: entry 0.
    // An index at or beyond the palette's length raises IndexError.
    Color::Color at(int32_t x, int32_t y) const override;
    Color::Model color_model() const override { return Color::Model::of_palette(palette); }
    std::unique_ptr<Image> clone() const override;
    // The stored index; 0 outside the bounds.
    uint8_t color_index_at(int32_t x, int32_t y) const;
    // Stores the index (not checked against the palette); ignored outside.
    void set_color_index(int32_t x, int32_t y, uint8_t index);
};

enum class YCbCrSubSampleRatio : int32_t {
    Ratio444 = 0,
    Ratio422 = 1,
    Ratio420 = 2,
    Ratio440 = 3,
    Ratio411 = 4,
    Ratio410 = 5
};

// Planar Y'CbCr with subsampled chroma.
class YCbCr : public Image {
public:
    std::vector<uint8_t> y, cb, cr;
    int32_t y_stride = 0, c_stride = 0;
    YCbCrSubSampleRatio subsample_ratio = YCbCrSubSampleRatio::Ratio444;
    Rectangle rect;

    // Allocates zeroed planes for rect (luma 0, chroma 0).
    YCbCr(Rectangle r, YCbCrSubSampleRatio ratio);

    Kind kind() const override { return Kind::YCbCr; }
    Rectangle bounds() const override { return rect; }
    Color::YCbCr pixel(int32_t x, int32_t y) const;
    Color::Color at(int32_t px, int32_t py) const override { return pixel(px, py); }
    Color::Model color_model() const override { return Color::ycbcr_model; }
    std::unique_ptr<Image> clone() const override { return std::make_unique<YCbCr>(*this); }
    // Index of (x, y)'s luma / chroma sample, before any plane check.
    int64_t y_offset(int32_t x, int32_t y) const;
    int64_t c_offset(int32_t x, int32_t y) const;

protected:
    YCbCr() = default;
    void allocate(Rectangle r, YCbCrSubSampleRatio ratio, int64_t extra_planes);
};

// Planar Y'CbCr with a full-resolution, straight alpha plane.
class NYCbCrA : public YCbCr {
public:
    std::vector<uint8_t> a;
    int32_t a_stride = 0;

    NYCbCrA(Rectangle r, YCbCrSubSampleRatio ratio);

    Kind kind() const override { return Kind::NYCbCrA; }
    Color::NYCbCrA pixel(int32_t x, int32_t y) const;
    Color::Color at(int32_t px, int32_t py) const override { return pixel(px, py); }
    Color::Model color_model() const override { return Color::nycbcra_model; }
    std::unique_ptr<Image> clone() const override { return std::make_unique<NYCbCrA>(*this); }
    bool is_opaque() const;
};

// One colour everywhere; its bounds are a fixed huge rectangle.
class Uniform : public Image {
public:
    Color::Color color;
    explicit Uniform(Color::Color c) : color(c) {}
    Kind kind() const override { return Kind::Uniform; }
    Rectangle bounds() const override { return Rectangle(-1000000000, -1000000000, 1000000000, 1000000000); }
    Color::Color at(int32_t, int32_t) const override { return color; }
    Color::Model color_model() const override { return Color::Model::of_uniform(color); }
    std::unique_ptr<Image> clone() const override { return std::make_unique<Uniform>(*this); }
};

// A view of another image clipped to a rectangle, which counts as its
// bounds; pixels and colour model are the wrapped image's.
class ClippedImage : public Image {
public:
    std::shared_ptr<const Image> image;
    Rectangle rect;
    ClippedImage(std::shared_ptr<const Image> img, Rectangle r) : image(std::move(img)), rect(r) {}
    Kind kind() const override { return Kind::Clipped; }
    Rectangle bounds() const override { return rect; }
    Color::Color at(int32_t x, int32_t y) const override { return image->at(x, y); }
    Color::Model color_model() const override { return image->color_model(); }
    std::unique_ptr<Image> clone() const override { return std::make_unique<ClippedImage>(*this); }
};

// Resizes buf to size zero bytes, asking the system for huge pages when
// the buffer is large (fewer page faults). For decoders' own big buffers.
void allocate_zeroed(std::vector<uint8_t>& buf, size_t size);

// ---- Memory of whole-image operations -------------------------------------

// Bytes the image's own buffers hold (for views: width x height x 4).
int64_t held_bytes(const Image& img);

// A read, a colour conversion and a write hold their buffers at the same
// time: refuses (MemoryError "Memory limit exceeded in <what>: ...") an
// operation on `img` that needs `extra` bytes on top of the image's own
// when the sum crosses the maximum decompressed bytes of the configuration
// in effect (DecompressionGuard::default_config()).
void check_operation_memory(const Image& img, int64_t extra, const std::string& what);

// ---- Conversion of whole images ----------------------------------------

// A new RGBA image of the same bounds, every pixel converted to
// premultiplied 8-bit RGBA (how the print path copies any decoded image).
// Both conversions count the source and the copy against the memory limit.
RGBA to_rgba_image(const Image& img);

// Straight (not premultiplied) 8-bit RGBA bytes, row by row, 4 x width x
// height bytes. 16-bit straight samples keep their high byte exactly.
std::vector<uint8_t> to_nrgba8_bytes(const Image& img);

// The same bytes handed to `sink` in pieces of whole rows, top to bottom,
// without a copy of the whole image.
void write_nrgba8_rows(const Image& img, const std::function<void(std::span<const uint8_t>)>& sink);

}  // namespace Rastra
