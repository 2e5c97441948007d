#pragma once
// The image files the engine embeds: what it refuses is left out of the
// page without a word, so whoever prepares images for it (the print
// renderer) checks them against the same limits and says so instead.
#include <cstddef>
#include <cstdint>

namespace PdfEngine {

inline constexpr std::size_t kMaxImageFileBytes = 64u << 20;

// The PDF library decodes PNG pixels into memory: a small file may claim a
// huge picture, so its header is checked first. A JPEG is embedded as it is.
inline constexpr std::uint64_t kMaxImagePixels = 64ull << 20;
inline constexpr std::uint32_t kMaxImageSide = 40000;

constexpr bool png_size_acceptable(std::uint32_t width, std::uint32_t height) {
    return width > 0 && height > 0 && width <= kMaxImageSide && height <= kMaxImageSide &&
           std::uint64_t(width) * height <= kMaxImagePixels;
}

}  // namespace PdfEngine
