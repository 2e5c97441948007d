#pragma once
// The image files the engine embeds: what it refuses is left out of the
// page without a word, so whoever prepares images for it (the print
// renderer) checks them against the same limits and says so instead.
#include <cstddef>
#include <cstdint>

namespace PdfEngine {

inline constexpr std::size_t kMaxImageFileBytes = 64u << 20;

// The PDF library decodes PNG pixels into memory: a small file may claim a
// huge picture, so its header is checked first.
inline constexpr std::uint64_t kMaxImagePixels = 64ull << 20;
inline constexpr std::uint32_t kMaxImageSide = 40000;

constexpr bool png_size_acceptable(std::uint32_t width, std::uint32_t height) {
    return width > 0 && height > 0 && width <= kMaxImageSide && height <= kMaxImageSide &&
           std::uint64_t(width) * height <= kMaxImagePixels;
}

// A JPEG is embedded as it is and decoded only by whoever views the PDF, so
// a camera's photo of any size is drawn; but its frame header must be
// believable. Not more pixels than the largest photos cameras take (about
// 400 million), and bytes enough to code them: a Huffman-coded JPEG spends
// at least a bit on every 8 x 8 block of every component, and one of its
// components has at least a quarter of the picture's blocks, so a picture
// needs a byte for every 2,048 pixels at the very least (a real photo takes
// hundreds of times that). 13 KB claiming 65,000 x 65,000 pixels kept a
// viewer busy for a minute to show a grey square.
inline constexpr std::uint64_t kMaxJpegPixels = 1ull << 29;
inline constexpr std::uint64_t kMostJpegPixelsPerByte = 2048;

constexpr bool jpeg_size_acceptable(std::uint32_t width, std::uint32_t height, std::uint64_t file_bytes) {
    const std::uint64_t pixels = std::uint64_t(width) * height;
    return pixels > 0 && pixels <= kMaxJpegPixels && pixels / kMostJpegPixelsPerByte <= file_bytes;
}

}  // namespace PdfEngine
