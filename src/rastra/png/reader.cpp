/*
 * Decodes a PNG stream into an Image. run_reader checks the signature, then calls
 * Reader::parse_chunk until IEND; each call reads one chunk header, seeds the CRC with its type
 * and hands off to a handler that enforces chunk order through stage_. The first IDAT handler
 * wraps the Reader itself in a ZlibReader, so Reader::read feeds IDAT payloads into decompression,
 * checking each chunk's CRC and moving to the next IDAT header as one runs out. decode_pixels
 * unfilters one row at a time, keeping only the current and previous rows, and store_row widens
 * the samples into the output image; Adam7 passes are scattered into a full-size image.
 */
#include <cstring>

#include <rastra/checked.hpp>
#include <rastra/formats.hpp>
#include <rastra/png/png.hpp>
#include <rastra/zlib_stream.hpp>

namespace Rastra::PNG {

const std::array<uint8_t, 8> SIGNATURE = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// Each entry is one pass in decoding order: column x_offset + k * x_factor of row y_offset + j *
// y_factor belongs to it, so the second pass takes columns 4, 12, 20 and so on of rows 0, 8, 16
// and so on.
const std::array<InterlaceScan, 7> ADAM7 = {{
    {8, 8, 0, 0},
    {8, 8, 4, 0},
    {4, 8, 0, 4},
    {4, 4, 2, 0},
    {2, 4, 0, 2},
    {2, 2, 1, 0},
    {1, 2, 0, 1},
}};

// The running value carries over calls, so a chunk's type and its data can be fed in separate
// pieces, as parse_chunk, the handlers and read do.
void CRC::update(std::span<const uint8_t> bytes) { value_ = crc32_update(value_, bytes); }

namespace {

using S = DecodingStage;
using CB = ColorBit;

// Per ColorBit value: the PNG colour type and depth it stands for, the bytes per pixel used by the
// first size pre-check in handle_idat, and the bits one pixel takes in a filtered row.
struct ComboInfo {
    ColorType type;
    uint8_t depth;
    int32_t precheck_bpp;  // bytes per pixel of the size pre-check
    int32_t bits;          // bits per pixel in a row
};

// Indexed by the ColorBit value, so entries must stay in enum order; entry 0 is the None
// placeholder, which the search in handle_ihdr skips.
const ComboInfo kCombos[] = {
    {ColorType::Grayscale, 0, 0, 0},  // None
    {ColorType::Grayscale, 1, 1, 1},        {ColorType::Grayscale, 2, 1, 2},
    {ColorType::Grayscale, 4, 1, 4},        {ColorType::Grayscale, 8, 1, 8},
    {ColorType::GrayscaleAlpha, 8, 2, 16},  {ColorType::Truecolor, 8, 3, 24},
    {ColorType::Indexed, 1, 1, 1},          {ColorType::Indexed, 2, 1, 2},
    {ColorType::Indexed, 4, 1, 4},          {ColorType::Indexed, 8, 1, 8},
    {ColorType::TruecolorAlpha, 8, 4, 32},  {ColorType::Grayscale, 16, 2, 16},
    {ColorType::GrayscaleAlpha, 16, 4, 32}, {ColorType::Truecolor, 16, 6, 48},
    {ColorType::TruecolorAlpha, 16, 8, 64},
};

// No bounds check: cb must be one of the ColorBit enumerators.
const ComboInfo& info(CB cb) { return kCombos[static_cast<int>(cb)]; }

bool is_paletted(CB cb) { return cb >= CB::P1 && cb <= CB::P8; }
// Only the grey types without an alpha channel, which are the ones a 2-byte tRNS grey key applies
// to.
bool is_grey(CB cb) { return (cb >= CB::G1 && cb <= CB::G8) || cb == CB::G16; }

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

FormatError out_of_order() { return FormatError("png\uFF1A chunk out of order"); }

// Maps a chunk type to the stage its handler moves to; any other type gives Skip, so parse_chunk
// reads past it after checking its CRC.
DecodingStage lookup(const uint8_t* type) {
    static const struct {
        const char* name;
        DecodingStage stage;
    } kKnown[] = {{"IHDR", S::IHDRSeen},
                  {"PLTE", S::PLTESeen},
                  {"tRNS", S::TRNSSeen},
                  {"IDAT", S::IDATSeen},
                  {"IEND", S::IENDSeen}};
    for (const auto& k : kKnown) {
        bool eq = true;
        for (int i = 0; i < 4 && eq; ++i) {
            unsigned char a = type[i], b = uint8_t(k.name[i]);
            auto lower = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; };
            eq = lower(a) == lower(b);
        }
        if (eq) return k.stage;
    }
    return S::Skip;
}

// Undoes the filter of one row in place; prev is the previous row's
// samples (zeros above the first row).
void unfilter(uint8_t filter, uint8_t* cur, const uint8_t* prev, size_t n, size_t bpp) {
    // n is the row length without the filter byte, and bpp is the distance in bytes to the same
    // sample of the pixel on the left (at least 1, even for sub-byte depths).
    switch (filter) {
        case 0:
            return;
        case 1:
            for (size_t i = bpp; i < n; ++i) cur[i] = uint8_t(cur[i] + cur[i - bpp]);
            return;
        case 2:
            for (size_t i = 0; i < n; ++i) cur[i] = uint8_t(cur[i] + prev[i]);
            return;
        case 3:
            // For the first bpp bytes the left neighbour counts as zero, so Average reduces to
            // half of the byte above; raw 10 with 7 above gives 10 + 3 = 13.
            for (size_t i = 0; i < bpp && i < n; ++i) cur[i] = uint8_t(cur[i] + (prev[i] >> 1));
            for (size_t i = bpp; i < n; ++i) {
                cur[i] = uint8_t(cur[i] + ((unsigned(cur[i - bpp]) + prev[i]) >> 1));
            }
            return;
        case 4:
            // With left and upper-left both zero, the Paeth predictor picks the byte above, so the
            // first pixel is undone like Up.
            for (size_t i = 0; i < bpp && i < n; ++i) cur[i] = uint8_t(cur[i] + prev[i]);
            for (size_t i = bpp; i < n; ++i) {
                cur[i] = uint8_t(cur[i] + paeth(cur[i - bpp], prev[i], prev[i - bpp]));
            }
            return;
        default:
            // A filter byte above 4 in the stream is refused here.
            throw ArgumentError::unknown_enum("Rastra::PNG::FilterType", filter);
    }
}

}  // namespace

// A fresh empty palette is installed so palette() is not null before PLTE; the guard takes the
// given limits or the defaults.
Reader::Reader(InputStream& source, std::optional<DecompressionGuard::Config> config)
    : src_(source),
      palette_(std::make_shared<Color::Palette>()),
      guard_(config ? *config : DecompressionGuard::default_config(), "PNG") {}

void Reader::write(std::span<const uint8_t>) { throw IOError("Can't write to PNG::Reader"); }

// Fills scratch_ with exactly n bytes, looping over short reads. The whole buffer is zeroed first,
// so bytes past n never keep an older chunk's contents; n must not exceed 768, the size of a full
// PLTE.
void Reader::read_fixed(size_t n) {
    std::memset(scratch_.data(), 0, scratch_.size());
    if (n == 0) return;
    size_t got = 0;
    while (got < n) {
        size_t k = src_.read(std::span<uint8_t>(scratch_.data() + got, n - got));
        if (k == 0) break;
        got += k;
    }
    // End of stream before n bytes is a format error that reports how many arrived.
    if (got < n) {
        throw FormatError("Invalid file. Required to read " + std::to_string(n) + " bytes, but got " +
                          std::to_string(got));
    }
}

// Reads the 4-byte big-endian CRC that ends the current chunk and compares it with the value built
// over the type and data since the last reset.
void Reader::check_crc() {
    uint8_t b[4];
    src_.read_full(b);
    if (be32(b) != crc_.value()) throw FormatError("invalid checksum");
}

// Loops over short reads like read_fixed, so a truncated stream (fewer than 8 bytes) is told apart
// from a wrong signature.
void Reader::check_signature() {
    uint8_t sig[8] = {};
    size_t got = 0;
    while (got < 8) {
        size_t k = src_.read(std::span<uint8_t>(sig + got, 8 - got));
        if (k == 0) break;
        got += k;
    }
    if (got < 8) {
        throw FormatError("Invalid file. Expecting header but got only " + std::to_string(got) + " bytes");
    }
    if (std::memcmp(sig, SIGNATURE.data(), 8) != 0) throw FormatError("Not a png file");
}

void Reader::parse_chunk() {
    // Chunk header: a 4-byte big-endian data length, then the 4-byte type.
    read_fixed(8);
    uint32_t length = be32(scratch_.data());
    uint8_t type[4];
    std::memcpy(type, scratch_.data() + 4, 4);
    DecodingStage kind = lookup(type);
    // The CRC covers the type but not the length, so it restarts here and each handler continues
    // it with the data it reads.
    crc_.reset();
    crc_.update(std::span<const uint8_t>(type, 4));
    switch (kind) {
        case S::IHDRSeen:
            handle_ihdr(length);
            break;
        case S::PLTESeen:
            handle_plte(length);
            break;
        case S::TRNSSeen:
            handle_trns(length);
            break;
        case S::IDATSeen:
            handle_idat(length);
            break;
        case S::IENDSeen:
            handle_iend(length);
            break;
        default:
            skip_chunk(length);
            break;
    }
}

void Reader::skip_chunk(uint32_t length) {
    // PNG chunk lengths are limited to 2^31 - 1; larger values are refused before any data is
    // read.
    if (length >= 0x80000000u) throw FormatError("Bad chunk length: " + std::to_string(length));
    uint8_t buf[4096];
    // Skipped data is read in 4 KiB pieces and still fed to the CRC, so an ignored chunk with a
    // corrupt CRC fails the decode.
    while (length > 0) {
        size_t k = std::min<size_t>(length, sizeof buf);
        src_.read_full(std::span<uint8_t>(buf, k));
        crc_.update(std::span<const uint8_t>(buf, k));
        length -= uint32_t(k);
    }
    check_crc();
}

void Reader::handle_ihdr(uint32_t length) {
    // Only one IHDR is allowed, and only as the first chunk.
    if (stage_ != S::Start) throw out_of_order();
    stage_ = S::IHDRSeen;
    if (length != 13) {
        throw FormatError("PNG: invalid IHDR length " + std::to_string(length) + ", expected 13");
    }
    // The 13 bytes hold width (0-3), height (4-7), bit depth (8), colour type (9), compression
    // (10), filter (11) and interlace (12).
    read_fixed(13);
    const uint8_t* d = scratch_.data();
    crc_.update(std::span<const uint8_t>(d, 13));
    if (d[10] != 0) {
        throw FormatError("PNG: unsupported compression method " + std::to_string(d[10]) +
                          ", only deflate (0) is supported");
    }
    if (d[11] != 0) {
        throw FormatError("PNG: unsupported filter method " + std::to_string(d[11]) +
                          ", only adaptive filtering (0) is supported");
    }
    if (d[12] > 1) {
        throw FormatError("PNG: invalid interlace method " + std::to_string(d[12]) + ", must be 0 (none) or 1 (Adam7)");
    }
    interlace_ = d[12];
    // Widths or heights of 2^31 and above turn negative in the int32 cast and fail the positivity
    // check below.
    int32_t w = int32_t(be32(d)), h = int32_t(be32(d + 4));
    if (w < 1 || h < 1) {
        throw FormatError("PNG: invalid dimensions " + std::to_string(w) + "x" + std::to_string(h) +
                          ", width and height must be positive");
    }
    // The product is taken in 64 bits; 65536 x 32768 is exactly 2^31 and is refused.
    if (int64_t(w) * int64_t(h) >= (int64_t(1) << 31)) {
        throw FormatError("PNG: image too large, " + std::to_string(w) + "x" + std::to_string(h) +
                          " exceeds maximum safe pixel count");
    }
    depth_ = d[8];
    uint8_t ct = d[9];
    if (ct != 0 && ct != 2 && ct != 3 && ct != 4 && ct != 6) {
        throw ArgumentError::unknown_enum("Rastra::PNG::ColorType", ct);
    }
    cb_ = CB::None;
    // Looks up the ColorBit whose (colour type, depth) pair matches. Pairs are unique, so at most
    // one entry hits; colour type 3 with depth 16 finds none.
    for (int i = 1; i < int(std::size(kCombos)); ++i) {
        if (uint8_t(kCombos[i].type) == ct && kCombos[i].depth == depth_) cb_ = CB(i);
    }
    if (cb_ == CB::None) {
        throw FormatError("PNG: unsupported format - bit depth " + std::to_string(depth_) + " with color type " +
                          std::to_string(ct) + " is not supported");
    }
    // Dimensions are stored only after every check has passed; then the chunk's CRC is verified.
    width_ = w;
    height_ = h;
    check_crc();
}

void Reader::handle_plte(uint32_t length) {
    if (stage_ != S::IHDRSeen) throw out_of_order();
    stage_ = S::PLTESeen;
    // The entry count is bounded by 256 and by 2^depth. A 2-bit indexed image allows at most 4
    // entries, so a 15-byte PLTE (5 entries) is refused.
    uint32_t n = length / 3;
    uint64_t max_entries = uint64_t(1) << depth_;
    if (length % 3 != 0 || n < 1 || n > 256 || n > max_entries) {
        throw FormatError("PNG: invalid PLTE chunk length " + std::to_string(length) +
                          ", must be divisible by 3 and contain 1-256 entries (max " + std::to_string(max_entries) +
                          " for bit depth " + std::to_string(depth_) + ")");
    }
    read_fixed(3 * n);
    crc_.update(std::span<const uint8_t>(scratch_.data(), 3 * n));
    // Indexed images get a new palette of opaque entries, whose alpha tRNS may lower later.
    // Truecolour images may carry a PLTE, which is CRC-checked and dropped; grey images may not.
    if (is_paletted(cb_)) {
        auto p = std::make_shared<Color::Palette>();
        p->reserve(n);
        for (uint32_t i = 0; i < n; ++i) {
            p->push_back(Color::RGBA{scratch_[3 * i], scratch_[3 * i + 1], scratch_[3 * i + 2], 255});
        }
        palette_ = std::move(p);
    } else if (cb_ != CB::TC8 && cb_ != CB::TCA8 && cb_ != CB::TC16 && cb_ != CB::TCA16) {
        throw FormatError("PLTE, color type mismatch");
    }
    check_crc();
}

void Reader::handle_trns(uint32_t length) {
    // For indexed images tRNS must directly follow PLTE; other images may have it after IHDR or
    // after an optional PLTE. A second tRNS fails because the stage is then TRNSSeen.
    if (is_paletted(cb_)) {
        if (stage_ != S::PLTESeen) throw out_of_order();
    } else if (stage_ != S::IHDRSeen && stage_ != S::PLTESeen) {
        throw out_of_order();
    }
    stage_ = S::TRNSSeen;
    // Types with their own alpha channel take no tRNS: TCA16 is refused here, and GA8, GA16 and
    // TCA8 in the final branch.
    if (cb_ == CB::TCA16) throw FormatError("tRNS, color type mismatch");
    if (is_grey(cb_)) {
        if (length != 2) throw FormatError("bad tRNS length");
        read_fixed(2);
        crc_.update(std::span<const uint8_t>(scratch_.data(), 2));
        // The 2-byte key stays big-endian. The 8-bit and lower-depth comparisons in store_row use
        // only the low byte trns_[1], while G16 compares all 16 bits.
        trns_[0] = scratch_[0];
        trns_[1] = scratch_[1];
        // Low-depth keys are scaled the same way store_row scales samples, so they compare in
        // 0-255; a 2-bit key of 2 becomes 170.
        if (cb_ == CB::G1) trns_[1] = uint8_t(trns_[1] * 255);
        if (cb_ == CB::G2) trns_[1] = uint8_t(trns_[1] * 85);
        if (cb_ == CB::G4) trns_[1] = uint8_t(trns_[1] * 17);
        transparent_ = true;
    } else if (is_paletted(cb_)) {
        if (length > 256) throw FormatError("bad tRNS legnth");
        read_fixed(length);
        crc_.update(std::span<const uint8_t>(scratch_.data(), length));
        // A tRNS with more alphas than palette entries is refused after its bytes are read.
        // Entries past the tRNS length keep alpha 255.
        if (palette_->size() < length) throw FormatError("bad tRNS length");
        for (uint32_t i = 0; i < length; ++i) {
            // Each entry is rebuilt as a non-premultiplied colour, with its RGB cut to 8 bits and
            // the tRNS byte as alpha.
            Color::RGBA16 c = (*palette_)[i].rgba();
            (*palette_)[i] = Color::NRGBA{uint8_t(c.r >> 8), uint8_t(c.g >> 8), uint8_t(c.b >> 8), scratch_[i]};
        }
    } else if (cb_ == CB::TC8 || cb_ == CB::TC16) {
        if (length != 6) throw FormatError("bad tRNS length");
        read_fixed(6);
        crc_.update(std::span<const uint8_t>(scratch_.data(), 6));
        // Three 16-bit big-endian keys for R, G and B; TC8 compares only their low bytes
        // (trns_[1], [3] and [5]).
        std::memcpy(trns_.data(), scratch_.data(), 6);
        transparent_ = true;
    } else {
        throw FormatError("tRNS, color type mismatch");
    }
    check_crc();
}

void Reader::handle_idat(uint32_t length) {
    if (stage_ == S::IDATSeen) {  // data after the image: ignored
        skip_chunk(length);
        return;
    }
    // Indexed images need a PLTE before their data; other images accept IDAT right after IHDR,
    // PLTE or tRNS.
    bool ok = is_paletted(cb_) ? (stage_ == S::PLTESeen || stage_ == S::TRNSSeen)
                               : (stage_ == S::IHDRSeen || stage_ == S::PLTESeen || stage_ == S::TRNSSeen);
    if (!ok) throw out_of_order();
    stage_ = S::IDATSeen;
    // Reader::read serves this chunk's payload first and then moves on to the following IDAT
    // chunks itself, so one zlib stream spans all of them.
    idat_remaining_ = length;
    // Checks the declared size against the guard using the bytes per pixel of the file's samples,
    // which is 3 for 8-bit truecolour.
    DecompressionGuard::precheck_image_size(guard_.config(), "PNG", width_, height_, info(cb_).precheck_bpp);
    // Low-depth grey with a tRNS key becomes 4 bytes per pixel (and 16-bit
    // grey 8): the image made must respect the limit too, or a file of a few
    // bytes could claim gigabytes before any data is read.
    DecompressionGuard::precheck_image_size(guard_.config(), "PNG", width_, height_, output_bytes_per_pixel());
    // The decompressor pulls its compressed bytes from this Reader through read().
    ZlibReader data(*this);
    std::unique_ptr<PixelBuffer> img;
    if (interlace_ == 0) {
        img = decode_pixels(data, 0, false);
    } else {
        // For Adam7 a blank full-size image is made first. Each non-empty pass is decoded into its
        // own small image, and pass pixel (x, y) is copied to (x * x_factor + x_offset, y *
        // y_factor + y_offset).
        img = decode_pixels(data, 0, true);
        // Output bytes per pixel; the pass images match it because make_image picks the type from
        // cb_ and transparent_ alone.
        int bpp = img->bytes_per_pixel();
        for (int pass = 0; pass < 7; ++pass) {
            auto p = decode_pixels(data, pass, false);
            if (!p) continue;
            const InterlaceScan& s = ADAM7[pass];
            int32_t pw = p->rect.width(), ph = p->rect.height();
            for (int32_t y = 0; y < ph; ++y) {
                const uint8_t* src = p->row(y);
                uint8_t* dst = img->row(y * s.y_factor + s.y_offset);
                for (int32_t x = 0; x < pw; ++x) {
                    std::memcpy(dst + size_t(x * s.x_factor + s.x_offset) * bpp, src + size_t(x) * bpp, bpp);
                }
            }
        }
    }
    uint8_t extra[1];
    data.read(extra);  // lets the decompressor reach the end and check Adler-32
    // Once the zlib stream has ended, the current IDAT must be fully consumed. Bytes left over in
    // it are an error, while whole extra IDAT chunks are skipped by the branch at the top.
    if (idat_remaining_ != 0) throw FormatError("too much pixel data");
    // The last IDAT's CRC is checked here, because read() checks a chunk only when it moves past
    // it.
    check_crc();
    image_ = std::move(img);
}

void Reader::handle_iend(uint32_t length) {
    // IEND needs image data before it; reaching IENDSeen ends the loop in run_reader.
    if (stage_ != S::IDATSeen) throw out_of_order();
    stage_ = S::IENDSeen;
    if (length != 0) throw FormatError("bad IEND length");
    check_crc();
}

size_t Reader::read(std::span<uint8_t> buf) {
    if (buf.empty()) return 0;
    // When the current IDAT is used up, its CRC is checked and the next chunk header is read,
    // which must be another IDAT; zero-length IDATs are passed over by the loop.
    while (idat_remaining_ == 0) {
        check_crc();
        uint8_t head[8];
        src_.read_full(head);
        // Any other chunk here means the zlib stream wants more data than the run of IDAT chunks
        // holds.
        if (std::memcmp(head + 4, "IDAT", 4) != 0) throw FormatError("not enough pixel data");
        idat_remaining_ = be32(head);
        crc_.reset();
        crc_.update(std::span<const uint8_t>(head + 4, 4));
    }
    if (idat_remaining_ >= 0x80000000u) throw OverflowError();
    size_t want = std::min<size_t>(buf.size(), idat_remaining_);
    // A single read: a short read is returned as it is, and the decompressor asks again.
    size_t n = src_.read(buf.subspan(0, want));
    crc_.update(std::span<const uint8_t>(buf.data(), n));
    idat_remaining_ -= uint32_t(n);
    guard_.add_compressed(int64_t(n));
    return n;
}

// ---- Pixel decoding ---------------------------------------------------------

int32_t Reader::output_bytes_per_pixel() const {
    // Bytes per pixel of the image make_image builds for cb_. Keyed grey widens to 4 (8 for
    // 16-bit), 8-bit colour is always 4, 16-bit colour is 8, and indexed stays 1 through the
    // default case.
    switch (cb_) {
        case CB::G1:
        case CB::G2:
        case CB::G4:
        case CB::G8:
            return transparent_ ? 4 : 1;
        case CB::GA8:
        case CB::TCA8:
        case CB::TC8:
            return 4;
        case CB::G16:
            return transparent_ ? 8 : 2;
        case CB::GA16:
        case CB::TCA16:
        case CB::TC16:
            return 8;
        default:
            return 1;
    }
}

// A tRNS key forces a non-premultiplied type with alpha. 8-bit truecolour without a key uses RGBA,
// which has the same bytes as NRGBA when every alpha is 255.
std::unique_ptr<PixelBuffer> Reader::make_image(int32_t w, int32_t h) const {
    Rectangle r(0, 0, w, h);
    switch (cb_) {
        case CB::G1:
        case CB::G2:
        case CB::G4:
        case CB::G8:
            if (transparent_) return std::make_unique<NRGBA>(r);
            return std::make_unique<Gray>(r);
        case CB::GA8:
        case CB::TCA8:
            return std::make_unique<NRGBA>(r);
        case CB::TC8:
            if (transparent_) return std::make_unique<NRGBA>(r);
            return std::make_unique<RGBA>(r);
        case CB::P1:
        case CB::P2:
        case CB::P4:
        case CB::P8:
            // Indexed images are built with palette_, which store_row may extend with black
            // entries while the rows are decoded.
            return std::make_unique<Paletted>(r, palette_);
        case CB::G16:
            if (transparent_) return std::make_unique<NRGBA64>(r);
            return std::make_unique<Gray16>(r);
        case CB::GA16:
        case CB::TCA16:
            return std::make_unique<NRGBA64>(r);
        case CB::TC16:
            if (transparent_) return std::make_unique<NRGBA64>(r);
            return std::make_unique<RGBA64>(r);
        case CB::None:
            break;
    }
    // Reached only for CB::None, that is, when no valid IHDR was read.
    throw FormatError("Unable to decode PNG");
}

std::unique_ptr<PixelBuffer> Reader::decode_pixels(InputStream& data, int pass, bool allocate_only) {
    if (allocate_only) return make_image(width_, height_);
    int32_t w = width_, h = height_;
    // The pass size rounds up. Width 10 in the pass {8, 8, 4, 0} has (10 - 4 + 7) / 8 = 1 column,
    // while width 4 gives 0, so that pass is empty and skipped.
    if (interlace_ == 1) {
        const InterlaceScan& s = ADAM7[size_t(pass)];
        w = (width_ - s.x_offset + s.x_factor - 1) / s.x_factor;
        h = (height_ - s.y_offset + s.y_factor - 1) / s.y_factor;
        if (w <= 0 || h <= 0) return nullptr;
    }
    const int32_t bits = info(cb_).bits;
    const size_t bpp = size_t((bits + 7) / 8);
    // Row length is the filter byte plus the packed samples rounded up to whole bytes; 1-bit grey
    // of width 10 gives 1 + (10 + 7) / 8 = 3 bytes, with bpp 1.
    const int32_t row_len = Checked::add(int32_t(1), Checked::add(Checked::mul(bits, w), int32_t(7)) / 8);
    auto img = make_image(w, h);
    // The rows of this pass: what the header asks for, within the limits
    // that handle_idat checked.
    guard_.expect(Checked::mul(int64_t(row_len), int64_t(h)));
    // Both rows start as zeros, so the first row of each pass is unfiltered against an all-zero
    // row above; they are made anew for each pass, as Adam7 requires.
    std::vector<uint8_t> cur(size_t(row_len), 0), prev(size_t(row_len), 0);
    const size_t n = size_t(row_len) - 1;
    for (int32_t y = 0; y < h; ++y) {
        data.read_full(cur);
        guard_.check(row_len);
        // The filter byte sits at cur[0] and the sample bytes follow it, so both pointers skip
        // one.
        unfilter(cur[0], cur.data() + 1, prev.data() + 1, n, bpp);
        store_row(*img, cur.data() + 1, y, w);
        // The swap keeps the unfiltered current row as the reference for the next row without
        // copying it.
        std::swap(cur, prev);
    }
    return img;
}

void Reader::store_row(PixelBuffer& img, const uint8_t* s, int32_t y, int32_t w) {
    uint8_t* out = img.row(y);
    const size_t W = size_t(w);
    switch (cb_) {
        case CB::G1:
        case CB::G2:
        case CB::G4: {
            // Samples are packed from the most significant bits: for depth 2, pixel x = 1 sits at
            // shift 8 - 2 * 2 = 4. Values are scaled to 0-255, so the 2-bit value 3 times 85 gives
            // 255.
            const int d = depth_;
            const uint8_t factor = d == 1 ? 255 : d == 2 ? 85 : 17;
            const int per_byte = 8 / d;
            const uint8_t mask = uint8_t((1 << d) - 1);
            for (size_t x = 0; x < W; ++x) {
                int shift = 8 - d * int(x % per_byte + 1);
                uint8_t g = uint8_t(((s[x / per_byte] >> shift) & mask) * factor);
                if (transparent_) {
                    uint8_t* p = out + 4 * x;
                    p[0] = p[1] = p[2] = g;
                    // Alpha is 0 only where the scaled grey equals the scaled key.
                    p[3] = g == trns_[1] ? 0 : 255;
                } else {
                    out[x] = g;
                }
            }
            return;
        }
        case CB::G8:
            if (!transparent_) {
                std::memcpy(out, s, W);
            } else {
                for (size_t x = 0; x < W; ++x) {
                    uint8_t* p = out + 4 * x;
                    p[0] = p[1] = p[2] = s[x];
                    p[3] = s[x] == trns_[1] ? 0 : 255;
                }
            }
            return;
        case CB::GA8:
            for (size_t x = 0; x < W; ++x) {
                uint8_t* p = out + 4 * x;
                p[0] = p[1] = p[2] = s[2 * x];
                p[3] = s[2 * x + 1];
            }
            return;
        case CB::TC8:
            for (size_t x = 0; x < W; ++x) {
                uint8_t* p = out + 4 * x;
                const uint8_t* q = s + 3 * x;
                p[0] = q[0];
                p[1] = q[1];
                p[2] = q[2];
                p[3] = (transparent_ && q[0] == trns_[1] && q[1] == trns_[3] && q[2] == trns_[5]) ? 0 : 255;
            }
            return;
        case CB::P1:
        case CB::P2:
        case CB::P4: {
            const int d = depth_;
            const int per_byte = 8 / d;
            const uint8_t mask = uint8_t((1 << d) - 1);
            for (size_t x = 0; x < W; ++x) {
                int shift = 8 - d * int(x % per_byte + 1);
                uint8_t idx = uint8_t((s[x / per_byte] >> shift) & mask);
                while (palette_->size() <= idx) palette_->push_back(Color::RGBA{0, 0, 0, 255});
                out[x] = idx;
            }
            return;
        }
        case CB::P8:
            // A full 256-entry palette covers any byte, so the scan for the largest index is
            // skipped.
            if (palette_->size() != 256) {
                uint8_t top = 0;
                for (size_t x = 0; x < W; ++x) top = std::max(top, s[x]);
                while (palette_->size() <= top) palette_->push_back(Color::RGBA{0, 0, 0, 255});
            }
            std::memcpy(out, s, W);
            return;
        case CB::TCA8:
            // PNG truecolour with alpha is straight RGBA, the NRGBA byte order, so rows are copied
            // unchanged.
            std::memcpy(out, s, 4 * W);
            return;
        case CB::G16:
            if (!transparent_) {
                // 16-bit samples are copied in file order, high byte first.
                std::memcpy(out, s, 2 * W);
            } else {
                uint16_t key = be16(trns_.data());
                for (size_t x = 0; x < W; ++x) {
                    uint8_t* p = out + 8 * x;
                    const uint8_t* q = s + 2 * x;
                    for (int c = 0; c < 3; ++c) {
                        p[2 * c] = q[0];
                        p[2 * c + 1] = q[1];
                    }
                    bool clear = be16(q) == key;
                    // Alpha is 0x0000 for the key and 0xFFFF otherwise.
                    p[6] = p[7] = clear ? 0 : 0xFF;
                }
            }
            return;
        case CB::GA16:
            for (size_t x = 0; x < W; ++x) {
                uint8_t* p = out + 8 * x;
                const uint8_t* q = s + 4 * x;
                for (int c = 0; c < 3; ++c) {
                    p[2 * c] = q[0];
                    p[2 * c + 1] = q[1];
                }
                p[6] = q[2];
                p[7] = q[3];
            }
            return;
        case CB::TC16:
            for (size_t x = 0; x < W; ++x) {
                uint8_t* p = out + 8 * x;
                const uint8_t* q = s + 6 * x;
                std::memcpy(p, q, 6);
                // The key must match all three 16-bit channels.
                bool clear = transparent_ && be16(q) == be16(trns_.data()) && be16(q + 2) == be16(trns_.data() + 2) &&
                             be16(q + 4) == be16(trns_.data() + 4);
                p[6] = p[7] = clear ? 0 : 0xFF;
            }
            return;
        case CB::TCA16:
            std::memcpy(out, s, 8 * W);
            return;
        case CB::None:
            break;
    }
}

namespace {
// Reads chunk after chunk until IEND; anything after IEND in the stream is left unread.
std::unique_ptr<Image> run_reader(Reader& r) {
    r.check_signature();
    while (r.stage() != DecodingStage::IENDSeen) r.parse_chunk();
    auto img = r.take_image();
    if (!img) throw FormatError("Unable to decode PNG");
    return img;
}
}  // namespace

std::unique_ptr<Image> decode(InputStream& in) {
    Reader r(in);
    return run_reader(r);
}

std::unique_ptr<Image> decode(InputStream& in, const DecompressionGuard::Config& config) {
    Reader r(in, config);
    return run_reader(r);
}

}  // namespace Rastra::PNG
