#pragma once
// zlib (RFC 1950) streams over the library's byte streams: a decompressing
// reader that verifies the header and the Adler-32 trailer, and a
// compressing writer. Errors are Rastra::ZlibError.
#include <cstdint>
#include <memory>
#include <vector>

#include <rastra/stream.hpp>

namespace Rastra {

class ZlibReader : public InputStream {
public:
    // The source is read only when the decompressor needs more input, and
    // never again once the zlib stream has ended (so a container that serves
    // its payload chunk by chunk is not read past the end of the data).
    explicit ZlibReader(InputStream& source, size_t input_buffer = 65536);
    ~ZlibReader() override;
    ZlibReader(const ZlibReader&) = delete;
    ZlibReader& operator=(const ZlibReader&) = delete;

    // Decompressed bytes; 0 at the end of the zlib stream. A source that ends
    // before the stream does raises ZlibError.
    size_t read(std::span<uint8_t> buf) override;
    void seek(uint64_t) override { throw StreamError("Unable to seek"); }
    uint64_t tell() const override { return total_out_; }
    bool finished() const { return ended_; }

private:
    struct State;
    std::unique_ptr<State> st_;
    InputStream& source_;
    std::vector<uint8_t> in_;
    bool ended_ = false;
    bool need_input_ = true;
    uint64_t total_out_ = 0;
};

class ZlibWriter : public OutputStream {
public:
    // level: 0..9 or -1 for zlib's default.
    ZlibWriter(OutputStream& sink, int level = -1);
    ~ZlibWriter() override;
    ZlibWriter(const ZlibWriter&) = delete;
    ZlibWriter& operator=(const ZlibWriter&) = delete;

    void write(std::span<const uint8_t> bytes) override;
    // Finishes the stream (Adler-32 trailer included); does not close the sink.
    void close();

private:
    void pump(int flush);
    struct State;
    std::unique_ptr<State> st_;
    OutputStream& sink_;
    std::vector<uint8_t> out_;
    bool closed_ = false;
};

// CRC-32 as PNG chunks use it (zlib's crc32).
uint32_t crc32_update(uint32_t crc, std::span<const uint8_t> bytes);

}  // namespace Rastra
