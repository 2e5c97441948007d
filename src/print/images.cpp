// Image preparation: finds the sources of a print document's images, makes
// each into a file the PDF engine can draw, and rewrites the sources.
#include <print/images.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <string_view>
#include <unordered_set>

#include <pdf_engine/image_limits.hpp>
#include <print/errors.hpp>
#include <print/image_job.hpp>
#include <sorrel/utils.hpp>
#include <util/base64.hpp>
#include <util/file.hpp>
#include <util/path.hpp>
#include <util/regex.hpp>
#include <util/strings.hpp>

namespace Sorrel::Pdf {

bool fetch_remote_images = false;
std::int32_t MAX_IMAGE_BYTES = 8 * 1024 * 1024;

void set_max_image_megabytes(std::int32_t megabytes) {
    std::int32_t bytes = 0;
    if (__builtin_mul_overflow(megabytes, 1024 * 1024, &bytes)) throw std::overflow_error("Arithmetic overflow");
    MAX_IMAGE_BYTES = bytes;
}

namespace {

const Util::Regex& img_tag_pattern() {
    static const Util::Regex re(R"(<img\b)");
    return re;
}
const Util::Regex& src_value_pattern() {
    static const Util::Regex re(R"(\bsrc\s*=\s*["']([^"']+)["'])");
    return re;
}
const Util::Regex& data_image_pattern() {
    static const Util::Regex re("data:image/(png|jpeg|jpg|gif|bmp|webp)", Util::kCaseless);
    return re;
}
const Util::Regex& src_attribute_pattern() {
    static const Util::Regex re(R"(src\s*=\s*["']([^"']+)["'])");
    return re;
}

// The first n characters of UTF-8 text (continuation bytes stay with their
// character).
std::string first_chars(std::string_view s, std::size_t n) {
    std::size_t i = 0, count = 0;
    while (i < s.size()) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            if (count == n) break;
            ++count;
        }
        ++i;
    }
    return std::string(s.substr(0, i));
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The sources of the document's images, in order, each once: the value of
// the first src attribute of each <img that comes before the tag's ">"
// (the same as matching <img\b[^>]*?\bsrc\s*=\s*["']([^"']+)["'] left to
// right). Searched in one pass: every search result is reused while it
// still lies ahead, so a document of unclosed <img tags costs linear time.
std::vector<std::string> image_sources(const std::string& html) {
    const Util::CheckedText text(html);
    const std::string_view view = text.view();
    std::vector<std::string> sources;
    std::unordered_set<std::string> seen;
    std::size_t pos = 0;
    std::size_t next_gt = 0;
    bool gt_known = false;
    std::optional<Util::Match> attr;
    bool attr_known = false;
    while (const auto tag = img_tag_pattern().search(text, pos)) {
        const std::size_t after = tag->end();
        if (!gt_known || next_gt < after) {
            next_gt = view.find('>', after);
            gt_known = true;
        }
        if (!attr_known || (attr && attr->start() < after)) {
            attr = src_value_pattern().search(text, after);
            attr_known = true;
        }
        if (attr && (next_gt == std::string_view::npos || attr->start() < next_gt)) {
            std::string src(attr->group(1));
            if (seen.insert(src).second) sources.push_back(std::move(src));
            pos = attr->end();
        } else {
            pos = tag->start() + 1;
        }
    }
    return sources;
}

std::string absolute_dir(const std::string& dir) {
    if (starts_with(dir, "/")) return dir;
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    if (ec) return "/" + dir;
    return cwd.string() + "/" + dir;
}

std::optional<std::string> real_path(const std::string& path) {
    char buf[PATH_MAX];
    if (!::realpath(path.c_str(), buf)) return std::nullopt;
    return std::string(buf);
}

// The bytes of a regular file named by a resolved path (no link in it), at
// most `limit` of them; none for anything else or a larger file.
std::optional<std::vector<std::uint8_t>> read_regular_file(const std::string& path, std::uint64_t limit) {
    // The path is a resolved one: a link now in its place was put there since.
    Util::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
    if (fd.get() < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    std::string text;
    bool over = false;
    if (Util::read_all(fd.get(), text, limit, over) != 0 || over) return std::nullopt;
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

// Whether the PDF engine embeds a prepared image file: it leaves out a
// file larger than it reads, or a PNG larger than it decodes, without a
// word, so such an image is reported here like any that failed.
bool engine_embeds(const std::string& path) {
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(path, ec);
    if (ec || bytes > PdfEngine::kMaxImageFileBytes) return false;
    if (path.ends_with(".jpg")) return true;
    const auto size = png_size(path);
    return size && PdfEngine::png_size_acceptable(size->first, size->second);
}

bool ends_with_svg(const std::string& path) {
    const std::string lower = Util::to_lower_ascii(path);
    return lower.size() >= 4 && lower.compare(lower.size() - 4, 4, ".svg") == 0;
}

class Preparer {
public:
    Preparer(const std::string& base_dir, ImageJob& job) : base_dir_(base_dir), job_(job) {}

    // The prepared source, or none when the image cannot be used.
    std::optional<std::string> prepare(const std::string& src) {
        if (starts_with(src, "math:")) return src;
        std::optional<std::string> file = starts_with(src, "data:image/")                               ? embedded(src)
                                          : starts_with(src, "http://") || starts_with(src, "https://") ? remote(src)
                                                                                                        : local(src);
        if (file && !engine_embeds(*file)) {
            if (job_.debug()) std::cerr << "img " << *file << " is larger than the PDF engine embeds\n";
            return std::nullopt;
        }
        return file;
    }

private:
    std::optional<std::string> embedded(const std::string& src) {
        try {
            const auto comma = src.find(',');
            if (comma == std::string::npos || comma + 1 == src.size()) return std::nullopt;
            if (!data_image_pattern().contains(std::string_view(src).substr(0, comma))) return std::nullopt;
            const auto bytes = Util::base64_decode(std::string_view(src).substr(comma + 1));
            const auto ext = image_extension(bytes);
            if (!ext) return std::nullopt;
            const std::string written = write_image_file(bytes, job_.image_dir(), *ext, job_.temp_files());
            return convert_image(written, job_);
        } catch (const std::exception& e) {
            if (job_.debug()) std::cerr << "img data EXC " << e.what() << "\n";
            return std::nullopt;
        }
    }

    std::optional<std::string> remote(const std::string& src) {
        if (!fetch_remote_images) return std::nullopt;
        FetchOptions options;
        options.max_bytes = MAX_IMAGE_BYTES;
        options.allowed_ports = job_.policy().allowed_ports;
        options.allow_private_addresses = job_.policy().allow_private_addresses;
        options.timeout = job_.fetch_allowance();
        options.debug = job_.debug();
        if (options.timeout.count() <= 0) return std::nullopt;
        const auto start = std::chrono::steady_clock::now();
        const auto bytes = fetch_image(src, options);
        job_.spend_fetch(std::chrono::steady_clock::now() - start);
        if (!bytes) return std::nullopt;
        if (Util::to_lower_ascii(src).find(".svg") != std::string::npos) {
            return rasterize_svg(write_image_file(*bytes, job_.image_dir(), ".svg", job_.temp_files()), job_);
        }
        return from_bytes(*bytes);
    }

    std::optional<std::string> local(const std::string& src) {
        if (!job_.policy().allow_local_images) return std::nullopt;
        if (src.find('\0') != std::string::npos) return std::nullopt;
        const std::string joined = starts_with(src, "/") ? src : absolute_dir(base_dir_) + "/" + src;
        const auto base = real_path(absolute_dir(base_dir_));
        const auto path = real_path(Util::normalize_path(joined));
        // Only files whose real path (links followed) lies inside the base
        // directory: no "..", no absolute path elsewhere, no link out of it.
        if (!base || !path) return std::nullopt;
        const std::string inside = *base == "/" ? *base : *base + "/";
        if (!starts_with(*path, inside)) return std::nullopt;
        // The file is copied into the render's own directory, the only one
        // the PDF engine reads: what it draws is what was checked here.
        const auto bytes = read_regular_file(*path, job_.policy().max_local_image_bytes);
        if (!bytes) return std::nullopt;
        if (ends_with_svg(*path)) {
            return rasterize_svg(write_image_file(*bytes, job_.image_dir(), ".svg", job_.temp_files()), job_);
        }
        // Local files of other kinds (icons, say) are for the converters to
        // recognise.
        return from_bytes(*bytes, ".bin");
    }

    // A downloaded or local image by its leading bytes: PNG (within the
    // pixel limits) and JPEG (of any size) as they are, which the PDF engine
    // embeds; everything else converted. Bytes of no type in the table fail unless
    // an extension for them is given.
    std::optional<std::string> from_bytes(const std::vector<std::uint8_t>& bytes,
                                          std::optional<std::string> unknown = std::nullopt) {
        auto ext = image_extension(bytes);
        if (!ext) ext = unknown;
        if (!ext) return std::nullopt;
        if (*ext == ".jpg") {
            // The PDF engine embeds a JPEG as it is, reading no more than its
            // frame header, and nothing of ours decodes it on the way: the
            // pixel allowances, which bound what we decode, do not apply (a
            // camera's 45-megapixel photo is drawn). Its bytes are bounded
            // by the file and download caps, and its header must be one a
            // real picture of that many bytes can have.
            const auto size = jpeg_size(bytes);
            if (!size || !PdfEngine::jpeg_size_acceptable(size->first, size->second, bytes.size()))
                return std::nullopt;
            return write_image_file(bytes, job_.image_dir(), *ext, job_.temp_files());
        }
        if (*ext == ".png") {
            // The PDF library decodes a PNG's pixels, so its size must be
            // within the allowances before it is written: no decoder of ours
            // looks at it on the way.
            const auto size = png_size(bytes);
            if (!size) return std::nullopt;
            const std::uint64_t pixels = std::uint64_t(size->first) * size->second;
            if (pixels == 0 || pixels > job_.pixel_allowance()) return std::nullopt;
            // The PDF library reads the rows of a PNG of 16 bits a sample as
            // if they had 8 (wrong colours, half the picture blank), and the
            // PDF engine leaves out a PNG larger than it embeds: such a file
            // is written again by the image library, with 8 bits and scaled
            // down to fit.
            if (png_bit_depth(bytes) == 16 || !PdfEngine::png_size_acceptable(size->first, size->second))
                return convert_image(write_image_file(bytes, job_.image_dir(), *ext, job_.temp_files()), job_);
            job_.spend_pixels(pixels);
            return write_image_file(bytes, job_.image_dir(), *ext, job_.temp_files());
        }
        return convert_image(write_image_file(bytes, job_.image_dir(), *ext, job_.temp_files()), job_);
    }

    const std::string& base_dir_;
    ImageJob& job_;
};

}  // namespace

ImageJob::ImageJob(const std::string& image_dir, std::vector<std::string>& temp_files, const ImagePolicy& policy)
    : image_dir_(image_dir),
      temp_files_(temp_files),
      policy_(policy),
      debug_(std::getenv("DEZEDIZ_DEBUG") != nullptr) {}

std::string image_file_name(const std::string& image_dir, std::size_t number, const std::string& extension) {
    std::string dir = image_dir;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir + "/img" + std::to_string(number) + extension;
}

std::string ImageJob::next_path(const std::string& extension) const {
    return image_file_name(image_dir_, temp_files_.size(), extension);
}

std::uint64_t ImageJob::pixel_allowance() const {
    const std::uint64_t left = pixels_spent_ >= policy_.max_total_pixels ? 0 : policy_.max_total_pixels - pixels_spent_;
    return std::min(left, policy_.max_pixels_per_image);
}

void ImageJob::spend_pixels(std::uint64_t pixels) { pixels_spent_ += pixels; }

bool ImageJob::take_image() {
    if (images_taken_ < policy_.max_images) {
        ++images_taken_;
        return true;
    }
    if (!limit_noted_) {
        std::cerr << "quenza: a document may show at most " << policy_.max_images << " images, skipping the rest\n";
        limit_noted_ = true;
    }
    return false;
}

std::chrono::milliseconds ImageJob::converter_allowance() const {
    using std::chrono::milliseconds;
    if (converter_runs_ >= policy_.max_converter_runs) return milliseconds(0);
    const milliseconds budget = std::chrono::seconds(policy_.max_converter_seconds);
    if (converter_time_ >= budget) return milliseconds(0);
    return std::min(time_allowance(std::chrono::seconds(policy_.converter_timeout_seconds)), budget - converter_time_);
}

void ImageJob::spend_converter_run(std::chrono::milliseconds took) {
    ++converter_runs_;
    converter_time_ += took;
}

std::chrono::milliseconds ImageJob::fetch_allowance() const {
    using std::chrono::milliseconds;
    // Truncated to whole milliseconds: what is left of the document's time
    // after a download that ran out of it is less than one, and none.
    const auto left = std::chrono::duration_cast<milliseconds>(
        std::chrono::steady_clock::duration(std::chrono::seconds(policy_.max_fetch_seconds)) - fetch_time_);
    if (left.count() <= 0) return milliseconds(0);
    return std::min(time_allowance(std::chrono::seconds(policy_.fetch_timeout_seconds)), left);
}

std::chrono::milliseconds ImageJob::time_allowance(std::chrono::milliseconds cap) const {
    if (!policy_.deadline) return cap;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(*policy_.deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::chrono::milliseconds(0);
    return std::min(cap, left);
}

std::optional<std::string> image_extension(const std::vector<std::uint8_t>& b) {
    if (b.size() < 12) return std::nullopt;
    auto at = [&](std::size_t off, std::string_view sig) {
        return std::memcmp(b.data() + off, sig.data(), sig.size()) == 0;
    };
    using namespace std::string_view_literals;
    if (at(0, "\x89PNG"sv)) return ".png";
    if (at(0, "\xFF\xD8"sv)) return ".jpg";
    if (at(0, "GIF"sv)) return ".gif";
    if (at(0, "BM"sv)) return ".bmp";
    if (at(0, "RIFF"sv) && at(8, "WEBP"sv)) return ".webp";
    if (at(0, "II\x2A\0"sv) || at(0, "MM\0\x2A"sv)) return ".tiff";
    if (at(0, "/* XPM */"sv)) return ".xpm";
    return std::nullopt;
}

std::string write_image_file(const std::vector<std::uint8_t>& bytes, const std::string& image_dir,
                             const std::string& extension, std::vector<std::string>& temp_files) {
    const std::string path = image_file_name(image_dir, temp_files.size(), extension);
    if (const int err = write_private_file(path, bytes.data(), bytes.size()))
        throw Error("cannot write image file '" + path + "': " + std::strerror(err));
    temp_files.push_back(path);
    return path;
}

namespace {

// Where the outermost inline <svg> elements of the HTML stand, each from its
// opening tag to the end of its closing tag (nested ones inside it). One
// pass: an element left open ends the search, since everything after it
// lies inside it.
std::vector<std::pair<std::size_t, std::size_t>> inline_svg_elements(std::string_view html) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    auto tag_named = [&](std::size_t i, std::string_view name) {
        if (i + name.size() > html.size()) return false;
        for (std::size_t k = 0; k < name.size(); ++k)
            if (std::tolower(static_cast<unsigned char>(html[i + k])) != name[k]) return false;
        const std::size_t after = i + name.size();
        return after == html.size() || std::strchr(" \t\r\n/>", html[after]) != nullptr;
    };
    std::size_t depth = 0, start = 0;
    for (std::size_t i = html.find('<'); i != std::string_view::npos; i = html.find('<', i + 1)) {
        const bool opening = tag_named(i + 1, "svg");
        if (!opening && !(depth > 0 && html.compare(i + 1, 1, "/") == 0 && tag_named(i + 2, "svg"))) continue;
        const std::size_t gt = html.find('>', i);
        if (gt == std::string_view::npos) break;
        if (opening && depth == 0) start = i;
        if (opening && html[gt - 1] != '/') ++depth;
        else if (!opening) --depth;
        if (depth == 0) out.emplace_back(start, gt + 1);
        i = gt;
    }
    return out;
}

// An inline SVG element as a document of its own: HTML lets the elements go
// without their namespace declarations, an SVG file needs them.
std::string svg_document(std::string_view element) {
    const std::size_t gt = element.find('>');
    const std::string_view open = element.substr(0, gt);
    std::string out = "<svg";
    if (open.find("xmlns=") == std::string_view::npos) out += " xmlns=\"http://www.w3.org/2000/svg\"";
    if (element.find("xlink:") != std::string_view::npos && open.find("xmlns:xlink") == std::string_view::npos)
        out += " xmlns:xlink=\"http://www.w3.org/1999/xlink\"";
    out += element.substr(4);
    // The closing tag of the outer element, in the letter case XML needs.
    if (const std::size_t close = out.rfind("</"); close != std::string::npos && out.size() - close >= 5)
        for (std::size_t k = close + 2; k < close + 5; ++k)
            out[k] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[k])));
    return out;
}

// The layout engine draws no SVG: every inline <svg> element becomes a
// picture of it, as an SVG file named by an image would.
std::string inline_svgs_to_images(const std::string& html, ImageJob& job) {
    const auto elements = inline_svg_elements(html);
    if (elements.empty()) return html;
    std::string out;
    out.reserve(html.size());
    std::size_t copied = 0;
    std::map<std::string_view, std::string> pictures;  // an element met again: its <img>, "" if it failed
    for (const auto& [start, end] : elements) {
        out.append(html, copied, start - copied);
        copied = end;
        const std::string_view element(html.data() + start, end - start);
        if (auto it = pictures.find(element); it != pictures.end()) {
            out.append(it->second.empty() ? element : std::string_view(it->second));
            continue;
        }
        std::optional<std::string> picture;
        try {
            if (job.take_image()) {
                const std::string document = svg_document(element);
                const std::vector<std::uint8_t> bytes(document.begin(), document.end());
                picture = rasterize_svg(write_image_file(bytes, job.image_dir(), ".svg", job.temp_files()), job);
                if (picture && !engine_embeds(*picture)) picture.reset();
            }
        } catch (const std::exception& e) {
            if (job.debug()) std::cerr << "img inline svg EXC " << e.what() << "\n";
        }
        if (picture) {
            const std::string& img = pictures[element] = "<img src=\"" + *picture + "\" alt=\"\">";
            out += img;
        } else {
            std::cerr << "quenza: could not load image '" << first_chars(element, 80) << "', skipping it\n";
            pictures[element].clear();
            out.append(element);
        }
    }
    out.append(html, copied);
    return out;
}

}  // namespace

std::string prepare_images(const std::string& html, const std::string& base_dir, const std::string& image_dir,
                           std::vector<std::string>& temp_files, const ImagePolicy& policy) {
    ImageJob job(image_dir, temp_files, policy);
    const std::vector<std::string> sources = image_sources(html);
    if (sources.empty()) return inline_svgs_to_images(html, job);

    Preparer preparer(base_dir, job);
    std::map<std::string, std::string> prepared;
    for (const auto& src : sources) {
        std::optional<std::string> result;
        try {
            // The attribute as written in the HTML: "&amp;" in an address
            // or a file name stands for "&". Formulas cost no image.
            if (src.starts_with("math:") || job.take_image())
                result = preparer.prepare(Sorrel::Utils::decode_entities(src));
        } catch (const std::exception& e) {
            if (job.debug()) std::cerr << "img EXC " << e.what() << "\n";
        }
        if (result) {
            if (job.debug()) {
                std::cerr << "img " << first_chars(src, 40) << " -> " << *result << " (converted: " << temp_files.size()
                          << ")\n";
            }
            prepared.emplace(src, *result);
        } else {
            std::cerr << "quenza: could not load image '" << first_chars(src, 80) << "', skipping it\n";
        }
    }
    if (prepared.empty()) return inline_svgs_to_images(html, job);
    const std::string rewritten = src_attribute_pattern().replace(html, [&](const Util::Match& m) {
        const auto it = prepared.find(std::string(m.group(1)));
        if (it == prepared.end()) return std::string(m.group(0));
        return "src=\"" + it->second + "\"";
    });
    return inline_svgs_to_images(rewritten, job);
}

int write_private_file(const std::string& path, const void* data, std::size_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    int err = Util::write_all(fd, data, size);
    if (::close(fd) != 0 && !err) err = errno;
    if (err) ::unlink(path.c_str());
    return err;
}

}  // namespace Sorrel::Pdf
