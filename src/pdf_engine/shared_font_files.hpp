#pragma once
// TrueType font files read once per process and shared by every render.
//
// The PDF library reads a TrueType file through a stdio stream, a few bytes
// per call, every time a document loads it, and keeps the file open to copy
// it whole again when the font is written. A service renders one document
// after another with the same handful of fonts, so the files are read into
// memory once, kept read-only for the life of the process, and every
// document's font definition parses and embeds from a stream over those
// bytes. Renders on several threads may share them: the bytes never change,
// and the table is guarded.
#include <hpdf.h>

#include <memory>
#include <string>

namespace PdfEngine {

using FontBytes = std::shared_ptr<const std::string>;

// Font files larger than this are not read (no TrueType font the engine
// sets text with comes near it).
inline constexpr std::size_t kMaxFontFileBytes = std::size_t(256) << 20;

// The bytes of the regular file at `path`, read on the first call and kept;
// null when it cannot be read or is larger than kMaxFontFileBytes (asked
// again next time: the file may be there by then).
FontBytes shared_font_file(const std::string& path);

// Loads the TrueType font at `path` into `pdf`, embedded, as the library's
// HPDF_LoadTTFontFromFile does (the same definition, name and subset tag),
// from the shared bytes. The name of the font definition, or null (the
// document's error is set).
const char* load_shared_ttf_font(HPDF_Doc pdf, const std::string& path);

// The bytes behind a stream that load_shared_ttf_font made; null for any
// other stream.
const std::string* shared_font_bytes(HPDF_Stream stream);

}  // namespace PdfEngine
