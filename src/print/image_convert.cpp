// Conversion of images the PDF engine cannot embed: through the image
// library when it can read them, else through an external converter run in
// a private work directory with a time limit and resource limits.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>

#include <pdf_engine/image_limits.hpp>
#include <print/child_process.hpp>
#include <print/image_job.hpp>
#include <rastra/formats.hpp>
#include <rastra/rastra.hpp>
#include <util/temp_dir.hpp>

namespace Sorrel::Pdf {

namespace {

// Reads at most `limit` + 1 bytes of a file; none when it cannot be read.
std::optional<std::vector<std::uint8_t>> read_capped_file(const std::string& path, std::uint64_t limit) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::vector<std::uint8_t> out;
    std::uint8_t buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            if (n < 0) return std::nullopt;
            return out;
        }
        out.insert(out.end(), buf, buf + n);
        if (out.size() > limit) {
            ::close(fd);
            return out;
        }
    }
}

bool contains(const std::vector<std::uint8_t>& bytes, std::string_view needle) {
    return std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end()) != bytes.end();
}

// ImageMagick's rules for one run: only the raster coders we hand it (the
// input format is always named explicitly), no delegates, no indirect
// paths, and resources bounded below our own limits. Without a disk cache
// the pixel area is a hard limit rather than a reason to spill to disk.
// No vector formats: its SVG coder draws through a delegate (a command of
// its own configuration) or through its drawing language, whose coders
// read other files and addresses; SVG goes to rsvg-convert alone.
std::string magick_policy(std::uint64_t pixels, std::uint64_t memory, long long seconds) {
    const std::uint64_t mib = std::max<std::uint64_t>(16, memory >> 21);
    return "<policymap>\n"
           "  <policy domain=\"resource\" name=\"memory\" value=\"" +
           std::to_string(mib) +
           "MiB\"/>\n"
           "  <policy domain=\"resource\" name=\"map\" value=\"" +
           std::to_string(mib) +
           "MiB\"/>\n"
           "  <policy domain=\"resource\" name=\"disk\" value=\"0\"/>\n"
           "  <policy domain=\"resource\" name=\"area\" value=\"" +
           std::to_string(pixels) +
           "\"/>\n"
           "  <policy domain=\"resource\" name=\"width\" value=\"32KP\"/>\n"
           "  <policy domain=\"resource\" name=\"height\" value=\"32KP\"/>\n"
           "  <policy domain=\"resource\" name=\"time\" value=\"" +
           std::to_string(seconds) +
           "\"/>\n"
           "  <policy domain=\"resource\" name=\"thread\" value=\"2\"/>\n"
           "  <policy domain=\"delegate\" rights=\"none\" pattern=\"*\"/>\n"
           "  <policy domain=\"filter\" rights=\"none\" pattern=\"*\"/>\n"
           "  <policy domain=\"path\" rights=\"none\" pattern=\"@*\"/>\n"
           "  <policy domain=\"coder\" rights=\"none\" pattern=\"*\"/>\n"
           "  <policy domain=\"coder\" rights=\"read | write\" "
           "pattern=\"{PNG,PNG24,PNG32,GIF,BMP,ICO,TIFF,WEBP,JPEG,XPM}\"/>\n"
           "</policymap>\n";
}

// rsvg-convert reads SVG only, ImageMagick (under the rules above) only
// raster formats.
struct Converter {
    const char* name;
    bool svg;
};
constexpr Converter kConverters[] = {{"rsvg-convert", true}, {"magick", false}, {"convert", false}};

}  // namespace

std::optional<std::string> converter_format(const std::vector<std::uint8_t>& b) {
    auto at = [&](std::size_t off, std::string_view sig) {
        return b.size() >= off + sig.size() && std::memcmp(b.data() + off, sig.data(), sig.size()) == 0;
    };
    using namespace std::string_view_literals;
    if (at(0, "\x89PNG\r\n\x1A\n"sv)) return "png";
    if (at(0, "\xFF\xD8\xFF"sv)) return "jpeg";
    if (at(0, "GIF87a"sv) || at(0, "GIF89a"sv)) return "gif";
    if (at(0, "BM"sv)) return "bmp";
    if (at(0, "\0\0\1\0"sv)) return "ico";
    if (at(0, "II\x2A\0"sv) || at(0, "MM\0\x2A"sv)) return "tiff";
    if (at(0, "RIFF"sv) && at(8, "WEBP"sv)) return "webp";
    if (at(0, "/* XPM */"sv)) return "xpm";
    // SVG: markup whose first element, after an optional byte order mark,
    // XML declaration, comments and doctype, is <svg.
    std::size_t i = at(0, "\xEF\xBB\xBF"sv) ? 3 : 0;
    const std::size_t end = std::min<std::size_t>(b.size(), 65536);
    while (i < end) {
        const unsigned char c = b[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            ++i;
            continue;
        }
        if (c != '<') return std::nullopt;
        if (at(i, "<svg"sv) && i + 4 < b.size() &&
            (b[i + 4] == '>' || b[i + 4] == ' ' || b[i + 4] == '\t' || b[i + 4] == '\n' || b[i + 4] == '\r' ||
             b[i + 4] == '/'))
            return "svg";
        std::string_view close = at(i, "<!--"sv)        ? "-->"sv
                                 : at(i, "<?"sv)        ? "?>"sv
                                 : at(i, "<!DOCTYPE"sv) ? ">"sv
                                                        : ""sv;
        if (close.empty()) return std::nullopt;
        const auto it = std::search(b.begin() + long(i), b.begin() + long(end), close.begin(), close.end());
        if (it == b.begin() + long(end)) return std::nullopt;
        i = std::size_t(it - b.begin()) + close.size();
    }
    return std::nullopt;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(const std::vector<std::uint8_t>& h) {
    if (h.size() < 24 || std::memcmp(h.data(), "\x89PNG\r\n\x1A\n", 8) != 0 ||
        std::memcmp(h.data() + 12, "IHDR", 4) != 0)
        return std::nullopt;
    auto be32 = [](const std::uint8_t* p) {
        return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
    };
    return std::make_pair(be32(h.data() + 16), be32(h.data() + 20));
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> jpeg_size(const std::vector<std::uint8_t>& bytes) {
    // The image library's own header reader: segments up to the frame
    // header, no scan data decoded. Its limits on what a decode would
    // allocate are lifted: a JPEG is embedded undecoded (a 100-megapixel
    // photo would need more than they allow).
    if (bytes.size() < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) return std::nullopt;
    try {
        Rastra::DecompressionGuard::Config limits = Rastra::DecompressionGuard::default_config();
        limits.max_pixels = 0;
        limits.max_decompressed_bytes = INT64_MAX;
        Rastra::DecompressionGuard::ScopedConfig unlimited(limits);
        Rastra::MemoryInput in = Rastra::MemoryInput::view(bytes);
        const Rastra::ImageConfig config = Rastra::JPEG::decode_config(in);
        return std::make_pair(static_cast<std::uint32_t>(config.bounds.width()),
                              static_cast<std::uint32_t>(config.bounds.height()));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

int png_bit_depth(const std::vector<std::uint8_t>& head) { return png_size(head) && head.size() > 24 ? head[24] : 0; }

std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> head(24);
    if (!in.read(reinterpret_cast<char*>(head.data()), std::streamsize(head.size()))) return std::nullopt;
    return png_size(head);
}

namespace {

// The picture scaled down to the largest size the PDF engine embeds, each
// new pixel the mean of the ones it covers; as it is when it fits. A long
// screenshot is shown at a page's height anyway, far below either size.
Rastra::RGBA fitted_for_engine(Rastra::RGBA image) {
    const std::uint64_t w = std::uint64_t(std::max(0, image.rect.width())),
                        h = std::uint64_t(std::max(0, image.rect.height()));
    if (w == 0 || h == 0 || PdfEngine::png_size_acceptable(std::uint32_t(w), std::uint32_t(h))) return image;
    const double scale =
        std::min({1.0, double(PdfEngine::kMaxImageSide) / double(w), double(PdfEngine::kMaxImageSide) / double(h),
                  std::sqrt(double(PdfEngine::kMaxImagePixels) / (double(w) * double(h)))});
    const auto scaled = [&](std::uint64_t n) {
        return std::clamp<std::uint64_t>(std::uint64_t(std::llround(double(n) * scale)), 1, PdfEngine::kMaxImageSide);
    };
    const std::uint64_t nw = scaled(w), nh = std::min(scaled(h), PdfEngine::kMaxImagePixels / scaled(w));
    Rastra::RGBA out(0, 0, std::int32_t(nw), std::int32_t(nh));
    std::vector<std::uint64_t> sums(4 * nw);
    for (std::uint64_t y = 0; y < nh; ++y) {
        const std::uint64_t y0 = y * h / nh, y1 = std::max(y0 + 1, (y + 1) * h / nh);
        std::fill(sums.begin(), sums.end(), 0);
        for (std::uint64_t sy = y0; sy < y1; ++sy) {
            const std::uint8_t* row = image.row(image.rect.min.y + std::int32_t(sy));
            for (std::uint64_t x = 0; x < nw; ++x) {
                const std::uint64_t x0 = x * w / nw, x1 = std::max(x0 + 1, (x + 1) * w / nw);
                for (std::uint64_t sx = x0; sx < x1; ++sx)
                    for (int c = 0; c < 4; ++c) sums[4 * x + c] += row[4 * sx + c];
            }
        }
        std::uint8_t* dest = out.row(std::int32_t(y));
        for (std::uint64_t x = 0; x < nw; ++x) {
            const std::uint64_t x0 = x * w / nw, x1 = std::max(x0 + 1, (x + 1) * w / nw);
            const std::uint64_t count = (x1 - x0) * (y1 - y0);
            for (int c = 0; c < 4; ++c) dest[4 * x + c] = std::uint8_t((sums[4 * x + c] + count / 2) / count);
        }
    }
    return out;
}

// Decodes the image file at `path` with the image library, within
// `allowance` pixels and the job's memory, and writes it to `out` as a PNG
// that the PDF engine embeds. Returns the pixels decoded; throws what the
// image library throws, and leaves no file behind when it does.
std::uint64_t write_embeddable_png(const std::string& path, const std::string& out, std::uint64_t allowance,
                                   const ImagePolicy& policy) {
    Rastra::DecompressionGuard::Config config = Rastra::DecompressionGuard::default_config();
    config.max_pixels = static_cast<std::int64_t>(std::min<std::uint64_t>(allowance, INT64_MAX));
    config.max_decompressed_bytes = static_cast<std::int64_t>(
        std::min<std::uint64_t>(policy.max_conversion_bytes, std::uint64_t(config.max_decompressed_bytes)));
    Rastra::DecompressionGuard::ScopedConfig limits(config);

    std::unique_ptr<Rastra::Image> image = Rastra::read_file(path);
    const auto w = std::uint64_t(std::max(0, image->width()));
    const auto h = std::uint64_t(std::max(0, image->height()));
    if (w * h > allowance)
        throw Rastra::MemoryError("Image too large: " + std::to_string(w) + "x" + std::to_string(h) + " pixels");
    // The copy and the PNG writer count the buffers they hold together
    // with the image against the same memory limit.
    Rastra::RGBA rgba = Rastra::to_rgba_image(*image);
    image.reset();
    rgba.rect = Rastra::Rectangle(0, 0, int32_t(w), int32_t(h));
    rgba = fitted_for_engine(std::move(rgba));
    try {
        Rastra::write(out, rgba);
        ::chmod(out.c_str(), 0600);
    } catch (...) {
        ::unlink(out.c_str());
        throw;
    }
    return w * h;
}

}  // namespace

std::optional<std::string> convert_image(const std::string& path, ImageJob& job) {
    const std::uint64_t allowance = job.pixel_allowance();
    if (allowance == 0) return std::nullopt;
    const std::string out = job.next_path(".png");
    try {
        job.spend_pixels(write_embeddable_png(path, out, allowance, job.policy()));
        job.add_file(out);
        return out;
    } catch (const Rastra::MemoryError& e) {
        // A size refused by our limits is never handed to a converter.
        if (job.debug()) std::cerr << "img convert EXC " << e.what() << "\n";
        return std::nullopt;
    } catch (const Rastra::DimensionError& e) {
        if (job.debug()) std::cerr << "img convert EXC " << e.what() << "\n";
        return std::nullopt;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    } catch (const std::exception& e) {
        if (job.debug()) std::cerr << "img convert EXC " << e.what() << "\n";
    }
    return rasterize_svg(path, job);
}

std::optional<std::string> rasterize_svg(const std::string& path, ImageJob& job) {
    try {
        const ImagePolicy& policy = job.policy();
        const std::uint64_t allowance = job.pixel_allowance();
        if (allowance == 0) return std::nullopt;
        const auto bytes = read_capped_file(path, policy.max_converter_input_bytes);
        if (!bytes || bytes->empty() || bytes->size() > policy.max_converter_input_bytes) return std::nullopt;
        const auto format = converter_format(*bytes);
        if (!format) return std::nullopt;
        // Entity declarations have no place in an image and are how XML
        // reaches files and other documents.
        if (*format == "svg" && contains(*bytes, "<!ENTITY")) return std::nullopt;

        const std::string out = job.next_path(".png");
        Util::TempDir work("convert-", job.image_dir());
        if (!work.ok()) return std::nullopt;
        const std::string input = "in." + *format;
        if (write_private_file(work.path() + "/" + input, bytes->data(), bytes->size()) != 0) return std::nullopt;

        const char* path_env = std::getenv("PATH");
        std::vector<std::string> env = {std::string("PATH=") + (path_env ? path_env : ""),
                                        "HOME=" + work.path(),
                                        "TMPDIR=" + work.path(),
                                        "MAGICK_TEMPORARY_PATH=" + work.path(),
                                        "MAGICK_CONFIGURE_PATH=" + work.path(),
                                        "LC_ALL=C"};

        for (const auto& converter : kConverters) {
            if (converter.svg != (*format == "svg")) continue;
            const auto program = find_program(converter.name);
            if (!program) continue;
            const auto time = job.converter_allowance();
            if (time.count() <= 0) return std::nullopt;
            const std::string produced = work.path() + "/out.png";
            ::unlink(produced.c_str());
            std::vector<std::string> argv;
            if (converter.svg) {
                argv = {*program, input, "-o", "out.png"};
            } else {
                const std::string policy_file = work.path() + "/policy.xml";
                const std::string rules =
                    magick_policy(allowance, policy.max_conversion_bytes, (time.count() + 999) / 1000);
                if (write_private_file(policy_file, rules.data(), rules.size()) != 0) return std::nullopt;
                argv = {*program, *format + ":" + input, "png:out.png"};
            }
            ChildLimits limits;
            limits.timeout = time;
            limits.address_space_bytes = policy.max_conversion_bytes + (256ull << 20);
            limits.file_size_bytes = 256ull << 20;
            const auto started = std::chrono::steady_clock::now();
            const ChildResult result = run_child(*program, argv, env, work.path(), limits);
            job.spend_converter_run(
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started));
            if (job.debug())
                std::cerr << "img converter " << converter.name << " exit=" << result.exit_status
                          << (result.timed_out ? " (timed out)" : "") << "\n";
            if (!result.exited || result.exit_status != 0) continue;
            struct stat st {};
            if (::lstat(produced.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) continue;
            const auto size = png_size(produced);
            if (!size) continue;
            const std::uint64_t pixels = std::uint64_t(size->first) * size->second;
            if (pixels == 0 || pixels > allowance) continue;
            if (!PdfEngine::png_size_acceptable(size->first, size->second)) {
                // Larger than the PDF engine embeds: scaled down to fit.
                write_embeddable_png(produced, out, allowance, policy);
            } else if (std::rename(produced.c_str(), out.c_str()) != 0) {
                return std::nullopt;
            }
            job.spend_pixels(pixels);
            job.add_file(out);
            return out;
        }
    } catch (const std::exception& e) {
        if (job.debug()) std::cerr << "img rasterize EXC " << e.what() << "\n";
    }
    return std::nullopt;
}

}  // namespace Sorrel::Pdf
