#pragma once
// ICO reading: the directory, every image it lists (PNG images through the
// PNG reader, bitmaps through the BMP reader's icon bitmap decoding),
// and the image of the largest icon.
#include <cstdint>
#include <memory>
#include <vector>

#include <rastra/decompression_guard.hpp>
#include <rastra/image.hpp>
#include <rastra/stream.hpp>

namespace Rastra::ICO {

// One directory entry; width and height 0 stand for 256.
struct IconEntry {
    int32_t width = 0, height = 0, color_count = 0, planes = 0, bits_per_pixel = 0;
    int32_t size = 0, offset = 0;
    int64_t area() const { return int64_t(width ? width : 256) * (height ? height : 256); }
};

class Reader {
public:
    explicit Reader(InputStream& in, const DecompressionGuard::Config& config = DecompressionGuard::default_config())
        : in_(in), guard_(config, "ICO") {}

    // Decodes every entry (a broken one fails the whole file) and returns the
    // image of the entry with the largest directory area, the first of equal
    // ones. Only the chosen image is kept while the others are decoded; the
    // pixel buffers of all entries together count against the guard.
    std::unique_ptr<Image> decode();

    const std::vector<IconEntry>& entries() const { return entries_; }

private:
    std::unique_ptr<Image> decode_entry(const IconEntry& e);

    InputStream& in_;
    std::vector<IconEntry> entries_;
    DecompressionGuard::Guard guard_;
};

}  // namespace Rastra::ICO
