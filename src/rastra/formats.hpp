#pragma once
// Entry points of the per-format readers and writers, one namespace each.
// The registry (registry.cpp) refers to these; each is defined in the
// format's own directory, src/rastra/<format>/. See registry.hpp for how to
// add one.
#include <functional>
#include <memory>
#include <span>
#include <string>

#include <rastra/image.hpp>
#include <rastra/stream.hpp>

namespace Rastra {

// Decodes the image of a stream positioned at the start of its data.
using Decoder = std::unique_ptr<Image> (*)(InputStream& in);

// What a decoder would make of a stream, without its pixels: the kind of
// image and its bounds.
struct ImageConfig {
    Image::Kind kind;
    Rectangle bounds;
};
// Reads as little of a stream (positioned at the start of its data) as tells
// its ImageConfig.
using ConfigDecoder = ImageConfig (*)(InputStream& in);
// Writes an image to a file path (created or truncated).
using Encoder = void (*)(const std::string& path, const Image& image);

namespace BMP {
std::unique_ptr<Image> decode(InputStream& in);
void write_file(const std::string& path, const Image& image);
}  // namespace BMP
namespace GIF {
std::unique_ptr<Image> decode(InputStream& in);
void write_file(const std::string& path, const Image& image);
}  // namespace GIF
namespace ICO {
std::unique_ptr<Image> decode(InputStream& in);
}  // namespace ICO
namespace JPEG {
std::unique_ptr<Image> decode(InputStream& in);
// The decoded pixels as straight 8-bit RGBA rows handed to `sink`, without
// building the image.
void decode_rows(InputStream& in, const std::function<void(std::span<const uint8_t>)>& sink);
// Reads the segments up to the frame header, and no scan.
ImageConfig decode_config(InputStream& in);
void write_file(const std::string& path, const Image& image);
}  // namespace JPEG
namespace PNG {
std::unique_ptr<Image> decode(InputStream& in);
void write_file(const std::string& path, const Image& image);
}  // namespace PNG
namespace TIFF {
std::unique_ptr<Image> decode(InputStream& in);
void write_file(const std::string& path, const Image& image);
}  // namespace TIFF
namespace WEBP {
std::unique_ptr<Image> decode(InputStream& in);
void write_file(const std::string& path, const Image& image);
}  // namespace WEBP

}  // namespace Rastra
