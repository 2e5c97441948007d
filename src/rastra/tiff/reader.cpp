/*
 * Decodes the first image of a TIFF file into a pixel buffer. read_image reads the header and the
 * first directory, keeps the values of the tags that matter in features_, and from them sets
 * width_, height_, bits_, mode_ and palette_. decode then walks the strips or tiles in order. For
 * each block it calls block_data to decompress it, undo_predictor to undo horizontal differencing,
 * and decode_block to copy its pixels. Every later step reads its tag values through values and
 * first_value, so read_image must run before decode.
 */
#include <rastra/tiff/reader.hpp>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include <rastra/checked.hpp>
#include <rastra/errors.hpp>
#include <rastra/formats.hpp>
#include <rastra/zlib_stream.hpp>

namespace Rastra::TIFF {

namespace {

// Being noreturn lets callers such as the default case of block_data end without a return value;
// the message always carries the same prefix.
[[noreturn]] void unsupported(const std::string& detail) { throw UnsupportedError("Unsupported feature: " + detail); }

// Reads of at least this many bytes (10 MiB) are split by read_at into pieces of this size.
constexpr uint64_t kPiece = 10485760;  // largest single read

// Sizes in bytes of the data types 1 to 5: BYTE, ASCII, SHORT, LONG, RATIONAL.
constexpr uint32_t kTypeSize[6] = {0, 1, 1, 2, 4, 8};

// True for exactly the tag numbers named in Tag. Any other tag in the directory is skipped by
// read_image without its value being read.
bool known_tag(uint16_t t) {
    switch (t) {
        case 256:
        case 257:
        case 258:
        case 259:
        case 262:
        case 266:
        case 273:
        case 277:
        case 278:
        case 279:
        case 282:
        case 283:
        case 284:
        case 292:
        case 293:
        case 296:
        case 317:
        case 320:
        case 322:
        case 323:
        case 324:
        case 325:
        case 338:
        case 339:
            return true;
        default:
            return false;
    }
}

}  // namespace

// palette_ starts as an empty palette rather than null. A paletted image with no ColorMap
// therefore fails its first index check in decode_block instead of dereferencing nothing.
Reader::Reader(InputStream& in, const DecompressionGuard::Config& config)
    : in_(in), palette_(std::make_shared<Color::Palette>()), guard_(config, "TIFF") {}

// Decodes two bytes in the order found in the header: bytes 0x01 0x02 give 0x0102 for "MM" files
// and 0x0201 for "II" files.
uint16_t Reader::u16(const uint8_t* p) const {
    return big_endian_ ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
}

// Same as u16 for four bytes, so big_endian_ must be set by read_image before any directory value
// is decoded.
uint32_t Reader::u32(const uint8_t* p) const {
    return big_endian_ ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
                       : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

// Result is exactly length bytes, or the read throws. Below kPiece a single buffer of the full
// size is allocated and filled.
std::vector<uint8_t> Reader::read_at(uint64_t length, uint64_t offset) {
    std::vector<uint8_t> out;
    if (length < kPiece) {
        in_.seek(offset);
        out.resize(size_t(length));
        in_.read_full(out);
        return out;
    }
    // Each piece is seeked to and read before the buffer grows again. A length that runs past the
    // end of the input therefore stops at the first piece that cannot be filled, rather than
    // allocating the whole claimed size up front.
    for (uint64_t done = 0; done < length;) {
        uint64_t n = std::min(kPiece, length - done);
        in_.seek(offset + done);
        size_t at = out.size();
        out.resize(at + size_t(n));
        in_.read_full(std::span<uint8_t>(out.data() + at, size_t(n)));
        done += n;
    }
    return out;
}

// Entry layout is tag (2 bytes), type (2), count (4), then either the values themselves or an
// offset to them (4). Each value is widened to uint32_t whatever its type.
std::vector<uint32_t> Reader::read_ifd_entry(std::span<const uint8_t> e) {
    uint16_t type = u16(&e[2]);
    uint32_t count = u32(&e[4]);
    if (type == 0 || type > 5) {
        unsupported("Invalid TIFF IFD entry datatype: " + std::to_string(type) + " (valid range: 1-5)");
    }
    uint32_t size = kTypeSize[type];
    // The byte total must stay within INT32_MAX. For LONG (4 bytes) the largest count is
    // 536870911, and for BYTE it is 2147483647.
    uint32_t max = 2147483647u / size;
    if (count > max) {
        throw FormatError("TIFF IFD data too large: count=" + std::to_string(count) + ", max=" + std::to_string(max));
    }
    // ASCII and RATIONAL pass the size check but are then refused. The tags that reach this call
    // with those types fail here rather than being read.
    if (type == 2 || type == 5) unsupported("Unsupported TIFF data type: " + std::to_string(type));
    uint64_t len = uint64_t(count) * size;
    std::vector<uint8_t> raw;
    // Four bytes or fewer sit in the entry's own value field. Example: two SHORTs take bytes 8 to
    // 11 of the entry and no seek happens.
    if (len <= 4) {
        raw.assign(e.begin() + 8, e.begin() + 8 + long(len));
    } else {
        raw = read_at(len, u32(&e[8]));
    }
    std::vector<uint32_t> v(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* p = raw.data() + size_t(i) * size;
        v[i] = type == 1 ? p[0] : type == 3 ? u16(p) : u32(p);
    }
    return v;
}

// The static empty vector lets absent tags be returned by reference without adding an entry to
// features_.
const std::vector<uint32_t>& Reader::values(Tag tag) const {
    static const std::vector<uint32_t> none;
    auto it = features_.find(tag);
    return it == features_.end() ? none : it->second;
}

// Absent tags read as 0, and read_image and decode rely on that. A missing
// PhotometricInterpretation selects GrayInvert, a missing Compression means uncompressed, and a
// missing TileWidth means strips.
uint32_t Reader::first_value(Tag tag) const {
    const auto& v = values(tag);
    return v.empty() ? 0 : v[0];
}

// Reads only the first directory; the next-directory offset after it is never read. Ends by
// calling decode, so the image is returned fully decoded or an exception is thrown.
std::unique_ptr<Image> Reader::read_image() {
    uint8_t head[8];
    in_.read_full(head);
    if (std::memcmp(head, "II\x2A\0", 4) == 0) {
        big_endian_ = false;
    } else if (std::memcmp(head, "MM\0\x2A", 4) == 0) {
        big_endian_ = true;
    } else {
        throw FormatError("Invalid TIFF header: unrecognized byte order marker");
    }
    // Bytes 4 to 7 of the header give the absolute offset of the first directory. Its 2-byte entry
    // count is followed by that many 12-byte entries, read in one piece.
    in_.seek(u32(head + 4));
    uint8_t nb[2];
    in_.read_full(nb);
    uint16_t n = u16(nb);
    std::vector<uint8_t> dir(size_t(n) * 12);
    in_.read_full(dir);

    // Starting below any tag lets tag 0 come first. Because the check is "<=", a repeated tag is
    // rejected just like one out of order.
    int32_t prev = -1;
    for (uint16_t i = 0; i < n; ++i) {
        std::span<const uint8_t> e(dir.data() + size_t(i) * 12, 12);
        uint16_t t = u16(&e[0]);
        if (int32_t(t) <= prev) {
            throw FormatError("Invalid TIFF: tags not sorted in ascending order (tag " + std::to_string(t) + " after " +
                              std::to_string(prev) + ")");
        }
        prev = t;
        // Tags that do not change how the pixels are read (software, dates,
        // orientation, ...) are skipped: every common writer adds some.
        if (!known_tag(t)) continue;
        // SamplesPerPixel, XResolution, YResolution and ResolutionUnit are known but not stored.
        // The sample count is taken from the length of BitsPerSample instead.
        if (t == 277 || t == 282 || t == 283 || t == 296) continue;
        // ColorMap holds all reds, then all greens, then all blues. With 768 values, k is 256 and
        // colour j is (v[j], v[256+j], v[512+j]). The new palette is fully opaque.
        if (t == 320) {
            auto v = read_ifd_entry(e);
            if (v.size() % 3 != 0 || v.size() / 3 < 1 || v.size() / 3 > 256) {
                throw FormatError("Invalid TIFF ColorMap: length " + std::to_string(v.size()) +
                                  " (must be multiple of 3, with 1-256 colors)");
            }
            size_t k = v.size() / 3;
            auto pal = std::make_shared<Color::Palette>();
            for (size_t j = 0; j < k; ++j) {
                for (size_t c : {j, k + j, 2 * k + j}) {
                    // Values are widened to 32 bits on read, so a component above 16 bits can only
                    // come from a LONG entry and is refused before it is narrowed.
                    if (v[c] > 65535) throw OverflowError();
                }
                pal->push_back(Color::RGBA64{uint16_t(v[j]), uint16_t(v[k + j]), uint16_t(v[2 * k + j]), 65535});
            }
            palette_ = pal;
            continue;
        }
        // Every per-sample entry of SampleFormat must be 1. The tag itself is never stored,
        // because nothing later reads it.
        if (t == 339) {
            for (uint32_t v : read_ifd_entry(e)) {
                if (v != 1) {
                    unsupported("Unsupported TIFF sample format: " + std::to_string(v) +
                                " (only unsigned integer format 1 is supported)");
                }
            }
            continue;
        }
        // All remaining known tags are kept by value for the later steps. Those not read below,
        // such as FillOrder or T4Options, have no effect on decoding.
        features_[Tag(t)] = read_ifd_entry(e);
    }

    // Separate planes would be read as interleaved samples: refuse them.
    if (features_.count(Tag::PlanarConfiguration) && first_value(Tag::PlanarConfiguration) != 1) {
        unsupported("TIFF PlanarConfiguration " + std::to_string(first_value(Tag::PlanarConfiguration)) +
                    " (only 1, interleaved samples, is supported)");
    }

    width_ = Checked::to_i32(first_value(Tag::ImageWidth));
    height_ = Checked::to_i32(first_value(Tag::ImageLength));
    // A missing BitsPerSample counts as one 1-bit sample. Its length is the sample count used by
    // decode and decode_block.
    if (!features_.count(Tag::BitsPerSample)) features_[Tag::BitsPerSample] = {1};
    const auto& bps = values(Tag::BitsPerSample);
    if (bps.empty() || bps[0] == 0) throw FormatError("Invalid TIFF: BitsPerSample must not be 0");
    // Only the first sample's depth sets bits_. The RGB branch below checks that the other samples
    // match it.
    bits_ = bps[0];
    if (bits_ != 1 && bits_ != 8 && bits_ != 16) {
        unsupported("Unsupported TIFF BitsPerSample: " + std::to_string(bits_) + " (supported: 1, 8, 16)");
    }
    uint32_t photometric = first_value(Tag::PhotometricInterpretation);
    switch (photometric) {
        case 0:
            mode_ = ImageMode::GrayInvert;
            break;
        case 1:
            mode_ = ImageMode::Gray;
            break;
        case 3:
            mode_ = ImageMode::Paletted;
            break;
        case 2: {
            // Every RGB sample must match: all 16 when the first is 16, otherwise all 8. A 1-bit
            // first sample therefore fails on its first element.
            for (uint32_t b : bps) {
                if (bits_ == 16 && b != 16) {
                    throw FormatError("Invalid TIFF 16-bit RGB: expected 16 bits per sample, got " + std::to_string(b));
                }
                if (bits_ != 16 && b != 8) {
                    throw FormatError("Invalid TIFF 8-bit RGB: expected 8 bits per sample, got " + std::to_string(b));
                }
            }
            // Three samples are plain RGB. A fourth needs ExtraSamples 1 (associated alpha, giving
            // RGBA) or 2 (unassociated, giving NRGBA), and an absent ExtraSamples reads as 0 and
            // is refused.
            if (bps.size() == 3) {
                mode_ = ImageMode::RGB;
            } else if (bps.size() == 4) {
                uint32_t extra = first_value(Tag::ExtraSamples);
                if (extra == 1) {
                    mode_ = ImageMode::RGBA;
                } else if (extra == 2) {
                    mode_ = ImageMode::NRGBA;
                } else {
                    throw FormatError("Invalid TIFF RGB format: unsupported ExtraSamples value " +
                                      std::to_string(extra) + " (expected 1 or 2)");
                }
            } else {
                throw FormatError("Invalid TIFF RGB format: expected 3 or 4 samples, got " +
                                  std::to_string(bps.size()));
            }
            break;
        }
        default:
            unsupported("Unsupported TIFF color model: PhotometricInterpretation=" + std::to_string(photometric));
    }
    // Grey and palette images must have exactly one sample; only RGB may carry more.
    if (photometric != 2 && bps.size() != 1) {
        unsupported("TIFF extra samples not supported for non-RGB images (BitsPerSample count: " +
                    std::to_string(bps.size()) + ")");
    }
    return decode();
}

// Returns the block's bytes after decompression. For LZW and Deflate the result is at most needed
// bytes and may be shorter if the stream ends early. Uncompressed blocks return all count bytes,
// whatever needed says.
std::vector<uint8_t> Reader::block_data(uint32_t offset, uint32_t count, size_t needed) {
    uint32_t compression = first_value(Tag::Compression);
    std::vector<uint8_t> out;
    switch (compression) {
        case 0:
        case 1:
            return read_at(count, offset);
        case 5: {
            std::vector<uint8_t> packed = read_at(count, offset);
            // The guard is told the compressed size first and each output step as it is made, so
            // an oversized expansion is refused before it finishes.
            guard_.add_compressed(count);
            LZW::Reader lzw = make_lzw_reader(packed);
            // Only as much as the block can use is ever produced, in steps the
            // guard sees as they happen.
            constexpr size_t kStep = 65536;
            while (out.size() < needed) {
                size_t at = out.size();
                out.resize(at + std::min(kStep, needed - at));
                size_t n = lzw.read(std::span<uint8_t>(out.data() + at, out.size() - at));
                out.resize(at + n);
                guard_.check(int64_t(n));
                // A zero-length read means the stream has ended. The short result is left for
                // undo_predictor and decode_block, which stop at the end of the data.
                if (n == 0) break;
            }
            return out;
        }
        case 8:
        case 32946: {
            // The window covers only this block's count bytes at offset, so the zlib reader cannot
            // run into the next block.
            LimitedInput src(in_, offset, count);
            uint8_t h[2];
            src.read_full(h);
            // The zlib header must name deflate (0x8 in the low nibble of the first byte), and
            // both bytes read as one big-endian number must divide by 31. Example: 0x78 0x9C is
            // 30876, which is 31 × 996.
            if ((h[0] & 0x0F) != 8 || (h[0] * 256 + h[1]) % 31 != 0) throw ZlibError("Invalid header");
            if (h[1] & 0x20) throw ZlibError("Missing dictionary");
            // Rewinds the window so that ZlibReader reads the two header bytes itself.
            src.seek(0);
            guard_.add_compressed(count);
            ZlibReader z(src);
            constexpr size_t kStep = 65536;
            while (out.size() < needed) {
                size_t at = out.size();
                out.resize(at + std::min(kStep, needed - at));
                size_t n = z.read(std::span<uint8_t>(out.data() + at, out.size() - at));
                out.resize(at + n);
                guard_.check(int64_t(n));
                if (n == 0) break;
            }
            return out;
        }
        default:
            unsupported("compression value " + std::to_string(compression));
    }
}

// Undoes horizontal differencing, where each sample was stored as its difference from the same
// sample one pixel to the left. Rows start at multiples of w × samples × bytes per sample. Only 8-
// and 16-bit data are changed, and a short block is repaired only up to its end.
void Reader::undo_predictor(std::vector<uint8_t>& data, int32_t w, int32_t h, int samples) const {
    if (first_value(Tag::Predictor) != 2) return;
    if (bits_ == 8) {
        size_t row = size_t(w) * samples;
        for (int32_t y = 0; y < h; ++y) {
            size_t start = size_t(y) * row;
            // Example with samples = 3: the row 10 20 30 1 2 3 becomes 10 20 30 11 22 33. The
            // first pixel of each row is left as stored.
            for (size_t i = size_t(samples); i < row; ++i) {
                if (start + i >= data.size()) return;
                data[start + i] = uint8_t(data[start + i] + data[start + i - samples]);
            }
        }
    } else if (bits_ == 16) {
        size_t row = size_t(w) * samples * 2;
        size_t step = size_t(samples) * 2;
        for (int32_t y = 0; y < h; ++y) {
            size_t start = size_t(y) * row;
            for (size_t i = step; i < row; i += 2) {
                size_t p = start + i;
                if (p + 1 >= data.size()) return;
                // Both values are read and written back in the file's byte order, and the sum
                // wraps modulo 65536, matching the 8-bit case.
                uint16_t v = uint16_t(u16(&data[p]) + u16(&data[p - step]));
                if (big_endian_) {
                    data[p] = uint8_t(v >> 8);
                    data[p + 1] = uint8_t(v);
                } else {
                    data[p] = uint8_t(v);
                    data[p + 1] = uint8_t(v >> 8);
                }
            }
        }
    }
}

// Copies one block into img at (x0, y0). Rows past height_ end the block, and columns past width_
// (tile padding) are skipped but still take up their bytes in the row. If the data ends early,
// copying stops and the rest of the image keeps whatever the constructor left there.
void Reader::decode_block(PixelBuffer& img, const std::vector<uint8_t>& data, int32_t x0, int32_t y0, int32_t bw,
                          int32_t bh) {
    int samples = int(values(Tag::BitsPerSample).size());
    // Rows are padded to whole bytes. Example: bw = 10 with one 1-bit sample gives (10 + 7) / 8 =
    // 2 bytes per row.
    size_t row_bytes = (size_t(bw) * samples * bits_ + 7) / 8;
    size_t pixel_bytes = size_t(samples) * bits_ / 8;  // byte-aligned modes only
    for (int32_t r = 0; r < bh; ++r) {
        int32_t y = y0 + r;
        if (y >= height_) return;
        size_t start = size_t(r) * row_bytes;
        for (int32_t c = 0; c < bw; ++c) {
            int32_t x = x0 + c;
            if (bits_ == 1) {
                // Pixel c of the row is bit c, counted from the most significant bit of each byte.
                // Pixel 0 is mask 0x80 of the first byte, and pixel 9 is mask 0x40 of the second.
                size_t bit = size_t(c);
                if (start + bit / 8 >= data.size()) return;
                if (x >= width_) continue;
                uint32_t v = (data[start + bit / 8] >> (7 - bit % 8)) & 1;
                if (mode_ == ImageMode::Paletted) {
                    if (v >= palette_->size()) throw FormatError("invalid color index");
                    static_cast<Paletted&>(img).set_color_index(x, y, uint8_t(v));
                } else {
                    // A 1-bit grey value maps 0 to 0 and 1 to 255. GrayInvert then flips it, so 0
                    // becomes white.
                    uint8_t g = uint8_t(v * 255);
                    static_cast<Gray&>(img).set_pixel(x, y, {mode_ == ImageMode::GrayInvert ? uint8_t(255 - g) : g});
                }
                continue;
            }
            size_t p = start + size_t(c) * pixel_bytes;
            if (p + pixel_bytes > data.size()) return;
            if (x >= width_) continue;
            const uint8_t* s = data.data() + p;
            // img.offset gives the byte position of (x, y) in pix. The number of bytes written
            // here matches the buffer type chosen in decode for the same mode and depth.
            uint8_t* out = img.pix.data() + img.offset(x, y);
            switch (mode_) {
                case ImageMode::Gray:
                case ImageMode::GrayInvert:
                    if (bits_ == 8) {
                        out[0] = mode_ == ImageMode::GrayInvert ? uint8_t(255 - s[0]) : s[0];
                    } else {
                        uint16_t v = u16(s);
                        if (mode_ == ImageMode::GrayInvert) v = uint16_t(65535 - v);
                        Detail::put16(out, v);
                    }
                    break;
                case ImageMode::Paletted: {
                    uint32_t v = bits_ == 8 ? s[0] : u16(s);
                    // A 16-bit index above 255 cannot fit the 8-bit index buffer. An index beyond
                    // the palette length is refused even when it fits.
                    if (v >= 256) throw OverflowError();
                    if (v >= palette_->size()) throw FormatError("invalid color index");
                    out[0] = uint8_t(v);
                    break;
                }
                case ImageMode::RGB:
                    if (bits_ == 8) {
                        // 8-bit RGB gets an opaque alpha of 255; the 16-bit path sets 65535.
                        out[0] = s[0], out[1] = s[1], out[2] = s[2], out[3] = 255;
                    } else {
                        for (int k = 0; k < 3; ++k) Detail::put16(out + 2 * k, u16(s + 2 * k));
                        Detail::put16(out + 6, 65535);
                    }
                    break;
                default:  // RGBA, NRGBA: samples taken as they are
                    if (bits_ == 8) {
                        std::memcpy(out, s, 4);
                    } else {
                        for (int k = 0; k < 4; ++k) Detail::put16(out + 2 * k, u16(s + 2 * k));
                    }
                    break;
            }
        }
    }
}

// Builds the output buffer and fills it one block at a time. Tiles come from
// TileWidth/TileLength/TileOffsets/TileByteCounts. Strips span the full width and take
// RowsPerStrip rows, or the whole height when it is absent.
std::unique_ptr<Image> Reader::decode() {
    // With no tiling tags there is one block across, and no blocks at all when a dimension is
    // zero. The strip branch below then recomputes down.
    int32_t across = width_ == 0 ? 0 : 1, down = height_ == 0 ? 0 : 1;
    int32_t bw, bh;
    bool tiled = first_value(Tag::TileWidth) != 0;
    std::vector<uint32_t> offsets, counts;
    if (tiled) {
        bw = Checked::to_i32(first_value(Tag::TileWidth));
        bh = Checked::to_i32(first_value(Tag::TileLength));
        // An absent TileLength reads as 0, so a file with only TileWidth fails here.
        if (bw < 8 || bh < 8) {
            throw FormatError("TIFF tile size too small: " + std::to_string(bw) + "x" + std::to_string(bh) +
                              " (minimum 8x8)");
        }
        // Tiles round up, with any padding discarded in decode_block. Example: width 100 with
        // 16-pixel tiles gives 7 tiles across, the last covering columns 96 to 111.
        across = int32_t((int64_t(width_) + bw - 1) / bw);
        down = int32_t((int64_t(height_) + bh - 1) / bh);
        offsets = values(Tag::TileOffsets);
        counts = values(Tag::TileByteCounts);
    } else {
        bw = width_;
        uint32_t rps = first_value(Tag::RowsPerStrip);
        // RowsPerStrip is capped at INT32_MAX, which also covers the common value 2^32 - 1 meaning
        // one strip.
        bh = rps != 0 ? int32_t(std::min<uint32_t>(rps, uint32_t(INT32_MAX))) : height_;
        if (bh != 0) down = int32_t((int64_t(height_) + bh - 1) / bh);
        offsets = values(Tag::StripOffsets);
        counts = values(Tag::StripByteCounts);
    }
    int64_t n = int64_t(across) * down;
    // There must be at least one offset and count per block; any extras are ignored.
    if (int64_t(offsets.size()) < n || int64_t(counts.size()) < n) {
        throw FormatError("Inconsistent TIFF header: expected " + std::to_string(n) + " blocks, got " +
                          std::to_string(offsets.size()) + " offsets and " + std::to_string(counts.size()) + " counts");
    }

    bool wide = bits_ == 16;
    int bpp = 1;
    std::unique_ptr<PixelBuffer> img;
    switch (mode_) {
        case ImageMode::Gray:
        case ImageMode::GrayInvert:
            bpp = wide ? 2 : 1;
            break;
        case ImageMode::Paletted:
            bpp = 1;
            break;
        default:
            bpp = wide ? 8 : 4;
            break;
    }
    // Called with the bytes per pixel of the buffer about to be created, so an oversized image is
    // refused before anything is allocated.
    DecompressionGuard::precheck_image_size(guard_.config(), "TIFF", width_, height_, bpp);
    switch (mode_) {
        case ImageMode::Gray:
        case ImageMode::GrayInvert:
            if (wide)
                img = std::make_unique<Gray16>(0, 0, width_, height_);
            else
                img = std::make_unique<Gray>(0, 0, width_, height_);
            break;
        case ImageMode::Paletted:
            img = std::make_unique<Paletted>(0, 0, width_, height_, palette_);
            break;
        case ImageMode::NRGBA:
            if (wide)
                img = std::make_unique<NRGBA64>(0, 0, width_, height_);
            else
                img = std::make_unique<NRGBA>(0, 0, width_, height_);
            break;
        default:
            if (wide)
                img = std::make_unique<RGBA64>(0, 0, width_, height_);
            else
                img = std::make_unique<RGBA>(0, 0, width_, height_);
            break;
    }
    // A zero-sized image is returned empty, with no block data read.
    if (across == 0 || down == 0) return img;

    int samples = int(values(Tag::BitsPerSample).size());
    for (int32_t i = 0; i < across; ++i) {
        for (int32_t j = 0; j < down; ++j) {
            // Block k is numbered row-major, left to right and then top to bottom, even though
            // this loop runs down each column first.
            size_t k = size_t(j) * size_t(across) + size_t(i);
            int32_t x0 = int32_t(int64_t(i) * bw), y0 = int32_t(int64_t(j) * bh);
            int32_t h = bh;
            // Only the last strip is shorter. Example: height 100 with 32 rows per strip gives 4
            // strips, the last of 100 % 32 = 4 rows. Tiles always keep the full tile height.
            if (!tiled && j == down - 1 && height_ % bh != 0) h = height_ % bh;
            size_t row_bytes = (size_t(bw) * samples * bits_ + 7) / 8;
            size_t needed = row_bytes * size_t(h);
            // needed caps how much LZW or Deflate output is produced for this block.
            std::vector<uint8_t> data = block_data(offsets[k], counts[k], needed);
            undo_predictor(data, bw, h, samples);
            decode_block(*img, data, x0, y0, bw, h);
        }
    }
    return img;
}

// Uses the default decompression guard settings.
std::unique_ptr<Image> decode(InputStream& in) {
    Reader r(in);
    return r.read_image();
}

}  // namespace Rastra::TIFF
