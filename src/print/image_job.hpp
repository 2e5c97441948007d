#pragma once
// Internals of image preparation shared by its parts: the state of one
// prepare_images call, conversion through the image library, the external
// converters and remote downloads.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <print/images.hpp>

namespace Sorrel::Pdf {

// One prepare_images call: where files go, what may be spent, and what is
// left of the document's pixel budget.
class ImageJob {
public:
    ImageJob(const std::string& image_dir, std::vector<std::string>& temp_files, const ImagePolicy& policy);

    const std::string& image_dir() const { return image_dir_; }
    std::vector<std::string>& temp_files() { return temp_files_; }
    const ImagePolicy& policy() const { return policy_; }
    bool debug() const { return debug_; }

    // image_dir/"img" + number of files so far + extension.
    std::string next_path(const std::string& extension) const;
    // Records a finished file.
    void add_file(const std::string& path) { temp_files_.push_back(path); }

    // Pixels one more image may have: the per-image limit or what is left
    // of the document's budget, whichever is smaller.
    std::uint64_t pixel_allowance() const;
    // Counts an image against the budget.
    void spend_pixels(std::uint64_t pixels);

    // `cap`, shortened to the time left before the render's deadline
    // (0 when it has passed).
    std::chrono::milliseconds time_allowance(std::chrono::milliseconds cap) const;

    // Counts one more image to prepare; false (with one note on standard
    // error for the document) when the document has had its share.
    bool take_image();
    // The time one more converter run may take: the per-run limit, shortened
    // to what is left of the document's converter time and of the render's;
    // 0 when no run may start (time or number of runs used up).
    std::chrono::milliseconds converter_allowance() const;
    // Counts a converter run and the time it took.
    void spend_converter_run(std::chrono::milliseconds took);
    // The time one more download may take: the per-download limit, shortened
    // to what is left of the document's download time and of the render's;
    // 0 when no download may start.
    std::chrono::milliseconds fetch_allowance() const;
    // Counts the time a download took, from its start to its last byte or
    // its failure.
    void spend_fetch(std::chrono::steady_clock::duration took) { fetch_time_ += took; }

private:
    const std::string& image_dir_;
    std::vector<std::string>& temp_files_;
    const ImagePolicy& policy_;
    std::uint64_t pixels_spent_ = 0;
    int images_taken_ = 0;
    int converter_runs_ = 0;
    std::chrono::milliseconds converter_time_{0};
    std::chrono::steady_clock::duration fetch_time_{0};
    bool limit_noted_ = false;
    bool debug_;
};

// image_dir/"img" + number + extension: the name of a render's next file.
std::string image_file_name(const std::string& image_dir, std::size_t number, const std::string& extension);

// Creates or truncates a file readable by this user only (a link at the
// name is not followed) and writes all bytes; 0, or the errno of the
// failure, after which no file is left.
int write_private_file(const std::string& path, const void* data, std::size_t size);

// Decodes an image file with the image library inside the job's limits and
// writes it again as PNG; files the library does not know go to the
// external converters. None when neither works or a limit refuses it.
std::optional<std::string> convert_image(const std::string& path, ImageJob& job);

// Rasterises a file the library cannot read (SVG above all) with an external
// converter; none when no converter succeeds.
std::optional<std::string> rasterize_svg(const std::string& path, ImageJob& job);

// The input format of a file for the external converters, told by our own
// look at its first bytes ("svg", "png", "jpeg", "gif", "bmp", "ico",
// "tiff", "webp", "xpm"); none for anything else, which is never handed over.
std::optional<std::string> converter_format(const std::vector<std::uint8_t>& head);

// Width and height of a PNG from its header; none when it is no PNG.
std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(const std::vector<std::uint8_t>& head);
std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(const std::string& path);
// Width and height of a JPEG from its frame header; none when it is no JPEG
// or the header is not found.
std::optional<std::pair<std::uint32_t, std::uint32_t>> jpeg_size(const std::vector<std::uint8_t>& bytes);
// The bits per sample of a PNG's header (1, 2, 4, 8 or 16), or 0 when the
// bytes are no PNG.
int png_bit_depth(const std::vector<std::uint8_t>& head);

// ---- Remote images --------------------------------------------------------

struct FetchOptions {
    std::int64_t max_bytes = 8 << 20;
    std::vector<int> allowed_ports{80, 443};
    bool allow_private_addresses = false;
    std::chrono::milliseconds timeout{30000};  // the whole download, redirects included
    bool debug = false;
    // A certificate bundle trusted instead of the system's (tests); empty:
    // the system's trust store.
    std::string ca_file;
};

// Downloads one http:// or https:// image; none on any failure. Never raises.
std::optional<std::vector<std::uint8_t>> fetch_image(const std::string& url, const FetchOptions& options);

// The proxy for a target URL from the environment, honouring no_proxy.
std::optional<std::string> proxy_for(const std::string& url);
// The trimmed value of the first of two environment variables that is set
// and not blank.
std::optional<std::string> env_either(const char* first, const char* second);
// Whether an address (text form) is one that a download must never reach
// directly: anything in the special-purpose address registries (loopback,
// private, shared, link-local, multicast, documentation, benchmarking,
// reserved ...), including IPv4 addresses embedded in IPv4-mapped,
// IPv4-compatible, NAT64 and 6to4 IPv6 addresses. Unparsable text counts
// as reserved.
bool reserved_address(const std::string& address);

}  // namespace Sorrel::Pdf
