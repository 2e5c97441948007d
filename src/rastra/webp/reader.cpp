/*
 * Reads a WebP file by walking its RIFF chunks and handing the lossless image chunk to the VP8L
 * decoder. RIFFReader checks the container header, then next() returns one chunk at a time. Each
 * chunk comes with a ChunkReader that cannot read past the chunk's payload and charges every byte
 * to both the chunk and the enclosing list. Before the next header is read, next() drains whatever
 * the caller left unread and consumes the pad byte of an odd-length chunk. decode() notes the VP8X
 * canvas and alpha flag, checks an ALPH chunk against them, refuses VP8 and returns the first VP8L
 * image.
 */
#include <rastra/webp/reader.hpp>

#include <algorithm>
#include <cstring>
#include <vector>

#include <rastra/errors.hpp>
#include <rastra/formats.hpp>
#include <rastra/webp/vp8l_decoder.hpp>

namespace Rastra::WEBP {

namespace {

// RIFF and VP8X store every size and dimension little-endian.
uint32_t u32le(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint32_t u24le(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16; }

bool is(const FourCC& c, const char* s) { return std::memcmp(c.data(), s, 4) == 0; }

// Reads exactly buf.size() bytes; false when the stream ends first.
bool read_all(InputStream& in, std::span<uint8_t> buf) {
    // A short read is retried; only a read of zero bytes counts as the end of the stream.
    size_t got = 0;
    while (got < buf.size()) {
        size_t n = in.read(buf.subspan(got));
        if (n == 0) return false;
        got += n;
    }
    return true;
}

// A few header bytes followed by another stream.
class PrefixedInput : public InputStream {
public:
    // Serves the held bytes first and then passes every later read straight to rest. A single read
    // never spans both, so it can return fewer bytes than asked at the join.
    PrefixedInput(std::vector<uint8_t> prefix, InputStream& rest) : prefix_(std::move(prefix)), rest_(rest) {}
    size_t read(std::span<uint8_t> buf) override {
        if (pos_ < prefix_.size()) {
            size_t n = std::min(buf.size(), prefix_.size() - pos_);
            std::memcpy(buf.data(), prefix_.data() + pos_, n);
            pos_ += n;
            return n;
        }
        return rest_.read(buf);
    }
    void seek(uint64_t) override { throw StreamError("Unable to seek"); }
    // Counts only the bytes served from the prefix.
    uint64_t tell() const override { return pos_; }

private:
    std::vector<uint8_t> prefix_;
    size_t pos_ = 0;
    InputStream& rest_;
};

// Stacks a byte buffer and a bit reader over the stream. The compressed size lets the decoder
// weigh the declared image size against the bytes that carry it.
std::unique_ptr<NRGBA> decode_vp8l(InputStream& in, uint32_t compressed_size) {
    VP8L::BufferedReader buffered(in);
    VP8L::BitReader bits(buffered);
    VP8L::Decoder decoder(bits);
    decoder.set_compressed_size(compressed_size);
    return decoder.decode();
}

}  // namespace

// A read is capped at what is left of the current chunk, so it returns 0 at the chunk's end even
// if the underlying stream goes on. The bytes actually read are subtracted from both counters, and
// next() uses those counters to drain the chunk and bound the rest of the list.
size_t ChunkReader::read(std::span<uint8_t> buf) {
    size_t n = std::min<size_t>(riff_.chunk_left_, buf.size());
    if (n == 0) return 0;
    size_t got = riff_.in_.read(buf.first(n));
    riff_.chunk_left_ -= uint32_t(got);
    riff_.list_left_ -= uint32_t(got);
    return got;
}

void ChunkReader::write(std::span<const uint8_t>) { throw StreamError("ChunkReader is read-only"); }

RIFFReader::RIFFReader(InputStream& in) : in_(in) {
    uint8_t head[8];
    if (!read_all(in_, head) || std::memcmp(head, "RIFF", 4) != 0) throw FormatError("Missing RIFF header");
    uint32_t length = u32le(head + 4);
    // The declared length includes the 4-byte form type, which is taken off before chunks are
    // walked.
    if (length < 4) throw FormatError("Short chunk data");
    uint8_t form[4];
    if (!read_all(in_, form)) throw FormatError("Short chunk data");
    list_left_ = length - 4;
    if (std::memcmp(form, "WEBP", 4) != 0) throw FormatError("Not a WEBP file");
}

Chunk RIFFReader::next() {
    // Any payload the caller did not read is read and thrown away here, so the next header starts
    // at the right offset. A stream that ends early during the drain is reported as short chunk
    // data.
    if (chunk_left_ > 0 && chunk_) {
        uint32_t left = chunk_left_;
        uint8_t sink[4096];
        uint64_t drained = 0;
        try {
            while (chunk_left_ > 0) {
                size_t n = chunk_->read(std::span<uint8_t>(sink, std::min<size_t>(sizeof sink, chunk_left_)));
                if (n == 0) break;
                drained += n;
            }
        } catch (const std::exception& e) {
            throw FormatError(std::string("Error draining chunk: ") + e.what());
        }
        if (drained < left) throw FormatError("Short chunk data");
    }
    chunk_.reset();
    // An odd-length chunk is followed by one pad byte, which also counts against the list length.
    if (padded_) {
        if (list_left_ == 0) throw FormatError("List subchunk too long");
        --list_left_;
        uint8_t pad[1];
        if (!read_all(in_, pad)) throw FormatError("Missing padding byte");
        padded_ = false;
    }
    // The list ran out without any image chunk having returned from decode().
    if (list_left_ == 0) throw FormatError("Invalid WEBP format");
    if (list_left_ < 8) throw FormatError("Short chunk header");
    list_left_ -= 8;
    if (!read_all(in_, header_)) throw FormatError("Short chunk header");
    Chunk c;
    std::memcpy(c.code.data(), header_.data(), 4);
    c.length = u32le(header_.data() + 4);
    // A chunk may not claim more bytes than remain in the list.
    if (c.length > list_left_) throw FormatError("List subchunk too long");
    padded_ = c.length % 2 == 1;
    chunk_left_ = c.length;
    // The reader pointer handed out stays valid only until the next call, which resets chunk_.
    chunk_.emplace(*this);
    c.reader = &*chunk_;
    return c;
}

std::unique_ptr<Image> decode(InputStream& in) {
    RIFFReader riff(in);
    bool alpha_wanted = false, vp8x_seen = false, alpha_read = false;
    uint32_t canvas_w1 = 0, canvas_h1 = 0;  // canvas width - 1 and height - 1
    // Chunks of any other type fall through untouched; the drain in the next call to next() skips
    // their payload.
    for (;;) {
        Chunk c = riff.next();
        if (is(c.code, "ALPH")) {
            // ALPH is accepted only after a VP8X chunk has set the alpha flag. Clearing
            // alpha_wanted afterwards makes a second ALPH chunk fail.
            if (!alpha_wanted) throw FormatError("Unexpected ALPH chunk");
            uint8_t flags[1];
            if (c.reader->read(flags) == 0) throw FormatError("Invalid ALPH chunk");
            // The low two flag bits select the compression: 0 means raw bytes and 1 means a
            // headerless lossless bitstream.
            switch (flags[0] & 3) {
                case 0: {
                    // The plane is never attached to an image: read past it without
                    // holding it, however large the canvas claims to be.
                    uint64_t n = (uint64_t(canvas_w1) + 1) * (uint64_t(canvas_h1) + 1);
                    c.reader->skip(n);
                    break;
                }
                case 1: {
                    // The synthetic header below holds each dimension in 14 bits, so neither may
                    // exceed 16383.
                    if (canvas_w1 > 16383 || canvas_h1 > 16383) throw FormatError("Invalid alpha dimensions");
                    // Builds a 5-byte VP8L header in front of the alpha bitstream: the signature
                    // byte, then width-1 and height-1 packed as 14-bit fields. The alpha-hint and
                    // version bits are zero, so the decoder reads the plane like an ordinary
                    // lossless image.
                    std::vector<uint8_t> header{0x2F, uint8_t(canvas_w1 & 0xFF),
                                                uint8_t(((canvas_w1 >> 8) | (canvas_h1 << 6)) & 0xFF),
                                                uint8_t((canvas_h1 >> 2) & 0xFF), uint8_t(canvas_h1 >> 10)};
                    PrefixedInput stream(std::move(header), *c.reader);
                    auto plane = decode_vp8l(stream, c.length);
                    // The decoded plane must cover the whole canvas at 4 bytes per pixel; it is
                    // then dropped.
                    if (plane->pix.size() < (uint64_t(canvas_w1) + 1) * (canvas_h1 + 1) * 4) throw IndexError();
                    break;
                }
                default:
                    throw FormatError("Invalid alpha compression");
            }
            alpha_wanted = false;
            alpha_read = true;
        } else if (is(c.code, "VP8 ")) {
            // A VP8 chunk directly after ALPH is rejected before lossy data is refused in general.
            if (alpha_wanted) throw FormatError("Invalid VP8 chunk");
            throw UnsupportedError("VP8 lossy WebP decoding is not yet supported");
        } else if (is(c.code, "VP8L")) {
            // The alpha flag of VP8X only says that the image has transparency;
            // a lossless bitstream carries its own alpha, so an alpha plane in
            // front of it is what is wrong, not the flag.
            if (alpha_read) throw FormatError("Invalid VP8L chunk");
            return decode_vp8l(*c.reader, c.length);
        } else if (is(c.code, "VP8X")) {
            if (vp8x_seen) throw FormatError("Duplicate VP8X chunk");
            // VP8X payload: byte 0 holds the flags (0x10 is alpha), bytes 4 to 6 hold canvas
            // width-1 and bytes 7 to 9 hold canvas height-1.
            if (c.length != 10) throw FormatError("Invalid VP8X chunk size");
            uint8_t x[10];
            c.reader->read_full(x);
            alpha_wanted = x[0] & 0x10;
            canvas_w1 = u24le(x + 4);
            canvas_h1 = u24le(x + 7);
            vp8x_seen = true;
        }
    }
}

}  // namespace Rastra::WEBP
