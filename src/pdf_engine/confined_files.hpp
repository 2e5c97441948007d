#pragma once
// Files named by a document (images, style sheets) are untrusted paths: the
// web service renders anonymous users' documents. They are read only when
// they are regular files inside the render's base directory.
#include <cstddef>
#include <optional>
#include <string>

namespace PdfEngine {

inline constexpr std::size_t kMaxStyleSheetBytes = 4u << 20;

struct ConfinedFile {
    std::string real_path;  // the file's canonical path, one per file
    std::string bytes;
};

// Reads `path` (absolute, or relative to the working directory) when its
// canonical path lies inside `base_dir`, it opens without following a
// symbolic link on the way, it is a regular file and it holds at most
// `max_bytes`. The open never blocks (FIFOs and devices are refused by type,
// not read). Nothing otherwise.
std::optional<ConfinedFile> read_confined_file(const std::string& base_dir, const std::string& path,
                                               std::size_t max_bytes);

}  // namespace PdfEngine
