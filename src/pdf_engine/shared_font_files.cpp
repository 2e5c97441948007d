#include <pdf_engine/shared_font_files.hpp>

#include <pdf_engine/cmap12.hpp>
#include <pdf_engine/font_registry.hpp>

#include <hpdf_doc.h>
#include <hpdf_fontdef.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

namespace PdfEngine {
namespace {

std::mutex g_mutex;
std::map<std::string, FontBytes, std::less<>>& font_files() {
    static std::map<std::string, FontBytes, std::less<>> table;
    return table;
}

FontBytes read_font_file(const std::string& path) {
    // Non-blocking, so that a pipe under a font's name cannot hold the render
    // up; only a regular file is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return nullptr;
    const Util::FileDescriptor owned(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
        static_cast<unsigned long long>(st.st_size) > kMaxFontFileBytes)
        return nullptr;
    Util::MappedFile mapped = Util::MappedFile::map(fd, static_cast<std::size_t>(st.st_size));
    std::string bytes;
    if (mapped.empty()) {
        bool over = false;
        if (Util::read_all(fd, bytes, kMaxFontFileBytes, over) != 0 || over || bytes.empty()) return nullptr;
    }
    const std::string_view view = mapped.empty() ? std::string_view(bytes) : mapped.view();
    // A font that maps its characters only through subtables the library
    // does not read (a Unicode-platform or format 12 one) would fail to
    // load: it is given the same mapping in a subtable the library reads.
    if (auto readable = Cmap::with_library_table(
            {reinterpret_cast<const unsigned char*>(view.data()), view.size()}))
        return std::make_shared<const FontFileData>(std::string(readable->begin(), readable->end()));
    if (!mapped.empty()) return std::make_shared<const FontFileData>(std::move(mapped));
    return std::make_shared<const FontFileData>(std::move(bytes));
}

// A read-only stream over shared font bytes: where it stands, and the bytes,
// held for as long as the stream lives.
struct SharedReader {
    FontBytes bytes;
    std::size_t position = 0;
};

SharedReader* reader_of(HPDF_Stream stream) { return static_cast<SharedReader*>(stream->attr); }

// As the library's file reader: the buffer is cleared first, and a read past
// the end gives what there was and HPDF_STREAM_EOF, without an error.
HPDF_STATUS read_shared(HPDF_Stream stream, HPDF_BYTE* ptr, HPDF_UINT* size) {
    SharedReader& r = *reader_of(stream);
    const std::string_view bytes = r.bytes->bytes();
    const std::size_t left = r.position < bytes.size() ? bytes.size() - r.position : 0;
    const std::size_t got = std::min<std::size_t>(*size, left);
    if (got > 0) std::memcpy(ptr, bytes.data() + r.position, got);
    if (got < *size) std::memset(ptr + got, 0, *size - got);
    r.position += got;
    if (got < *size) {
        *size = static_cast<HPDF_UINT>(got);
        return HPDF_STREAM_EOF;
    }
    return HPDF_OK;
}

HPDF_STATUS seek_shared(HPDF_Stream stream, HPDF_INT pos, HPDF_WhenceMode mode) {
    SharedReader& r = *reader_of(stream);
    long long base = 0;
    if (mode == HPDF_SEEK_CUR) base = static_cast<long long>(r.position);
    if (mode == HPDF_SEEK_END) base = static_cast<long long>(r.bytes->bytes().size());
    const long long target = base + pos;
    if (target < 0) return HPDF_SetError(stream->error, HPDF_FILE_IO_ERROR, 0);
    r.position = static_cast<std::size_t>(target);
    return HPDF_OK;
}

HPDF_INT32 tell_shared(HPDF_Stream stream) { return static_cast<HPDF_INT32>(reader_of(stream)->position); }

HPDF_UINT32 size_shared(HPDF_Stream stream) {
    return static_cast<HPDF_UINT32>(reader_of(stream)->bytes->bytes().size());
}

void free_shared(HPDF_Stream stream) {
    std::unique_ptr<SharedReader> owned(reader_of(stream));
    stream->attr = nullptr;
}

HPDF_Stream new_shared_stream(HPDF_MMgr mmgr, FontBytes bytes) {
    auto reader = std::make_unique<SharedReader>();
    reader->bytes = std::move(bytes);
    HPDF_Stream stream =
        HPDF_CallbackReader_New(mmgr, read_shared, seek_shared, tell_shared, size_shared, reader.get());
    if (!stream) return nullptr;
    stream->free_fn = free_shared;
    reader.release();
    return stream;
}

// The next subset tag of the document, counted as the library counts them
// ("HPDFAA", "HPDFAB", ... "HPDFAZ", "HPDFBA").
void advance_tag(HPDF_Doc pdf) {
    if (pdf->ttfont_tag[0] == 0) {
        std::memcpy(pdf->ttfont_tag, "HPDFAA", 6);
        return;
    }
    for (int i = 5; i >= 0; --i) {
        pdf->ttfont_tag[i] = static_cast<HPDF_BYTE>(pdf->ttfont_tag[i] + 1);
        if (pdf->ttfont_tag[i] <= 'Z') return;
        pdf->ttfont_tag[i] = 'A';
    }
}

// Reports the document's pending error to its handler, as the library's own
// calls do when they fail.
const char* fail(HPDF_Doc pdf, HPDF_STATUS error_no) {
    if (HPDF_GetError(pdf) == HPDF_OK) HPDF_SetError(&pdf->error, error_no, 0);
    HPDF_RaiseError(&pdf->error, pdf->error.error_no, pdf->error.detail_no);
    return nullptr;
}

}  // namespace

FontBytes shared_font_file(const std::string& path) {
    {
        std::lock_guard lock(g_mutex);
        if (auto it = font_files().find(path); it != font_files().end()) return it->second;
    }
    // Read outside the lock: another render's lookups need not wait for it.
    FontBytes bytes = read_font_file(path);
    if (!bytes) return nullptr;
    // The system scan leaves the glyph records to this first use, when the
    // bytes are in memory: a run draws with a few of the system's fonts (a
    // registered font, checked at registration, passes again for the cost
    // of one pass over its records). A damaged file is remembered as
    // refused, and its family's other faces serve from then on.
    const std::string_view view = bytes->bytes();
    if (glyph_records_damage({reinterpret_cast<const unsigned char*>(view.data()), view.size()})) bytes = nullptr;
    std::lock_guard lock(g_mutex);
    return font_files().try_emplace(path, std::move(bytes)).first->second;
}

const char* load_shared_ttf_font(HPDF_Doc pdf, const std::string& path) {
    if (!HPDF_HasDoc(pdf)) return nullptr;
    FontBytes bytes = shared_font_file(path);
    if (!bytes) return fail(pdf, HPDF_FILE_OPEN_ERROR);
    // The definition owns the stream from here, and frees it when it fails.
    HPDF_Stream stream = new_shared_stream(pdf->mmgr, std::move(bytes));
    if (!stream) return fail(pdf, HPDF_FAILD_TO_ALLOC_MEM);
    HPDF_FontDef def = HPDF_TTFontDef_Load(pdf->mmgr, stream, HPDF_TRUE);
    if (!def) return fail(pdf, HPDF_INVALID_TTC_FILE);
    // A font of the same name loaded from another file serves in its place.
    if (HPDF_FontDef existing = HPDF_Doc_FindFontDef(pdf, def->base_font)) {
        HPDF_FontDef_Free(def);
        return existing->base_font;
    }
    if (HPDF_List_Add(pdf->fontdef_list, def) != HPDF_OK) {
        HPDF_FontDef_Free(def);
        return fail(pdf, HPDF_FAILD_TO_ALLOC_MEM);
    }
    advance_tag(pdf);
    HPDF_TTFontDef_SetTagName(def, reinterpret_cast<char*>(pdf->ttfont_tag));
    return def->base_font;
}

std::string_view shared_font_bytes(HPDF_Stream stream) {
    if (!stream || stream->read_fn != read_shared || !stream->attr) return {};
    return reader_of(stream)->bytes->bytes();
}

}  // namespace PdfEngine
