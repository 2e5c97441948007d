#pragma once
// Format registry: recognising an image stream by its first bytes and
// handing it to the matching reader (Rastra::read), and choosing a writer by
// the file extension (Rastra::write).
//
// ---------------------------------------------------------------------------
// How to add (or replace) a reader or a writer
//
// 1. Put the code in its own directory, src/rastra/<format>/ (sources there
//    are picked up by the build automatically; no CMake change needed).
// 2. Define the entry point declared in rastra/formats.hpp for the format,
//    e.g. `std::unique_ptr<Image> Rastra::GIF::decode(InputStream&)` or
//    `void Rastra::GIF::write_file(const std::string&, const Image&)`.
//    Until a format is built, a placeholder file <format>/read_stub.cpp (or
//    write_stub.cpp) defines it to throw Rastra::UnsupportedError: delete
//    that file in the same commit that adds the real one.
// 3. Registration is one line in registry.cpp: the signature table
//    (kFormats, in detection order) for readers, the extension table
//    (kWriters) for writers. Both already list every planned format, so
//    normally there is nothing to add there.
// 4. Conventions for readers: throw the format's own FormatError
//    (Rastra::GIF::FormatError, ...) with the exact messages of the format,
//    check every size against the limits before allocating
//    (Rastra::DecompressionGuard::precheck_image_size, the image
//    constructors' 2^31-byte cap), use the Checked:: helpers for arithmetic on
//    header values, and read through InputStream::read_full (EndOfFile "End
//    of file reached" on truncated data). Make images for the rectangle
//    (0, 0)-(width, height).
// 5. Add table-driven tests under tests/rastra/ and seeds for the fuzz
//    target (fuzz/corpus/fuzz_rastra_read.sh).
// ---------------------------------------------------------------------------
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <rastra/formats.hpp>
#include <rastra/image.hpp>
#include <rastra/stream.hpp>

namespace Rastra {

// One registry entry. In a signature, '?' matches any byte.
struct Format {
    std::string name;
    std::string signature;
    Decoder decoder;
    // Reads only the header where the format's reader can stop there (JPEG);
    // for the others it decodes the image and keeps its kind and bounds.
    ConfigDecoder config_decoder;
};

// The registry, in detection order: bmp, gif (89a, 87a), ico, jpeg, png,
// tiff (II, MM), webp.
const std::vector<Format>& formats();

// Finds the entry whose signature matches the start of the stream, leaving
// the stream at position 0. Throws UnknownFormat: "Invalid file format" when
// the stream is shorter than the signature being tried, else "Unknown image
// format. Supported formats are [bmp,gif,ico,jpeg,png,tiff,webp]".
const Format& detect(InputStream& in);

// Decodes an image of any registered format. The stream must be seekable
// and at its start. JPEG failures always come back as JPEG::FormatError.
std::unique_ptr<Image> read(InputStream& in);
// The kind and bounds `read` would give, reading only what tells them where
// the format allows (a JPEG's pixels are not decoded).
ImageConfig read_config(InputStream& in);

// The pixels of the image in `in` as to_nrgba8_bytes gives them, handed to
// `sink` in pieces of whole rows; a JPEG goes from its decoded samples to the
// rows without an image in between.
void read_nrgba8_rows(InputStream& in, const std::function<void(std::span<const uint8_t>)>& sink);
std::unique_ptr<Image> read_file(const std::string& path);
std::unique_ptr<Image> read_bytes(std::span<const uint8_t> bytes);

// The writer for a path by its lower-cased extension: ".gif", ".tif",
// ".tiff", ".webp", ".jpg", ".jpeg", ".bmp" name their writers; ".png" and
// every other extension get the PNG writer.
Encoder writer_for(const std::string& path);
// Refuses (MemoryError) an image whose buffers and the encoder's working
// memory together cross the memory limit in effect.
void write(const std::string& path, const Image& image);
// Reads the picture at in_path and writes it to out_path as write() would
// (the same bytes, the same errors). A 24-bit BMP going to JPEG is
// converted a strip at a time as it is read, without the picture in
// memory: the reader's limits apply, and the memory limit of write() has
// no image to count. Other pictures are read whole first.
void convert_file(const std::string& in_path, const std::string& out_path);

}  // namespace Rastra
