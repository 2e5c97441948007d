#pragma once
// WebP reading: the RIFF container, the extended header (VP8X) and alpha
// chunk (ALPH) as far as they constrain the file, and the lossless image
// chunk (VP8L), which the VP8L decoder turns into an NRGBA image. Lossy
// images (VP8) are refused.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <rastra/image.hpp>
#include <rastra/stream.hpp>

namespace Rastra::WEBP {

using FourCC = std::array<uint8_t, 4>;

class RIFFReader;

// Read-only stream over the payload of the current chunk.
class ChunkReader : public InputStream {
public:
    explicit ChunkReader(RIFFReader& riff) : riff_(riff) {}
    size_t read(std::span<uint8_t> buf) override;
    void seek(uint64_t) override { throw StreamError("Unable to seek"); }
    uint64_t tell() const override { return 0; }
    // Always throws StreamError "ChunkReader is read-only".
    void write(std::span<const uint8_t> bytes);

private:
    RIFFReader& riff_;
};

struct Chunk {
    FourCC code;
    uint32_t length;
    ChunkReader* reader;
};

// Walks the chunks of the RIFF list that follows the "WEBP" form type.
class RIFFReader {
public:
    // Reads "RIFF", the list length and the form type.
    explicit RIFFReader(InputStream& in);
    // The next chunk; at the end of the list WEBP::FormatError "Invalid WEBP
    // format" (no image chunk was found).
    Chunk next();

private:
    friend class ChunkReader;
    InputStream& in_;
    uint32_t list_left_ = 0;
    uint32_t chunk_left_ = 0;
    bool padded_ = false;
    std::array<uint8_t, 8> header_{};
    std::optional<ChunkReader> chunk_;
};

std::unique_ptr<Image> decode(InputStream& in);

}  // namespace Rastra::WEBP
