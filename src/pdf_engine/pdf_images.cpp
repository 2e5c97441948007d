// Images in the PDF (PNG and JPEG files, typeset formulas) and the style
// sheets a document imports: both name files through untrusted paths, read
// only inside the render's base directory (confined_files.hpp).
#include <pdf_engine/confined_files.hpp>
#include <pdf_engine/dezediz.h>
#include <pdf_engine/document_budget.hpp>
#include <pdf_engine/errors.hpp>
#include <pdf_engine/image_limits.hpp>
#include <pdf_engine/math_store.hpp>
#include <pdf_engine/pdf_container.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace PdfEngine {
namespace {

// What an image's own margins and those of the block around it may take of
// a page, above and below it.
constexpr float kImageMarginRoom = 12.0f;

bool png_header_acceptable(const std::string& bytes) {
    static const unsigned char kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (bytes.size() < 24) return false;
    for (std::size_t i = 0; i < sizeof kSignature; ++i)
        if (static_cast<unsigned char>(bytes[i]) != kSignature[i]) return false;
    auto be32 = [&](std::size_t at) {
        uint32_t v = 0;
        for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
        return v;
    };
    return png_size_acceptable(be32(16), be32(20));
}

// A JPEG whose frame header (the first SOFn segment) is one its bytes can
// hold; the PDF library embeds it without decoding, whatever it claims.
bool jpeg_header_acceptable(const std::string& bytes) {
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
    const auto be16 = [&](std::size_t at) { return std::uint32_t(byte(at)) << 8 | byte(at + 1); };
    if (bytes.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8) return false;
    for (std::size_t at = 2; at + 4 <= bytes.size();) {
        if (byte(at) != 0xFF) return false;
        const unsigned marker = byte(at + 1);
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA) return false;  // no frame before the image data
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // markers without a segment
            at += 2;
            continue;
        }
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) return at + 9 <= bytes.size() && jpeg_size_acceptable(be16(at + 7), be16(at + 5), bytes.size());
        at += 2 + be16(at + 2);
    }
    return false;
}

bool is_web_address(const std::string& path) { return path.rfind("http://", 0) == 0 || path.rfind("https://", 0) == 0; }

bool names_jpeg(const std::string& path) {
    std::string lower = path;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto ends = [&](const std::string& suffix) {
        return lower.size() >= 5 && lower.size() >= suffix.size() &&
               lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    return ends(".jpg") || ends(".jpeg");
}

// The slice of the page that the page's clip lets show, in PDF
// coordinates; none inside a scaled clip (a wide table), whose coordinates
// are not the page's.
std::optional<PageBand> visible_band(const PageContext& ctx) {
    if (!ctx.clip_frames.empty() || !(ctx.visible_bottom > ctx.visible_top)) return std::nullopt;
    const float high = (ctx.page_height - ctx.top) - (ctx.visible_top - ctx.window_top);
    return PageBand{high - (ctx.visible_bottom - ctx.visible_top), high};
}

bool is_math(const char* src) { return src && std::string_view(src).rfind("math:", 0) == 0; }

}  // namespace

std::string PdfContainer::resolve_path(const std::string& src, const std::string& base) const {
    if (src.empty() || src[0] == '/') return src;
    std::string dir = base.empty() ? base_dir : base;
    if (!dir.empty() && dir.back() != '/') dir += '/';
    return dir + src;
}

HPDF_Image PdfContainer::get_image(const std::string& src, const std::string& base) {
    const std::string path = resolve_path(src, base);
    if (auto it = image_cache.find(path); it != image_cache.end()) return it->second;
    HPDF_Image image = nullptr;
    if (!is_web_address(path)) {
        if (auto file = read_confined_file(base_dir, path, kMaxImageFileBytes)) {
            // One image per file, however the document spells its path.
            if (auto it = image_cache.find(file->real_path); it != image_cache.end()) {
                image = it->second;
            } else {
                const auto* bytes = reinterpret_cast<const HPDF_BYTE*>(file->bytes.data());
                const auto size = static_cast<HPDF_UINT>(file->bytes.size());
                if (names_jpeg(path)) {
                    if (jpeg_header_acceptable(file->bytes)) image = HPDF_LoadJpegImageFromMem(pdf, bytes, size);
                }
                else if (png_header_acceptable(file->bytes))
                    image = HPDF_LoadPngImageFromMem(pdf, bytes, size);
                image_cache[file->real_path] = image;
            }
        } else if (debug_enabled()) {
            std::fprintf(stderr, "image '%s' skipped: not a readable file inside the base directory\n", path.c_str());
        }
    }
    if (!image) HPDF_ResetError(pdf);
    image_cache[path] = image;
    return image;
}

void PdfContainer::get_image_size(const litehtml::tchar_t* src, const litehtml::tchar_t* baseurl, litehtml::size& sz) {
    if (!src) return;
    if (is_math(src)) {
        // Only "math:" and plain decimal digits name a formula.
        float width = 0, height = 0;
        auto id = parse_math_id(src);
        if (!id || dezediz_math_size(*id, &width, &height) != 0) return;
        sz.width = static_cast<int>(std::ceil(width * kUnitsPerPoint));
        sz.height = static_cast<int>(std::ceil(height * kUnitsPerPoint));
        return;
    }
    HPDF_Image image = get_image(src, baseurl ? baseurl : "");
    if (!image) return;
    HPDF_Point size = HPDF_Image_GetSize(image);
    // A picture taller than a page is shown whole at the page's height, not
    // sliced across pages (its margins leave it that much less).
    const float room = content_height - 2 * kImageMarginRoom;
    if (room > 0 && size.y > room) {
        size.x = std::max(1.0f, size.x * room / size.y);
        size.y = room;
    }
    sz.width = to_units(size.x);
    sz.height = to_units(size.y);
}

void PdfContainer::draw_image(PageContext* ctx, const PointBox& b, const std::string& url, const std::string& base) {
    clear_pdf_error_state(pdf);
    if (!ctx || !ctx->page) return;
    if (is_math(url.c_str())) {
        auto id = parse_math_id(url);
        if (!id) return;
        HPDF_Font carrier = HPDF_GetFont(pdf, "Helvetica", nullptr);
        const litehtml::web_color ink = math_ink.value_or(litehtml::web_color(0, 0, 0));
        const std::optional<PageBand> band = visible_band(*ctx);
        draw_formula(ctx->page, carrier, *id, b.x + ctx->left, page_y(*ctx, b.y), b.width,
                     (uint32_t{ink.red} << 16) | (uint32_t{ink.green} << 8) | ink.blue, &glyph_forms,
                     band ? &*band : nullptr);
        clear_pdf_error_state(pdf);
        return;
    }
    if (beyond_slice(*ctx, b.y, b.y + b.height)) return;
    HPDF_Image image = get_image(url, base);
    if (!image) return;
    if (warn_image_dpi && b.width > 0) {
        double dpi = HPDF_Image_GetWidth(image) / (b.width / 72.0);
        if (dpi < 300 && warned_image_urls.insert(url).second)
            std::fprintf(stderr,
                         "quenza: image '%.80s' renders at about %d DPI (below the 300 DPI print recommendation)\n",
                         url.c_str(), static_cast<int>(dpi));
    }
    HPDF_Page_DrawImage(ctx->page, image, b.x + ctx->left, page_y(*ctx, b.y) - b.height, b.width, b.height);
}

// Style sheets named by @import and <link rel=stylesheet> follow the same
// rules as images; one that cannot be read is an empty sheet.
void PdfContainer::import_css(litehtml::tstring& text, const litehtml::tstring& url, litehtml::tstring& baseurl) {
    text.clear();
    const std::string path = resolve_path(url, baseurl);
    if (is_web_address(path)) return;
    auto file = read_confined_file(base_dir, path, kMaxStyleSheetBytes);
    if (!file) return;
    if (!document_check.admit_imported_style_sheet(file->bytes)) {
        std::fprintf(stderr, "quenza: style sheet '%.80s' left out: it would make the document too costly to style\n",
                     url.c_str());
        return;
    }
    text = document_check.bound_imported(scale_css_lengths(file->bytes));
    std::size_t slash = path.rfind('/');
    baseurl = slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace PdfEngine
