#pragma once
// Image preparation for print: every <img> of a print HTML document is made
// into something the PDF engine can draw (a "math:" formula, or a PNG or
// JPEG file in the render's private image directory).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Sorrel::Pdf {

// Whether image preparation may download remote images. Off until the
// program turns it on (the web service from QUENZA_WEB_FETCH_IMAGES, the
// developer tool with --remote-images): documents come from strangers.
extern bool fetch_remote_images;

// Byte cap of one download, after decompression (8 MiB unless the program
// sets it from QUENZA_MAX_IMAGE_MB).
extern std::int32_t MAX_IMAGE_BYTES;

// Sets MAX_IMAGE_BYTES to megabytes x 1024 x 1024 (the web service's
// QUENZA_MAX_IMAGE_MB, read once at start-up). A product that does not fit
// 32 bits throws std::overflow_error ("Arithmetic overflow"); a negative
// cap makes every download fail, 0 every non-empty one.
void set_max_image_megabytes(std::int32_t megabytes);

// What one render may do and spend on its images. The defaults are those of
// the web service, which renders anonymous users' documents.
struct ImagePolicy {
    bool allow_local_images = false;  // read local files at all
    // Pixels of what is decoded on the way to the PDF: conversions, and PNG
    // files, whose pixels the PDF library decodes. A JPEG file is embedded
    // as it is, undecoded, at any size.
    std::uint64_t max_pixels_per_image = 40'000'000;
    std::uint64_t max_total_pixels = 200'000'000;  // per document
    int converter_timeout_seconds = 10;
    // The work one document may ask for: images prepared (inline SVG
    // pictures included, formulas not), runs of the external converters, and
    // the time those runs may take together. What lies beyond is skipped
    // like any image that cannot be prepared.
    int max_images = 256;
    int max_converter_runs = 16;
    int max_converter_seconds = 4;
    // Memory of one conversion: the decoded image, its RGBA copy and the PNG
    // writer's buffers together; also the address-space limit of a converter.
    std::uint64_t max_conversion_bytes = 768ull << 20;
    // Largest file handed to an external converter.
    std::uint64_t max_converter_input_bytes = 16ull << 20;
    // Largest local image file that is read.
    std::uint64_t max_local_image_bytes = 64ull << 20;
    // Ports that remote images may name; anything else is refused.
    std::vector<int> allowed_ports{80, 443};
    // Connecting to loopback, private, link-local and other special-purpose
    // addresses. Only for tests and trusted networks.
    bool allow_private_addresses = false;
    // Overall time of one download, and of all the downloads of one
    // document together. Both count while the bytes still come in: a server
    // that sends an image a byte at a time holds the render no longer than
    // a silent one. Images beyond the document's time are skipped.
    int fetch_timeout_seconds = 30;
    int max_fetch_seconds = 10;
    // The time the whole render must be done by (the request's remaining
    // time): no download or converter runs past it.
    std::optional<std::chrono::steady_clock::time_point> deadline;
};

// Returns html with the sources of its images rewritten to prepared files;
// every file written is appended to temp_files (its length numbers them).
// Images that cannot be prepared keep their source and are reported on
// standard error ("quenza: could not load image '...', skipping it").
std::string prepare_images(const std::string& html, const std::string& base_dir, const std::string& image_dir,
                           std::vector<std::string>& temp_files, const ImagePolicy& policy = {});

// The file type of image bytes by their first bytes (".png", ".jpg",
// ".gif", ".bmp", ".webp", ".tiff"); none for anything else or fewer than
// 12 bytes. SVG text is never recognised here.
std::optional<std::string> image_extension(const std::vector<std::uint8_t>& bytes);

// Writes bytes to image_dir/"img" + temp_files.size() + extension (a new
// private file), appends its path to temp_files and returns it. Throws
// Sorrel::Pdf::Error when the file cannot be written.
std::string write_image_file(const std::vector<std::uint8_t>& bytes, const std::string& image_dir,
                             const std::string& extension, std::vector<std::string>& temp_files);

}  // namespace Sorrel::Pdf
