// Compressing a finished page's contents at once instead of at save time.
//
// The PDF library keeps every page's content stream uncompressed until the
// document is saved and compresses it then; a long document holds all of
// its pages' drawing operators at the same time as its laid-out tree (53 MB
// for 490 pages). A page the engine has finished drawing is compressed here
// exactly as the library would compress it when saving, and the library
// then writes the compressed bytes as they are, under the same /Filter entry:
// the saved document is the same, byte for byte.
#include <pdf_engine/pdf_additions.hpp>

#include <hpdf_conf.h>
#include <hpdf_consts.h>
#include <hpdf_objects.h>
#include <hpdf_pages.h>
#include <hpdf_streams.h>

#include <zlib.h>

#include <array>
#include <vector>

namespace PdfEngine {
namespace {

// The page's contents through deflate as the library runs it when it saves
// them: default level, fed a buffer of the library's stream size at a time.
bool deflate_stream(HPDF_Stream stream, std::vector<unsigned char>& out) {
    z_stream z{};
    if (deflateInit(&z, Z_DEFAULT_COMPRESSION) != Z_OK) return false;
    struct End {
        z_stream& z;
        ~End() { deflateEnd(&z); }
    } end{z};
    if (HPDF_Stream_Seek(stream, 0, HPDF_SEEK_SET) != HPDF_OK) return false;
    std::array<unsigned char, HPDF_STREAM_BUF_SIZ> in{};
    std::array<unsigned char, HPDF_STREAM_BUF_SIZ * 2> chunk{};
    const auto drain = [&](int flush) {
        int status = Z_OK;
        do {
            z.next_out = chunk.data();
            z.avail_out = static_cast<uInt>(chunk.size());
            status = deflate(&z, flush);
            if (status == Z_STREAM_ERROR) return false;
            out.insert(out.end(), chunk.data(), chunk.data() + (chunk.size() - z.avail_out));
        } while (z.avail_out == 0);
        return flush != Z_FINISH || status == Z_STREAM_END;
    };
    for (;;) {
        HPDF_UINT size = static_cast<HPDF_UINT>(in.size());
        const HPDF_STATUS status = HPDF_Stream_Read(stream, in.data(), &size);
        if (status != HPDF_OK && status != HPDF_STREAM_EOF) return false;
        z.next_in = in.data();
        z.avail_in = size;
        if (size > 0 && !drain(Z_NO_FLUSH)) return false;
        if (status == HPDF_STREAM_EOF || size == 0) break;
    }
    HPDF_Error_Reset(stream->error);
    return drain(Z_FINISH);
}

// Called when the contents' dictionary has been written and before their
// data is: the /Filter entry names the compression they already have, and
// the data go out as they are.
HPDF_STATUS write_precompressed(HPDF_Dict contents, HPDF_Stream) {
    contents->filter = HPDF_STREAM_FILTER_NONE;
    return HPDF_OK;
}

// After the data: written again, the contents are named compressed again.
HPDF_STATUS restore_filter(HPDF_Dict contents) {
    contents->filter = HPDF_STREAM_FILTER_FLATE_DECODE;
    return HPDF_OK;
}

}  // namespace

HPDF_STATUS compress_page_contents(HPDF_Page page) {
    if (!page || !page->attr) return HPDF_OK;
    auto* attr = static_cast<HPDF_PageAttr>(page->attr);
    HPDF_Dict contents = attr->contents;
    // Only a page whose drawing is closed: saving would otherwise end an
    // open text or path object, or restore open graphics states, by adding
    // to its contents. Contents the library does not compress, or that carry
    // steps of their own, are left alone.
    if (!contents || !attr->stream || contents->stream != attr->stream ||
        contents->filter != HPDF_STREAM_FILTER_FLATE_DECODE || contents->before_write_fn || contents->write_fn ||
        contents->after_write_fn || attr->gmode != HPDF_GMODE_PAGE_DESCRIPTION || !attr->gstate ||
        attr->gstate->prev || attr->stream->type != HPDF_STREAM_MEMORY)
        return HPDF_OK;
    std::vector<unsigned char> packed;
    // Left as they are when they cannot be compressed here: saving does it.
    if (!deflate_stream(attr->stream, packed)) return HPDF_OK;
    HPDF_MemStream_FreeData(attr->stream);
    if (HPDF_Stream_Write(attr->stream, packed.data(), static_cast<HPDF_UINT>(packed.size())) != HPDF_OK) {
        const HPDF_STATUS error = HPDF_Error_GetCode(attr->stream->error);
        return error != HPDF_OK ? error : HPDF_FAILD_TO_ALLOC_MEM;
    }
    contents->write_fn = write_precompressed;
    contents->after_write_fn = restore_filter;
    return HPDF_OK;
}

}  // namespace PdfEngine
