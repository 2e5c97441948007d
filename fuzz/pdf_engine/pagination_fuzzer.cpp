// Pagination of arbitrary break data: it must end, never make a page taller
// than the content height (repeated table header rows included) but for the
// sliver of a box's bottom edge it may keep, and hand
// out windows that follow each other down the flow without gaps.
#include <pdf_engine/pagination.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

struct Bytes {
    const uint8_t* p;
    size_t n;
    bool take(void* out, size_t k) {
        if (n < k) return false;
        std::memcpy(out, p, k);
        p += k;
        n -= k;
        return true;
    }
    uint16_t u16() {
        uint16_t v = 0;
        take(&v, sizeof v);
        return v;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace PdfEngine;
    Bytes in{data, size};
    BreakData breaks;
    std::vector<Range> atomic;
    std::vector<ScaledRegion> regions;
    std::vector<TableHead> heads;
    const float height = static_cast<float>(in.u16() % 20000 + 1);
    const float content_height = static_cast<float>(in.u16() % 1000 + 36);
    const uint8_t flags = static_cast<uint8_t>(in.u16());
    while (in.n >= 5) {
        uint8_t kind = 0;
        in.take(&kind, 1);
        int32_t a = static_cast<int32_t>(in.u16() % 21000) - 500;
        int32_t b = static_cast<int32_t>(in.u16() % 2000);
        switch (kind % 7) {
            case 0:
                breaks.break_candidates.insert(a);
                break;
            case 1:
                breaks.heading_tops.insert(a);
                breaks.break_candidates.insert(a);
                break;
            case 2:
                breaks.forced_breaks[a] = static_cast<PageBreakKind>(b % 6 + 1);
                break;
            case 3:
                atomic.push_back({static_cast<float>(a), static_cast<float>(a + b)});
                break;
            case 4:
                regions.push_back(
                    {static_cast<float>(a), static_cast<float>(b), static_cast<float>(b % 100) / 100.0f, 0, 0});
                break;
            case 5:
                breaks.content_bottom = static_cast<float>(a);
                break;
            default:
                heads.push_back(
                    {static_cast<float>(a), static_cast<float>(a + b % 400), static_cast<float>(a + b), nullptr, 0, 0});
                break;
        }
    }
    keep_scaled_regions(regions);
    PaginationInput input;
    input.breaks = &breaks;
    input.atomic_ranges = &atomic;
    input.regions = &regions;
    input.table_heads = &heads;
    input.content_height = content_height;
    input.page_width = 595;
    input.margin_top = input.margin_bottom = 72;
    input.document_height = height;
    input.pageless = flags & 1;
    input.kdp = flags & 2;
    Pagination p;
    try {
        p = paginate(input);
    } catch (const PaginationError&) {
        return 0;
    }
    if (p.windows.empty()) std::abort();
    const float sliver = std::min(12.0f, 0.4f * input.margin_bottom);
    float last = 0;
    for (const PageWindow& w : p.windows) {
        if (w.blank) {
            if (w.top != w.bottom) std::abort();
            continue;
        }
        if (w.top != last || !(w.bottom > w.top)) std::abort();
        // (A page may keep a box's bottom edge a little into its bottom
        // margin: at most 12 pt, and at most 0.4 of the margin.)
        if (!input.pageless && w.bottom - w.top + w.offset() > content_height + sliver + 0.01f) std::abort();
        if (w.head >= 0 && (input.pageless || static_cast<std::size_t>(w.head) >= heads.size() || !(w.offset() > 0)))
            std::abort();
        last = w.bottom;
    }
    return 0;
}
