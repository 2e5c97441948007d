#pragma once
// Image preparation for print: every <img> of a print HTML document is made
// into something the PDF engine can draw (a "math:" formula, or a PNG or
// JPEG file in the render's private image directory).
#include <cstdint>
#include <string>
#include <vector>

namespace Sorrel::Pdf {

// Whether image preparation may download remote images (set once at
// start-up by the web service).
extern bool fetch_remote_images;

// What one render may do and spend on its images. The defaults are those of
// the web service, which renders anonymous users' documents.
struct ImagePolicy {
    bool allow_local_images = false;          // read local files at all
    std::uint64_t max_pixels_per_image = 40'000'000;
    std::uint64_t max_total_pixels = 200'000'000;   // per document
    int converter_timeout_seconds = 10;
};

// Returns html with the sources of its images rewritten to prepared files;
// every file written is appended to temp_files (its length numbers them).
std::string prepare_images(const std::string& html, const std::string& base_dir,
                           const std::string& image_dir, std::vector<std::string>& temp_files,
                           const ImagePolicy& policy = {});

}  // namespace Sorrel::Pdf
