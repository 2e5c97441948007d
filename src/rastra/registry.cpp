#include <rastra/registry.hpp>

#include <algorithm>
#include <exception>
#include <filesystem>

#include <rastra/bmp/reader.hpp>
#include <rastra/checked.hpp>
#include <rastra/errors.hpp>
#include <rastra/jpeg/writer.hpp>

namespace Rastra {

namespace {

using namespace std::string_literals;

// A JPEG decode reports every failure as a JPEG format error.
template <class F>
auto with_jpeg_errors(F decode) {
    try {
        return decode();
    } catch (const JPEG::FormatError&) {
        throw;
    } catch (const std::exception& e) {
        throw JPEG::FormatError("Failed to decode JPEG: "s + e.what());
    }
}

std::unique_ptr<Image> decode_jpeg_wrapped(InputStream& in) {
    return with_jpeg_errors([&] { return JPEG::decode(in); });
}

ImageConfig decode_jpeg_config_wrapped(InputStream& in) {
    return with_jpeg_errors([&] { return JPEG::decode_config(in); });
}

// The config of a format whose reader cannot stop at the header.
template <Decoder decode>
ImageConfig config_by_decoding(InputStream& in) {
    const auto image = decode(in);
    return {image->kind(), image->bounds()};
}

// Signature table, in detection order. One line per reader.
const std::vector<Format> kFormats = {
    {"bmp", "BM????\0\0\0\0"s, BMP::decode, config_by_decoding<BMP::decode>},
    {"gif", "GIF89a", GIF::decode, config_by_decoding<GIF::decode>},
    {"gif", "GIF87a", GIF::decode, config_by_decoding<GIF::decode>},
    {"ico", "\0\0\1\0"s, ICO::decode, config_by_decoding<ICO::decode>},
    {"jpeg", "\xFF\xD8\xFF", decode_jpeg_wrapped, decode_jpeg_config_wrapped},
    {"png", "\x89PNG\r\n\x1A\n", PNG::decode, config_by_decoding<PNG::decode>},
    {"tiff", "II\x2A\0"s, TIFF::decode, config_by_decoding<TIFF::decode>},
    {"tiff", "MM\0\x2A"s, TIFF::decode, config_by_decoding<TIFF::decode>},
    {"webp", "RIFF????WEBPVP8", WEBP::decode, config_by_decoding<WEBP::decode>},
};

// Extension table. One line per writer; anything else is written as PNG.
// Working memory: bytes per pixel an encoder holds besides the image (its
// own copies, tables and trial buffers), measured on large images and
// rounded up.
struct WriterEntry {
    const char* extension;
    Encoder encoder;
    int64_t working_bytes_per_pixel;
};
constexpr int64_t kPngWorkingBytes = 4;
const WriterEntry kWriters[] = {
    {".gif", GIF::write_file, 4},   {".tif", TIFF::write_file, 4},
    {".tiff", TIFF::write_file, 4}, {".webp", WEBP::write_file, 24},
    {".jpg", JPEG::write_file, 4},  {".jpeg", JPEG::write_file, 4},
    {".bmp", BMP::write_file, 4},   {".png", PNG::write_file, kPngWorkingBytes},
};

std::string unknown_format_message() {
    std::string names;
    std::vector<std::string> seen;
    for (const auto& f : kFormats) {
        if (std::find(seen.begin(), seen.end(), f.name) != seen.end()) continue;
        seen.push_back(f.name);
        if (!names.empty()) names += ",";
        names += f.name;
    }
    return "Unknown image format. Supported formats are [" + names + "]";
}

}  // namespace

const std::vector<Format>& formats() { return kFormats; }

const Format& detect(InputStream& in) {
    std::vector<uint8_t> buf;
    for (const auto& f : kFormats) {
        buf.assign(f.signature.size(), 0);
        size_t got = 0;
        while (got < buf.size()) {
            size_t n = in.read(std::span<uint8_t>(buf).subspan(got));
            if (n == 0) break;
            got += n;
        }
        if (got < buf.size()) throw UnknownFormat("Invalid file format");
        in.seek(0);
        bool match = true;
        for (size_t i = 0; i < buf.size() && match; ++i) {
            char s = f.signature[i];
            match = s == '?' || uint8_t(s) == buf[i];
        }
        if (match) return f;
    }
    throw UnknownFormat(unknown_format_message());
}

std::unique_ptr<Image> read(InputStream& in) {
    const Format& f = detect(in);
    return f.decoder(in);
}

ImageConfig read_config(InputStream& in) {
    const Format& f = detect(in);
    return f.config_decoder(in);
}

void read_nrgba8_rows(InputStream& in, const std::function<void(std::span<const uint8_t>)>& sink) {
    const Format& f = detect(in);
    if (f.decoder == decode_jpeg_wrapped) {
        // Straight from the decoded planes: no image, no second copy. What the
        // sink throws is its own failure, not the decoder's.
        std::exception_ptr sink_failure;
        struct SinkStopped {};
        try {
            with_jpeg_errors([&] {
                JPEG::decode_rows(in, [&](std::span<const uint8_t> rows) {
                    try {
                        sink(rows);
                    } catch (...) {
                        sink_failure = std::current_exception();
                        throw SinkStopped{};
                    }
                });
            });
        } catch (const SinkStopped&) {
            std::rethrow_exception(sink_failure);
        }
        return;
    }
    write_nrgba8_rows(*f.decoder(in), sink);
}

std::unique_ptr<Image> read_file(const std::string& path) {
    FileInput in(path);
    return read(in);
}

std::unique_ptr<Image> read_bytes(std::span<const uint8_t> bytes) {
    MemoryInput in = MemoryInput::view(bytes);
    return read(in);
}

namespace {

const WriterEntry* writer_entry(const std::string& path) {
    auto slash = path.find_last_of('/');
    auto dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return nullptr;
    std::string ext = path.substr(dot);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    for (const auto& w : kWriters) {
        if (ext == w.extension) return &w;
    }
    return nullptr;
}

}  // namespace

Encoder writer_for(const std::string& path) {
    const WriterEntry* w = writer_entry(path);
    return w ? w->encoder : PNG::write_file;
}

void write(const std::string& path, const Image& image) {
    const WriterEntry* w = writer_entry(path);
    Rectangle r = image.bounds();
    // A uniform image holds no buffer, and every encoder refuses its size.
    if (!r.empty() && image.kind() != Image::Kind::Uniform) {
        const int64_t per_pixel = w ? w->working_bytes_per_pixel : kPngWorkingBytes;
        check_operation_memory(image, Checked::mul(Checked::mul(int64_t(r.width()), int64_t(r.height())), per_pixel),
                               "writing " + path);
    }
    (w ? w->encoder : PNG::write_file)(path, image);
}

namespace {

// A 24-bit BMP to JPEG with rows straight from the file. False, with
// nothing written, for any other picture and for a file too short to hold
// every row: the whole-image way then reports what is wrong before any
// output exists. Errors of the headers are those of the BMP reader.
bool convert_bmp_rows_to_jpeg(FileInput& in, const std::string& out_path) {
    if (detect(in).decoder != BMP::decode) return false;
    BMP::Reader header(in);
    header.read_header();
    if (header.bits_per_pixel() != 24) return false;
    BMP::Rows24 rows(in, header);
    in.seek(header.pixel_offset() + rows.stored_bytes() - 1);
    uint8_t last;
    if (in.read(std::span<uint8_t>(&last, 1)) != 1) return false;
    JPEG::write(out_path, rows);
    return true;
}

}  // namespace

void convert_file(const std::string& in_path, const std::string& out_path) {
    const WriterEntry* w = writer_entry(out_path);
    // An output that is the input itself (through a link) would be truncated
    // while it is read: such a picture is read whole first.
    std::error_code same_error;
    if (w && w->encoder == JPEG::write_file && !std::filesystem::equivalent(in_path, out_path, same_error)) {
        FileInput in(in_path);
        if (convert_bmp_rows_to_jpeg(in, out_path)) return;
    }
    write(out_path, *read_file(in_path));
}

}  // namespace Rastra
