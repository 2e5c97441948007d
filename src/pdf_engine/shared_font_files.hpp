#pragma once
// TrueType font files opened once per process and shared by every render.
//
// The PDF library reads a TrueType file through a stdio stream, a few bytes
// per call, every time a document loads it, and keeps the file open to copy
// it whole again when the font is written. A service renders one document
// after another with the same handful of fonts, so each file is mapped into
// memory once (read, where it cannot be mapped), kept read-only for the life
// of the process, and every document's font definition parses and embeds
// from a stream over those bytes. Mapped, only the parts a render reads are
// in memory (a few tables and the glyphs it draws of a large CJK font), and
// a worker process forked after a warm-up render shares them. Renders on
// several threads may share them: the bytes never change, and the table is
// guarded. Font files are replaced whole when packages update them; one cut
// short in place while mapped would end the process with a bus error.
#include <util/file.hpp>

#include <hpdf.h>

#include <memory>
#include <string>
#include <string_view>

namespace PdfEngine {

// The bytes of one font file, mapped or read.
class FontFileData {
public:
    explicit FontFileData(Util::MappedFile mapped) : mapped_(std::move(mapped)) {}
    explicit FontFileData(std::string read) : read_(std::move(read)) {}
    std::string_view bytes() const { return mapped_.empty() ? std::string_view(read_) : mapped_.view(); }

private:
    Util::MappedFile mapped_;
    std::string read_;
};

using FontBytes = std::shared_ptr<const FontFileData>;

// Font files larger than this are not read (no TrueType font the engine
// sets text with comes near it).
inline constexpr std::size_t kMaxFontFileBytes = std::size_t(256) << 20;

// The bytes of the regular file at `path`, read on the first call and kept;
// null when it cannot be read or is larger than kMaxFontFileBytes (asked
// again next time: the file may be there by then), or when its glyph records
// cannot draw (glyph_records_damage; remembered, so that such a file is
// refused at once from then on).
FontBytes shared_font_file(const std::string& path);

// Loads the TrueType font at `path` into `pdf`, embedded, as the library's
// HPDF_LoadTTFontFromFile does (the same definition, name and subset tag),
// from the shared bytes. The name of the font definition, or null (the
// document's error is set).
const char* load_shared_ttf_font(HPDF_Doc pdf, const std::string& path);

// The bytes behind a stream that load_shared_ttf_font made; empty for any
// other stream.
std::string_view shared_font_bytes(HPDF_Stream stream);

}  // namespace PdfEngine
