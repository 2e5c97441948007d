/*
 * Encodes an Image as PNG. write_image checks the bounds, picks a pixel format from the image's
 * type and colour model, and writes the signature, IHDR, PLTE and tRNS for paletted images, the
 * image data and IEND. write_idat turns one row at a time into the chosen sample layout, lets
 * choose_filter pick a row filter, and sends the row through a ZlibWriter whose output IDATChunkIO
 * cuts into IDAT chunks. Every chunk goes through put_chunk, which computes its CRC, and the
 * output is never interlaced.
 */
#include <algorithm>
#include <cstring>

#include <rastra/checked.hpp>
#include <rastra/formats.hpp>
#include <rastra/png/png.hpp>
#include <rastra/zlib_stream.hpp>

namespace Rastra::PNG {

namespace {

// Colour type and bit depth for IHDR, plus the bits per pixel of a packed row.
struct FormatInfo {
    uint8_t color_type, depth;
    int32_t bits;
};

FormatInfo format_info(PixelFormat f) {
    switch (f) {
        case PixelFormat::Gray8:
            return {0, 8, 8};
        case PixelFormat::Truecolor8:
            return {2, 8, 24};
        case PixelFormat::Indexed1:
            return {3, 1, 1};
        case PixelFormat::Indexed2:
            return {3, 2, 2};
        case PixelFormat::Indexed4:
            return {3, 4, 4};
        case PixelFormat::Indexed8:
            return {3, 8, 8};
        case PixelFormat::TruecolorAlpha8:
            return {6, 8, 32};
        case PixelFormat::Gray16:
            return {0, 16, 16};
        case PixelFormat::Truecolor16:
            return {2, 16, 48};
        case PixelFormat::TruecolorAlpha16:
            return {6, 16, 64};
    }
    // Reached only for values outside the enum, which are treated as 8-bit truecolour.
    return {2, 8, 24};
}

bool is_indexed(PixelFormat f) {
    return f == PixelFormat::Indexed1 || f == PixelFormat::Indexed2 || f == PixelFormat::Indexed4 ||
           f == PixelFormat::Indexed8;
}

// Maps the level to a zlib level; Default gives -1, which is zlib's own default level.
int zlib_level(CompressionLevel l) {
    switch (l) {
        case CompressionLevel::Store:
            return 0;
        case CompressionLevel::Smallest:
            return 9;
        case CompressionLevel::Fastest:
            return 1;
        default:
            return -1;
    }
}

// Big-endian, as every PNG integer is.
void put32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// One chunk: data length, type, data, and the CRC of type and data.
void put_chunk(OutputStream& io, const char type[4], std::span<const uint8_t> data) {
    // Written in three pieces: the 8-byte header, the data, and the CRC in big-endian order; the
    // length counts the data only.
    uint8_t head[8];
    put32(head, uint32_t(data.size()));
    std::memcpy(head + 4, type, 4);
    CRC crc;
    crc.update(std::span<const uint8_t>(head + 4, 4));
    if (!data.empty()) crc.update(data);
    io.write(head);
    io.write(data);
    io.write_u32_be(crc.value());
}

// Magnitude of the byte read as signed: 3 costs 3, 200 (that is, -56) costs 56, and 128 costs 128.
inline int32_t cost(uint8_t v) { return v < 128 ? v : 256 - v; }

// Picks the row filter whose output, read as signed bytes, has the smallest
// sum of magnitudes (ties keep the earlier of Up, Paeth, None, Sub,
// Average). Fills the chosen buffer and returns its filter type. A
// candidate stops summing once it can no longer win.
int choose_filter(std::vector<uint8_t>* bufs, const uint8_t* prev, size_t n, size_t bpp) {
    // bufs[k] holds filter byte k at index 0 and that filter's output after it; bufs[0] already
    // holds the raw row, which is also the output of None.
    const uint8_t* cur = bufs[0].data() + 1;
    // Up
    uint8_t* up = bufs[2].data() + 1;
    // Up is computed in full and sets the first best, so it wins any tie.
    int64_t up_sum = 0;
    for (size_t i = 0; i < n; ++i) {
        up[i] = uint8_t(cur[i] - prev[i]);
        up_sum += cost(up[i]);
    }
    // Costs are 32-bit sums; only rows of 16 MiB and more can exceed them.
    int32_t best = Checked::to_i32(up_sum);
    int choice = 2;
    // Tries one filter into `out`: the first `bpp` bytes with `head`, the
    // rest with `tail`; it wins only when its cost stays below the best so far.
    auto attempt = [&](int filter, auto head, auto tail) {
        uint8_t* out = bufs[filter].data() + 1;
        int32_t sum = 0;
        size_t i = 0;
        // The head loop is never cut short; only tail bytes stop a candidate early, and a stopped
        // candidate's buffer is left half filled but is never chosen.
        for (; i < bpp && i < n; ++i) {
            out[i] = head(i);
            sum += cost(out[i]);
        }
        for (; i < n; ++i) {
            out[i] = tail(i);
            sum += cost(out[i]);
            if (sum >= best) return;
        }
        // Only a strictly lower cost wins, so a tie keeps the earlier choice.
        if (sum < best) best = sum, choice = filter;
    };
    // Paeth: over the first bpp bytes left and upper-left are zero, so the prediction is the byte
    // above.
    attempt(
        4, [&](size_t i) { return uint8_t(cur[i] - prev[i]); },
        [&](size_t i) { return uint8_t(cur[i] - paeth(cur[i - bpp], prev[i], prev[i - bpp])); });
    // None
    {
        int32_t sum = 0;
        bool lost = false;
        for (size_t i = 0; i < n; ++i) {
            sum += cost(cur[i]);
            if (sum >= best) {
                lost = true;
                break;
            }
        }
        if (!lost && sum < best) best = sum, choice = 0;
    }
    // Sub: the first bpp bytes have no left pixel and stay raw.
    attempt(
        1, [&](size_t i) { return cur[i]; }, [&](size_t i) { return uint8_t(cur[i] - cur[i - bpp]); });
    // Average: without a left pixel the prediction is half the byte above.
    attempt(
        3, [&](size_t i) { return uint8_t(cur[i] - (prev[i] >> 1)); },
        [&](size_t i) { return uint8_t(cur[i] - ((unsigned(cur[i - bpp]) + prev[i]) >> 1)); });
    return choice;
}

}  // namespace

// ---- IDAT chunks ----------------------------------------------------------------

void IDATChunkIO::write(std::span<const uint8_t> bytes) {
    // Each write appends to the buffer, then emits as many full chunks as it holds.
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    flush();
}

void IDATChunkIO::flush() {
    const size_t cs = size_t(chunk_size_);
    // With 65536-byte chunks, 150000 buffered bytes give two chunks and leave 18928 bytes, which
    // are moved to the front of a new buffer.
    while (buffer_.size() - start_ >= cs) {
        write_chunk(std::span<const uint8_t>(buffer_.data() + start_, cs));
        start_ += cs;
    }
    // No chunk was written, so there is nothing to compact.
    if (start_ == 0) return;
    std::vector<uint8_t> rest(buffer_.begin() + std::ptrdiff_t(start_), buffer_.end());
    buffer_ = std::move(rest);
    start_ = 0;
}

void IDATChunkIO::close() {
    flush();
    // The tail, shorter than a chunk, goes out as the last IDAT; the buffer is then empty, so a
    // second close writes nothing.
    if (buffer_.size() > start_) {
        write_chunk(std::span<const uint8_t>(buffer_.data() + start_, buffer_.size() - start_));
    }
    buffer_.clear();
    start_ = 0;
}

void IDATChunkIO::write_chunk(std::span<const uint8_t> data) { put_chunk(io_, "IDAT", data); }

// ---- Writer -----------------------------------------------------------------------

bool Writer::is_opaque() const {
    const Image& img = image_;
    // An image with no pixels counts as opaque.
    if (img.bounds().empty()) return true;
    switch (img.kind()) {
        case Image::Kind::RGBA:
            return static_cast<const RGBA&>(img).is_opaque();
        case Image::Kind::NRGBA:
            return static_cast<const NRGBA&>(img).is_opaque();
        case Image::Kind::RGBA64:
            return static_cast<const RGBA64&>(img).is_opaque();
        case Image::Kind::NRGBA64:
            return static_cast<const NRGBA64&>(img).is_opaque();
        case Image::Kind::Alpha:
            return static_cast<const Alpha&>(img).is_opaque();
        case Image::Kind::Alpha16:
            return static_cast<const Alpha16&>(img).is_opaque();
        case Image::Kind::NYCbCrA:
            return static_cast<const NYCbCrA&>(img).is_opaque();
        case Image::Kind::CMYK:
        // These kinds have no alpha.
        case Image::Kind::YCbCr:
            return true;
        case Image::Kind::Uniform:
            // A uniform image is opaque exactly when its one colour has full 16-bit alpha.
            return static_cast<const Uniform&>(img).color.rgba().a == 65535;
        default:
            break;
    }
    // For the other kinds every pixel is read through at() and checked for alpha 65535, stopping
    // at the first one that falls short.
    Rectangle r = img.bounds();
    for (int32_t y = r.min.y; y < r.max.y; ++y) {
        for (int32_t x = r.min.x; x < r.max.x; ++x) {
            if (img.at(x, y).rgba().a != 65535) return false;
        }
    }
    return true;
}

PixelFormat Writer::choose_pixel_format() const {
    // Paletted images take the smallest depth that can index their palette: 3 colours give 2 bits
    // and 17 give 8. A missing palette counts as 0 entries, which write_palette then refuses.
    if (image_.kind() == Image::Kind::Paletted) {
        const auto& p = static_cast<const Paletted&>(image_).palette;
        size_t n = p ? p->size() : 0;
        if (n <= 2) return PixelFormat::Indexed1;
        if (n <= 4) return PixelFormat::Indexed2;
        if (n <= 16) return PixelFormat::Indexed4;
        return PixelFormat::Indexed8;
    }
    // Other images are chosen by colour model name. Function models keep their own name, while
    // palette and uniform models get names that match none of the checks below and so end at
    // 16-bit truecolour.
    Color::Model m = image_.color_model();
    std::string name = m.kind() == Color::Model::Kind::Func        ? m.name()
                       : m.kind() == Color::Model::Kind::OfPalette ? "PALETTE"
                                                                   : "UNIFORM";
    if (name == "gray_model") return PixelFormat::Gray8;
    if (name == "gray16_model") return PixelFormat::Gray16;
    // 8-bit colour models get 8-bit truecolour, with an alpha channel only when some pixel is not
    // fully opaque.
    if (name == "rgba_model" || name == "nrgba_model" || name == "alpha_model") {
        return is_opaque() ? PixelFormat::Truecolor8 : PixelFormat::TruecolorAlpha8;
    }
    // Everything else keeps 16 bits per channel.
    return is_opaque() ? PixelFormat::Truecolor16 : PixelFormat::TruecolorAlpha16;
}

void Writer::write_palette() {
    const auto& pal = static_cast<const Paletted&>(image_).palette;
    size_t n = pal ? pal->size() : 0;
    // The palette must have 1 to 256 entries; this is checked before PLTE is written.
    if (n < 1 || n > 256) throw FormatError("bad palette length: " + std::to_string(n));
    // An index beyond the palette has no colour to decode to (and at depths
    // below 8 its surplus bits would spill into the neighbouring pixels).
    const auto& img = static_cast<const Paletted&>(image_);
    const Rectangle r = img.bounds();
    // Every pixel is checked before any palette byte is written, so a refused image gets no PLTE.
    for (int32_t y = r.min.y; y < r.max.y; ++y) {
        const uint8_t* row = img.row(y);
        for (int32_t x = 0; x < r.width(); ++x) {
            if (row[x] >= n) {
                throw FormatError("Palette index " + std::to_string(row[x]) + " out of range for a palette of " +
                                  std::to_string(n) + " colours");
            }
        }
    }
    // RGB triples fill the first 768 bytes and the alphas fill the 256 bytes from offset 768.
    uint8_t work[1024] = {};
    int last_translucent = -1;
    for (size_t i = 0; i < n; ++i) {
        Color::NRGBA c = Color::to_nrgba((*pal)[i]);
        work[3 * i] = c.r;
        work[3 * i + 1] = c.g;
        work[3 * i + 2] = c.b;
        work[768 + i] = c.a;
        // tRNS needs alphas only up to the last non-opaque entry: 10 entries with only entry 3
        // translucent give a 4-byte tRNS, and entries 4 to 9 stay opaque.
        if (c.a != 255) last_translucent = int(i);
    }
    put_chunk(io_, "PLTE", std::span<const uint8_t>(work, 3 * n));
    if (last_translucent >= 0) {
        put_chunk(io_, "tRNS", std::span<const uint8_t>(work + 768, size_t(last_translucent) + 1));
    }
}

void Writer::write_idat() {
    IDATChunkIO chunks(io_, 65536);
    // Compressed bytes flow from the ZlibWriter into IDATChunkIO, which writes each IDAT chunk to
    // io_ as soon as it fills.
    ZlibWriter z(chunks, zlib_level(level_));
    {
        // Rows compressed before a failure still reach the stream.
        const FinishOnFailure finish([&] { z.close(); });
        const Image& img = image_;
        const Rectangle r = img.bounds();
        const FormatInfo fi = format_info(format_);
        const int32_t width = r.width();
        // n is the packed row length without the filter byte, rounded up; Indexed2 of width 5
        // gives (10 + 7) / 8 = 2 bytes.
        const int32_t n32 = Checked::add(Checked::mul(fi.bits, width), int32_t(7)) / 8;
        const size_t n = size_t(n32);
        // Filter distance in whole bytes, at least 1 for sub-byte depths.
        const size_t bpp = size_t(std::max(1, fi.bits / 8));
        std::vector<uint8_t> bufs[5];
        // One row buffer per filter type, each with its filter byte fixed at index 0.
        for (int k = 0; k < 5; ++k) {
            bufs[k].assign(n + 1, 0);
            bufs[k][0] = uint8_t(k);
        }
        // The previous raw row, all zeros before the first row.
        std::vector<uint8_t> prev(n + 1, 0);
        // Store writes every row unfiltered, and indexed rows always use filter 0.
        const bool filter = level_ != CompressionLevel::Store && !is_indexed(format_);
        // Typed views for the fast paths; each is null when the image is of another type.
        const auto* rgba = dynamic_cast<const RGBA*>(&img);
        const auto* nrgba = dynamic_cast<const NRGBA*>(&img);
        const auto* gray = dynamic_cast<const Gray*>(&img);
        const auto* paletted = dynamic_cast<const Paletted*>(&img);

        for (int32_t y = r.min.y; y < r.max.y; ++y) {
            uint8_t* out = bufs[0].data() + 1;
            switch (format_) {
                case PixelFormat::Gray8:
                    if (gray) {
                        std::memcpy(out, gray->row(y), n);
                    } else {
                        for (int32_t x = r.min.x; x < r.max.x; ++x) {
                            *out++ = Color::gray_model_convert(img.at(x, y)).get<Color::Gray>().y;
                        }
                    }
                    break;
                case PixelFormat::Truecolor8:
                    // Truecolor8 is chosen only for opaque images, so RGBA and NRGBA rows have the
                    // same colour bytes and the fourth byte is dropped.
                    if (rgba || nrgba) {
                        const uint8_t* src = rgba ? rgba->row(y) : nrgba->row(y);
                        for (int32_t x = 0; x < width; ++x, src += 4, out += 3) {
                            out[0] = src[0];
                            out[1] = src[1];
                            out[2] = src[2];
                        }
                    } else {
                        for (int32_t x = r.min.x; x < r.max.x; ++x, out += 3) {
                            Color::RGBA16 c = img.at(x, y).rgba();
                            out[0] = uint8_t(c.r >> 8);
                            out[1] = uint8_t(c.g >> 8);
                            out[2] = uint8_t(c.b >> 8);
                        }
                    }
                    break;
                case PixelFormat::Indexed8:
                    // Indexed formats are chosen only for images of the Paletted kind, so the row
                    // is copied as it stands.
                    std::memcpy(out, paletted->row(y), n);
                    break;
                case PixelFormat::Indexed1:
                case PixelFormat::Indexed2:
                case PixelFormat::Indexed4: {
                    const int d = fi.depth;
                    const int per_byte = 8 / d;
                    const unsigned mask = (1u << d) - 1;
                    unsigned acc = 0;
                    int count = 0;
                    for (int32_t x = r.min.x; x < r.max.x; ++x) {
                        // Indices beyond the depth would spill into the neighbouring
                        // pixels of the byte; keep only the bits the depth can hold.
                        acc = (acc << d) | (paletted->color_index_at(x, y) & mask);
                        if (++count == per_byte) {
                            *out++ = uint8_t(acc);
                            acc = 0;
                            count = 0;
                        }
                    }
                    // A partial last byte is shifted so its pixels sit in the high bits: depth 2
                    // with the three indices 1, 2 and 3 gives 0b01101100.
                    if (count != 0) *out = uint8_t(acc << (d * (per_byte - count)));
                    break;
                }
                case PixelFormat::TruecolorAlpha8:
                    // NRGBA rows already hold straight RGBA bytes, the order PNG uses; other
                    // images are converted pixel by pixel.
                    if (nrgba) {
                        std::memcpy(out, nrgba->row(y), n);
                    } else {
                        for (int32_t x = r.min.x; x < r.max.x; ++x, out += 4) {
                            Color::NRGBA c = Color::to_nrgba(img.at(x, y));
                            out[0] = c.r;
                            out[1] = c.g;
                            out[2] = c.b;
                            out[3] = c.a;
                        }
                    }
                    break;
                case PixelFormat::Gray16:
                    for (int32_t x = r.min.x; x < r.max.x; ++x, out += 2) {
                        // Each sample is written high byte first.
                        uint16_t v = Color::gray16_model_convert(img.at(x, y)).get<Color::Gray16>().y;
                        out[0] = uint8_t(v >> 8);
                        out[1] = uint8_t(v);
                    }
                    break;
                case PixelFormat::Truecolor16:
                    for (int32_t x = r.min.x; x < r.max.x; ++x, out += 6) {
                        Color::RGBA16 c = img.at(x, y).rgba();
                        const uint32_t v[3] = {c.r, c.g, c.b};
                        for (int k = 0; k < 3; ++k) {
                            out[2 * k] = uint8_t(v[k] >> 8);
                            out[2 * k + 1] = uint8_t(v[k]);
                        }
                    }
                    break;
                case PixelFormat::TruecolorAlpha16:
                    for (int32_t x = r.min.x; x < r.max.x; ++x, out += 8) {
                        // Non-premultiplied, because PNG alpha is straight.
                        Color::NRGBA64 c = Color::to_nrgba64(img.at(x, y));
                        const uint16_t v[4] = {c.r, c.g, c.b, c.a};
                        for (int k = 0; k < 4; ++k) {
                            out[2 * k] = uint8_t(v[k] >> 8);
                            out[2 * k + 1] = uint8_t(v[k]);
                        }
                    }
                    break;
            }
            // The chosen buffer is written whole, filter byte included.
            int f = filter ? choose_filter(bufs, prev.data() + 1, n, bpp) : 0;
            z.write(bufs[f]);
            // prev must hold the raw row, not the filtered one, because the next row's filters
            // predict from raw samples. The swap also gives bufs[0] a buffer to reuse, and both
            // filter bytes are reset to 0 so bufs[0] stays a valid None row.
            std::swap(bufs[0], prev);
            bufs[0][0] = 0;
            prev[0] = 0;
        }
    }
    // Ending the zlib stream pushes its last bytes into chunks, which must happen before
    // chunks.close writes the final short IDAT.
    z.close();
    chunks.close();
}

void Writer::write_image() {
    const Rectangle r = image_.bounds();
    const int32_t w = r.width(), h = r.height();
    // Empty images are refused before any byte is written.
    if (w <= 0 || h <= 0) {
        throw FormatError("Invalid Image size: " + std::to_string(w) + " x " + std::to_string(h));
    }
    format_ = choose_pixel_format();
    const FormatInfo fi = format_info(format_);
    io_.write(SIGNATURE);
    // Bytes 10 to 12 stay 0: deflate, adaptive filtering, no interlace.
    uint8_t ihdr[13] = {};
    put32(ihdr, uint32_t(w));
    put32(ihdr + 4, uint32_t(h));
    ihdr[8] = fi.depth;
    ihdr[9] = fi.color_type;
    put_chunk(io_, "IHDR", ihdr);
    // PLTE and tRNS must come before the image data.
    if (image_.kind() == Image::Kind::Paletted) write_palette();
    write_idat();
    put_chunk(io_, "IEND", {});
}

void write(OutputStream& out, const Image& image, CompressionLevel level) {
    Writer w(out, image, level);
    w.write_image();
}

void write(const std::string& path, const Image& image) {
    FileOutput f(path);
    write(f, image, CompressionLevel::Default);
    f.close();
}

// Same as write(path, image), with the default compression.
void write_file(const std::string& path, const Image& image) { write(path, image); }

}  // namespace Rastra::PNG
