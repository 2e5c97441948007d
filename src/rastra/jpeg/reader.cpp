// The marker loop of the JPEG reader: table segments, frame and scan
// headers with their checks, restart intervals, the Adobe colour transform,
// and the reconstruction of a progressive image at EOI.
#include <rastra/jpeg/reader.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include <rastra/checked.hpp>
#include <rastra/jpeg/bit_reader.hpp>

namespace Rastra::JPEG {

namespace {

// Lower-case hexadecimal without padding, for error messages: 0xD8 gives "d8".
std::string hex(int v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x", unsigned(v));
    return buf;
}

std::string dec(long long v) { return std::to_string(v); }

// Rounds up in 64-bit arithmetic so that a + b - 1 cannot overflow 32 bits; ceil_div(17, 8) is 3.
int32_t ceil_div(int32_t a, int32_t b) {
    if (b == 0) throw DivisionByZeroError();
    return int32_t((int64_t(a) + b - 1) / b);
}

}  // namespace

Geometry::Geometry(const FrameHeader& f) {
    for (const auto& c : f.components) {
        hmax = std::max<int32_t>(hmax, c.h);
        vmax = std::max<int32_t>(vmax, c.v);
    }
    // MCUs cover the whole image: width 100 with hmax 2 gives 16-pixel MCUs and ceil(100 / 16) = 7
    // columns.
    mcux = ceil_div(f.width, Checked::mul(8, hmax));
    mcuy = ceil_div(f.height, Checked::mul(8, vmax));
    for (const auto& c : f.components) {
        // A component's sample size scales by its factor relative to the largest, rounded up:
        // width 101, h 1, hmax 2 gives 51.
        comp_w.push_back(ceil_div(Checked::mul(f.width, int32_t(c.h)), hmax));
        comp_h.push_back(ceil_div(Checked::mul(f.height, int32_t(c.v)), vmax));
    }
}

Reader::Reader(InputStream& io, const DecompressionGuard::Config& config) : io_(io), config_(config) {}

// Each entry point builds a one-shot Reader over the caller's stream.
std::unique_ptr<Image> decode(InputStream& in) {
    Reader reader(in);
    return reader.decode();
}

void decode_rows(InputStream& in, const std::function<void(std::span<const uint8_t>)>& sink) {
    Reader reader(in);
    reader.decode_rows(sink);
}

ImageConfig decode_config(InputStream& in) {
    Reader reader(in);
    return reader.decode_config();
}

// Returns -1 when the stream yields no byte, so callers can tell the end of the stream apart from
// a 0xFF byte.
int Reader::read_byte() {
    uint8_t b;
    if (io_.read(std::span<uint8_t>(&b, 1)) != 1) return -1;
    return b;
}

// read may return fewer bytes than asked; the loop repeats until all n arrive, and a read of zero
// bytes means the stream ended.
void Reader::read_exact(uint8_t* dst, size_t n, const char* eof_message) {
    if (n == 0) return;
    size_t got = 0;
    while (got < n) {
        size_t k = io_.read(std::span<uint8_t>(dst + got, n - got));
        if (k == 0) throw FormatError(eof_message);
        got += k;
    }
}

// Segment lengths are big-endian and count their own two bytes.
uint16_t Reader::read_length(const char* eof_message) {
    uint8_t b[2];
    read_exact(b, 2, eof_message);
    return uint16_t(b[0] << 8 | b[1]);
}

std::unique_ptr<Image> Reader::decode() {
    read_image_data();
    auto image = build_image();
    try {
        // The image is built before this read, so a bad or missing marker after the data cannot
        // lose it.
        read_marker();
    } catch (const std::exception&) {
        // Whatever follows the image does not matter.
    }
    return image;
}

ImageConfig Reader::decode_config() {
    // Stops right after the first SOF0 or SOF2, so no table or scan after it is read.
    read_image_data(true);
    if (!frame) throw FormatError("No frame header");
    return {frame->components.size() == 1 ? Image::Kind::Gray : Image::Kind::RGBA,
            Rectangle(0, 0, frame->width, frame->height)};
}

void Reader::read_image_data(bool to_frame_header) {
    int b0 = read_byte();
    int b1 = b0 < 0 ? -1 : read_byte();
    if (b0 < 0 || b1 < 0) throw FormatError("Invalid JPEG: unexpected end of file");
    if (b0 != 0xFF || b1 != 0xD8) {
        throw FormatError("Invalid JPEG: missing SOI marker (expected FF D8, got " + hex(b0) + " " + hex(b1) + ")");
    }
    for (bool more = true; more;) {
        uint8_t m = read_marker();
        switch (m) {
            case 0xC0:
                progressive = false;
                baseline = true;
                read_sof();
                // For decode_config the loop ends at the frame header.
                more = !to_frame_header;
                break;
            case 0xC2:
                progressive = true;
                baseline = false;
                read_sof();
                more = !to_frame_header;
                break;
            // Codes 0xC1 to 0xCF other than 0xC2 and 0xC4 are refused.
            case 0xC1:
            case 0xC3:
            case 0xC5:
            case 0xC6:
            case 0xC7:
            case 0xC8:
            case 0xC9:
            case 0xCA:
            case 0xCB:
            case 0xCC:
            case 0xCD:
            case 0xCE:
            case 0xCF:
                throw FormatError("Unsupported JPEG type (marker 0x" + hex(m) + ")");
            case 0xC4:
                read_dht();
                break;
            case 0xDB:
                read_dqt();
                break;
            case 0xDD:
                read_dri();
                break;
            case 0xEE:
                read_app14();
                break;
            case 0xDA: {
                read_sos();
                // The count is checked after the scan header and before its data are decoded;
                // read_sof resets it for each frame.
                if (++scans_in_frame_ > kMaxScans) {
                    throw FormatError("JPEG: too many scans in one frame (more than " + dec(kMaxScans) + ")");
                }
                decode_scan();
                if (!progressive) {
                    // A sequential frame is complete once every component has had
                    // its scan; usually that is the first and only one.
                    for (int32_t ci : frame->scan_components) covered_[size_t(ci)] = true;
                    size_t n = frame->components.size();
                    more = !std::all_of(covered_.begin(), covered_.begin() + long(n), [](bool b) { return b; });
                }
                break;
            }
            // A progressive image is reconstructed only here, from the coefficients of all its
            // scans; a sequential frame usually ends the loop before EOI, which decode() then
            // reads.
            case 0xD9:
                if (progressive) finish_progressive();
                more = false;
                break;
            default:
                // Any other marker, such as an application segment other than APP14 or a comment,
                // is skipped by its length.
                skip_segment();
                break;
        }
    }
}

uint8_t Reader::read_marker() {
    // A marker already read ahead is used first; a stored 0xFF falls through to the loop below, as
    // after a fresh 0xFF.
    if (pending_marker) {
        uint8_t m = *pending_marker;
        pending_marker.reset();
        if (m != 0xFF) return m;
    } else {
        int b = read_byte();
        if (b < 0) throw FormatError("Unexpected end of file while reading marker");
        if (b != 0xFF) throw FormatError("Expected marker (0xFF), got 0x" + hex(b));
    }
    for (;;) {
        int b = read_byte();
        if (b < 0) throw FormatError("Unexpected end of file after 0xFF");
        // Extra 0xFF bytes before a marker code are fill, so FF FF D9 yields 0xD9.
        if (b == 0xFF) continue;  // fill byte
        if (b == 0x00) throw FormatError("Invalid marker: FF 00");
        return uint8_t(b);
    }
}

void Reader::skip_segment() {
    uint16_t len = read_length("Unexpected end of file while reading marker length");
    if (len < 2) throw FormatError("Invalid marker length: " + dec(len));
    // len - 2 skips the payload; lengths 0 and 1 are refused since they cannot cover the length
    // field itself.
    io_.skip(len - 2u);
}

void Reader::read_dqt() {
    const char* eof = "Unexpected end of file in DQT";
    // remaining counts payload bytes; each table consumes 65 of them (one Pq/Tq byte and 64
    // values), so a length of 67 holds exactly one table.
    uint16_t remaining = Checked::sub<uint16_t>(read_length(eof), 2);
    while (remaining != 0) {
        uint8_t pq_tq;
        read_exact(&pq_tq, 1, eof);
        int tq = pq_tq & 15, pq = pq_tq >> 4;
        if (tq >= 4) throw FormatError("Invalid quantization table index: " + dec(tq));
        if (pq != 0) throw FormatError("16-bit quantization tables not supported");
        uint8_t raw[64];
        read_exact(raw, 64, eof);
        QuantTable t;
        // The segment lists values in zigzag order; value i is stored at index ZIGZAG[i].
        for (int i = 0; i < 64; ++i) t.values[size_t(ZIGZAG[size_t(i)])] = raw[i];
        for (int k = 0; k < 64; ++k) t.reciprocals[size_t(k)] = 1.0 / double(t.values[size_t(k)]);
        // A later DQT with the same index replaces the table.
        quant_tables[size_t(tq)] = t;
        remaining = Checked::sub<uint16_t>(remaining, 65);
    }
}

void Reader::read_dht() {
    const char* eof = "Unexpected end of file in DHT";
    uint16_t remaining = Checked::sub<uint16_t>(read_length(eof), 2);
    while (remaining != 0) {
        uint8_t tc_th;
        read_exact(&tc_th, 1, eof);
        int th = tc_th & 15, tc = tc_th >> 4;
        if (th >= 4) throw FormatError("Invalid Huffman table index: " + dec(th));
        uint8_t counts[16];
        read_exact(counts, 16, eof);
        uint8_t total = 0;
        // The sum is held in a uint8_t, so the read below never exceeds the 256-byte symbols
        // buffer.
        for (uint8_t c : counts) total = Checked::add<uint8_t>(total, c);
        uint8_t symbols[256];
        read_exact(symbols, total, eof);
        // Tc 0 selects the DC tables and any other value the AC tables; a repeated index replaces
        // the earlier table.
        auto table = HuffmanTable::make(counts, std::span<const uint8_t>(symbols, total));
        (tc == 0 ? dc_tables : ac_tables)[size_t(th)] = std::make_unique<HuffmanTable>(std::move(table));
        remaining = Checked::sub<uint16_t>(remaining, 17);
        // Each table consumes 17 bytes (class/index byte and counts) plus its symbols.
        remaining = Checked::sub<uint16_t>(remaining, total);
    }
}

void Reader::read_sof() {
    const char* eof = "Unexpected end of file in SOF0";
    // The declared length is read but not used; the fields are parsed by position.
    read_length(eof);
    int p = read_byte();
    if (p < 0) throw FormatError("JPEG: unexpected end of file while reading SOF0 precision");
    if (p != 8) {
        throw FormatError("JPEG: unsupported precision " + dec(p) + " bits, only 8-bit baseline JPEG is supported");
    }
    uint8_t yx[4];
    read_exact(yx, 4, eof);
    // Height comes before width, each big-endian.
    int32_t height = yx[0] << 8 | yx[1];
    int32_t width = yx[2] << 8 | yx[3];
    if (width == 0 || height == 0) {
        throw FormatError("JPEG: invalid image dimensions " + dec(width) + "x" + dec(height) +
                          ", width and height must be positive");
    }
    int nf = read_byte();
    if (nf < 0) {
        throw FormatError("JPEG: unexpected end of file while reading SOF0 component count");
    }
    if (nf != 1 && nf != 3 && nf != 4) {
        throw FormatError("JPEG: invalid number of components " + dec(nf) +
                          ", must be 1 (grayscale), 3 (YCbCr), or 4 (CMYK)");
    }
    // A new frame starts from scratch: nothing decoded for an earlier frame
    // header may be written to with this one's geometry.
    frame = FrameHeader{};
    frame->width = width;
    frame->height = height;
    planes.reset();
    for (auto& c : coefficients) c = ZeroedArray<Coef>();
    eob_run = 0;
    scans_in_frame_ = 0;
    covered_.fill(false);
    for (int i = 0; i < nf; ++i) {
        uint8_t cs[2];
        read_exact(cs, 2, eof);
        int tq = read_byte();
        if (tq < 0) {
            throw FormatError("JPEG: unexpected end of file while reading SOF0 quantization table index");
        }
        if (tq >= 4) {
            throw FormatError("JPEG: invalid quantization table index " + dec(tq) + " for component " + dec(cs[0]) +
                              ", must be 0-3");
        }
        Component c;
        c.id = cs[0];
        c.h = cs[1] >> 4;
        c.v = cs[1] & 15;
        c.tq = uint8_t(tq);
        // Sampling factors must be 1..4 on each axis.
        if (c.h < 1 || c.h > 4 || c.v < 1 || c.v > 4) {
            throw FormatError("JPEG: invalid sampling factors " + dec(c.h) + "x" + dec(c.v) + " for component " +
                              dec(c.id) + ", must be 1-4");
        }
        frame->components.push_back(c);
    }
    // The limits are checked only once the component list is complete, since the sizes depend on
    // the sampling factors.
    check_limits();
}

// Everything a decode of this frame will allocate is checked before any of
// it is: the result image, the sample planes, and for a progressive frame
// the coefficient stores.
void Reader::check_limits() const {
    const auto& f = *frame;
    int32_t nf = int32_t(f.components.size());
    DecompressionGuard::precheck_image_size(config_, "JPEG", f.width, f.height, nf);
    Geometry g(f);
    // The output image takes one byte per pixel for gray and four otherwise: 100 x 50 with three
    // components starts at 20000 bytes, before the planes are added.
    int64_t total = int64_t(f.width) * f.height * (nf == 1 ? 1 : 4);
    for (size_t i = 0; i < f.components.size(); ++i) {
        total += int64_t(g.comp_w[i]) * g.comp_h[i];
        // progressive is set before read_sof runs, so coefficient stores are counted only for SOF2
        // frames.
        if (progressive) {
            total += int64_t(g.grid_cols(f.components[i])) * g.grid_rows(f.components[i]) * 64 * int64_t(sizeof(Coef));
        }
    }
    if (total > config_.max_decompressed_bytes) {
        throw MemoryError("Image too large for JPEG: decoding " + dec(f.width) + "x" + dec(f.height) + " needs " +
                          dec(total) + " bytes, which exceeds limit of " + dec(config_.max_decompressed_bytes) +
                          " bytes");
    }
}

void Reader::read_dri() {
    uint16_t len = read_length("Unexpected end of file while reading marker length");
    if (len < 2) throw FormatError("Invalid marker length: " + dec(len));
    // A DRI segment is exactly four bytes: the length field and a two-byte interval.
    if (len != 4) throw FormatError("Invalid DRI length: " + dec(len));
    restart_interval = read_length("Unexpected end of file in DRI");
}

// APP14 "Adobe": only the colour transform byte matters; the rest of the
// segment is skipped like any application segment.
void Reader::read_app14() {
    uint16_t len = read_length("Unexpected end of file while reading marker length");
    if (len < 2) throw FormatError("Invalid marker length: " + dec(len));
    // rest is what remains of the segment; with fewer than 12 payload bytes the whole segment is
    // skipped.
    uint64_t rest = len - 2u;
    if (rest >= 12) {
        uint8_t b[12];
        io_.read_full(std::span<uint8_t>(b, 12));
        rest -= 12;
        // Byte 11 of the Adobe header holds the transform: 1 gives YCbCr, 2 YCCK, any other value
        // None.
        if (std::memcmp(b, "Adobe", 5) == 0) {
            adobe_transform = b[11] == 1   ? AdobeTransform::YCbCr
                              : b[11] == 2 ? AdobeTransform::YCCK
                                           : AdobeTransform::None;
        }
    }
    io_.skip(rest);
}

void Reader::read_sos() {
    const char* eof = "Unexpected end of file in SOS";
    // The declared length is ignored here too; the fields are parsed by position.
    read_length(eof);
    int ns = read_byte();
    if (ns < 0) throw FormatError(eof);
    // The frame check comes after the component count has been read.
    if (!frame) throw FormatError("No frame header found before SOS");
    auto& f = *frame;
    int nf = int(f.components.size());
    // A sequential frame may also be coded as several scans of fewer
    // components (non-interleaved), as a progressive one always may.
    if (ns < 1 || ns > nf) throw FormatError("Invalid number of components in SOS: " + dec(ns));
    f.scan_components.clear();
    for (int i = 0; i < ns; ++i) {
        int cs = read_byte();
        if (cs < 0) throw FormatError(eof);
        // Selectors are matched against the frame's component ids; index is the component's
        // position in the frame.
        int index = -1;
        for (int j = 0; j < nf; ++j) {
            if (f.components[size_t(j)].id == cs) {
                index = j;
                break;
            }
        }
        if (index < 0) throw FormatError("Unknown component ID in SOS: " + dec(cs));
        if (std::find(f.scan_components.begin(), f.scan_components.end(), index) != f.scan_components.end()) {
            throw FormatError("Repeated component selector in SOS");
        }
        f.scan_components.push_back(index);
        int tdta = read_byte();
        if (tdta < 0) throw FormatError(eof);
        int td = tdta >> 4, ta = tdta & 15;
        if (td >= 4) throw FormatError("Invalid DC table index: " + dec(td));
        if (ta >= 4) throw FormatError("Invalid AC table index: " + dec(ta));
        // The table choices stay on the component until a later scan names it again.
        f.components[size_t(index)].td = uint8_t(td);
        f.components[size_t(index)].ta = uint8_t(ta);
    }
    f.ns = ns;
    uint8_t sa[3];
    read_exact(sa, 3, eof);
    f.ss = sa[0];
    f.se = sa[1];
    f.ah = sa[2] >> 4;
    f.al = sa[2] & 15;
    if (progressive) {
        // A DC scan needs ss = se = 0; an AC scan a band within 1..63.
        if ((f.ss == 0 && f.se != 0) || f.ss > f.se || f.se > 63) {
            throw FormatError("JPEG: bad spectral selection bounds " + dec(f.ss) + "-" + dec(f.se));
        }
        // An AC band may be coded for only one component per scan.
        if (ns != 1 && f.ss != 0) {
            throw FormatError("JPEG: progressive AC coefficients for more than one component");
        }
        // A refinement scan (ah nonzero) must lower the bit position by exactly one.
        if (f.ah != 0 && f.al != f.ah - 1) {
            throw FormatError("JPEG: bad successive approximation values ah=" + dec(f.ah) + " al=" + dec(f.al));
        }
    } else if (f.ss != 0 || f.se != 63 || sa[2] != 0) {
        throw FormatError("JPEG: invalid spectral selection for baseline (expected 0, 63, 0)");
    }
}

void Reader::finish_progressive() {
    const auto& f = *frame;
    Geometry g(f);
    std::vector<ZeroedArray<uint8_t>> p;
    for (size_t i = 0; i < f.components.size(); ++i) {
        // One plane per component, comp_w by comp_h bytes; a component that no scan named stays
        // all zeros.
        p.emplace_back(size_t(g.comp_w[i]) * size_t(g.comp_h[i]));
    }
    for (size_t i = 0; i < f.components.size(); ++i) {
        const auto& store = coefficients[i];
        if (store.empty()) continue;  // never named by a scan: stays zero
        const Component& c = f.components[i];
        const auto& q = quant_tables[c.tq];
        if (!q) throw FormatError("Quantization table " + dec(c.tq) + " not defined");
        // stride is the width of the block grid the coefficients are stored in, from Geometry;
        // cols and rows below only reach the plane's edge.
        int32_t stride = g.grid_cols(c);
        // Rounded up: comp_w 50 gives 7 block columns, the last covering x 48..55.
        int32_t cols = (g.comp_w[i] + 7) / 8, rows = (g.comp_h[i] + 7) / 8;
        int32_t w = g.comp_w[i], h = g.comp_h[i];
        uint8_t* plane = p[i].data();
        for (int32_t by = 0; by < rows; ++by) {
            for (int32_t bx = 0; bx < cols; ++bx) {
                const Coef* stored = store.data() + (size_t(by) * size_t(stride) + size_t(bx)) * 64;
                int32_t blk[64];
                for (int k = 0; k < 64; ++k) blk[k] = stored[k];
                int32_t x0 = bx * 8, y0 = by * 8;
                // Whole blocks are written straight into the plane with stride w.
                if (x0 + 8 <= w && y0 + 8 <= h) {
                    idct_to(blk, q->values.data(), plane + size_t(y0) * size_t(w) + size_t(x0), w, true);
                } else {
                    // Edge blocks go through a scratch block and only samples inside the plane are
                    // copied: with w 50 the last column copies 2 of 8.
                    uint8_t out[64];
                    idct_to(blk, q->values.data(), out, 8, true);
                    for (int32_t r = 0; r < 8 && y0 + r < h; ++r) {
                        for (int32_t cx = 0; cx < 8 && x0 + cx < w; ++cx) {
                            plane[size_t(y0 + r) * size_t(w) + size_t(x0 + cx)] = out[r * 8 + cx];
                        }
                    }
                }
            }
        }
    }
    // planes is assigned only once every component is done, so an exception earlier leaves it
    // unchanged.
    planes = std::move(p);
}

}  // namespace Rastra::JPEG
