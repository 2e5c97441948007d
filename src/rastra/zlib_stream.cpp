/*
 * Wraps zlib's inflate and deflate around the library's byte streams, each keeping its z_stream in
 * a heap-held State that the destructor ends. ZlibReader fills the caller's span straight from
 * inflate and refills its own input buffer from the source only when inflate has used up what it
 * was given; once inflate reports the stream end, every later read returns 0 and the source is
 * left alone. ZlibWriter hands each write to pump, which drains deflate through a 64 KiB buffer
 * into the sink. close must be called to finish the stream, and writes after it throw.
 */
#include <rastra/zlib_stream.hpp>

#include <climits>
#include <string>

#include <zlib.h>

namespace Rastra {

namespace {
// Z_NEED_DICT is tested first because the reader never supplies a dictionary; after that, zlib's
// own message wins, and the bare return code is the last resort.
std::string zlib_message(const z_stream& s, int ret) {
    if (ret == Z_NEED_DICT) return "zlib: preset dictionary is not supported";
    if (s.msg) return std::string("zlib: ") + s.msg;
    return "zlib: error " + std::to_string(ret);
}
}  // namespace

struct ZlibReader::State {
    z_stream z{};
};

ZlibReader::ZlibReader(InputStream& source, size_t input_buffer)
    : st_(std::make_unique<State>()), source_(source), in_(input_buffer ? input_buffer : 1) {
    if (inflateInit(&st_->z) != Z_OK) throw ZlibError("zlib: cannot initialise decompressor");
}

ZlibReader::~ZlibReader() { inflateEnd(&st_->z); }

size_t ZlibReader::read(std::span<uint8_t> buf) {
    if (ended_ || buf.empty()) return 0;
    z_stream& z = st_->z;
    // avail_out is a uInt, so a larger span gets at most UINT_MAX bytes per call and the caller
    // simply reads again.
    size_t want = std::min<size_t>(buf.size(), UINT_MAX);
    z.next_out = buf.data();
    z.avail_out = uInt(want);
    while (z.avail_out > 0) {
        // need_input_ starts true, so the first call reads the source before it inflates anything.
        if (need_input_ && z.avail_in == 0) {
            size_t n = source_.read(in_);
            // A source that runs dry while inflate still wants input means the compressed data was
            // cut short.
            if (n == 0) throw ZlibError("zlib: unexpected end of compressed data");
            z.next_in = in_.data();
            z.avail_in = uInt(n);
        }
        int ret = inflate(&z, Z_NO_FLUSH);
        if (ret == Z_STREAM_END) {
            ended_ = true;
            break;
        }
        // With no input left, the next pass fetches more; with input still waiting, no progress
        // means inflate cannot use it, so it throws.
        if (ret == Z_BUF_ERROR) {  // no progress without more input
            need_input_ = true;
            if (z.avail_in != 0) throw ZlibError(zlib_message(z, ret));
            continue;
        }
        if (ret != Z_OK) throw ZlibError(zlib_message(z, ret));
        // Output full with input used up: pending output may remain inside
        // the decompressor, so try it again before asking the source.
        need_input_ = z.avail_in == 0 && z.avail_out != 0;
    }
    size_t got = want - z.avail_out;
    total_out_ += got;
    return got;
}

struct ZlibWriter::State {
    z_stream z{};
};

ZlibWriter::ZlibWriter(OutputStream& sink, int level) : st_(std::make_unique<State>()), sink_(sink), out_(65536) {
    // Levels outside -1..9 fall back to zlib's default rather than making deflateInit fail.
    if (level < -1 || level > 9) level = -1;
    if (deflateInit(&st_->z, level) != Z_OK) throw ZlibError("zlib: cannot initialise compressor");
}

ZlibWriter::~ZlibWriter() { deflateEnd(&st_->z); }

void ZlibWriter::pump(int flush) {
    z_stream& z = st_->z;
    for (;;) {
        z.next_out = out_.data();
        z.avail_out = uInt(out_.size());
        int ret = deflate(&z, flush);
        if (ret == Z_STREAM_ERROR) throw ZlibError(zlib_message(z, ret));
        size_t have = out_.size() - z.avail_out;
        if (have) sink_.write(std::span<const uint8_t>(out_.data(), have));
        // Z_FINISH may need several output buffers for the tail and trailer, so it loops until
        // Z_STREAM_END. Other flushes stop once all input is taken and the buffer came back not
        // full, which shows deflate has nothing more to give.
        if (flush == Z_FINISH) {
            if (ret == Z_STREAM_END) return;
        } else if (z.avail_in == 0 && z.avail_out != 0) {
            return;
        }
    }
}

void ZlibWriter::write(std::span<const uint8_t> bytes) {
    if (closed_) throw StreamError("zlib: write after close");
    z_stream& z = st_->z;
    while (!bytes.empty()) {
        // avail_in is a uInt, so inputs over UINT_MAX bytes are fed in pieces.
        size_t n = std::min<size_t>(bytes.size(), UINT_MAX);
        z.next_in = const_cast<Bytef*>(bytes.data());
        z.avail_in = uInt(n);
        pump(Z_NO_FLUSH);
        bytes = bytes.subspan(n);
    }
}

void ZlibWriter::close() {
    if (closed_) return;
    closed_ = true;
    // No new input is given, so Z_FINISH only flushes what deflate holds and appends the trailer.
    st_->z.next_in = nullptr;
    st_->z.avail_in = 0;
    pump(Z_FINISH);
}

uint32_t crc32_update(uint32_t crc, std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
        // Same UINT_MAX chunking as the writer, so a span of any length folds into one running
        // CRC.
        size_t n = std::min<size_t>(bytes.size(), UINT_MAX);
        crc = uint32_t(::crc32(crc, bytes.data(), uInt(n)));
        bytes = bytes.subspan(n);
    }
    return crc;
}

}  // namespace Rastra
